// The watermark blend: placement, the per-channel shift, clamping, clipping at the edges.

#include "core/App.h"
#include "core/Watermark.h"

#include <QtTest>

namespace {

QImage filled(int w, int h, QRgb c, QImage::Format format = QImage::Format_RGB32)
{
    // Qt leaves a new QImage's pixels uninitialised, so the fill gives every pixel the colour c.
    // The default RGB32 format is also the blend's output format, so pictures can be compared
    // directly.
    QImage img(w, h, format);
    img.fill(c);
    return img;
}

// Bounding box of the pixels that differ between two pictures of the same size.
QRect changedRect(const QImage &a, const QImage &b)
{
    // Starts as a null rectangle, and uniting it with the first 1 by 1 rectangle gives that
    // rectangle. Identical pictures therefore return a null QRect. b must be at least as large as
    // a, because only a's bounds are walked.
    QRect r;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                r = r.united(QRect(x, y, 1, 1));
    return r;
}

}  // namespace

class tst_watermark : public QObject {
    Q_OBJECT
private slots:
    void placement_data();
    void placement();
    void channelShift_data();
    void channelShift();
    void uniformWatermarkChangesNothing();
    void largerWatermarkCentredIsClipped();
    void watermarkWhollyOutside();
    void transparentPartsCountAsWhite();
    void nullWatermarkKeepsSameObject();
    void otherHoldersKeepTheirPicture();
    void watermarkitUsesAppSettings();
};

void tst_watermark::placement_data()
{
    QTest::addColumn<int>("halign");
    QTest::addColumn<int>("valign");
    QTest::addColumn<QPoint>("topLeft");
    // With an 800 by 600 picture and a 100 by 50 watermark the margin is 5. Right is 800 - 100 - 5
    // = 695, bottom is 600 - 50 - 5 = 545, centre is (800 - 100) / 2 = 350 and middle is (600 -
    // 50) / 2 = 275.
    QTest::newRow("left top") << 0 << 0 << QPoint(5, 5);
    QTest::newRow("centre middle") << 1 << 1 << QPoint(350, 275);
    QTest::newRow("right bottom") << 2 << 2 << QPoint(695, 545);
    QTest::newRow("left bottom") << 0 << 2 << QPoint(5, 545);
    // Values outside 0 to 2, here 7 and -1, must land where 2 does once horizontalAlignment and
    // verticalAlignment have converted them.
    QTest::newRow("other values go right and bottom") << 7 << -1 << QPoint(695, 545);
}

void tst_watermark::placement()
{
    QFETCH(int, halign);
    QFETCH(int, valign);
    QFETCH(QPoint, topLeft);
    const QImage pic = filled(800, 600, qRgb(128, 128, 128));
    QImage wm = filled(100, 50, qRgb(40, 40, 40));
    wm.setPixel(0, 0, qRgb(30, 30, 30));  // the neutral colour: the rest lightens by 8
    const QImage out = watermarkBlend(pic, wm, horizontalAlignment(halign), verticalAlignment(valign));
    QCOMPARE(out.size(), pic.size());
    QCOMPARE(out.format(), QImage::Format_RGB32);
    // Only the watermark's own rectangle may change; every other pixel keeps its grey.
    QCOMPARE(changedRect(pic, out), QRect(topLeft, QSize(100, 50)));
    QCOMPARE(out.pixel(topLeft), qRgb(128, 128, 128));  // the neutral pixel itself
    // 40 - 30 = 10 per channel, and 0.8 times 10 is 8, so 128 becomes 136.
    QCOMPARE(out.pixel(topLeft + QPoint(1, 0)), qRgb(136, 136, 136));
}

void tst_watermark::channelShift_data()
{
    // Red is raised by the difference, green lowered by it, blue left alone.
    QTest::addColumn<int>("picture");
    // Each channel moves by 0.8 times the watermark channel's difference from the neutral pixel,
    // rounded to the nearest integer and clamped to 0..255. For example, 3 gives 2.4 and so 2, 2
    // gives 1.6 and so 2, and -3 gives -2.4 and so -2.
    QTest::addColumn<int>("difference");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::newRow("same") << 128 << 0 << 128 << 128;
    QTest::newRow("10") << 128 << 10 << 136 << 120;
    QTest::newRow("3 (2.4)") << 128 << 3 << 130 << 126;
    QTest::newRow("1 (0.8)") << 128 << 1 << 129 << 127;
    QTest::newRow("2 (1.6)") << 128 << 2 << 130 << 126;
    QTest::newRow("-3 (-2.4)") << 128 << -3 << 126 << 130;
    QTest::newRow("-1 (-0.8)") << 128 << -1 << 127 << 129;
    QTest::newRow("100") << 128 << 100 << 208 << 48;
    // 250 + 80 = 330 is clamped to 255, while green falls to 250 - 80 = 170. The rows below check
    // the same clamping at both ends of the range.
    QTest::newRow("above 255 clamps") << 250 << 100 << 255 << 170;
    QTest::newRow("white stays white") << 255 << 100 << 255 << 175;
    QTest::newRow("below 0 clamps") << 10 << -100 << 0 << 90;
    QTest::newRow("black stays black") << 0 << -100 << 0 << 80;
}

