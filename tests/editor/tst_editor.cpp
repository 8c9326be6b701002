// The editor window: the settings it takes over when it opens, the state of a new window, the
// menu handlers' results, closing, and how the controls follow the window when it is resized.

#include "EditorFixture.h"

#include "core/App.h"
#include "core/FileTypes1.h"
#include "core/MenuBar1.h"
#include "core/Preferences.h"
#include "editor/Canvas.h"
#include "editor/Editor.h"
#include "editor/ToolLabel.h"
#include "editor/mytext.h"
#include "imaging/Imaging.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QToolButton>
#include <QtTest>

#include <memory>

namespace {

using testsupport::solid;

}  // namespace

// Tests for one editor window at a time: openEditor stores the window in the fixture's editor_,
// and cleanup closes it. dialogs_ is rebuilt before each test, so queued answers never carry over
// from one test to the next.
class tst_editor : public EditorFixture {
    Q_OBJECT

    std::unique_ptr<ScriptedDialogs> dialogs_;

    // A new editor window opened with the given application settings.
    Editor *openEditor(int scale = 100, int quality = 85, int mode = 0)
    {
        // The settings are written into the application before the Editor is constructed, because
        // the window copies them when it is created. laterApplicationChangesStayOutOfAnOpenWindow
        // shows that changes made afterwards do not reach it.
        app_->setScale(scale);
        app_->quality = quality;
        // The int is cast to ScaleMode as it stands, so a value with no named enumerator, such as
        // 7 in the "mode 7 copied" row, still reaches the window.
        app_->mode = ScaleMode(mode);
        // Kept in editor_ so that closeEditor in cleanup finds and closes the window this test
        // opened.
        editor_ = new Editor();
        return editor_;
    }

private slots:
    void initTestCase()
    {
        // The application is started once for the whole run, and stopped only in cleanupTestCase.
        startApp();
        // The watermark is off for every test in this run.
        app_->watermark = false;
    }
    void cleanupTestCase()
    {
        stopApp();
    }
    // Nothing is queued in a new ScriptedDialogs, so each dialog a test does not script is
    // cancelled.
    void init() { dialogs_ = std::make_unique<ScriptedDialogs>(); }
    void cleanup()
    {
        // The window is closed while dialogs_ still exists; dialogs_ is released only after that.
        closeEditor();
        dialogs_.reset();
    }

    // ---- Open ----

    void openTakesTheApplicationsSettings_data()
    {
        QTest::addColumn<int>("appScale");
        QTest::addColumn<int>("appQuality");
        QTest::addColumn<int>("appMode");
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("mode");
        // In each row the first three numbers go to the application and the last three are what
        // the window must report.
        QTest::newRow("plain") << 640 << 70 << 1 << 640 << 70 << 1;
        // A scale of zero or below becomes 100. A scale of 1 is kept, so the floor applies only to
        // values of zero or below.
        QTest::newRow("scale 0 gives 100") << 0 << 85 << 0 << 100 << 85 << 0;
        QTest::newRow("negative scale gives 100") << -5 << 85 << 0 << 100 << 85 << 0;
        QTest::newRow("scale 1 stays 1") << 1 << 85 << 0 << 1 << 85 << 0;
        // A quality of zero or below becomes 100, not the 85 that openEditor passes by default.
        // Values above 100, such as 150, are kept unchanged.
        QTest::newRow("quality 0 gives 100, not 85") << 100 << 0 << 0 << 100 << 100 << 0;
        QTest::newRow("negative quality gives 100") << 100 << -3 << 0 << 100 << 100 << 0;
        QTest::newRow("quality 150 kept") << 100 << 150 << 0 << 100 << 150 << 0;
        QTest::newRow("mode 7 copied") << 100 << 85 << 7 << 100 << 85 << 7;
    }
    void openTakesTheApplicationsSettings()
    {
        QFETCH(int, appScale);
        QFETCH(int, appQuality);
        QFETCH(int, appMode);
        Editor *e = openEditor(appScale, appQuality, appMode);
        QTEST(e->scale(), "scale");
        QTEST(e->quality, "quality");
        QTEST(int(e->mode), "mode");
        QCOMPARE(e->suspendUpdate, false);
    }

    void laterApplicationChangesStayOutOfAnOpenWindow()
    {
        Editor *e = openEditor(300, 60, 1);
        app_->setScale(50);
        app_->quality = 20;
        app_->mode = ScaleMode::Percent;
        QCOMPARE(e->scale(), 300);
        QCOMPARE(e->quality, 60);
        QCOMPARE(e->mode, ScaleMode::FitLongestSide);
    }

