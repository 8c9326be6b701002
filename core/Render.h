#pragma once
// The picture work that the editor's preview, export, the batch worker and the benchmarks
// share, on plain values: the scale rule, scaling into a new picture with the watermark,
// the JPEG round trip, and the conversion of one file.

#include "core/Watermark.h"
#include "imaging/Resample.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

#include <atomic>
#include <functional>

// The scale rule: mode 0 gives scale / 100; mode 1 gives min(scale, L) / L for the longer
// side L; any other mode, or a null size, gives 0.
double scaleFactor(int mode, int scale, int width, int height);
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

// "New File Size:" + Format(bytes / 1024, "###,###.##") + "K"
QString fileSizeText(qint64 bytes);
// "Width: " + w + "  Height: " + h
QString dimensionText(int width, int height);

// The output name of a batch source: its file name up to the first "." (the whole name when
// that is empty) followed by ".jpg".
QString batchTargetName(const QString &sourceFileName);

struct ConvertRequest {
    QString source;           // the picture file
    QString target;           // the output path (already decided, one path component name)
    int mode = 0;
    int scale = 100;
    int quality = 85;
    double previousFactor = 0;  // used when mode is neither 0 nor 1
    bool preserveDate = false;
    WatermarkSettings watermark;
    const std::atomic_bool *cancel = nullptr;  // polled between stages; nothing written once set
};
enum class ConvertStatus { Done, Unreadable, EmptyOutput, EncodeFailed, WriteFailed, Cancelled };
struct ConvertResult {
    ConvertStatus status = ConvertStatus::Unreadable;
    double factor = 0;     // the factor used (the next row's previousFactor)
    int width = 0, height = 0;
    qint64 bytes = 0;
    QString error;         // for WriteFailed
};
// Decodes source with the loader, scales, watermarks, encodes and writes target atomically,
// then sets the date when asked. Safe to run on a worker thread.
// The same as commitConversion(req, prepareConversion(req)).
ConvertResult convertOneFile(const ConvertRequest &req);

// The two halves of convertOneFile, so that a caller can prepare several files at once and
// still write them one after another in list order (a later row never overtakes an earlier
// one's write, and nothing is written after a failed write).
struct PreparedConversion {
    ConvertResult result;  // Done when jpeg holds the bytes to write; the final status otherwise
    QByteArray jpeg;
};
// Decode, scale, watermark and encode; touches no file. Safe on any thread.
PreparedConversion prepareConversion(const ConvertRequest &req);
// The same on the source's bytes already read (req.source is not read).
PreparedConversion prepareConversionFromBytes(const ConvertRequest &req, QByteArray bytes);
// Writes a prepared Done result to req.target atomically and sets the date when asked; any
// other status is handed back unchanged. Nothing is written when req.cancel is set.
ConvertResult commitConversion(const ConvertRequest &req, PreparedConversion prepared);

// A rough upper bound, in bytes, of the memory that converting req.source takes at its peak
// (from the file's header where it can be read); for bounding the files converted at once.
qint64 conversionMemoryEstimate(const ConvertRequest &req);
