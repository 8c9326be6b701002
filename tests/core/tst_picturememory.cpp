// The owner of the program's picture memory: what it grants at once, what it queues and calls
// back, what gives way to what, and the estimates it is asked with, read from each format's
// own header.

#include "TestSupport.h"

#include "core/Conversion.h"
#include "core/MemoryEstimate.h"
#include "core/PictureMemory.h"
#include "core/PictureStuff.h"
#include "imaging/Imaging.h"

#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include <sys/stat.h>

namespace {

constexpr qint64 MiB = qint64(1) << 20;
constexpr int kWait = 30000;

// A holder of memory kept for speed: lets its lease go when asked.
class Holder : public QObject {
public:
    PictureMemory::Lease lease;
    int askedToGiveUp = 0;
    bool keep = false;  // ignores the request (a holder that changed its mind)
    void hold(PictureMemory::Lease l)
    {
        lease = std::move(l);
        lease.settle();
        lease.setOptional(this, [this] {
            ++askedToGiveUp;
            if (!keep)
                lease.release();
        });
    }
};

// A requester on this thread: asks, and holds what it is granted, at once or later.
class Requester : public QObject {
public:
    PictureMemory::Pending pending;
    PictureMemory::Lease got;
    // True when granted at once.
    bool ask(qint64 bytes, PictureMemory::Need need)
    {
        got = PictureMemory::instance().ask(bytes, need, this, [this](PictureMemory::Lease l) { got = std::move(l); },
                                            &pending);
        return got.isValid();
    }
};

// A file of bytes at path.
QString file(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    return testsupport::writeFile(dir.filePath(name), bytes);
}

QByteArray le16(int v) { return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF); }
QByteArray le32(quint32 v) { return le16(int(v & 0xFFFF)) + le16(int(v >> 16)); }

}  // namespace