    void newWindowState()
    {
        Editor *e = openEditor();
        QVERIFY(e->isVisible());
        QCOMPARE(e->windowTitle(), QStringLiteral("Kestrova"));
        // 827 x 545 is the size of a new window. The resize tests measure every control against
        // this size.
        QCOMPARE(QSize(e->windowWidth(), e->windowHeight()), QSize(827, 545));
        QVERIFY(e->menuBar() != nullptr);
        QVERIFY(e->images.empty());
        QCOMPARE(e->selected, 0);
        QCOMPARE(e->sel, QRect(0, 0, 0, 0));
        QVERIFY(e->originalPicture().isNull());
        QVERIFY(e->scaledPicture().isNull());
        QVERIFY(e->compressedPicture().isNull());
        QCOMPARE(e->Xoff, 0);
        QCOMPARE(e->yoff, 0);
        QCOMPARE(e->suspendUpdate, false);

        // The drop zone: the canvas across the whole window, nothing else of the preview area.
        QCOMPARE(e->Canvas1->x(), 0);
        // With no entries, only the canvas (the drop zone) spans the window. Every list, scroll
        // and info control is hidden, as the loop below checks.
        QCOMPARE(e->Canvas1->width(), e->windowWidth());
        QVERIFY(!e->preview.isNull());
        for (QWidget *w : std::initializer_list<QWidget *>{e->imagelistCanvas, e->ScrollBar1, e->BevelButton1,
                                                          e->BevelButton2, e->sizeinfo, e->dimensioninfo,
                                                          e->vscroll, e->hscroll, e->NameEdit1})
            QVERIFY2(w->isHidden(), qPrintable(w->objectName()));

        // Export, Export All, Rotate and Crop start out disabled, while Size, Settings and Batch
        // start enabled and visible.
        for (ToolLabel *t : {e->ToolExport, e->ToolExportAll, e->ToolRotate, e->ToolCrop})
            QVERIFY2(!t->isEnabled(), qPrintable(t->objectName()));
        for (ToolLabel *t : {e->ToolSize, e->ToolSettings, e->ToolBatch})
            QVERIFY2(t->isEnabled() && t->isVisible(), qPrintable(t->objectName()));

        QVERIFY(e->acceptDrops());
        QCOMPARE(e->Canvas1->focusPolicy(), Qt::NoFocus);
        QVERIFY(e->imagelistCanvas->focusPolicy() & Qt::ClickFocus);
        QCOMPARE(e->dimensioninfo->align, 1);
        QCOMPARE(e->sizeinfo->align, 0);
        QVERIFY(e->sizeinfo->text.isEmpty());
        QVERIFY(e->dimensioninfo->text.isEmpty());
    }

