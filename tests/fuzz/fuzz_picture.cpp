// libFuzzer target: a file's bytes through every path that turns them into a picture.
//
//   1. the loader's decoder chain with the orientation correction (PictureStuff::decodeBytes),
//      and the entry thumbnail made from its picture;
//   2. the loader's thumbnail step (thumbnailSourceFromBytes: a JPEG decoded reduced and turned
//      upright, anything else through the chain) and the thumbnail placed by the full size;
//   3. the batch conversion in memory (prepareConversionFromBytes: decode, scale, watermark,
//      JPEG encode), with the scale chosen by the input's length so that the corpus covers the
//      fitted, the 1:1 and the reduced route. Pictures above 4 megapixels are always fitted.
//
// A picture above 16 megapixels (a small file can be a valid picture up to the decoders' limit,
// e.g. a GIF whose screen is 16384 square) goes through the first path only: under
// AddressSanitizer each allocation of such a picture and each pass over it costs seconds, so
// decoding it three times and resampling it would make every such input a timeout that says
// nothing about the code. Their thumbnail and conversion times are the benchmarks' business.
//
// Each result is checked against what its header promises; a broken promise aborts, which
// libFuzzer records as a crash with its input.

#include "core/PictureStuff.h"
#include "core/Conversion.h"
#include "core/pictureItem.h"
#include "imaging/Imaging.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        std::abort();
    }
}

bool isWorkingPicture(const QImage &img)
{
    return img.width() >= 1 && img.height() >= 1
        && qint64(img.width()) * img.height() <= imaging::kMaxPixels
        && (img.format() == QImage::Format_RGB32 || img.format() == QImage::Format_ARGB32);
}

void checkThumbnail(const QImage &picture, QSize fullSize)
{
    int previewheight = -1;
    const QImage thumb = pictureItem::makeThumbnail(picture, fullSize, &previewheight);
    require(!thumb.isNull(), "a picture gives a thumbnail");
    require(thumb.width() == pictureItem::kThumbSide && thumb.height() == pictureItem::kThumbSide,
            "the thumbnail is kThumbSide square");
    require(previewheight >= 0 && previewheight <= pictureItem::kThumbSide, "the thumbnail's picture height is inside it");
}

WatermarkSettings smallWatermark()
{
    WatermarkSettings wm;
    wm.enabled = true;
    wm.image = QImage(9, 5, QImage::Format_ARGB32);
    wm.image.fill(qRgba(255, 255, 255, 128));
    wm.halign = HAlign::Center;
    wm.valign = VAlign::Bottom;
    return wm;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Painting on pictures (thumbnails, watermark) wants the GUI application object; no window
    // is ever shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kestrova-fuzz";
    static char *argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    imaging::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A copy, as the program reads a file: a QByteArray of its own.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // 1. The decoder chain with orientation, and the entry thumbnail of its picture. Each step's
    // pictures are let go before the next starts, as in the program.
    qint64 pixels = 0;
    {
        QString decoder;
        const QImage picture = PictureStuff::decodeBytes(bytes, &decoder);
        if (!picture.isNull()) {
            require(isWorkingPicture(picture), "a decoded picture is RGB32/ARGB32 within the limits");
            require(!decoder.isEmpty(), "a decoded picture names its decoder");
            require(!imaging::rasterFormat(bytes).isEmpty(), "only known raster formats are decoded");
            checkThumbnail(picture, QSize());
            pixels = qint64(picture.width()) * picture.height();
        } else {
            require(decoder.isEmpty(), "no picture names no decoder");
        }
    }

    if (pixels > qint64(16) << 20)
        return 0;

    // 2. The loader's thumbnail step.
    {
        const PictureStuff::ThumbnailSource source = PictureStuff::thumbnailSourceFromBytes(bytes, pictureItem::kThumbSide);
        if (!source.image.isNull()) {
            require(isWorkingPicture(source.image), "a thumbnail source is RGB32/ARGB32 within the limits");
            require(source.fullSize.width() >= 1 && source.fullSize.height() >= 1, "a thumbnail source has a full size");
            checkThumbnail(source.image, source.fullSize);
        }
    }

    // 3. The batch conversion, in memory.
    static const WatermarkSettings watermark = smallWatermark();
    ConvertRequest req;
    switch (pixels > qint64(4) << 20 ? 0 : size % 3) {
    case 0: req.mode = ScaleMode::FitLongestSide; req.scale = 64; break;   // fitted to a longest side
    case 1: req.mode = ScaleMode::Percent; req.scale = 100; break;  // 1:1
    default: req.mode = ScaleMode::Percent; req.scale = 37; break;  // reduced
    }
    req.quality = int(size % 100) + 1;
    req.watermark = watermark;
    const PreparedConversion prepared = prepareConversionFromBytes(req, bytes);
    if (prepared.result.status == ConvertStatus::Done) {
        require(!prepared.jpeg.isEmpty(), "a finished conversion holds JPEG bytes");
        require(prepared.result.bytes == prepared.jpeg.size(), "a finished conversion counts its bytes");
        require(prepared.result.width >= 1 && prepared.result.height >= 1, "a finished conversion has a size");
    } else {
        require(prepared.jpeg.isEmpty(), "a failed conversion holds no bytes");
    }
    return 0;
}
