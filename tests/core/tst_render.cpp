// The picture engine shared by the preview, export, the batch worker and the benchmarks: the
// scale rule, the status-line texts and scaling.

#include "core/Render.h"
#include "core/Util.h"
#include "imaging/Imaging.h"

#include "TestSupport.h"

#include <QtTest>

#include <algorithm>
#include <cmath>

namespace {

using testsupport::meanDifference;
using testsupport::photoLike;

// Lanczos-3 straight from its formula, in double precision, one output pixel at a time: the
// kernel widened by the reduction factor, the source rectangle mapped onto the whole output.
QImage lanczosReference(const QImage &src, int ow, int oh)
{
    // The Lanczos-3 kernel, written as 3·sin(πx)·sin(πx/3)/(πx)²: near zero it returns 1 instead
    // of dividing 0 by 0, and from 3 on it is zero, so each tap within the support has a real
    // weight.
    auto kernel = [](double x) {
        x = std::fabs(x);
        if (x < 1e-9)
            return 1.0;
        if (x >= 3.0)
            return 0.0;
        const double px = M_PI * x;
        return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
    };
    // Gives the normalised taps for output index i along one axis, and stores the first source
    // index in *first. When reducing, the kernel is stretched by the ratio. For 157 to 40: scale
    // is 3.925, support is 11.775 and centre 0 is 1.9625, so first is 0 and last is 14, which
    // gives 14 taps. When enlarging, widen stays 1 and the support stays 3.
    auto weights = [&](int in, int out, int i, int *first) {
        const double scale = double(in) / out, widen = std::max(1.0, scale), support = 3.0 * widen;
        const double center = (i + 0.5) * scale;
        *first = std::max(0, int(std::floor(center - support + 0.5)));
        const int last = std::min(in, int(std::floor(center + support + 0.5)));
        QList<double> w;
        double sum = 0;
        for (int k = *first; k < last; ++k) {
            // The distance from the centre of source pixel k (k+0.5) to the sample centre,
            // measured in kernel units so that a reduction averages over a wider span.
            w << kernel((k - center + 0.5) / widen);
            sum += w.last();
        }
        // Dividing by the sum makes the weights add up to 1, including at borders where taps were
        // cut off. A flat colour therefore comes out unchanged.
        for (double &v : w)
            v /= sum;
        return w;
    };
    QImage out(ow, oh, QImage::Format_RGB32);
    for (int y = 0; y < oh; ++y) {
        int fy = 0;
        // The row weights depend only on y, so they are worked out once per row. The column
        // weights are worked out again for every pixel, which keeps the reference simple at the
        // cost of speed.
        const QList<double> wy = weights(src.height(), oh, y, &fy);
        for (int x = 0; x < ow; ++x) {
            int fx = 0;
            const QList<double> wx = weights(src.width(), ow, x, &fx);
            double c[3] = {0, 0, 0};
            // The 2-D weight is the product of the row and column weights, so the filter is
            // separable, and the reference sums it directly over the whole rectangle.
            for (int j = 0; j < wy.size(); ++j)
                for (int i = 0; i < wx.size(); ++i) {
                    const QRgb p = src.pixel(fx + i, fy + j);
                    const double w = wy[j] * wx[i];
                    c[0] += w * qRed(p);
                    c[1] += w * qGreen(p);
                    c[2] += w * qBlue(p);
                }
            // The negative lobes can push a sum past 0 or 255 next to hard edges, so the value is
            // clamped before it is rounded to a byte.
            auto byte = [](double v) { return int(std::lround(std::clamp(v, 0.0, 255.0))); };
            out.setPixel(x, y, qRgb(byte(c[0]), byte(c[1]), byte(c[2])));
        }
    }
    return out;
}

}  // namespace

// QtTest runs each private slot as a test. A slot with a _data companion runs once for every row
// that the companion adds.
class tst_render : public QObject {
    Q_OBJECT
private slots:
    void scaleRule_data();
    void scaleRule();

    void transparencyComesOutWhite();
    void sameSizeIsAnExactCopy();
    void reductionKeepsSizeAndFlatColour_data();
    void reductionKeepsSizeAndFlatColour();
    void reductionAveragesFineDetail();
    void resamplingMatchesLanczosFormula_data();
    void resamplingMatchesLanczosFormula();
    void emptyOrHugeOutputGivesNoPicture();
    void watermarkOnlyWhenEnabled();
    void compressedKeepsSize();
};

