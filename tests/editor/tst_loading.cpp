// Loading pictures into an editor window: drops, the queue walk, entry names, the progress
// sheet, cancelling, and what happens with files that are not pictures.

#include "EditorFixture.h"
#include "TestSupport.h"

#include "core/App.h"
#include "core/MemoryEstimate.h"
#include "core/PictureMemory.h"
#include "core/PictureStuff.h"
#include "core/Preferences.h"
#include "editor/CancelButton.h"
#include "editor/Canvas.h"
#include "editor/Editor.h"
#include "editor/statuswindow.h"
#include "imaging/Imaging.h"
#include "imaging/Threads.h"

#include <QCloseEvent>
#include <QColorSpace>
#include <QDir>
#include <QWindow>
#include <QFile>
#include <QMimeData>
#include <QProgressBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <thread>

class tst_loading : public QObject {
    Q_OBJECT

    QTemporaryDir prefs;
    App *app = nullptr;

    QByteArray jpeg(int w, int h, int orientation = 0)
    {
        return testsupport::jpegWithOrientation(testsupport::gradient(w, h), orientation);
    }
    static QStringList names(const Editor &e)
    {
        QStringList out;
        for (const auto &item : e.images)
            out << item->name;
        return out;
    }
    static void waitLoaded(Editor *e)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!e->loaderRunning() && !e->dropWalkerRunning(), 20000);
    }

