// The memory of large pictures: kept when they are freed and handed to the next picture of a
// size that fits it, made ready ahead on request, within its limits, never shared by two
// pictures alive at once.

#include "TestSupport.h"
#include "imaging/Imaging.h"
#include "imaging/Internal.h"

#include <QtTest>

#include <thread>

using namespace imaging;

namespace {
constexpr size_t kMB = size_t(1) << 20;
}

class tst_allocation : public QObject {
    Q_OBJECT
private slots:
    void init() { releaseKeptPictureMemory(); }
    void cleanupTestCase() { releaseKeptPictureMemory(); }

    void freedMemoryGoesToTheNextPictureThatFitsIt_data()
    {
        QTest::addColumn<QSize>("first");
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<QSize>("second");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("reused");
        const auto rgb = QImage::Format_RGB32;
        QTest::newRow("same size") << QSize(2048, 1024) << rgb << QSize(2048, 1024) << true << true;
        QTest::newRow("same bytes, turned") << QSize(2048, 1024) << rgb << QSize(1024, 2048) << true << true;
        QTest::newRow("a little smaller") << QSize(2048, 1024) << rgb << QSize(2048, 900) << true << true;
        QTest::newRow("far smaller") << QSize(2048, 2048) << rgb << QSize(2048, 1024) << true << false;
        QTest::newRow("larger") << QSize(2048, 1024) << rgb << QSize(2048, 1100) << true << false;
        QTest::newRow("small pictures are not kept") << QSize(512, 512) << rgb << QSize(512, 512) << false << false;
        QTest::newRow("8-bit pictures are not kept") << QSize(4096, 2048) << QImage::Format_Grayscale8
                                                     << QSize(4096, 2048) << false << false;
    }
    void freedMemoryGoesToTheNextPictureThatFitsIt()
    {
        QFETCH(QSize, first);
        QFETCH(QImage::Format, format);
        QFETCH(QSize, second);
        QFETCH(bool, kept);
        QFETCH(bool, reused);
        QImage a = allocateImage(first.width(), first.height(), format);
        QVERIFY(!a.isNull());
        const uchar *memory = a.constBits();
        a = QImage();
        QCOMPARE(keptPictureMemory() > 0, kept);
        QImage b = allocateImage(second.width(), second.height(), format);
        QVERIFY(!b.isNull());
        QCOMPARE(b.size(), second);
        QCOMPARE(b.bytesPerLine(), qsizetype(second.width()) * (format == QImage::Format_Grayscale8 ? 1 : 4));
        if (reused)
            QCOMPARE(b.constBits(), memory);
        QCOMPARE(keptPictureMemory(), size_t(0));  // taken, or let go for a picture of a new size
        // The whole picture is usable, to its last byte.
        b.fill(Qt::white);
        QCOMPARE(b.pixelColor(second.width() - 1, second.height() - 1), QColor(Qt::white));
    }

    void livePicturesNeverShareMemory()
    {
        QImage a = allocateImage(2048, 1024, QImage::Format_RGB32);
        QImage b = allocateImage(2048, 1024, QImage::Format_RGB32);
        a.fill(Qt::red);
        b.fill(Qt::blue);
        const uchar *memoryOfA = a.constBits();
        a = QImage();
        QImage c = allocateImage(2048, 1024, QImage::Format_ARGB32);
        QImage d = allocateImage(2048, 1024, QImage::Format_RGB32);
        QCOMPARE(c.constBits(), memoryOfA);
        QVERIFY(d.constBits() != memoryOfA && d.constBits() != b.constBits());
        c.fill(Qt::green);
        d.fill(Qt::yellow);
        QCOMPARE(b.pixelColor(2047, 1023), QColor(Qt::blue));
        QCOMPARE(b.pixelColor(0, 0), QColor(Qt::blue));
    }

    // At most three buffers and 256 MB are kept, the newest first; a picture of a new size lets
    // them all go before it takes new memory.
    void keptMemoryStaysWithinItsLimits()
    {
        std::vector<QImage> pictures;
        for (int i = 0; i < 5; ++i)
            pictures.push_back(allocateImage(2048, 1024, QImage::Format_RGB32));  // 8 MB each
        pictures.clear();
        QCOMPARE(keptPictureMemory(), 3 * 8 * kMB);

        QImage big = allocateImage(8192, 4096, QImage::Format_RGB32);  // 128 MB
        QCOMPARE(keptPictureMemory(), size_t(0));
        QImage bigger = allocateImage(8192, 6144, QImage::Format_RGB32);  // 192 MB
        QImage small = allocateImage(2048, 1024, QImage::Format_RGB32);
        small = QImage();
        big = QImage();
        QCOMPARE(keptPictureMemory(), 128 * kMB + 8 * kMB);
        bigger = QImage();
        QCOMPARE(keptPictureMemory(), 192 * kMB);  // the older ones went to stay within 256 MB

        QImage huge = allocateImage(12000, 6000, QImage::Format_RGB32);  // 275 MB: never kept
        huge = QImage();
        QCOMPARE(keptPictureMemory(), size_t(0));
        releaseKeptPictureMemory();
        QCOMPARE(keptPictureMemory(), size_t(0));
    }

