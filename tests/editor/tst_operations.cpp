// The image commands of the editor window: the quarter turns, the mirrors, Invert, Black and
// White and Crop, the one undo step that exchanges pictures, Copy and Paste through the
// clipboard, and what each does when there is nothing to act on.

#include "EditorFixture.h"

#include "core/App.h"
#include "core/FileTypes1.h"
#include "core/MenuBar1.h"
#include "core/Preferences.h"
#include "core/PictureStuff.h"
#include "core/Util.h"
#include "editor/Canvas.h"
#include "editor/Editor.h"
#include "editor/ToolLabel.h"
#include "imaging/Imaging.h"
#include "imaging/Threads.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenuBar>
#include <QSemaphore>
#include <QTimer>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <memory>

namespace {

enum Op { RotateLeft, RotateRight, MirrorHorizontal, MirrorVertical, Invert, BlackAndWhite, Crop };

using Rect4 = QList<int>;

const QDateTime kOldDate(QDate(2001, 2, 3), QTime(4, 5, 6));

QImage rgb32(const QImage &img) { return img.convertToFormat(QImage::Format_RGB32); }

using testsupport::solid;

// A picture with no symmetry (every pixel differs) and black, white and middle grey in its
// first row, so that turns, mirrors and the grey mapping can all be told apart.
QImage fixture(int w = 40, int h = 30)
{
    QImage img = testsupport::gradient(w, h);
    img.setPixel(0, 0, qRgb(0, 0, 0));
    img.setPixel(1, 0, qRgb(255, 255, 255));
    img.setPixel(2, 0, qRgb(127, 127, 127));
    img.setPixel(3, 0, qRgb(255, 0, 0));
    img.setPixel(4, 0, qRgb(0, 255, 0));
    return img;
}

// What each operation makes of p, pixel by pixel (Black and White is checked on its own).
QImage expected(Op op, const QImage &p)
{
    const int W = p.width(), H = p.height();
    const bool turned = op == RotateLeft || op == RotateRight;
    QImage out(turned ? H : W, turned ? W : H, QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            QRgb c = 0;
            switch (op) {
            case RotateLeft: c = p.pixel(W - 1 - y, x); break;   // the top-right corner comes to the top left
            case RotateRight: c = p.pixel(y, H - 1 - x); break;  // the bottom-left corner comes to the top left
            case MirrorHorizontal: c = p.pixel(W - 1 - x, y); break;
            case MirrorVertical: c = p.pixel(x, H - 1 - y); break;
            case Invert: c = qRgb(255 - qRed(p.pixel(x, y)), 255 - qGreen(p.pixel(x, y)), 255 - qBlue(p.pixel(x, y))); break;
            default: c = p.pixel(x, y); break;
            }
            out.setPixel(x, y, c);
        }
    }
    return out;
}

// Every pixel grey, at the source pixel's luminance.
void verifyGrey(const QImage &grey, const QImage &source)
{
    QCOMPARE(grey.size(), source.size());
    for (int y = 0; y < grey.height(); ++y) {
        for (int x = 0; x < grey.width(); ++x) {
            const QRgb g = grey.pixel(x, y);
            const QRgb s = source.pixel(x, y);
            QVERIFY2(qRed(g) == qGreen(g) && qGreen(g) == qBlue(g), qPrintable(QStringLiteral("(%1,%2)").arg(x).arg(y)));
            const double luma = 0.299 * qRed(s) + 0.587 * qGreen(s) + 0.114 * qBlue(s);
            QVERIFY2(std::abs(qRed(g) - luma) <= 1.0, qPrintable(QStringLiteral("(%1,%2)").arg(x).arg(y)));
        }
    }
}

// Keeps every thread of the work pool busy until released: a decode asked for meanwhile
// waits, however long the user's clicks and pop-ups take.
struct PoolHold {
    QSemaphore go, started;
    int n = 0;
    void hold()
    {
        n = imaging::workPool()->maxThreadCount();
        for (int i = 0; i < n; ++i)
            imaging::workPool()->start([this] {
                started.release();
                go.acquire();
            });
        started.acquire(n);
    }
    void release() { go.release(std::exchange(n, 0)); }
    ~PoolHold() { release(); }
};


QImage thumbnailOf(const QImage &pic)
{
    int h = 0;
    return pictureItem::makeThumbnail(pic, &h);
}

}  // namespace

class tst_operations : public EditorFixture {
    Q_OBJECT

    QTemporaryDir files_;

    pictureItem &entry(int i) { return *editor_->images[size_t(i)]; }
    Rect4 sel() const { return Rect4{editor_->sel.x(), editor_->sel.y(), editor_->sel.width(), editor_->sel.height()}; }
    void setSel(const Rect4 &r) { editor_->sel = QRect(r[0], r[1], r[2], r[3]); }

    // Appends an entry and selects it, as a click in the list would.
    void addEntry(const QImage &pic, const QString &name = QStringLiteral("Pic"), const QDateTime &date = kOldDate)
    {
        editor_->add(pic, name, date, QString());
        editor_->selectEntry(int(editor_->images.size()) - 1);
        QVERIFY(testsupport::settle(editor_));
    }
    QAction *rotateItem(const QString &name) const
    {
        for (QAction *a : editor_->ToolRotate->TheMenu()->actions())
            if (a->objectName() == name)
                return a;
        return nullptr;
    }
    // Runs an operation through its handler and lets the editor settle; false when the handler
    // reported the command as handled (none of them does), or the editor did not settle.
    bool run(Op op)
    {
        const bool notHandled = [&] {
            switch (op) {
            case RotateLeft: editor_->ToolRotate_Clicked(rotateItem("Left")); return true;
            case RotateRight: editor_->ToolRotate_Clicked(rotateItem("Right")); return true;
            case MirrorHorizontal: return !editor_->_ImageMirrorHorizontal_Action();
            case MirrorVertical: return !editor_->_ImageMirrorVertical_Action();
            case Invert: return !editor_->_ImageInvert_Action();
            case BlackAndWhite: return !editor_->_ImageBlackandWhite_Action();
            case Crop: editor_->ToolCrop_Clicked(nullptr); return true;
            }
            return false;
        }();
        return notHandled && testsupport::settle(editor_);
    }
    QString writePng(const QString &name, const QImage &img)
    {
        const QString path = files_.filePath(name);
        QFile::remove(path);
        if (!img.save(path, "PNG"))
            return QString();
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(storeDir_.isValid());
        QVERIFY(files_.isValid());
        startApp();
        app_->mode = ScaleMode::Percent;
        app_->setScale(100);
        app_->quality = 90;
        app_->watermark = false;
    }
    void cleanupTestCase()
    {
        stopApp();
    }
    void init() { editor_ = new Editor(); }
    void cleanup()
    {
        closeEditor();
        ToolLabel::popupHook = nullptr;
        app_->watermark = false;
        app_->watermarkimage = QImage();
    }

