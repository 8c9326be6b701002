// The exact pixel maps: turns, mirrors, the orientation table, invert, tint, masked copy.

#include "TestSupport.h"
#include "imaging/Imaging.h"

#include <QtTest>

#include <functional>

using namespace imaging;

namespace {

// Pictures written as rows of letters; each letter is its own colour (alpha 255).
QRgb letterColour(QChar c)
{
    // Letters count from 1 at 'a', so 'b' is qRgb(20, 241, 6); the blue part i * 3 differs from
    // letter to letter, which lets toRows tell every letter apart.
    const int i = c.unicode() - 'a' + 1;
    return qRgb(i * 10, 255 - i * 7, i * 3);
}

// The width comes from the first row, so rows must be non-empty and of equal length; the picture
// is drawn in RGB32 by default, and callers convert it afterwards for other formats.
QImage fromRows(const QStringList &rows, QImage::Format format = QImage::Format_RGB32)
{
    QImage img(int(rows.first().size()), int(rows.size()), format);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, letterColour(rows[y][x]));
    return img;
}

// Each pixel is matched against all 26 letter colours, alpha included; a colour that matches none
// comes back as '?', so a changed or half-transparent pixel shows up in the compared rows.
QStringList toRows(const QImage &img)
{
    QStringList rows;
    for (int y = 0; y < img.height(); ++y) {
        QString row;
        for (int x = 0; x < img.width(); ++x) {
            QChar found('?');
            for (char c = 'a'; c <= 'z'; ++c)
                if (letterColour(QChar(c)) == img.pixel(x, y))
                    found = QChar(c);
            row += found;
        }
        rows << row;
    }
    return rows;
}

using Map = std::function<QImage(const QImage &)>;

// Turns a data row's name into the function under test; "orientation N" reads N after the
// 12-character prefix, so "orientation -1" gives -1. An unknown name gives an empty std::function,
// which throws std::bad_function_call if called.
Map mapNamed(const QString &name)
{
    if (name == "rotateLeft") return rotateLeft;
    if (name == "rotateRight") return rotateRight;
    if (name == "mirrorHorizontal") return mirrorHorizontal;
    if (name == "mirrorVertical") return mirrorVertical;
    if (name == "copyWithMask") return copyWithMask;
    if (name.startsWith("orientation "))
        return [o = name.mid(12).toInt()](const QImage &i) { return applyOrientation(i, o); };
    return {};
}

// A picture with a distinct alpha per pixel as well as a distinct colour.
QImage alphaGradient(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgba(x & 0xFF, y & 0xFF, (x * 7 + y * 3) & 0xFF, (x + 2 * y) & 0xFF));
    return img;
}

// Where the source pixel (x, y) of a w by h picture goes, by the EXIF table, step by step.
QPoint orientedPosition(int o, int x, int y, int w, int h)
{
    auto right = [&](QPoint p, int &ww, int &hh) { QPoint q(hh - 1 - p.y(), p.x()); std::swap(ww, hh); return q; };
    auto left = [&](QPoint p, int &ww, int &hh) { QPoint q(p.y(), ww - 1 - p.x()); std::swap(ww, hh); return q; };
    auto lr = [&](QPoint p, int ww, int) { return QPoint(ww - 1 - p.x(), p.y()); };
    auto tb = [&](QPoint p, int, int hh) { return QPoint(p.x(), hh - 1 - p.y()); };
    QPoint p(x, y);
    switch (o) {
    case 2: return lr(p, w, h);
    case 3: return tb(lr(p, w, h), w, h);
    case 4: return tb(p, w, h);
    case 5: p = right(p, w, h); return lr(p, w, h);
    case 6: return right(p, w, h);
    case 7: p = right(p, w, h); return tb(p, w, h);
    case 8: return left(p, w, h);
    // 0, 1 and every value outside 2 to 8 leave the pixel where it is.
    default: return p;
    }
}

}  // namespace

