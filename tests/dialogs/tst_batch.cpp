// The batch conversion sheet: its list, destination and settings line, and the runs that
// convert the listed files into JPEG files.

#include "EditorFixture.h"
#include "TestSupport.h"

#include "core/App.h"
#include "core/ConversionPipeline.h"
#include "core/FileTypes1.h"
#include "core/Preferences.h"
#include "core/Util.h"
#include "dialogs/Sheets.h"
#include "dialogs/batchProc.h"
#include "editor/Editor.h"
#include "imaging/Imaging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <functional>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only bounds the waits on runs; a run that ends sooner ends the wait at once.
constexpr int kRunTimeout = 60000;  // a cap for slow machines, not a measure

// Scripted dialogs that also let a test act at the moment a question or message is shown.
class HookedDialogs : public ScriptedDialogs {
public:
    // Called with the question's text before the scripted answer is taken, while the run still
    // waits on that question. A test can change settings, rows or the sheet at that point.
    std::function<void(const QString &)> onQuestion;
    // Called with the message text before the base class records it. The run's summary and its
    // error message both come through here while the sheet still exists.
    std::function<void(const QString &)> onMessage;

    int question(QWidget *parent, const QString &message, const QString &explanation, const QString &a,
                 const QString &c, const QString &alt, int defaultButton) override
    {
        if (onQuestion)
            onQuestion(message);
        // The base class records the question and returns the next scripted answer.
        return ScriptedDialogs::question(parent, message, explanation, a, c, alt, defaultButton);
    }
    void message(QWidget *parent, const QString &text) override
    {
        if (onMessage)
            onMessage(text);
        ScriptedDialogs::message(parent, text);
    }
};

// The answers of the overwrite question.
constexpr int kSkip = 0;
// Answers pushed onto dialogs_->answers for the overwrite question. sameStem shows kSkip keeping
// the existing file and kOverWrite replacing it.
constexpr int kOverWrite = 2;

QString savePicture(const QString &path, int w, int h, QColor colour = QColor(90, 140, 200))
{
    // Makes any missing parent folders, so nested paths such as tree/sub/c.png can be written
    // directly.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    // The suffix picks BMP for .bmp and PNG for everything else.
    const QString fmt = QFileInfo(path).suffix().toLower() == QLatin1String("bmp") ? "BMP" : "PNG";
    // A failed write only warns, and the path is returned anyway.
    if (!img.save(path, fmt.toLatin1().constData()))
        qWarning("could not write %s", qPrintable(path));
    return path;
}

// A valid one-pixel GIF.
QString saveGif(const QString &path)
{
    static const unsigned char gif[] = {
        'G', 'I', 'F', '8', '9', 'a', 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff, 0xff,
        0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
        0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
    // Writes the bytes unchanged and returns the path.
    return testsupport::writeFile(path, QByteArray(reinterpret_cast<const char *>(gif), sizeof gif));
}

constexpr auto readAll = &testsupport::readFile;

QImage readJpeg(const QString &path)
{
    // Reads the whole file and decodes it with the program's own JPEG decoder.
    return imaging::decodeJpeg(readAll(path));
}

QStringList rowNames(const batchProc *sheet)
{
    QStringList names;
    // Row texts in list order. They are file names only, while rowPath gives the full path.
    for (int i = 0; i < sheet->LBFiles->count(); ++i)
        names << sheet->LBFiles->item(i)->text();
    return names;
}

QList<batchProc::Mark> marks(const batchProc *sheet)
{
    QList<batchProc::Mark> m;
    // One mark per row in list order, to be compared with the expected lists in the run tests.
    for (int i = 0; i < sheet->LBFiles->count(); ++i)
        m << sheet->rowMark(i);
    return m;
}

}  // namespace

Q_DECLARE_METATYPE(batchProc::Mark)

class tst_batch : public QObject {
    Q_OBJECT

    QTemporaryDir storeDir_;
    // One application is shared by every test, and init resets the settings that the tests change.
    std::unique_ptr<App> app_;
    // Fresh source and destination folders for each test. They are made in init and removed in
    // cleanup once the workers have finished.
    std::unique_ptr<QTemporaryDir> src_;
    std::unique_ptr<QTemporaryDir> dst_;
    // Remade in init, so no scripted answer, folder or hook carries over into the next test.
    std::unique_ptr<HookedDialogs> dialogs_;
    // A QPointer, because closingTheEditorCancelsTheRun deletes the editor itself. cleanup then
    // deletes a null pointer, which does nothing.
    QPointer<Editor> editor_;

    QString src(const QString &name) const { return src_->filePath(name); }
    QString dst(const QString &name) const { return dst_->filePath(name); }

    // A sheet over the test's editor with the destination chosen through the folder dialog.
    batchProc *sheetWithDestination()
    {
        // Parented to the editor, so deleting the editor in cleanup also deletes a sheet that a
        // test left open.
        auto *sheet = new batchProc(editor_);
        sheet->show();
        // The folder answer is queued before the click, because PBSelect asks for the folder
        // during the click.
        dialogs_->folders << dst_->path();
        sheet->PBSelect->click();
        return sheet;
    }
    // Lists paths as a drop does and waits until they are in the list.
    static void add(batchProc *sheet, const QStringList &paths)
    {
        // addPaths walks folders in the background, and walking() stays true until every path is
        // listed.
        sheet->addPaths(paths);
        QTRY_VERIFY(!sheet->walking());
    }
    // Presses Process and waits until the run has shown its summary and the sheet has gone.
    static bool runToEnd(QPointer<batchProc> sheet)
    {
        // The sheet deletes itself after its summary, so its QPointer turning null marks the end
        // of the run. false means the run did not end within kRunTimeout.
        sheet->PBProcess->click();
        return QTest::qWaitFor([&] { return sheet.isNull(); }, kRunTimeout);
    }

private slots:
    void initTestCase()
    {
        // One application for all tests, with its preferences stored under storeDir_.
        app_ = testsupport::startApp(storeDir_.path());
    }
    void cleanupTestCase()
    {
        // Background work must finish before the application it uses is destroyed.
        testsupport::waitForPools();
        app_.reset();
    }
    void init()
    {
        src_ = std::make_unique<QTemporaryDir>();
        dst_ = std::make_unique<QTemporaryDir>();
        dialogs_ = std::make_unique<HookedDialogs>();
        // The application is shared, so each setting a test may change is put back: overwrite
        // warnings on, dates not kept and no watermark.
        app_->warnoverwrite = true;
        app_->preserveDate = false;
        app_->watermark = false;
        app_->watermarkimage = QImage();
        editor_ = new Editor();
        // Percent 100 at quality 85 keeps each output at its source's size unless a test changes
        // the settings.
        editor_->mode = ScaleMode::Percent;
        editor_->setScale(100);
        editor_->quality = 85;
    }
    void cleanup()
    {
        delete editor_.data();  // takes any sheet still open with it
        // Waits for the conversion workers before the folders go, so no late write lands in a
        // removed destination.
        ConversionPipeline::pool()->waitForDone();
        testsupport::waitForPools();
        // The dialogs go before the folders, and dst_ and src_ are removed last.
        dialogs_.reset();
        dst_.reset();
        src_.reset();
    }

