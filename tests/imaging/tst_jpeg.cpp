// JPEG bytes: encoding at a quality, decoding (whole and scaled), the header facts we read.

#include "TestSupport.h"
#include "imaging/Imaging.h"

#include <QtTest>
#include <turbojpeg.h>

using namespace imaging;

namespace {

int maxChannelDifference(QRgb a, QRgb b)
{
    return qMax(qAbs(qRed(a) - qRed(b)), qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))));
}

// A big-endian ("MM") EXIF segment with Orientation among other entries, inserted after SOI.
QByteArray withBigEndianExif(const QByteArray &jpeg, int orientation)
{
    QByteArray tiff("MM\x00\x2a\x00\x00\x00\x08", 8);
    tiff += QByteArray("\x00\x02", 2);  // two entries
    tiff += QByteArray("\x01\x0f\x00\x02\x00\x00\x00\x04" "abc\x00", 12);  // Make, ASCII
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8);
    tiff += char(0);
    tiff += char(orientation);
    tiff += QByteArray("\x00\x00", 2);
    tiff += QByteArray("\x00\x00\x00\x00", 4);
    const QByteArray app1 = QByteArray("Exif\x00\x00", 6) + tiff;
    QByteArray seg("\xFF\xE1", 2);
    seg += char((app1.size() + 2) >> 8);
    seg += char((app1.size() + 2) & 0xFF);
    return jpeg.left(2) + seg + app1 + jpeg.mid(2);
}

// JPEG bytes whose frame header (SOF) claims w by h.
QByteArray withClaimedSize(QByteArray jpeg, int w, int h)
{
    for (int i = 2; i + 9 < jpeg.size(); ++i) {
        if (uchar(jpeg[i]) == 0xFF && (uchar(jpeg[i + 1]) == 0xC0 || uchar(jpeg[i + 1]) == 0xC2)) {
            jpeg[i + 5] = char(h >> 8);
            jpeg[i + 6] = char(h & 0xFF);
            jpeg[i + 7] = char(w >> 8);
            jpeg[i + 8] = char(w & 0xFF);
            return jpeg;
        }
    }
    return QByteArray();
}

// encoded's bytes with the EXIF segment that testsupport::jpegWithOrientation writes.
QByteArray withOrientation(const QByteArray &encoded, int orientation)
{
    if (orientation <= 0)
        return encoded;
    const QByteArray donor = testsupport::jpegWithOrientation(QImage(1, 1, QImage::Format_RGB32), orientation);
    const int length = (uchar(donor[4]) << 8) | uchar(donor[5]);
    return encoded.left(2) + donor.mid(2, length + 2) + encoded.mid(2);
}

// A progressive JPEG of img (libjpeg's own scan sequence) with its first spectral-selection scan
// (an AC scan without refinement, whose data decodes alike whatever came before) repeated, with
// the tables before it, at the end until the file holds scans scans. A repeat only draws a
// warning from the decoder.
QByteArray progressiveWithScans(const QImage &img, int scans)
{
    const QImage src = img.convertToFormat(QImage::Format_RGB32);
    tjhandle t = tjInitCompress();
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    tjCompress2(t, src.constBits(), src.width(), int(src.bytesPerLine()), src.height(), TJPF_BGRX, &buf, &size,
                TJSAMP_420, 85, TJFLAG_PROGRESSIVE);
    const QByteArray jpeg(reinterpret_cast<const char *>(buf), int(size));
    tjFree(buf);
    tjDestroy(t);
    const auto *b = reinterpret_cast<const uchar *>(jpeg.constData());
    int p = 2, previousEnd = -1, have = 0;
    QByteArray repeated;
    while (p + 4 <= jpeg.size() && b[p] == 0xFF && b[p + 1] != 0xD9) {
        const int length = (b[p + 2] << 8) | b[p + 3];
        if (b[p + 1] != 0xDA) {
            p += 2 + length;
            continue;
        }
        const int ns = b[p + 4];
        const int ss = b[p + 5 + 2 * ns], ahAl = b[p + 7 + 2 * ns];
        int end = p + 2 + length;  // the entropy data runs to the next marker but a restart
        while (end + 1 < jpeg.size() && !(b[end] == 0xFF && b[end + 1] != 0 && (b[end + 1] & 0xF8) != 0xD0))
            ++end;
        if (repeated.isEmpty() && previousEnd > 0 && ss > 0 && (ahAl >> 4) == 0)
            repeated = jpeg.mid(previousEnd, end - previousEnd);
        ++have;
        previousEnd = end;
        p = end;
    }
    QByteArray out = jpeg.left(jpeg.size() - 2);
    for (int i = have; i < scans; ++i)
        out += repeated;
    return out + QByteArray("\xFF\xD9", 2);
}

