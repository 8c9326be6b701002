#include "core/Conversion.h"

#include "core/MemoryEstimate.h"
#include "core/Loading.h"
#include "core/Logging.h"
#include "core/PictureStuff.h"
#include "core/Util.h"
#include "imaging/Imaging.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <utility>

#include <sys/stat.h>

QString batchTargetName(const QString &sourceFileName)
{
    return safeFileName(entryNameFor(sourceFileName) + QStringLiteral(".jpg"));
}

namespace {

bool isCancelled(const ConvertRequest &req) { return req.cancel && req.cancel->load(); }

bool outputSizeAllowed(qint64 w, qint64 h)
{
    return w >= 1 && h >= 1 && w <= imaging::kMaxSide && h <= imaging::kMaxSide && w * h <= imaging::kMaxPixels;
}

// The factor of the scale rule for a picture of w by h; a mode without a scale rule keeps the
// factor of the row before.
double factorFor(const ConvertRequest &req, int w, int h)
{
    if (hasScaleRule(req.mode))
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

SourceStamp sourceStamp(const QString &path)
{
    SourceStamp s;
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.device = qint64(st.st_dev);
    s.inode = qint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

bool sourceUnchanged(const ConvertRequest &req, const PreparedConversion &prepared)
{
    return !req.picture.isNull() || sourceStamp(req.source) == prepared.source;
}

PreparedConversion prepareConversion(const ConvertRequest &req)
{
    PreparedConversion p;
    p.result.factor = req.previousFactor;
    if (isCancelled(req)) {
        p.result.status = ConvertStatus::Cancelled;
        return p;
    }
    QByteArray bytes;
    SourceStamp stamp;
    if (req.picture.isNull()) {
        // Taken before the read: a change while it reads shows as a change afterwards.
        stamp = sourceStamp(req.source);
        if (!PictureStuff::readFileBytes(req.source, &bytes)) {
            p.result.status = ConvertStatus::Unreadable;
            p.source = stamp;
            return p;
        }
    }
    p = prepareConversionFromBytes(req, std::move(bytes));
    p.source = stamp;
    return p;
}

namespace {

PreparedConversion prepareFromBytes(const ConvertRequest &req, QByteArray bytes);

}  // namespace

PreparedConversion prepareConversionFromBytes(const ConvertRequest &req, QByteArray bytes)
{
    PreparedConversion p = prepareFromBytes(req, std::move(bytes));
    const QString input = req.picture.isNull() ? req.source : QStringLiteral("the picture for ") + req.target;
    if (p.result.status == ConvertStatus::EmptyOutput)
        qCDebug(lcCore).noquote() << "nothing written for" << input << ": its output at factor" << p.result.factor << "is empty";
    else if (p.result.status == ConvertStatus::EncodeFailed)
        qCDebug(lcCore).noquote() << "nothing written for" << input << ": the JPEG encoder gave no bytes";
    return p;
}

namespace {

PreparedConversion prepareFromBytes(const ConvertRequest &req, QByteArray bytes)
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
        if (!req.picture.isNull() || req.fullDecode || !prepareJpeg(req, bytes, &scaled, r)) {
            QImage picture = req.picture.isNull() ? PictureStuff::decodeBytes(bytes) : req.picture;
            if (picture.isNull())
                qCDebug(lcCore).noquote() << "no picture in" << req.source << ":" << PictureStuff::noPictureReason(bytes);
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
        qCDebug(lcCore) << "conversion of" << req.source << "failed: exception";
        p.jpeg = QByteArray();
        r.status = ConvertStatus::Unreadable;
    }
    return p;
}

}  // namespace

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
    const FileDate date = !req.preserveDate ? FileDate() : req.date.isValid() ? req.date : fileCreationDate(req.source);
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

bool samePreparation(const ConvertRequest &a, const ConvertRequest &b)
{
    const bool factorMatters = !hasScaleRule(a.mode);
    return a.source == b.source && a.picture.cacheKey() == b.picture.cacheKey() && a.mode == b.mode &&
           a.scale == b.scale && a.quality == b.quality && a.fullDecode == b.fullDecode &&
           (!factorMatters || a.previousFactor == b.previousFactor) && a.watermark.enabled == b.watermark.enabled &&
           (!a.watermark.enabled ||
            (a.watermark.image.cacheKey() == b.watermark.image.cacheKey() && a.watermark.halign == b.watermark.halign &&
             a.watermark.valign == b.watermark.valign));
}

qint64 conversionMemoryEstimate(const ConvertRequest &req)
{
    constexpr qint64 kMargin = qint64(4) << 20;
    // Up to three pictures of the output size (scaled, turned upright, watermarked).
    const auto outputBytes = [&](qint64 w, qint64 h) {
        const QSize out = scaledSize(int(std::min<qint64>(w, INT_MAX)), int(std::min<qint64>(h, INT_MAX)),
                                     factorFor(req, int(std::min<qint64>(w, INT_MAX)), int(std::min<qint64>(h, INT_MAX))));
        return qint64(std::clamp(out.width(), 1, imaging::kMaxSide)) * std::clamp(out.height(), 1, imaging::kMaxSide) *
               4 * 3;
    };
    if (!req.picture.isNull())
        return outputBytes(req.picture.width(), req.picture.height()) + kMargin;
    PictureHeader h;
    if (!readPictureHeader(req.source, &h))
        return 0;
    if (h.format == QLatin1String("JPEG") && h.sizeKnown() && !h.progressive) {
        const bool turned = turnsSides(h.orientation);
        const int w = int(h.width), ht = int(h.height);
        const double factor = factorFor(req, turned ? ht : w, turned ? w : ht);
        const QSize out = scaledSize(w, ht, factor);  // as stored
        const qint64 ow = std::clamp(out.width(), 1, imaging::kMaxSide);
        const qint64 oh = std::clamp(out.height(), 1, imaging::kMaxSide);
        // The DCT scale the decoder will pick: at least twice the output (the whole picture
        // for a full decode).
        const QSize d = req.fullDecode ? QSize(w, ht) : jpegReducedSize(w, ht, 2 * ow, 2 * oh);
        // The bytes, the decoded picture and the pictures of the output size.
        return h.fileBytes + qint64(d.width()) * d.height() * 4 + ow * oh * 4 * 3 + kMargin;
    }
    // The other decoders: what a full decode takes, then the output pictures, their size from
    // the header; without one, fitting to a size bounds them, and a percentage does not.
    qint64 output = imaging::kMaxPixels * 4 * 3;
    if (h.sizeKnown())
        output = outputBytes(h.width, h.height);
    else if (req.mode == ScaleMode::FitLongestSide && req.scale >= 1)
        output = std::min<qint64>(qint64(req.scale) * req.scale, imaging::kMaxPixels) * 4 * 3;
    return decodeMemoryEstimate(h) + std::min<qint64>(output, imaging::kMaxPixels * 4 * 3);
}
