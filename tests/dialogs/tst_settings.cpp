// The settings sheet and its watermark well: the one sheet shared by every editor, the options
// it writes into App, the re-rendering of its opener, drops on the well, Done and the close rule.

#include "EditorFixture.h"
#include "TestSupport.h"

#include "core/App.h"
#include "core/PictureMemory.h"
#include "core/FileTypes1.h"
#include "core/Preferences.h"
#include "dialogs/MyImagewell.h"
#include "dialogs/Sheets.h"
#include "dialogs/settings.h"
#include "editor/Editor.h"
#include "imaging/Imaging.h"
#include "imaging/Threads.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUrl>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

namespace {

// A watermark whose top-left pixel is the neutral colour: white, with a black square inside.
QImage makeWatermark(int side = 20)
{
    QImage wm(side, side, QImage::Format_RGB32);
    wm.fill(Qt::black);
    wm.setPixel(0, 0, qRgb(255, 255, 255));
    return wm;
}

QImage grey(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(128, 128, 128));
    return img;
}

// Sends a drop of data onto the well, as a drag ending over it does.
void dropOn(MyImagewell *well, QMimeData *data)
{
    const QPointF at(well->width() / 2.0, well->height() / 2.0);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(well, &enter);
    QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(well, &drop);
}

}  // namespace

class tst_settings : public QObject {
    Q_OBJECT

    QTemporaryDir storeDir_;
    QTemporaryDir files_;
    std::unique_ptr<App> app_;
    std::unique_ptr<ScriptedDialogs> dialogs_;
    QPointer<Editor> editor_;

    Editor *newEditorWithPicture()
    {
        auto *e = new Editor();
        e->add(grey(200, 160), QStringLiteral("Grey"), QDateTime::currentDateTime(), QString());
        e->selectEntry(0);
        testsupport::settle(e);
        return e;
    }
    settings *open(Editor *e)
    {
        e->ToolSettings_Clicked(nullptr);
        return settings::existing();
    }
    // Drops a file and waits until the well has read it.
    static void dropFile(settings *s, const QString &path)
    {
        QSignalSpy changed(s, &settings::wellChanged);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        dropOn(s->ImageWell1, &data);
        QVERIFY(changed.wait(30000) || changed.count() > 0);
    }
    static bool darkAt(const QImage &img, int x, int y) { return qRed(img.pixel(x, y)) < 60; }

    QString watermarkFile(int side)
    {
        const QString path = files_.filePath(QStringLiteral("wm%1.png").arg(side));
        makeWatermark(side).save(path, "PNG");
        return path;
    }

private slots:
    void initTestCase()
    {
        app_ = testsupport::startApp(storeDir_.path());
        installSheets(*app_);
    }
    void cleanupTestCase()
    {
        delete settings::existing();
        testsupport::stopApp(app_);
    }
    void init()
    {
        // Every test starts from a fresh sheet that reads App again.
        delete settings::existing();
        dialogs_ = std::make_unique<ScriptedDialogs>();
        app_->preserveDate = true;
        app_->warnoverwrite = true;
        app_->watermark = false;
        app_->watermarkimage = QImage();
        app_->watermarkvalign = 0;
        app_->watermarkhalign = 0;
        app_->mode = ScaleMode::Percent;
        app_->setScale(100);
        app_->quality = 85;
        editor_ = newEditorWithPicture();
    }
    void cleanup()
    {
        delete editor_.data();
        testsupport::waitForPools();
        dialogs_.reset();
    }

    // ---- the window ----

