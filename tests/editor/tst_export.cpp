// Export and Export All: what is written (bytes, size, date, name), the overwrite question,
// failures that must leave no partial file and keep the old one, and export while a load runs.

#include "EditorFixture.h"
#include "TestSupport.h"

#include "core/App.h"
#include "core/ConversionPipeline.h"
#include "core/FileTypes1.h"
#include "core/PictureStuff.h"
#include "core/PictureMemory.h"
#include "core/Preferences.h"
#include "core/Render.h"
#include "core/Util.h"
#include "editor/StatusText.h"
#include "editor/Editor.h"
#include "editor/CancelButton.h"
#include "editor/ToolLabel.h"
#include "editor/mytext.h"
#include "editor/statuswindow.h"
#include "imaging/Imaging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QAction>
#include <QMenu>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kSkip = 0;
constexpr int kOverWrite = 2;
const QString kErrorCreatingFile = QStringLiteral("Error Creating File.");

using testsupport::solid;

constexpr auto readAll = &testsupport::readFile;

// The colour in the middle of a JPEG file.
QColor middleColour(const QString &path)
{
    const QImage img = imaging::decodeJpeg(readAll(path));
    if (img.isNull())
        return QColor();
    return img.pixelColor(img.width() / 2, img.height() / 2);
}

bool near(QColor a, QColor b)
{
    return a.isValid() && std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12
           && std::abs(a.blue() - b.blue()) < 12;
}

// The bytes Export must write for a picture under the given settings (no watermark).
QByteArray expectedBytes(const QImage &pic, int mode, int scale, int quality)
{
    const QImage scaled = renderScaled(pic, scaleFactor(ScaleMode(mode), scale, pic.width(), pic.height()), WatermarkSettings());
    return renderCompressed(scaled, quality).bytes;
}

QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Lowers the largest file this process may write, so that a write fails part way as on a full
// disk; restored when it goes out of scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    void (*previous_)(int) = nullptr;
    bool ok_ = false;
};

// Scripted dialogs that also let a test act at the moment a question is shown.
class HookedDialogs : public ScriptedDialogs {
public:
    std::function<void(const QString &)> onQuestion;

    int question(QWidget *parent, const QString &message, const QString &explanation, const QString &a,
                 const QString &c, const QString &alt, int defaultButton) override
    {
        if (onQuestion)
            onQuestion(message);
        return ScriptedDialogs::question(parent, message, explanation, a, c, alt, defaultButton);
    }
};

}  // namespace

class tst_export : public QObject {
    Q_OBJECT

    QTemporaryDir storeDir_;
    std::unique_ptr<App> app_;
    std::unique_ptr<HookedDialogs> dialogs_;
    std::unique_ptr<QTemporaryDir> out_;
    QPointer<Editor> editor_;

    // Adds an entry of picture data and selects it (the preview then shows it).
    void addEntry(const QImage &pic, const QString &name, const QDateTime &date = QDateTime::currentDateTime())
    {
        editor_->add(pic, name, date, QString());
        editor_->selectEntry(int(editor_->images.size()) - 1);
        QVERIFY(testsupport::settle(editor_));
    }
    QString outPath(const QString &name) const { return out_->filePath(name); }
    // Export All runs a step machine: waits until it has ended.
    void waitForExport()
    {
        QVERIFY(QTest::qWaitFor([&] { return !editor_ || !editor_->exporting(); }, 60000));
    }
    void exportAll()
    {
        editor_->saveall();
        waitForExport();
    }
    // Loads the files as entries, in order, and waits until the preview has settled.
    bool loadFiles(const QStringList &files)
    {
        QSignalSpy loaded(editor_.data(), &Editor::loadFinished);
        for (const QString &f : files)
            editor_->AddTofiles(f);
        editor_->runLoader();
        return (loaded.count() > 0 || loaded.wait(120000)) && testsupport::settle(editor_);
    }
    // Selects entry k, then another and k again: the preview shows k's rendering again from
    // what the window kept of it, without rendering anew.
    bool showAgainFromWhatWasKept(int k, int other)
    {
        editor_->selectEntry(k);
        if (!testsupport::settle(editor_))
            return false;
        editor_->selectEntry(other);
        if (!testsupport::settle(editor_))
            return false;
        editor_->selectEntry(k);
        return !editor_->renderingPending();
    }

private slots:
    void initTestCase()
    {
        app_ = testsupport::startApp(storeDir_.path());
    }
    void cleanupTestCase()
    {
        testsupport::stopApp(app_);
    }
    void init()
    {
        out_ = std::make_unique<QTemporaryDir>();
        dialogs_ = std::make_unique<HookedDialogs>();
        app_->warnoverwrite = true;
        app_->preserveDate = false;
        app_->watermark = false;
        app_->watermarkimage = QImage();
        app_->mode = ScaleMode::Percent;
        app_->setScale(100);
        app_->quality = 85;
        editor_ = new Editor();
        editor_->mode = ScaleMode::Percent;
        editor_->setScale(100);
        editor_->quality = 85;
    }
    void cleanup()
    {
        delete editor_.data();
        ConversionPipeline::pool()->waitForDone();
        testsupport::waitForPools();
        dialogs_.reset();
        out_.reset();
    }

    // ---- Export ----

