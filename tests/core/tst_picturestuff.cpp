// Picture loading: the decoder order, orientation correction, and bad input giving no picture.

#include "core/PictureStuff.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Where pixel (X, Y) of the upright picture comes from in the stored w by h picture.
QPoint storedPixel(int orientation, int X, int Y, int w, int h)
{
    // Maps on EXIF orientation values 2 to 8; every other value, 0, 1 and 9 included, takes the
    // pixel from the same place. With w = 40 and h = 24 under orientation 6, upright pixel (0, 0)
    // comes from stored pixel (0, 23), the bottom-left corner of the stored picture.
    switch (orientation) {
    case 2: return {w - 1 - X, Y};
    case 3: return {w - 1 - X, h - 1 - Y};
    case 4: return {X, h - 1 - Y};
    case 5: return {Y, X};
    case 6: return {Y, h - 1 - X};
    case 7: return {w - 1 - Y, h - 1 - X};
    case 8: return {w - 1 - Y, X};
    default: return {X, Y};
    }
}

// Walks every pixel of a, the upright picture, and compares it with the pixel of b, the stored
// picture, that storedPixel names. The result is the largest difference in red, green or blue,
// from 0 to 255. For orientations 5 to 8, a must have b's width and height swapped, or the
// looked-up positions leave b. Alpha is never compared.
int worstDifference(const QImage &a, const QImage &b, int orientation)
{
    int worst = 0;
    for (int Y = 0; Y < a.height(); ++Y)
        for (int X = 0; X < a.width(); ++X) {
            const QPoint s = storedPixel(orientation, X, Y, b.width(), b.height());
            const QRgb p = a.pixel(X, Y), q = b.pixel(s);
            worst = qMax(worst, qAbs(qRed(p) - qRed(q)));
            worst = qMax(worst, qAbs(qGreen(p) - qGreen(q)));
            worst = qMax(worst, qAbs(qBlue(p) - qBlue(q)));
        }
    return worst;
}

// Standard reflected CRC-32, the checksum each PNG chunk carries. Each byte is XORed into the low
// bits and then shifted out one bit at a time.
quint32 crc32(const QByteArray &data)
{
    quint32 c = 0xFFFFFFFFu;
    for (char ch : data) {
        c ^= quint8(ch);
        // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in only for a set bit, with no branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

// Most significant byte first, the order PNG uses for chunk lengths, widths, heights and CRCs.
QByteArray be32(quint32 v)
{
    QByteArray b(4, 0);
    b[0] = char(v >> 24);
    b[1] = char(v >> 16);
    b[2] = char(v >> 8);
    b[3] = char(v);
    return b;
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    // The length counts the data only, and the CRC covers the type and data but not the length. An
    // empty IEND therefore gets length 0 and the CRC of "IEND" alone.
    return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
}

// A PNG header that claims width by height pixels, followed by a few bytes of data.
QByteArray pngBomb(quint32 width, quint32 height)
{
    // IHDR holds width and height first, then five one-byte fields.
    QByteArray ihdr = be32(width) + be32(height);
    ihdr += char(8);  // bit depth
    ihdr += char(2);  // RGB
    // Compression, filter and interlace methods, each 0.
    ihdr += QByteArray(3, 0);
    // Ten fixed bytes, far fewer than the roughly 3 × 10^10 bytes of pixel rows a 100000 by 100000
    // RGB header calls for.
    const QByteArray idat = QByteArray::fromHex("789c636000000000ffff");
    // Signature, then IHDR, IDAT and an empty IEND: a file complete in its structure, so only its
    // size claim and its short data can stop a decoder.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat)
           + pngChunk("IEND", QByteArray());
}

// jpeg with two zero bytes before its first DQT and three before its first SOS: a header that
// libjpeg reads with a warning.
QByteArray withStrayBytes(QByteArray jpeg)
{
    // Each indexOf runs on the bytes as they are now. The zeros go straight before each marker's
    // 0xFF byte.
    jpeg.insert(jpeg.indexOf("\xFF\xDA"), QByteArray(3, '\0'));
    jpeg.insert(jpeg.indexOf("\xFF\xDB"), QByteArray(2, '\0'));
    return jpeg;
}

}  // namespace

// dir_ holds every file the tests write and goes away with the test object. stored_ is the 40 by
// 24 gradient that the orientation, PNG and bad-input cases encode. It is not square, so a quarter
// turn shows in the size.
class tst_picturestuff : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void orientation_data();
    void orientation();
    void secondDecoderKeepsStoredOrientation();
    void pngKeepsAlpha();
    void pngThroughSecondDecoder();
    void otherRasterFormat();
    void headerWarningsAreRead();
    void badInput_data();
    void badInput();
    void folderAndMissingFile();
    void pipeIsNotRead();
    void frameSyntaxIsJustAName();
    void thumbnailSource_data();
    void thumbnailSource();
    void thumbnailSourceOfPng();

private:
    QTemporaryDir dir_;
    QImage stored_;
};