// Each slot with a _data partner runs once per row added there.
class tst_pixelmaps : public QObject {
    Q_OBJECT
private slots:
    void smallPicture_data();
    void smallPicture();
    void largeAgainstReference_data();
    void largeAgainstReference();
    void formatsKept_data();
    void formatsKept();
    void nullGivesNull();
    void turnsUndo();
    void invertClipping_data();
    void invertClipping();
    void tintPureColours_data();
    void tintPureColours();
    void tintKeepsAlpha();
    void copyWithMaskIsIndependent();
};

void tst_pixelmaps::smallPicture_data()
{
    QTest::addColumn<QString>("map");
    QTest::addColumn<QStringList>("expected");
    // The source:  abc
    //              def
    QTest::newRow("left") << "rotateLeft" << QStringList{"cf", "be", "ad"};
    QTest::newRow("right") << "rotateRight" << QStringList{"da", "eb", "fc"};
    QTest::newRow("mirror left-right") << "mirrorHorizontal" << QStringList{"cba", "fed"};
    QTest::newRow("mirror top-bottom") << "mirrorVertical" << QStringList{"def", "abc"};
    QTest::newRow("copy") << "copyWithMask" << QStringList{"abc", "def"};
    // Orientations 0, 1, 9 and -1 all give the source unchanged; 6 equals rotateRight and 8
    // rotateLeft.
    QTest::newRow("orientation 0") << "orientation 0" << QStringList{"abc", "def"};
    QTest::newRow("orientation 1") << "orientation 1" << QStringList{"abc", "def"};
    QTest::newRow("orientation 2") << "orientation 2" << QStringList{"cba", "fed"};
    QTest::newRow("orientation 3") << "orientation 3" << QStringList{"fed", "cba"};
    QTest::newRow("orientation 4") << "orientation 4" << QStringList{"def", "abc"};
    // 5 swaps rows and columns (a transpose), 7 is the turn and mirror that takes 'f' to the top
    // left.
    QTest::newRow("orientation 5") << "orientation 5" << QStringList{"ad", "be", "cf"};
    QTest::newRow("orientation 6") << "orientation 6" << QStringList{"da", "eb", "fc"};
    QTest::newRow("orientation 7") << "orientation 7" << QStringList{"fc", "eb", "da"};
    QTest::newRow("orientation 8") << "orientation 8" << QStringList{"cf", "be", "ad"};
    QTest::newRow("orientation 9") << "orientation 9" << QStringList{"abc", "def"};
    QTest::newRow("orientation -1") << "orientation -1" << QStringList{"abc", "def"};
}

void tst_pixelmaps::smallPicture()
{
    QFETCH(QString, map);
    QFETCH(QStringList, expected);
    const QImage src = fromRows({"abc", "def"});
    const QImage out = mapNamed(map)(src);
    // The rows are compared as letters, so a failure prints where each source pixel landed.
    QCOMPARE(toRows(out), expected);
    QCOMPARE(toRows(src), (QStringList{"abc", "def"}));  // the source is untouched
}

void tst_pixelmaps::largeAgainstReference_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("size");
    // Sizes around the tile (64) and register block (4) edges, and thin pictures.
    const QList<QSize> sizes = {QSize(1, 1), QSize(1, 9), QSize(9, 1), QSize(3, 5), QSize(64, 64),
                                QSize(67, 130), QSize(130, 67), QSize(257, 4), QSize(5, 263)};
    // Eight orientations by nine sizes: 72 rows.
    for (int o = 1; o <= 8; ++o)
        for (const QSize &s : sizes)
            QTest::addRow("%d at %dx%d", o, s.width(), s.height()) << o << s;
}