// jpeg with stray bytes where markers are expected: two zero bytes before its first DQT and three
// before its first SOS (libjpeg skips them with a warning).
QByteArray withStrayBytes(QByteArray jpeg)
{
    jpeg.insert(jpeg.indexOf("\xFF\xDA"), QByteArray(3, '\0'));
    jpeg.insert(jpeg.indexOf("\xFF\xDB"), QByteArray(2, '\0'));
    return jpeg;
}

// Where the first scan's entropy data begins.
int scanDataStart(const QByteArray &jpeg)
{
    const int sos = int(jpeg.indexOf("\xFF\xDA"));
    return sos + 2 + ((uchar(jpeg[sos + 2]) << 8) | uchar(jpeg[sos + 3]));
}

}  // namespace

class tst_jpeg : public QObject {
    Q_OBJECT
private slots:
    void roundTrip();
    void formatsEncode_data();
    void formatsEncode();
    void qualityIsClamped_data();
    void qualityIsClamped();
    void higherQualityIsLarger();
    void nullImageGivesNoBytes();
    void scaledDecode_data();
    void scaledDecode();
    void headerSize();
    void exifOrientation_data();
    void exifOrientation();
    void cmykIsConverted_data();
    void cmykIsConverted();
    void claimedHugeSizeIsRefused();
    void badBytes_data();
    void badBytes();
    void truncatedDoesNotCrash();
    void uprightInOnePass_data();
    void uprightInOnePass();
    void uprightDamaged();
    void headerWarningsAreRead_data();
    void headerWarningsAreRead();
    void dataEndingEarlyGivesNone_data();
    void dataEndingEarlyGivesNone();
    void scansAreLimited_data();
    void scansAreLimited();
    void stripsDecodeLikeAWholeDecode_data();
    void stripsDecodeLikeAWholeDecode();
};

void tst_jpeg::stripsDecodeLikeAWholeDecode_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("strips");
    QTest::newRow("below the strip size: one piece") << QSize(1000, 700) << 85 << false;
    QTest::newRow("odd sides") << QSize(2001, 1003) << 85 << true;
    QTest::newRow("last row of MCUs one pixel high") << QSize(1600, 1281) << 60 << true;
    QTest::newRow("tall and narrow") << QSize(333, 6007) << 95 << true;
}

// Large pictures are written with a restart marker after every row of MCUs; decoding them in
// strips gives the pixels of one whole decode, and the file is a standard JPEG.
void tst_jpeg::stripsDecodeLikeAWholeDecode()
{
    QFETCH(QSize, size);
    QFETCH(int, quality);
    QFETCH(bool, strips);
    QImage img = testsupport::gradient(size.width(), size.height());
    // Detail that differs from row to row, so that a row decoded from the wrong data shows.
    for (int y = 0; y < img.height(); y += 7)
        for (int x = (y * 13) % 5; x < img.width(); x += 5)
            img.setPixel(x, y, qRgb((x * y) & 255, (x + 3 * y) & 255, (7 * x) & 255));
    const QByteArray bytes = imaging::encodeJpeg(img, quality);
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(bytes.contains(QByteArray("\xFF\xDD", 2)), strips);
    const QImage whole = imaging::decodeJpeg(bytes);
    QCOMPARE(whole.size(), size);
    const QImage parts = imaging::decodeJpegStrips(bytes);
    QCOMPARE(parts.isNull(), !strips);
    if (strips)
        QVERIFY(parts == whole);
    // The same bytes every time: the preview's size is the written file's size.
    QCOMPARE(imaging::encodeJpeg(img, quality), bytes);
    // Another reader takes the file as it stands.
    QImage viaQt;
    QVERIFY(viaQt.loadFromData(bytes, "JPEG"));
    QCOMPARE(viaQt.size(), size);
}