class tst_picturememory : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        imaging::releaseKeptPictureMemory();
        QCOMPARE(PictureMemory::instance().inUse(), qint64(0));
    }

    void grantsWithinTheLimitAndQueuesTheRest()
    {
        PictureMemory &m = PictureMemory::instance();
        testsupport::MemoryLimit limit(100 * MiB);
        PictureMemory::Lease a = m.tryAcquire(60 * MiB);
        QVERIFY(a);
        QVERIFY(!m.tryAcquire(50 * MiB));
        // Asked and refused: queued, and called back on this thread once a is given back.
        Requester r;
        QVERIFY(!r.ask(50 * MiB, PictureMemory::Need::Optional));
        QVERIFY(r.pending.isActive());
        QCOMPARE(m.waiting(), 1);
        a.release();
        QTRY_VERIFY_WITH_TIMEOUT(r.got.isValid(), kWait);
        QVERIFY(!r.pending.isActive());
        QCOMPARE(r.got.bytes(), 50 * MiB);
        r.got.release();
        QCOMPARE(m.inUse(), qint64(0));
        // Larger than the whole limit: granted when nothing else is held.
        PictureMemory::Lease alone = m.tryAcquire(500 * MiB);
        QVERIFY(alone);
        QVERIFY(!m.tryAcquire(1));
    }

    void withdrawnOrDeadRequestersAreNeverCalled()
    {
        PictureMemory &m = PictureMemory::instance();
        testsupport::MemoryLimit limit(64 * MiB);
        PictureMemory::Lease held = m.take(64 * MiB);
        int calls = 0;
        auto context = std::make_unique<QObject>();
        PictureMemory::Pending withdrawn, dead;
        QVERIFY(!m.ask(10 * MiB, PictureMemory::Need::Wanted, context.get(), [&](PictureMemory::Lease) { ++calls; }, &withdrawn));
        QVERIFY(!m.ask(10 * MiB, PictureMemory::Need::Wanted, context.get(), [&](PictureMemory::Lease) { ++calls; }, &dead));
        withdrawn.withdraw();
        context.reset();  // the requester dies with its request queued
        held.release();
        QTest::qWait(100);
        QCOMPARE(calls, 0);
        QCOMPARE(m.waiting(), 0);
        QCOMPARE(m.inUse(), qint64(0));
    }

    void whatIsKeptForSpeedGivesWayToWhatIsWaitedFor()
    {
        PictureMemory &m = PictureMemory::instance();
        testsupport::MemoryLimit limit(100 * MiB);
        Holder neighbour, justLeft;
        neighbour.hold(m.tryAcquire(40 * MiB));
        justLeft.hold(m.tryAcquire(40 * MiB));
        PictureMemory::Lease shown = m.take(20 * MiB);
        shown.settle();
        QCOMPARE(m.inUse(), 100 * MiB);
        // An Optional request does not make anything give way.
        Requester optional;
        QVERIFY(!optional.ask(30 * MiB, PictureMemory::Need::Optional));
        QTest::qWait(50);
        QCOMPARE(neighbour.askedToGiveUp + justLeft.askedToGiveUp, 0);
        // A Wanted one does: as much as it is short of, then it is granted, before the
        // Optional one that was asked first.
        Requester wanted;
        QVERIFY(!wanted.ask(30 * MiB, PictureMemory::Need::Wanted));
        QTRY_VERIFY_WITH_TIMEOUT(wanted.got.isValid(), kWait);
        QCOMPARE(neighbour.askedToGiveUp + justLeft.askedToGiveUp, 1);
        QVERIFY(!optional.got.isValid());
        QVERIFY(m.inUse() <= 100 * MiB);
        optional.pending.withdraw();
    }

    void waitedForWorkRunsAloneOverTheLimitWhenNothingGivesWay()
    {
        PictureMemory &m = PictureMemory::instance();
        testsupport::MemoryLimit limit(100 * MiB);
        PictureMemory::Lease shown = m.take(90 * MiB);  // the shown picture: waited for, settled
        shown.settle();
        Holder stubborn;
        stubborn.keep = true;
        stubborn.hold(m.tryAcquire(10 * MiB));
        PictureMemory::Lease decode = m.take(5 * MiB);  // work in flight: ends by itself
        Requester r;
        QVERIFY(!r.ask(80 * MiB, PictureMemory::Need::Wanted));
        QTest::qWait(100);
        QVERIFY(!r.got);  // waits for the work in flight and for what was asked to give way
        decode.release();
        QTest::qWait(50);
        QVERIFY(!r.got);
        stubborn.lease.release();  // the holder lets go after all
        QTRY_VERIFY_WITH_TIMEOUT(r.got.isValid(), kWait);
        QCOMPARE(m.inUse(), 170 * MiB);  // over the limit, alone beside what stays
    }

    void aHolderThatKeepsItsMemoryAfterAllLetsTheWaitingRequestRun()
    {
        // Asked to give way, the holder finds it is waited for itself now (its turn came): it
        // keeps the memory as Wanted. The request that waited for it must look again at once,
        // without any other lease changing, and run over the limit.
        PictureMemory &m = PictureMemory::instance();
        testsupport::MemoryLimit limit(100 * MiB);
        Holder next;
        next.keep = true;
        next.hold(m.tryAcquire(90 * MiB));
        Requester r;
        QVERIFY(!r.ask(50 * MiB, PictureMemory::Need::Wanted));
        QTRY_COMPARE_WITH_TIMEOUT(next.askedToGiveUp, 1, kWait);
        QVERIFY(!r.got);
        next.lease.setWanted();
        QTRY_VERIFY_WITH_TIMEOUT(r.got.isValid(), kWait);
        QCOMPARE(m.inUse(), 140 * MiB);
    }

    void aHolderThatKeptItsMemoryForWorkIsAskedAgainWhenTheWorkEnds()
    {
        // Asked to give way while its picture is being made again, the holder stays optional
        // and keeps the memory; once that work settles it is asked again, gives way, and the
        // waiting request runs.
        PictureMemory &m = PictureMemory::instance();
        testsupport::MemoryLimit limit(100 * MiB);
        Holder busy;
        busy.keep = true;
        busy.hold(m.tryAcquire(90 * MiB));
        Requester r;
        QVERIFY(!r.ask(50 * MiB, PictureMemory::Need::Wanted));
        QTRY_COMPARE_WITH_TIMEOUT(busy.askedToGiveUp, 1, kWait);
        busy.keep = false;
        busy.lease.settle();
        QTRY_VERIFY_WITH_TIMEOUT(r.got.isValid(), kWait);
        QCOMPARE(busy.askedToGiveUp, 2);
        QCOMPARE(m.inUse(), 50 * MiB);
    }

    void theAllocatorsKeptMemoryCountsAndGivesWay()
    {
        PictureMemory &m = PictureMemory::instance();
        testsupport::MemoryLimit limit(200 * MiB);
        // A large picture freed leaves its memory kept: counted, within the limit.
        { QImage big = imaging::allocateImage(4000, 3000, QImage::Format_RGB32); QVERIFY(!big.isNull()); }
        QVERIFY(imaging::keptPictureMemory() > 0);
        QCOMPARE(m.inUse(), qint64(imaging::keptPictureMemory()));
        // What a person waits for takes its place at once.
        Requester r;
        r.ask(190 * MiB, PictureMemory::Need::Wanted);
        QTRY_VERIFY_WITH_TIMEOUT(r.got.isValid(), kWait);
        QCOMPARE(imaging::keptPictureMemory(), size_t(0));
        // While it is held, nothing more is kept beyond the limit.
        { QImage big = imaging::allocateImage(4000, 3000, QImage::Format_RGB32); }
        QVERIFY(m.inUse() <= 200 * MiB);
    }

    void manyRequestersInRandomOrderAreAllGrantedWithinTheLimit()
    {
        // Threads of their own, each asking in a random order and size, Wanted or not, holding
        // its grant a little while on its own thread and giving it back there.
        PictureMemory &m = PictureMemory::instance();
        const qint64 limitBytes = 100 * MiB;
        testsupport::MemoryLimit limit(limitBytes);
        constexpr int kThreads = 8, kRounds = 40;
        std::atomic<int> granted{0};
        std::atomic<qint64> most{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            auto *thread = QThread::create([&, t] {
                std::mt19937 random(quint32(1234 + t));
                QObject context;
                QEventLoop loop;
                int left = kRounds;
                PictureMemory::Pending pending;
                std::function<void()> next;
                auto use = [&](PictureMemory::Lease lease) {
                    const qint64 now = m.inUse();
                    qint64 seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    ++granted;
                    const int hold = int(random() % 3);
                    QTimer::singleShot(hold, &context, [&, lease]() mutable {
                        lease.release();
                        if (--left == 0)
                            loop.quit();
                        else
                            next();
                    });
                };
                next = [&] {
                    const qint64 bytes = qint64(1 + random() % 60) * MiB;
                    const auto need = random() % 2 ? PictureMemory::Need::Wanted : PictureMemory::Need::Optional;
                    PictureMemory::Lease lease = m.ask(bytes, need, &context, use, &pending);
                    if (lease)
                        use(std::move(lease));
                };
                QTimer::singleShot(int(random() % 5), &context, next);
                loop.exec();
            });
            threads.emplace_back(thread);
            thread->start();
        }
        for (auto &thread : threads)
            QVERIFY2(thread->wait(QDeadlineTimer(60000)), "a requester was never granted");
        QCOMPARE(granted.load(), kThreads * kRounds);
        QVERIFY2(most.load() <= limitBytes, qPrintable(QString::number(most.load())));
        QCOMPARE(m.waiting(), 0);
        QCOMPARE(m.inUse(), qint64(0));
    }

    // One thread makes and frees large pictures (the allocator keeps their memory and tells the
    // owner through its hooks) while another asks again and again through a Pending that was
    // queued or granted before, each ask queued behind a waited-for request or over the limit.
    // Nothing may stall (the two owners' locks were once taken in both orders here), and what
    // the owner counts adds up with what the allocator keeps.
    void askingAgainWhilePicturesComeAndGo_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("overLimit");
        QTest::newRow("queued, behind a waited-for request") << false << false;
        QTest::newRow("granted, behind a waited-for request") << true << false;
        QTest::newRow("queued, over the limit") << false << true;
        QTest::newRow("granted, over the limit") << true << true;
    }
    void askingAgainWhilePicturesComeAndGo()
    {
        QFETCH(bool, granted);
        QFETCH(bool, overLimit);
        const testsupport::Watchdog watchdog(120, "asking for memory while pictures are freed stalls");
        PictureMemory &m = PictureMemory::instance();
        testsupport::MemoryLimit limit(64 * MiB);
        constexpr int kRounds = 400;
        QObject context;

        // Pendings whose request was granted (and handed over) before they are asked through.
        std::vector<PictureMemory::Pending> pendings(granted ? kRounds : 1);
        if (granted) {
            PictureMemory::Lease full = m.take(64 * MiB);
            int got = 0;
            for (PictureMemory::Pending &p : pendings)
                QVERIFY(!m.ask(1, PictureMemory::Need::Optional, &context, [&](PictureMemory::Lease) { ++got; }, &p));
            full.release();
            QTRY_COMPARE_WITH_TIMEOUT(got, kRounds, kWait);
        }

        // The shown picture (settled) and a decode in flight, which a waited-for request that
        // does not fit waits for.
        PictureMemory::Lease shown = m.take(24 * MiB);
        shown.settle();
        PictureMemory::Lease work = m.take(4 * MiB);
        Requester waiting;
        if (!overLimit)
            QVERIFY(!waiting.ask(40 * MiB, PictureMemory::Need::Wanted));

        std::atomic<bool> stop{false};
        std::atomic<int> pictures{0};
        std::thread maker([&] {
            const QSize sizes[] = {{1024, 1024}, {2048, 1024}, {2048, 2048}, {2048, 1000}};
            for (int i = 0; !stop.load(); ++i) {
                const QSize size = sizes[(i / 6) % 4];
                QImage a = imaging::allocateImage(size.width(), size.height(), QImage::Format_RGB32);
                QImage b = imaging::allocateImage(size.width(), size.height(), QImage::Format_RGB32);
                if (!a.isNull() && !b.isNull())
                    ++pictures;
            }
        });
        std::thread asker([&] {
            for (int i = 0; i < kRounds; ++i) {
                while (pictures.load() < i / 4)  // asks spread over the pictures' coming and going
                    std::this_thread::yield();
                if (overLimit) {
                    shown.resize(24 * MiB);  // room for the allocator to keep memory
                    shown.resize(70 * MiB);  // and over the limit again
                }
                PictureMemory::Pending &p = pendings[granted ? size_t(i) : 0];
                PictureMemory::Lease l = m.ask(MiB, PictureMemory::Need::Wanted, &context, [](PictureMemory::Lease) {}, &p);
                if (l)
                    qFatal("granted past a waited-for request or over the limit");
            }
        });
        asker.join();
        QTRY_VERIFY_WITH_TIMEOUT(pictures.load() > 20, kWait);
        stop = true;
        maker.join();
        QCoreApplication::sendPostedEvents();  // grants made while the limit had room

        // The asker's last request through each Pending stays queued behind the waited-for one;
        // over the limit, some were granted while the shown picture was small.
        const int asked = int(pendings.size());
        if (overLimit)
            QVERIFY(m.waiting() >= 1 && m.waiting() <= asked);
        else
            QCOMPARE(m.waiting(), asked + 1);
        // The allocator's kept memory counts beyond the work in flight, byte for byte.
        const qint64 kept = qint64(imaging::keptPictureMemory());
        QCOMPARE(m.inUse(), shown.bytes() + work.bytes() + std::max<qint64>(0, kept - work.bytes()));
        pendings.clear();
        waiting.pending.withdraw();
        shown.release();
        work.release();
        imaging::releaseKeptPictureMemory();
        QCOMPARE(m.waiting(), 0);
        QCOMPARE(m.inUse(), qint64(0));
    }

    // A window that closes lets its holdings go while other threads keep the owner busy. Its
    // callbacks hold pictures here: they are dropped with the owner's lock let go (freeing a
    // picture calls the allocator, which calls the owner), and nothing runs on the window once
    // it went.
    void holdersGoWhileOtherThreadsKeepTheOwnerBusy()
    {
        const testsupport::Watchdog watchdog(120, "a holder going with pictures in its callbacks stalls");
        PictureMemory &m = PictureMemory::instance();
        testsupport::MemoryLimit limit(64 * MiB);
        std::atomic<bool> stop{false};
        std::thread busy([&] {
            while (!stop.load()) {
                PictureMemory::Lease l = m.take(40 * MiB);
                l.settle();
                l.resize(70 * MiB);  // over the limit: what is optional is asked to give way
            }
        });
        struct Window : QObject {
            PictureMemory::Lease lease;
            PictureMemory::Pending pending;
        };
        std::atomic<int> calledOnAGoneWindow{0};
        for (int i = 0; i < 200; ++i) {
            auto window = std::make_unique<Window>();
            QPointer<QObject> alive(window.get());
            QImage picture = imaging::allocateImage(1024, 1024, QImage::Format_RGB32);
            QVERIFY(!picture.isNull());
            window->lease = m.take(8 * MiB);
            window->lease.settle();
            window->lease.setOptional(window.get(), [picture, alive, &calledOnAGoneWindow] {
                if (!alive)
                    ++calledOnAGoneWindow;
            });
            m.ask(30 * MiB, PictureMemory::Need::Wanted, window.get(), [picture, alive, &calledOnAGoneWindow](PictureMemory::Lease) {
                if (!alive)
                    ++calledOnAGoneWindow;
            }, &window->pending);
            picture = QImage();
            if (i % 2)
                QCoreApplication::sendPostedEvents();  // some calls run, others are dropped with the window
            window.reset();
        }
        stop = true;
        busy.join();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(calledOnAGoneWindow.load(), 0);
        QCOMPARE(m.waiting(), 0);
        imaging::releaseKeptPictureMemory();
        QCOMPARE(m.inUse(), qint64(0));
    }

    void estimatesComeFromEachFormatsHeader_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        const QImage photo = testsupport::photoLike(640, 480);
        const QByteArray jpeg = testsupport::jpegWithOrientation(photo, 0);
        QTest::newRow("jpeg") << jpeg << QSize(640, 480);
        // The frame header sits past 1.3 MiB of metadata.
        QTest::newRow("jpeg after metadata") << testsupport::withLeadingMetadata(jpeg, 1300 * 1024) << QSize(640, 480);
        QTest::newRow("png") << testsupport::qtWrite(photo, "png") << QSize(640, 480);
        QTest::newRow("bmp") << testsupport::qtWrite(photo, "bmp") << QSize(640, 480);
        QTest::newRow("pnm") << QByteArray("P5\n# a comment\n640 480\n255\n") + QByteArray(640 * 480, 'x') << QSize(640, 480);
        QTest::newRow("tiff") << testsupport::greyTiff(640, 480, 90) << QSize(640, 480);
        QTest::newRow("gif") << QByteArray("GIF89a") + le16(640) + le16(480) + QByteArray(8, '\0') << QSize(640, 480);
        QTest::newRow("webp lossless") << QByteArray("RIFF") + le32(100) + "WEBPVP8L" + le32(50) + char(0x2F)
                                              + le32(quint32(639) | quint32(479) << 14) + QByteArray(40, '\0')
                                       << QSize(640, 480);
        QTest::newRow("webp extended") << QByteArray("RIFF") + le32(100) + "WEBPVP8X" + le32(10) + le32(0)
                                              + QByteArray("\x7f\x02\x00", 3) + QByteArray("\xdf\x01\x00", 3) + QByteArray(40, '\0')
                                       << QSize(640, 480);
    }

    void estimatesComeFromEachFormatsHeader()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QTemporaryDir dir;
        const QString path = file(dir, "picture", bytes);
        PictureHeader h;
        QVERIFY(readPictureHeader(path, &h));
        QCOMPARE(QSize(int(h.width), int(h.height)), size);
        // At least the picture and the bytes, far below the largest decode.
        const qint64 estimate = decodeMemoryEstimate(path);
        QVERIFY(estimate >= qint64(size.width()) * size.height() * 4 + bytes.size());
        QVERIFY(estimate < 64 * MiB);
    }

    void fileOfUnknownSizeCountsAsLargeAndStillRuns()
    {
        QTemporaryDir dir;
        // A JPEG whose data starts before any frame header: no size to read.
        const QString path = file(dir, "odd.jpg", QByteArray("\xFF\xD8\xFF\xDA\x00\x02", 6) + QByteArray(100, '\0'));
        const qint64 estimate = decodeMemoryEstimate(path);
        QVERIFY(estimate >= imaging::kMaxDecodeBytes);
        QCOMPARE(decodeMemoryEstimate(dir.filePath("missing.jpg")), qint64(0));
        testsupport::MemoryLimit limit(64 * MiB);
        Requester r;
        QVERIFY(r.ask(estimate, PictureMemory::Need::Wanted));  // nothing else held: it runs, alone
    }

    void sidesBeyondAnyPictureAreRefusedFromTheHeader()
    {
        // Sides as large as a header can state: their product would not fit in 64 bits. The
        // file is refused by its header, so it asks for little more than its bytes.
        QTemporaryDir dir;
        const QString path = file(dir, "wide.ppm", "P6\n999999999999 999999999999\n255\n");
        const qint64 estimate = decodeMemoryEstimate(path);
        QVERIFY(estimate > 0);
        QVERIFY(estimate < 64 * MiB);
    }

    void filesNoDecoderIsGivenAreNotRead()
    {
        // A file over the per-file limit is refused before it is read, and a pipe would block
        // whoever opens it (the well estimates on the GUI thread): neither is opened for its
        // header, and neither asks for memory it will not use.
        QTemporaryDir dir;
        const QString huge = file(dir, "huge.jpg", QByteArray("\xFF\xD8\xFF\xE1\xFF\xFF", 6));
        QVERIFY(QFile::resize(huge, PictureStuff::kMaxFileBytes + 1));  // sparse: no disk used
        const QString pipe = dir.filePath("pipe.jpg");
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        ConvertRequest request;
        const testsupport::Watchdog watchdog(30, "the estimate of a pipe blocks");
        for (const QString &path : {huge, pipe}) {
            PictureHeader h;
            QVERIFY(!readPictureHeader(path, &h));
            QCOMPARE(decodeMemoryEstimate(path), qint64(0));
            QCOMPARE(thumbnailMemoryEstimate(path), qint64(0));
            request.source = path;
            QCOMPARE(conversionMemoryEstimate(request), qint64(0));
        }
    }
};

QTEST_GUILESS_MAIN(tst_picturememory)
#include "tst_picturememory.moc"
