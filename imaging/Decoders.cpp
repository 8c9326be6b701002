// The PNG decoder (libpng, with its chunk limits set; colours through the embedded profile), Qt's
// own reader as the last resort, and the process-wide set-up of the decoders.

#include "ColorProfile.h"
#include "Internal.h"
#include "Logging.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>

#include <png.h>

#include <cstring>
#include <mutex>

namespace imaging {

namespace detail {
void initializeMagick();  // Magick.cpp

void initializeOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Qt refuses pictures above this many megabytes: the same limit as every decoder's.
        QImageReader::setAllocationLimit(int(kMaxDecodeBytes / (1024 * 1024)));
        initializeMagick();
    });
}
}  // namespace detail

void initialize()
{
    try {
        detail::initializeOnce();
    } catch (...) {
        qCWarning(lcImaging) << "decoder set-up failed";
    }
}

namespace {

// Where libpng reads from, what it last complained about, and the first checksum it found wrong.
struct PngSource {
    const unsigned char *data;
    size_t size;
    size_t at;
    char message[128];
    char crcWarning[128];
};

// What the header says, handed to the target once it is read. The profile (a PNG's iCCP chunk,
// inflated by libpng within its chunk limit) is null when there is none, or when an sRGB chunk
// says the picture is sRGB; it lives only until the target returns.
struct PngHeader {
    png_uint_32 width, height;
    int alpha;
    int grey;
    const unsigned char *icc;
    png_uint_32 iccLength;
};

using PngTarget = unsigned char *(*)(void *context, const PngHeader *header, size_t *pitch);

void pngRead(png_structp png, png_bytep out, size_t n)
{
    auto *src = static_cast<PngSource *>(png_get_io_ptr(png));
    if (n > src->size - src->at)
        png_error(png, "the data ends early");
    memcpy(out, src->data + src->at, n);
    src->at += n;
}

[[noreturn]] void pngError(png_structp png, png_const_charp message)
{
    auto *src = static_cast<PngSource *>(png_get_error_ptr(png));
    if (src && message) {
        strncpy(src->message, message, sizeof src->message - 1);
        src->message[sizeof src->message - 1] = 0;
    }
    png_longjmp(png, 1);
}

void pngWarning(png_structp png, png_const_charp message)
{
    auto *src = static_cast<PngSource *>(png_get_error_ptr(png));
    if (src && message && !src->crcWarning[0] && strstr(message, "CRC")) {
        strncpy(src->crcWarning, message, sizeof src->crcWarning - 1);
        src->crcWarning[sizeof src->crcWarning - 1] = 0;
    }
}

// Decodes a PNG to 8-bit BGRA (ARGB32's bytes; BGRX, with alpha 255, when it has no
// transparency) into the rows that target provides once the size is known. libpng reports errors
// by longjmp back to the setjmp below, so this frame holds only plain C data and calls nothing
// but libpng and target (which returns before libpng runs again). Chunks are bounded: no chunk
// (an ICC profile, an unknown chunk) may take more than a few MB, text chunks are skipped
// unread, and sides are capped before any pixel is made. A chunk whose checksum is wrong is used
// as it stands (as other readers do), with a warning in src: the data itself still has to
// inflate and fill the picture. The colour profile (iCCP), if any, is handed to target with the
// header. False on any error, and when the data ends before the picture does.
bool readPng(PngSource *src, PngTarget target, void *context)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, src, pngError, pngWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_crc_action(png, PNG_CRC_WARN_USE, PNG_CRC_WARN_USE);
    png_set_chunk_cache_max(png, 256);
    png_set_chunk_malloc_max(png, png_alloc_size_t(16) << 20);
    static const png_byte kText[] = {'t', 'E', 'X', 't', 0, 'z', 'T', 'X', 't', 0, 'i', 'T', 'X', 't', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kText, 3);
    png_set_read_fn(png, src, pngRead);
    png_read_info(png, info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    const int transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const int alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || transparency;
    PngHeader header{width, height, alpha, (colour & PNG_COLOR_MASK_COLOR) == 0, nullptr, 0};
    if (!png_get_valid(png, info, PNG_INFO_sRGB)) {
        png_charp name = nullptr;
        int method = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(png, info, &name, &method, &profile, &length) == PNG_INFO_iCCP && profile) {
            header.icc = profile;
            header.iccLength = length;
        }
    }
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (transparency)
        png_set_tRNS_to_alpha(png);
    if (depth == 16)
        png_set_scale_16(png);  // rounded, as GraphicsMagick and Qt reduce 16-bit samples
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
#else
    if (alpha)
        png_set_swap_alpha(png);
    else
        png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
#endif
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != size_t(width) * 4)
        png_error(png, "unexpected row layout");

    size_t pitch = 0;
    unsigned char *rows = target(context, &header, &pitch);
    if (!rows)
        png_error(png, "picture beyond the limits or no memory");
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, rows + size_t(y) * pitch, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The picture libpng reads into, and what decodePng needs afterwards to convert its colours.
struct PngResult {
    QImage img;
    QByteArray icc;
    bool grey = false;
};

