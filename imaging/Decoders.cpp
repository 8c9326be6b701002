// The PNG decoder (libpng's simplified reader, which keeps its setjmp inside libpng), Qt's
// own reader as the last resort, and the process-wide set-up of the decoders.

#include "ColorProfile.h"
#include "Internal.h"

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
        // Qt refuses pictures above this many megabytes; one of our largest is exactly this.
        QImageReader::setAllocationLimit(int(kMaxPixels * 4 / (1024 * 1024)));
        initializeMagick();
    });
}
}  // namespace detail

void initialize()
{
    try {
        detail::initializeOnce();
    } catch (...) {
    }
}

QImage decodePng(const QByteArray &bytes)
{
    try {
        if (bytes.size() < 8)
            return QImage();
        png_image png;
        memset(&png, 0, sizeof png);
        png.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&png, bytes.constData(), size_t(bytes.size())))
            return QImage();  // libpng has freed what it took
        const bool alpha = png.format & PNG_FORMAT_FLAG_ALPHA;
        const bool grey = !(png.format & PNG_FORMAT_FLAG_COLOR);
        QImage img = detail::newImage(png.width, png.height,
                                      alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        if (img.isNull()) {
            png_image_free(&png);
            return QImage();
        }
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        png.format = PNG_FORMAT_BGRA;  // 8-bit sRGB, not premultiplied: ARGB32's layout
#else
        png.format = PNG_FORMAT_ARGB;
#endif
        // 16-bit samples are encoded like 8-bit ones (libpng would otherwise take them as linear
        // light and brighten them); an opaque picture reads with alpha 255, valid RGB32 too.
        png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
        if (!png_image_finish_read(&png, nullptr, img.bits(), png_int_32(img.bytesPerLine()), nullptr)) {
            png_image_free(&png);
            return QImage();
        }
        convertToSrgb(img, pngIccProfile(bytes), grey ? ProfileSource::Grey : ProfileSource::Rgb);
        return img;
    } catch (...) {
        return QImage();
    }
}

QImage decodeWithQt(const QByteArray &bytes)
{
    try {
        // Only the raster formats we sniff, each read by its own handler: Qt never guesses.
        const QString format = rasterFormat(bytes.left(64));
        QByteArray qtFormat;
        if (format == QLatin1String("PNM")) {
            const char kind = bytes.at(1);
            qtFormat = (kind == '1' || kind == '4') ? "pbm" : (kind == '2' || kind == '5') ? "pgm" : "ppm";
        } else {
            qtFormat = format.toLower().toLatin1();
        }
        if (qtFormat.isEmpty())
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
        if (size.isValid() && !detail::sizeAllowed(size.width(), size.height()))
            return QImage();
        QImage img;
        if (!reader.read(&img) || img.isNull() || !detail::sizeAllowed(img.width(), img.height()))
            return QImage();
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
        return QImage();
    }
}

}  // namespace imaging