    void toolLabelsAndButtons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("Export") << "ToolExport" << "Export";
        QTest::newRow("Export All") << "ToolExportAll" << "Export All";
        QTest::newRow("Rotate") << "ToolRotate" << "Rotate";
        QTest::newRow("Crop") << "ToolCrop" << "Crop";
        QTest::newRow("Size Settings") << "ToolSize" << "Size Settings";
        QTest::newRow("Advanced Settings") << "ToolSettings" << "Advanced Settings";
        QTest::newRow("Batch Process") << "ToolBatch" << "Batch Process";
        QTest::newRow("Remove") << "BevelButton2" << "Remove";
        QTest::newRow("Clear All") << "BevelButton1" << "Clear All";
    }
    void toolLabelsAndButtons()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        Editor *e = openEditor();
        // The row's name must match the widget's objectName, because findChild looks the widget up
        // by it.
        QWidget *w = e->findChild<QWidget *>(name);
        QVERIFY(w);
        // The tools are ToolLabels, while Remove and Clear All are QToolButtons; the text is read
        // through whichever type the widget has.
        if (auto *t = qobject_cast<ToolLabel *>(w))
            QCOMPARE(t->text(), text);
        else
            QCOMPARE(qobject_cast<QToolButton *>(w)->text(), text);
        // No tool or button takes keyboard focus.
        QCOMPARE(w->focusPolicy(), Qt::NoFocus);
    }

    // ---- menu handlers ----

    void menuHandlerResults_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("result");
        QTest::newRow("FileSave") << "FileSave" << false;
        QTest::newRow("EditUndo") << "EditUndo" << false;
        QTest::newRow("EditPaste") << "EditPaste" << false;
        QTest::newRow("EditCopy") << "EditCopy" << false;
        QTest::newRow("FileOpen") << "FileOpen" << true;
        QTest::newRow("FileSaveAll") << "FileSaveAll" << false;
        QTest::newRow("ImageMirrorHorizontal") << "ImageMirrorHorizontal" << false;
        QTest::newRow("ImageMirrorVertical") << "ImageMirrorVertical" << false;
        QTest::newRow("ImageInvert") << "ImageInvert" << false;
        QTest::newRow("ImageBlackandWhite") << "ImageBlackandWhite" << false;
        QTest::newRow("FileLoadFolder") << "FileLoadFolder" << true;
        // Items the window leaves to the application or to nobody.
        QTest::newRow("FileNewEditor") << "FileNewEditor" << false;
        QTest::newRow("FileAbout") << "FileAbout" << false;
        QTest::newRow("EditCut") << "EditCut" << false;
        QTest::newRow("EditClear") << "EditClear" << false;
        QTest::newRow("EditSelectAll") << "EditSelectAll" << false;
    }
    void menuHandlerResults()
    {
        // Every dialog is cancelled; no application handler is bound, so the result is the
        // window's own.
        QFETCH(QString, item);
        // Only FileOpen and FileLoadFolder report that they handled the item, even though their
        // dialogs are cancelled. Every item leaves the window open and its list empty.
        Editor *e = openEditor();
        QVERIFY(e->menuBar1->action(item));
        QTEST(e->menuBar1->dispatch(item), "result");
        QVERIFY(e->isVisible());
        QVERIFY(e->images.empty());
    }

    void openAndLoadFolderAreHandledWhateverIsChosen_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("choose");
        QTest::newRow("Open, cancelled") << false << false;
        QTest::newRow("Open, a file that is no picture") << false << true;
        QTest::newRow("Load Folder, cancelled") << true << false;
        QTest::newRow("Load Folder, an empty folder") << true << true;
    }
    void openAndLoadFolderAreHandledWhateverIsChosen()
    {
        QFETCH(bool, folder);
        QFETCH(bool, choose);
        // The QTemporaryDir and everything in it are removed when the test ends.
        QTemporaryDir dir;
        Editor *e = openEditor();
        // "choose" queues either the folder itself or a text file that is not a picture. Without a
        // queued answer, the chooser is cancelled.
        if (choose) {
            if (folder)
                dialogs_->folders << dir.path();
            else
                dialogs_->openFiles << testsupport::writeFile(dir.filePath("notes.txt"), "just text");
        }
        // The spy is created before the action, so a loadFinished emitted during the call is still
        // counted.
        QSignalSpy finished(e, &Editor::loadFinished);
        const bool result = folder ? e->_FileLoadFolder_Action() : e->_FileOpen_Action();
        QCOMPARE(result, true);
        // The test waits only when a load actually started; a cancelled chooser may not start one.
        if (e->loaderRunning())
            QVERIFY(finished.wait());
        QVERIFY(e->images.empty());
        QVERIFY(e->isVisible());
    }

    void closeCommandClosesAndEmptiesTheList()
    {
        Editor *e = openEditor();
        e->add(solid(60, 40, Qt::red), QStringLiteral("A"), QDateTime::currentDateTime(), QString());
        e->add(solid(60, 40, Qt::blue), QStringLiteral("B"), QDateTime::currentDateTime(), QString());
        QCOMPARE(int(e->images.size()), 2);
        // Close returns false, yet it still hides the window and empties its list of two entries.
        QCOMPARE(e->_FileClose_Action(), false);
        // editor_ is a guarded pointer and is still set here, because the window is deleted later
        // rather than inside _FileClose_Action.
        QVERIFY(!editor_.isNull());  // destroyed later, by the event loop
        QVERIFY(!e->isVisible());
        QVERIFY(e->images.empty());
    }

    void closeMenuItemClosesTheWindow()
    {
        Editor *e = openEditor();
        // The second window is owned by the unique_ptr and deleted when the test ends. It is not
        // stored in editor_, so closeEditor never touches it.
        std::unique_ptr<Editor> other(new Editor());
        e->menuBar1->action(QStringLiteral("FileClose"))->trigger();
        QVERIFY(!e->isVisible());
        // Triggering FileClose in e's menu bar hides e only.
        QVERIFY(other->isVisible());  // each window has its own handlers
    }

    // ---- resizing ----

    void controlsFollowTheWindow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("start");   // in a new window (the drop zone lays out Canvas1)
        QTest::addColumn<QString>("locks"); // the edges the control is tied to
        QTest::newRow("Canvas1") << "Canvas1" << QRect(0, 25, 827, 490) << "LTRB";
        QTest::newRow("ScrollBar1") << "ScrollBar1" << QRect(140, 25, 16, 495) << "LTB";
        QTest::newRow("imagelistCanvas") << "imagelistCanvas" << QRect(0, 25, 140, 479) << "LTB";
        QTest::newRow("NameEdit1") << "NameEdit1" << QRect(0, 97, 140, 22) << "LT";  // in list coordinates
        QTest::newRow("BevelButton2") << "BevelButton2" << QRect(0, 504, 70, 16) << "LB";
        QTest::newRow("BevelButton1") << "BevelButton1" << QRect(70, 504, 70, 16) << "LB";
        QTest::newRow("sizeinfo") << "sizeinfo" << QRect(11, 527, 200, 15) << "LB";
        QTest::newRow("dimensioninfo") << "dimensioninfo" << QRect(511, 527, 300, 15) << "RB";
        QTest::newRow("vscroll") << "vscroll" << QRect(812, 25, 16, 495) << "TRB";
        QTest::newRow("hscroll") << "hscroll" << QRect(156, 505, 661, 16) << "LRB";
        QTest::newRow("ToolExport") << "ToolExport" << QRect(11, 5, 47, 15) << "LT";
        QTest::newRow("ToolExportAll") << "ToolExportAll" << QRect(67, 5, 73, 15) << "LT";
        QTest::newRow("ToolRotate") << "ToolRotate" << QRect(158, 5, 44, 15) << "LT";
        QTest::newRow("ToolCrop") << "ToolCrop" << QRect(211, 5, 35, 15) << "LT";
        QTest::newRow("ToolSize") << "ToolSize" << QRect(260, 5, 80, 15) << "LT";
        QTest::newRow("ToolSettings") << "ToolSettings" << QRect(355, 5, 117, 15) << "LT";
        QTest::newRow("ToolBatch") << "ToolBatch" << QRect(484, 5, 86, 15) << "LT";
    }
    void controlsFollowTheWindow()
    {
        QFETCH(QString, name);
        QFETCH(QRect, start);
        QFETCH(QString, locks);
        Editor *e = openEditor();
        QWidget *w = e->findChild<QWidget *>(name);
        QVERIFY(w);
        QCOMPARE(w->geometry(), start);

        // The window grows by 173 x 91. For example, dimensioninfo (RB) moves from (511,527) to
        // (684,618), hscroll (LRB) widens from 661 to 834 and moves to y 596, and Canvas1 (LTRB)
        // becomes 1000 x 581.
        const int dw = 173, dh = 91;
        e->resize(e->width() + dw, e->height() + dh);
        QCOMPARE(QSize(e->windowWidth(), e->windowHeight()), QSize(827 + dw, 545 + dh));
        QRect expected = start;
        const bool l = locks.contains('L'), r = locks.contains('R');
        const bool t = locks.contains('T'), b = locks.contains('B');
        // A control tied to both side edges stretches, and one tied only to the right edge moves.
        // A control tied only to the left edge keeps its x and width; the T and B letters work the
        // same way for y and height.
        if (l && r)
            expected.setWidth(expected.width() + dw);
        else if (r)
            expected.translate(dw, 0);
        if (t && b)
            expected.setHeight(expected.height() + dh);
        else if (b)
            expected.translate(0, dh);
        QCOMPARE(w->geometry(), expected);

        // And back: every control returns to where it was.
        e->resize(e->width() - dw, e->height() - dh);
        QCOMPARE(w->geometry(), start);
    }

    void resizingRedrawsThePreviewAtTheNewSize()
    {
        Editor *e = openEditor();
        e->add(solid(200, 100, Qt::red), QStringLiteral("A"), QDateTime::currentDateTime(), QString());
        // Selecting the entry replaces the drop-zone layout with the preview layout.
        e->selectEntry(0);
        e->resize(e->width() + 100, e->height() + 60);
        // The canvas spans the new width, and its new height follows the rule of the single layout.
        QCOMPARE(e->Canvas1->width(), e->windowWidth());
        // In the preview layout the canvas is 50 pixels shorter than the window: 545 + 60 = 605
        // gives 555. This differs from the drop zone's 490 at the starting size.
        QCOMPARE(e->Canvas1->height(), e->windowHeight() - 50);
        QCOMPARE(e->preview.width(), e->windowWidth());
    }

    void windowHasAMinimumSize()
    {
        Editor *e = openEditor();
        // Asking for 300 x 200 yields 600 x 400, which is the smallest size the window keeps.
        e->resize(300, 200);
        QCOMPARE(QSize(e->windowWidth(), e->windowHeight()), QSize(600, 400));
        // Controls tied to the right and bottom edges stay inside the window.
        QCOMPARE(e->dimensioninfo->geometry().right(), 600 - 827 + 511 + 300 - 1);
        QCOMPARE(e->sizeinfo->y(), 527 - 145);
        QCOMPARE(e->Canvas1->width(), 600);
    }
};

QTEST_MAIN(tst_editor)
#include "tst_editor.moc"
