#include "Render.h"

#include "PictureStuff.h"
#include "Util.h"
#include "imaging/Imaging.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <climits>
#include <utility>

// ---- the scale rule --------------------------------------------------------------------------

double scaleFactor(int mode, int scale, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;  // no picture
    if (mode == 0)
        return scale / 100.0;
    if (mode == 1) {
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

bool outputSizeAllowed(qint64 w, qint64 h)
{
    return w >= 1 && h >= 1 && w <= imaging::kMaxSide && h <= imaging::kMaxSide && w * h <= imaging::kMaxPixels;
}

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
    return pic.isNull() ? imaging::decodeJpeg(bytes) : pic;
}

}  // namespace

Compressed renderCompressed(const QImage &scaled, int quality, RenderTimes *times)
{
    Compressed c;
    if (scaled.isNull())
        return c;
    QElapsedTimer t;
    t.start();
    c.bytes = imaging::encodeJpeg(scaled, quality);
    if (times)
        times->encodeMs = msSince(t);
    t.restart();
    if (!c.bytes.isEmpty())
        c.picture = decodeOwnJpeg(c.bytes);
    if (times)
        times->decodeMs = msSince(t);
    return c;
}

Compressed renderCompressed(const QImage &scaled, int quality)
{
    return renderCompressed(scaled, quality, static_cast<RenderTimes *>(nullptr));
}

Compressed renderCompressed(const QImage &scaled, int quality, const std::function<bool()> &cancelled)
{
    Compressed c;
    if (scaled.isNull())
        return c;
    c.bytes = imaging::encodeJpeg(scaled, quality, cancelled);
    if (c.bytes.isEmpty() || (cancelled && cancelled()))
        return Compressed();
    c.picture = decodeOwnJpeg(c.bytes);
    return c;
}

// ---- status-line texts -----------------------------------------------------------------------

QString fileSizeText(qint64 bytes)
{
    return QStringLiteral("New File Size:") + Format(double(bytes) / 1024.0, QStringLiteral("###,###.##")) +
           QStringLiteral("K");
}

QString dimensionText(int width, int height)
{
    return QStringLiteral("Width: ") + Str(width) + QStringLiteral("  Height: ") + Str(height);
}

// ---- converting one file ---------------------------------------------------------------------

QString batchTargetName(const QString &sourceFileName)
{
    const qsizetype dot = sourceFileName.indexOf(u'.');
    QString stem = dot < 0 ? sourceFileName : sourceFileName.left(dot);
    if (stem.isEmpty())
        stem = sourceFileName;
    return safeFileName(stem + QStringLiteral(".jpg"));
}

namespace {

bool isCancelled(const ConvertRequest &req) { return req.cancel && req.cancel->load(); }

// The factor of the scale rule for a picture of w by h; a mode other than 0 and 1 keeps the
// factor of the row before.
double factorFor(const ConvertRequest &req, int w, int h)
{
    if (req.mode == 0 || req.mode == 1)
        return scaleFactor(req.mode, req.scale, w, h);
    return req.previousFactor;
}

bool turnsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The JPEG route: the size and orientation come from the header, so the decoder only needs to
// produce twice the output size (DCT scaling), and the picture is turned upright after it has
// been scaled down. Gives false (nothing decided) when the bytes are not a JPEG that this route
// reads; the general route then decides.
bool prepareJpeg(const ConvertRequest &req, QByteArray &bytes, QImage *scaled, ConvertResult &r)
{
    int sw = 0, sh = 0;
    if (imaging::rasterFormat(bytes) != QLatin1String("JPEG") || !imaging::jpegSize(bytes, &sw, &sh) ||
        !outputSizeAllowed(sw, sh))
        return false;
    const int orientation = imaging::jpegExifOrientation(bytes);
    const bool turned = turnsSides(orientation);
    const int uw = turned ? sh : sw, uh = turned ? sw : sh;  // the upright size
    const double factor = factorFor(req, uw, uh);
    const QSize out = scaledSize(uw, uh, factor);
    const bool empty = out.width() < 1 || out.height() < 1;
    // The output as stored (before turning upright).
    const int ow = turned ? out.height() : out.width();
    const int oh = turned ? out.width() : out.height();
    // Even an empty output decodes (at the smallest scale): an unreadable file stays unreadable.
    QImage decoded = empty ? imaging::decodeJpegAtLeast(bytes, 1, 1)
                           : imaging::decodeJpegAtLeast(bytes, int(std::min<qint64>(2 * qint64(ow), INT_MAX)),
                                                        int(std::min<qint64>(2 * qint64(oh), INT_MAX)));
    if (decoded.isNull())
        return false;
    bytes = QByteArray();
    r.factor = factor;
    if (empty) {
        r.status = ConvertStatus::EmptyOutput;
        return true;
    }
    if (isCancelled(req)) {
        r.status = ConvertStatus::Cancelled;
        return true;
    }
    QImage small = resamplePicture(decoded, ow, oh);
    decoded = QImage();
    if (small.isNull()) {
        r.status = ConvertStatus::EmptyOutput;  // no picture could be made at that size
        return true;
    }
    *scaled = (orientation >= 2 && orientation <= 8) ? imaging::applyOrientation(small, orientation) : small;
    if (scaled->isNull())
        r.status = ConvertStatus::EmptyOutput;
    return true;
}

}  // namespace

PreparedConversion prepareConversion(const ConvertRequest &req)
{
    PreparedConversion p;
    p.result.factor = req.previousFactor;
    if (isCancelled(req)) {
        p.result.status = ConvertStatus::Cancelled;
        return p;
    }
    QByteArray bytes;
    if (!PictureStuff::readFileBytes(req.source, &bytes)) {
        p.result.status = ConvertStatus::Unreadable;
        return p;
    }
    return prepareConversionFromBytes(req, std::move(bytes));
}

