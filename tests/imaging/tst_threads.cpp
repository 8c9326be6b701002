// The band helper and the program's pool: every band runs once, a failure reaches the caller, and
// steps split in bands never wait for work queued behind them, also when every thread of the
// pool splits a step at once.

#include "TestSupport.h"

#include "imaging/ColorProfile.h"
#include "imaging/Resample.h"
#include "imaging/Threads.h"

#include <QColorSpace>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace imaging;

class tst_threads : public QObject {
    Q_OBJECT

private slots:
    void everyBandRunsOnce_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("bands");
        QTest::addColumn<int>("threads");
        QTest::newRow("nothing") << 0 << 4 << 4;
        QTest::newRow("one item, four bands") << 1 << 4 << 4;
        QTest::newRow("more bands than items") << 7 << 30 << 2;
        QTest::newRow("uneven") << 1001 << 16 << 3;
        QTest::newRow("one band") << 500 << 1 << 4;
        QTest::newRow("one thread") << 500 << 8 << 1;
    }
    void everyBandRunsOnce()
    {
        QFETCH(int, n);
        QFETCH(int, bands);
        QFETCH(int, threads);
        const testsupport::PoolThreads pool(threads);
        std::vector<std::atomic<int>> seen(size_t(std::max(n, 1)));
        std::atomic<int> calls{0};
        std::atomic<bool> reversed{false};
        runBands(n, bands, [&](int begin, int end) {
            if (begin > end)
                reversed = true;
            ++calls;
            for (int i = begin; i < end; ++i)
                ++seen[size_t(i)];
        });
        QVERIFY(!reversed);
        for (int i = 0; i < n; ++i)
            QCOMPARE(seen[size_t(i)].load(), 1);
        QVERIFY(calls <= std::max(1, std::min(n, bands)));
    }

    void aFailingBandReachesTheCaller()
    {
        const testsupport::PoolThreads pool(4);
        std::atomic<int> ran{0};
        bool caught = false;
        try {
            runBands(64, 16, [&](int begin, int) {
                ++ran;
                if (begin == 32)
                    throw std::runtime_error("band failed");
            });
        } catch (const std::runtime_error &) {
            caught = true;
        }
        QVERIFY(caught);
        QCOMPARE(ran.load(), 16);  // the caller returned only after every band had ended
    }

    void callerRunsItsBandsWhileThePoolIsBusy()
    {
        // Every thread of the pool is held: the bands cannot run there, so the caller runs them all.
        const testsupport::PoolThreads two(2);
        QSemaphore hold;
        for (int i = 0; i < 2; ++i)
            workPool()->start([&hold] { hold.acquire(); });
        std::atomic<int> rows{0};
        {
            const testsupport::Watchdog dog(120, "bands behind a busy pool");
            runBands(100, 8, [&](int begin, int end) { rows += end - begin; });
        }
        hold.release(2);
        QCOMPARE(rows.load(), 100);
    }

    void everyPoolThreadSplittingAtOnceFinishes()
    {
        // Both threads of the pool convert an Adobe RGB picture and resample it, each split in
        // bands, while the calling thread does the same: none may wait for bands queued behind it.
        const testsupport::PoolThreads two(2);
        QImage src = testsupport::photoLike(1500, 1000);
        const QByteArray adobe = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
        QImage want = src.copy();
        QVERIFY(convertToSrgb(want, adobe, ProfileSource::Rgb));
        want = resamplePicture(want, 700, 467);
        QVERIFY(!want.isNull());

        std::atomic<int> done{0}, same{0};
        auto step = [&] {
            QImage img = src.copy();
            const bool converted = convertToSrgb(img, adobe, ProfileSource::Rgb);
            if (converted && resamplePicture(img, 700, 467) == want)
                ++same;
            ++done;
        };
        const testsupport::Watchdog dog(120, "every pool thread splitting a step in bands");
        for (int i = 0; i < 4; ++i)
            workPool()->start(step);
        step();
        QTRY_COMPARE_WITH_TIMEOUT(done.load(), 5, 100000);
        QCOMPARE(same.load(), 5);
    }
};

QTEST_MAIN(tst_threads)
#include "tst_threads.moc"