void tst_picturestuff::initTestCase()
{
    // A temporary folder that could not be made would make every writeFile path meaningless, so
    // the run stops here.
    QVERIFY(dir_.isValid());
    stored_ = testsupport::gradient(40, 24);
}

void tst_picturestuff::orientation_data()
{
    // For orientations 5 to 8 the upright picture swaps sides, so 40 by 24 becomes 24 by 40. Rows
    // 0 and 9 lie outside 1 to 8 and must come back as stored.
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");
    QTest::newRow("none") << 0 << QSize(40, 24);
    QTest::newRow("1 as stored") << 1 << QSize(40, 24);
    QTest::newRow("2 mirror left-right") << 2 << QSize(40, 24);
    QTest::newRow("3 half turn") << 3 << QSize(40, 24);
    QTest::newRow("4 mirror top-bottom") << 4 << QSize(40, 24);
    QTest::newRow("5 transpose") << 5 << QSize(24, 40);
    QTest::newRow("6 clockwise") << 6 << QSize(24, 40);
    QTest::newRow("7 transverse") << 7 << QSize(24, 40);
    QTest::newRow("8 counter-clockwise") << 8 << QSize(24, 40);
    QTest::newRow("9 is no orientation") << 9 << QSize(40, 24);
}

void tst_picturestuff::orientation()
{
    QFETCH(int, orientation);
    QFETCH(QSize, size);
    // One file per orientation, so the rows never read each other's file.
    const QString path = testsupport::writeFile(dir_.filePath(QString("o%1.jpg").arg(orientation)),
                                                testsupport::jpegWithOrientation(stored_, orientation));
    QString decoder;
    const QImage img = PictureStuff::GetAsCorrectedPicture(path, &decoder);
    QCOMPARE(img.size(), size);
    // JPEG carries no alpha, so the chain hands back an opaque 32-bit picture.
    QCOMPARE(img.format(), QImage::Format_RGB32);
    QCOMPARE(decoder, QStringLiteral("jpeg"));
    const int worst = worstDifference(img, stored_, orientation);
    // JPEG is lossy, so up to 16 per channel is allowed. A wrong turn would pair unrelated parts
    // of the gradient and go far over that.
    QVERIFY2(worst <= 16, qPrintable(QString("worst channel difference %1").arg(worst)));
    // The first decoder on its own gives the same upright picture.
    QCOMPARE(PictureStuff::asGMImage(path), img);
}

void tst_picturestuff::secondDecoderKeepsStoredOrientation()
{
    // Orientation 6 would turn the picture upright to 24 by 40.
    const QString path = testsupport::writeFile(dir_.filePath("second6.jpg"),
                                                testsupport::jpegWithOrientation(stored_, 6));
    const QImage img = PictureStuff::AsCGImage(path);
    // AsCGImage returns the stored layout, 40 by 24, so it is compared under orientation 1, the
    // identity mapping.
    QCOMPARE(img.size(), QSize(40, 24));
    QVERIFY(worstDifference(img, stored_, 1) <= 16);
}