PreparedConversion prepareConversionFromBytes(const ConvertRequest &req, QByteArray bytes)
{
    PreparedConversion p;
    ConvertResult &r = p.result;
    r.factor = req.previousFactor;
    try {
        if (isCancelled(req)) {
            r.status = ConvertStatus::Cancelled;
            return p;
        }
        QImage scaled;
        r.status = ConvertStatus::Done;
        if (!prepareJpeg(req, bytes, &scaled, r)) {
            QImage picture = PictureStuff::decodeBytes(bytes);
            bytes = QByteArray();
            if (picture.isNull()) {
                r.status = ConvertStatus::Unreadable;
                return p;
            }
            const double factor = factorFor(req, picture.width(), picture.height());
            r.factor = factor;
            const QSize out = scaledSize(picture.width(), picture.height(), factor);
            if (out.width() < 1 || out.height() < 1) {
                r.status = ConvertStatus::EmptyOutput;
                return p;
            }
            if (isCancelled(req)) {
                r.status = ConvertStatus::Cancelled;
                return p;
            }
            scaled = resamplePicture(picture, out.width(), out.height());
            if (scaled.isNull()) {
                r.status = ConvertStatus::EmptyOutput;
                return p;
            }
        }
        if (r.status != ConvertStatus::Done)
            return p;

        scaled = applyWatermark(std::move(scaled), req.watermark);
        if (scaled.isNull()) {
            r.status = ConvertStatus::EmptyOutput;
            return p;
        }
        r.width = scaled.width();
        r.height = scaled.height();
        if (isCancelled(req)) {
            r.status = ConvertStatus::Cancelled;
            return p;
        }
        p.jpeg = imaging::encodeJpeg(scaled, req.quality);
        if (p.jpeg.isEmpty()) {
            r.status = ConvertStatus::EncodeFailed;
            return p;
        }
        r.bytes = p.jpeg.size();
        r.status = ConvertStatus::Done;
    } catch (...) {
        p.jpeg = QByteArray();
        r.status = ConvertStatus::Unreadable;
    }
    return p;
}

ConvertResult commitConversion(const ConvertRequest &req, PreparedConversion prepared)
{
    ConvertResult r = prepared.result;
    if (r.status != ConvertStatus::Done)
        return r;
    if (isCancelled(req)) {
        r.status = ConvertStatus::Cancelled;
        return r;
    }
    if (req.target.isEmpty()) {
        r.status = ConvertStatus::WriteFailed;
        r.error = QStringLiteral("No target file.");
        return r;
    }
    // The source's date is read before the write: the target may be the source itself.
    const QDateTime date = req.preserveDate ? fileCreationDate(req.source) : QDateTime();
    QString error;
    if (!writeFileAtomically(req.target, prepared.jpeg, &error)) {
        r.status = ConvertStatus::WriteFailed;
        r.error = error;
        return r;
    }
    if (req.preserveDate && date.isValid() && !setFileCreationDate(req.target, date))
        r.error = QStringLiteral("The date could not be set.");
    return r;
}

ConvertResult convertOneFile(const ConvertRequest &req)
{
    return commitConversion(req, prepareConversion(req));
}

qint64 conversionMemoryEstimate(const ConvertRequest &req)
{
    constexpr qint64 kUnknown = qint64(512) << 20;  // a size we cannot read: assume a big picture
    QFile f(req.source);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const qint64 fileBytes = f.size();
    const QByteArray head = f.read(qint64(1) << 20);
    f.close();
    int w = 0, h = 0;
    if (imaging::rasterFormat(head) == QLatin1String("JPEG") && imaging::jpegSize(head, &w, &h)) {
        const int orientation = imaging::jpegExifOrientation(head);
        const bool turned = turnsSides(orientation);
        const double factor = factorFor(req, turned ? h : w, turned ? w : h);
        const QSize out = scaledSize(w, h, factor);  // as stored
        const qint64 ow = std::clamp(out.width(), 1, imaging::kMaxSide);
        const qint64 oh = std::clamp(out.height(), 1, imaging::kMaxSide);
        // The DCT scale the decoder will pick.
        qint64 dw = w, dh = h;
        for (int d = 2; d <= 8; d *= 2) {
            const qint64 sw = (qint64(w) + d - 1) / d, sh = (qint64(h) + d - 1) / d;
            if (sw >= 2 * ow && sh >= 2 * oh) {
                dw = sw;
                dh = sh;
            }
        }
        // The bytes, the decoded picture, and up to three pictures of the output size (scaled,
        // turned upright, watermarked).
        return fileBytes + dw * dh * 4 + ow * oh * 4 * 3 + (qint64(4) << 20);
    }
    QImageReader reader(req.source);
    const QSize s = reader.size();
    if (s.width() < 1 || s.height() < 1)
        return std::max(kUnknown, fileBytes * 2);
    const qint64 px = qint64(s.width()) * s.height();
    // The general decoders may hold a 16-bit copy while they convert, then 32-bit pictures.
    const double factor = factorFor(req, s.width(), s.height());
    const QSize out = scaledSize(s.width(), s.height(), factor);
    const qint64 opx = qint64(std::clamp(out.width(), 1, imaging::kMaxSide)) * std::clamp(out.height(), 1, imaging::kMaxSide);
    return fileBytes * 2 + px * 16 + opx * 12 + (qint64(4) << 20);
}
