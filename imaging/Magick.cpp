// The first decoder of the loader: GraphicsMagick over bytes already read.
//
// What it may read is narrowed on purpose: only the raster formats that rasterFormat() names,
// with that format set explicitly (GraphicsMagick never guesses, so PostScript, PDF, SVG, MVG,
// MSL, text and the like never reach a coder), the first frame only, within resource limits,
// and with every file, URL and program access refused. JPEG, the common case by far, is read
// with libjpeg-turbo directly (GraphicsMagick's own JPEG coder sits on the same library but
// costs a 16-bit pixel cache and a conversion, about three times the decode), and PNG with
// libpng directly. A file whose data GraphicsMagick finds damaged or cut short (a corrupt-image
// warning) gives no picture.

#include "ColorProfile.h"
#include "Internal.h"
#include "Logging.h"

#include <Magick++.h>

#include <string>

namespace imaging {

namespace detail {

namespace {
// Pictures are read from memory: no coder we allow needs a file, a URL or a program.
MagickPassFail refuseAccess(const MagickLib::ConfirmAccessMode, const char *, MagickLib::ExceptionInfo *)
{
    return MagickFail;
}
}  // namespace

// GraphicsMagick holds the whole picture in its pixel cache at 16 bits a sample before we copy
// it into our 32-bit picture. Both together stay within one decode's limit, so it reads
// pictures of up to kMagickMaxPixels (about 95 megapixels; fewer for GIF and BMP, see
// magickBytesPerPixel) and refuses larger ones: their cache alone would be twice our largest
// picture.
constexpr qint64 kMagickBytesPerPixel = qint64(sizeof(MagickLib::PixelPacket)) + 4;
constexpr qint64 kMagickMaxPixels = kMaxDecodeBytes / kMagickBytesPerPixel;

void initializeMagick()
{
    Magick::InitializeMagick(nullptr);
    using namespace MagickLib;
    // Checked by GraphicsMagick for every picture it makes, whatever its header said.
    SetMagickResourceLimit(PixelsResource, kMagickMaxPixels);
    SetMagickResourceLimit(WidthResource, kMaxSide);
    SetMagickResourceLimit(HeightResource, kMaxSide);
    // The pixel cache stays in memory: never spill to memory-mapped or disk files. The memory
    // limit is for all decodes at once (each one is bounded by the pixel limit above; how many
    // run together is the decode budget's matter).
    const magick_int64_t memory = magick_int64_t(4) << 30;
    if (GetMagickResourceLimit(MemoryResource) > memory)
        SetMagickResourceLimit(MemoryResource, memory);
    SetMagickResourceLimit(MapResource, 0);
    SetMagickResourceLimit(DiskResource, 0);
    MagickSetConfirmAccessHandler(refuseAccess);
}

}  // namespace detail

namespace {

// What a picture costs while GraphicsMagick reads it, a pixel: its cache and our picture, and
// what its reader keeps besides (the GIF reader a byte a pixel, the BMP reader the file's rows
// unpacked, up to 4 bytes a pixel).
qint64 magickBytesPerPixel(const std::string &format)
{
    return detail::kMagickBytesPerPixel + (format == "GIF" ? 1 : format == "BMP" ? 4 : 0);
}

MagickPicture decodeJpegFast(const QByteArray &bytes)
{
    MagickPicture result;
    result.image = decodeJpeg(bytes);
    if (!result.image.isNull())
        result.orientation = jpegExifOrientation(bytes);
    return result;
}

// PNG is read with libpng directly, whose chunk limits we set: GraphicsMagick's PNG coder sits on
// the same library but with its own limits, and would add its 16-bit cache. Nor is a PNG that
// libpng refuses read again by anything else (see decodeBytes).
MagickPicture decodePngFirst(const QByteArray &bytes)
{
    MagickPicture result;
    result.image = decodePng(bytes);
    return result;
}

void prepare(Magick::Image &image, const std::string &format)
{
    image.magick(format);
    image.subImage(0);
    image.subRange(1);
}

// A CMYK picture with a CMYK profile (say a TIFF from print work) through that profile; null
// when it has none, or when the profile does not serve (the plain conversion then).
QImage cmykThroughProfile(Magick::Image &image, const QByteArray &icc, qint64 w, qint64 h)
{
    if (image.colorSpace() != MagickLib::CMYKColorspace || image.matte() || icc.isEmpty())
        return QImage();
    QImage img = detail::newImage(w, h, QImage::Format_RGB32);
    if (img.isNull() || img.bytesPerLine() != w * 4)
        return QImage();
    image.write(0, 0, uint(w), uint(h), "CMYK", Magick::CharPixel, img.bits());  // 0 is no ink
    return convertCmykToSrgb(img, icc, false) ? img : QImage();
}

MagickPicture decodeMagick(const QByteArray &bytes, const std::string &format)
{
    detail::initializeOnce();
    if (!detail::dataComplete(bytes, QString::fromStdString(format)))
        return {};
    const Magick::Blob blob(bytes.constData(), size_t(bytes.size()));

    // The header alone first: a picture too large is refused before any pixel is made.
    {
        Magick::Image probe;
        prepare(probe, format);
        probe.quiet(true);
        probe.ping(blob);
        const qint64 w = probe.columns(), h = probe.rows();
        if (!detail::sizeAllowed(w, h) || w * h * magickBytesPerPixel(format) > kMaxDecodeBytes) {
            qCDebug(lcImaging) << format.c_str() << "refused by GraphicsMagick: claims" << w << "x" << h;
            return {};
        }
    }

    Magick::Image image;
    prepare(image, format);
    try {
        image.read(blob);
    } catch (const Magick::WarningCorruptImage &e) {
        // Data that ends early or is damaged: GraphicsMagick fills in what is missing and warns.
        qCDebug(lcImaging) << format.c_str() << "refused by GraphicsMagick:" << e.what();
        return {};
    } catch (const Magick::Warning &e) {
        // Any other warning (an unknown tag, a profile it skips) leaves a whole picture.
        qCDebug(lcImaging) << format.c_str() << "read by GraphicsMagick with a warning:" << e.what();
    }
    const qint64 w = image.columns(), h = image.rows();
    if (!image.isValid() || !detail::sizeAllowed(w, h)) {
        qCDebug(lcImaging) << format.c_str() << "refused by GraphicsMagick: no picture within the limits";
        return {};
    }
    image.quiet(true);  // from here on, warnings are no failure
    const Magick::Blob iccBlob = image.iccColorProfile();
    const QByteArray icc(static_cast<const char *>(iccBlob.data()), qsizetype(iccBlob.length()));
    if (QImage cmyk = cmykThroughProfile(image, icc, w, h); !cmyk.isNull()) {
        const int orientation = int(image.orientation());
        return {cmyk, (orientation >= 1 && orientation <= 8) ? orientation : 0};
    }
    switch (image.colorSpace()) {
    case MagickLib::RGBColorspace:
    case MagickLib::GRAYColorspace:
    case MagickLib::Rec601LumaColorspace:
    case MagickLib::Rec709LumaColorspace:
    case MagickLib::TransparentColorspace:
        break;
    default:  // CMYK and the like
        image.colorSpace(MagickLib::RGBColorspace);
    }

    const bool alpha = image.matte();
    QImage img = detail::newImage(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (img.isNull())
        return {};
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    const char *map = "BGRA";  // (A)RGB32 in memory; alpha is 255 where there is no matte
#else
    const char *map = "ARGB";
#endif
    static_assert(sizeof(QRgb) == 4);
    // DispatchImage writes rows of exactly w * 4 bytes: the stride of a 32-bit QImage.
    if (img.bytesPerLine() != w * 4)
        return {};
    image.write(0, 0, uint(w), uint(h), map, Magick::CharPixel, img.bits());
    convertToSrgb(img, icc, ProfileSource::Any);

    MagickPicture result;
    result.image = img;
    const int orientation = int(image.orientation());
    result.orientation = (orientation >= 1 && orientation <= 8) ? orientation : 0;
    return result;
}

}  // namespace

MagickPicture decodeWithMagick(const QByteArray &bytes)
{
    try {
        const QString format = rasterFormat(bytes.left(64));
        if (format.isEmpty())
            return {};
        if (format == QLatin1String("JPEG"))
            return decodeJpegFast(bytes);
        if (format == QLatin1String("PNG"))
            return decodePngFirst(bytes);
        return decodeMagick(bytes, format.toStdString());
    } catch (const std::exception &e) {
        // Magick::Exception (errors, and warnings raised as errors), std::bad_alloc, anything.
        qCDebug(lcImaging) << "refused by GraphicsMagick:" << e.what();
        return {};
    } catch (...) {
        qCDebug(lcImaging) << "refused by GraphicsMagick: unknown exception";
        return {};
    }
}

}  // namespace imaging