// Every orientation moves every pixel (alpha included) where the step-by-step table says.
void tst_pixelmaps::largeAgainstReference()
{
    QFETCH(int, orientation);
    QFETCH(QSize, size);
    const QImage src = alphaGradient(size.width(), size.height());
    const QImage out = applyOrientation(src, orientation);
    // Orientations 5 to 8 swap the sides, so 67x130 comes out 130x67.
    const QSize expectedSize = orientation >= 5 ? size.transposed() : size;
    QCOMPARE(out.size(), expectedSize);
    QCOMPARE(out.format(), QImage::Format_ARGB32);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            // Stops at the first misplaced pixel, naming where it came from and where it belonged.
            const QPoint p = orientedPosition(orientation, x, y, src.width(), src.height());
            if (out.pixel(p) != src.pixel(x, y))
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 not at %3,%4").arg(x).arg(y).arg(p.x()).arg(p.y())));
        }
    // The named turns and mirrors agree with their rows of the table.
    if (orientation == 6)
        QCOMPARE(rotateRight(src), out);
    if (orientation == 8)
        QCOMPARE(rotateLeft(src), out);
    if (orientation == 2)
        QCOMPARE(mirrorHorizontal(src), out);
    if (orientation == 4)
        QCOMPARE(mirrorVertical(src), out);
    // Orientation 3 is both mirrors, the same as a half turn.
    if (orientation == 3)
        QCOMPARE(mirrorVertical(mirrorHorizontal(src)), out);
}

void tst_pixelmaps::formatsKept_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("expected");
    QTest::newRow("RGB32") << int(QImage::Format_RGB32) << int(QImage::Format_RGB32);
    QTest::newRow("ARGB32") << int(QImage::Format_ARGB32) << int(QImage::Format_ARGB32);
    QTest::newRow("RGB888 to RGB32") << int(QImage::Format_RGB888) << int(QImage::Format_RGB32);
    QTest::newRow("RGBA8888 to ARGB32") << int(QImage::Format_RGBA8888) << int(QImage::Format_ARGB32);
    // Indexed8 and RGB888 have no alpha and come out RGB32; RGBA8888 has alpha and comes out
    // ARGB32.
    QTest::newRow("Indexed8 to RGB32") << int(QImage::Format_Indexed8) << int(QImage::Format_RGB32);
}

// RGB32 and ARGB32 stay as they are; other formats come out as one of the two, same pixels.
void tst_pixelmaps::formatsKept()
{
    QFETCH(int, format);
    QFETCH(int, expected);
    const QImage src = fromRows({"abc", "def"}).convertToFormat(QImage::Format(format));
    // All nine maps, including a one-pixel invert and orientations 1 and 7, must give the expected
    // format.
    const QList<QImage> outs = {rotateLeft(src), rotateRight(src), mirrorHorizontal(src), mirrorVertical(src),
                                invert(src, 0, 0, 1, 1), tint(src, QColor(127, 127, 127), QColor(255, 255, 255)),
                                copyWithMask(src), applyOrientation(src, 1), applyOrientation(src, 7)};
    for (const QImage &out : outs)
        QCOMPARE(int(out.format()), expected);
    // Only the left turn is checked letter by letter, and not for Indexed8.
    if (format != QImage::Format_Indexed8)
        QCOMPARE(toRows(outs[0]), (QStringList{"cf", "be", "ad"}));
}

void tst_pixelmaps::nullGivesNull()
{
    const QImage none;
    QVERIFY(rotateLeft(none).isNull());
    QVERIFY(rotateRight(none).isNull());
    QVERIFY(mirrorHorizontal(none).isNull());
    QVERIFY(mirrorVertical(none).isNull());
    QVERIFY(invert(none, 0, 0, 10, 10).isNull());
    QVERIFY(tint(none, Qt::gray, Qt::white).isNull());
    QVERIFY(copyWithMask(none).isNull());
    // Every orientation, including 0 and 1 that move nothing, gives null for a null picture.
    for (int o = 0; o <= 8; ++o)
        QVERIFY(applyOrientation(none, o).isNull());
}

