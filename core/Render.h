#pragma once
// The picture work that the editor's preview, export, the batch worker and the benchmarks
// share, on plain values: the scale rule, scaling into a new picture with the watermark and
// the JPEG round trip. The conversion of one file is in core/Conversion.h.

#include "core/ScaleMode.h"
#include "core/Watermark.h"
#include "imaging/Resample.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <atomic>
#include <functional>

// The scale rule: Percent gives scale / 100; FitLongestSide gives min(scale, L) / L for the
// longer side L; any other mode, or a null size, gives 0.
double scaleFactor(ScaleMode mode, int scale, int width, int height);
// The output size for a factor (each side through Int); may be 0 or negative.
QSize scaledSize(int width, int height, double factor);

// original drawn at Int(w * factor) by Int(h * factor) into a new white 32-bit picture, then
// watermarked when wm.enabled. Null when the size is below 1 pixel or memory runs out.
// Reduction uses a high-quality resampler; 1:1 is a plain copy.
QImage renderScaled(const QImage &original, double factor, const WatermarkSettings &wm);

// Where the time of a rendering goes, in milliseconds (for the benchmarks).
struct RenderTimes {
    double scaleMs = 0, watermarkMs = 0, encodeMs = 0, decodeMs = 0;
};
// The same, filling times (when not null) with the time of each step.
QImage renderScaled(const QImage &original, double factor, const WatermarkSettings &wm, RenderTimes *times);

// The steps of renderScaled on their own.
// original at factor, without the watermark: a new opaque RGB32 picture (transparency over
// white), or a shared copy when the size does not change and original is RGB32 already.
QImage scalePicture(const QImage &original, double factor);
// The resampler (imaging/Resample.h), which scalePicture uses.
using imaging::resamplePicture;
// applyWatermark, the watermark step, is in core/Watermark.h.

struct Compressed {
    QByteArray bytes;   // the JPEG data (empty on encoder failure)
    QImage picture;     // bytes decoded again (null on failure)
};
// One JPEG encoding at quality (clamped 1..100) and one decoding of the result.
Compressed renderCompressed(const QImage &scaled, int quality);
Compressed renderCompressed(const QImage &scaled, int quality, RenderTimes *times);
// The same, giving up (an empty result) when cancelled() turns true; it may be asked from other
// threads while the picture is encoded.
Compressed renderCompressed(const QImage &scaled, int quality, const std::function<bool()> &cancelled);