void tst_jpeg::roundTrip()
{
    const QImage src = testsupport::gradient(97, 61);
    const QByteArray bytes = encodeJpeg(src, 95);
    QVERIFY(bytes.startsWith("\xFF\xD8\xFF"));
    const QImage back = decodeJpeg(bytes);
    QCOMPARE(back.size(), src.size());
    QCOMPARE(back.format(), QImage::Format_RGB32);
    int worst = 0;
    for (int y = 0; y < src.height(); y += 5)
        for (int x = 0; x < src.width(); x += 5)
            worst = qMax(worst, maxChannelDifference(src.pixel(x, y), back.pixel(x, y)));
    QVERIFY2(worst < 16, qPrintable(QString::number(worst)));
    int w = 0, h = 0;
    QVERIFY(jpegSize(bytes, &w, &h));
    QCOMPARE(QSize(w, h), src.size());
}

void tst_jpeg::formatsEncode_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("RGB32") << int(QImage::Format_RGB32);
    QTest::newRow("ARGB32") << int(QImage::Format_ARGB32);
    QTest::newRow("ARGB32 premultiplied") << int(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("RGB888") << int(QImage::Format_RGB888);
    QTest::newRow("Grayscale8") << int(QImage::Format_Grayscale8);
    QTest::newRow("Indexed8") << int(QImage::Format_Indexed8);
}

// Every format is encoded as its colours; an RGB888 picture's odd pitch is handled.
void tst_jpeg::formatsEncode()
{
    QFETCH(int, format);
    QImage flat(33, 17, QImage::Format_RGB32);
    flat.fill(qRgb(200, 120, 40));
    const QImage src = flat.convertToFormat(QImage::Format(format));
    const QImage back = decodeJpeg(encodeJpeg(src, 90));
    QCOMPARE(back.size(), src.size());
    QVERIFY(maxChannelDifference(back.pixel(16, 8), src.pixel(16, 8)) <= 3);
}

void tst_jpeg::qualityIsClamped_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("effective");
    QTest::newRow("0") << 0 << 1;
    QTest::newRow("-5") << -5 << 1;
    QTest::newRow("500") << 500 << 100;
    QTest::newRow("101") << 101 << 100;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("100") << 100 << 100;
}

void tst_jpeg::qualityIsClamped()
{
    QFETCH(int, given);
    QFETCH(int, effective);
    const QImage src = testsupport::gradient(64, 48);
    const QByteArray bytes = encodeJpeg(src, given);
    QVERIFY(!bytes.isEmpty());
    QCOMPARE(bytes, encodeJpeg(src, effective));
    QCOMPARE(decodeJpeg(bytes).size(), src.size());
}

// One fixed set of settings: the same picture and quality always give the same bytes, and
// quality orders the sizes.
void tst_jpeg::higherQualityIsLarger()
{
    const QImage src = testsupport::gradient(128, 96);
    QCOMPARE(encodeJpeg(src, 75), encodeJpeg(src, 75));
    QVERIFY(encodeJpeg(src, 10).size() < encodeJpeg(src, 90).size());
}

void tst_jpeg::nullImageGivesNoBytes()
{
    QVERIFY(encodeJpeg(QImage(), 80).isEmpty());
}

void tst_jpeg::scaledDecode_data()
{
    QTest::addColumn<int>("minWidth");
    QTest::addColumn<int>("minHeight");
    QTest::addColumn<QSize>("expected");
    // The source is 800 by 600: 1/2 is 400x300, 1/4 200x150, 1/8 100x75.
    QTest::newRow("anything fits 1/8") << 0 << 0 << QSize(100, 75);
    QTest::newRow("exactly 1/8") << 100 << 75 << QSize(100, 75);
    QTest::newRow("one more than 1/8 wide") << 101 << 10 << QSize(200, 150);
    QTest::newRow("height decides") << 10 << 151 << QSize(400, 300);
    QTest::newRow("exactly 1/2") << 400 << 300 << QSize(400, 300);
    QTest::newRow("no scaling fits") << 401 << 10 << QSize(800, 600);
    QTest::newRow("larger than the picture") << 5000 << 5000 << QSize(800, 600);
    QTest::newRow("negative minimum") << -3 << -3 << QSize(100, 75);
}

