// The watermark blend.

#include "core/Watermark.h"

#include "core/Logging.h"
#include "core/Util.h"
#include "imaging/Resample.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

HAlign horizontalAlignment(int setting)
{
    return setting == 0 ? HAlign::Left : setting == 1 ? HAlign::Center : HAlign::Right;
}

VAlign verticalAlignment(int setting)
{
    return setting == 0 ? VAlign::Top : setting == 1 ? VAlign::Middle : VAlign::Bottom;
}

namespace {

// Blends wm into img (Format_RGB32, its own pixels) at the alignment.
QImage blendInto(QImage img, const QImage &wm, HAlign halign, VAlign valign)
{
    if (img.isNull())
        return QImage();  // no memory for the copy: no result rather than an unmarked picture
    const int W = img.width(), H = img.height();
    const int w = wm.width(), h = wm.height();

    const int x = halign == HAlign::Left ? 5 : halign == HAlign::Center ? Int((W - w) / 2.0) : W - w - 5;
    const int y = valign == VAlign::Top ? 5 : valign == VAlign::Middle ? Int((H - h) / 2.0) : H - h - 5;

    // Only the part of the watermark that lies over the picture.
    const int i0 = std::max(0, -x), i1 = std::min(w, W - x);
    const int j0 = std::max(0, -y), j1 = std::min(h, H - y);
    if (i0 >= i1 || j0 >= j1) {
        img.detach();  // still a picture of its own
        return img;
    }

    const QImage mark = imaging::opaqueOverWhite(wm);
    if (mark.isNull())
        return QImage();

    // Shift of a channel by its difference d (-255..255) from the neutral colour: 0.8 * d
    // rounded; it never ends in a half, so the rounding rule does not matter. Sums beyond
    // 0..255 are clamped.
    int shift[511];
    for (int d = -255; d <= 255; ++d)
        shift[d + 255] = int(std::lround(0.8 * d));

    // A picture still shared is copied here, once; without the memory there is no result.
    img.detach();
    if (img.isNull())
        return QImage();
    uchar *const bits = img.bits();
    const qsizetype stride = img.bytesPerLine();

    const QRgb k = mark.pixel(0, 0);
    const int kr = qRed(k), kg = qGreen(k), kb = qBlue(k);
    auto channel = [&](int p, int m, int kc) { return std::clamp(p + shift[m - kc + 255], 0, 255); };

    for (int j = j0; j < j1; ++j) {
        const QRgb *ms = reinterpret_cast<const QRgb *>(mark.constScanLine(j));
        QRgb *ps = reinterpret_cast<QRgb *>(bits + qsizetype(y + j) * stride);
        for (int i = i0; i < i1; ++i) {
            const QRgb m = ms[i], p = ps[x + i];
            ps[x + i] = qRgb(channel(qRed(p), qRed(m), kr), channel(qGreen(p), qGreen(m), kg),
                             channel(qBlue(p), qBlue(m), kb));
        }
    }
    return img;
}

}  // namespace

QImage watermarkBlend(const QImage &pic, const QImage &wm, HAlign halign, VAlign valign)
{
    if (wm.isNull() || pic.isNull())
        return pic;
    return blendInto(imaging::opaqueOverWhite(pic), wm, halign, valign);
}

QImage watermarkBlend(QImage &&pic, const QImage &wm, HAlign halign, VAlign valign)
{
    if (wm.isNull() || pic.isNull())
        return std::move(pic);
    // A picture nobody else holds is blended in place, without a copy.
    if (pic.format() == QImage::Format_RGB32)
        return blendInto(std::move(pic), wm, halign, valign);
    return blendInto(imaging::opaqueOverWhite(pic), wm, halign, valign);
}

QImage applyWatermark(QImage pic, const WatermarkSettings &wm)
{
    if (pic.isNull() || !wm.enabled || wm.image.isNull())
        return pic;
    try {
        // Blended in place: a picture still shared with the original is copied on write.
        return watermarkBlend(std::move(pic), wm.image, wm.halign, wm.valign);
    } catch (const std::exception &e) {
        qCDebug(lcCore) << "watermark blend failed:" << e.what();
        return QImage();
    } catch (...) {
        qCDebug(lcCore) << "watermark blend failed";
        return QImage();
    }
}
