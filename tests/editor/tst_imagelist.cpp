// The image list: its scroll range, drawing (rows, highlight, names), selection by click and by
// the arrow keys, Remove, Clear All, Delete and the wheel.

#include "EditorFixture.h"

#include "core/App.h"
#include "core/FileTypes1.h"
#include "core/MenuBar1.h"
#include "core/Preferences.h"
#include "editor/Canvas.h"
#include "editor/Editor.h"
#include "editor/mytext.h"
#include "imaging/Imaging.h"

#include <QFile>
#include <QFontMetricsF>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

namespace {

using testsupport::solid;

// Entry i's colour: distinct hues, none of them dark.
QColor colourOf(int i) { return QColor::fromHsv((i * 67) % 360, 200, 230); }

// True when each of the red, green and blue channels of a differs from b by at most tolerance, so
// colours that went through rendering or compression still match their source.
bool near(QRgb a, QColor b, int tolerance = 12)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
           && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

void wheel(QWidget *w, int notches)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    // The vertical angle delta is -120 per notch, one standard wheel step each, so a positive
    // notches count scrolls the list down and a negative count scrolls it up.
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    // Sent straight to the widget, so the event goes to its wheel handler without a real mouse.
    QApplication::sendEvent(w, &e);
}

// namePlacement measures the expected name widths with this 12-pixel font, so the placement checks
// hold only while the list draws names in the same size.
QFont listFont()
{
    QFont f;
    f.setPixelSize(12);
    return f;
}

// The ink of dark text on a light background inside a rectangle of the list buffer.
QRect darkInk(const QImage &img, QRect area, int threshold = 110)
{
    // Each dark pixel is united into the rectangle, which ends as the bounding box of all dark
    // pixels. It stays empty when none is darker than threshold.
    QRect ink;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(img.pixel(x, y)) < threshold)
                ink |= QRect(x, y, 1, 1);
    // Callers check isEmpty first, because an empty QRect has no meaningful left, right or bottom.
    return ink;
}

}  // namespace

class tst_imagelist : public EditorFixture {
    Q_OBJECT

    QPalette palette_;

    // Adds n entries of solid colours named E0, E1, ... and selects the last, as a load does.
    void addEntries(int n, QSize size = QSize(120, 120))
    {
        for (int i = 0; i < n; ++i) {
            // Numbering from the current list size keeps names and colours unique across repeated
            // calls. After two entries, a later call adds E2 with colourOf(2).
            const int k = int(editor_->images.size());
            editor_->add(solid(size.width(), size.height(), colourOf(k)), QStringLiteral("E%1").arg(k),
                         QDateTime::currentDateTime(), QString());
        }
        if (n > 0) {
            // Only the last entry is selected, and only when something was added, so addEntries(0)
            // leaves the window untouched.
            editor_->selectEntry(int(editor_->images.size()) - 1);
            // A failed settle marks the test failed and leaves this helper early.
            QVERIFY(testsupport::settle(editor_));
        }
    }
    QStringList names() const
    {
        QStringList l;
        for (const auto &item : editor_->images)
            l << item->name;
        return l;
    }
    // The colour in the middle of the preview (the working picture when it fits).
    QRgb previewMiddle() const { return editor_->compressedPicture().pixel(editor_->compressedPicture().width() / 2, editor_->compressedPicture().height() / 2); }

private slots:
    void initTestCase()
    {
        startApp();
        // Percent mode at 100 with quality 85 is shared by every test in this class.
        app_->mode = ScaleMode::Percent;
        app_->setScale(100);
        app_->quality = 85;
        // The palette is saved so cleanup can undo the Highlight colour that highlightedNameColour
        // sets application-wide.
        palette_ = QApplication::palette();
    }
    void cleanupTestCase()
    {
        stopApp();
    }
    // Each test function and data row gets a fresh Editor, so selection, scroll range and entries
    // never leak between rows.
    void init() { editor_ = new Editor(); }
    void cleanup()
    {
        closeEditor();
        QApplication::setPalette(palette_);
    }

    // ---- scroll range ----