void tst_jpeg::scaledDecode()
{
    QFETCH(int, minWidth);
    QFETCH(int, minHeight);
    QFETCH(QSize, expected);
    const QImage src = testsupport::gradient(800, 600);
    const QImage img = decodeJpegAtLeast(encodeJpeg(src, 85), minWidth, minHeight);
    QCOMPARE(img.size(), expected);
    QCOMPARE(img.format(), QImage::Format_RGB32);
    // Still the same picture: its right bottom corner is red-green, its left top dark.
    QVERIFY(qRed(img.pixel(img.width() - 1, img.height() - 1)) > 200);
    QVERIFY(qRed(img.pixel(0, 0)) < 40);
}

void tst_jpeg::headerSize()
{
    int w = -1, h = -1;
    QVERIFY(jpegSize(encodeJpeg(testsupport::gradient(321, 123), 50), &w, &h));
    QCOMPARE(w, 321);
    QCOMPARE(h, 123);
    // With an EXIF segment in front of the frame header.
    QVERIFY(jpegSize(testsupport::jpegWithOrientation(testsupport::gradient(20, 10), 6), &w, &h));
    QCOMPARE(QSize(w, h), QSize(20, 10));
    // Not a JPEG, or cut before the frame header: no size, the outputs untouched.
    w = h = -1;
    QVERIFY(!jpegSize(QByteArray("hello world"), &w, &h));
    QVERIFY(!jpegSize(encodeJpeg(testsupport::gradient(8, 8), 50).left(20), &w, &h));
    QVERIFY(!jpegSize(QByteArray(), &w, &h));
    QCOMPARE(w, -1);
    QCOMPARE(h, -1);
}

void tst_jpeg::exifOrientation_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("expected");
    const QImage img = testsupport::gradient(16, 8);
    for (int o = 1; o <= 8; ++o)
        QTest::addRow("little-endian %d", o) << testsupport::jpegWithOrientation(img, o) << o;
    const QByteArray plain = testsupport::jpegWithOrientation(img, 0);
    QTest::newRow("big-endian 6") << withBigEndianExif(plain, 6) << 6;
    QTest::newRow("big-endian 3") << withBigEndianExif(plain, 3) << 3;
    QTest::newRow("no EXIF") << plain << 0;
    QTest::newRow("value 9 is none") << testsupport::jpegWithOrientation(img, 9) << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("text") << QByteArray("Exif\0\0II*\0", 10) << 0;

    // Damaged EXIF: every cut of the segment, and offsets pointing outside it. The helper's
    // layout: SOI, APP1 marker, length at 4, "Exif\0\0", TIFF header at 12 (IFD0 offset at 16,
    // entry count at 20).
    const QByteArray six = testsupport::jpegWithOrientation(img, 6);
    for (int cut = 4; cut < 40; cut += 3)
        QTest::addRow("cut at %d", cut) << six.left(cut) << -1;
    QByteArray farIfd = six;
    farIfd[16] = char(0xF0);  // IFD0 offset far beyond the segment
    QTest::newRow("IFD offset outside") << farIfd << 0;
    QByteArray manyEntries = six;
    manyEntries[20] = char(0xFF);  // 0xFFFF entries claimed, only one present
    manyEntries[21] = char(0xFF);
    QTest::newRow("entry count too large") << manyEntries << -1;
    QByteArray longSegment = six;
    longSegment[4] = char(0xFF);  // the segment claims 65 KB
    QTest::newRow("segment longer than the file") << longSegment << -1;
}