void tst_picturestuff::pngKeepsAlpha()
{
    QImage pic(10, 6, QImage::Format_ARGB32);
    // Fully transparent background with two marked pixels: one opaque and one at alpha 128.
    pic.fill(qRgba(0, 0, 0, 0));
    pic.setPixel(3, 2, qRgba(200, 100, 50, 255));
    pic.setPixel(4, 2, qRgba(10, 20, 30, 128));
    const QString path = testsupport::writeFile(dir_.filePath("alpha.png"), testsupport::qtWrite(pic, "PNG"));
    const QImage img = PictureStuff::GetAsCorrectedPicture(path);
    QCOMPARE(img.size(), pic.size());
    QCOMPARE(img.format(), QImage::Format_ARGB32);
    QCOMPARE(img.pixel(3, 2), pic.pixel(3, 2));
    // Transparent areas must stay at alpha 0, not be flattened onto a colour.
    QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
    // One step either way is allowed on the half-transparent pixel for rounding; the opaque pixel
    // above must match exactly.
    QVERIFY(qAbs(qAlpha(img.pixel(4, 2)) - 128) <= 1);
}

void tst_picturestuff::pngThroughSecondDecoder()
{
    const QString path = testsupport::writeFile(dir_.filePath("plain.png"), testsupport::qtWrite(stored_, "PNG"));
    QString decoder;
    // Decodes from bytes in memory rather than from a file and names the decoder it used.
    const QImage img = PictureStuff::AsCGImageBytes(testsupport::qtWrite(stored_, "PNG"), &decoder);
    QCOMPARE(decoder, QStringLiteral("cg-png"));
    // PNG is lossless, so exact equality with the source gradient is required.
    QCOMPARE(img, stored_);
    QCOMPARE(PictureStuff::AsCGImage(path), stored_);
    // In the chain, libpng is the first decoder's reader of PNG.
    QCOMPARE(PictureStuff::GetAsCorrectedPicture(path, &decoder), stored_);
    QCOMPARE(decoder, QStringLiteral("png"));
}

void tst_picturestuff::otherRasterFormat()
{
    const QString path = testsupport::writeFile(dir_.filePath("pic.bmp"), testsupport::qtWrite(stored_, "BMP"));
    const QImage img = PictureStuff::GetAsCorrectedPicture(path);
    // Only size and pixels are checked. The format the BMP reader returns may differ, so it is
    // converted to RGB32 first.
    QCOMPARE(img.size(), stored_.size());
    QCOMPARE(img.convertToFormat(QImage::Format_RGB32), stored_);
}

// A JPEG whose header draws a warning is read and turned upright like any other.
void tst_picturestuff::headerWarningsAreRead()
{
    // Orientation 1 stays as stored and 6 is a quarter turn, so both the plain and the turned path
    // meet the warned header.
    for (const int o : {1, 6}) {
        const QByteArray clean = testsupport::jpegWithOrientation(stored_, o);
        const QString path = testsupport::writeFile(dir_.filePath(QString("stray%1.jpg").arg(o)), withStrayBytes(clean));
        QString decoder;
        const QImage img = PictureStuff::GetAsCorrectedPicture(path, &decoder);
        QCOMPARE(decoder, QStringLiteral("jpeg"));
        QCOMPARE(img.size(), o == 6 ? QSize(24, 40) : QSize(40, 24));
        // The stray bytes must not change a single pixel compared with decoding the clean file.
        QCOMPARE(img, PictureStuff::decodeBytes(clean));
        // The thumbnail path must also read past the warning and report the upright full size.
        QCOMPARE(PictureStuff::GetThumbnailSource(path, 8).fullSize, img.size());
    }
}