void tst_pixelmaps::turnsUndo()
{
    // Odd sides, so a turn that mixed up width and height fails.
    const QImage src = alphaGradient(71, 29);
    QCOMPARE(rotateLeft(rotateRight(src)), src);
    QCOMPARE(rotateRight(rotateRight(rotateRight(rotateRight(src)))), src);
    // Two right turns equal orientation 3, the half turn.
    QCOMPARE(rotateRight(rotateRight(src)), applyOrientation(src, 3));
    QCOMPARE(mirrorHorizontal(mirrorHorizontal(src)), src);
    QCOMPARE(mirrorVertical(mirrorVertical(src)), src);
}

void tst_pixelmaps::invertClipping_data()
{
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("top");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // Columns: the rectangle as given, then the part of the 6 by 4 picture it covers.
    QTest::addColumn<QRect>("inverted");  // the pixels that change, in a 6 by 4 picture
    QTest::newRow("whole") << 0 << 0 << 6 << 4 << QRect(0, 0, 6, 4);
    QTest::newRow("inside") << 1 << 1 << 2 << 2 << QRect(1, 1, 2, 2);
    QTest::newRow("past right bottom") << 4 << 2 << 10 << 10 << QRect(4, 2, 2, 2);
    // Covers x from -3 to 1 and y from -2 to 1, which clips to the top left 2 by 2.
    QTest::newRow("from negative") << -3 << -2 << 5 << 4 << QRect(0, 0, 2, 2);
    QTest::newRow("larger on all sides") << -100 << -100 << 1000 << 1000 << QRect(0, 0, 6, 4);
    // Starts at x = 6, one past the last column.
    QTest::newRow("outside right") << 6 << 0 << 5 << 4 << QRect();
    QTest::newRow("outside above") << 0 << -5 << 6 << 5 << QRect();
    QTest::newRow("zero width") << 2 << 2 << 0 << 2 << QRect();
    QTest::newRow("negative size") << 5 << 3 << -2 << -2 << QRect();
    // left + width would pass INT_MAX; the area must still clip to the 4 by 3 from (2, 1) to the
    // corner.
    QTest::newRow("huge, no overflow") << 2 << 1 << INT_MAX << INT_MAX << QRect(2, 1, 4, 3);
    // INT_MIN + INT_MAX is -1, so the area ends before the picture starts.
    QTest::newRow("most negative") << INT_MIN << INT_MIN << INT_MAX << INT_MAX << QRect();
}

void tst_pixelmaps::invertClipping()
{
    QFETCH(int, left);
    QFETCH(int, top);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QRect, inverted);
    QImage src = alphaGradient(6, 4);
    // alphaGradient's corner is all zeros; this gives it colour and an alpha of 40, so keeping
    // alpha while inverting colour shows there too.
    src.setPixel(0, 0, qRgba(10, 20, 30, 40));
    const QImage out = invert(src, left, top, width, height);
    QCOMPARE(out.size(), src.size());
    QCOMPARE(out.format(), QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const QRgb s = src.pixel(x, y), o = out.pixel(x, y);
            // Inside the area the three colour channels become 255 minus themselves and alpha
            // stays; outside, and for an empty QRect, pixels are unchanged.
            const QRgb want = inverted.contains(x, y)
                ? qRgba(255 - qRed(s), 255 - qGreen(s), 255 - qBlue(s), qAlpha(s))
                : s;
            QCOMPARE(o, want);
        }
    // RGB32 stays opaque.
    const QImage opaque = invert(testsupport::gradient(6, 4), left, top, width, height);
    QCOMPARE(opaque.format(), QImage::Format_RGB32);
    QCOMPARE(qAlpha(opaque.pixel(5, 3)), 255);
}