// -1: any value from 0 to 8 is acceptable, as long as nothing is read outside the bytes.
void tst_jpeg::exifOrientation()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, expected);
    const int o = jpegExifOrientation(bytes);
    if (expected < 0)
        QVERIFY(o >= 0 && o <= 8);
    else
        QCOMPARE(o, expected);
}

void tst_jpeg::cmykIsConverted_data()
{
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("m");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("k");
    QTest::addColumn<QColor>("expected");
    // The Adobe marker says the inks are stored inverted: 255 is no ink.
    QTest::newRow("no ink") << 255 << 255 << 255 << 255 << QColor(255, 255, 255);
    QTest::newRow("full black") << 255 << 255 << 255 << 0 << QColor(0, 0, 0);
    QTest::newRow("cyan") << 0 << 255 << 255 << 255 << QColor(0, 255, 255);
    QTest::newRow("magenta") << 255 << 0 << 255 << 255 << QColor(255, 0, 255);
    QTest::newRow("yellow") << 255 << 255 << 0 << 255 << QColor(255, 255, 0);
}

void tst_jpeg::cmykIsConverted()
{
    QFETCH(int, c);
    QFETCH(int, m);
    QFETCH(int, y);
    QFETCH(int, k);
    QFETCH(QColor, expected);
    const QByteArray bytes = testsupport::cmykJpeg(24, 16, uchar(c), uchar(m), uchar(y), uchar(k));
    QVERIFY(!bytes.isEmpty());
    const QImage img = decodeJpeg(bytes);
    QCOMPARE(img.size(), QSize(24, 16));
    QCOMPARE(img.format(), QImage::Format_RGB32);
    QVERIFY2(maxChannelDifference(img.pixel(12, 8), expected.rgb()) <= 3,
             qPrintable(QColor(img.pixel(12, 8)).name()));
    QCOMPARE(decodeJpegAtLeast(bytes, 3, 2).size(), QSize(3, 2));
}

// A header claiming more than the limits gives no picture and allocates nothing.
void tst_jpeg::claimedHugeSizeIsRefused()
{
    const QByteArray real = encodeJpeg(testsupport::gradient(16, 16), 80);
    const QByteArray huge = withClaimedSize(real, 60000, 60000);
    QVERIFY(!huge.isEmpty());
    int w = 0, h = 0;
    QVERIFY(jpegSize(huge, &w, &h));
    QCOMPARE(w, 60000);
    QVERIFY(decodeJpeg(huge).isNull());
    QVERIFY(decodeJpegAtLeast(huge, 10, 10).isNull());
    QVERIFY(decodeJpegAtLeast(huge, 60000, 60000).isNull());
}

void tst_jpeg::badBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("This is just a line of text.\n");
    QTest::newRow("SOI only") << QByteArray("\xFF\xD8", 2);
    QTest::newRow("SOI then garbage") << QByteArray("\xFF\xD8\xFF\xE0\x00\x02garbage garbage", 19);
    QTest::newRow("PostScript") << QByteArray("%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n");
    QTest::newRow("PNG signature") << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
    QByteArray header = encodeJpeg(testsupport::gradient(16, 16), 80);
    QTest::newRow("headers without scan") << header.left(header.indexOf("\xFF\xDA"));
}

void tst_jpeg::badBytes()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(decodeJpeg(bytes).isNull());
    QVERIFY(decodeJpegAtLeast(bytes, 1, 1).isNull());
}

// A file that ends before its picture does gives no picture, whichever way it is decoded; a
// complete file with stray bytes after its end still decodes.
void tst_jpeg::truncatedDoesNotCrash()
{
    const QByteArray bytes = encodeJpeg(testsupport::gradient(300, 200), 90);
    for (const double part : {0.02, 0.1, 0.3, 0.5, 0.9, 0.999}) {
        const QByteArray cut = bytes.left(int(bytes.size() * part));
        QVERIFY(decodeJpeg(cut).isNull());
        QVERIFY(decodeJpegAtLeast(cut, 50, 50).isNull());
        QVERIFY(decodeJpegUpright(withOrientation(cut, 6)).isNull());
    }
    QCOMPARE(decodeJpeg(bytes + QByteArray("trailing")).size(), QSize(300, 200));
}

