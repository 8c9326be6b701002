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
#include <lcms2.h>

#include <memory>
#include <string>
#include <vector>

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
// pictures of up to kMagickMaxPixels (about 95 megapixels; fewer for pictures held through a
// colour map and for BMP, see magickBytesPerPixel) and refuses larger ones: their cache alone
// would be twice our largest picture.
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

// What a picture costs while GraphicsMagick reads it, a pixel: its cache and our picture, the
// cache's colour-map indexes for a picture it holds through a colour map (GIF, palette TIFF,
// grey PNM: two bytes a pixel), and what its reader keeps besides (the BMP reader the file's
// rows unpacked, up to 4 bytes a pixel).
qint64 magickBytesPerPixel(const std::string &format, bool indexed)
{
    return detail::kMagickBytesPerPixel + (indexed ? qint64(sizeof(MagickLib::IndexPacket)) : 0)
         + (format == "BMP" ? 4 : 0);
}

// Reads (or, with ping, reads the header of) bytes into image as GraphicsMagick's own
// Image::read does, but over our bytes as they are: Magick::Blob would copy the whole file.
void readBytes(Magick::Image &image, const QByteArray &bytes, bool ping)
{
    struct Exception {
        MagickLib::ExceptionInfo info;
        Exception() { MagickLib::GetExceptionInfo(&info); }
        ~Exception() { MagickLib::DestroyExceptionInfo(&info); }
    } exception;
    MagickLib::Image *read = ping ? MagickLib::PingBlob(image.imageInfo(), bytes.constData(), size_t(bytes.size()), &exception.info)
                                  : MagickLib::BlobToImage(image.imageInfo(), bytes.constData(), size_t(bytes.size()), &exception.info);
    if (read && read->next) {  // the first frame only
        // The list is cut first: destroying a list starts from its first image.
        MagickLib::Image *rest = read->next;
        read->next = nullptr;
        rest->previous = nullptr;
        MagickLib::DestroyImageList(rest);
    }
    if (read)
        image.replaceImage(read);
    Magick::throwException(exception.info, image.quiet());
    if (!read)
        throw Magick::ErrorCorruptImage("no picture");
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

// What the first IFD of a TIFF says about its samples, where GraphicsMagick's reader needs help:
// signed 16-bit samples (read as unsigned), a grey picture's extra sample (taken as alpha
// whatever it is, and never un-premultiplied) and CIELab (its numbers shown as RGB).
struct TiffSamples {
    int compression = 1;
    int photometric = -1;
    int samples = 1;
    int bits = 1;
    int sampleFormat = 1;  // 1 unsigned, 2 signed, 3 floating point
    int extra = -1;        // the first ExtraSamples value: 0 unspecified, 1 associated, 2 unassociated
};

TiffSamples tiffSamples(const QByteArray &bytes)
{
    const auto *t = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    TiffSamples s;
    quint32 v = 0;
    if (detail::tiffTag(t, n, 259, &v, 1))
        s.compression = int(v);
    if (detail::tiffTag(t, n, 262, &v, 1))
        s.photometric = int(v);
    if (detail::tiffTag(t, n, 277, &v, 1))
        s.samples = int(v);
    if (detail::tiffTag(t, n, 258, &v, 1))
        s.bits = int(v);
    if (detail::tiffTag(t, n, 339, &v, 1))
        s.sampleFormat = int(v);
    if (detail::tiffTag(t, n, 338, &v, 1))
        s.extra = int(v);
    return s;
}

bool isGrey(const TiffSamples &s) { return s.photometric == 0 || s.photometric == 1; }
bool isLab(const TiffSamples &s) { return s.photometric == 8 || s.photometric == 9 || s.photometric == 10; }
// LogL and LogLuv (SGILOG compression): libtiff decodes them into 8-bit RGB or grey itself for
// GraphicsMagick, whatever sample format it wrote into the file for its own encoding.
bool isLogLuv(const TiffSamples &s) { return s.compression == 34676 || s.compression == 34677; }

// Calls f(pixels, count) for every row of the picture in GraphicsMagick's own pixel cache, where
// changes are made in place (no copy of the picture is made).
template <typename F>
void forEachCacheRow(Magick::Image &image, F f)
{
    image.modifyImage();
    const int w = int(image.columns()), h = int(image.rows());
    for (int y = 0; y < h; ++y) {
        MagickLib::PixelPacket *row = image.getPixels(0, y, uint(w), 1);
        if (!row)
            throw Magick::ErrorCache("no pixel cache row");
        f(row, w);
        image.syncPixels();
    }
}

// Mends what GraphicsMagick reads wrong in a TIFF's samples, in its own cache. False for a TIFF
// whose samples no reader reads right: signed samples of another depth than 8 or 16 bits, or of
// 16 bits in another kind than grey or RGB (LogL and LogLuv aside).
bool mendTiffSamples(Magick::Image &image, const TiffSamples &s)
{
    static_assert(MaxRGB == 65535, "a 16-bit pixel cache");
    // Signed 8-bit samples stay as GraphicsMagick reads them, their bytes as they stand, which is
    // how ImageMagick shows them too: the pictures written so are photographs whose bytes were
    // labelled signed, and mapping -128..127 onto 0..255 turns their tones over.
    if (s.sampleFormat == 2 && !isLab(s) && !isLogLuv(s) && s.bits != 8) {
        if (s.bits != 16 || (!isGrey(s) && s.photometric != 2))
            return false;
        // Signed 16-bit samples: read as unsigned, -32768..32767 lands on 32768..65535, 0..32767.
        // Flipping the top bit maps them onto 0..65535 in order.
        forEachCacheRow(image, [](MagickLib::PixelPacket *p, int w) {
            for (int x = 0; x < w; ++x) {
                p[x].red ^= 0x8000;
                p[x].green ^= 0x8000;
                p[x].blue ^= 0x8000;
            }
        });
    }
    if (isGrey(s) && s.samples == 2 && image.matte()) {
        if (s.extra == 0) {
            image.matte(false);  // an unspecified extra sample is no alpha
        } else if (s.extra == 1) {
            // Associated alpha: the grey was multiplied by it.
            forEachCacheRow(image, [](MagickLib::PixelPacket *p, int w) {
                for (int x = 0; x < w; ++x) {
                    const quint32 alpha = MaxRGB - p[x].opacity;
                    if (alpha == 0 || alpha == MaxRGB)
                        continue;
                    const quint32 grey = std::min<quint32>(MaxRGB, (quint32(p[x].red) * MaxRGB + alpha / 2) / alpha);
                    p[x].red = p[x].green = p[x].blue = MagickLib::Quantum(grey);
                }
            });
        }
    }
    return true;
}

struct LcmsTransformFree {
    void operator()(void *t) const { cmsDeleteTransform(t); }
};
struct LcmsProfileFree {
    void operator()(void *p) const { cmsCloseProfile(p); }
};

// An 8-bit CIELab TIFF (L* 0..100 as 0..255, signed a* and b*), as GraphicsMagick holds its
// numbers, through Little CMS to sRGB (relative colorimetric, from D50). Null for the other
// Lab kinds (GraphicsMagick refuses ICCLab and ITULab itself), which are refused.
QImage labToSrgb(Magick::Image &image, const TiffSamples &s, qint64 w, qint64 h)
{
    if (s.bits != 8 || s.photometric != 8 || s.samples < 3)
        return QImage();
    const std::unique_ptr<void, LcmsProfileFree> lab(cmsCreateLab4Profile(nullptr));
    const std::unique_ptr<void, LcmsProfileFree> srgb(cmsCreate_sRGBProfile());
    if (!lab || !srgb)
        return QImage();
    const std::unique_ptr<void, LcmsTransformFree> transform(
        cmsCreateTransform(lab.get(), TYPE_Lab_8, srgb.get(), Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TYPE_BGRA_8 : TYPE_ARGB_8,
                           INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE));
    if (!transform)
        return QImage();
    const bool alpha = image.matte();
    QImage img = detail::newImage(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (img.isNull())
        return QImage();
    const uchar flip = 0x80;  // signed a* and b* as Little CMS's offset ones
    std::vector<uchar> row(size_t(w) * 3);
    for (int y = 0; y < h; ++y) {
        const MagickLib::PixelPacket *p = image.getConstPixels(0, y, uint(w), 1);
        if (!p)
            return QImage();
        for (qint64 x = 0; x < w; ++x) {
            row[size_t(x) * 3] = uchar(ScaleQuantumToChar(p[x].red));
            row[size_t(x) * 3 + 1] = uchar(ScaleQuantumToChar(p[x].green) ^ flip);
            row[size_t(x) * 3 + 2] = uchar(ScaleQuantumToChar(p[x].blue) ^ flip);
        }
        auto *out = reinterpret_cast<QRgb *>(img.scanLine(y));
        cmsDoTransform(transform.get(), row.data(), out, cmsUInt32Number(w));
        for (qint64 x = 0; x < w; ++x)
            out[x] = (out[x] & 0x00FFFFFFu) | (QRgb(alpha ? ScaleQuantumToChar(MaxRGB - p[x].opacity) : 255) << 24);
    }
    return img;
}

MagickPicture decodeMagick(const QByteArray &bytes, const std::string &format)
{
    detail::initializeOnce();
    if (!detail::dataComplete(bytes, QString::fromStdString(format)))
        return {};

    // A GIF is its logical screen, with the first frame at its place on it (grown to hold the
    // frame where the frame reaches past it, as other readers do). GraphicsMagick gives the
    // frame alone; the frame is drawn onto the screen here, the rest of it transparent.
    detail::GifLayout gif;
    const bool isGif = format == "GIF" && detail::gifLayout(bytes, &gif);
    const qint64 screenWidth = isGif ? gif.canvasWidth() : 0;
    const qint64 screenHeight = isGif ? gif.canvasHeight() : 0;

    // The header alone first: a picture too large is refused before any pixel is made.
    {
        Magick::Image probe;
        prepare(probe, format);
        probe.quiet(true);
        readBytes(probe, bytes, true);
        const qint64 w = probe.columns(), h = probe.rows();
        const qint64 perPixel = magickBytesPerPixel(format, probe.classType() == MagickLib::PseudoClass);
        // Products only of sides within the limits (below 2^16 each).
        bool refuse = !detail::sizeAllowed(w, h);
        if (!refuse && isGif && (screenWidth != w || screenHeight != h)) {
            // Our picture is the screen's; GraphicsMagick's cache and reader are the frame's.
            refuse = !detail::sizeAllowed(screenWidth, screenHeight)
                  || screenWidth * screenHeight * 4 + w * h * (perPixel - 4) > kMaxDecodeBytes;
        } else if (!refuse) {
            refuse = w * h * perPixel > kMaxDecodeBytes;
        }
        if (refuse) {
            qCDebug(lcImaging) << format.c_str() << "refused by GraphicsMagick: claims" << w << "x" << h;
            return {};
        }
    }

    Magick::Image image;
    prepare(image, format);
    try {
        readBytes(image, bytes, false);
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
    if (format == "TIFF") {
        const TiffSamples samples = tiffSamples(bytes);
        if (isLab(samples)) {
            QImage lab = labToSrgb(image, samples, w, h);
            if (lab.isNull())
                qCDebug(lcImaging) << "TIFF refused: a kind of Lab colour we do not convert";
            const int orientation = int(image.orientation());
            return {lab, lab.isNull() || orientation < 1 || orientation > 8 ? 0 : orientation};
        }
        if (!mendTiffSamples(image, samples)) {
            qCDebug(lcImaging) << "TIFF refused: signed samples of" << samples.bits << "bits";
            return {};
        }
    }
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

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    const char *map = "BGRA";  // (A)RGB32 in memory; alpha is 255 where there is no matte
#else
    const char *map = "ARGB";
#endif
    static_assert(sizeof(QRgb) == 4);
    QImage img;
    if (isGif && w == gif.width && h == gif.height && (screenWidth != w || screenHeight != h)) {
        img = detail::newImage(screenWidth, screenHeight, QImage::Format_ARGB32);
        if (img.isNull())
            return {};
        img.fill(Qt::transparent);
        for (qint64 y = 0; y < h; ++y)
            image.write(0, int(y), uint(w), 1, map, Magick::CharPixel,
                        img.scanLine(int(gif.top + y)) + qsizetype(gif.left) * 4);
    } else {
        img = detail::newImage(w, h, image.matte() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (img.isNull())
            return {};
        // DispatchImage writes rows of exactly w * 4 bytes: the stride of a 32-bit QImage.
        if (img.bytesPerLine() != w * 4)
            return {};
        image.write(0, 0, uint(w), uint(h), map, Magick::CharPixel, img.bits());
    }
    convertToSrgb(img, icc, ProfileSource::Any);

    MagickPicture result;
    result.image = img;
    const int orientation = int(image.orientation());
    result.orientation = (orientation >= 1 && orientation <= 8) ? orientation : 0;
    if (format == "WEBP")
        result.orientation = detail::webpExifOrientation(bytes);
    return result;
}

// The loader turns a picture upright in a copy: the two together stay within one decode's limit.
MagickPicture uprightWithinLimit(MagickPicture picture)
{
    if (picture.orientation >= 2 && picture.orientation <= 8 && qint64(picture.image.sizeInBytes()) * 2 > kMaxDecodeBytes) {
        qCDebug(lcImaging) << "refused: the picture and its upright copy would pass the limit";
        return {};
    }
    return picture;
}

MagickPicture decodeAny(const QByteArray &bytes)
{
    try {
        const QString format = rasterFormat(bytes.left(64));
        if (format.isEmpty())
            return {};
        if (format == QLatin1String("JPEG"))
            return decodeJpegFast(bytes);
        if (format == QLatin1String("PNG"))
            return decodePngFirst(bytes);
        if (format == QLatin1String("BMP")) {
            QImage bmp;
            if (detail::readBmp(bytes, &bmp))
                return {bmp, 0};
        }
        if (format == QLatin1String("WEBP") && detail::webpAnimated(bytes))
            return {detail::decodeAnimatedWebp(bytes), detail::webpExifOrientation(bytes)};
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

}  // namespace

MagickPicture decodeWithMagick(const QByteArray &bytes)
{
    return uprightWithinLimit(decodeAny(bytes));
}

}  // namespace imaging
