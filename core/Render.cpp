/*
 * Computes the scale factor and output size, scales a picture through the resampler, and runs the
 * JPEG encode-then-decode round trip, each optionally timed into RenderTimes. renderScaled chains
 * scalePicture and then applyWatermark, restarting one timer between the steps. Every
 * renderCompressed overload goes through roundTrip, which encodes and then decodes its own output,
 * trying the strip decoder first.
 */
#include "Render.h"

#include "PictureStuff.h"
#include "Util.h"
#include "imaging/Imaging.h"

#include <QElapsedTimer>

#include <algorithm>
#include <utility>

// ---- the scale rule --------------------------------------------------------------------------

double scaleFactor(ScaleMode mode, int scale, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;  // no picture
    if (mode == ScaleMode::Percent)
        return scale / 100.0;
    if (mode == ScaleMode::FitLongestSide) {
        // Example: 4000x3000 with scale 800 gives L 4000 and factor 0.2; a scale of 5000 is cut to
        // L, giving 1.0, so this mode never enlarges.
        const int L = Int(double(std::max(width, height)));
        return double(std::min(scale, L)) / double(L);
    }
    return 0;
}

QSize scaledSize(int width, int height, double factor)
{
    return QSize(Int(double(width) * factor), Int(double(height) * factor));
}

namespace {

double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

}  // namespace

QImage scalePicture(const QImage &original, double factor)
{
    if (original.isNull())
        return QImage();
    const QSize s = scaledSize(original.width(), original.height(), factor);
    return resamplePicture(original, s.width(), s.height());
}

QImage renderScaled(const QImage &original, double factor, const WatermarkSettings &wm, RenderTimes *times)
{
    QElapsedTimer t;
    t.start();
    QImage scaled = scalePicture(original, factor);
    if (times)
        times->scaleMs = msSince(t);
    // Restarted so that watermarkMs does not include the scaling time.
    t.restart();
    scaled = applyWatermark(std::move(scaled), wm);
    if (times)
        times->watermarkMs = msSince(t);
    return scaled;
}

QImage renderScaled(const QImage &original, double factor, const WatermarkSettings &wm)
{
    return renderScaled(original, factor, wm, nullptr);
}

namespace {

// Our own large output decodes in strips on several threads; anything else whole.
QImage decodeOwnJpeg(const QByteArray &bytes)
{
    QImage pic = imaging::decodeJpegStrips(bytes);
    // A null result from the strip decoder falls back to decoding the whole picture at once.
    return pic.isNull() ? imaging::decodeJpeg(bytes) : pic;
}

// The JPEG round trip: empty when the encoder fails or cancelled() turns true; times, when given,
// gets the time of each step.
Compressed roundTrip(const QImage &scaled, int quality, const std::function<bool()> &cancelled, RenderTimes *times)
{
    Compressed c;
    if (scaled.isNull())
        return c;
    QElapsedTimer t;
    t.start();
    c.bytes = imaging::encodeJpeg(scaled, quality, cancelled);
    if (times)
        times->encodeMs = msSince(t);
    // Cancellation is checked again after the encoder returns, so a cancel that arrives late still
    // discards the bytes and skips the decode.
    if (c.bytes.isEmpty() || (cancelled && cancelled()))
        return Compressed();
    t.restart();
    c.picture = decodeOwnJpeg(c.bytes);
    if (times)
        times->decodeMs = msSince(t);
    return c;
}

}  // namespace

Compressed renderCompressed(const QImage &scaled, int quality, RenderTimes *times)
{
    // An empty function is never called: roundTrip tests it before asking, so this overload cannot
    // be cancelled.
    return roundTrip(scaled, quality, {}, times);
}

Compressed renderCompressed(const QImage &scaled, int quality)
{
    return roundTrip(scaled, quality, {}, nullptr);
}

Compressed renderCompressed(const QImage &scaled, int quality, const std::function<bool()> &cancelled)
{
    return roundTrip(scaled, quality, cancelled, nullptr);
}