void tst_jpeg::uprightInOnePass_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("orientation");
    // 4:2:0 from our encoder and 4:4:4 from the test helper; sizes off the 16-row strips.
    const QByteArray subsampled = encodeJpeg(testsupport::gradient(67, 45), 90);
    const QImage tall = testsupport::gradient(33, 130);
    for (int o = 0; o <= 9; ++o) {
        QTest::addRow("4:2:0 67x45, %d", o) << withOrientation(subsampled, o) << (o <= 8 ? o : 0);
        QTest::addRow("4:4:4 33x130, %d", o) << testsupport::jpegWithOrientation(tall, o) << (o <= 8 ? o : 0);
    }
    QTest::newRow("CMYK, 6") << withOrientation(testsupport::cmykJpeg(24, 16, 0, 255, 255, 255), 6) << 6;
    QTest::newRow("grey, 8") << withOrientation(encodeJpeg(testsupport::gradient(40, 20).convertToFormat(
                                                   QImage::Format_Grayscale8), 80), 8) << 8;
}

// The one-pass decode gives exactly the pixels of decoding and then correcting.
void tst_jpeg::uprightInOnePass()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, orientation);
    int found = -1;
    const QImage upright = decodeJpegUpright(bytes, &found);
    QCOMPARE(found, orientation);
    QVERIFY(!upright.isNull());
    QCOMPARE(upright.format(), QImage::Format_RGB32);
    QCOMPARE(upright, applyOrientation(decodeJpeg(bytes), jpegExifOrientation(bytes)));
    QCOMPARE(decodeJpegUpright(bytes), upright);
}

void tst_jpeg::uprightDamaged()
{
    const QByteArray bytes = withOrientation(encodeJpeg(testsupport::gradient(300, 200), 90), 6);
    for (const double part : {0.02, 0.1, 0.3, 0.5, 0.9}) {
        const QImage img = decodeJpegUpright(bytes.left(int(bytes.size() * part)));
        if (!img.isNull())
            QCOMPARE(img.size(), QSize(200, 300));
    }
    QByteArray scrambled = bytes;
    for (int i = 700; i < scrambled.size(); i += 7)
        scrambled[i] = char(scrambled[i] ^ 0x5A);
    const QImage img = decodeJpegUpright(scrambled);
    if (!img.isNull())
        QCOMPARE(img.size(), QSize(200, 300));
    QVERIFY(decodeJpegUpright(withClaimedSize(bytes, 60000, 60000)).isNull());
    QVERIFY(decodeJpegUpright(QByteArray("\xFF\xD8\xFF\xE1\x00\x04II", 8)).isNull());
    QVERIFY(decodeJpegUpright(QByteArray()).isNull());
}

void tst_jpeg::headerWarningsAreRead_data()
{
    QTest::addColumn<QByteArray>("clean");
    const QByteArray subsampled = encodeJpeg(testsupport::gradient(67, 45), 90);
    for (const int o : {0, 1, 3, 6, 8})
        QTest::addRow("orientation %d", o) << withOrientation(subsampled, o);
    QTest::newRow("progressive, 6") << withOrientation(progressiveWithScans(testsupport::gradient(40, 30), 0), 6);
    QTest::newRow("CMYK, 6") << withOrientation(testsupport::cmykJpeg(24, 16, 0, 255, 255, 255), 6);
}

// Stray bytes before a marker in the header are a warning: every way of decoding gives the
// pixels of the same file without them, upright by its orientation.
void tst_jpeg::headerWarningsAreRead()
{
    QFETCH(QByteArray, clean);
    const QByteArray stray = withStrayBytes(clean);
    QCOMPARE(stray.size(), clean.size() + 5);
    const QImage plain = decodeJpeg(clean);
    QVERIFY(!plain.isNull());
    QCOMPARE(decodeJpeg(stray), plain);
    QCOMPARE(decodeJpegAtLeast(stray, 10, 10), decodeJpegAtLeast(clean, 10, 10));
    QCOMPARE(decodeJpegUpright(stray), decodeJpegUpright(clean));
    QCOMPARE(decodeJpegUpright(stray), applyOrientation(plain, jpegExifOrientation(clean)));
    QCOMPARE(jpegExifOrientation(stray), jpegExifOrientation(clean));
    int w = 0, h = 0;
    QVERIFY(jpegSize(stray, &w, &h));
    QCOMPARE(QSize(w, h), plain.size());
}