    void scrollRange_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("maximum");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("three fit") << 3 << 0;
        // The data follow maximum = entries × 140 − 479 with 140-pixel rows, floored at 0. Four
        // rows give 560 − 479 = 81 and five give 221, while three rows (420) fit without
        // scrolling.
        QTest::newRow("four") << 4 << 81;
        QTest::newRow("five") << 5 << 221;
        QTest::newRow("ten") << 10 << 921;
    }
    void scrollRange()
    {
        QFETCH(int, entries);
        // Every expected maximum assumes this canvas height, so it is checked before any entry is
        // added.
        QCOMPARE(editor_->imagelistCanvas->height(), 479);
        addEntries(entries);
        QTEST(editor_->ScrollBar1->maximum(), "maximum");
        QCOMPARE(editor_->ScrollBar1->minimum(), 0);
    }

    void resizingAppliesTheScrollRange_data()
    {
        QTest::addColumn<bool>("loading");
        QTest::addColumn<int>("maximum");
        // After growing by 100 the canvas is 579 high, and five rows give 700 − 579 = 121. While
        // suspendUpdate is set, the old 221 stays instead.
        QTest::newRow("idle") << false << 121;
        QTest::newRow("while loading") << true << 221;
    }
    void resizingAppliesTheScrollRange()
    {
        QFETCH(bool, loading);
        addEntries(5);
        // suspendUpdate is set as a load sets it, and cleared again afterwards so the fixture's
        // cleanup does not run with updates suspended.
        editor_->suspendUpdate = loading;
        editor_->resize(editor_->width(), editor_->height() + 100);
        QCOMPARE(editor_->imagelistCanvas->height(), 579);
        QTEST(editor_->ScrollBar1->maximum(), "maximum");
        editor_->suspendUpdate = false;
    }

    // ---- drawing ----

    void drawsFromTheFirstVisibleRow_data()
    {
        QTest::addColumn<int>("scroll");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("entry");  // whose thumbnail is at (70, y)
        QTest::newRow("top, first row") << 0 << 65 << 0;
        QTest::newRow("top, third row") << 0 << 400 << 2;
        // With scroll 140, buffer y 65 shows content y 205, which is inside row 1 (140–279).
        QTest::newRow("one row down") << 140 << 65 << 1;
        // At scroll 221, y 65 maps to 286, in row 2; y 400 maps to 621, in row 4 (560–699).
        QTest::newRow("at the end, top") << 221 << 65 << 2;
        QTest::newRow("at the end, last row") << 221 << 400 << 4;
    }
    void drawsFromTheFirstVisibleRow()
    {
        QFETCH(int, scroll);
        QFETCH(int, y);
        QFETCH(int, entry);
        addEntries(5);
        editor_->ScrollBar1->setValue(scroll);
        const QImage &pp = editor_->pp;
        // pp is the list's offscreen buffer, and it must match the canvas size for these pixel
        // positions to mean anything.
        QCOMPARE(pp.size(), editor_->imagelistCanvas->size());
        // A tolerance of 2 is enough here, since the thumbnail is a scaled solid colour.
        QVERIFY(near(pp.pixel(70, y), colourOf(entry), 2));
        // The grey frame on the buffer's edge.
        QCOMPARE(QColor(pp.pixel(0, y)), QColor(120, 120, 120));
        QCOMPARE(QColor(pp.pixel(pp.width() - 1, y)), QColor(120, 120, 120));
    }

    void highlightedNameColour_data()
    {
        QTest::addColumn<QColor>("highlight");
        QTest::addColumn<bool>("white");
        QTest::newRow("light blue: black") << QColor(181, 213, 255) << false;
        // In the data, white text is expected once any one channel of the highlight is below 50.
        // This row has none below 50, so its text is black.
        QTest::newRow("no part below 50: black") << QColor(56, 117, 215) << false;
        QTest::newRow("red below 50: white") << QColor(0, 80, 255) << true;
        QTest::newRow("blue below 50: white") << QColor(200, 120, 40) << true;
    }
    void highlightedNameColour()
    {
        QFETCH(QColor, highlight);
        QFETCH(bool, white);
        QPalette p = QApplication::palette();
        p.setColor(QPalette::Highlight, highlight);
        QApplication::setPalette(p);
        addEntries(2, QSize(240, 120));  // a wide picture: the image fills the thumbnail's middle
        editor_->selectEntry(0);
        QVERIFY(testsupport::settle(editor_));
        const QImage &pp = editor_->pp;
        QCOMPARE(QColor(pp.pixel(5, 70)), highlight);  // left of the thumbnail
        QCOMPARE(QColor(pp.pixel(70, 2)), highlight);  // above it
        QCOMPARE(QColor(pp.pixel(70, 140 + 2)), QColor(Qt::white));  // the next row is not selected

        // The name's band, below the image (which ends at row 95).
        const QRect band(12, 96, 116, 16);
        // The brightness of the plain highlight, as a channel sum, is the reference for
        // classifying text pixels.
        const int ground = highlight.red() + highlight.green() + highlight.blue();
        int lighter = 0, darker = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x) {
                const QRgb c = pp.pixel(x, y);
                // A channel sum more than 60 above the ground counts as lighter (white text), and
                // more than 60 below counts as darker (black text). Anti-aliased edges in between
                // are ignored.
                const int d = qRed(c) + qGreen(c) + qBlue(c) - ground;
                lighter += d > 60;
                darker += d < -60;
            }
        // Exactly one kind of ink may appear: white text must leave no dark pixels, and black text
        // no light ones.
        if (white) {
            QVERIFY(lighter > 0);
            QCOMPARE(darker, 0);
        } else {
            QVERIFY(darker > 0);
            QCOMPARE(lighter, 0);
        }
    }

    void namePlacement_data()
    {
        QTest::addColumn<QString>("name");
        QString wide = QStringLiteral("H");
        // Letters are added until the name is at least 200 pixels wide, which is wider than the
        // 120-pixel limit, so the name must start at x 10.
        while (QFontMetricsF(listFont()).horizontalAdvance(wide) < 200)
            wide += QLatin1Char('H');
        QTest::newRow("200 wide: at 10") << wide;
        QTest::newRow("short: centred") << QStringLiteral("HHHH");
        QTest::newRow("one letter: centred") << QStringLiteral("H");
    }
    void namePlacement()
    {
        QFETCH(QString, name);
        editor_->add(solid(120, 120, QColor(235, 235, 235)), name, QDateTime::currentDateTime(), QString());
        addEntries(1);  // row 0 is not selected: black on white
        const double sw = QFontMetricsF(listFont()).horizontalAdvance(name);
        // Names at least 120 wide start at 10; shorter ones are centred in the 140-pixel row. A
        // 40-pixel name gives (140 − 40) / 2 = 50.
        const int x = sw >= 120 ? 10 : int(std::lround((140 - sw) / 2));
        // Only rows 126 to 138 of row 0 are scanned, below its light grey picture, so the
        // picture's own pixels never count as ink.
        const QRect ink = darkInk(editor_->pp, QRect(1, 126, 138, 13));
        QVERIFY(!ink.isEmpty());
        // The glyph's side bearing may push the first ink up to two pixels right of the pen
        // position.
        QVERIFY2(ink.left() >= x && ink.left() <= x + 2, qPrintable(QString::number(ink.left())));
        if (sw < 120)  // centred: as much room on the right
            QVERIFY(std::abs((140 - 1 - ink.right()) - ink.left()) <= 3);
    }

    void nameBaseline_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("previewheight");
        QTest::addColumn<int>("baseline");  // below the row's top
        // In the data the baseline is 77 plus half the previewheight. A 60-high image gives 77 +
        // 30 = 107.
        QTest::newRow("wide: image 60 high") << QSize(240, 120) << 60 << 107;
        QTest::newRow("wider: image 40 high") << QSize(360, 120) << 40 << 97;
        QTest::newRow("square") << QSize(120, 120) << 120 << 137;
        // A tall picture is also limited to 120 high, so it has the same baseline as a square one.
        QTest::newRow("tall") << QSize(120, 240) << 120 << 137;
    }
    void nameBaseline()
    {
        QFETCH(QSize, picture);
        QFETCH(int, previewheight);
        QFETCH(int, baseline);
        addEntries(1);
        editor_->add(solid(picture.width(), picture.height(), QColor(235, 235, 235)), QStringLiteral("HHH"),
                     QDateTime::currentDateTime(), QString());
        editor_->selectEntry(0);  // row 1 (from y 140) is not selected: black on white
        QVERIFY(testsupport::settle(editor_));
        // Checking previewheight first separates a wrong image height from a wrong text position.
        QCOMPARE(editor_->images[1]->previewheight, previewheight);
        // The band spans row 1, from y 140 over 139 rows, between x 12 and 127, which covers the
        // text without reaching the frame.
        const QRect ink = darkInk(editor_->pp, QRect(12, 140, 116, 139));
        QVERIFY(!ink.isEmpty());
        // "H" stands on the baseline: its ink ends on the row above it.
        QVERIFY2(ink.bottom() == 140 + baseline - 1 || ink.bottom() == 140 + baseline,
                 qPrintable(QString::number(ink.bottom() - 140)));
    }

    // ---- selection ----

    void click_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("scroll");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("y");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("after");
        QTest::newRow("another row") << 3 << 0 << 0 << 150 << true << 1;
        // Rows are 140 high, so y 279 is the last pixel of row 1 and y 280 the first pixel of row
        // 2.
        QTest::newRow("last pixel of a row") << 3 << 0 << 0 << 279 << true << 1;
        QTest::newRow("first pixel of a row") << 3 << 0 << 0 << 280 << true << 2;
        QTest::newRow("the selected row") << 3 << 0 << 1 << 150 << true << 1;
        // With three entries, content ends at 420. A click there hits no row, returns false and
        // keeps the selection.
        QTest::newRow("below the last row") << 3 << 0 << 0 << 420 << false << 0;
        QTest::newRow("scrolled") << 5 << 221 << 0 << 10 << true << 1;
        // Scrolled to 221, y 478 is content y 699, the last pixel of row 4.
        QTest::newRow("scrolled, last row") << 5 << 221 << 0 << 478 << true << 4;
        QTest::newRow("nothing selected") << 3 << 0 << -1 << 10 << true << 0;
    }
    void click()
    {
        QFETCH(int, entries);
        QFETCH(int, scroll);
        QFETCH(int, selected);
        QFETCH(int, y);
        QFETCH(bool, result);
        QFETCH(int, after);
        addEntries(entries);
        // selectEntry is given a valid index; the −1 rows select entry 0 first and only then
        // overwrite selected directly.
        editor_->selectEntry(std::max(0, selected));
        QVERIFY(testsupport::settle(editor_));
        editor_->selected = selected;
        editor_->ScrollBar1->setValue(scroll);
        const int renderings = editor_->renderCount();  // shows whether the click rendered
        // A crop selection is set so the test can show that a click in the list leaves it
        // unchanged.
        const QRect sel(10, 20, 30, 40);
        editor_->sel = sel;

        QCOMPARE(editor_->imagelistCanvas_MouseDown(70, y), result);
        QCOMPARE(editor_->selected, after);
        // A rendering is expected only when the click was taken and changed the selection.
        // Clicking the selected row renders nothing.
        const bool rendered = result && after != selected;
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->renderCount() > renderings, rendered);
        if (rendered)
            QVERIFY(near(previewMiddle(), colourOf(after)));
        // The list's scroll position and the crop selection stay.
        QCOMPARE(editor_->ScrollBar1->value(), scroll);
        QCOMPARE(editor_->sel, sel);
    }

    void entryWhosePictureIsGoneShowsNone()
    {
        QTemporaryDir dir;
        const QImage pic = solid(120, 90, colourOf(3));
        const QString file = testsupport::writeFile(dir.filePath("gone.jpg"), testsupport::jpegWithOrientation(pic, 0));
        addEntries(1);
        editor_->add(pic, QStringLiteral("Gone"), QDateTime::currentDateTime(), file);
        editor_->selectEntry(0);
        QVERIFY(testsupport::settle(editor_));
        // The file is removed while another entry is selected, so the next click must find its
        // picture gone when reading it.
        QVERIFY(QFile::remove(file));

        QCOMPARE(editor_->imagelistCanvas_MouseDown(70, 150), true);
        QCOMPARE(editor_->selected, 1);
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(editor_->originalPicture().isNull());
        // No picture, and nothing of the entry before: not its rendering, not its lines.
        QVERIFY(editor_->compressedPicture().isNull());
        // With no picture, the preview's middle shows plain grey (180, 180, 180) rather than
        // anything left from entry 0.
        QCOMPARE(QColor(editor_->preview.pixel(editor_->preview.width() / 2, editor_->preview.height() / 2)),
                 QColor(180, 180, 180));
        QCOMPARE(editor_->sizeinfo->text, QString());
        QCOMPARE(editor_->dimensioninfo->text, QString());
        // Row 1 is still highlighted even though its picture is missing.
        QCOMPARE(QColor(editor_->pp.pixel(5, 140 + 70)),
                 QApplication::palette().color(QPalette::Active, QPalette::Highlight));
        // The keys and Remove go on working around it.
        QTest::keyClick(editor_, Qt::Key_Up);
        QCOMPARE(editor_->selected, 0);
        QVERIFY(near(previewMiddle(), colourOf(0)));
    }

    void clickOnAnEmptyListIsNotTaken()
    {
        QCOMPARE(editor_->imagelistCanvas_MouseDown(70, 10), false);
        // A new window starts with selected at 0 even though the list is empty, and a click that
        // is not taken keeps it there.
        QCOMPARE(editor_->selected, 0);
        QVERIFY(editor_->images.empty());
    }

    void clickWithTheMouseSelects()
    {
        addEntries(3);
        // A real mouse click only reaches the canvas once it is shown, which happens when entries
        // are added.
        QVERIFY(editor_->imagelistCanvas->isVisible());
        QTest::mouseClick(editor_->imagelistCanvas, Qt::LeftButton, {}, QPoint(70, 150));
        QCOMPARE(editor_->selected, 1);
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(near(previewMiddle(), colourOf(1)));
        // The highlight moved with it.
        QCOMPARE(QColor(editor_->pp.pixel(5, 140 + 70)),
                 QApplication::palette().color(QPalette::Active, QPalette::Highlight));
        // The canvas paints the list buffer.
        QCOMPARE(editor_->imagelistCanvas->grab().toImage().convertToFormat(QImage::Format_RGB32),
                 editor_->pp.convertToFormat(QImage::Format_RGB32));
        // Keys typed while the list has the focus reach the window.
        editor_->imagelistCanvas->setFocus();
        // The key is sent to the canvas, not the window, to check that it is passed on to the
        // Editor's handler.
        QTest::keyClick(editor_->imagelistCanvas, Qt::Key_Down);
        QCOMPARE(editor_->selected, 2);
    }

    void arrowKeys_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("after");
        QTest::newRow("up") << 2 << int(Qt::Key_Up) << 1;
        QTest::newRow("down") << 0 << int(Qt::Key_Down) << 1;
        QTest::newRow("up on the first stays") << 0 << int(Qt::Key_Up) << 0;
        QTest::newRow("down on the last stays") << 2 << int(Qt::Key_Down) << 2;
        QTest::newRow("down with nothing selected") << -1 << int(Qt::Key_Down) << 0;
        QTest::newRow("up with nothing selected") << -1 << int(Qt::Key_Up) << 0;
    }
    void arrowKeys()
    {
        QFETCH(int, selected);
        QFETCH(int, key);
        QFETCH(int, after);
        addEntries(3);
        // selected is written directly so that −1 can be tested, since selectEntry only takes
        // valid indexes.
        editor_->selected = selected;
        const int renderings = editor_->renderCount();
        QTest::keyClick(editor_, Qt::Key(key));
        QCOMPARE(editor_->selected, after);
        // The selection steps ran, also where the selection stayed.
        QVERIFY(testsupport::settle(editor_));
        // Even when the selection stays put, as with Up on the first row, a new rendering is
        // expected.
        QVERIFY(editor_->renderCount() > renderings);
        QVERIFY(near(previewMiddle(), colourOf(after)));
    }

    // The list scrolls just enough that the row the keys select is whole in view (the list is
    // 479 pixels high: three rows and a part of the fourth).
    void keysKeepTheSelectedRowInView_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("scroll");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("after");  // the scroll value afterwards
        QTest::newRow("down, still whole") << 0 << 0 << int(Qt::Key_Down) << 0;
        QTest::newRow("down, whole while scrolled") << 2 << 100 << int(Qt::Key_Down) << 100;
        // Row 3 spans 420–560, but the view ends at 479, so the list scrolls to 560 − 479 = 81.
        QTest::newRow("down into a part-shown row") << 2 << 0 << int(Qt::Key_Down) << 81;
        QTest::newRow("up above the view") << 4 << 560 << int(Qt::Key_Up) << 420;
        QTest::newRow("up into a part-shown row") << 3 << 380 << int(Qt::Key_Up) << 280;
        QTest::newRow("selection scrolled out of sight, below") << 1 << 500 << int(Qt::Key_Down) << 280;
        // Row 5 spans 700–840, and the view at 0 does not reach it, so the list scrolls to 840 −
        // 479 = 361 to show the row whole at the bottom.
        QTest::newRow("selection scrolled out of sight, above") << 6 << 0 << int(Qt::Key_Up) << 361;
        QTest::newRow("down to the last row") << 6 << 0 << int(Qt::Key_Down) << 641;
        QTest::newRow("up on the first row") << 0 << 100 << int(Qt::Key_Up) << 0;
    }
    void keysKeepTheSelectedRowInView()
    {
        QFETCH(int, selected);
        QFETCH(int, scroll);
        QFETCH(int, key);
        addEntries(8);
        QCOMPARE(editor_->imagelistCanvas->height(), 479);
        // Eight rows give 8 × 140 − 479 = 641, the end that the last data row reaches.
        QCOMPARE(editor_->ScrollBar1->maximum(), 641);
        editor_->selectEntry(selected);
        editor_->ScrollBar1->setValue(scroll);
        QTest::keyClick(editor_, Qt::Key(key));
        QTEST(editor_->ScrollBar1->value(), "after");
        // The list is drawn at that position, the selected row highlighted.
        const int top = editor_->selected * 140 - editor_->ScrollBar1->value();
        QVERIFY(top >= 0 && top + 140 <= 479);
        // x 3 lies left of the thumbnail, so it shows the highlight itself. The colour comes from
        // palette_, the palette saved in initTestCase.
        QCOMPARE(editor_->pp.pixel(3, top + 70), palette_.color(QPalette::Active, QPalette::Highlight).rgb());
    }

    void keysOnAnEmptyList_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("result");
        // Codes 30, 31 and 8 are the ones keyCode gives for Up, Down and Backspace/Delete. They
        // are taken (true) even on an empty list, while 65 ('A') is not.
        QTest::newRow("up") << 30 << int(Qt::Key_Up) << true;
        QTest::newRow("down") << 31 << int(Qt::Key_Down) << true;
        QTest::newRow("delete") << 8 << int(Qt::Key_Backspace) << true;
        QTest::newRow("another key") << 65 << int(Qt::Key_A) << false;
    }
    void keysOnAnEmptyList()
    {
        QFETCH(int, code);
        QFETCH(int, key);
        QCOMPARE(editor_->selected, 0);  // a new window: selected 0 with nothing in the list
        QTEST(editor_->Event_KeyDown(code), "result");
        // After the direct call, the same key goes through Qt's key event to check that the two
        // paths agree.
        QTest::keyClick(editor_, Qt::Key(key));
        QVERIFY(editor_->images.empty());
        QCOMPARE(editor_->selected, 0);
        QVERIFY(editor_->originalPicture().isNull());
        QVERIFY(editor_->compressedPicture().isNull());
    }

    // ---- removing ----

    void removeSelected_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("selected");
        QTest::addColumn<bool>("button");  // the Remove button, else the Delete key
        QTest::addColumn<int>("after");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("first of three") << 3 << 0 << false << 0 << QStringList{"E1", "E2"};
        // In the data, the entry before the removed one is selected afterwards, or entry 0 when
        // the first is removed. When nothing is left, selected becomes −1.
        QTest::newRow("middle of three") << 3 << 1 << true << 0 << QStringList{"E0", "E2"};
        QTest::newRow("last of three") << 3 << 2 << false << 1 << QStringList{"E0", "E1"};
        QTest::newRow("second of two, button") << 2 << 1 << true << 0 << QStringList{"E0"};
        QTest::newRow("the only one") << 1 << 0 << false << -1 << QStringList{};
    }
    void removeSelected()
    {
        QFETCH(int, entries);
        QFETCH(int, selected);
        QFETCH(bool, button);
        QFETCH(int, after);
        QFETCH(QStringList, left);
        addEntries(entries);
        editor_->selectEntry(selected);
        QVERIFY(testsupport::settle(editor_));
        if (button) {
            // Without its visibility check, a mouse click on a hidden Remove button would be
            // ignored silently.
            QVERIFY(editor_->BevelButton2->isVisible());
            QTest::mouseClick(editor_->BevelButton2, Qt::LeftButton);
        } else {
            // Backspace stands for the Delete key here; keyCode maps both to code 8.
            QTest::keyClick(editor_, Qt::Key_Backspace);
        }
        QCOMPARE(names(), left);
        QCOMPARE(editor_->selected, after);
        // An empty list has no working picture. The preview has gone back to the drop zone, with a
        // transparent corner.
        if (after < 0) {
            QVERIFY(editor_->originalPicture().isNull());
            QVERIFY(editor_->scaledPicture().isNull());
            QVERIFY(editor_->compressedPicture().isNull());
            QCOMPARE(editor_->Canvas1->x(), 0);  // the drop zone
            QCOMPARE(qAlpha(editor_->preview.pixel(2, 2)), 0);
        } else {
            // The newly selected entry is the working picture.
            QVERIFY(testsupport::settle(editor_));
            // The remaining entry's name, such as "E2", gives back its index 2, and with it the
            // colour it was created with.
            QVERIFY(near(previewMiddle(), colourOf(left.at(after).mid(1).toInt())));
            // Canvas1 is at x 156 while more than one entry remains, and at 0 otherwise.
            QCOMPARE(editor_->Canvas1->x(), left.size() > 1 ? 156 : 0);
        }
    }

    void deleteWithNothingSelectedDoesNothing()
    {
        addEntries(2);
        editor_->selected = -1;
        // The key is still reported as handled, but with no selection nothing is removed.
        QCOMPARE(editor_->Event_KeyDown(8), true);
        QCOMPARE(names(), (QStringList{"E0", "E1"}));
        QCOMPARE(editor_->selected, -1);
    }

    void removeAppliesTheScrollRange()
    {
        addEntries(5);
        editor_->ScrollBar1->setValue(221);
        editor_->removeSelected();
        // Four rows give 81, so the old value of 221 is brought down to the new maximum.
        QCOMPARE(editor_->ScrollBar1->maximum(), 81);
        QCOMPARE(editor_->ScrollBar1->value(), 81);
    }

    void removalKeepsTheSelectedRowInView_data()
    {
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("scroll");
        QTest::addColumn<int>("after");
        // Seven rows remain, so the maximum is 980 − 479 = 501. Removing entry 7 selects entry 6,
        // whose row ends at 980, so the list scrolls to 501.
        QTest::newRow("last removed, list at the top") << 7 << 0 << 501;
        QTest::newRow("first removed, list at the end") << 0 << 641 << 0;
        // Removing entry 3 selects entry 2, whose row starts at 280, above the view at 300, so the
        // list scrolls up to 280.
        QTest::newRow("neighbour already whole") << 3 << 300 << 280;
        // Removing entry 4 selects entry 3 (420–560), which is already whole in the view from 400
        // to 879, so nothing moves.
        QTest::newRow("neighbour whole, nothing moves") << 4 << 400 << 400;
    }
    void removalKeepsTheSelectedRowInView()
    {
        QFETCH(int, selected);
        QFETCH(int, scroll);
        addEntries(8);
        editor_->selectEntry(selected);
        editor_->ScrollBar1->setValue(scroll);
        QTest::mouseClick(editor_->BevelButton2, Qt::LeftButton);
        QCOMPARE(editor_->ScrollBar1->maximum(), 501);
        QTEST(editor_->ScrollBar1->value(), "after");
    }

    void loadEndsWithTheSelectedRowInView()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 15; ++i)
            testsupport::writeFile(dir.filePath(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0'))),
                                   testsupport::jpegWithOrientation(solid(60, 40, colourOf(i)), 0));
        editor_->AddTofiles(dir.path());
        editor_->runLoader();
        QTRY_VERIFY_WITH_TIMEOUT(!editor_->loaderRunning(), 20000);
        QCOMPARE(editor_->selected, 14);
        // Fifteen rows give 2100 − 479 = 1621, and the last entry, selected by the load, sits
        // whole at the bottom.
        QCOMPARE(editor_->ScrollBar1->maximum(), 15 * 140 - 479);
        QCOMPARE(editor_->ScrollBar1->value(), 15 * 140 - 479);  // the last row, whole, at the bottom
        // A second load onto a list scrolled back to the top shows its last entry again.
        editor_->ScrollBar1->setValue(0);
        editor_->AddTofiles(dir.filePath(QStringLiteral("p00.jpg")));
        editor_->runLoader();
        QTRY_VERIFY_WITH_TIMEOUT(!editor_->loaderRunning(), 20000);
        QCOMPARE(editor_->selected, 15);
        // Sixteen rows give 2240 − 479 = 1761, even though the list was scrolled back to the top
        // before the load.
        QCOMPARE(editor_->ScrollBar1->value(), 16 * 140 - 479);
    }

    void clearAll()
    {
        addEntries(5);
        editor_->ScrollBar1->setValue(100);
        const QRect sel(10, 20, 30, 40);
        editor_->sel = sel;
        // BevelButton1 is the Clear All button; the checks below show it empties the list and
        // every picture.
        QTest::mouseClick(editor_->BevelButton1, Qt::LeftButton);
        QVERIFY(editor_->images.empty());
        QCOMPARE(editor_->selected, -1);
        QVERIFY(editor_->originalPicture().isNull());
        QVERIFY(editor_->scaledPicture().isNull());
        QVERIFY(editor_->compressedPicture().isNull());
        QCOMPARE(editor_->Canvas1->x(), 0);
        QVERIFY(editor_->imagelistCanvas->isHidden());
        QCOMPARE(editor_->sel, sel);
        // The list's scroll range is left as it was, until the next entry sets it.
        QCOMPARE(editor_->ScrollBar1->maximum(), 221);
        QCOMPARE(editor_->ScrollBar1->value(), 100);
        addEntries(1);
        // One entry fits in the view, so the next add brings the maximum and value back to 0.
        QCOMPARE(editor_->ScrollBar1->maximum(), 0);
        QCOMPARE(editor_->ScrollBar1->value(), 0);
        QCOMPARE(editor_->selected, 0);
    }

    // ---- wheel ----

    void wheel_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("notches");
        QTest::addColumn<int>("value");
        // Per the row names, one notch moves 2.21, a hundredth of the maximum of 221. Three
        // notches give 6.63, rounded to 7, and one notch up from 100 gives 97.79, rounded to 98.
        QTest::newRow("three down: 6.63") << 5 << 0 << 3 << 7;
        QTest::newRow("one up: 2.21") << 5 << 100 << -1 << 98;
        // Values past either end are clamped to the range, here 221 and 0.
        QTest::newRow("past the end") << 5 << 220 << 2 << 221;
        QTest::newRow("past the top") << 5 << 1 << -1 << 0;
        QTest::newRow("nothing to scroll") << 3 << 0 << 3 << 0;
    }
    void wheel()
    {
        QFETCH(int, entries);
        QFETCH(int, start);
        QFETCH(int, notches);
        addEntries(entries);
        editor_->ScrollBar1->setValue(start);
        ::wheel(editor_->imagelistCanvas, notches);
        QTEST(editor_->ScrollBar1->value(), "value");
        // The handler is still reported as taking the wheel, even when called with all-zero
        // arguments.
        QCOMPARE(editor_->imagelistCanvas_MouseWheel(0, 0, 0, 0), true);
    }
};

// QTEST_MAIN creates a full QApplication, which the Editor's widgets need.
QTEST_MAIN(tst_imagelist)
#include "tst_imagelist.moc"