// ---- the scale rule --------------------------------------------------------------------------

void tst_render::scaleRule_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<double>("factor");
    QTest::addColumn<QSize>("output");
    // In fit mode (1) the factor is the scale divided by the longer side: 800 / 4000 = 0.2, giving
    // 800 by 600.
    QTest::newRow("fit 800, landscape") << 1 << 800 << QSize(4000, 3000) << 0.2 << QSize(800, 600);
    // The longer side here is the height: 800 / 1600 = 0.5, giving 600 by 800.
    QTest::newRow("fit 800, portrait") << 1 << 800 << QSize(1200, 1600) << 0.5 << QSize(600, 800);
    // 5000 / 4000 would be 1.25, but fit mode stops at 1, so the picture keeps its size.
    QTest::newRow("fit never enlarges") << 1 << 5000 << QSize(4000, 3000) << 1.0 << QSize(4000, 3000);
    QTest::newRow("fit 600 of 3000x2000") << 1 << 600 << QSize(3000, 2000) << 0.2 << QSize(600, 400);
    QTest::newRow("fit 600 of 400x300") << 1 << 600 << QSize(400, 300) << 1.0 << QSize(400, 300);
    // 600 / 1777 * 1777 lands a hair below 600: rounding keeps it 600.
    QTest::newRow("fit 600 of 1777 wide") << 1 << 600 << QSize(1777, 1000) << 600.0 / 1777 << QSize(600, 338);
    // In percent mode (0) the factor is the scale divided by 100. It may go above 1, as the next
    // rows show.
    QTest::newRow("percent 50") << 0 << 50 << QSize(4000, 3000) << 0.5 << QSize(2000, 1500);
    QTest::newRow("percent 50, odd") << 0 << 50 << QSize(1000, 500) << 0.5 << QSize(500, 250);
    QTest::newRow("percent enlarges") << 0 << 250 << QSize(4000, 3000) << 2.5 << QSize(10000, 7500);
    QTest::newRow("percent 200") << 0 << 200 << QSize(640, 480) << 2.0 << QSize(1280, 960);
    // Any mode other than 0 or 1 gives a zero factor and an empty size, and so does a picture with
    // no pixels.
    QTest::newRow("other mode") << 2 << 800 << QSize(4000, 3000) << 0.0 << QSize(0, 0);
    QTest::newRow("no picture") << 0 << 100 << QSize(0, 0) << 0.0 << QSize(0, 0);
    QTest::newRow("no picture, fit") << 1 << 800 << QSize(0, 0) << 0.0 << QSize(0, 0);
}

void tst_render::scaleRule()
{
    QFETCH(int, mode);
    QFETCH(int, scale);
    QFETCH(QSize, picture);
    QFETCH(double, factor);
    QFETCH(QSize, output);
    // The tolerance of 1e-12 allows for floating-point noise only. On failure the factor is
    // printed with 17 digits so that a near-miss can be read.
    const double f = scaleFactor(ScaleMode(mode), scale, picture.width(), picture.height());
    QVERIFY2(std::fabs(f - factor) < 1e-12, qPrintable(QString::number(f, 'g', 17)));
    // For the 1777-wide row, the height is 1000 × 600/1777 ≈ 337.6, which rounds to 338.
    QCOMPARE(scaledSize(picture.width(), picture.height(), f), output);
}

// ---- scaling -----------------------------------------------------------------------------------