    void rotateMenuItems()
    {
        QStringList texts;
        for (QAction *a : editor_->ToolRotate->TheMenu()->actions())
            texts << a->text();
        QCOMPARE(texts, (QStringList{"Left", "Right"}));
    }

    void operationAndUndo_data()
    {
        QTest::addColumn<int>("op");
        QTest::newRow("rotate left") << int(RotateLeft);
        QTest::newRow("rotate right") << int(RotateRight);
        QTest::newRow("mirror horizontal") << int(MirrorHorizontal);
        QTest::newRow("mirror vertical") << int(MirrorVertical);
        QTest::newRow("invert") << int(Invert);
        QTest::newRow("black and white") << int(BlackAndWhite);
    }
    void operationAndUndo()
    {
        QFETCH(int, op);
        const QImage p = fixture();
        addEntry(solid(10, 10, Qt::red), QStringLiteral("First"));
        addEntry(p, QStringLiteral("Second"));
        QCOMPARE(editor_->selected, 1);
        const int sizeBefore = int(editor_->images.size());

        QVERIFY(run(Op(op)));  // every menu handler reports False
        const QImage changed = rgb32(entry(1).image());
        if (op == BlackAndWhite)
            verifyGrey(changed, p);
        else
            QCOMPARE(changed, expected(Op(op), p));
        if (op == RotateLeft || op == RotateRight)
            QCOMPARE(changed.size(), p.size().transposed());
        QCOMPARE(entry(1).name, QStringLiteral("Second"));
        QCOMPARE(entry(1).creationDate, kOldDate);  // the entry's own date
        QCOMPARE(entry(1).preview, thumbnailOf(entry(1).image()));
        QCOMPARE(rgb32(editor_->originalPicture()), changed);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->scaledPicture().size(), changed.size());  // rendered again, at 100 %
        QCOMPARE(rgb32(editor_->undoPicture()), p);
        QCOMPARE(editor_->undoEntry(), 1);
        QCOMPARE(int(editor_->images.size()), sizeBefore);
        QCOMPARE(rgb32(entry(0).image()), solid(10, 10, Qt::red));