void tst_jpeg::dataEndingEarlyGivesNone_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Every file carries orientation 6, so that decodeJpegUpright takes its own strip reader.
    const QByteArray baseline = withOrientation(encodeJpeg(testsupport::gradient(300, 200), 90), 6);
    const QByteArray stray = withStrayBytes(baseline);
    const QByteArray progressive = withOrientation(progressiveWithScans(testsupport::gradient(300, 200), 0), 6);
    const QByteArray eoi("\xFF\xD9", 2);

    // The first warning (the stray bytes) is harmless; the end of the data comes after it.
    QTest::newRow("cut in the scan after a header warning") << stray.left(stray.size() * 6 / 10);
    QTest::newRow("cut just before the end after a header warning") << stray.chopped(40);
    // The file is whole, but its scan data stops at the end marker.
    QTest::newRow("scan data stops at EOI") << baseline.left(scanDataStart(baseline) + 200) + eoi;
    QTest::newRow("scan data stops at EOI after a header warning") << stray.left(scanDataStart(stray) + 200) + eoi;
    // A header claiming 16384 x 16384 and a few bytes of data: no grey picture of a gigabyte.
    const QByteArray small = withOrientation(encodeJpeg(testsupport::gradient(16, 16), 80), 6);
    const QByteArray huge = withClaimedSize(small, 16384, 16384);
    QTest::newRow("16384 x 16384 claimed, data for 16 x 16, EOI") << huge;
    QTest::newRow("16384 x 16384 claimed, data cut, no EOI") << huge.chopped(2);
    // Progressive: the file ends between scans, or inside the last one.
    const int lastScan = int(progressive.lastIndexOf("\xFF\xDA"));
    QTest::newRow("progressive, cut before its last scan") << progressive.left(lastScan);
    QTest::newRow("progressive, last scan stops at EOI") << progressive.left(lastScan + 30) + eoi;
}

// Data that ends before the picture does gives no picture on every JPEG path, whatever warnings
// came before.
void tst_jpeg::dataEndingEarlyGivesNone()
{
    QFETCH(QByteArray, bytes);
    QCOMPARE(jpegExifOrientation(bytes), 6);
    QVERIFY(decodeJpeg(bytes).isNull());
    QVERIFY(decodeJpegAtLeast(bytes, 8, 8).isNull());
    QVERIFY(decodeJpegAtLeast(bytes, 100, 100).isNull());
    QVERIFY(decodeJpegUpright(bytes).isNull());
}

void tst_jpeg::scansAreLimited_data()
{
    QTest::addColumn<int>("scans");
    QTest::addColumn<bool>("decoded");
    QTest::newRow("libjpeg's own") << 0 << true;
    QTest::newRow("60") << 60 << true;
    QTest::newRow("300") << 300 << false;
    QTest::newRow("2000") << 2000 << false;
}

// A progressive file with thousands of scans (each one a pass over the whole picture) is
// refused; ordinary ones are read. Every JPEG path counts.
void tst_jpeg::scansAreLimited()
{
    QFETCH(int, scans);
    QFETCH(bool, decoded);
    const QByteArray bytes = withOrientation(progressiveWithScans(testsupport::gradient(96, 64), scans), 6);
    if (scans > 0)
        QCOMPARE(int(bytes.count("\xFF\xDA")), scans);
    QCOMPARE(decodeJpeg(bytes).size(), decoded ? QSize(96, 64) : QSize(0, 0));
    QCOMPARE(decodeJpegAtLeast(bytes, 20, 20).size(), decoded ? QSize(48, 32) : QSize(0, 0));
    QCOMPARE(decodeJpegUpright(bytes).size(), decoded ? QSize(64, 96) : QSize(0, 0));
}

QTEST_GUILESS_MAIN(tst_jpeg)
#include "tst_jpeg.moc"