void tst_render::transparencyComesOutWhite()
{
    // A fully transparent canvas with one opaque strip of 20 pixels on row 0 and one pixel of
    // alpha 128 at (0,1).
    QImage img(40, 30, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    for (int x = 0; x < 20; ++x)
        img.setPixel(x, 0, qRgba(10, 20, 30, 255));
    img.setPixel(0, 1, qRgba(0, 0, 0, 128));
    // Both the copy at the same size and the halved picture must flatten the transparent area to
    // white and come out as RGB32.
    for (double factor : {1.0, 0.5}) {
        const QImage s = renderScaled(img, factor, WatermarkSettings());
        QCOMPARE(s.format(), QImage::Format_RGB32);
        QCOMPARE(s.size(), scaledSize(40, 30, factor));
        QCOMPARE(s.pixel(s.width() - 1, s.height() - 1), qRgb(255, 255, 255));
        QCOMPARE(s.pixel(s.width() / 2, s.height() / 2), qRgb(255, 255, 255));
    }
    const QImage s = renderScaled(img, 1.0, WatermarkSettings());
    QCOMPARE(s.pixel(5, 0), qRgb(10, 20, 30));
    // Black at alpha 128 over white gives 255 × (1 − 128/255) = 127.
    QCOMPARE(qRed(s.pixel(0, 1)), 127);  // half-transparent black over white
}

void tst_render::sameSizeIsAnExactCopy()
{
    const QImage img = photoLike(123, 77);
    const QImage s = renderScaled(img, 1.0, WatermarkSettings());
    QCOMPARE(s.format(), QImage::Format_RGB32);
    QCOMPARE(s, img);
    // Other 32-bit-convertible formats come out the same.
    QCOMPARE(renderScaled(img.convertToFormat(QImage::Format_RGB888), 1.0, WatermarkSettings()), img);
}

void tst_render::reductionKeepsSizeAndFlatColour_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<double>("factor");
    // Each row scales a flat picture. The last one enlarges it, so normalised weights are checked
    // in both directions.
    QTest::newRow("a fifth") << QSize(1000, 750) << 0.2;
    QTest::newRow("a little") << QSize(301, 203) << 0.97;
    QTest::newRow("an odd ratio") << QSize(997, 13) << 0.3;
    QTest::newRow("to one pixel") << QSize(50, 40) << 0.02;
    QTest::newRow("enlarged") << QSize(31, 17) << 2.5;
}

void tst_render::reductionKeepsSizeAndFlatColour()
{
    QFETCH(QSize, picture);
    QFETCH(double, factor);
    QImage img(picture, QImage::Format_RGB32);
    // A normalised filter must return this exact colour everywhere. Any drift in the weight sums
    // or in rounding would show as a changed channel.
    img.fill(qRgb(37, 150, 222));
    const QImage s = renderScaled(img, factor, WatermarkSettings());
    QCOMPARE(s.size(), scaledSize(picture.width(), picture.height(), factor));
    QCOMPARE(s.format(), QImage::Format_RGB32);
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            QCOMPARE(s.pixel(x, y), qRgb(37, 150, 222));
}

void tst_render::reductionAveragesFineDetail()
{
    // One-pixel black and white stripes both ways: a proper reduction averages them to grey
    // everywhere; a filter that only samples would keep black or white pixels.
    QImage img(600, 400, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, ((x + y) & 1) ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    const QImage s = renderScaled(img, 0.3, WatermarkSettings());
    // 600 × 0.3 = 180 and 400 × 0.3 = 120.
    QCOMPARE(s.size(), QSize(180, 120));
    for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
            QVERIFY2(std::abs(qGray(s.pixel(x, y)) - 128) <= 4, qPrintable(QString("%1,%2").arg(x).arg(y)));
}

void tst_render::resamplingMatchesLanczosFormula_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("output");
    // Pictures of noise and hard edges.
    const QSize small(157, 101);
    // Reductions along both axes, along one axis and by large and small ratios, plus enlargements
    // and outputs of a single pixel or a single column.
    QTest::newRow("both ways down") << small << QSize(40, 26);
    QTest::newRow("a large reduction") << small << QSize(9, 7);
    QTest::newRow("down a little") << small << QSize(150, 97);
    QTest::newRow("across only") << small << QSize(60, 101);
    QTest::newRow("down only") << small << QSize(157, 33);
    QTest::newRow("enlarged") << small << QSize(401, 260);
    QTest::newRow("one pixel") << small << QSize(1, 1);
    QTest::newRow("one column") << small << QSize(1, 50);
    // Large enough to be split into bands over several threads.
    QTest::newRow("in bands, down") << QSize(1203, 899) << QSize(301, 225);
    QTest::newRow("in bands, up") << QSize(300, 200) << QSize(757, 505);
}