    void memoryIsMadeReadyAhead()
    {
        preparePictureMemory(2048, 1024, 2);
        preparePictureMemory(2048, 1024, 2);  // counts what is on its way: no more than two
        QTRY_COMPARE(keptPictureMemory(), 2 * 8 * kMB);
        preparePictureMemory(2048, 1024, 2);
        preparePictureMemory(100, 100, 2);  // small pictures need none
        QTest::qWait(100);
        QCOMPARE(keptPictureMemory(), 2 * 8 * kMB);
        QImage a = allocateImage(2048, 1024, QImage::Format_RGB32);
        QImage b = allocateImage(2048, 1000, QImage::Format_RGB32);
        QCOMPARE(keptPictureMemory(), size_t(0));
        QVERIFY(a.constBits() != b.constBits());
    }

    // Memory let go while its helper threads still fault it in is left to them: whoever lets it
    // go (the GUI thread closing a window, rotating, asking for the next picture) never waits
    // for them. Here the helpers are held before their first page, so letting go returns only
    // if it does not wait, and the memory is freed once they end.
    void lettingGoNeverWaitsForTheHelpers_data()
    {
        QTest::addColumn<bool>("madeAhead");     // made ready ahead, or a picture's freed memory
        QTest::addColumn<bool>("byNewPicture");  // let go by a picture of a size it does not fit
        QTest::newRow("made ahead, released") << true << false;
        QTest::newRow("made ahead, a picture of another size") << true << true;
        QTest::newRow("a picture's, released") << false << false;
        QTest::newRow("a picture's, a picture of another size") << false << true;
    }
    void lettingGoNeverWaitsForTheHelpers()
    {
        QFETCH(bool, madeAhead);
        QFETCH(bool, byNewPicture);
        if (std::thread::hardware_concurrency() < 2)
            QSKIP("one processor: memory is faulted in by its first user alone");
        QTRY_COMPARE(detail::buffersLeftToFaultHelpers(), 0);  // those of earlier tests
        const testsupport::Watchdog watchdog(60, "letting memory go waited for the helpers faulting it in");
        detail::holdFaultHelpers(true);
        auto reopen = qScopeGuard([] { detail::holdFaultHelpers(false); });
        if (madeAhead) {
            preparePictureMemory(2048, 1024, 2);
            QTRY_COMPARE(keptPictureMemory(), 2 * 8 * kMB);
        } else {
            QImage a = allocateImage(2048, 1024, QImage::Format_RGB32);
            QImage b = allocateImage(2048, 1024, QImage::Format_RGB32);
            QVERIFY(!a.isNull() && !b.isNull());
        }
        QCOMPARE(keptPictureMemory(), 2 * 8 * kMB);
        QImage other;
        if (byNewPicture)
            other = allocateImage(4096, 2048, QImage::Format_RGB32);
        else
            releaseKeptPictureMemory();
        QCOMPARE(keptPictureMemory(), size_t(0));
        QCOMPARE(detail::buffersLeftToFaultHelpers(), 2);
        other = QImage();  // kept: its helpers are held too
        releaseKeptPictureMemory();
        QCOMPARE(detail::buffersLeftToFaultHelpers(), byNewPicture ? 3 : 2);
        reopen.dismiss();
        detail::holdFaultHelpers(false);
        QTRY_COMPARE(detail::buffersLeftToFaultHelpers(), 0);
    }

    // Faulting memory in leaves what it holds as it was, whatever its alignment and size.
    void faultingInKeepsTheContents_data()
    {
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("size");
        QTest::newRow("small") << 0 << 4096;
        QTest::newRow("large") << 0 << (9 << 20) + 123;
        QTest::newRow("large, not page-aligned") << 17 << (6 << 20);
    }
    void faultingInKeepsTheContents()
    {
        QFETCH(int, offset);
        QFETCH(int, size);
        QByteArray memory(offset + size, Qt::Uninitialized);
        char *data = memory.data();
        for (qsizetype i = 0; i < memory.size(); ++i)
            data[i] = char(i * 7 + i / 4096);
        const QByteArray before(memory.constData(), memory.size());
        faultIn(data + offset, size_t(size));
        QCOMPARE(memory, before);
    }

    // A decode into kept memory that held another picture gives the very picture a decode into
    // new memory gives: every pixel is written.
    void decodingIntoKeptMemory()
    {
        const QImage photo = testsupport::photoLike(1600, 1200);
        const QByteArray jpeg = encodeJpeg(photo, 90);
        QVERIFY(!jpeg.isEmpty());
        const QImage fresh = decodeJpeg(jpeg).copy();
        QVERIFY(!fresh.isNull());
        {
            QImage stale = allocateImage(1600, 1200, QImage::Format_RGB32);
            stale.fill(qRgb(1, 2, 3));
        }
        QVERIFY(keptPictureMemory() > 0);
        const QImage again = decodeJpeg(jpeg);
        QCOMPARE(keptPictureMemory(), size_t(0));
        QCOMPARE(again, fresh);
    }
};

QTEST_GUILESS_MAIN(tst_allocation)
#include "tst_allocation.moc"