void tst_watermark::channelShift()
{
    QFETCH(int, picture);
    QFETCH(int, difference);
    QFETCH(int, red);
    QFETCH(int, green);
    // k sits in the middle, so k + difference and k - difference stay inside 0..255 for every row;
    // the largest difference is 100.
    const int k = 100;
    const QImage pic = filled(20, 20, qRgb(picture, picture, picture));
    QImage wm(2, 1, QImage::Format_RGB32);
    wm.setPixel(0, 0, qRgb(k, k, k));
    // The first pixel is the neutral colour and the second carries the difference. Blue is k in
    // both, so blue's difference is always zero.
    wm.setPixel(1, 0, qRgb(k + difference, k - difference, k));
    const QImage out = watermarkBlend(pic, wm, HAlign::Left, VAlign::Top);
    // Left and top put the watermark at (5, 5). Its second pixel therefore lands on (6, 5), and
    // its neutral first pixel lands on (5, 5), which must stay unchanged.
    QCOMPARE(out.pixel(6, 5), qRgb(red, green, picture));
    QCOMPARE(out.pixel(5, 5), qRgb(picture, picture, picture));
}

void tst_watermark::uniformWatermarkChangesNothing()
{
    QImage pic(30, 20, QImage::Format_RGB32);
    // Builds a pattern that differs from pixel to pixel, so that any shift would show in the
    // comparison.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            pic.setPixel(x, y, qRgb(x * 8, y * 12, 99));
    // Every watermark pixel equals the first one, so every difference is zero, whatever the
    // colour.
    const QImage wm = filled(10, 10, qRgb(200, 10, 50));
    const QImage out = watermarkBlend(pic, wm, HAlign::Center, VAlign::Middle);
    QCOMPARE(out, pic);
    QVERIFY(out.cacheKey() != pic.cacheKey());  // still a new picture
}

void tst_watermark::largerWatermarkCentredIsClipped()
{
    const QImage pic = filled(200, 200, qRgb(100, 100, 100));
    QImage wm(300, 300, QImage::Format_RGB32);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            wm.setPixel(x, y, qRgb(x % 50, y % 50, 0));
    // Makes the neutral colour black. Each difference then equals the pattern value itself, and
    // blue stays at 100.
    wm.setPixel(0, 0, qRgb(0, 0, 0));
    // A deep copy, so any write into wm would show up as a difference in the last comparison.
    const QImage before = wm.copy();
    const QImage out = watermarkBlend(pic, wm, HAlign::Center, VAlign::Middle);
    QCOMPARE(out.size(), QSize(200, 200));
    // x = y = -50: picture pixel (0, 0) gets watermark pixel (50, 50), (199, 199) gets (249, 249).
    auto expected = [](int i, int j) {
        // Example: picture pixel (37, 120) takes watermark pixel (87, 170). 87 % 50 = 37 and 0.8 *
        // 37 = 29.6, rounded to 30, so red is 130. 170 % 50 = 20 gives 16, so green is 116.
        return qRgb(100 + qRound(0.8 * (i % 50)), 100 + qRound(0.8 * (j % 50)), 100);
    };
    QCOMPARE(out.pixel(0, 0), expected(50, 50));
    QCOMPARE(out.pixel(199, 199), expected(249, 249));
    QCOMPARE(out.pixel(37, 120), expected(87, 170));
    QCOMPARE(wm, before);  // the watermark itself is not changed
}

void tst_watermark::watermarkWhollyOutside()
{
    // Left-aligned at x = 5 on a picture 4 pixels wide: nothing of it lies over the picture.
    const QImage pic = filled(4, 4, qRgb(1, 2, 3));
    QImage wm = filled(10, 10, qRgb(255, 255, 255));
    // A white body on a black neutral pixel would brighten every pixel it covers, so an equal
    // picture shows that none is covered.
    wm.setPixel(0, 0, qRgb(0, 0, 0));
    const QImage out = watermarkBlend(pic, wm, HAlign::Left, VAlign::Top);
    QCOMPARE(out, pic);
}