void tst_render::resamplingMatchesLanczosFormula()
{
    QFETCH(QSize, source);
    QFETCH(QSize, output);
    QImage src(source, QImage::Format_RGB32);
    // A linear congruential generator with a fixed seed gives the same noise on every run. The
    // channels are taken from its upper bits. Blocks of 13 by 9 pixels alternate between noise and
    // white, which adds hard edges for the kernel lobes to act on.
    quint32 seed = 12345;
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const bool edge = (x / 13 + y / 9) % 2 == 0;
            src.setPixel(x, y, edge ? qRgb(255, 255, 255) : qRgb(seed >> 24, (seed >> 16) & 0xFF, (seed >> 8) & 0xFF));
        }
    const QImage ours = resamplePicture(src, output.width(), output.height());
    QCOMPARE(ours.size(), output);
    const QImage reference = lanczosReference(src, output.width(), output.height());
    int worst = 0;
    for (int y = 0; y < output.height(); ++y)
        for (int x = 0; x < output.width(); ++x) {
            const QRgb a = ours.pixel(x, y), b = reference.pixel(x, y);
            // The output must be fully opaque even though the comparison only looks at colour.
            QCOMPARE(qAlpha(a), 255);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    // A channel may differ from the double-precision reference by at most 1, which allows only for
    // rounding.
    QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
}

void tst_render::emptyOrHugeOutputGivesNoPicture()
{
    const QImage img = photoLike(40, 20);
    // A zero factor, a negative factor, a null source and an oversized output each give a null
    // image instead of an error.
    QVERIFY(renderScaled(img, 0.0, WatermarkSettings()).isNull());
    QVERIFY(renderScaled(img, 0.01, WatermarkSettings()).isNull());  // 0.4 by 0.2 pixels
    QVERIFY(renderScaled(img, -1.0, WatermarkSettings()).isNull());
    QVERIFY(renderScaled(QImage(), 1.0, WatermarkSettings()).isNull());
    QVERIFY(renderScaled(img, 1e6, WatermarkSettings()).isNull());  // beyond any picture's limit
    // Compressing a null picture gives neither bytes nor a picture.
    const Compressed none = renderCompressed(QImage(), 85);
    QVERIFY(none.bytes.isEmpty() && none.picture.isNull());
}

void tst_render::watermarkOnlyWhenEnabled()
{
    QImage img(200, 100, QImage::Format_RGB32);
    img.fill(qRgb(100, 100, 100));
    // The settings start out disabled, so the first render below must leave the picture untouched
    // even though an image has been set.
    WatermarkSettings wm;
    wm.image = QImage(20, 10, QImage::Format_RGB32);
    wm.image.fill(qRgb(50, 50, 50));
    wm.image.setPixel(0, 0, qRgb(0, 0, 0));  // the neutral colour: the rest is 50 lighter
    wm.halign = HAlign::Left;
    wm.valign = VAlign::Top;
    // The 200×100 source is halved to 100×50. With the mark disabled, pixel (8,8) keeps the source
    // grey.
    QCOMPARE(renderScaled(img, 0.5, wm).pixel(8, 8), qRgb(100, 100, 100));  // not enabled
    wm.enabled = true;
    // With the mark enabled and anchored at the top left, only pixels inside its rectangle change.
    const QImage s = renderScaled(img, 0.5, wm);
    QCOMPARE(s.size(), QSize(100, 50));
    QCOMPARE(s.pixel(8, 8), qRgb(140, 140, 140));   // inside the mark, 5 in from the corner
    QCOMPARE(s.pixel(5, 5), qRgb(100, 100, 100));   // its neutral top-left pixel
    QCOMPARE(s.pixel(50, 30), qRgb(100, 100, 100)); // outside
}

void tst_render::compressedKeepsSize()
{
    const QImage img = photoLike(321, 123);
    // Quality 85 is the same value that is compared with imaging::encodeJpeg below.
    const Compressed c = renderCompressed(img, 85);
    QVERIFY(!c.bytes.isEmpty());
    QCOMPARE(c.picture.size(), img.size());
    // The decoded picture must stay close to the source: the mean difference must be under 3.
    QVERIFY(meanDifference(c.picture, img) < 3.0);
    QCOMPARE(c.bytes, imaging::encodeJpeg(img, 85));  // the bytes an export writes
}

// The tests need no windowing system, so no GUI application object is created.
QTEST_GUILESS_MAIN(tst_render)
#include "tst_render.moc"
