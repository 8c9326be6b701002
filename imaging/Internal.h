#pragma once
// Helpers shared by the imaging sources; not part of the public interface.

#include "Imaging.h"

#include <QImage>

#include <functional>

namespace imaging::detail {

// For tests of the allocator: while held, the helper threads that fault new memory in wait
// before their first page (and a buffer freed meanwhile is left to them); how many freed
// buffers are waiting for their helpers to end and free them.
void holdFaultHelpers(bool hold);
int buffersLeftToFaultHelpers();

// True when a picture of w by h may be produced by a decoder.
inline bool sizeAllowed(qint64 w, qint64 h)
{
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

// A new picture (pixels undefined), or a null one when the size is refused or the memory is
// not there.
inline QImage newImage(qint64 w, qint64 h, QImage::Format format)
{
    if (!sizeAllowed(w, h))
        return QImage();
    return allocateImage(int(w), int(h), format);
}

// The pixel maps on a band of 32-bit source rows, for whole pictures and for pictures that
// arrive a strip at a time. The source is W by H; its rows firstRow..firstRow+rowCount-1 are
// at rows, pitch bytes apart. turnBand writes them into the H by W result at dst, whose pixel
// (u, v) is the source's (flipX ? W-1-v : v, flipY ? H-1-u : u): no flip is the transpose,
// flipY a quarter turn clockwise, flipX counter-clockwise, both the other diagonal. flipBand
// writes them into the W by H result mirrored left-right and/or top-bottom.
void turnBand(const uchar *rows, qsizetype pitch, int firstRow, int rowCount, int W, int H, uchar *dst,
              qsizetype dstPitch, bool flipX, bool flipY) noexcept;
void flipBand(const uchar *rows, qsizetype pitch, int firstRow, int rowCount, int W, int H, uchar *dst,
              qsizetype dstPitch, bool leftRight, bool topBottom) noexcept;

// The JPEG frame header through libjpeg: size, whether the file holds CMYK (or YCCK) and, when
// grey is given, whether it holds one grey channel. False for no JPEG; warnings (stray bytes
// before a marker) are no failure.
bool jpegHeader(const QByteArray &bytes, int *width, int *height, bool *cmyk, bool *grey = nullptr);

// Receives decoded JPEG rows firstRow..firstRow+rowCount-1, pitch bytes apart.
using JpegRowSink = void (*)(void *context, const unsigned char *rows, size_t pitch, int firstRow, int rowCount);
// Decodes JPEG bytes through libjpeg at 1/scaleDenom (1, 2, 4, 8) of their size, which must come
// to width by height, as RGB32's bytes or, with cmyk (for CMYK files only), as the file's inks.
// Without a sink the rows go straight into buffer (the whole picture, pitch bytes a row); with
// one, buffer holds bufferRows rows and sink gets them a strip at a time. False (with a debug
// line) on an error, on data that ends early, on too many scans for the picture's size and when
// libjpeg's own memory and the picture would pass kMaxDecodeBytes; warnings are no failure.
bool readJpeg(const QByteArray &bytes, int scaleDenom, bool cmyk, int width, int height, unsigned char *buffer,
              size_t pitch, int bufferRows, JpegRowSink sink, void *context);

// False when the bytes of a GIF or BMP (format as rasterFormat() names it) end before their first
// picture does: GraphicsMagick and Qt would fill in the rest. True for every other format.
bool dataComplete(const QByteArray &bytes, const QString &format);

// BMP through our own reader (Bmp.cpp). True when the bytes are a BMP of a kind it reads: *out is
// then its picture (RGB32, or ARGB32 when it has transparency), or null when it is refused
// (a debug line says why: a header or data that ends early, a size beyond the limits). False,
// with *out null, for anything else, JPEG or PNG inside a BMP and the rare OS/2 compressions
// among it: GraphicsMagick reads those.
bool readBmp(const QByteArray &bytes, QImage *out);

// Where a GIF's first frame lies on its logical screen (the sides as the file gives them).
struct GifLayout {
    int screenWidth = 0, screenHeight = 0;
    int left = 0, top = 0, width = 0, height = 0;
};
// The logical screen and the first frame's place from a GIF's bytes; false when the bytes hold
// no frame.
bool gifLayout(const QByteArray &bytes, GifLayout *layout);

// Up to maxValues values of a BYTE, SHORT or LONG tag of the first IFD of a TIFF structure (a
// TIFF or BigTIFF file, or an EXIF block), in values; the number read, 0 when the tag is absent
// or its values lie outside the len bytes at t.
int tiffTag(const uchar *t, qsizetype len, quint16 tag, quint32 *values, int maxValues);
// The Orientation tag (1..8) of the first IFD of a TIFF structure, or 0.
int tiffOrientation(const uchar *t, qsizetype len);

// The EXIF orientation (1..8) that a WebP's EXIF chunk records, 0 for none.
int webpExifOrientation(const QByteArray &bytes);
// The first frame of an animated WebP through libwebp, as it shows on its canvas (RGB32, or
// ARGB32 when any of it is transparent); null with a debug line for a WebP that is not animated,
// damaged or cut short, or whose canvas would take the decoder past kMaxDecodeBytes.
QImage decodeAnimatedWebp(const QByteArray &bytes);
// Whether a WebP holds an animation (its VP8X header says so).
bool webpAnimated(const QByteArray &bytes);

// One-time set-up of the process-wide decoder settings (GraphicsMagick, Qt's reader limit).
void initializeOnce();

// Big-endian 16-bit value at p (no bounds check: the caller checks).
inline quint16 be16(const uchar *p) { return quint16((p[0] << 8) | p[1]); }

// src (RGB32 or ARGB32) as one baseline JPEG with a restart marker after every row of MCUs, the
// rows encoded on several threads with the given TurboJPEG settings; empty on failure or for a
// picture of fewer than two rows of MCUs (JpegStrips.cpp).
// cancelled, when set, is asked (from the encoding threads) before each row: true stops the work
// and gives an empty result.
QByteArray encodeJpegStrips(const QImage &src, int subsampling, int quality, int flags,
                            const std::function<bool()> &cancelled = {});

}  // namespace imaging::detail