unsigned char *pngPicture(void *context, const PngHeader *header, size_t *pitch)
{
    auto *result = static_cast<PngResult *>(context);
    QImage &img = result->img;
    try {
        img = detail::newImage(header->width, header->height,
                               header->alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (header->icc)
            result->icc = QByteArray(reinterpret_cast<const char *>(header->icc), qsizetype(header->iccLength));
        result->grey = header->grey;
    } catch (...) {
        img = QImage();
    }
    if (img.isNull())
        return nullptr;
    *pitch = size_t(img.bytesPerLine());
    return img.bits();
}

}  // namespace

QImage decodePng(const QByteArray &bytes)
{
    try {
        if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.constData()), 0, 8) != 0)
            return QImage();
        PngSource src{reinterpret_cast<const unsigned char *>(bytes.constData()), size_t(bytes.size()), 0, {}, {}};
        PngResult result;
        if (!readPng(&src, pngPicture, &result)) {
            qCDebug(lcImaging) << "PNG refused:" << src.message;
            return QImage();
        }
        if (src.crcWarning[0])
            qCWarning(lcImaging) << "PNG read with a wrong checksum:" << src.crcWarning;
        convertToSrgb(result.img, result.icc, result.grey ? ProfileSource::Grey : ProfileSource::Rgb);
        return result.img;
    } catch (...) {
        qCDebug(lcImaging) << "PNG refused: exception";
        return QImage();
    }
}

QImage decodeWithQt(const QByteArray &bytes)
{
    try {
        // Only the raster formats we sniff, each read by its own handler: Qt never guesses.
        const QString format = rasterFormat(bytes.left(64));
        // JPEG and PNG are read by libjpeg and libpng within our limits only: Qt's reader of the
        // same libraries fills in a JPEG whose data ends early and reads PNG chunks of any size.
        if (format == QLatin1String("JPEG") || format == QLatin1String("PNG"))
            return QImage();
        // BMP is read by our own reader on every route (Bmp.cpp): Qt's takes only the kinds it
        // leaves to others.
        if (format == QLatin1String("BMP")) {
            QImage bmp;
            if (detail::readBmp(bytes, &bmp))
                return bmp;
        }
        QByteArray qtFormat;
        if (format == QLatin1String("PNM")) {
            const char kind = bytes.at(1);
            qtFormat = (kind == '1' || kind == '4') ? "pbm" : (kind == '2' || kind == '5') ? "pgm" : "ppm";
        } else {
            qtFormat = format.toLower().toLatin1();
        }
        if (qtFormat.isEmpty() || !detail::dataComplete(bytes, format))
            return QImage();
        detail::initializeOnce();

        QBuffer buffer;
        buffer.setData(bytes);
        if (!buffer.open(QIODevice::ReadOnly))
            return QImage();
        QImageReader reader(&buffer, qtFormat);
        reader.setAutoDetectImageFormat(false);
        reader.setDecideFormatFromContent(false);
        const QSize size = reader.size();
        if (size.isValid() && !detail::sizeAllowed(size.width(), size.height())) {
            qCDebug(lcImaging).noquote() << format << "refused by Qt's reader: claims" << size;
            return QImage();
        }
        // Qt's picture in its own format, and our 32-bit copy of it when that format is another
        // (a reader that does not tell its format before it reads, GIF's, makes a 32-bit one).
        if (size.isValid()) {
            const qint64 pixels = qint64(size.width()) * size.height();
            const QImage::Format own = reader.imageFormat();
            const bool told = own != QImage::Format_Invalid;
            const int depth = told ? QImage::toPixelFormat(own).bitsPerPixel() : 32;
            const bool copied = told && own != QImage::Format_RGB32 && own != QImage::Format_ARGB32;
            const qint64 bytesNeeded = pixels * depth / 8 + (copied ? pixels * 4 : 0);
            if (bytesNeeded > kMaxDecodeBytes) {
                qCDebug(lcImaging).noquote() << format << "refused by Qt's reader: its decode of" << size
                                             << "would take" << bytesNeeded << "bytes";
                return QImage();
            }
        }
        QImage img;
        if (!reader.read(&img) || img.isNull() || !detail::sizeAllowed(img.width(), img.height())) {
            qCDebug(lcImaging).noquote() << format << "refused by Qt's reader:" << reader.errorString();
            return QImage();
        }
        const QColorSpace space = img.colorSpace();
        const bool grey = img.isGrayscale();
        const QImage::Format want = img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        if (img.format() != want)
            img = img.convertToFormat(want);
        if (space.isValid()) {
            if (space != QColorSpace(QColorSpace::SRgb))
                convertToSrgb(img, space.iccProfile(), grey ? ProfileSource::Grey : ProfileSource::Rgb);
            img.setColorSpace(QColorSpace());  // untagged, like every decoder's picture: sRGB
        }
        return img;
    } catch (...) {
        qCDebug(lcImaging) << "refused by Qt's reader: exception";
        return QImage();
    }
}

}  // namespace imaging