private slots:
    void initTestCase()
    {
        Preferences::setStoreFolder(prefs.path());
        app = new App();
        app->newEditor = [] { return static_cast<EditorBase *>(new Editor()); };
        app->Event_Open();
    }
    void cleanupTestCase() { delete app; }

    void folderDropLoadsPicturesAndSkipsOthers()
    {
        QTemporaryDir dir;
        testsupport::writeFile(dir.filePath("trip/a.b.c.jpg"), jpeg(40, 30));
        testsupport::writeFile(dir.filePath("trip/photo"), jpeg(30, 40));         // no "." in the name
        testsupport::writeFile(dir.filePath("trip/.beach.jpg"), jpeg(20, 20));    // hidden file inside: loads
        testsupport::writeFile(dir.filePath("trip/notes.txt"), "not a picture");
        testsupport::writeFile(dir.filePath("trip/empty.jpg"), QByteArray());
        testsupport::writeFile(dir.filePath("trip/cut.jpg"), jpeg(64, 64).left(40)); // truncated header
        testsupport::writeFile(dir.filePath("trip/.cache/skipped.jpg"), jpeg(10, 10));
        testsupport::writeFile(dir.filePath("trip/sub/z.png"), QByteArray());     // empty: not a picture
        QVERIFY(QFile::link(dir.filePath("trip"), dir.filePath("trip/sub/loop"))); // a link back up

        auto *e = new Editor();
        QSignalSpy handled(e, &Editor::fileHandled);
        e->Event_DropObject({{dir.filePath("trip"), QImage()}});
        waitLoaded(e);

        QCOMPARE(names(*e), (QStringList{".beach.jpg", "a", "photo"}));
        QCOMPARE(e->selected, 2);
        QVERIFY(testsupport::settle(e));
        QCOMPARE(e->originalPicture().size(), QSize(30, 40));
        QVERIFY(!e->compressedPicture().isNull());
        QVERIFY(!e->suspendUpdate);
        QVERIFY(!statuswindow::instance()->isVisible());
        // The truncated JPEG is a picture file by its content: queued and counted, then dropped.
        QCOMPARE(statuswindow::instance()->maximum(), 4);
        QCOMPARE(statuswindow::instance()->value(), 4);
        QCOMPARE(handled.count(), 4);
        e->close();
    }

    void dropFilters_data()
    {
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("traced");  // the log line that names what was passed over
        QTest::newRow("visible file") << "pic.jpg" << 1 << QString();
        QTest::newRow("dot-named file") << ".pic.jpg" << 0 << "kestrova.editor: drop: skipped %1 : hidden";
        QTest::newRow("dot-named folder") << ".album" << 0 << "kestrova.editor: drop: skipped %1 : hidden";
        QTest::newRow("text file") << "readme.txt" << 0 << "kestrova.core: skipped %1 : not a picture file";
        QTest::newRow("missing file") << "gone.jpg" << 0 << "kestrova.editor: drop: skipped %1 : it does not exist";
    }
    void dropFilters()
    {
        QFETCH(QString, dropped);
        QFETCH(int, entries);
        QFETCH(QString, traced);
        testsupport::LogCapture log;
        QTemporaryDir dir;
        testsupport::writeFile(dir.filePath("pic.jpg"), jpeg(16, 16));
        testsupport::writeFile(dir.filePath(".pic.jpg"), jpeg(16, 16));
        testsupport::writeFile(dir.filePath(".album/in.jpg"), jpeg(16, 16));
        testsupport::writeFile(dir.filePath("readme.txt"), "hello");
        auto *e = new Editor();
        e->Event_DropObject({{dir.filePath(dropped), QImage()}});
        waitLoaded(e);
        QCOMPARE(int(e->images.size()), entries);
        if (traced.isEmpty())
            QCOMPARE(log.lines(), QStringList());
        else
            QVERIFY2(log.linesWith({traced.arg(dir.filePath(dropped))}).size() == 1, qPrintable(log.lines().join('\n')));
        if (entries == 0) {
            // Nothing was loaded: the drop zone stays and nothing is selected.
            QVERIFY(e->compressedPicture().isNull());
            QVERIFY(!statuswindow::instance()->isVisible());
        }
        e->close();
    }

    void sameFileTwiceGivesTwoEntries()
    {
        QTemporaryDir dir;
        const QString f = testsupport::writeFile(dir.filePath("x.jpg"), jpeg(16, 16));
        auto *e = new Editor();
        e->Event_DropObject({{f, QImage()}, {f, QImage()}});
        waitLoaded(e);
        QCOMPARE(names(*e), (QStringList{"x", "x"}));
        e->close();
    }

    void pictureDataBecomesUntitled()
    {
        auto *e = new Editor();
        const QDateTime before = QDateTime::currentDateTime();
        e->Event_DropObject({{QString(), testsupport::gradient(50, 20)}});
        waitLoaded(e);
        QCOMPARE(names(*e), QStringList{"Untitled"});
        QVERIFY(e->images[0]->creationDate >= before.addSecs(-1));
        QVERIFY(testsupport::settle(e));  // the rendering runs on the pool: on a busy machine it ends after the load
        QCOMPARE(e->compressedPicture().size(), QSize(50, 20));
        QCOMPARE(e->selected, 0);
        e->close();
    }

    void realDropEvent()
    {
        QTemporaryDir dir;
        const QString f = testsupport::writeFile(dir.filePath("dropped.jpg"), jpeg(24, 12));
        auto *e = new Editor();
        auto *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(f)});
        QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(e, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(300, 200), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(e, &drop);
        waitLoaded(e);
        QCOMPARE(names(*e), QStringList{"dropped"});
        delete mime;
        e->close();
    }

    // One dragged item may carry both a file and picture data (a picture dragged out of a
    // viewer): the file makes the entry, the picture data only stands in for a file that is
    // missing or hidden. Every drop is taken as a copy, whatever the source proposes.
    void dropOfFilesWithPictureData_data()
    {
        QTest::addColumn<QStringList>("files");  // in the temporary folder
        QTest::addColumn<bool>("picture");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("file and picture data") << QStringList{"pic.jpg"} << true << QStringList{"pic"};
        QTest::newRow("missing file and picture data") << QStringList{"gone.jpg"} << true << QStringList{"Untitled"};
        QTest::newRow("hidden file and picture data") << QStringList{".pic.jpg"} << true << QStringList{"Untitled"};
        QTest::newRow("picture data alone") << QStringList{} << true << QStringList{"Untitled"};
        QTest::newRow("two files and picture data") << QStringList{"pic.jpg", "other.jpg"} << true
                                                    << QStringList{"pic", "other"};
        QTest::newRow("two missing files and picture data") << QStringList{"gone.jpg", "lost.jpg"} << true
                                                            << QStringList{"Untitled"};
        QTest::newRow("file alone") << QStringList{"pic.jpg"} << false << QStringList{"pic"};
    }
    void dropOfFilesWithPictureData()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, picture);
        QFETCH(QStringList, entries);
        QTemporaryDir dir;
        testsupport::writeFile(dir.filePath("pic.jpg"), jpeg(24, 12));
        testsupport::writeFile(dir.filePath("other.jpg"), jpeg(24, 12));
        testsupport::writeFile(dir.filePath(".pic.jpg"), jpeg(24, 12));
        QList<QUrl> urls;
        for (const QString &f : files)
            urls << QUrl::fromLocalFile(dir.filePath(f));
        QMimeData mime;
        if (!urls.isEmpty())
            mime.setUrls(urls);
        if (picture)
            mime.setImageData(testsupport::gradient(30, 10));

        auto *e = new Editor();
        const QPoint at(300, 200);
        const Qt::DropActions copyOrMove = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, copyOrMove, &mime, Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(e, &enter);
        QVERIFY(enter.isAccepted());
        QCOMPARE(enter.dropAction(), Qt::CopyAction);
        QDragMoveEvent move(at, copyOrMove, &mime, Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(e, &move);
        QVERIFY(move.isAccepted());
        QCOMPARE(move.dropAction(), Qt::CopyAction);
        QDropEvent drop(QPointF(at), copyOrMove, &mime, Qt::LeftButton, Qt::ShiftModifier);
        QCoreApplication::sendEvent(e, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(drop.dropAction(), Qt::CopyAction);
        waitLoaded(e);
        QCOMPARE(names(*e), entries);
        e->close();
    }

    void cancelDuringTheFourthOfTen()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 10; ++i)
            testsupport::writeFile(dir.filePath(QString("f%1.jpg").arg(i)), jpeg(32, 32));
        auto *e = new Editor();
        connect(e, &Editor::fileHandled, this, [](int handled) {
            if (handled == 4)
                statuswindow::instance()->CancelButton1->clicked = true;  // pressed during the fourth
        });
        e->AddTofiles(dir.path());
        e->runLoader();
        waitLoaded(e);
        QCOMPARE(int(e->images.size()), 4);
        QCOMPARE(e->selected, 3);
        // The selected entry's picture is decoded on the pool.
        QTRY_COMPARE(e->originalPicture().size(), QSize(32, 32));
        QVERIFY(e->loadingfile.isEmpty());
        QVERIFY(!statuswindow::instance()->CancelButton1->clicked);
        QVERIFY(!statuswindow::instance()->isVisible());
        e->close();
    }

    // Escape and the sheet's close box are the cancel button.
    void escapeOrCloseBoxOfTheSheetCancels_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("close box") << false;
    }
    void escapeOrCloseBoxOfTheSheetCancels()
    {
        QFETCH(bool, escape);
        QTemporaryDir dir;
        for (int i = 0; i < 10; ++i)
            testsupport::writeFile(dir.filePath(QString("f%1.jpg").arg(i)), jpeg(32, 32));
        auto *e = new Editor();
        statuswindow *sheet = statuswindow::instance();
        connect(e, &Editor::fileHandled, this, [&](int handled) {
            if (handled != 4)
                return;
            QVERIFY(sheet->isVisible());
            if (escape) {
                QTest::keyClick(sheet, Qt::Key_Escape);
            } else {
                QCloseEvent closeBox;  // as the window system sends it
                QCoreApplication::sendEvent(sheet->windowHandle(), &closeBox);
            }
            QVERIFY(sheet->isVisible());  // until the loader has seen it
        });
        e->AddTofiles(dir.path());
        e->runLoader();
        waitLoaded(e);
        QCOMPARE(int(e->images.size()), 4);
        QCOMPARE(e->selected, 3);
        QVERIFY(e->loadingfile.isEmpty());
        QVERIFY(!sheet->CancelButton1->clicked);
        QVERIFY(!sheet->isVisible());
        e->close();
    }

    // The editor's own close box works during a load (no modal window blocks it): the load
    // stops and the window closes.
    void closeBoxOfTheEditorDuringALoad()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 20; ++i)
            testsupport::writeFile(dir.filePath(QString("c%1.jpg").arg(i)), jpeg(400, 300));
        QPointer<Editor> e = new Editor();
        QVERIFY(QTest::qWaitForWindowExposed(e));
        bool closed = false;
        connect(e, &Editor::fileHandled, this, [&](int handled) {
            if (handled != 2 || closed)
                return;
            closed = true;
            QVERIFY(statuswindow::instance()->isVisible());
            QCOMPARE(QGuiApplication::modalWindow(), nullptr);
            QCloseEvent closeBox;
            QCoreApplication::sendEvent(e->windowHandle(), &closeBox);
        });
        e->AddTofiles(dir.path());
        e->runLoader();
        QTRY_VERIFY(e.isNull());
        QVERIFY(closed);
        QVERIFY(!statuswindow::instance()->isVisible());
        QCOMPARE(statuswindow::instance()->parentWidget(), nullptr);
    }

    void loadGetsMemoryGivenBackRightAfterItsAsk()
    {
        // Work in flight holds the whole limit and ends, on another thread, the moment the
        // loader's ask for its first file has been refused: the load goes on to its end.
        QTemporaryDir dir;
        for (int i = 0; i < 3; ++i)
            testsupport::writeFile(dir.filePath(QString("g%1.jpg").arg(i)), jpeg(32, 32));
        PictureMemory &memory = PictureMemory::instance();
        testsupport::MemoryLimit limit(qint64(64) << 20);
        for (int round = 0; round < 5; ++round) {
            auto other = std::make_shared<PictureMemory::Lease>(memory.take(qint64(64) << 20));
            std::thread giver([&memory, other] {
                QDeadlineTimer deadline(10000);
                while (memory.waiting() == 0 && !deadline.hasExpired())
                    std::this_thread::yield();
                other->release();
            });
            auto *e = new Editor();
            e->AddTofiles(dir.path());
            e->runLoader();
            const bool ended = QTest::qWaitFor([e] { return !e->loaderRunning(); }, 20000);
            giver.join();
            QVERIFY2(ended, "the load never went on");
            QCOMPARE(names(*e), (QStringList{"g0", "g1", "g2"}));
            delete e;
        }
    }

    void loaderWaitsForWorkInFlight()
    {
        // Another decode in flight holds the whole limit: the loader starts no decode until it
        // ends, then loads every file in order and gives its own memory back.
        QTemporaryDir dir;
        for (int i = 0; i < 3; ++i)
            testsupport::writeFile(dir.filePath(QString("b%1.jpg").arg(i)), jpeg(32, 32));
        PictureMemory &budget = PictureMemory::instance();
        const qint64 oldLimit = budget.limit();
        budget.setLimit(64 << 20);
        PictureMemory::Lease other = budget.take(64 << 20);
        QVERIFY(other);
        auto *e = new Editor();
        QSignalSpy handled(e, &Editor::fileHandled);
        e->AddTofiles(dir.path());
        e->runLoader();
        QTest::qWait(150);
        QVERIFY(e->loaderRunning());
        QCOMPARE(handled.count(), 0);
        QCOMPARE(budget.inUse(), qint64(64) << 20);
        other.release();
        waitLoaded(e);
        budget.setLimit(oldLimit);
        QCOMPARE(names(*e), (QStringList{"b0", "b1", "b2"}));
        // The editor keeps the pictures around its selection within the budget while it is
        // open; closing it gives every share back.
        QPointer<Editor> alive(e);
        e->close();
        QTRY_VERIFY(alive.isNull());
        testsupport::waitForPools();
        imaging::releaseKeptPictureMemory();  // the allocator's kept memory counts too
        QTRY_COMPARE(budget.inUse(), qint64(0));
    }

    void filesQueuedDuringALoadJoinIt()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 3; ++i)
            testsupport::writeFile(dir.filePath(QString("a%1.jpg").arg(i)), jpeg(32, 32));
        const QString late = testsupport::writeFile(dir.filePath("late/b.jpg"), jpeg(8, 8));
        auto *e = new Editor();
        QSignalSpy finished(e, &Editor::loadFinished);
        statuswindow *sheet = statuswindow::instance();
        bool added = false;
        QStringList bar;  // value/maximum and title after every file
        connect(e, &Editor::fileHandled, this, [&](int) {
            bar << QString("%1/%2 %3").arg(sheet->value()).arg(sheet->maximum()).arg(sheet->windowTitle());
            if (!added) {
                added = true;
                e->AddTofiles(late);
                e->runLoader();  // already running: starts nothing new
            }
        });
        for (int i = 0; i < 3; ++i)
            e->AddTofiles(dir.filePath(QString("a%1.jpg").arg(i)));
        e->runLoader();
        waitLoaded(e);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(int(e->images.size()), 4);
        QCOMPARE(e->images.back()->name, QString("b"));
        // The bar moves with every file, to its end, files that joined the load included, and
        // the sheet keeps its name.
        QCOMPARE(bar, (QStringList{"1/3 Loading...", "2/4 Loading...", "3/4 Loading...", "4/4 Loading..."}));
    }

    void dropShowsTheLoadUnderOneName()
    {
        // A drop walk and the load after it are one showing of the sheet: "Loading..." from the
        // drop on, whatever the sheet showed last, and a bar that ends full.
        QTemporaryDir dir;
        for (int i = 0; i < 6; ++i)
            testsupport::writeFile(dir.filePath(QString("f%1/a%2.jpg").arg(i % 3).arg(i)), jpeg(16, 16));
        statuswindow *sheet = statuswindow::instance();
        sheet->setWindowTitle("Export All");  // what an earlier run left
        auto *e = new Editor();
        QStringList titles;
        const auto onValue = connect(sheet->ProgressBar1, &QProgressBar::valueChanged, this,
                                     [&] { titles << sheet->windowTitle(); });
        connect(e, &Editor::fileHandled, this, [&] { titles << sheet->windowTitle(); });
        e->Event_DropObject({{dir.filePath("f0"), QImage()}, {dir.filePath("f1"), QImage()}, {dir.filePath("f2"), QImage()}});
        QCOMPARE(sheet->windowTitle(), QString("Loading..."));
        QVERIFY(sheet->isVisible());
        waitLoaded(e);
        QCOMPARE(int(e->images.size()), 6);
        QCOMPARE(sheet->value(), 6);
        QCOMPARE(sheet->maximum(), 6);
        disconnect(onValue);
        QCOMPARE(titles.count(QString("Loading...")), titles.size());
        QVERIFY(!sheet->isVisible());
        e->close();
    }

    void entryReadsItsFileAgainAndSurvivesItsLoss()
    {
        QTemporaryDir dir;
        const QString f = testsupport::writeFile(dir.filePath("gone.jpg"), jpeg(20, 10));
        auto *e = new Editor();
        e->handleFile(f);
        QCOMPARE(int(e->images.size()), 1);
        QVERIFY(testsupport::settle(e));
        QCOMPARE(e->originalPicture().size(), QSize(20, 10));
        QVERIFY(QFile::remove(f));
        e->selectEntry(0);  // the file is gone: no picture, no crash
        QVERIFY(testsupport::settle(e));
        QVERIFY(e->originalPicture().isNull());
        QCOMPARE(e->images[0]->name, QString("gone"));
        e->close();
    }

    void neighboursDecodedAheadFollowTheirFiles()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 3; ++i)
            testsupport::writeFile(dir.filePath(QString("n%1.jpg").arg(i)), jpeg(40 + i, 30));
        auto *e = new Editor();
        e->AddTofiles(dir.path());
        e->runLoader();
        waitLoaded(e);
        e->selectEntry(1);  // entries 0 and 2 are decoded ahead
        QTRY_VERIFY(imaging::workPool()->activeThreadCount() == 0);
        QTest::qWait(50);
        e->selectEntry(2);
        QCOMPARE(e->originalPicture().size(), QSize(42, 30));
        // A file changed after it was decoded ahead is read again.
        testsupport::writeFile(dir.filePath("n1.jpg"), jpeg(64, 16));
        e->selectEntry(1);
        QVERIFY(testsupport::settle(e));
        QCOMPARE(e->originalPicture().size(), QSize(64, 16));
        QFile::remove(dir.filePath("n0.jpg"));
        e->selectEntry(0);
        QVERIFY(testsupport::settle(e));
        QVERIFY(e->originalPicture().isNull());
        e->close();
    }

    // Moving down the list faster than the pictures decode: the entries left behind are given
    // up at once, and a decode given up before a pool thread took it never runs and gives its
    // memory back; only the selected entry and the entry just left hold decode memory.
    void movingQuicklyKeepsOnlyTheEntriesStillWanted()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 8; ++i)
            testsupport::writeFile(dir.filePath(QString("q%1.jpg").arg(i)), jpeg(40 + i, 30));
        auto *e = new Editor();
        e->AddTofiles(dir.path());
        e->runLoader();
        waitLoaded(e);
        QTRY_VERIFY(!e->renderingPending());
        testsupport::waitForPools();  // the neighbour decoded ahead
        imaging::releaseKeptPictureMemory();
        PictureMemory &memory = PictureMemory::instance();
        const qint64 before = memory.inUse();
        const qint64 decode = decodeMemoryEstimate(dir.filePath("q7.jpg"));

        const testsupport::PoolThreads oneThread(1);
        QSemaphore hold;
        imaging::workPool()->start([&hold] { hold.acquire(); });  // no decode starts meanwhile
        for (int i = 1; i < 8; ++i)
            e->selectEntry(i);
        // Entries 2 to 5 asked for their decodes and were left behind: theirs went back.
        const bool givenBack = memory.inUse() < before + 3 * decode;
        hold.release();
        QVERIFY(givenBack);
        QTRY_VERIFY(!e->renderingPending());
        QCOMPARE(e->originalPicture().size(), QSize(47, 30));
        e->close();
    }

    // Kept entries removed from the list give their memory back, however the memory owner's
    // calls to give way arrive: a decode of the selected entry that does not fit beside what is
    // kept is granted once the rest gives way, and the editor settles.
    void removedKeptEntriesLeaveNoMemoryOnItsWayBack()
    {
        const testsupport::PoolThreads two(2);
        const testsupport::Watchdog dog(120, "a waited-for decode after kept entries were removed");
        QTemporaryDir dir;
        auto *e = new Editor();
        QVERIFY(testsupport::loadPhotos(e, dir.path(), 6));
        e->selectEntry(2);
        QVERIFY(testsupport::settle(e));
        testsupport::waitForPools();  // its neighbours decoded ahead
        QVERIFY(testsupport::settle(e));
        e->selectEntry(3);  // a kept neighbour: shown at once
        e->BevelButton2_Action();  // entry 3 goes, entry 2 shows
        e->BevelButton2_Action();  // entry 2 goes, entry 1 shows
        QCOMPARE(int(e->images.size()), 4);
        QVERIFY(testsupport::settle(e));
        testsupport::waitForPools();

        PictureMemory &memory = PictureMemory::instance();
        imaging::releaseKeptPictureMemory();
        const qint64 oldLimit = memory.limit();
        const qint64 decode = decodeMemoryEstimate(e->images[3]->file);
        memory.setLimit(std::max<qint64>(memory.inUse() + decode / 2, 64 << 20));
        e->selectEntry(3);  // not kept: what is kept has to give way
        const bool settled = testsupport::settle(e, 60000);
        memory.setLimit(oldLimit);
        QVERIFY(settled);
        QCOMPARE(e->originalPicture().size(), QSize(1600, 1200));
        QCOMPARE(memory.waiting(), 0);
        e->close();
    }

    // When the selection moves on, the entry just left no longer makes the new one wait: its
    // request for memory, still queued, is asked again as memory kept for speed, and the new
    // selection is granted first.
    void entryJustLeftStopsBeingWaitedFor()
    {
        const testsupport::PoolThreads two(2);
        const testsupport::Watchdog dog(120, "the entry just left waited for");
        QTemporaryDir dir;
        testsupport::writeFile(dir.filePath("a0.jpg"), jpeg(6000, 4000));  // larger than the limit below
        for (int i = 1; i < 4; ++i)
            testsupport::writeFile(dir.filePath(QString("a%1.jpg").arg(i)), jpeg(400, 300));
        auto *e = new Editor();
        e->AddTofiles(dir.path());
        e->runLoader();
        waitLoaded(e);
        QVERIFY(testsupport::settle(e));
        testsupport::waitForPools();
        QVERIFY(testsupport::settle(e));

        PictureMemory &memory = PictureMemory::instance();
        imaging::releaseKeptPictureMemory();
        const qint64 oldLimit = memory.limit();
        const qint64 large = decodeMemoryEstimate(dir.filePath("a0.jpg"));
        QVERIFY(large > (qint64(64) << 20));
        const qint64 base = memory.inUse();
        memory.setLimit(base + (qint64(64) << 20));
        // Work in flight fills the memory: every request waits for it.
        PictureMemory::Lease work = memory.take(memory.limit() - memory.inUse());
        e->selectEntry(0);
        e->selectEntry(1);
        QVERIFY(e->renderingPending());
        work.release();
        // Granted as the work ends: the new selection's decode, not the large one (which would
        // have run alone, over the limit, had it still been waited for).
        const bool largeGranted = memory.inUse() - base > large / 2;
        const bool settled = testsupport::settle(e, 60000);
        // The large entry, only kept for speed now, still waits where it does not fit (and the
        // new selection's other neighbour behind it); it was never decoded and given up.
        const int waiting = memory.waiting();
        memory.setLimit(oldLimit);
        QVERIFY(!largeGranted);
        QVERIFY(settled);
        QCOMPARE(e->originalPicture().size(), QSize(400, 300));
        QVERIFY(waiting >= 1);
        e->close();
    }

    // Once the preview has settled, memory is made ready for the next entry's picture and its
    // rendering; closing the window lets it go.
    void memoryIsMadeReadyForTheNextEntry()
    {
        imaging::releaseKeptPictureMemory();
        QTemporaryDir dir;
        for (int i = 0; i < 3; ++i)
            testsupport::writeFile(dir.filePath(QString("m%1.jpg").arg(i)), jpeg(1600, 1200));
        auto *e = new Editor();
        e->AddTofiles(dir.path());
        e->runLoader();
        waitLoaded(e);
        QVERIFY(testsupport::settle(e));
        const size_t picture = size_t(1600) * 1200 * 4;
        QTRY_VERIFY(imaging::keptPictureMemory() >= picture);

        imaging::releaseKeptPictureMemory();
        e->selectEntry(1);
        QVERIFY(testsupport::settle(e));
        QTRY_VERIFY(imaging::keptPictureMemory() >= picture);
        e->close();
        QCOMPARE(imaging::keptPictureMemory(), size_t(0));
        delete e;
    }

    void orientationIsAppliedToTheEntry()
    {
        QTemporaryDir dir;
        const QString f = testsupport::writeFile(dir.filePath("turned.jpg"), jpeg(60, 20, 6));
        auto *e = new Editor();
        e->handleFile(f);
        QVERIFY(testsupport::settle(e));
        QCOMPARE(e->originalPicture().size(), QSize(20, 60));
        QCOMPARE(e->images[0]->previewheight, 120);
        e->close();
    }

    void documentsGoToTheFrontmostEditor()
    {
        QTemporaryDir dir;
        const QString f = testsupport::writeFile(dir.filePath("doc.jpg"), jpeg(16, 16));
        for (EditorBase *open : app->editors())
            open->close();
        QTRY_VERIFY(app->editors().isEmpty());
        app->Event_OpenDocument(f);  // no editor open: a new one loads it
        QCOMPARE(app->editors().size(), 1);
        auto *e = qobject_cast<Editor *>(app->editors().first());
        QVERIFY(e);
        waitLoaded(e);
        QCOMPARE(names(*e), QStringList{"doc"});
        app->Event_OpenDocument(f);
        waitLoaded(e);
        QCOMPARE(app->editors().size(), 1);
        QCOMPARE(int(e->images.size()), 2);
        e->close();
    }

    // ---- two cores: decodes and renderings whose steps are split in bands ----
    // The program's pools get two threads each, as on a two-core machine. Every decode of these
    // files converts its Adobe RGB pixels to sRGB, and every rendering resamples and encodes, in
    // bands: a band split that waits for work queued behind it on its own pool stalls at once
    // here. The watchdog ends the test instead of letting it hang.

    // Writes count copies of an Adobe RGB picture of w by h, in format, into dir and loads
    // them into a new editor at the given scale; the first file's picture goes into want.
    static Editor *loadAdobeRgb(const QTemporaryDir &dir, const char *format, int count, int w, int h, int scale,
                                QImage *want)
    {
        QImage img = testsupport::photoLike(w, h);
        img.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
        const QByteArray bytes = testsupport::qtWrite(img, format);
        for (int i = 0; i < count; ++i)
            testsupport::writeFile(dir.filePath(QString("adobe%1.%2").arg(i).arg(format)), bytes);
        *want = PictureStuff::GetAsCorrectedPicture(dir.filePath(QString("adobe0.%1").arg(format)));
        auto *e = new Editor();
        e->setScale(scale);
        e->AddTofiles(dir.path());
        e->runLoader();
        return e;
    }

    void adobeRgbFolderLoadsOnTwoThreads()
    {
        const testsupport::PoolThreads two(2);
        const testsupport::Watchdog dog(200, "loading Adobe RGB pictures on two threads");
        QTemporaryDir dir;
        QImage want;
        Editor *e = loadAdobeRgb(dir, "png", 6, 1600, 1200, 100, &want);
        QVERIFY(want.pixel(10, 10) != testsupport::photoLike(1600, 1200).pixel(10, 10));  // converted
        QTRY_VERIFY_WITH_TIMEOUT(!e->loaderRunning(), 90000);
        QCOMPARE(int(e->images.size()), 6);
        QTRY_VERIFY_WITH_TIMEOUT(!e->renderingPending(), 60000);
        QCOMPARE(e->originalPicture(), want);
        e->close();
    }

    void profileDecodesAndRenderingsAtOnceOnTwoThreads()
    {
        const testsupport::PoolThreads two(2);
        const testsupport::Watchdog dog(200, "moving through Adobe RGB photos on two threads");
        QTemporaryDir dir;
        QImage want;
        Editor *e = loadAdobeRgb(dir, "jpg", 8, 2400, 1600, 60, &want);  // every rendering resamples
        QTRY_VERIFY_WITH_TIMEOUT(!e->loaderRunning(), 90000);
        QCOMPARE(int(e->images.size()), 8);
        // Down and up through the list faster than anything settles: selected decodes,
        // neighbours decoded ahead and two renderings at once share the two threads, and the
        // window paints meanwhile (Qt's own image work, on Qt's pool).
        for (int k : {0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0}) {
            e->selectEntry(k);
            QTest::qWait(k % 2 ? 5 : 30);
            e->Canvas1->repaint();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!e->renderingPending(), 60000);
        QCOMPARE(e->selected, 0);
        QCOMPARE(e->originalPicture(), want);
        QCOMPARE(e->scaledPicture().size(), QSize(1440, 960));
        e->close();
    }

    void closingWhileLoadingDropsTheResults()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 20; ++i)
            testsupport::writeFile(dir.filePath(QString("c%1.jpg").arg(i)), jpeg(400, 300));
        QPointer<Editor> e = new Editor();
        e->AddTofiles(dir.path());
        e->runLoader();
        e->close();
        QTRY_VERIFY(e.isNull());
        // Results still arriving from the pool touch nothing; the sheet lives on, hidden.
        QTest::qWait(200);
        QVERIFY(!statuswindow::instance()->isVisible());
        QVERIFY(statuswindow::instance()->parentWidget() == nullptr);
    }
};

QTEST_MAIN(tst_loading)
#include "tst_loading.moc"
