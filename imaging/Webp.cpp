// What GraphicsMagick's WebP reader leaves out: the EXIF orientation (read here from the RIFF
// chunks), and animations, whose first frame libwebp's own animation decoder puts on its canvas.

#include "ColorProfile.h"
#include "Internal.h"
#include "Logging.h"

#include <webp/demux.h>

#include <cstring>
#include <memory>

namespace imaging::detail {

namespace {

// Calls f(fourcc, data, size) for each chunk inside the RIFF container until f returns true.
template <typename F>
void forEachChunk(const QByteArray &bytes, F f)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 12 || memcmp(b, "RIFF", 4) != 0 || memcmp(b + 8, "WEBP", 4) != 0)
        return;
    qsizetype p = 12;
    while (n - p >= 8) {
        const quint32 size = le32(b + p + 4);
        const qsizetype data = p + 8;
        if (size > quint64(n - data))
            return;
        if (f(b + p, b + data, qsizetype(size)))
            return;
        p = data + qsizetype(size) + (size & 1);
    }
}

struct AnimDecoderFree {
    void operator()(WebPAnimDecoder *d) const { WebPAnimDecoderDelete(d); }
};

}  // namespace

bool webpAnimated(const QByteArray &bytes)
{
    bool animated = false;
    forEachChunk(bytes, [&](const uchar *fourcc, const uchar *data, qsizetype size) {
        if (memcmp(fourcc, "VP8X", 4) == 0 && size >= 1)
            animated = (data[0] & 0x02) != 0;
        return true;  // only the first chunk can be VP8X
    });
    return animated;
}

int webpExifOrientation(const QByteArray &bytes)
{
    int orientation = 0;
    forEachChunk(bytes, [&](const uchar *fourcc, const uchar *data, qsizetype size) {
        if (memcmp(fourcc, "EXIF", 4) != 0)
            return false;
        // The TIFF structure itself; a few writers put the JPEG segment's "Exif" prefix first.
        if (size >= 6 && memcmp(data, "Exif\0\0", 6) == 0) {
            data += 6;
            size -= 6;
        }
        orientation = tiffOrientation(data, size);
        return true;
    });
    return orientation;
}

QImage decodeAnimatedWebp(const QByteArray &bytes)
{
    WebPData data{reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size())};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        return QImage();
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    options.color_mode = MODE_BGRA;  // ARGB32's bytes, not premultiplied
#else
    options.color_mode = MODE_ARGB;
#endif
    options.use_threads = 0;
    // The demuxer reads the canvas size from the header before any pixel is made.
    {
        WebPDemuxer *demux = WebPDemux(&data);
        if (!demux) {
            qCDebug(lcImaging) << "WEBP refused: the animation is damaged or cut short";
            return QImage();
        }
        const qint64 w = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), h = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
        const bool animated = (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
        WebPDemuxDelete(demux);
        if (!animated)
            return QImage();
        // The decoder keeps the canvas twice (the frame shown and the one before), the frame's own
        // pixels while it decodes a lossless one, and our picture: 16 bytes a pixel of the canvas.
        if (!sizeAllowed(w, h) || w * h * 16 > kMaxDecodeBytes) {
            qCDebug(lcImaging) << "WEBP refused: an animation of" << w << "x" << h;
            return QImage();
        }
    }
    std::unique_ptr<WebPAnimDecoder, AnimDecoderFree> decoder(WebPAnimDecoderNew(&data, &options));
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) {
        qCDebug(lcImaging) << "WEBP refused: libwebp does not read the animation";
        return QImage();
    }
    uint8_t *canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || !canvas) {
        qCDebug(lcImaging) << "WEBP refused: its first frame is damaged or cut short";
        return QImage();
    }
    const int w = int(info.canvas_width), h = int(info.canvas_height);
    bool transparent = false;
    for (qint64 i = 0, n = qint64(w) * h; i < n && !transparent; ++i)
        transparent = canvas[4 * i + (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? 3 : 0)] != 0xFF;
    QImage img = newImage(w, h, transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (img.isNull())
        return QImage();
    for (int y = 0; y < h; ++y)
        memcpy(img.scanLine(y), canvas + qsizetype(y) * w * 4, size_t(w) * 4);
    decoder.reset();
    QByteArray icc;
    forEachChunk(bytes, [&](const uchar *fourcc, const uchar *chunk, qsizetype size) {
        if (memcmp(fourcc, "ICCP", 4) != 0)
            return false;
        icc = QByteArray(reinterpret_cast<const char *>(chunk), size);
        return true;
    });
    convertToSrgb(img, icc, ProfileSource::Any);
    return img;
}

}  // namespace imaging::detail