void tst_picturestuff::badInput_data()
{
    // Each row is a file that every entry point must turn into no picture at all.
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray jpeg = testsupport::jpegWithOrientation(stored_, 0);
    QTest::newRow("text") << QByteArray("just some text\n");
    QTest::newRow("empty") << QByteArray();
    // The first 20 bytes end inside the header, before any pixel data.
    QTest::newRow("JPEG header only") << jpeg.left(20);
    QTest::newRow("JPEG cut in the middle") << jpeg.left(jpeg.size() / 2);
    QTest::newRow("turned JPEG cut short") << testsupport::jpegWithOrientation(stored_, 6).chopped(10);
    // PostScript, EPS, SVG and MVG are not formats this loader reads, even where a general image
    // library could render them.
    QTest::newRow("PostScript") << QByteArray("%!PS-Adobe-3.0\n0 0 moveto 100 100 lineto stroke showpage\n");
    QTest::newRow("EPS") << QByteArray("%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nshowpage\n");
    QTest::newRow("SVG") << QByteArray("<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                       "width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\"/></svg>\n");
    // Names another file on disk from inside the picture; the result must still be null, so
    // nothing of that file comes back as pixels.
    QTest::newRow("SVG reading another file")
        << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                      "width=\"10\" height=\"10\"><image xlink:href=\"/etc/passwd\" width=\"10\" "
                      "height=\"10\"/></svg>");
    QTest::newRow("MVG") << QByteArray("push graphic-context\nviewbox 0 0 10 10\nimage over 0,0 10,10 "
                                       "'/etc/passwd'\npop graphic-context\n");
    // 100000 × 100000 pixels at 3 bytes each would need 3 × 10^10 bytes, about 30 GB, so a decoder
    // must refuse rather than allocate for it.
    QTest::newRow("PNG bomb") << pngBomb(100000, 100000);
    // Data that ends before the picture does: no decoder down the chain fills in the rest.
    const QByteArray png = testsupport::qtWrite(stored_, "PNG");
    // Four bytes of IDAT CRC and four of IEND's length sit before "IEND", so cutting at 10 bytes
    // before it also drops the last two bytes of the IDAT data.
    QTest::newRow("PNG cut in its data") << png.left(png.indexOf("IEND") - 10);
    // Turned, warned and then short by 30 bytes: the warning must not lead to a partial picture
    // being accepted.
    QTest::newRow("turned JPEG cut after a header warning")
        << withStrayBytes(testsupport::jpegWithOrientation(stored_, 6)).chopped(30);
    // The length is given because the literal holds zero bytes that would otherwise end it early.
    // The row name states the size this header claims.
    QTest::newRow("GIF 65500 x 4096 of two pixels")
        << QByteArray("GIF89a\xDC\xFF\x00\x10\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF"
                      "\x2C\x00\x00\x00\x00\xDC\xFF\x00\x10\x00\x02\x02\x04\x00\x00\x3B", 35);
    // As above, an explicit length of 64 keeps the embedded zero bytes.
    QTest::newRow("RLE BMP 16384 x 16384 of one run")
        << QByteArray("BM\x40\x00\x00\x00\x00\x00\x00\x00\x3E\x00\x00\x00\x28\x00\x00\x00\x00\x40\x00\x00"
                      "\x00\x40\x00\x00\x01\x00\x08\x00\x01\x00\x00\x00\x02\x00\x00\x00\x13\x0B\x00\x00"
                      "\x13\x0B\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\xFF\xFF\xFF\x00"
                      "\x02\x00", 64);
}

void tst_picturestuff::badInput()
{
    QFETCH(QByteArray, bytes);
    // The data tag names the file, so each row leaves its own file for inspection.
    const QString path = testsupport::writeFile(dir_.filePath(QString("bad-%1").arg(QTest::currentDataTag())), bytes);
    // Starts non-empty, so the compare below shows that failure clears the decoder name rather
    // than leaving it untouched.
    QString decoder = "unset";
    QVERIFY(PictureStuff::GetAsCorrectedPicture(path, &decoder).isNull());
    QCOMPARE(decoder, QString());
    // Each entry point on its own must fail too, not only the chain that falls from one to the
    // next.
    QVERIFY(PictureStuff::asGMImage(path).isNull());
    QVERIFY(PictureStuff::AsCGImage(path).isNull());
    QVERIFY(PictureStuff::GetThumbnailSource(path).image.isNull());
}

