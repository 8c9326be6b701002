// The first decoder of the loader: GraphicsMagick over bytes already read.
//
// What it may read is narrowed on purpose: only the raster formats that rasterFormat() names,
// with that format set explicitly (GraphicsMagick never guesses, so PostScript, PDF, SVG, MVG,
// MSL, text and the like never reach a coder), the first frame only, within resource limits,
// and with every file, URL and program access refused. JPEG, the common case by far, is read
// with libjpeg-turbo directly (GraphicsMagick's own JPEG coder sits on the same library but
// costs a 16-bit pixel cache and a conversion, about three times the decode).

#include "ColorProfile.h"
#include "Internal.h"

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

void initializeMagick()
{
    Magick::InitializeMagick(nullptr);
    using namespace MagickLib;
    SetMagickResourceLimit(PixelsResource, kMaxPixels);
    SetMagickResourceLimit(WidthResource, kMaxSide);
    SetMagickResourceLimit(HeightResource, kMaxSide);
    // The pixel cache stays in memory (a 16-bit cache of our largest picture is 2 GiB):
    // never spill to memory-mapped or disk files.
    const magick_int64_t memory = magick_int64_t(4) << 30;
    if (GetMagickResourceLimit(MemoryResource) > memory)
        SetMagickResourceLimit(MemoryResource, memory);
    SetMagickResourceLimit(MapResource, 0);
    SetMagickResourceLimit(DiskResource, 0);
    MagickSetConfirmAccessHandler(refuseAccess);
}

}  // namespace detail

namespace {

MagickPicture decodeJpegFast(const QByteArray &bytes)
{
    MagickPicture result;
    result.image = decodeJpeg(bytes);
    if (!result.image.isNull())
        result.orientation = jpegExifOrientation(bytes);
    return result;
}

void prepare(Magick::Image &image, const std::string &format)
{
    image.quiet(true);  // warnings (a damaged but readable file) are no failure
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
    const Magick::Blob blob(bytes.constData(), size_t(bytes.size()));

    // The header alone first: a picture too large is refused before any pixel is made.
    {
        Magick::Image probe;
        prepare(probe, format);
        probe.ping(blob);
        if (!detail::sizeAllowed(probe.columns(), probe.rows()))
            return {};
    }

    Magick::Image image;
    prepare(image, format);
    image.read(blob);
    const qint64 w = image.columns(), h = image.rows();
    if (!image.isValid() || !detail::sizeAllowed(w, h))
        return {};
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
        return decodeMagick(bytes, format.toStdString());
    } catch (...) {
        // Magick::Exception (errors, and warnings raised as errors), std::bad_alloc, anything.
        return {};
    }
}

}  // namespace imaging
