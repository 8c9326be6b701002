#include "PictureStuff.h"

#include "Logging.h"
#include "imaging/Imaging.h"

#include <QFile>
#include <QFileInfo>

#include <exception>
#include <new>

namespace PictureStuff {
namespace {

void setDecoder(QString *decoder, const char *name)
{
    if (decoder)
        *decoder = QString::fromLatin1(name);
}

// Working pictures are 32 bits: RGB32, or ARGB32 when the picture has transparency.
QImage normalised(QImage img)
{
    if (img.isNull() || img.width() < 1 || img.height() < 1)
        return QImage();
    const QImage::Format want = img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    return img.format() == want ? img : img.convertToFormat(want);
}

QImage upright(const QImage &img, int orientation)
{
    if (img.isNull())
        return QImage();
    if (orientation < 2 || orientation > 8)
        return img;  // 1, or no orientation: as stored
    return imaging::applyOrientation(img, orientation);
}

bool isJpeg(const QByteArray &bytes)
{
    return imaging::rasterFormat(bytes) == QLatin1String("JPEG");
}

// f's picture; any failure is "no picture", with a debug line naming the decoder.
template <typename F>
QImage guarded(const char *decoderName, F &&f)
{
    try {
        return f();
    } catch (const std::exception &e) {
        qCDebug(lcCore) << decoderName << "gave no picture:" << e.what();
    } catch (...) {
        qCDebug(lcCore) << decoderName << "gave no picture: unknown exception";
    }
    return QImage();
}

}  // namespace

QString noPictureReason(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return QStringLiteral("the file is empty");
    const QString format = imaging::rasterFormat(bytes);
    if (format.isEmpty())
        return QStringLiteral("not a picture file (its content is no picture format read here)");
    return format + QStringLiteral(" data that the decoders refused (kestrova.imaging says why)");
}

bool readFileBytes(const QString &path, QByteArray *bytes)
{
    bytes->clear();
    auto refuse = [&path](const QString &why) {
        qCDebug(lcCore).noquote() << "cannot read" << path << ":" << why;
        return false;
    };
    const QFileInfo fi(path);
    if (!fi.isFile())  // folders, devices, pipes, missing files
        return refuse(!fi.exists() ? QStringLiteral("it does not exist")
                      : fi.isDir() ? QStringLiteral("it is a folder")
                                   : QStringLiteral("it is not a regular file"));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return refuse(f.errorString());
    if (f.isSequential())
        return refuse(QStringLiteral("it is not a regular file"));
    const qint64 size = f.size();
    if (size < 0 || size > kMaxFileBytes)
        return refuse(QStringLiteral("%1 bytes, more than the %2 bytes a picture file may have").arg(size).arg(kMaxFileBytes));
    try {
        bytes->resize(size);
    } catch (const std::bad_alloc &) {
        bytes->clear();
        return refuse(QStringLiteral("no memory for its %1 bytes").arg(size));
    }
    imaging::faultIn(bytes->data(), size_t(size));  // the read itself then copies at full speed
    qint64 got = 0;
    while (got < size) {
        const qint64 n = f.read(bytes->data() + got, size - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (got < size && f.error() != QFileDevice::NoError) {
        bytes->clear();
        return refuse(f.errorString());
    }
    bytes->truncate(got);  // the file became shorter meanwhile
    return true;
}

QImage asGMImageBytes(const QByteArray &bytes, QString *decoder)
{
    return guarded("asGMImage", [&]() -> QImage {
        setDecoder(decoder, "");
        const QString format = imaging::rasterFormat(bytes);
        if (format.isEmpty())
            return QImage();
        QImage img;
        int orientation = 0;
        const char *name = "";
        if (format == QLatin1String("JPEG")) {
            // Decoded and turned upright in one pass.
            img = normalised(imaging::decodeJpegUpright(bytes, &orientation));
            if (!img.isNull()) {
                setDecoder(decoder, "jpeg");
                return img;
            }
            // With nothing to turn that was libjpeg-turbo's plain decode, the very one that
            // decodeWithMagick runs for a JPEG: trying it again cannot give a picture.
            if (orientation < 2 || orientation > 8)
                return QImage();
        }
        if (format == QLatin1String("PNG")) {
            // libpng with its chunk limits, never GraphicsMagick's reader of the same library.
            img = normalised(imaging::decodePng(bytes));
            if (!img.isNull())
                setDecoder(decoder, "png");
            return img;
        }
        imaging::MagickPicture mp = imaging::decodeWithMagick(bytes);
        img = std::move(mp.image);
        orientation = mp.orientation;
        name = "magick";
        img = normalised(upright(normalised(std::move(img)), orientation));
        if (!img.isNull())
            setDecoder(decoder, name);
        return img;
    });
}

QImage AsCGImageBytes(const QByteArray &bytes, QString *decoder)
{
    return guarded("AsCGImage", [&]() -> QImage {
        setDecoder(decoder, "");
        QImage img = normalised(imaging::decodeJpeg(bytes));
        if (!img.isNull()) {
            setDecoder(decoder, "cg-jpeg");
            return img;
        }
        img = normalised(imaging::decodePng(bytes));
        if (!img.isNull())
            setDecoder(decoder, "cg-png");
        return img;
    });
}

QImage decodeBytes(const QByteArray &bytes, QString *decoder)
{
    return guarded("decoder chain", [&]() -> QImage {
        setDecoder(decoder, "");
        // Only raster formats we know go to the decoders: this keeps out PostScript, SVG, MVG
        // and the like, which some decoders would render by running programs or reading files.
        const QString format = imaging::rasterFormat(bytes);
        if (format.isEmpty())
            return QImage();
        QImage img = asGMImageBytes(bytes, decoder);
        // A JPEG or PNG that the first decoder refused has been through libjpeg-turbo or libpng
        // already, within our limits: the second decoder would only repeat it. Nor is it handed
        // to Qt's reader, which uses the same libraries but fills in a file that ends early
        // instead of refusing it, and reads PNG chunks without our limits.
        if (img.isNull() && format != QLatin1String("JPEG") && format != QLatin1String("PNG")) {
            img = AsCGImageBytes(bytes, decoder);
            if (img.isNull()) {
                img = normalised(imaging::decodeWithQt(bytes));
                if (!img.isNull())
                    setDecoder(decoder, "qt");
            }
        }
        return img;
    });
}

QImage GetAsCorrectedPicture(const QString &path, QString *decoder)
{
    setDecoder(decoder, "");
    QByteArray bytes;
    if (!readFileBytes(path, &bytes))
        return QImage();
    QImage img = decodeBytes(bytes, decoder);
    if (img.isNull())
        qCDebug(lcCore).noquote() << "no picture in" << path << ":" << noPictureReason(bytes);
    return img;
}

QImage GetAsCorrectedPicture(const QString &path)
{
    return GetAsCorrectedPicture(path, nullptr);
}

QImage asGMImage(const QString &path)
{
    QByteArray bytes;
    return readFileBytes(path, &bytes) ? asGMImageBytes(bytes) : QImage();
}

QImage AsCGImage(const QString &path)
{
    QByteArray bytes;
    return readFileBytes(path, &bytes) ? AsCGImageBytes(bytes) : QImage();
}

ThumbnailSource GetThumbnailSource(const QString &path, int minSide)
{
    QByteArray bytes;
    if (!readFileBytes(path, &bytes))
        return ThumbnailSource();
    ThumbnailSource source = thumbnailSourceFromBytes(bytes, minSide);
    if (source.image.isNull())
        qCDebug(lcCore).noquote() << "no picture in" << path << ":" << noPictureReason(bytes);
    return source;
}

ThumbnailSource thumbnailSourceFromBytes(const QByteArray &bytes, int minSide)
{
    ThumbnailSource out;
    try {
        int w = 0, h = 0;
        if (isJpeg(bytes) && imaging::jpegSize(bytes, &w, &h) && w > 0 && h > 0) {
            const int side = qMax(1, minSide);
            QImage reduced = normalised(imaging::decodeJpegAtLeast(bytes, side, side));
            if (!reduced.isNull()) {
                const int v = imaging::jpegExifOrientation(bytes);
                reduced = normalised(upright(std::move(reduced), v));
                if (!reduced.isNull()) {
                    out.image = reduced;
                    out.fullSize = (v >= 5 && v <= 8) ? QSize(h, w) : QSize(w, h);
                    return out;
                }
            }
        }
        out.image = decodeBytes(bytes);
        out.fullSize = out.image.size();
    } catch (const std::exception &e) {
        qCDebug(lcCore) << "no thumbnail source for" << bytes.size() << "bytes:" << e.what();
        out = ThumbnailSource();
    } catch (...) {
        qCDebug(lcCore) << "no thumbnail source for" << bytes.size() << "bytes: unknown exception";
        out = ThumbnailSource();
    }
    return out;
}

}  // namespace PictureStuff