    void exportWaitsForTheCommandsBeforeIt_data()
    {
        QTest::addColumn<bool>("moveAway");
        QTest::newRow("entry stays selected") << false;
        QTest::newRow("selection moved meanwhile") << true;
    }
    // Export is bound to its entry and its target: it is written in its turn, after the
    // rotation given before it (waiting for the entry's decode), whatever is selected by then.
    void exportWaitsForTheCommandsBeforeIt()
    {
        QFETCH(bool, moveAway);
        const testsupport::PoolThreads two(2);
        const testsupport::Watchdog dog(120, "an export behind a rotation waiting for its entry's decode");
        QTemporaryDir src;
        QStringList files;
        for (int i = 0; i < 4; ++i)  // each of its own size
            files << testsupport::writeFile(src.filePath(QStringLiteral("p%1.jpg").arg(i)),
                                            testsupport::jpegWithOrientation(testsupport::photoLike(1600 + 16 * i, 1200), 0));
        QSignalSpy loaded(editor_.data(), &Editor::loadFinished);
        editor_->AddTofiles(src.path());
        editor_->runLoader();
        QVERIFY(loaded.count() > 0 || loaded.wait(60000));
        QVERIFY(testsupport::settle(editor_));
        editor_->selectEntry(2);  // not kept beside the first entry: decoded now
        QVERIFY(editor_->renderingPending());

        QAction *right = nullptr;
        for (QAction *a : editor_->ToolRotate->TheMenu()->actions())
            if (a->objectName() == QLatin1String("Right"))
                right = a;
        QVERIFY(right);
        editor_->ToolRotate_Clicked(right);
        const QString target = outPath(QStringLiteral("chosen.jpg"));
        dialogs_->saveFiles << target;
        editor_->SaveImage();
        QVERIFY(!QFileInfo::exists(target));  // written in its turn, not waited for here
        if (moveAway)
            editor_->selectEntry(0);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(readAll(target),
                 expectedBytes(imaging::rotateRight(PictureStuff::GetAsCorrectedPicture(files[2])), 0, 100, 85));
    }