void tst_picturestuff::folderAndMissingFile()
{
    // Starts non-empty to show that a failed read clears the output.
    QByteArray bytes("x");
    // A folder opens on some systems but is not a file with bytes to read.
    QVERIFY(!PictureStuff::readFileBytes(dir_.path(), &bytes));
    QVERIFY(bytes.isEmpty());
    QVERIFY(PictureStuff::GetAsCorrectedPicture(dir_.path()).isNull());
    QVERIFY(PictureStuff::GetAsCorrectedPicture(dir_.filePath("missing.jpg")).isNull());
    QVERIFY(PictureStuff::GetThumbnailSource(dir_.filePath("missing.jpg")).image.isNull());
}

void tst_picturestuff::pipeIsNotRead()
{
    // Reading a pipe would wait for a writer for ever; it is not a file we read.
    const QString path = dir_.filePath("pipe.jpg");
    // 0600 gives the owner read and write. A nonzero result means the pipe was not made and the
    // check below would test nothing.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // Must come back at once with no picture rather than block waiting for a writer.
    QVERIFY(PictureStuff::GetAsCorrectedPicture(path).isNull());
}

void tst_picturestuff::frameSyntaxIsJustAName()
{
    testsupport::writeFile(dir_.filePath("photo.jpg"), testsupport::jpegWithOrientation(stored_, 0));
    // Only photo.jpg exists. A name with a bracketed frame number is taken as a literal file name,
    // which here does not exist.
    QVERIFY(PictureStuff::GetAsCorrectedPicture(dir_.filePath("photo.jpg[0]")).isNull());
    QVERIFY(PictureStuff::GetAsCorrectedPicture(dir_.filePath("photo[0].jpg")).isNull());
    // The real file reads, so the two failures above come from the names alone.
    QVERIFY(!PictureStuff::GetAsCorrectedPicture(dir_.filePath("photo.jpg")).isNull());
}

void tst_picturestuff::thumbnailSource_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("fullSize");
    // A 960 by 640 source; orientations 6 and 7 swap it to 640 by 960.
    QTest::newRow("as stored") << 1 << QSize(960, 640);
    QTest::newRow("clockwise") << 6 << QSize(640, 960);
    QTest::newRow("transverse") << 7 << QSize(640, 960);
}

void tst_picturestuff::thumbnailSource()
{
    QFETCH(int, orientation);
    QFETCH(QSize, fullSize);
    const QImage big = testsupport::gradient(960, 640);
    const QString path = testsupport::writeFile(dir_.filePath(QString("big%1.jpg").arg(orientation)),
                                                testsupport::jpegWithOrientation(big, orientation));
    // 120 is the smallest side the caller wants; a reduced decode may give less than full size but
    // not less than that.
    const PictureStuff::ThumbnailSource src = PictureStuff::GetThumbnailSource(path, 120);
    QCOMPARE(src.fullSize, fullSize);
    QVERIFY(!src.image.isNull());
    // Both sides at least 120, yet narrower than the full picture, so a reduced decode is shown to
    // have happened.
    QVERIFY(src.image.width() >= 120 && src.image.height() >= 120);
    QVERIFY(src.image.width() < fullSize.width());  // a reduced decode
    // Upright, with the full picture's proportions.
    QCOMPARE(src.image.width() > src.image.height(), fullSize.width() > fullSize.height());
    const QImage full = PictureStuff::GetAsCorrectedPicture(path);
    // The full upright decode is scaled to the thumbnail's exact size to compare with it.
    const QImage reduced = full.scaled(src.image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // 24 allows for two lossy paths, a reduced JPEG decode against a smooth downscale, that differ
    // slightly.
    QVERIFY(worstDifference(src.image, reduced, 1) <= 24);
}

void tst_picturestuff::thumbnailSourceOfPng()
{
    const QString path = testsupport::writeFile(dir_.filePath("t.png"), testsupport::qtWrite(stored_, "PNG"));
    // The 40 by 24 picture is already smaller than the 120 asked for.
    const PictureStuff::ThumbnailSource src = PictureStuff::GetThumbnailSource(path, 120);
    QCOMPARE(src.fullSize, stored_.size());
    // It comes back as the whole picture, unchanged.
    QCOMPARE(src.image, stored_);
}

// Builds main on a QCoreApplication, since these tests need no GUI.
QTEST_GUILESS_MAIN(tst_picturestuff)
#include "tst_picturestuff.moc"