        // Undo gives the picture back; a second Undo applies the change again.
        QVERIFY(!editor_->_EditUndo_Action());
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(entry(1).image()), p);
        QCOMPARE(rgb32(editor_->originalPicture()), p);
        QCOMPARE(rgb32(editor_->undoPicture()), changed);
        QCOMPARE(entry(1).preview, thumbnailOf(p));
        QCOMPARE(entry(1).creationDate, kOldDate);
        QCOMPARE(entry(1).name, QStringLiteral("Second"));
        QCOMPARE(editor_->undoEntry(), 1);

        QVERIFY(!editor_->_EditUndo_Action());
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(entry(1).image()), changed);
        QCOMPARE(rgb32(editor_->originalPicture()), changed);
        QCOMPARE(rgb32(editor_->undoPicture()), p);
    }

    void rotateThroughTheLabelsMenu()
    {
        const QImage p = fixture();
        addEntry(p);
        QVERIFY(editor_->ToolRotate->isEnabled());
        ToolLabel::popupHook = [this](QMenu *, QPoint) { return rotateItem("Left"); };
        QTest::mousePress(editor_->ToolRotate, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QTest::mouseRelease(editor_->ToolRotate, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QCOMPARE(rgb32(entry(0).image()), expected(RotateLeft, p));
    }

    void rotateWithoutAChosenItem_data()
    {
        QTest::addColumn<QString>("text");  // empty: the menu was dismissed
        QTest::newRow("dismissed") << QString();
        QTest::newRow("an item of another text") << QStringLiteral("Up");
    }
    void rotateWithoutAChosenItem()
    {
        QFETCH(QString, text);
        const QImage p = fixture();
        addEntry(p);
        if (text.isEmpty()) {
            emit editor_->ToolRotate->Clicked(editor_->ToolRotate, nullptr);
        } else {
            QAction other(text);
            editor_->ToolRotate_Clicked(&other);
            QVERIFY(testsupport::settle(editor_));
        }
        QCOMPARE(rgb32(entry(0).image()), p);
        QVERIFY(editor_->undoPicture().isNull());
        QCOMPARE(rgb32(editor_->originalPicture()), p);
    }

    // Nothing is selected: a new window, after Clear All, or an index outside the list.
    void nothingSelected_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("selected");  // -2: Clear All
        QTest::newRow("new window") << 0 << 0;
        QTest::newRow("after Clear All") << 2 << -2;
        QTest::newRow("selected -1") << 2 << -1;
        QTest::newRow("selected past the end") << 2 << 2;
    }
    void nothingSelected()
    {
        QFETCH(int, entries);
        QFETCH(int, selected);
        QList<QImage> pics;
        for (int i = 0; i < entries; ++i) {
            pics << fixture(30 + i, 20);
            addEntry(pics.last());
        }
        if (selected == -2)
            editor_->BevelButton1_Action();
        else
            editor_->selected = selected;
        const int nowSelected = editor_->selected;
        const QImage original = editor_->originalPicture();
        setSel(Rect4{2, 2, 10, 10});

        for (Op op : {RotateLeft, RotateRight, MirrorHorizontal, MirrorVertical, Invert, BlackAndWhite, Crop}) {
            QVERIFY(run(op));
            QVERIFY(editor_->undoPicture().isNull());
        }
        QVERIFY(!editor_->_EditUndo_Action());
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->selected, nowSelected);
        QCOMPARE(editor_->originalPicture(), original);
        QCOMPARE(sel(), (Rect4{2, 2, 10, 10}));
        for (int i = 0; i < int(editor_->images.size()); ++i)
            QCOMPARE(rgb32(entry(i).image()), pics[i]);
    }

    void undoDoesNothing_data()
    {
        QTest::addColumn<QString>("after");
        QTest::newRow("nothing done yet") << QString();
        QTest::newRow("a file loaded") << QStringLiteral("load");
        QTest::newRow("the undo entry removed") << QStringLiteral("remove");
        QTest::newRow("Clear All") << QStringLiteral("clear");
    }
    void undoDoesNothing()
    {
        QFETCH(QString, after);
        addEntry(fixture(30, 20), QStringLiteral("A"));
        addEntry(fixture(32, 24), QStringLiteral("B"));
        if (!after.isEmpty())
            QVERIFY(run(Invert));  // on B, entry 1
        if (after == QLatin1String("load")) {
            editor_->handleFile(writePng(QStringLiteral("loaded.png"), fixture(20, 10)));
            QVERIFY(testsupport::settle(editor_));
            QCOMPARE(int(editor_->images.size()), 3);
            QVERIFY(editor_->undoPicture().isNull());
        } else if (after == QLatin1String("remove")) {
            editor_->removeSelected();
            QCOMPARE(int(editor_->images.size()), 1);
        } else if (after == QLatin1String("clear")) {
            editor_->BevelButton1_Action();
        }
        QList<QImage> before;
        for (const auto &item : editor_->images)
            before << rgb32(item->image());
        const QImage original = editor_->originalPicture();

        QVERIFY(!editor_->_EditUndo_Action());
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(int(editor_->images.size()), int(before.size()));
        for (int i = 0; i < int(before.size()); ++i)
            QCOMPARE(rgb32(entry(i).image()), before[i]);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->originalPicture(), original);
    }

    void undoAfterSelectingAnotherEntry()
    {
        const QImage a = fixture(40, 30);
        const QImage b = solid(20, 20, QColor(20, 40, 200));
        addEntry(a, QStringLiteral("A"));
        addEntry(b, QStringLiteral("B"));
        editor_->selectEntry(0);
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(run(MirrorHorizontal));
        QCOMPARE(entry(0).preview, thumbnailOf(expected(MirrorHorizontal, a)));
        editor_->selectEntry(1);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(editor_->originalPicture()), b);

        QVERIFY(!editor_->_EditUndo_Action());
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(entry(0).image()), a);
        QCOMPARE(entry(0).preview, thumbnailOf(a));  // the list shows the restored picture
        QCOMPARE(editor_->selected, 1);
        QCOMPARE(rgb32(editor_->originalPicture()), b);       // the preview stays on the selected entry
        QCOMPARE(editor_->scaledPicture().size(), b.size());
        QCOMPARE(rgb32(entry(1).image()), b);
        QCOMPARE(editor_->undoEntry(), 0);
    }

    void undoFollowsItsEntryThroughRemovals()
    {
        // An entry removed before the undo entry moves it up; Undo still restores that entry.
        QList<QImage> pics;
        for (int i = 0; i < 3; ++i) {
            pics << fixture(30 + 2 * i, 20 + i);
            addEntry(pics.last(), QStringLiteral("E%1").arg(i));
        }
        editor_->selectEntry(2);
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(run(Invert));
        editor_->selectEntry(0);
        QVERIFY(testsupport::settle(editor_));
        editor_->removeSelected();
        QCOMPARE(editor_->undoEntry(), 1);
        QVERIFY(!editor_->_EditUndo_Action());
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(entry(0).image()), pics[1]);
        QCOMPARE(rgb32(entry(1).image()), pics[2]);

        // After Clear All the undo picture is gone: Undo leaves a new entry alone.
        QVERIFY(run(Invert));
        editor_->BevelButton1_Action();
        addEntry(pics[0], QStringLiteral("New"));
        QVERIFY(!editor_->_EditUndo_Action());
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(entry(0).image()), pics[0]);
    }

    void aSecondOperationMovesTheUndo()
    {
        QList<QImage> pics;
        for (int i = 0; i < 4; ++i) {
            pics << fixture(30 + 2 * i, 20 + i);
            addEntry(pics.last(), QStringLiteral("E%1").arg(i), kOldDate.addDays(i));
        }
        editor_->selectEntry(0);
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(run(Invert));
        editor_->selectEntry(3);
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(run(MirrorHorizontal));
        QCOMPARE(entry(3).creationDate, kOldDate.addDays(3));
        QCOMPARE(editor_->undoEntry(), 3);
        QCOMPARE(rgb32(editor_->undoPicture()), pics[3]);

        QVERIFY(!editor_->_EditUndo_Action());
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(entry(3).image()), pics[3]);
        QCOMPARE(rgb32(entry(0).image()), expected(Invert, pics[0]));  // its undo is gone
        QVERIFY(!editor_->_EditUndo_Action());
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(entry(3).image()), expected(MirrorHorizontal, pics[3]));
        QCOMPARE(rgb32(entry(0).image()), expected(Invert, pics[0]));
    }

    void crop_data()
    {
        QTest::addColumn<Rect4>("selection");
        QTest::newRow("inside") << Rect4{20, 10, 50, 40};
        QTest::newRow("one pixel") << Rect4{199, 99, 1, 1};
        QTest::newRow("the whole picture") << Rect4{0, 0, 200, 100};
        // A rectangle left over from a larger entry: what lies outside this picture is white.
        QTest::newRow("partly outside") << Rect4{150, 80, 100, 50};
        QTest::newRow("wholly outside") << Rect4{300, 200, 10, 10};
    }
    void crop()
    {
        QFETCH(Rect4, selection);
        const QImage p = fixture(200, 100);
        addEntry(solid(8, 8, Qt::green), QStringLiteral("Other"));
        addEntry(p, QStringLiteral("Cropped"));
        setSel(selection);
        editor_->ToolCrop->setEnabled(true);

        const QDateTime t0 = QDateTime::currentDateTime();
        QVERIFY(run(Crop));
        const QDateTime t1 = QDateTime::currentDateTime();

        const QRect r(selection[0], selection[1], selection[2], selection[3]);
        QImage want(r.size(), QImage::Format_RGB32);
        for (int y = 0; y < r.height(); ++y)
            for (int x = 0; x < r.width(); ++x)
                want.setPixel(x, y, p.rect().contains(r.x() + x, r.y() + y) ? p.pixel(r.x() + x, r.y() + y)
                                                                            : qRgb(255, 255, 255));
        QCOMPARE(rgb32(entry(1).image()), want);
        QCOMPARE(rgb32(editor_->originalPicture()), want);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->scaledPicture().size(), r.size());
        QCOMPARE(entry(1).name, QStringLiteral("Cropped"));
        QVERIFY(entry(1).creationDate >= t0 && entry(1).creationDate <= t1);
        const FileDate cropTime = entry(1).creationDate;
        QCOMPARE(sel(), (Rect4{selection[0], selection[1], 0, 0}));
        QVERIFY(!editor_->ToolCrop->isEnabled());
        QVERIFY(editor_->RenderSelection().isNull());
        QCOMPARE(rgb32(editor_->undoPicture()), p);
        QCOMPARE(editor_->undoEntry(), 1);
        QCOMPARE(rgb32(entry(0).image()), solid(8, 8, Qt::green));

        // Undo brings the uncropped picture back, but neither the date nor the selection.
        QVERIFY(!editor_->_EditUndo_Action());
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(entry(1).image()), p);
        QCOMPARE(rgb32(editor_->originalPicture()), p);
        QCOMPARE(entry(1).creationDate, cropTime);
        QCOMPARE(sel(), (Rect4{selection[0], selection[1], 0, 0}));
        QVERIFY(!editor_->ToolCrop->isEnabled());
        QVERIFY(!editor_->_EditUndo_Action());
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(entry(1).image()), want);
    }

    void cropDrivenByTheMouse()
    {
        const QImage p = fixture(200, 100);
        addEntry(p);
        QCOMPARE(editor_->getscale(), 1.0);
        const QPoint origin(editor_->Xoff - editor_->hscroll->value(), editor_->yoff - editor_->vscroll->value());
        QVERIFY(editor_->Canvas1_MouseDown(origin.x() + 70, origin.y() + 50));
        editor_->Canvas1_MouseDrag(origin.x() + 20, origin.y() + 10);  // up and to the left
        editor_->Canvas1_MouseUp(origin.x() + 20, origin.y() + 10);
        QCOMPARE(sel(), (Rect4{20, 10, 50, 40}));
        QVERIFY(editor_->ToolCrop->isEnabled());

        QTest::mouseClick(editor_->ToolCrop, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QCOMPARE(rgb32(entry(0).image()), p.copy(20, 10, 50, 40));
        QCOMPARE(sel(), (Rect4{20, 10, 0, 0}));
        QVERIFY(!editor_->ToolCrop->isEnabled());
    }

    void cropWithAnEmptySelection_data()
    {
        QTest::addColumn<Rect4>("selection");
        QTest::newRow("new window") << Rect4{0, 0, 0, 0};
        QTest::newRow("no height") << Rect4{10, 10, 30, 0};
        QTest::newRow("negative width") << Rect4{50, 10, -30, 20};
    }
    void cropWithAnEmptySelection()
    {
        QFETCH(Rect4, selection);
        const QImage p = fixture(200, 100);
        addEntry(p);
        setSel(selection);
        QVERIFY(run(Crop));
        QCOMPARE(rgb32(entry(0).image()), p);
        QCOMPARE(entry(0).creationDate, kOldDate);
        QVERIFY(editor_->undoPicture().isNull());
        QCOMPARE(sel(), selection);
    }

    // An entry loaded from a file holds its changed picture itself: the file is no longer read.
    void fileEntryEdited()
    {
        const QImage p = fixture(40, 30);
        const QString path = writePng(QStringLiteral("photo.png"), p);
        QVERIFY(!path.isEmpty());
        editor_->handleFile(path);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(int(editor_->images.size()), 1);
        QCOMPARE(entry(0).name, QStringLiteral("photo"));
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(editor_->originalPicture()), p);
        const FileDate fileDate = entry(0).creationDate;

        editor_->ToolRotate_Clicked(rotateItem("Right"));
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(entry(0).file, path);
        QCOMPARE(entry(0).creationDate, fileDate);
        QVERIFY(QFile::remove(path));
        QCOMPARE(rgb32(entry(0).image()), expected(RotateRight, p));

        // Export All still writes it.
        QTemporaryDir out;
        ScriptedDialogs dialogs;
        dialogs.folders << out.path();
        QVERIFY(!editor_->_FileSaveAll_Action());
        QVERIFY(QTest::qWaitFor([&] { return !editor_->exporting(); }, 60000));
        QVERIFY(dialogs.asked.isEmpty());
        const QImage written(out.filePath(QStringLiteral("photo.jpg")));
        QCOMPARE(written.size(), p.size().transposed());

        // Undo gives the entry the picture it had, held in memory too.
        QVERIFY(!editor_->_EditUndo_Action());
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(entry(0).image()), p);
    }

    void fileEntryThatCannotBeRead()
    {
        const QImage p = fixture(40, 30);
        const QString path = writePng(QStringLiteral("gone.png"), p);
        editor_->handleFile(path);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(int(editor_->images.size()), 1);
        QVERIFY(QFile::remove(path));
        for (Op op : {RotateLeft, RotateRight, MirrorHorizontal, MirrorVertical, Invert, BlackAndWhite}) {
            QVERIFY(run(op));
            QVERIFY(editor_->undoPicture().isNull());
        }
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(editor_->originalPicture()), p);
        QVERIFY(entry(0).image().isNull());
    }

    void copy_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<bool>("watermark");
        QTest::newRow("at 50 %") << 50 << false;
        QTest::newRow("at 100 %, watermarked") << 100 << true;
    }
    void copy()
    {
        QFETCH(int, percent);
        QFETCH(bool, watermark);
        const QImage p = fixture(200, 100);
        addEntry(p);
        editor_->setScale(percent);
        editor_->rerender(Editor::RenderStage::Scale);
        QVERIFY(testsupport::settle(editor_));
        const QImage plain = editor_->scaledPicture();
        if (watermark) {
            app_->watermarkimage = solid(20, 20, Qt::white);
            app_->watermarkimage.setPixel(0, 0, qRgb(0, 0, 0));
            app_->watermark = true;
            editor_->rerender(Editor::RenderStage::Scale);
            QVERIFY(testsupport::settle(editor_));
            QVERIFY(rgb32(editor_->scaledPicture()) != rgb32(plain));
        }
        QCOMPARE(editor_->scaledPicture().size(), p.size() * percent / 100);

        QVERIFY(!editor_->_EditCopy_Action());
        QVERIFY(testsupport::settle(editor_));
        const QImage copied = QGuiApplication::clipboard()->image();
        QCOMPARE(rgb32(copied), rgb32(editor_->scaledPicture()));   // the output picture, watermark and all
        QVERIFY(rgb32(copied) != rgb32(editor_->compressedPicture()));  // not the JPEG preview
        QVERIFY(editor_->undoPicture().isNull());
    }

    void copyWithoutAPicture()
    {
        const QImage sentinel = solid(3, 3, Qt::red);
        QGuiApplication::clipboard()->setImage(sentinel);
        QVERIFY(!editor_->_EditCopy_Action());
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(QGuiApplication::clipboard()->image()), sentinel);
    }

    void paste()
    {
        const QImage a = fixture(30, 20);
        addEntry(a, QStringLiteral("A"));
        QVERIFY(run(Invert));
        const QImage clip = fixture(60, 40);
        QGuiApplication::clipboard()->setImage(clip);

        const QDateTime t0 = QDateTime::currentDateTime();
        QVERIFY(!editor_->_EditPaste_Action());
        const QDateTime t1 = QDateTime::currentDateTime();
        QCOMPARE(int(editor_->images.size()), 2);
        QCOMPARE(entry(1).name, QStringLiteral("Clipping"));
        QVERIFY(entry(1).file.isEmpty());
        QVERIFY(entry(1).creationDate >= t0 && entry(1).creationDate <= t1);
        QCOMPARE(rgb32(entry(1).image()), clip);
        QCOMPARE(editor_->selected, 1);
        QCOMPARE(rgb32(editor_->originalPicture()), clip);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->compressedPicture().size(), clip.size());  // shown in the preview
        // The undo state is left alone.
        QCOMPARE(editor_->undoEntry(), 0);
        QCOMPARE(rgb32(editor_->undoPicture()), a);

        // Export proposes the entry's name.
        ScriptedDialogs dialogs;
        dialogs.saveFiles << QString();
        QVERIFY(!editor_->_FileSave_Action());
        QCOMPARE(dialogs.saveSuggestions, QStringList{"Clipping.jpg"});
    }

    void copyThenPaste()
    {
        addEntry(fixture(200, 100));
        editor_->setScale(50);
        editor_->rerender(Editor::RenderStage::Scale);
        QVERIFY(testsupport::settle(editor_));
        const QImage scaled = rgb32(editor_->scaledPicture());
        QVERIFY(!editor_->_EditCopy_Action());
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(!editor_->_EditPaste_Action());
        QCOMPARE(int(editor_->images.size()), 2);
        QCOMPARE(rgb32(entry(1).image()), scaled);
    }

    void pasteWithoutAPicture_data()
    {
        QTest::addColumn<QString>("text");  // empty: an empty clipboard
        QTest::newRow("empty clipboard") << QString();
        QTest::newRow("text only") << QStringLiteral("not a picture");
    }
    void pasteWithoutAPicture()
    {
        QFETCH(QString, text);
        QGuiApplication::clipboard()->clear();
        if (!text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
        const QImage p = fixture(30, 20);
        addEntry(p);
        QVERIFY(!editor_->_EditPaste_Action());
        QCOMPARE(int(editor_->images.size()), 1);
        QCOMPARE(rgb32(editor_->originalPicture()), p);
        QCOMPARE(editor_->selected, 0);
    }

    void pasteIntoANewWindow()
    {
        const QImage clip = fixture(50, 30);
        QGuiApplication::clipboard()->setImage(clip);
        QVERIFY(!editor_->_EditPaste_Action());
        QCOMPARE(int(editor_->images.size()), 1);
        QCOMPARE(editor_->selected, 0);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->compressedPicture().size(), clip.size());
        QVERIFY(editor_->ToolRotate->isEnabled());
    }

    // ---- commands while the selected entry's picture is on its way ----

    // n photos loaded from files and settled in the active window, then entry k selected: its
    // picture is not kept beside the last entry (which is selected after the load), so its decode is on its way when this returns
    // (held back until pool is released, when given).
    bool selectUndecodedPhoto(QTemporaryDir &dir, int n = 6, int k = 3, PoolHold *pool = nullptr)
    {
        if (!testsupport::loadPhotos(editor_, dir.path(), n) || !testsupport::settle(editor_))
            return false;
        editor_->activateWindow();  // for the menus' shortcuts (the load's sheet took it)
        if (!QTest::qWaitForWindowActive(editor_) || !testsupport::settle(editor_))
            return false;
        testsupport::waitForPools();  // the neighbours decoded ahead
        if (!testsupport::settle(editor_))
            return false;
        if (pool)
            pool->hold();
        editor_->selectEntry(k);
        return editor_->selected == k && editor_->renderingPending();
    }
    static bool fromFile(const pictureItem &item) { return item.pimage.isNull() && !item.file.isEmpty(); }
    QImage photo(int i) const { return PictureStuff::GetAsCorrectedPicture(files(i)); }
    QString files(int i) const { return editor_->images[size_t(i)]->file; }

    // Chooses an item of a pop-up as the user does, with the mouse, once the pop-up shows.
    static void clickWhenItShows(const QString &item)
    {
        auto *poll = new QTimer();
        QObject::connect(poll, &QTimer::timeout, poll, [poll, item] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *a : menu->actions()) {
                if (a->objectName() == item || a->text() == item) {
                    poll->deleteLater();
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                    return;
                }
            }
        });
        poll->start(5);
    }
    // Rotate, item Left or Right, through the label's own pop-up (a press on the label opens it).
    void rotateFromThePopUp(const QString &item)
    {
        ToolLabel::popupHook = nullptr;
        clickWhenItShows(item);
        QTest::mouseClick(editor_->ToolRotate, Qt::LeftButton, {}, QPoint(5, 5));
    }

    void rotateRightThenLeftFromThePopUp()
    {
        const testsupport::PoolThreads two(2);
        const testsupport::Watchdog dog(120, "two rotations chosen from the pop-up during a decode");
        QTemporaryDir dir;
        PoolHold pool;
        QVERIFY(selectUndecodedPhoto(dir, 6, 3, &pool));
        const QImage before = rgb32(photo(3));

        // Both chosen at once, while the picture is still on its way: neither is lost, and no
        // menu stays open.
        rotateFromThePopUp(QStringLiteral("Right"));
        QVERIFY(!QApplication::activePopupWidget());
        rotateFromThePopUp(QStringLiteral("Left"));
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(fromFile(entry(3)));  // not yet: they wait for the picture
        QVERIFY(!editor_->idle());
        pool.release();

        QVERIFY(testsupport::settle(editor_));
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(!fromFile(entry(3)));  // both ran: the photo ends as it started
        QCOMPARE(rgb32(entry(3).image()), before);
        QCOMPARE(rgb32(editor_->undoPicture()), expected(RotateRight, before));
        QCOMPARE(editor_->undoEntry(), 3);
        QCOMPARE(rgb32(editor_->originalPicture()), before);

        // The Image menu opened with the mouse, Down and Return during a wait: the menu's
        // first item acts (on the entry shown), the list's selection stays.
        pool.hold();
        editor_->selectEntry(1);
        QVERIFY(editor_->renderingPending());
        const QImage second = rgb32(photo(1));
        QMenu *image = editor_->menuBar1->findChild<QMenu *>(QStringLiteral("ImageMenu"));
        QVERIFY(image);
        QTest::mouseClick(editor_->menuBar1, Qt::LeftButton, {}, editor_->menuBar1->actionGeometry(image->menuAction()).center());
        QTRY_COMPARE(QApplication::activePopupWidget(), image);
        QTest::keyClick(image, Qt::Key_Down);
        QTest::keyClick(image, Qt::Key_Return);
        QVERIFY(!QApplication::activePopupWidget());
        QCOMPARE(editor_->selected, 1);
        QVERIFY(fromFile(entry(1)));
        pool.release();
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(entry(1).image()), expected(MirrorHorizontal, second));
        QVERIFY(fromFile(entry(2)));
    }

    // Each rotation turns the entry it was chosen for: the first still decoding when the
    // selection moved on, the second the entry then selected; those passed over stay.
    void rotateDownThreeTimesRotate()
    {
        const testsupport::PoolThreads two(2);
        const testsupport::Watchdog dog(120, "rotations bound to their entries while the selection moves");
        QTemporaryDir dir;
        PoolHold pool;
        QVERIFY(selectUndecodedPhoto(dir, 8, 2, &pool));
        const QImage third = rgb32(photo(2)), sixth = rgb32(photo(5));

        rotateFromThePopUp(QStringLiteral("Right"));
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(editor_, Qt::Key_Down);
        QCOMPARE(editor_->selected, 5);  // the keys act at once
        rotateFromThePopUp(QStringLiteral("Left"));
        QVERIFY(!QApplication::activePopupWidget());
        QVERIFY(fromFile(entry(2)));  // both wait for their pictures
        pool.release();

        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(entry(2).image()), expected(RotateRight, third));
        QCOMPARE(rgb32(entry(5).image()), expected(RotateLeft, sixth));
        for (int i : {0, 1, 3, 4, 6, 7})
            QVERIFY2(fromFile(entry(i)), qPrintable(QString::number(i)));
        QCOMPARE(editor_->selected, 5);
        QCOMPARE(rgb32(editor_->originalPicture()), expected(RotateLeft, sixth));  // the preview shows it turned
        QCOMPARE(editor_->compressedPicture().size(), QSize(1200, 1600));
        QCOMPARE(editor_->undoEntry(), 5);
        // The entry turned while it was not shown has its new thumbnail.
        QCOMPARE(entry(2).preview, thumbnailOf(entry(2).image()));
        QCOMPARE(entry(2).previewheight, 120);
    }

    // Keys and clicks act at once, on what the user sees; the commands given before them still
    // act on their own entries, in order: Undo undoes the rotation that waited before it.
    void inputActsAtOnceAndUndoFollowsTheCommandBeforeIt()
    {
        const testsupport::PoolThreads two(2);
        const testsupport::Watchdog dog(120, "keys and Undo behind a waiting rotation");
        QTemporaryDir dir;
        PoolHold pool;
        QVERIFY(selectUndecodedPhoto(dir, 6, 3, &pool));
        rotateFromThePopUp(QStringLiteral("Right"));
        QTest::keyClick(editor_, Qt::Key_Down);
        QCOMPARE(editor_->selected, 4);
        QAction *undo = editor_->menuBar1->findChild<QAction *>(QStringLiteral("EditUndo"));
        QVERIFY(undo);
        undo->trigger();
        QTest::keyClick(editor_, Qt::Key_Up);
        QTest::keyClick(editor_, Qt::Key_Up);
        QCOMPARE(editor_->selected, 2);
        QVERIFY(fromFile(entry(3)));
        pool.release();

        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->selected, 2);
        QCOMPARE(entry(3).image().size(), QSize(1600, 1200));  // rotated, then undone
        QCOMPARE(editor_->undoPicture().size(), QSize(1200, 1600));
        QCOMPARE(editor_->undoEntry(), 3);
        for (int i : {0, 1, 2, 4, 5})
            QVERIFY(fromFile(entry(i)));
    }

    void menuItemsAndClicksActAtOnce()
    {
        const testsupport::PoolThreads two(2);
        const testsupport::Watchdog dog(120, "a menu item and a click beside a waiting command");
        QTemporaryDir dir;
        PoolHold pool;
        QVERIFY(selectUndecodedPhoto(dir, 6, 3, &pool));
        // A row in view below the selected one (rows are 140 pixels high).
        const int scroll = editor_->ScrollBar1->isVisible() ? editor_->ScrollBar1->value() : 0;
        const int row = 4;
        QVERIFY(row * 140 + 70 - scroll < editor_->imagelistCanvas->height());

        // Rotate, Invert chosen from the menu, a click on that row: the click selects the row
        // at once, and both commands still act on entry 3, in order.
        rotateFromThePopUp(QStringLiteral("Right"));
        QAction *invert = editor_->menuBar1->findChild<QAction *>(QStringLiteral("ImageInvert"));
        QVERIFY(invert);
        invert->trigger();
        QTest::mouseClick(editor_->imagelistCanvas, Qt::LeftButton, Qt::NoModifier, QPoint(60, row * 140 + 70 - scroll));
        QCOMPARE(editor_->selected, row);
        QVERIFY(fromFile(entry(3)));
        pool.release();

        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(entry(3).image().size(), QSize(1200, 1600));
        QCOMPARE(editor_->undoEntry(), 3);
        QCOMPARE(editor_->undoPicture().size(), QSize(1200, 1600));  // the Invert ran after the turn
        QCOMPARE(editor_->selected, row);
        QVERIFY(fromFile(entry(row)));
        QCOMPARE(editor_->originalPicture().size(), QSize(1600, 1200));  // the preview shows the row clicked

        // Paste needs no picture: it adds its entry at once, and the rotation waiting before it
        // still turns the entry it was given for.
        QGuiApplication::clipboard()->setImage(solid(30, 20, Qt::green));
        pool.hold();
        editor_->selectEntry(1);
        QVERIFY(editor_->renderingPending());
        rotateFromThePopUp(QStringLiteral("Right"));
        QAction *paste = editor_->menuBar1->findChild<QAction *>(QStringLiteral("EditPaste"));
        QVERIFY(paste);
        paste->trigger();
        QCOMPARE(int(editor_->images.size()), 7);
        QCOMPARE(editor_->selected, 6);
        QVERIFY(fromFile(entry(1)));
        pool.release();
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(entry(1).image().size(), QSize(1200, 1600));
        QCOMPARE(editor_->undoEntry(), 1);
        QCOMPARE(entry(6).image().size(), QSize(30, 20));
        QCOMPARE(editor_->originalPicture().size(), QSize(30, 20));  // the pasted picture stays shown
    }

    // A click on a name right after a waiting rotation arms the rename of the entry clicked;
    // the field opens over that entry's name, where the turned thumbnail has put it.
    void clickOnANameAfterAWaitingRotation()
    {
        const testsupport::PoolThreads two(2);
        const testsupport::Watchdog dog(120, "a rename click behind a waiting rotation");
        QTemporaryDir dir;
        PoolHold pool;
        QVERIFY(selectUndecodedPhoto(dir, 6, 3, &pool));
        rotateFromThePopUp(QStringLiteral("Right"));
        const int scroll = editor_->ScrollBar1->value();
        const int baseline = Int(3 * 140.0 - scroll + 5 + std::min(132 - (120 - entry(3).previewheight) / 2.0, 132.0));
        const QPoint onName(70, baseline - 4);
        QTest::mouseClick(editor_->imagelistCanvas, Qt::LeftButton, {}, onName);
        QVERIFY(editor_->NameTimer1->isActive());
        QCursor::setPos(editor_->imagelistCanvas->mapToGlobal(onName));
        QVERIFY(fromFile(entry(3)));  // the click came before the rotation
        pool.release();
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(entry(3).previewheight, 120);  // turned: the name moved down
        editor_->NameTimer1_Action();  // the second passes
        QVERIFY(editor_->NameEdit1->isVisible());
        QCOMPARE(editor_->NameEdit1->item, editor_->images[3]);
        QCOMPARE(editor_->NameEdit1->y(), editor_->nameEditTop() - editor_->imagelistCanvas->y());
    }

    // Crop cuts the rectangle drawn when it was given, even when it runs later and another
    // rectangle has been drawn since.
    void cropBindsTheRectangleDrawn_data()
    {
        QTest::addColumn<bool>("decoding");
        QTest::newRow("a new scale on its way") << false;
        QTest::newRow("behind a mirror waiting for the entry's decode") << true;
    }
    void cropBindsTheRectangleDrawn()
    {
        QFETCH(bool, decoding);
        const testsupport::PoolThreads two(2);
        const testsupport::Watchdog dog(120, "a crop given while its entry's picture is on its way");
        QTemporaryDir dir;
        QVERIFY(testsupport::loadPhotos(editor_, dir.path(), 5) && testsupport::settle(editor_));
        editor_->setScale(50);
        editor_->selectEntry(0);
        QVERIFY(testsupport::settle(editor_));
        // A rectangle drawn with the mouse at factor 0.5: 100,60 to 500,360 in the picture.
        auto canvasPoint = [this](int px, int py) {
            return QPoint(px / 2 + editor_->Xoff - editor_->hscroll->value(), py / 2 + editor_->yoff - editor_->vscroll->value());
        };
        auto drawRectangle = [&](QRect r) {
            QTest::mousePress(editor_->Canvas1, Qt::LeftButton, {}, canvasPoint(r.left(), r.top()));
            QMouseEvent move(QEvent::MouseMove, QPointF(canvasPoint(r.right() + 1, r.bottom() + 1)),
                             QPointF(editor_->Canvas1->mapToGlobal(canvasPoint(r.right() + 1, r.bottom() + 1))),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(editor_->Canvas1, &move);
            QTest::mouseRelease(editor_->Canvas1, Qt::LeftButton, {}, canvasPoint(r.right() + 1, r.bottom() + 1));
        };
        const QRect first(100, 60, 400, 300);
        drawRectangle(first);
        QCOMPARE(editor_->sel, first);
        QVERIFY(editor_->ToolCrop->isEnabled());

        int target = 0;
        QImage source = rgb32(photo(0));
        if (decoding) {
            // The selection moves to an entry still being read; the rectangle stays drawn.
            target = 3;
            editor_->selectEntry(target);
            QVERIFY(editor_->renderingPending());
            source = expected(MirrorHorizontal, rgb32(photo(target)));
            QVERIFY(!editor_->_ImageMirrorHorizontal_Action());
        } else {
            editor_->setScale(25);
            editor_->rerender(Editor::RenderStage::Scale);
            QVERIFY(editor_->renderingPending());
        }
        QTest::mouseClick(editor_->ToolCrop, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!editor_->ToolCrop->isEnabled());
        // Another rectangle drawn at once, on the picture on view.
        const QRect second(20, 20, 200, 100);
        drawRectangle(second);

        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(rgb32(entry(target).image()), source.copy(first));
        QCOMPARE(editor_->undoEntry(), target);
        QCOMPARE(editor_->sel, second);  // the crop left the rectangle drawn since alone
    }

    // A command whose entry is removed before its turn goes with it; the commands after it
    // still run.
    void removingAnEntryDropsItsWaitingCommands()
    {
        const testsupport::PoolThreads two(2);
        const testsupport::Watchdog dog(120, "removing an entry a command waits for");
        QTemporaryDir dir;
        PoolHold pool;
        QVERIFY(selectUndecodedPhoto(dir, 6, 3, &pool));
        rotateFromThePopUp(QStringLiteral("Right"));
        QVERIFY(!editor_->idle());
        QTest::keyClick(editor_, Qt::Key_Backspace);  // Delete: entry 3 goes, entry 2 is selected
        QCOMPARE(int(editor_->images.size()), 5);
        QCOMPARE(editor_->selected, 2);
        QVERIFY(!editor_->_ImageInvert_Action());
        pool.release();
        QVERIFY(testsupport::settle(editor_));
        for (int i : {0, 1, 3, 4})
            QVERIFY(fromFile(entry(i)));
        QCOMPARE(editor_->undoEntry(), 2);  // only the Invert of entry 2 ran
        QCOMPARE(editor_->undoPicture().size(), QSize(1600, 1200));
        QVERIFY(!fromFile(entry(2)));
    }

    // Copy given while its entry's decode is on its way, the selection moved on before it runs:
    // the clipboard gets that entry's output picture, made away from the GUI thread.
    void copyOfAnEntryNoLongerShown()
    {
        const testsupport::PoolThreads two(2);
        const testsupport::Watchdog dog(120, "a Copy behind a decode, the selection moved on");
        QTemporaryDir dir;
        PoolHold pool;
        QVERIFY(selectUndecodedPhoto(dir, 6, 3, &pool));
        editor_->_EditCopy_Action();
        QTest::keyClick(editor_, Qt::Key_Down);
        QCOMPARE(editor_->selected, 4);
        pool.release();
        QVERIFY(testsupport::settle(editor_));
        const QImage p = photo(3);
        const QImage expected = ::renderScaled(p, scaleFactor(editor_->mode, editor_->scale(), p.width(), p.height()),
                                               Editor::currentWatermark());
        QCOMPARE(rgb32(QGuiApplication::clipboard()->image()), rgb32(expected));
    }

    void closingDropsWaitingCommands()
    {
        const testsupport::PoolThreads two(2);
        const testsupport::Watchdog dog(120, "closing with commands waiting");
        QTemporaryDir dir;
        QVERIFY(selectUndecodedPhoto(dir));
        editor_->ToolRotate_Clicked(rotateItem("Left"));
        QTest::keyClick(editor_, Qt::Key_Down);
        editor_->_EditCopy_Action();

        QVERIFY(editor_->close());
        testsupport::waitForPools();  // the decode's and the renderings' results arrive to nothing
        QTest::qWait(50);
        QVERIFY(!editor_);  // closed and gone
    }
};

QTEST_MAIN(tst_operations)
#include "tst_operations.moc"