    void exportWritesTheEncoderBytes()
    {
        const QImage pic = testsupport::gradient(400, 300);
        addEntry(pic, QStringLiteral("Beach"));
        editor_->setScale(50);
        editor_->quality = 70;
        editor_->rerender(Editor::RenderStage::Scale);
        dialogs_->saveFiles << outPath(QStringLiteral("chosen.jpg"));

        editor_->SaveImage();
        QVERIFY(testsupport::settle(editor_));

        QCOMPARE(dialogs_->saveSuggestions, QStringList{QStringLiteral("Beach.jpg")});
        QVERIFY(dialogs_->asked.isEmpty());
        const QByteArray written = readAll(outPath(QStringLiteral("chosen.jpg")));
        QCOMPARE(written, expectedBytes(pic, 0, 50, 70));
        int w = 0, h = 0;
        QVERIFY(imaging::jpegSize(written, &w, &h));
        QCOMPARE(QSize(w, h), QSize(200, 150));
        // The size line counts exactly the bytes written.
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->sizeinfo->text, fileSizeText(written.size()));
        QCOMPARE(editor_->dimensioninfo->text, dimensionText(200, 150));
    }

    void exportUsesTheEditorsOwnSettings()
    {
        const QImage pic = testsupport::gradient(800, 400);
        addEntry(pic, QStringLiteral("Wide"));
        app_->mode = ScaleMode::Percent;
        app_->setScale(10);
        app_->quality = 20;
        editor_->mode = ScaleMode::FitLongestSide;
        editor_->setScale(300);
        editor_->quality = 90;
        dialogs_->saveFiles << outPath(QStringLiteral("Wide.jpg"));
        editor_->SaveImage();
        QVERIFY(testsupport::settle(editor_));
        const QByteArray written = readAll(outPath(QStringLiteral("Wide.jpg")));
        QCOMPARE(written, expectedBytes(pic, 1, 300, 90));
        int w = 0, h = 0;
        QVERIFY(imaging::jpegSize(written, &w, &h));
        QCOMPARE(QSize(w, h), QSize(300, 150));
    }

    void exportCancelledOrEmptyDoesNothing()
    {
        // Empty list: not even the dialog.
        QCOMPARE(editor_->_FileSave_Action(), false);
        QVERIFY(dialogs_->saveSuggestions.isEmpty());

        addEntry(solid(40, 30, Qt::red), QStringLiteral("Red"));
        editor_->SaveImage();  // no answer queued: cancelled
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(dialogs_->saveSuggestions.size(), 1);
        QVERIFY(entriesOf(out_->path()).isEmpty());
        QVERIFY(dialogs_->asked.isEmpty());
    }

    void exportProposesTheCurrentName()
    {
        addEntry(solid(40, 30, Qt::red), QStringLiteral("Beach.old"));
        editor_->images[0]->name = QStringLiteral("Renamed");
        editor_->ToolExport_Clicked(nullptr);
        QCOMPARE(dialogs_->saveSuggestions, QStringList{QStringLiteral("Renamed.jpg")});
    }

    void exportThatCannotRenderWritesNothing_data()
    {
        QTest::addColumn<bool>("sourceGone");
        QTest::newRow("a mode that gives no output size") << false;
        QTest::newRow("the source file deleted while the preview shows it") << true;
    }
    void exportThatCannotRenderWritesNothing()
    {
        QFETCH(bool, sourceGone);
        QTemporaryDir src;
        if (sourceGone) {
            const QString file = testsupport::writeFile(src.filePath(QStringLiteral("Red.jpg")),
                                                        testsupport::jpegWithOrientation(solid(40, 30, Qt::red), 0));
            QVERIFY(loadFiles({file}));
            QVERIFY(QFile::remove(file));
        } else {
            addEntry(solid(40, 30, Qt::red), QStringLiteral("Red"));
            editor_->mode = ScaleMode(2);
        }
        dialogs_->saveFiles << outPath(QStringLiteral("Red.jpg"));
        editor_->SaveImage();
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(dialogs_->asked, QStringList{QStringLiteral("Could not Render Image: Red.")});
        QVERIFY(entriesOf(out_->path()).isEmpty());
    }

    void exportIntoAMissingFolderReports()
    {
        addEntry(solid(40, 30, Qt::red), QStringLiteral("Red"));
        dialogs_->saveFiles << outPath(QStringLiteral("gone/Red.jpg"));
        editor_->SaveImage();
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(dialogs_->asked, QStringList{kErrorCreatingFile});
        QVERIFY(entriesOf(out_->path()).isEmpty());
    }

    // ---- Export of one entry, away from the GUI thread ----

    void largeExportLeavesTheWindowAnswering_data()
    {
        QTest::addColumn<bool>("shownAgain");
        QTest::newRow("the preview's own rendering") << false;
        QTest::newRow("a rendering shown again from what was kept") << true;
    }
    void largeExportLeavesTheWindowAnswering()
    {
        // An 18-megapixel photo: while its export is on its way the window takes the user's
        // input at once, and the file is that entry's preview to the byte, whether the
        // preview's data is at hand or the file is made again on the pool.
        QFETCH(bool, shownAgain);
        const testsupport::PoolThreads two(2);
        const testsupport::Watchdog dog(300, "the export of an 18-megapixel entry");
        QTemporaryDir src;
        const QString big = testsupport::writeFile(src.filePath(QStringLiteral("big.jpg")),
                                                   testsupport::jpegWithOrientation(testsupport::photoLike(5184, 3456), 0));
        const QString small = testsupport::writeFile(src.filePath(QStringLiteral("small.jpg")),
                                                     testsupport::jpegWithOrientation(testsupport::photoLike(640, 480), 0));
        QVERIFY(loadFiles({big, small}));
        if (shownAgain) {
            QVERIFY(showAgainFromWhatWasKept(0, 1));
        } else {
            editor_->selectEntry(0);
            QVERIFY(testsupport::settle(editor_));
        }
        const QString sizeLine = editor_->sizeinfo->text;
        const QString target = outPath(QStringLiteral("big-out.jpg"));
        dialogs_->saveFiles << target;

        editor_->SaveImage();
        QVERIFY(!editor_->idle());  // on its way, not done here
        QTest::keyClick(editor_.data(), Qt::Key_Down);
        QCOMPARE(editor_->selected, 1);  // the key acted at once
        QVERIFY(testsupport::settle(editor_));

        const QByteArray written = readAll(target);
        QCOMPARE(written, expectedBytes(PictureStuff::GetAsCorrectedPicture(big), 0, 100, 85));
        QCOMPARE(sizeLine, fileSizeText(written.size()));
        QVERIFY(dialogs_->asked.isEmpty());
    }

    void exportAsksTheMemoryOwner_data()
    {
        QTest::addColumn<bool>("previewShowsIt");
        QTest::addColumn<bool>("closeWhileWaiting");
        QTest::newRow("the preview's data: written without new memory") << true << false;
        QTest::newRow("made again once its memory is granted") << false << false;
        QTest::newRow("window closed while it waits: nothing written") << false << true;
    }
    void exportAsksTheMemoryOwner()
    {
        // Work elsewhere holds the whole limit. The preview's own data is written at once; a file
        // made again waits for its memory, and closing the window meanwhile writes nothing.
        QFETCH(bool, previewShowsIt);
        QFETCH(bool, closeWhileWaiting);
        testsupport::MemoryLimit limit(qint64(64) << 20);
        QTemporaryDir src;
        QStringList files;
        for (int i = 0; i < 2; ++i)
            files << testsupport::writeFile(src.filePath(QStringLiteral("p%1.jpg").arg(i)),
                                            testsupport::jpegWithOrientation(testsupport::photoLike(1600 + 16 * i, 1200), 0));
        QVERIFY(loadFiles(files));
        if (previewShowsIt) {
            editor_->selectEntry(0);
            QVERIFY(testsupport::settle(editor_));
        } else {
            QVERIFY(showAgainFromWhatWasKept(0, 1));
        }
        const QByteArray expected = expectedBytes(PictureStuff::GetAsCorrectedPicture(files[0]), 0, 100, 85);
        PictureMemory::Lease elsewhere = PictureMemory::instance().take(qint64(64) << 20);
        const QString target = outPath(QStringLiteral("out.jpg"));
        dialogs_->saveFiles << target;

        editor_->SaveImage();
        if (!previewShowsIt) {
            QTest::qWait(100);
            QVERIFY(!editor_->idle());
            QVERIFY(entriesOf(out_->path()).isEmpty());
            if (closeWhileWaiting) {
                editor_->close();
                QVERIFY(editor_->idle());
            }
            elsewhere.release();
        }
        QVERIFY(testsupport::settle(editor_));
        testsupport::waitForPools();
        QTest::qWait(20);  // anything a closed window's export might still deliver
        if (closeWhileWaiting) {
            QVERIFY(entriesOf(out_->path()).isEmpty());  // no file, no temporary one either
        } else {
            QCOMPARE(entriesOf(out_->path()), QStringList{QStringLiteral("out.jpg")});
            QCOMPARE(readAll(target), expected);
        }
        QVERIFY(dialogs_->asked.isEmpty());
    }

    void exportsInARowAreWrittenInTheOrderGiven()
    {
        // While a load runs (no rendering follows the selection) the user exports B, then A
        // (whose rendering the preview still shows) to the same file, then B to another: each
        // export completes, and the file given twice holds the later one.
        const QImage a = testsupport::gradient(300, 200);
        const QImage b = testsupport::photoLike(200, 300);
        addEntry(a, QStringLiteral("A"));
        addEntry(b, QStringLiteral("B"));
        editor_->selectEntry(0);
        QVERIFY(testsupport::settle(editor_));
        editor_->suspendUpdate = true;
        dialogs_->saveFiles << outPath(QStringLiteral("one.jpg")) << outPath(QStringLiteral("one.jpg"))
                            << outPath(QStringLiteral("two.jpg"));

        editor_->selectEntry(1);
        editor_->SaveImage();
        editor_->selectEntry(0);
        editor_->SaveImage();
        editor_->selectEntry(1);
        editor_->SaveImage();
        QVERIFY(testsupport::settle(editor_));
        editor_->suspendUpdate = false;

        QCOMPARE(entriesOf(out_->path()), (QStringList{QStringLiteral("one.jpg"), QStringLiteral("two.jpg")}));
        QCOMPARE(readAll(outPath(QStringLiteral("one.jpg"))), expectedBytes(a, 0, 100, 85));
        QCOMPARE(readAll(outPath(QStringLiteral("two.jpg"))), expectedBytes(b, 0, 100, 85));
        QVERIFY(dialogs_->asked.isEmpty());
    }

    // ---- Export All ----

    void exportAllWritesEveryEntry()
    {
        const QImage a = solid(300, 200, QColor(200, 30, 30));
        const QImage b = solid(200, 300, QColor(30, 200, 30));
        const QImage c = solid(100, 100, QColor(30, 30, 200));
        addEntry(a, QStringLiteral("A"));
        addEntry(b, QStringLiteral("B"));
        addEntry(c, QStringLiteral("Beach.old"));
        editor_->selectEntry(1);
        QVERIFY(testsupport::settle(editor_));
        editor_->setScale(50);
        editor_->quality = 60;
        dialogs_->folders << out_->path();

        QCOMPARE(editor_->_FileSaveAll_Action(), false);
        waitForExport();

        QCOMPARE(entriesOf(out_->path()),
                 (QStringList{QStringLiteral("A.jpg"), QStringLiteral("B.jpg"), QStringLiteral("Beach.old.jpg")}));
        QCOMPARE(readAll(outPath(QStringLiteral("A.jpg"))), expectedBytes(a, 0, 50, 60));
        QCOMPARE(readAll(outPath(QStringLiteral("B.jpg"))), expectedBytes(b, 0, 50, 60));
        QCOMPARE(readAll(outPath(QStringLiteral("Beach.old.jpg"))), expectedBytes(c, 0, 50, 60));
        QVERIFY(dialogs_->asked.isEmpty());
        // The preview shows the selected entry again.
        QCOMPARE(editor_->originalPicture(), b);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->scaledPicture().size(), QSize(100, 150));
        QCOMPARE(editor_->dimensioninfo->text, dimensionText(100, 150));
    }

    void exportAllWritesWhatThePreviewRenders_data()
    {
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("orientation");
        QTest::newRow("25%") << 25 << 1;
        QTest::newRow("50%") << 50 << 1;
        QTest::newRow("50%, turned") << 50 << 6;
        QTest::newRow("25%, turned") << 25 << 8;
    }
    void exportAllWritesWhatThePreviewRenders()
    {
        // Entries read from JPEG files, none of them selected while Export All writes it: each
        // file is, to the byte, what the preview renders for that entry under the same settings.
        QFETCH(int, scale);
        QFETCH(int, orientation);
        app_->warnoverwrite = false;
        QTemporaryDir src;
        QStringList files;
        for (int i = 0; i < 3; ++i) {
            const QImage pic = testsupport::photoLike(640 + 24 * i, 480 - 8 * i);
            files << testsupport::writeFile(src.filePath(QStringLiteral("p%1.jpg").arg(i)),
                                            testsupport::jpegWithOrientation(pic, orientation));
            editor_->AddTofiles(files.last());
        }
        QSignalSpy loaded(editor_.data(), &Editor::loadFinished);
        editor_->runLoader();
        QVERIFY(loaded.wait(60000));
        editor_->setScale(scale);
        editor_->quality = 85;
        editor_->selectEntry(0);
        QVERIFY(testsupport::settle(editor_));
        dialogs_->folders << out_->path();

        exportAll();

        for (int i = 0; i < 3; ++i) {
            const QByteArray written = readAll(outPath(QStringLiteral("p%1.jpg").arg(i)));
            QCOMPARE(written, expectedBytes(PictureStuff::GetAsCorrectedPicture(files[i]), 0, scale, 85));
            // The size line of the entry's preview counts these very bytes.
            editor_->selectEntry(i);
            QVERIFY(testsupport::settle(editor_));
            QCOMPARE(editor_->sizeinfo->text, fileSizeText(written.size()));
        }
    }

    void exportAllEndsDescribingTheSelectedEntry()
    {
        // The preview was settled before the run; the run writes other entries of other sizes.
        app_->warnoverwrite = false;
        addEntry(solid(300, 200, Qt::red), QStringLiteral("A"));
        addEntry(solid(120, 80, Qt::green), QStringLiteral("B"));
        addEntry(solid(64, 48, Qt::blue), QStringLiteral("C"));
        editor_->selectEntry(0);
        QVERIFY(testsupport::settle(editor_));
        const QString sizeLine = editor_->sizeinfo->text;
        dialogs_->folders << out_->path();
        exportAll();
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->dimensioninfo->text, dimensionText(300, 200));
        QCOMPARE(editor_->sizeinfo->text, sizeLine);
        QCOMPARE(editor_->scaledPicture().size(), QSize(300, 200));
    }

    void exportAllCancelledOrEmpty()
    {
        exportAll();  // cancelled chooser
        dialogs_->folders << out_->path();
        exportAll();  // empty list: the chooser, then nothing
        QVERIFY(dialogs_->folders.isEmpty());
        QVERIFY(entriesOf(out_->path()).isEmpty());
        QVERIFY(dialogs_->asked.isEmpty());
    }

    void overwrite_data()
    {
        QTest::addColumn<bool>("warn");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("Skip") << true << QList<int>{kSkip} << true << false;
        QTest::newRow("Return presses Skip") << true << QList<int>{} << true << false;
        QTest::newRow("OverWrite") << true << QList<int>{kOverWrite} << true << true;
        QTest::newRow("no warning") << false << QList<int>{} << false << true;
    }
    void overwrite()
    {
        QFETCH(bool, warn);
        QFETCH(QList<int>, answers);
        QFETCH(bool, asked);
        QFETCH(bool, replaced);
        app_->warnoverwrite = warn;
        const QString old = testsupport::writeFile(outPath(QStringLiteral("Beach.jpg")), "old bytes");
        const QDateTime oldTime(QDate(2005, 6, 7), QTime(8, 9, 10));
        QVERIFY(setFileCreationDate(old, oldTime));
        const QImage pic = solid(60, 40, Qt::red);
        addEntry(pic, QStringLiteral("Beach"));
        addEntry(solid(60, 40, Qt::green), QStringLiteral("Other"));
        dialogs_->folders << out_->path();
        dialogs_->answers = answers;

        exportAll();

        QCOMPARE(dialogs_->asked,
                 asked ? QStringList{QStringLiteral("File Exists\nBeach already exists. Overwrite?")} : QStringList{});
        if (replaced) {
            QCOMPARE(readAll(old), expectedBytes(pic, 0, 100, 85));
        } else {
            QCOMPARE(readAll(old), QByteArray("old bytes"));
            QCOMPARE(QFileInfo(old).lastModified(), oldTime);
        }
        // A skipped entry does not end the run.
        QVERIFY(QFileInfo::exists(outPath(QStringLiteral("Other.jpg"))));
    }

    void twoEntriesWithOneName()
    {
        const QImage first = solid(60, 40, Qt::red);
        const QImage second = solid(60, 40, Qt::blue);
        addEntry(first, QStringLiteral("Same"));
        addEntry(second, QStringLiteral("Same"));
        dialogs_->folders << out_->path() << out_->path();

        // With the warning the second asks (the first one's file exists now).
        dialogs_->answers << kSkip;
        exportAll();
        QCOMPARE(dialogs_->asked, QStringList{QStringLiteral("File Exists\nSame already exists. Overwrite?")});
        QVERIFY(near(middleColour(outPath(QStringLiteral("Same.jpg"))), Qt::red));

        // Without it the second silently replaces the first.
        QFile::remove(outPath(QStringLiteral("Same.jpg")));
        app_->warnoverwrite = false;
        exportAll();
        QCOMPARE(dialogs_->asked.size(), 1);
        QVERIFY(near(middleColour(outPath(QStringLiteral("Same.jpg"))), Qt::blue));
    }

    void verifyOverwriteAnswers()
    {
        dialogs_->answers << kOverWrite << kSkip;
        QVERIFY(editor_->verifyOverwrite(QStringLiteral("Beach.jpg")));
        QVERIFY(!editor_->verifyOverwrite(QStringLiteral("Beach.jpg")));
        QVERIFY(!editor_->verifyOverwrite(QStringLiteral("Beach.jpg")));  // Return: Skip
        QCOMPARE(dialogs_->asked.first(), QStringLiteral("File Exists\nBeach.jpg already exists. Overwrite?"));
        QCOMPARE(dialogs_->cautioned, dialogs_->asked);  // under the caution sign
    }

    // ---- names that are not one file name ----

    void namesStayInsideTheFolder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("file");
        QTest::newRow("slash") << QStringLiteral("a/b") << QStringLiteral("a_b.jpg");
        QTest::newRow("up") << QStringLiteral("../evil") << QStringLiteral(".._evil.jpg");
        QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("...jpg");
        QTest::newRow("absolute") << QStringLiteral("/tmp/x") << QStringLiteral("_tmp_x.jpg");
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << QStringLiteral("a_b.jpg");
    }
    void namesStayInsideTheFolder()
    {
        QFETCH(QString, name);
        QFETCH(QString, file);
        // The chosen folder is one level down, so that anything written above it shows.
        const QString folder = outPath(QStringLiteral("dest"));
        QVERIFY(QDir().mkpath(folder));
        addEntry(solid(30, 20, Qt::red), name);
        dialogs_->folders << folder;
        exportAll();
        QCOMPARE(entriesOf(folder), QStringList{file});
        QCOMPARE(entriesOf(out_->path()), QStringList{QStringLiteral("dest")});
        QCOMPARE(editor_->images[0]->name, name);  // the entry keeps its name

        editor_->SaveImage();  // cancelled: only the proposal matters
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(dialogs_->saveSuggestions, QStringList{file});
    }

    // ---- failures ----

    void failedCreateStopsAndKeepsWhatWasThere_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("missing folder") << QStringLiteral("missing");
        QTest::newRow("folder in the way") << QStringLiteral("dir");
        QTest::newRow("read-only folder") << QStringLiteral("readonly");
    }
    void failedCreateStopsAndKeepsWhatWasThere()
    {
        QFETCH(QString, how);
        app_->warnoverwrite = false;
        QString folder = out_->path();
        if (how == QLatin1String("missing")) {
            folder = outPath(QStringLiteral("vanished"));
        } else if (how == QLatin1String("dir")) {
            QVERIFY(QDir().mkpath(outPath(QStringLiteral("A.jpg/inside"))));
        } else {
            if (geteuid() == 0)
                QSKIP("permissions do not stop root");
            testsupport::writeFile(outPath(QStringLiteral("A.jpg")), "old bytes");
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        addEntry(solid(30, 20, Qt::red), QStringLiteral("A"));
        addEntry(solid(30, 20, Qt::green), QStringLiteral("B"));
        editor_->selectEntry(0);
        QVERIFY(testsupport::settle(editor_));
        const QStringList before = entriesOf(out_->path());
        dialogs_->folders << folder;

        exportAll();

        QFile::setPermissions(out_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // One message, and the run stopped there: B was not written either.
        QCOMPARE(dialogs_->asked, QStringList{kErrorCreatingFile});
        QCOMPARE(entriesOf(out_->path()), before);
        if (how == QLatin1String("dir"))
            QVERIFY(QFileInfo(outPath(QStringLiteral("A.jpg/inside"))).isDir());
        if (how == QLatin1String("readonly"))
            QCOMPARE(readAll(outPath(QStringLiteral("A.jpg"))), QByteArray("old bytes"));
        QCOMPARE(editor_->originalPicture(), solid(30, 20, Qt::red));
    }

    void fullDiskLeavesTheOldFile()
    {
        app_->warnoverwrite = false;
        const QString target = testsupport::writeFile(outPath(QStringLiteral("Big.jpg")), "old bytes");
        addEntry(testsupport::gradient(400, 400), QStringLiteral("Big"));
        const QByteArray bytes = expectedBytes(testsupport::gradient(400, 400), 0, 100, 85);
        QVERIFY(bytes.size() > 4096);
        dialogs_->folders << out_->path();
        dialogs_->saveFiles << target;
        {
            FileSizeLimit limit(2048);  // writes beyond 2 KB fail, as on a full disk
            QVERIFY(limit.ok());
            exportAll();
            editor_->SaveImage();
            QVERIFY(testsupport::settle(editor_));
        }
        QCOMPARE(dialogs_->asked, (QStringList{kErrorCreatingFile, kErrorCreatingFile}));
        QCOMPARE(readAll(target), QByteArray("old bytes"));
        QCOMPARE(entriesOf(out_->path()), QStringList{QStringLiteral("Big.jpg")});  // no temporary left
    }

    void failureAtTheThirdOfFive()
    {
        app_->warnoverwrite = false;
        QTemporaryDir src;
        const QString cFile = src.filePath(QStringLiteral("c.png"));
        QVERIFY(solid(50, 50, Qt::blue).save(cFile, "PNG"));
        addEntry(solid(50, 50, Qt::red), QStringLiteral("a"));
        addEntry(solid(50, 50, Qt::green), QStringLiteral("b"));
        editor_->handleFile(cFile);
        QVERIFY(testsupport::settle(editor_));
        QCOMPARE(editor_->images.size(), size_t(3));
        QCOMPARE(editor_->images[2]->file, cFile);
        addEntry(solid(50, 50, Qt::yellow), QStringLiteral("d"));
        addEntry(solid(50, 50, Qt::magenta), QStringLiteral("e"));
        editor_->selectEntry(1);
        QVERIFY(testsupport::settle(editor_));
        QVERIFY(QFile::remove(cFile));  // the source went away after it was listed
        dialogs_->folders << out_->path();

        exportAll();

        QCOMPARE(dialogs_->asked, QStringList{QStringLiteral("Could not Render Image: c.")});
        QCOMPARE(entriesOf(out_->path()), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("b.jpg")}));
        QCOMPARE(editor_->originalPicture(), solid(50, 50, Qt::green));
        QCOMPARE(editor_->dimensioninfo->text, dimensionText(50, 50));
    }

    // ---- dates ----

    void preserveDate_data()
    {
        QTest::addColumn<bool>("preserve");
        QTest::newRow("on") << true;
        QTest::newRow("off") << false;
    }
    void preserveDate()
    {
        QFETCH(bool, preserve);
        app_->preserveDate = preserve;
        const QDateTime when(QDate(2001, 2, 3), QTime(4, 5, 6));
        addEntry(solid(30, 20, Qt::red), QStringLiteral("Dated"), when);
        dialogs_->folders << out_->path();
        dialogs_->saveFiles << outPath(QStringLiteral("one.jpg"));
        const QDateTime start = QDateTime::currentDateTime().addSecs(-5);
        exportAll();
        editor_->SaveImage();
        QVERIFY(testsupport::settle(editor_));
        for (const QString &f : {QStringLiteral("Dated.jpg"), QStringLiteral("one.jpg")}) {
            const QDateTime got = QFileInfo(outPath(f)).lastModified();
            if (preserve)
                QCOMPARE(got, when);
            else
                QVERIFY2(got >= start, qPrintable(f));
        }
    }

    void preserveDateOfALoadedFile()
    {
        // An entry read from a file gives Export and Export All its modification time to the
        // nanosecond.
        app_->preserveDate = true;
        const QString source = testsupport::writeFile(out_->filePath(QStringLiteral("in/Dated.jpg")),
                                                      testsupport::jpegWithOrientation(solid(30, 20, Qt::red), 0));
        QVERIFY(testsupport::setModificationTime(source, 981173106, 123456789));
        QSignalSpy loaded(editor_.data(), &Editor::loadFinished);
        editor_->AddTofiles(source);
        editor_->runLoader();
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 30000);
        QCOMPARE(int(editor_->images.size()), 1);
        dialogs_->folders << out_->path();
        dialogs_->saveFiles << outPath(QStringLiteral("one.jpg"));
        exportAll();
        editor_->SaveImage();
        QVERIFY(testsupport::settle(editor_));
        const std::pair<qint64, long> stamp(981173106, 123456789);
        QCOMPARE(testsupport::modificationTime(outPath(QStringLiteral("Dated.jpg"))), stamp);
        QCOMPARE(testsupport::modificationTime(outPath(QStringLiteral("one.jpg"))), stamp);
    }

    // ---- Export All as a step machine ----

    void exportAllRunsStepByStepWithTheSheet()
    {
        app_->warnoverwrite = false;
        for (const char *name : {"one", "two", "three", "four"})
            addEntry(solid(64, 48, Qt::red), QString::fromLatin1(name));
        dialogs_->folders << out_->path();
        QSignalSpy finished(editor_.data(), &Editor::exportFinished);
        statuswindow *sheet = statuswindow::instance();
        QStringList shownNames;
        auto conn = connect(sheet->ProgressBar1, &QProgressBar::valueChanged, this, [&](int value) {
            if (value > 0)
                shownNames << sheet->statusText->text();
        });

        editor_->saveall();
        // The window is live at once: the entries are written in later turns of the event loop.
        QVERIFY(editor_->exporting());
        QVERIFY(entriesOf(out_->path()).isEmpty());
        QVERIFY(sheet->isVisible());
        QVERIFY(sheet->windowTitle().startsWith(QLatin1String("Export")));
        QCOMPARE(sheet->maximum(), 4);
        editor_->saveall();  // a second one while it runs starts nothing
        QCOMPARE(dialogs_->folders.size(), 0);
        QVERIFY(finished.wait(60000));
        disconnect(conn);

        QVERIFY(!editor_->exporting());
        QCOMPARE(finished.count(), 1);
        QVERIFY(!sheet->isVisible());
        QCOMPARE(sheet->value(), 4);
        QCOMPARE(shownNames, (QStringList{"one", "two", "three", "four"}));
        QCOMPARE(entriesOf(out_->path()), (QStringList{"four.jpg", "one.jpg", "three.jpg", "two.jpg"}));
    }

    void loadDuringExportAllHasTheSheetInTurn_data()
    {
        QTest::addColumn<bool>("escapeOnTheSheet");
        QTest::newRow("Escape on the sheet") << true;
        QTest::newRow("Escape on the editor under it") << false;
    }
    void loadDuringExportAllHasTheSheetInTurn()
    {
        // A load that starts while Export All runs owns the sheet until it ends; then the sheet
        // shows the export again, with its own name and bar. Escape during the load cancels the
        // load, not the export.
        QFETCH(bool, escapeOnTheSheet);
        for (int i = 0; i < 3; ++i)
            addEntry(solid(60, 40, Qt::red), QStringLiteral("e%1").arg(i));
        testsupport::writeFile(outPath("e1.jpg"), "old");
        QTemporaryDir src;
        for (int i = 0; i < 4; ++i)
            QVERIFY(solid(30, 20, Qt::blue).save(src.filePath(QStringLiteral("late%1.png").arg(i)), "PNG"));
        statuswindow *sheet = statuswindow::instance();
        QString titleDuringLoad, titleAfterLoad;
        bool visibleAfterLoad = false;
        int maximumAfterLoad = -1, valueAfterLoad = -1;
        dialogs_->answers << kOverWrite;
        dialogs_->onQuestion = [&](const QString &) {
            for (int i = 0; i < 4; ++i)
                editor_->AddTofiles(src.filePath(QStringLiteral("late%1.png").arg(i)));
            QSignalSpy loaded(editor_.data(), &Editor::loadFinished);
            editor_->runLoader();
            titleDuringLoad = sheet->windowTitle();
            QTest::keyClick(escapeOnTheSheet ? static_cast<QWidget *>(sheet) : editor_.data(), Qt::Key_Escape);
            // A cancel may end the load at once (it waited for nothing), or once its file is read.
            QVERIFY(loaded.count() > 0 || loaded.wait(60000));
            titleAfterLoad = sheet->windowTitle();
            visibleAfterLoad = sheet->isVisible();
            maximumAfterLoad = sheet->maximum();
            valueAfterLoad = sheet->value();
        };
        dialogs_->folders << out_->path();
        exportAll();

        QCOMPARE(titleDuringLoad, QStringLiteral("Loading..."));
        QCOMPARE(titleAfterLoad, QStringLiteral("Export All"));
        QVERIFY(visibleAfterLoad);
        QCOMPARE(maximumAfterLoad, 3);
        QCOMPARE(valueAfterLoad, 1);
        // The load stopped before its first file; the export wrote every entry.
        QCOMPARE(editor_->images.size(), size_t(3));
        for (const char *name : {"e0.jpg", "e1.jpg", "e2.jpg"})
            QVERIFY2(near(middleColour(outPath(name)), Qt::red), name);
        QVERIFY(!sheet->isVisible());
        QVERIFY(!sheet->CancelButton1->clicked);
    }

    void cancelStopsAfterTheEntryInProgress()
    {
        // The user presses Cancel while the second entry's question is open: that entry is
        // still written, the ones after it are not.
        app_->warnoverwrite = true;
        testsupport::writeFile(outPath("e1.jpg"), "old bytes");
        for (int i = 0; i < 6; ++i)
            addEntry(testsupport::gradient(400, 300), QStringLiteral("e%1").arg(i));
        editor_->selectEntry(2);
        dialogs_->folders << out_->path();
        dialogs_->answers << kOverWrite;
        statuswindow *sheet = statuswindow::instance();
        dialogs_->onQuestion = [&](const QString &) {
            QTest::mouseClick(sheet->CancelButton1, Qt::LeftButton, {}, QPoint(6, 6));
        };
        exportAll();
        QCOMPARE(entriesOf(out_->path()), (QStringList{"e0.jpg", "e1.jpg"}));
        QCOMPARE(readAll(outPath("e1.jpg")), expectedBytes(testsupport::gradient(400, 300), 0, 100, 85));
        QCOMPARE(dialogs_->asked, QStringList{QStringLiteral("File Exists\ne1 already exists. Overwrite?")});
        QVERIFY(!sheet->CancelButton1->clicked);  // seen, and not carried over to a later run
        QCOMPARE(editor_->originalPicture(), testsupport::gradient(400, 300));
    }

    void entriesFollowedByIdentity()
    {
        // While the first entry's question is open the user removes that entry and adds one:
        // every other entry is still written, and the new one too.
        app_->warnoverwrite = true;
        testsupport::writeFile(outPath("A.jpg"), "old bytes");
        addEntry(solid(40, 30, Qt::red), QStringLiteral("A"));
        addEntry(solid(40, 30, Qt::green), QStringLiteral("B"));
        addEntry(solid(40, 30, Qt::blue), QStringLiteral("C"));
        editor_->selectEntry(0);
        dialogs_->folders << out_->path();
        dialogs_->answers << kOverWrite;
        dialogs_->onQuestion = [&](const QString &) {
            editor_->removeSelected();
            editor_->add(solid(40, 30, Qt::yellow), QStringLiteral("D"), QDateTime::currentDateTime(), QString());
        };
        exportAll();
        QCOMPARE(entriesOf(out_->path()), (QStringList{"A.jpg", "B.jpg", "C.jpg", "D.jpg"}));
        QVERIFY(near(middleColour(outPath("A.jpg")), Qt::red));
        QVERIFY(near(middleColour(outPath("B.jpg")), Qt::green));
        QVERIFY(near(middleColour(outPath("D.jpg")), Qt::yellow));
    }

    void entryReadsWhatAnEarlierOneWrote()
    {
        // The second entry's file is the first entry's output: it is read after that write.
        app_->warnoverwrite = false;
        const QString file = testsupport::writeFile(outPath("x.jpg"), imaging::encodeJpeg(solid(80, 60, Qt::blue), 90));
        addEntry(solid(80, 60, Qt::red), QStringLiteral("x"));
        editor_->handleFile(file);
        QCOMPARE(editor_->images.size(), size_t(2));
        QCOMPARE(editor_->images[1]->name, QStringLiteral("x"));
        dialogs_->folders << out_->path();
        exportAll();
        QVERIFY(near(middleColour(outPath("x.jpg")), Qt::red));
        QVERIFY(dialogs_->asked.isEmpty());
    }

    void closingTheWindowEndsExportAll()
    {
        app_->warnoverwrite = false;
        for (int i = 0; i < 8; ++i)
            addEntry(testsupport::gradient(600, 400), QStringLiteral("c%1").arg(i));
        dialogs_->folders << out_->path();
        QSignalSpy finished(editor_.data(), &Editor::exportFinished);
        editor_->saveall();
        QVERIFY(editor_->exporting());
        editor_->close();
        QCOMPARE(finished.count(), 1);
        QVERIFY(!editor_->exporting());
        testsupport::waitForPools();
        QTest::qWait(20);  // anything the ended run might still deliver
        QVERIFY(entriesOf(out_->path()).isEmpty());
        QVERIFY(dialogs_->asked.isEmpty());
    }

    // ---- export while a load runs ----

    void exportWithAStaleWorkingPicture()
    {
        // The state a running load leaves: a new entry selected, the working picture still the
        // previous one, and the renders suspended.
        app_->warnoverwrite = false;
        addEntry(solid(40, 40, Qt::red), QStringLiteral("Red"));
        editor_->add(solid(40, 40, Qt::green), QStringLiteral("Green"), QDateTime::currentDateTime(), QString());
        editor_->suspendUpdate = true;
        QCOMPARE(editor_->selected, 1);
        QVERIFY(editor_->originalPicture() == solid(40, 40, Qt::red));
        dialogs_->saveFiles << outPath(QStringLiteral("selected.jpg"));
        dialogs_->folders << out_->path();

        editor_->SaveImage();
        QVERIFY(testsupport::settle(editor_));
        exportAll();
        editor_->suspendUpdate = false;

        QVERIFY(near(middleColour(outPath(QStringLiteral("selected.jpg"))), Qt::green));
        QVERIFY(near(middleColour(outPath(QStringLiteral("Red.jpg"))), Qt::red));
        QVERIFY(near(middleColour(outPath(QStringLiteral("Green.jpg"))), Qt::green));
        QVERIFY(dialogs_->asked.isEmpty());
    }

    void exportDuringARunningLoad()
    {
        app_->warnoverwrite = false;
        QTemporaryDir src;
        const QList<QPair<QString, QColor>> files = {{QStringLiteral("blue.png"), QColor(Qt::blue)},
                                                     {QStringLiteral("yellow.png"), QColor(Qt::yellow)},
                                                     {QStringLiteral("cyan.png"), QColor(Qt::cyan)}};
        for (const auto &f : files)
            QVERIFY(solid(80, 60, f.second).save(src.filePath(f.first), "PNG"));
        addEntry(solid(80, 60, Qt::red), QStringLiteral("red"));
        for (const auto &f : files)
            editor_->AddTofiles(src.filePath(f.first));

        // Export from inside the load, right after its first file joined the list.
        bool exported = false;
        QStringList namesAtExport;
        dialogs_->folders << out_->path();
        dialogs_->saveFiles << outPath(QStringLiteral("selected.jpg"));
        QProgressBar *bar = statuswindow::instance()->ProgressBar1;
        auto conn = connect(bar, &QProgressBar::valueChanged, this, [&] {
            if (exported || !editor_ || editor_->images.size() < 2)
                return;
            exported = true;
            QVERIFY(editor_->loaderRunning());
            QVERIFY(editor_->suspendUpdate);
            for (const auto &item : editor_->images)
                namesAtExport << item->name;
            editor_->SaveImage();
            QVERIFY(testsupport::settle(editor_));
            editor_->saveall();
        });
        QSignalSpy finished(editor_.data(), &Editor::loadFinished);
        editor_->runLoader();
        QVERIFY(finished.wait(60000));
        disconnect(conn);
        waitForExport();

        QVERIFY(exported);
        QVERIFY(dialogs_->asked.isEmpty());
        QCOMPARE(namesAtExport.first(), QStringLiteral("red"));
        QVERIFY(near(middleColour(outPath(QStringLiteral("red.jpg"))), Qt::red));
        // Every file written holds its own entry's picture, whatever the preview showed.
        for (const auto &f : files) {
            const QString name = QFileInfo(f.first).completeBaseName();
            if (namesAtExport.contains(name))
                QVERIFY2(near(middleColour(outPath(name + QStringLiteral(".jpg"))), f.second), qPrintable(name));
        }
        const QString selectedName = namesAtExport.last();
        const QColor selectedColour = selectedName == QLatin1String("red") ? QColor(Qt::red) : files[namesAtExport.size() - 2].second;
        QVERIFY(near(middleColour(outPath(QStringLiteral("selected.jpg"))), selectedColour));
        QCOMPARE(editor_->images.size(), size_t(4));
    }

    // ---- Export All and the program's picture memory ----

    void exportAllAfterMovingWithAFrameHeaderPastItsMetadata()
    {
        // Photos, one of them carrying 1.3 MiB of metadata before its frame header, under a
        // small limit that the pictures the editor keeps fill: Export All finishes.
        testsupport::MemoryLimit limit(qint64(64) << 20);
        app_->warnoverwrite = false;
        QTemporaryDir src;
        QVERIFY(testsupport::loadPhotosAndMove(editor_, src.path(), 2));
        QCOMPARE(int(editor_->images.size()), 4);
        dialogs_->folders << out_->path();
        QSignalSpy finished(editor_.data(), &Editor::exportFinished);
        editor_->saveall();
        QVERIFY2(finished.wait(30000), "Export All did not finish");
        QCOMPARE(entriesOf(out_->path()), (QStringList{"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg"}));
        int w = 0, h = 0;
        QVERIFY(imaging::jpegSize(readAll(outPath("p2.jpg")), &w, &h));
        QCOMPARE(QSize(w, h), QSize(1600, 1200));
    }

    void cancelEndsAWaitForMemoryAtOnce()
    {
        // Work in flight elsewhere holds the whole limit: Export All waits for memory, and its
        // cancel button ends the wait at once, writing nothing.
        testsupport::MemoryLimit limit(qint64(64) << 20);
        app_->warnoverwrite = false;
        addEntry(testsupport::photoLike(1600, 1200), QStringLiteral("one"));
        PictureMemory::Lease elsewhere = PictureMemory::instance().take(qint64(64) << 20);
        dialogs_->folders << out_->path();
        editor_->saveall();
        QTest::qWait(100);
        QVERIFY(editor_->exporting());
        statuswindow::instance()->CancelButton1->press();
        QTRY_VERIFY_WITH_TIMEOUT(!editor_->exporting(), 5000);
        QVERIFY(entriesOf(out_->path()).isEmpty());
        elsewhere.release();
    }
};

QTEST_MAIN(tst_export)
#include "tst_export.moc"