    void windowAndControls()
    {
        app_->preserveDate = false;
        app_->watermark = true;
        app_->watermarkvalign = 2;
        app_->watermarkhalign = 1;
        app_->watermarkimage = makeWatermark();
        settings *s = open(editor_);
        QVERIFY(s);
        QVERIFY(s->isVisible());
        QVERIFY(!s->isModal());
        QCOMPARE(s->windowType(), Qt::Dialog);
        QCOMPARE(s->parentWidget(), editor_.data());
        QVERIFY(s->opener == editor_);
        QCOMPARE(s->windowTitle(), QStringLiteral("Advanced Settings"));  // the tool that opens it
        QCOMPARE(s->size(), QSize(534, 441));
        QCOMPARE(s->preservedatebox->text(), QStringLiteral("Preserve creation date from originals"));
        QCOMPARE(s->warnoverwritebox->text(), QStringLiteral("Warn before overwriting files"));
        QCOMPARE(s->WatermarkCheck->text(), QStringLiteral("Add Watermark to Images"));
        QCOMPARE(s->PushButton1->text(), QStringLiteral("Done"));
        QVERIFY(s->PushButton1->isDefault());
        QCOMPARE(s->StaticText1->text(),
                 QStringLiteral("Drop Watermark Image Here\n(Top-Left pixel will set transparent color)"));
        QCOMPARE(s->ImageWell1->geometry(), QRect(20, 142, 494, 247));
        QCOMPARE(s->ImageWell1->focusPolicy(), Qt::NoFocus);
        QCOMPARE(s->watermarkvalign->geometry(), QRect(227, 78, 80, 20));
        QCOMPARE(s->watermarkhalign->geometry(), QRect(319, 77, 80, 20));
        QCOMPARE(s->watermarkvalign->itemText(2), QStringLiteral("Bottom"));
        QCOMPARE(s->watermarkhalign->itemText(1), QStringLiteral("Center"));
        // The controls show App.
        QVERIFY(!s->preservedatebox->isChecked());
        QVERIFY(s->warnoverwritebox->isChecked());
        QVERIFY(s->WatermarkCheck->isChecked());
        QCOMPARE(s->watermarkvalign->currentIndex(), 2);
        QCOMPARE(s->watermarkhalign->currentIndex(), 1);
        QCOMPARE(s->ImageWell1->Image, makeWatermark());
    }

    void storedAlignmentOutOfRange()
    {
        app_->watermarkvalign = 5;
        settings *s = open(editor_);
        QCOMPARE(s->watermarkvalign->currentIndex(), -1);
        QCOMPARE(app_->watermarkvalign, 5);  // nothing written back
    }

    // ---- options ----

    void checkBoxesWriteAppAtOnce_data()
    {
        QTest::addColumn<QString>("box");
        QTest::newRow("preserve date") << QStringLiteral("preservedatebox");
        QTest::newRow("warn") << QStringLiteral("warnoverwritebox");
        QTest::newRow("watermark") << QStringLiteral("WatermarkCheck");
    }
    void checkBoxesWriteAppAtOnce()
    {
        QFETCH(QString, box);
        settings *s = open(editor_);
        auto *check = s->findChild<QCheckBox *>(box);
        QVERIFY(check);
        auto field = [&]() -> bool {
            if (box == QLatin1String("preservedatebox"))
                return app_->preserveDate;
            if (box == QLatin1String("warnoverwritebox"))
                return app_->warnoverwrite;
            return app_->watermark;
        };
        const bool before = check->isChecked();
        QCOMPARE(field(), before);
        check->click();
        QCOMPARE(field(), !before);
        check->click();
        QCOMPARE(field(), before);
    }

    void watermarkCheckRendersTheOpener()
    {
        app_->watermarkimage = makeWatermark();
        settings *s = open(editor_);
        QVERIFY(!darkAt(editor_->scaledPicture(), 10, 10));
        s->WatermarkCheck->click();
        QVERIFY(app_->watermark);
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(darkAt(editor_->scaledPicture(), 10, 10));
        QVERIFY(darkAt(editor_->compressedPicture(), 10, 10));
        s->WatermarkCheck->click();
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(!darkAt(editor_->scaledPicture(), 10, 10));
    }