    // ---- the sheet ----

    void opensEmpty()
    {
        // A sheet on the stack with the editor as its opener; it is destroyed when the test ends.
        batchProc sheet(editor_);
        QCOMPARE(sheet.windowTitle(), QStringLiteral("Batch Process"));
        QCOMPARE(sheet.size(), QSize(364, 406));
        QVERIFY(sheet.opener == editor_);
        QCOMPARE(sheet.LBFiles->count(), 0);
        QVERIFY(sheet.DestinationFolder.isEmpty());
        QCOMPARE(sheet.STDestination->text(), QStringLiteral("Destination: None Selected"));
        QCOMPARE(sheet.StaticText1->text(), QStringLiteral("Drag Files or Folders to the List Below\n"
                                                           "Files will be Processed with Current Settings:"));
        QVERIFY(sheet.SettingsDisplay->font().italic());
        QVERIFY(sheet.PBProcess->isDefault());
        QVERIFY(sheet.PBProcess->isEnabled());
        // The default layout of the 364 by 406 sheet.
        QCOMPARE(sheet.LBFiles->geometry(), QRect(20, 64, 324, 258));
        QCOMPARE(sheet.PBCancel->geometry(), QRect(96, 366, 80, 20));
        QCOMPARE(sheet.PBSelect->geometry(), QRect(264, 336, 80, 20));
    }

    void edgeLocks()
    {
        batchProc sheet(editor_);
        sheet.show();
        // Grows the sheet by 100 across and 50 down. Each control keeps its distances to the edges
        // it is locked to.
        sheet.resize(364 + 100, 406 + 50);
        // The resize of a shown window may take effect later, so the size is polled.
        QTRY_COMPARE(sheet.size(), QSize(364 + 100, 406 + 50));
        // Example: the list grows by both amounts, from 324 by 258 to 424 by 308, while PBCancel
        // only moves 50 down, from 366 to 416.
        QCOMPARE(sheet.LBFiles->geometry(), QRect(20, 64, 424, 308));        // all four edges
        QCOMPARE(sheet.PBCancel->geometry(), QRect(96, 416, 80, 20));        // left, bottom
        QCOMPARE(sheet.PBProcess->geometry(), QRect(188, 416, 80, 20));
        QCOMPARE(sheet.StaticText1->geometry(), QRect(20, 9, 424, 35));      // left, top, right
        QCOMPARE(sheet.STDestination->geometry(), QRect(20, 384, 332, 20));  // left, right, bottom
        // Locked right and bottom, PBSelect moves from (264, 336) to (364, 386) and keeps its
        // size.
        QCOMPARE(sheet.PBSelect->geometry(), QRect(364, 386, 80, 20));       // right, bottom
        QCOMPARE(sheet.SettingsDisplay->geometry(), QRect(20, 41, 324, 20)); // left, top
    }