void tst_watermark::transparentPartsCountAsWhite()
{
    // A transparent picture is drawn over white; a transparent watermark pixel is white too.
    const QImage pic = filled(20, 20, qRgba(0, 0, 0, 0), QImage::Format_ARGB32);
    QImage wm = filled(5, 5, qRgba(0, 0, 0, 0), QImage::Format_ARGB32);
    // The opaque white first pixel is the neutral colour. Every transparent watermark pixel counts
    // as white and so adds no difference.
    wm.setPixel(0, 0, qRgba(255, 255, 255, 255));
    wm.setPixel(1, 0, qRgba(0, 0, 0, 255));  // black on white: -255 -> -204
    const QImage out = watermarkBlend(pic, wm, HAlign::Left, VAlign::Top);
    // Transparency is dropped: an ARGB32 input still gives an RGB32 output.
    QCOMPARE(out.format(), QImage::Format_RGB32);
    // (0, 0) lies outside the watermark placed at (5, 5), so it shows only the white that the
    // transparent picture is drawn over.
    QCOMPARE(out.pixel(0, 0), qRgb(255, 255, 255));
    // Watermark pixel (2, 1) is transparent, so the white stays white.
    QCOMPARE(out.pixel(7, 6), qRgb(255, 255, 255));
    // 255 - 204 = 51 in each channel, where the black watermark pixel (1, 0) lands.
    QCOMPARE(out.pixel(6, 5), qRgb(51, 51, 51));
}

void tst_watermark::nullWatermarkKeepsSameObject()
{
    const QImage pic = filled(10, 10, qRgb(1, 2, 3));
    // With a null watermark the picture passed in comes back as the same object, shown by the
    // equal cacheKey. The uniform case above instead returns a new picture.
    const QImage out = watermarkBlend(pic, QImage(), HAlign::Center, VAlign::Middle);
    QCOMPARE(out.cacheKey(), pic.cacheKey());
}

void tst_watermark::otherHoldersKeepTheirPicture()
{
    // The picture handed over is shared with another holder, which must not see the blend.
    const QImage original = filled(50, 50, qRgb(100, 100, 100));
    QImage wm = filled(10, 10, qRgb(60, 60, 60));
    wm.setPixel(0, 0, qRgb(50, 50, 50));
    // handed shares its pixel data with original, so the blend must not write into the shared data
    // even though it receives the picture by move.
    QImage handed = original;
    const QImage out = watermarkBlend(std::move(handed), wm, HAlign::Left, VAlign::Top);
    QCOMPARE(original.pixel(6, 6), qRgb(100, 100, 100));
    // Watermark pixel (1, 1) is 60 against the neutral 50, which gives 100 + 8 = 108.
    QCOMPARE(out.pixel(6, 6), qRgb(108, 108, 108));

    App app;
    app.watermarkimage = wm;
    // pic again shares its data with original; watermarkit changes pic and must leave original at
    // 100.
    QImage pic = original;
    app.watermarkit(pic);
    QCOMPARE(original.pixel(6, 6), qRgb(100, 100, 100));
    QCOMPARE(pic.pixel(6, 6), qRgb(108, 108, 108));
}

void tst_watermark::watermarkitUsesAppSettings()
{
    App app;
    app.watermarkimage = filled(10, 10, qRgb(50, 50, 50));
    app.watermarkimage.setPixel(0, 0, qRgb(40, 40, 40));
    // 2 puts the watermark on the right and 0 at the top: 100 - 10 - 5 = 85 across and 5 down.
    app.watermarkhalign = 2;
    app.watermarkvalign = 0;
    // Holds a second handle on the watermark's data, so a write into app.watermarkimage would
    // detach it and change its cacheKey.
    const QImage wmBefore = app.watermarkimage;
    const qint64 wmKey = wmBefore.cacheKey();
    QImage pic = filled(100, 100, qRgb(0, 0, 0));
    const qint64 key = pic.cacheKey();
    app.watermarkit(pic);
    // The picture is replaced by a new one, so its cacheKey differs.
    QVERIFY(pic.cacheKey() != key);
    QCOMPARE(changedRect(filled(100, 100, qRgb(0, 0, 0)), pic), QRect(85, 5, 10, 10));
    QCOMPARE(app.watermarkimage.cacheKey(), wmKey);
}

QTEST_MAIN(tst_watermark)
#include "tst_watermark.moc"