    void alignmentRendersTheOpener()
    {
        app_->watermarkimage = makeWatermark();
        app_->watermark = true;
        settings *s = open(editor_);
        editor_->rerender(Editor::RenderStage::Scale);
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(darkAt(editor_->scaledPicture(), 10, 10));
        s->watermarkvalign->setCurrentIndex(2);
        s->watermarkhalign->setCurrentIndex(2);
        QCOMPARE(app_->watermarkvalign, 2);
        QCOMPARE(app_->watermarkhalign, 2);
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(!darkAt(editor_->scaledPicture(), 10, 10));
        QVERIFY(darkAt(editor_->scaledPicture(), 200 - 10, 160 - 10));

        // With the watermark off the change is written, and nothing shows.
        s->WatermarkCheck->click();
        s->watermarkvalign->setCurrentIndex(1);
        QCOMPARE(app_->watermarkvalign, 1);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->scaledPicture(), grey(200, 160));
    }

    // ---- the well ----

    void wellTakesAPictureFileOnDone()
    {
        app_->watermark = true;
        app_->watermarkimage = makeWatermark(20);
        settings *s = open(editor_);
        QImage dropped = makeWatermark(30);
        dropped.fill(QColor(0, 0, 0));
        dropped.setPixel(0, 0, qRgb(255, 255, 255));
        const QString path = files_.filePath(QStringLiteral("mark.png"));
        QVERIFY(dropped.save(path, "PNG"));

        dropFile(s, path);
        QCOMPARE(s->ImageWell1->Image.size(), QSize(30, 30));
        QCOMPARE(s->ImageWell1->Image.pixel(5, 5), qRgb(0, 0, 0));
        // Not in force before Done: App and the preview keep the old watermark.
        QCOMPARE(app_->watermarkimage, makeWatermark(20));
        QVERIFY(!darkAt(editor_->scaledPicture(), 30, 30));

        s->PushButton1->click();
        QCOMPARE(app_->watermarkimage.size(), QSize(30, 30));
        QVERIFY(s->isHidden());
        QCOMPARE(s->parentWidget(), nullptr);  // given back to the application
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(darkAt(editor_->scaledPicture(), 30, 30));  // the opener shows the new watermark
    }

    void aNonPictureEmptiesTheWellButKeepsTheWatermark()
    {
        app_->watermarkimage = makeWatermark(20);
        settings *s = open(editor_);
        dropFile(s, watermarkFile(16));
        QCOMPARE(s->ImageWell1->Image.size(), QSize(16, 16));
        const QString text = testsupport::writeFile(files_.filePath(QStringLiteral("notes.png")), "just some text\n");
        dropFile(s, text);
        QVERIFY(s->ImageWell1->Image.isNull());
        dropFile(s, files_.filePath(QStringLiteral("missing.png")));
        QVERIFY(s->ImageWell1->Image.isNull());
        // A pipe: nothing opens it (whoever did would wait for a writer, the window with it).
        dropFile(s, watermarkFile(16));
        const QString pipe = files_.filePath(QStringLiteral("pipe.png"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        {
            const testsupport::Watchdog watchdog(30, "a pipe dropped on the well");
            dropFile(s, pipe);
        }
        QVERIFY(s->ImageWell1->Image.isNull());
        // Done takes no empty well: the watermark in force stays.
        s->PushButton1->click();
        QCOMPARE(app_->watermarkimage, makeWatermark(20));
    }

    void wellTakesFilesOnlyAndAsACopy()
    {
        settings *s = open(editor_);
        MyImagewell *well = s->ImageWell1;
        const QPoint at(well->width() / 2, well->height() / 2);
        const Qt::DropActions copyOrMove = Qt::CopyAction | Qt::MoveAction;

        // Picture data without a file: refused when the drag comes in, and a drop changes nothing.
        QMimeData pictureOnly;
        pictureOnly.setImageData(makeWatermark(12));
        QDragEnterEvent refused(at, copyOrMove, &pictureOnly, Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(well, &refused);
        QVERIFY(!refused.isAccepted());
        dropOn(well, &pictureOnly);
        QVERIFY(well->Image.isNull());

        // A file that carries picture data as well: the file, taken as a copy although the
        // source proposes a move (which would delete the file).
        const QString file = files_.filePath(QStringLiteral("mark.png"));
        QVERIFY(makeWatermark(16).save(file, "PNG"));
        QMimeData both;
        both.setUrls({QUrl::fromLocalFile(file)});
        both.setImageData(makeWatermark(12));
        QDragEnterEvent enter(at, copyOrMove, &both, Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(well, &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDragMoveEvent move(at, copyOrMove, &both, Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(well, &move);
        QCOMPARE(move.dropAction(), Qt::CopyAction);
        QSignalSpy changed(s, &settings::wellChanged);
        QDropEvent drop(QPointF(at), copyOrMove, &both, Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(well, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
        QVERIFY(changed.wait(30000) || changed.count() > 0);
        QCOMPARE(well->Image.size(), QSize(16, 16));
        QVERIFY(QFileInfo::exists(file));
        QVERIFY(app_->watermarkimage.isNull());  // until Done
    }

    void wellUsesTheFirstFileOnly()
    {
        settings *s = open(editor_);
        const QString a = files_.filePath(QStringLiteral("first.png"));
        const QString b = files_.filePath(QStringLiteral("second.png"));
        QVERIFY(makeWatermark(16).save(a, "PNG"));
        QVERIFY(makeWatermark(24).save(b, "PNG"));
        QSignalSpy changed(s, &settings::wellChanged);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
        dropOn(s->ImageWell1, &data);
        QVERIFY(changed.wait(30000) || changed.count() > 0);
        QCOMPARE(s->ImageWell1->Image.size(), QSize(16, 16));
    }

    void doneRightAfterADropDoesNotWaitForTheFile_data()
    {
        QTest::addColumn<bool>("holdMemory");  // the decode runs and waits for its memory; else it is queued
        QTest::addColumn<bool>("dropAgain");   // a second drop after reopening, before the first is read
        QTest::newRow("queued") << false << false;
        QTest::newRow("queued, superseded in the well") << false << true;
        QTest::newRow("waiting for memory") << true << false;
    }
    void doneRightAfterADropDoesNotWaitForTheFile()
    {
        // The dropped file cannot be read before Done is pressed (the pool is held busy, or the
        // decode waits for memory that only this thread gives back): Done must return at once
        // (the watchdog ends the test if the GUI thread waits for the decode) and take effect
        // when the file is read.
        QFETCH(bool, holdMemory);
        QFETCH(bool, dropAgain);
        app_->watermark = true;
        app_->watermarkimage = makeWatermark(20);
        QImage dark = makeWatermark(30);
        dark.fill(QColor(0, 0, 0));
        dark.setPixel(0, 0, qRgb(255, 255, 255));
        const QString first = files_.filePath(QStringLiteral("late.png"));
        QVERIFY(dark.save(first, "PNG"));

        const testsupport::PoolThreads oneThread(1);
        QSemaphore hold;
        PictureMemory &budget = PictureMemory::instance();
        const qint64 oldLimit = budget.limit();
        PictureMemory::Lease memory;  // work in flight that holds all the memory
        if (holdMemory) {
            budget.setLimit(budget.inUse() + (64 << 20));  // beside what the editor shows
            memory = budget.tryAcquire(64 << 20, PictureMemory::Need::Wanted);
            QVERIFY(memory);
        } else {
            imaging::workPool()->start([&hold] { hold.acquire(); });
        }
        settings *s = open(editor_);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(first)});
        {
            const testsupport::Watchdog dog(60, "Done after a drop waits for the file");
            dropOn(s->ImageWell1, &data);
            s->PushButton1->click();  // at once, before the file could be read
        }
        QVERIFY(s->isHidden());
        QVERIFY(s->dropPending());
        QCOMPARE(app_->watermarkimage, makeWatermark(20));  // not before the file is read
        if (dropAgain) {
            s = open(editor_);
            QMimeData second;
            second.setUrls({QUrl::fromLocalFile(watermarkFile(12))});
            dropOn(s->ImageWell1, &second);
        }
        hold.release();
        memory.release();
        QTRY_COMPARE_WITH_TIMEOUT(app_->watermarkimage.size(), QSize(30, 30), 30000);
        budget.setLimit(oldLimit);
        QTRY_VERIFY_WITH_TIMEOUT(!s->dropPending(), 30000);
        QCOMPARE(s->ImageWell1->Image.size(), dropAgain ? QSize(12, 12) : QSize(30, 30));
        QTRY_VERIFY_WITH_TIMEOUT(!editor_->renderingPending(), 30000);
        QVERIFY(darkAt(editor_->scaledPicture(), 30, 30));  // the opener shows the new watermark
    }

    void wellWaitsForWorkInFlight()
    {
        // The well's decode asks for its memory first: work in flight that holds the whole
        // limit ends before it starts.
        PictureMemory &budget = PictureMemory::instance();
        const qint64 oldLimit = budget.limit();
        budget.setLimit(64 << 20);
        PictureMemory::Lease other = budget.take(64 << 20);
        QVERIFY(other);
        settings *s = open(editor_);
        QSignalSpy changed(s, &settings::wellChanged);
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(watermarkFile(20))});
        dropOn(s->ImageWell1, &data);
        QTest::qWait(200);
        QCOMPARE(changed.count(), 0);
        QVERIFY(s->dropPending());
        other.release();
        QVERIFY(changed.wait(30000) || changed.count() > 0);
        budget.setLimit(oldLimit);
        QCOMPARE(s->ImageWell1->Image.size(), QSize(20, 20));
    }

    void doneRightAfterATiffDropWhileTheEditorHoldsPictures()
    {
        // The editor holds the pictures around its selection under a small limit; a TIFF
        // dropped into the well and Done pressed at once: the window never freezes.
        testsupport::MemoryLimit limit(qint64(64) << 20);
        QTemporaryDir src;
        QVERIFY(testsupport::loadPhotosAndMove(editor_, src.path()));
        settings *s = open(editor_);
        // Its decode takes more than the whole limit (GraphicsMagick's pixel cache beside it).
        const QString tiff = testsupport::writeFile(files_.filePath("mark.tif"), testsupport::greyTiff(3000, 2000, 60));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(tiff)});
        dropOn(s->ImageWell1, &data);
        {
            testsupport::Watchdog watchdog(30, "Done right after a TIFF dropped into the well");
            s->PushButton1->click();
        }
        // Done returned at once; the picture arrives with the file.
        QTRY_COMPARE_WITH_TIMEOUT(app_->watermarkimage.size(), QSize(3000, 2000), 30000);
    }

    void theWellsPictureCountsWhileItIsHeld()
    {
        // The well's picture counts in the memory owner for as long as it is held: in the well,
        // then as App's watermark picture (once: they share it); it goes back with the last
        // holder, whether the well is refilled, emptied or closed.
        PictureMemory &memory = PictureMemory::instance();
        settings *s = open(editor_);
        const qint64 before = memory.inUse();
        const QString large = files_.filePath(QStringLiteral("large.png"));
        QVERIFY(grey(1000, 800).save(large, "PNG"));
        const qint64 largeBytes = 1000 * 800 * 4, smallBytes = 16 * 16 * 4;

        dropFile(s, large);
        QCOMPARE(s->ImageWell1->Image.sizeInBytes(), largeBytes);
        QTRY_COMPARE(memory.inUse() - before, largeBytes);
        s->PushButton1->click();
        QCOMPARE(app_->watermarkimage.size(), QSize(1000, 800));
        QTRY_COMPARE(memory.inUse() - before, largeBytes);

        // Replaced in the well, it still counts while App holds it; then goes with Done.
        s = open(editor_);
        dropFile(s, watermarkFile(16));
        QTRY_COMPARE(memory.inUse() - before, largeBytes + smallBytes);
        s->PushButton1->click();
        QTRY_COMPARE(memory.inUse() - before, smallBytes);

        // A file that is no picture empties the well; App keeps its picture until the window
        // goes and its close rule writes the empty well.
        s = open(editor_);
        dropFile(s, testsupport::writeFile(files_.filePath(QStringLiteral("words.png")), "no picture\n"));
        QVERIFY(s->ImageWell1->Image.isNull());
        QTRY_COMPARE(memory.inUse() - before, smallBytes);
        delete s;
        QVERIFY(app_->watermarkimage.isNull());
        QTRY_COMPARE(memory.inUse() - before, qint64(0));
    }

    void doneWithAnEmptyWellChangesNothing()
    {
        settings *s = open(editor_);
        QVERIFY(s->ImageWell1->Image.isNull());
        s->PushButton1->click();
        QVERIFY(app_->watermarkimage.isNull());
        // Also when App got a picture meanwhile: an empty well removes nothing on Done.
        app_->watermarkimage = makeWatermark();
        open(editor_)->PushButton1->click();
        QCOMPARE(app_->watermarkimage, makeWatermark());
    }

    void closeRuleWritesTheWell_data()
    {
        QTest::addColumn<bool>("filled");
        QTest::newRow("a picture") << true;
        QTest::newRow("empty") << false;
    }
    void closeRuleWritesTheWell()
    {
        QFETCH(bool, filled);
        settings *s = open(editor_);
        s->ImageWell1->Image = filled ? makeWatermark(14) : QImage();
        app_->watermarkimage = makeWatermark(40);
        delete s;  // the settings window goes away (as when the application quits)
        QVERIFY(!settings::existing());
        QCOMPARE(app_->watermarkimage.size(), filled ? QSize(14, 14) : QSize(0, 0));
        QCOMPARE(app_->watermarkimage.isNull(), !filled);
    }

    void wellDrawing()
    {
        settings *s = open(editor_);
        MyImagewell *well = s->ImageWell1;
        QImage mark(10, 6, QImage::Format_RGB32);
        mark.fill(QColor(200, 0, 0));
        well->Image = mark;
        const QImage shot = well->grab().toImage();
        QCOMPARE(shot.size(), QSize(494, 247));
        const int w = 494, h = 247;
        // Fill inside, the outline on the edge, the picture centred at its own size.
        QCOMPARE(QColor(shot.pixel(40, 40)), QColor(250, 250, 250));
        QCOMPARE(QColor(shot.pixel(w / 2, 0)), QColor(34, 34, 34));
        QCOMPARE(QColor(shot.pixel(0, h / 2)), QColor(34, 34, 34));
        const int x = (w - 10) / 2, y = int((h - 6) / 2.0 + 0.5);
        QCOMPARE(QColor(shot.pixel(x, y)), QColor(200, 0, 0));
        QCOMPARE(QColor(shot.pixel(x + 9, y + 5)), QColor(200, 0, 0));
        QCOMPARE(QColor(shot.pixel(x - 1, y)), QColor(250, 250, 250));
        QCOMPARE(QColor(shot.pixel(x + 10, y)), QColor(250, 250, 250));
        QVERIFY(QColor(shot.pixel(x, y - 1)) == QColor(250, 250, 250));
        QVERIFY(QColor(shot.pixel(x, y + 6)) == QColor(250, 250, 250));
    }

    // ---- one sheet for every editor ----

    void oneSheetSurvivesItsEditor()
    {
        settings *s = open(editor_);
        QPointer<settings> kept(s);
        s->preservedatebox->click();  // state to find again
        const bool state = s->preservedatebox->isChecked();
        editor_->close();  // closes and deletes the editor that shows the sheet
        QTRY_VERIFY(editor_.isNull());
        QVERIFY(kept);
        QCOMPARE(settings::existing(), kept.data());
        QCOMPARE(kept->parentWidget(), nullptr);
        QVERIFY(kept->isHidden());
        QVERIFY(kept->opener.isNull());

        editor_ = newEditorWithPicture();
        QCOMPARE(open(editor_), kept.data());
        QVERIFY(kept->isVisible());
        QCOMPARE(kept->parentWidget(), editor_.data());
        QCOMPARE(kept->preservedatebox->isChecked(), state);
    }

    void secondEditorBecomesTheOpener()
    {
        app_->watermarkimage = makeWatermark();
        QPointer<Editor> other(newEditorWithPicture());
        settings *s = open(editor_);
        QCOMPARE(open(other), s);
        QVERIFY(s->opener == other);
        QCOMPARE(s->parentWidget(), other.data());
        s->WatermarkCheck->click();
        QVERIFY(testsupport::settle(other));
        QVERIFY(darkAt(other->scaledPicture(), 10, 10));
        QVERIFY(!darkAt(editor_->scaledPicture(), 10, 10));  // the first one is not rendered again

        // Closing the first editor now leaves the sheet with the second.
        editor_->close();
        QTRY_VERIFY(editor_.isNull());
        QCOMPARE(s->parentWidget(), other.data());
        QVERIFY(s->isVisible());
        other->close();
        QTRY_VERIFY(other.isNull());
        QCOMPARE(settings::existing(), s);
        QCOMPARE(s->parentWidget(), nullptr);
    }

    void closeBoxIsDone()
    {
        settings *s = open(editor_);
        s->ImageWell1->Image = makeWatermark(22);
        s->close();
        QVERIFY(s->isHidden());
        QCOMPARE(app_->watermarkimage.size(), QSize(22, 22));
        QCOMPARE(s->parentWidget(), nullptr);
    }
};

QTEST_MAIN(tst_settings)
#include "tst_settings.moc"