    void settingsLine_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("quality");
        QTest::addColumn<QString>("text");
        QTest::newRow("percent") << 0 << 100 << 85 << "Scale to 100% at 85% Quality";
        QTest::newRow("pixels") << 1 << 600 << 70 << "Scale to 600 Pixels at 70% Quality";
        // Mode 0 shows a percent sign, mode 1 shows the word Pixels, and any other mode shows the
        // bare number.
        QTest::newRow("other mode: no unit") << 2 << 50 << 85 << "Scale to 50 at 85% Quality";
    }
    void settingsLine()
    {
        QFETCH(int, mode);
        QFETCH(int, scale);
        QFETCH(int, quality);
        QFETCH(QString, text);
        // The opener's settings, not the application's.
        app_->mode = ScaleMode::Percent;
        // The application's scale and quality differ from every row, so the line can only match if
        // it reads the editor's settings.
        app_->setScale(33);
        app_->quality = 11;
        editor_->mode = ScaleMode(mode);
        editor_->setScale(scale);
        editor_->quality = quality;
        batchProc sheet(editor_);
        QCOMPARE(sheet.SettingsDisplay->text(), text);
    }

    void walkListsVisibleFilesOnly()
    {
        // tree/
        //   a.png, b.txt, .hidden.png, .secret/inner.png, sub/c.png, sub/.x, loop -> tree,
        //   up -> sub's parent from inside sub
        savePicture(src("tree/a.png"), 4, 4);
        // A file that is not a picture is still listed; it fails only when the run reads it.
        testsupport::writeFile(src("tree/b.txt"), "text");
        savePicture(src("tree/.hidden.png"), 4, 4);
        savePicture(src("tree/.secret/inner.png"), 4, 4);
        savePicture(src("tree/sub/c.png"), 4, 4);
        testsupport::writeFile(src("tree/sub/.x"), "x");
        // Two links lead back to tree, one of them from inside sub. Following them would list the
        // tree again.
        QVERIFY(QFile::link(src("tree"), src("tree/loop")));
        QVERIFY(QFile::link(src("tree"), src("tree/sub/up")));
        // Hidden folders and files are skipped when given directly, as well as inside a walk.
        savePicture(src(".invisible/d.png"), 4, 4);
        savePicture(src(".e.png"), 4, 4);

        batchProc sheet(editor_);
        add(&sheet, {src("tree"), src(".invisible"), src(".e.png")});
        // Depth first in name order; the links back into the walked folder end there.
        QCOMPARE(rowNames(&sheet), QStringList({"a.png", "b.txt", "c.png"}));
        // Rows show names only; rowPath gives the full path, here that of the file found in sub.
        QCOMPARE(sheet.rowPath(2), src("tree/sub/c.png"));
    }

    void dropTakesLocalFiles_data()
    {
        QTest::addColumn<bool>("firstIsFile");
        QTest::addColumn<QStringList>("rows");
        // The web address is dropped, the folder is walked for inner.png, and the rows keep the
        // order of the drop.
        QTest::newRow("files and folders") << true << QStringList({"d1.png", "inner.png", "d2.txt"});
        // With a web address first the drag is refused, and the drop that follows lists nothing.
        QTest::newRow("first item carries no file") << false << QStringList();
    }
    void dropTakesLocalFiles()
    {
        QFETCH(bool, firstIsFile);
        QFETCH(QStringList, rows);
        savePicture(src("d1.png"), 4, 4);
        savePicture(src("folder/inner.png"), 4, 4);
        testsupport::writeFile(src("d2.txt"), "x");
        QList<QUrl> urls = {QUrl::fromLocalFile(src("d1.png")), QUrl("https://example.invalid/x.png"),
                            QUrl::fromLocalFile(src("folder")), QUrl::fromLocalFile(src("d2.txt"))};
        if (!firstIsFile)
            urls.prepend(QUrl("https://example.invalid/first.png"));
        QMimeData mime;
        mime.setUrls(urls);

        batchProc sheet(editor_);
        sheet.show();
        // Drag events go to the list's viewport, which is where a list widget receives them.
        QWidget *target = sheet.LBFiles->viewport();
        const QPointF at(10, 10);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // Acceptance depends only on whether the first URL is a local file.
        QCOMPARE(enter.isAccepted(), firstIsFile);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        // The dropped folder is walked in the background like any other added path.
        QTRY_VERIFY(!sheet.walking());
        QCOMPARE(rowNames(&sheet), rows);
    }

    void sameFileTwiceGivesTwoRows()
    {
        const QString f = savePicture(src("x.png"), 4, 4);
        batchProc sheet(editor_);
        add(&sheet, {f});
        add(&sheet, {f});
        // The list keeps duplicates, and each row becomes a conversion of its own.
        QCOMPARE(rowNames(&sheet), QStringList({"x.png", "x.png"}));
    }

    void backspaceRemovesSelectedRows()
    {
        QStringList files;
        for (const char *n : {"1.png", "2.png", "3.png", "4.png", "5.png"})
            files << savePicture(src(n), 2, 2);
        batchProc sheet(editor_);
        sheet.show();
        add(&sheet, files);

        // Nothing selected: nothing removed.
        sheet.LBFiles->clearSelection();
        // With no selection, Backspace removes nothing.
        QTest::keyClick(sheet.LBFiles, Qt::Key_Backspace);
        QCOMPARE(sheet.LBFiles->count(), 5);

        // Selects rows 1 to 3, which are the files 2.png to 4.png.
        for (int i = 1; i <= 3; ++i)
            sheet.LBFiles->item(i)->setSelected(true);
        QTest::keyClick(sheet.LBFiles, Qt::Key_Backspace);
        QCOMPARE(rowNames(&sheet), QStringList({"1.png", "5.png"}));
        // Removing rows does not close the sheet.
        QVERIFY(sheet.isVisible());
    }

    void selectKeepsEarlierDestinationOnCancel()
    {
        batchProc sheet(editor_);
        // The first folder answer chooses dst_; the second one, empty, stands for a cancelled
        // dialog.
        dialogs_->folders << dst_->path() << QString();
        QVERIFY(sheet.SelectDestination());
        const QString label = QStringLiteral("Destination: ") + QFileInfo(dst_->path()).fileName();
        QCOMPARE(sheet.STDestination->text(), label);
        QVERIFY(sheet.SelectDestination());  // cancelled: the folder stays
        QCOMPARE(sheet.STDestination->text(), label);
        // The chosen path is stored in the form QDir::cleanPath gives it.
        QCOMPARE(sheet.DestinationFolder, QDir::cleanPath(dst_->path()));
        // The chooser asks with its prompt, starts on the desktop and chooses with "Select".
        const QString request = QStringLiteral("Select a Destination|")
                                + QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)
                                + QStringLiteral("|Select");
        // ScriptedDialogs records each folder request as prompt, start folder and button, joined
        // by |.
        QCOMPARE(dialogs_->folderRequests.last(), request);
    }

    void processAsksForDestination()
    {
        savePicture(src("p.png"), 10, 10);
        QPointer<batchProc> sheet = new batchProc(editor_);
        sheet->show();
        add(sheet, {src("p.png")});

        dialogs_->folders << QString();  // cancelled: no run
        sheet->PBProcess->click();
        // Cancelling the folder dialog leaves the sheet open and ready for another Process.
        QVERIFY(sheet);
        QCOMPARE(sheet->STDestination->text(), QStringLiteral("Destination: None Selected"));
        QVERIFY(!sheet->running());
        QVERIFY(sheet->PBProcess->isEnabled());

        dialogs_->folders << dst_->path();  // chosen: the run starts at once
        QVERIFY(runToEnd(sheet));
        // The output takes the source's stem with a .jpg suffix, inside the destination.
        QVERIFY(QFileInfo::exists(dst("p.jpg")));
    }

    // ---- runs ----

    void emptyListDoesNothing()
    {
        QPointer<batchProc> sheet = sheetWithDestination();
        // Records every finished run, and none may occur.
        QSignalSpy finished(sheet.data(), &batchProc::runFinished);
        sheet->PBProcess->click();
        // Gives a run that might have started time to report.
        QTest::qWait(50);
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QVERIFY(sheet->PBProcess->isEnabled());
        QVERIFY(dialogs_->asked.isEmpty());
        QCOMPARE(finished.count(), 0);
        // The sheet did not close itself, so the test deletes it.
        delete sheet.data();
    }

    void marksAndSummary()
    {
        // Two pictures around a text file that cannot be read as a picture.
        const QStringList files = {savePicture(src("one.png"), 20, 10), testsupport::writeFile(src("two.txt"), "no picture"),
                                   savePicture(src("three.png"), 10, 20)};
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, files);

        // What the sheet shows when the summary comes up.
        QList<batchProc::Mark> shown;
        QList<bool> italic;
        bool processEnabled = false;
        // Runs when the summary is shown and captures the rows as the run leaves them.
        dialogs_->onMessage = [&](const QString &) {
            shown = marks(sheet);
            for (int i = 0; i < sheet->LBFiles->count(); ++i)
                italic << sheet->LBFiles->item(i)->font().italic();
            processEnabled = sheet->PBProcess->isEnabled();
            // By then row 0 carries an icon for its mark.
            QVERIFY(!sheet->LBFiles->item(0)->icon().isNull());
        };
        QVERIFY(runToEnd(sheet));
        using M = batchProc::Mark;
        // The unreadable file gets Failed and an italic row; the others get Done.
        QCOMPARE(shown, QList<M>({M::Done, M::Failed, M::Done}));
        QCOMPARE(italic, QList<bool>({false, true, false}));
        // Process is enabled again by the time the summary comes up.
        QVERIFY(processEnabled);
        // The summary counts successes and read failures in the sheet's exact wording, including
        // "1 files".
        QCOMPARE(dialogs_->asked, QStringList({"2 files processed successfully. \n1 files failed to be read."}));
        QVERIFY(QFileInfo::exists(dst("one.jpg")));
        QVERIFY(!QFileInfo::exists(dst("two.jpg")));
        // At 100 percent the portrait source keeps its 10 by 20 size.
        QCOMPARE(readJpeg(dst("three.jpg")).size(), QSize(10, 20));
    }

    void batchOfTiffsRunsBesideAShownPicture()
    {
        // The editor shows a picture and keeps those around it under a small limit; a batch of
        // TIFFs (a format Qt's reader here does not know) runs to its end.
        testsupport::MemoryLimit limit(qint64(64) << 20);
        QTemporaryDir photos;
        // The editor shows a picture before the batch starts.
        QVERIFY(testsupport::loadPhotosAndMove(editor_, photos.path()));
        // Each takes more than the whole limit (GraphicsMagick's pixel cache beside the picture).
        QStringList files;
        for (int i = 0; i < 3; ++i)
            files << testsupport::writeFile(src(QString("t%1.tif").arg(i)), testsupport::greyTiff(3000, 2000, uchar(40 * i)));
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, files);
        // A summary hook that inspects nothing; the base class still records the summary.
        dialogs_->onMessage = [](const QString &) {};
        // The run must end despite the memory limit.
        QVERIFY2(runToEnd(sheet), "the batch did not end");
        for (int i = 0; i < 3; ++i)
            QCOMPARE(readJpeg(dst(QString("t%1.jpg").arg(i))).size(), QSize(3000, 2000));
    }

    void marksAreDiscsOfRowHeightLessFive()
    {
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, {savePicture(src("m.png"), 4, 4), testsupport::writeFile(src("n.txt"), "x")});
        // The marks are made when the run starts, from the row height of that moment.
        const int side = sheet->markSize();
        // markSize is the height of row 0 less 5 pixels.
        QCOMPARE(side, sheet->LBFiles->sizeHintForRow(0) - 5);
        QImage done, failed;
        dialogs_->onMessage = [&](const QString &) {
            // Both icons are rendered at the mark's own size while the summary is up.
            done = sheet->LBFiles->item(0)->icon().pixmap(side, side).toImage();
            failed = sheet->LBFiles->item(1)->icon().pixmap(side, side).toImage();
        };
        QVERIFY(runToEnd(sheet));
        // The row must be taller than 5 pixels for a mark of at least one pixel.
        QVERIFY(side >= 1);
        QCOMPARE(done.size(), QSize(side, side));
        const QPoint centre(side / 2, side / 2);
        // The centre of each disc is green for Done and red for Failed, at 200 in that channel.
        QCOMPARE(QColor(done.pixel(centre)).rgb(), QColor(0, 200, 0).rgb());
        QCOMPARE(QColor(failed.pixel(centre)).rgb(), QColor(200, 0, 0).rgb());
    }

    void sameStem_data()
    {
        QTest::addColumn<bool>("warn");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QSize>("result");   // the size of a.jpg afterwards
        QTest::addColumn<QStringList>("asked");
        // a.png and a.gif share the stem a, so the second row's target a.jpg has just been written
        // by the first row.
        const QStringList question = {"File Exists\na.jpg already exists. Overwrite?"};
        const QString summary = "2 files processed successfully. \n0 files failed to be read.";
        // Skipping keeps the 40 by 30 output from a.png. Overwriting, or running with no warning,
        // leaves the 1 by 1 output from the GIF.
        QTest::newRow("skip keeps the first") << true << kSkip << QSize(40, 30) << (question + QStringList{summary});
        QTest::newRow("overwrite") << true << kOverWrite << QSize(1, 1) << (question + QStringList{summary});
        QTest::newRow("no warning replaces") << false << kSkip << QSize(1, 1) << QStringList{summary};
    }
    void sameStem()
    {
        QFETCH(bool, warn);
        QFETCH(int, answer);
        QFETCH(QSize, result);
        QFETCH(QStringList, asked);
        app_->warnoverwrite = warn;
        dialogs_->answers << answer;
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, {savePicture(src("a.png"), 40, 30), saveGif(src("a.gif"))});
        QList<batchProc::Mark> shown;
        dialogs_->onMessage = [&](const QString &) { shown = marks(sheet); };
        QVERIFY(runToEnd(sheet));
        QCOMPARE(dialogs_->asked, asked);
        // A skipped row counts as Done, and the summary counts it as a success.
        QCOMPARE(shown, QList<batchProc::Mark>({batchProc::Mark::Done, batchProc::Mark::Done}));
        QCOMPARE(readJpeg(dst("a.jpg")).size(), result);
    }

    void sourceInDestinationIsReplaced()
    {
        app_->warnoverwrite = false;
        editor_->setScale(50);
        // A 100 by 80 JPEG already in the destination, under the name its own output will take.
        const QByteArray jpeg = imaging::encodeJpeg(testsupport::gradient(100, 80), 90);
        const QString photo = testsupport::writeFile(dst("photo.jpg"), jpeg);
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, {photo});
        QVERIFY(runToEnd(sheet));
        // Halved to 50 by 40 and written over its own source without a question, as warnings are
        // off.
        QCOMPARE(readJpeg(photo).size(), QSize(50, 40));
    }

    void scaleRule_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("output");
        // Mode 1 fits the longer side to the scale: 3000 to 600 is a factor of 0.2, which gives
        // 600 by 400.
        QTest::newRow("fit 600: reduced") << 1 << 600 << QSize(3000, 2000) << QSize(600, 400);
        // A picture already inside 600 keeps its size.
        QTest::newRow("fit 600: never enlarged") << 1 << 600 << QSize(400, 300) << QSize(400, 300);
        // For a portrait, 2000 to 600 is a factor of 0.3, so 1000 becomes 300.
        QTest::newRow("fit 600: portrait") << 1 << 600 << QSize(1000, 2000) << QSize(300, 600);
        QTest::newRow("50 percent") << 0 << 50 << QSize(1000, 500) << QSize(500, 250);
        QTest::newRow("200 percent") << 0 << 200 << QSize(120, 70) << QSize(240, 140);
    }
    void scaleRule()
    {
        QFETCH(int, mode);
        QFETCH(int, scale);
        QFETCH(QSize, source);
        QFETCH(QSize, output);
        editor_->mode = ScaleMode(mode);
        editor_->setScale(scale);
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, {savePicture(src("pic.png"), source.width(), source.height())});
        QVERIFY(runToEnd(sheet));
        QCOMPARE(readJpeg(dst("pic.jpg")).size(), output);
    }

    void settingsAreReadForEveryRow()
    {
        // A change to the opener during a run counts from the next row on.
        editor_->mode = ScaleMode::Percent;
        editor_->setScale(50);
        app_->warnoverwrite = true;
        // An existing second.jpg makes the run ask before the second row, and the hook changes the
        // scale at that moment.
        testsupport::writeFile(dst("second.jpg"), "old");
        dialogs_->answers << kOverWrite;
        // Runs at the question, after the first row has been written at 50 percent.
        dialogs_->onQuestion = [&](const QString &) { editor_->setScale(25); };
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, {savePicture(src("first.png"), 200, 100), savePicture(src("second.png"), 200, 100)});
        QVERIFY(runToEnd(sheet));
        QCOMPARE(readJpeg(dst("first.jpg")).size(), QSize(100, 50));
        // 200 by 100 at 25 percent is 50 by 25, against 100 by 50 for the first row.
        QCOMPARE(readJpeg(dst("second.jpg")).size(), QSize(50, 25));
    }

    void otherModeKeepsPreviousFactor()
    {
        editor_->mode = ScaleMode::Percent;
        editor_->setScale(50);
        app_->warnoverwrite = true;
        testsupport::writeFile(dst("second.jpg"), "old");
        testsupport::writeFile(dst("third.jpg"), "old");
        // second.jpg and third.jpg both exist, so two questions come, each answered with
        // overwrite.
        dialogs_->answers << kOverWrite << kOverWrite;
        // From the second row on the mode is one that gives no factor of its own.
        dialogs_->onQuestion = [&](const QString &) { editor_->mode = ScaleMode(7); };
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, {savePicture(src("first.png"), 200, 100), savePicture(src("second.png"), 80, 60),
                    savePicture(src("third.png"), 40, 40)});
        QVERIFY(runToEnd(sheet));
        // The factor of 0.5 from the first row is kept: 80 by 60 gives 40 by 30, and 40 by 40
        // gives 20 by 20.
        QCOMPARE(readJpeg(dst("second.jpg")).size(), QSize(40, 30));
        QCOMPARE(readJpeg(dst("third.jpg")).size(), QSize(20, 20));
    }

    void emptyOutputIsAFailure()
    {
        // 1 % of 40 by 20 is less than a pixel: no file, and the row fails.
        editor_->mode = ScaleMode::Percent;
        editor_->setScale(1);
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, {savePicture(src("thin.png"), 40, 20)});
        QList<batchProc::Mark> shown;
        dialogs_->onMessage = [&](const QString &) { shown = marks(sheet); };
        QVERIFY(runToEnd(sheet));
        // An empty output counts as Failed, and the summary counts it among the read failures.
        QCOMPARE(shown, QList<batchProc::Mark>({batchProc::Mark::Failed}));
        QCOMPARE(dialogs_->asked, QStringList({"0 files processed successfully. \n1 files failed to be read."}));
        QVERIFY(!QFileInfo::exists(dst("thin.jpg")));
    }

    void vanishedSourceCountsAsDone()
    {
        const QString gone = savePicture(src("gone.png"), 10, 10);
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, {gone});
        // Removed after it is listed but before the run starts.
        QVERIFY(QFile::remove(gone));
        QList<batchProc::Mark> shown;
        dialogs_->onMessage = [&](const QString &) { shown = marks(sheet); };
        QVERIFY(runToEnd(sheet));
        // A source that is gone before its turn is passed over as Done and counted as a success.
        QCOMPARE(shown, QList<batchProc::Mark>({batchProc::Mark::Done}));
        QCOMPARE(dialogs_->asked, QStringList({"1 files processed successfully. \n0 files failed to be read."}));
        // Hidden entries are listed too, so a leftover temporary file would show here.
        QCOMPARE(QDir(dst_->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    void writeFailureStopsTheRun_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("destination gone") << "gone";
        QTest::newRow("target is a folder") << "folder";
        QTest::newRow("read-only destination") << "read-only";
    }
    void writeFailureStopsTheRun()
    {
        QFETCH(QString, how);
        const bool readOnly = how == QLatin1String("read-only");
        // A read-only folder does not stop the superuser, so that row cannot fail this way under
        // root.
        if (readOnly && ::geteuid() == 0)
            QSKIP("permissions do not stop the superuser from writing");
        app_->warnoverwrite = false;
        const QString gone = savePicture(src("vanished.png"), 10, 10);
        QPointer<batchProc> sheet = sheetWithDestination();
        // The first row's source vanishes and is passed over; the write fails at the second row,
        // b.png.
        add(sheet, {gone, savePicture(src("b.png"), 10, 10), savePicture(src("c.png"), 10, 10)});
        QVERIFY(QFile::remove(gone));
        QSignalSpy stopped(sheet.data(), &batchProc::runStopped);
        // Captures the log lines from here on, including those of the run.
        testsupport::LogCapture log;
        // Each data row makes the destination unwritable in its own way: no write permission, a
        // folder where b.jpg would go, or no destination at all.
        if (readOnly)
            QVERIFY(QFile::setPermissions(dst_->path(), QFile::ReadOwner | QFile::ExeOwner));
        else if (how == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(dst("b.jpg")));
        else
            QVERIFY(QDir(dst_->path()).removeRecursively());

        sheet->PBProcess->click();
        // runStopped is emitted once, when the run stops at the failed write.
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, kRunTimeout);
        // Gives any further step of the run time to show, though none may.
        QTest::qWait(50);
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        QVERIFY(!sheet->running());
        // After a stop Process stays disabled, and only Cancel is left.
        QVERIFY(!sheet->PBProcess->isEnabled());
        using M = batchProc::Mark;
        // The vanished row is Done; the failed row and the row after it stay unmarked.
        QCOMPARE(marks(sheet), QList<M>({M::Done, M::None, M::None}));
        QCOMPARE(dialogs_->asked, QStringList({"Error Creating File."}));
        // The log says which row was passed over, and where and why the run stopped.
        QCOMPARE(log.linesWith({"kestrova.dialogs: batch: skipped", gone, "no longer exists"}).size(), 1);
        // The stop line names the target path followed by " : " and a reason. Every captured line
        // is printed if the check fails.
        QVERIFY2(log.linesWith({"kestrova.dialogs: batch stopped: cannot write", dst("b.jpg") + " : "}).size() == 1,
                 qPrintable(log.lines().join('\n')));
        // Write permission is given back before the listing and before cleanup removes the folder.
        if (readOnly)
            QVERIFY(QFile::setPermissions(dst_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // Nothing written, no temporary file left.
        QCOMPARE(QDir(dst_->path()).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
        // Process stays off; Cancel closes the sheet.
        sheet->PBProcess->click();
        // The click on the disabled button starts no run.
        QVERIFY(!sheet->running());
        sheet->PBCancel->click();
        QTRY_VERIFY(sheet.isNull());
        // No summary follows the error message.
        QCOMPARE(dialogs_->asked.size(), 1);
    }

    void preserveDate()
    {
        // The output takes its source's modification time to the nanosecond.
        app_->preserveDate = true;
        const QString source = savePicture(src("dated.png"), 10, 10);
        // Sets the source's modification time to these seconds and nanoseconds, and the output
        // must carry the same pair.
        QVERIFY(testsupport::setModificationTime(source, 981173106, 123456789));
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, {source});
        QVERIFY(runToEnd(sheet));
        QCOMPARE(testsupport::modificationTime(dst("dated.jpg")), (std::pair<qint64, long>(981173106, 123456789)));
    }

    void watermarkIsStamped()
    {
        // The mark's first pixel is the neutral colour; its black body darkens the picture.
        QImage wm(10, 10, QImage::Format_RGB32);
        wm.fill(Qt::black);
        // A white first pixel with a black body, so each covered channel moves by 0.8 times -255,
        // which is -204.
        wm.setPixel(0, 0, qRgb(255, 255, 255));
        app_->watermark = true;
        app_->watermarkimage = wm;
        app_->watermarkhalign = 0;
        app_->watermarkvalign = 0;
        QPointer<batchProc> sheet = sheetWithDestination();
        // A white source, so the darkening is large.
        add(sheet, {savePicture(src("w.png"), 60, 40, Qt::white)});
        QVERIFY(runToEnd(sheet));
        const QImage out = readJpeg(dst("w.jpg"));
        // The expected picture comes from the same blend, with the same left-top placement.
        const QImage expected = watermarkBlend(newPicture(60, 40), wm, HAlign::Left, VAlign::Top);
        QCOMPARE(out.size(), QSize(60, 40));
        // (10, 10) lies under the watermark, which covers (5, 5) to (14, 14), and (50, 30) does
        // not. A gap of up to 12 grey levels allows for JPEG loss.
        for (const QPoint p : {QPoint(10, 10), QPoint(50, 30)})
            QVERIFY2(qAbs(qGray(out.pixel(p)) - qGray(expected.pixel(p))) <= 12,
                     qPrintable(QString("at %1,%2").arg(p.x()).arg(p.y())));
        // The mark must darken the picture, not merely match within the allowance.
        QVERIFY(qGray(out.pixel(10, 10)) < 128);
    }

    void rowsDroppedDuringRunAreConverted()
    {
        app_->warnoverwrite = true;
        // An existing first.jpg makes the run stop at a question, which is the moment the hook
        // adds a row.
        testsupport::writeFile(dst("first.jpg"), "old");
        dialogs_->answers << kOverWrite;
        const QString late = savePicture(src("late.png"), 10, 10);
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, {savePicture(src("first.png"), 10, 10)});
        // addPaths during a run appends a row that the same run converts.
        dialogs_->onQuestion = [&](const QString &) { sheet->addPaths({late}); };
        QVERIFY(runToEnd(sheet));
        QVERIFY(QFileInfo::exists(dst("late.jpg")));
        // Both the first row and the late row count in the summary.
        QCOMPARE(dialogs_->asked.last(), QStringLiteral("2 files processed successfully. \n0 files failed to be read."));
    }

    void removedRowGetsNoMarkAndMovesNone()
    {
        // While row 0 is asked about, the user removes it: its result marks no other row.
        app_->warnoverwrite = true;
        // r0.jpg exists, so the run asks before writing row 0.
        testsupport::writeFile(dst("r0.jpg"), "old");
        dialogs_->answers << kOverWrite;
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, {savePicture(src("r0.png"), 10, 10), savePicture(src("r1.png"), 10, 10),
                    savePicture(src("r2.png"), 10, 10)});
        dialogs_->onQuestion = [&](const QString &) {
            sheet->LBFiles->clearSelection();
            sheet->LBFiles->item(0)->setSelected(true);
            // Removes the selected row, row 0, through the sheet's key handler while its question
            // is open.
            sheet->LBFiles_KeyDown(8);
        };
        QStringList shownNames;
        QList<batchProc::Mark> shown;
        dialogs_->onMessage = [&](const QString &) {
            shownNames = rowNames(sheet);
            shown = marks(sheet);
        };
        QVERIFY(runToEnd(sheet));
        // The row that moved up into the removed row's place is still converted.
        QCOMPARE(shownNames, QStringList({"r1.png", "r2.png"}));
        // The marks go to r1 and r2, now at rows 0 and 1; r0's result marks neither of them.
        QCOMPARE(shown, QList<batchProc::Mark>({batchProc::Mark::Done, batchProc::Mark::Done}));
        // r0's answer still applies: its output replaces the old bytes, although its row is gone.
        QVERIFY(readJpeg(dst("r0.jpg")).size() == QSize(10, 10));
        QVERIFY(QFileInfo::exists(dst("r1.jpg")));
        QVERIFY(QFileInfo::exists(dst("r2.jpg")));
    }

    // Rows taken out between two rows of a run, while the next row is not started yet: the run
    // goes on with the row that moved up into its place and converts no row twice.
    void removalBeforeTheNextRow_data()
    {
        QTest::addColumn<int>("row");  // the row removed once this many rows are marked
        QTest::newRow("first row, before the run starts") << 0;
        QTest::newRow("next row, after a mark") << 1;
    }
    void removalBeforeTheNextRow()
    {
        QFETCH(int, row);
        app_->warnoverwrite = false;
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, {savePicture(src("s0.png"), 10, 10), savePicture(src("s1.png"), 10, 10),
                    savePicture(src("s2.png"), 10, 10)});
        // Removes row r through the sheet's own key handler, with only that row selected.
        const auto removeRow = [&](int r) {
            sheet->LBFiles->clearSelection();
            sheet->LBFiles->item(r)->setSelected(true);
            sheet->LBFiles_KeyDown(8);
        };
        QStringList marked;
        // A direct connection records the name of each row at the moment it is marked.
        connect(sheet, &batchProc::rowMarked, this, [&](int r) { marked << sheet->LBFiles->item(r)->text(); });
        // Queued: after the row's mark, before the run takes its next row.
        connect(sheet, &batchProc::rowMarked, this, [&, row](int) {
            // Runs queued after a mark. With row 1 it removes s1 once s0 is marked; with row 0 it
            // never matches, because one mark is recorded by then.
            if (marked.size() == row)
                removeRow(row);
        }, Qt::QueuedConnection);
        sheet->PBProcess->click();
        // Row 0 is removed right after the click, before the run takes its first row.
        if (row == 0)
            removeRow(0);
        QVERIFY(QTest::qWaitFor([&] { return sheet.isNull(); }, kRunTimeout));
        // Either way the removed file is never marked, and the two others are.
        const QStringList kept = row == 0 ? QStringList({"s1.png", "s2.png"}) : QStringList({"s0.png", "s2.png"});
        QCOMPARE(marked, kept);
        QCOMPARE(dialogs_->asked.last(), QStringLiteral("2 files processed successfully. \n0 files failed to be read."));
        // The removed row's output is never written.
        QVERIFY(!QFileInfo::exists(dst(row == 0 ? "s0.jpg" : "s1.jpg")));
    }

    // ---- rows prepared ahead of their writes ----

    void preparingAheadTouchesNoFile()
    {
        // While the first row's question is open the rows after it are prepared, and the
        // destination holds nothing new: not a file, not a temporary one.
        app_->warnoverwrite = true;
        // An existing a0.jpg holds the run at its question while the later rows are prepared.
        testsupport::writeFile(dst("a0.jpg"), "old bytes");
        dialogs_->answers << kOverWrite;
        QStringList files;
        for (int i = 0; i < 4; ++i)
            files << savePicture(src(QString("a%1.png").arg(i)), 300, 200);
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, files);
        bool prepared = false;
        QStringList during;
        QByteArray oldBytes;
        dialogs_->onQuestion = [&](const QString &) {
            // Waits inside the question, which keeps the run paused, until all four rows are
            // prepared.
            prepared = QTest::qWaitFor([&] { return sheet->pipeline()->preparedCount() >= 4; }, kRunTimeout);
            // Only the old a0.jpg may be present. Hidden and system entries are listed too, so
            // temporary files would show.
            during = QDir(dst_->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
            oldBytes = readAll(dst("a0.jpg"));
        };
        QVERIFY(runToEnd(sheet));
        QVERIFY(prepared);
        QCOMPARE(during, QStringList({"a0.jpg"}));
        QCOMPARE(oldBytes, QByteArray("old bytes"));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(readJpeg(dst(QString("a%1.jpg").arg(i))).size(), QSize(300, 200));
    }

    void sourceChangedWhileTheQuestionIsOpen_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("rewritten in place") << false;
        QTest::newRow("replaced by a file of the same size and date") << true;
    }
    void sourceChangedWhileTheQuestionIsOpen()
    {
        // The row is prepared ahead while its question is open; then its source changes. What
        // is written is the source as it is at the write, never the picture read before.
        QFETCH(bool, replaced);
        app_->warnoverwrite = true;
        testsupport::writeFile(dst("a.jpg"), "old bytes");
        const QString source = savePicture(src("a.bmp"), 60, 40, Qt::red);  // a size fixed by its sides
        dialogs_->answers << kOverWrite;
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, {source});
        bool prepared = false;
        dialogs_->onQuestion = [&](const QString &) {
            prepared = QTest::qWaitFor([&] { return sheet->pipeline()->preparedCount() >= 1; }, kRunTimeout);
            // The source's times are read so that the replacing file can be given the same ones.
            struct stat before {};
            QCOMPARE(::stat(QFile::encodeName(source).constData(), &before), 0);
            if (replaced) {
                // Another file with the very size and date, moved over the source.
                const QString other = savePicture(src("b.bmp"), 60, 40, Qt::blue);
                QCOMPARE(QFileInfo(other).size(), QFileInfo(source).size());
                // Copies the access and modification times onto the other file, so both its size
                // and its times match the source.
                const timespec times[2] = {before.st_atim, before.st_mtim};
                QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), times, 0), 0);
                // rename puts the other file in the source's place in one step.
                QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(source).constData()), 0);
            } else {
                QTest::qWait(5);  // a later modification time
                QFile f(source);
                QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                // Rewrites the source in place with a blue picture of the same size.
                f.write(testsupport::qtWrite(testsupport::solid(60, 40, Qt::blue), "BMP"));
            }
        };
        QVERIFY(runToEnd(sheet));
        QVERIFY(prepared);
        const QImage out = readJpeg(dst("a.jpg"));
        QCOMPARE(out.size(), QSize(60, 40));
        // High blue and low red show the blue file, not the red one prepared before the question.
        QVERIFY2(qBlue(out.pixel(30, 20)) > 200 && qRed(out.pixel(30, 20)) < 60, "the source as it is now");
    }

    void sourceWrittenByAnEarlierRow()
    {
        // The second row's source is the first row's target: it converts what the first wrote,
        // not the file that was there when the run began.
        app_->warnoverwrite = false;
        // At 50 percent the first row writes a.jpg at 20 by 15.
        editor_->setScale(50);
        // A 400 by 320 JPEG sits at the first row's target and is listed as the second row.
        const QString inDestination = testsupport::writeFile(
            dst("a.jpg"), imaging::encodeJpeg(newPicture(400, 320).convertToFormat(QImage::Format_RGB32), 90));
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, {savePicture(src("a.png"), 40, 30, Qt::red), inDestination});
        QVERIFY(runToEnd(sheet));
        QCOMPARE(dialogs_->asked, QStringList({"2 files processed successfully. \n0 files failed to be read."}));
        const QImage out = readJpeg(dst("a.jpg"));
        // The second row reads the 20 by 15 file that the first row wrote. Half of that is 10 by
        // 7.5, rounded to 8; the old 400 by 320 file would have given 200 by 160.
        QCOMPARE(out.size(), QSize(10, 8));
        // Red shows that the source was the first row's output.
        QVERIFY(qRed(out.pixel(5, 4)) > 200 && qGreen(out.pixel(5, 4)) < 60);
    }

    void settingsChangedAfterPreparingAhead_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("scale") << "scale";
        QTest::newRow("watermark switched on") << "watermark";
    }
    void settingsChangedAfterPreparingAhead()
    {
        // Rows prepared with the settings of their time are prepared again when the settings
        // change before their write.
        QFETCH(QString, change);
        QImage wm(10, 10, QImage::Format_RGB32);
        wm.fill(Qt::black);
        // A black body on a white neutral pixel, placed left top. app_->watermark stays off until
        // the change.
        wm.setPixel(0, 0, qRgb(255, 255, 255));
        app_->watermarkimage = wm;
        app_->watermarkhalign = 0;
        app_->watermarkvalign = 0;
        app_->warnoverwrite = false;
        editor_->setScale(50);
        QStringList files;
        for (int i = 0; i < 3; ++i)
            files << savePicture(src(QString("c%1.png").arg(i)), 120, 80, Qt::white);
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, files);
        bool preparedAhead = false;
        // When row 0 is marked, the hook waits until two rows are prepared ahead and then changes
        // one setting.
        connect(sheet, &batchProc::rowMarked, this, [&](int row) {
            if (row != 0)
                return;
            preparedAhead = QTest::qWaitFor([&] { return sheet->pipeline()->preparedCount() >= 2; }, kRunTimeout);
            if (change == QLatin1String("scale"))
                editor_->setScale(25);
            else
                app_->watermark = true;
        });
        QVERIFY(runToEnd(sheet));
        QVERIFY(preparedAhead);
        const bool scaled = change == QLatin1String("scale");
        // Row 0 was written before the change: it has half size and is still white at (10, 10).
        QCOMPARE(readJpeg(dst("c0.jpg")).size(), QSize(60, 40));
        QVERIFY(qGray(readJpeg(dst("c0.jpg")).pixel(10, 10)) > 200);
        for (const char *name : {"c1.jpg", "c2.jpg"}) {
            const QImage out = readJpeg(dst(name));
            // Rows 1 and 2 follow the new setting. Either 25 percent of 120 by 80 gives 30 by 20,
            // or the mark darkens (10, 10).
            QCOMPARE(out.size(), scaled ? QSize(30, 20) : QSize(60, 40));
            if (!scaled)
                QVERIFY2(qGray(out.pixel(10, 10)) < 128, name);
        }
    }

    void cancelDuringQuestionWritesNothing()
    {
        app_->warnoverwrite = true;
        testsupport::writeFile(dst("q.jpg"), "old bytes");
        dialogs_->answers << kOverWrite;
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, {savePicture(src("q.png"), 10, 10), savePicture(src("after.png"), 10, 10)});
        // Cancel is pressed while the question waits, and the queued overwrite answer is still
        // returned.
        dialogs_->onQuestion = [&](const QString &) { sheet->PBCancel->click(); };
        sheet->PBProcess->click();
        QTRY_VERIFY_WITH_TIMEOUT(sheet.isNull(), kRunTimeout);
        testsupport::waitForPools();
        // Nothing is written after the cancel: the old bytes remain, and the next row is not
        // converted.
        QCOMPARE(readAll(dst("q.jpg")), QByteArray("old bytes"));
        QVERIFY(!QFileInfo::exists(dst("after.jpg")));
        QCOMPARE(dialogs_->asked, QStringList({"File Exists\nq.jpg already exists. Overwrite?"}));
    }

    void cancelDuringRun()
    {
        QStringList files;
        // Forty large files, so the run is still busy when Cancel is pressed. arg pads the numbers
        // to two digits, f00 to f39.
        for (int i = 0; i < 40; ++i)
            files << savePicture(src(QString("f%1.png").arg(i, 2, 10, QChar('0'))), 1200, 900,
                                 QColor(i * 5, 100, 200));
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, files);
        QSignalSpy marked(sheet.data(), &batchProc::rowMarked);
        sheet->PBProcess->click();
        // Waits until two rows are marked and a row is being converted.
        QTRY_VERIFY_WITH_TIMEOUT(marked.count() >= 2, kRunTimeout);
        QTRY_VERIFY(sheet->converting());
        sheet->PBCancel->click();
        QTRY_VERIFY(sheet.isNull());
        testsupport::waitForPools();
        QTest::qWait(20);  // anything the cancelled row might still deliver

        QVERIFY(dialogs_->asked.isEmpty());  // no summary
        // Only complete pictures in the destination, no temporary or partial file.
        const QStringList written = QDir(dst_->path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        // At least the two marked rows were written, but not all 40.
        QVERIFY(written.size() >= 2);
        QVERIFY(written.size() < files.size());
        for (const QString &name : written) {
            QVERIFY2(name.endsWith(QLatin1String(".jpg")), qPrintable(name));
            // Each file present must decode at full size, so a partial file would fail here.
            QCOMPARE(readJpeg(dst(name)).size(), QSize(1200, 900));
        }
    }

    void closingTheEditorCancelsTheRun()
    {
        QStringList files;
        for (int i = 0; i < 10; ++i)
            files << savePicture(src(QString("e%1.png").arg(i)), 800, 600);
        QPointer<batchProc> sheet = sheetWithDestination();
        add(sheet, files);
        sheet->PBProcess->click();
        QTRY_VERIFY(sheet->converting());
        // Deleting the editor deletes the sheet with it at once, so the pointer is already null on
        // the next line.
        delete editor_.data();
        QVERIFY(sheet.isNull());
        testsupport::waitForPools();
        QTest::qWait(20);
        // Whatever was written before the cancel must be complete.
        for (const QString &name : QDir(dst_->path()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            QCOMPARE(readJpeg(dst(name)).size(), QSize(800, 600));
    }

    void openBatchShowsAModalSheet()
    {
        // openBatch makes the sheet as a child of the editor.
        openBatch(editor_);
        auto *sheet = editor_->findChild<batchProc *>();
        QVERIFY(sheet);
        QVERIFY(sheet->isVisible());
        // The sheet is window-modal: it blocks its editor, not the whole application.
        QCOMPARE(sheet->windowModality(), Qt::WindowModal);
        QVERIFY(sheet->PBProcess->isDefault());
        // Esc is the Cancel button.
        QPointer<batchProc> gone(sheet);
        QTest::keyClick(sheet, Qt::Key_Escape);
        // Escape closes and deletes the sheet.
        QTRY_VERIFY(gone.isNull());
        // Every use makes a fresh sheet.
        openBatch(editor_);
        QPointer<batchProc> fresh = editor_->findChild<batchProc *>();
        QVERIFY(fresh);
        // The new sheet has neither the earlier rows nor the earlier destination.
        QCOMPARE(fresh->LBFiles->count(), 0);
        QVERIFY(fresh->DestinationFolder.isEmpty());
    }
};

QTEST_MAIN(tst_batch)
#include "tst_batch.moc"