void tst_pixelmaps::tintPureColours_data()
{
    QTest::addColumn<QColor>("source");
    QTest::addColumn<QColor>("grey");
    QTest::addColumn<QColor>("sepia");
    QTest::addColumn<QColor>("expected");
    const QColor g(127, 127, 127), w(255, 255, 255);
    // Plain black and white: the result is the luminance (Rec. 601 weights).
    QTest::newRow("black") << QColor(0, 0, 0) << g << w << QColor(0, 0, 0);
    QTest::newRow("white") << QColor(255, 255, 255) << g << w << QColor(255, 255, 255);
    QTest::newRow("red") << QColor(255, 0, 0) << g << w << QColor(76, 76, 76);
    QTest::newRow("green") << QColor(0, 255, 0) << g << w << QColor(150, 150, 150);
    QTest::newRow("blue") << QColor(0, 0, 255) << g << w << QColor(29, 29, 29);
    QTest::newRow("mid grey") << QColor(127, 127, 127) << g << w << QColor(127, 127, 127);
    QTest::newRow("light grey") << QColor(200, 200, 200) << g << w << QColor(200, 200, 200);
    // Other bases: dark tones run from black to greyBase, light ones from greyBase to sepiaBase.
    const QColor brown(112, 66, 20), cream(255, 240, 200);
    QTest::newRow("sepia black") << QColor(0, 0, 0) << brown << cream << QColor(0, 0, 0);
    QTest::newRow("sepia at 127") << QColor(127, 127, 127) << brown << cream << brown;
    QTest::newRow("sepia white") << QColor(255, 255, 255) << brown << cream << cream;
    // Red's luminance 76 scales black to brown by 76/127: 112 to 67, 66 to 39, 20 to 12.
    QTest::newRow("sepia red (76)") << QColor(255, 0, 0) << brown << cream << QColor(67, 39, 12);
    // Luminance 191 is halfway from 127 to 255, so each channel is midway from brown to cream:
    // 184, 153, 110.
    QTest::newRow("sepia 191") << QColor(191, 191, 191) << brown << cream << QColor(184, 153, 110);
}

void tst_pixelmaps::tintPureColours()
{
    QFETCH(QColor, source);
    QFETCH(QColor, grey);
    QFETCH(QColor, sepia);
    QFETCH(QColor, expected);
    QImage src(3, 2, QImage::Format_RGB32);
    src.fill(source);
    const QImage out = tint(src, grey, sepia);
    QCOMPARE(out.format(), QImage::Format_RGB32);
    QCOMPARE(out.size(), src.size());
    // Compared by name(), #rrggbb, so only the colour counts; every pixel is the same, so (2, 1)
    // stands for all.
    QCOMPARE(QColor(out.pixel(2, 1)).name(), expected.name());
}

void tst_pixelmaps::tintKeepsAlpha()
{
    QImage src(2, 1, QImage::Format_ARGB32);
    // Fully transparent red: the colour must still be tinted, which shows the tint works on
    // unpremultiplied values.
    src.setPixel(0, 0, qRgba(255, 0, 0, 0));
    src.setPixel(1, 0, qRgba(255, 255, 255, 77));
    const QImage out = tint(src, QColor(127, 127, 127), QColor(255, 255, 255));
    QCOMPARE(out.format(), QImage::Format_ARGB32);
    QCOMPARE(out.pixel(0, 0), qRgba(76, 76, 76, 0));
    // White with alpha 77 keeps both its colour and its alpha.
    QCOMPARE(out.pixel(1, 0), qRgba(255, 255, 255, 77));
}

void tst_pixelmaps::copyWithMaskIsIndependent()
{
    QImage src = alphaGradient(5, 5);
    const QImage copy = copyWithMask(src);
    QCOMPARE(copy, src);
    QCOMPARE(copy.format(), QImage::Format_ARGB32);
    // Changing the source after the copy must not reach the copy, so the copy holds its own
    // pixels.
    src.setPixel(0, 0, qRgba(1, 2, 3, 4));
    QVERIFY(copy.pixel(0, 0) != src.pixel(0, 0));
}

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(tst_pixelmaps)
#include "tst_pixelmaps.moc"
