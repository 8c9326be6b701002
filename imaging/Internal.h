#pragma once
// Helpers shared by the imaging sources; not part of the public interface.

#include "Imaging.h"

#include <QImage>

#include <algorithm>
#include <functional>

namespace imaging {
class HeaderSource;
}

namespace imaging::detail {

// Little- and big-endian values at p (no bounds check: the caller checks).
inline quint32 le16(const uchar *p) { return quint32(p[0]) | quint32(p[1]) << 8; }
inline quint32 le24(const uchar *p) { return le16(p) | quint32(p[2]) << 16; }
inline quint32 le32(const uchar *p) { return le16(p) | le16(p + 2) << 16; }
inline quint32 be16(const uchar *p) { return quint32(p[0]) << 8 | quint32(p[1]); }
inline quint32 be32(const uchar *p) { return be16(p) << 16 | be16(p + 2); }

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

// The JPEG frame header as the decoders take it (jpegFrame, up to the first scan): size,
// whether the file holds CMYK (or YCCK) and, when grey is given, whether it holds one grey
// channel. False for no JPEG, for no scan after the frame and for samples other than 8 bits;
// stray bytes before a marker are no failure.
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

// A BMP's headers (Header.cpp), the one reading of them for the decoder, the test that its
// data is all there and the memory estimate.
struct BmpHeader {
    qint64 width = 0, height = 0;  // height > 0; topDown says which way the rows run
    bool topDown = false;
    int bpp = 0;
    quint32 compression = 0;
    bool os2 = false;              // OS/2 2.x: compression 3 and 4 mean Huffman and RLE24
    qint64 dataAt = 0;             // where the pixel data starts, as the file header says
    qsizetype paletteAt = 0;       // where the colour table starts: right after the headers
    int paletteEntrySize = 4;
    quint32 coloursUsed = 0;
    quint32 masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    bool hasMasks = false;
};
enum class BmpVerdict { Read, Short, NotBmp };
// Read: *h holds the header. Short: the bytes end inside the headers. NotBmp: no "BM", or an
// info header of a size no BMP has.
BmpVerdict bmpHeader(const uchar *b, qsizetype n, BmpHeader *h);

// A JPEG's frame header, found by walking its segments from the start past stray and fill
// bytes (as libjpeg does), however far after its metadata it sits; false when no frame comes
// before the image data, or with untilScan when no scan follows the frame (libjpeg would not
// start a decode: the decoders make no picture for it).
struct JpegFrame {
    int width = 0, height = 0;
    int components = 0;  // 1 grey, 3 colour, 4 CMYK or YCCK
    int precision = 8;
    bool progressive = false;
};
bool jpegFrame(HeaderSource &source, JpegFrame *frame, bool untilScan = false);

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
    // The picture made of it: the screen, grown to hold a frame that reaches past it.
    qint64 canvasWidth() const { return std::max<qint64>(screenWidth, qint64(left) + width); }
    qint64 canvasHeight() const { return std::max<qint64>(screenHeight, qint64(top) + height); }
};
// The logical screen and the first frame's place from a GIF's bytes; false when the bytes hold
// no frame.
bool gifLayout(const QByteArray &bytes, GifLayout *layout);
// Where a GIF's first image descriptor (the byte after its 0x2C) starts, past the screen, the
// global colour table and the extensions before it; -1 when the bytes hold no frame.
qsizetype gifFirstFrame(const uchar *b, qsizetype n);

// Up to maxValues values of a BYTE, SHORT or LONG tag of the first IFD of a TIFF structure (a
// TIFF or BigTIFF file, or an EXIF block), in values; the number read, 0 when the tag is absent
// or its values lie outside the len bytes at t.
int tiffTag(const uchar *t, qsizetype len, quint16 tag, quint32 *values, int maxValues);
// The same from a file read only where the IFD and the values are.
int tiffTag(HeaderSource &source, quint16 tag, quint32 *values, int maxValues);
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

// src (RGB32 or ARGB32) as one baseline JPEG with a restart marker after every row of MCUs, the
// rows encoded on several threads with the given TurboJPEG settings; empty on failure or for a
// picture of fewer than two rows of MCUs (JpegStrips.cpp).
// cancelled, when set, is asked (from the encoding threads) before each row: true stops the work
// and gives an empty result.
QByteArray encodeJpegStrips(const QImage &src, int subsampling, int quality, int flags,
                            const std::function<bool()> &cancelled = {});

}  // namespace imaging::detail
