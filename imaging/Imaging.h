#pragma once
// Kestrova's picture toolkit: JPEG bytes, the decoders, the picture-file test and the
// exact pixel maps (turns, mirrors, invert, tint, masked copy). No widgets here.
//
// Every function is safe to call from any thread, never throws, and reports a failure
// as an empty result (null QImage, empty QByteArray, false).

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QColor>

#include <functional>

namespace imaging {

// Process-wide set-up of the decoders (GraphicsMagick's start-up and resource limits, Qt's
// reader allocation limit). Every decoder does it on first use; main() may call it early.
void initialize();

// ---- JPEG -------------------------------------------------------------------------------
// Encodes img as baseline JPEG at quality (clamped to 1..100) with one fixed set of encoder
// settings (4:2:0 subsampling, the accurate integer DCT). Empty on failure or a null image.
// Pictures of 2 megapixels and more carry a restart marker after every row of MCUs and are
// encoded on several threads; the bytes depend only on the picture and the quality.
QByteArray encodeJpeg(const QImage &img, int quality);
// The same; cancelled, when set, may be asked from other threads while a large picture is
// encoded, and true stops the work with an empty result.
QByteArray encodeJpeg(const QImage &img, int quality, const std::function<bool()> &cancelled);
// Decodes what encodeJpeg wrote with restart markers on several threads, to exactly the
// pixels of decodeJpeg. Null for any other JPEG (the caller then uses decodeJpeg) or on failure.
QImage decodeJpegStrips(const QByteArray &bytes);
// The JPEG decoders below read through libjpeg: a warning (stray bytes before a marker, a damaged
// block) is no failure, but data that ends before the picture does is, and so is a progressive
// file with more scans than its size allows (up to 100) or one whose coefficients and picture
// would pass kMaxDecodeBytes.
// Decodes JPEG bytes to Format_RGB32. Null on any failure.
QImage decodeJpeg(const QByteArray &bytes);
// Decodes JPEG bytes with the largest DCT scaling (1/2, 1/4, 1/8) that keeps both sides at
// least minWidth by minHeight (the full size when no scaling fits). Null on failure.
QImage decodeJpegAtLeast(const QByteArray &bytes, int minWidth, int minHeight);
// Decodes JPEG bytes and turns the picture upright by the EXIF orientation they record, in one
// pass: the same pixels as applyOrientation(decodeJpeg(bytes), jpegExifOrientation(bytes)) at
// about the cost of decodeJpeg alone. *orientation, when given, receives the value found (0 for
// none). Null on failure.
QImage decodeJpegUpright(const QByteArray &bytes, int *orientation = nullptr);
// Width and height of a JPEG from its header alone; false when the bytes are no JPEG.
bool jpegSize(const QByteArray &bytes, int *width, int *height);
// The EXIF Orientation value (1..8) that a JPEG's APP1 segment records, or 0 for none.
int jpegExifOrientation(const QByteArray &bytes);

// ---- the other decoders --------------------------------------------------------------------
// PNG through libpng, to Format_ARGB32 (alpha kept) or Format_RGB32 when opaque, samples as
// stored (16-bit ones rounded to 8). Chunks are bounded (text chunks skipped unread, no other
// chunk above 16 MB). Null on failure and when the data ends before the picture does.
QImage decodePng(const QByteArray &bytes);

struct MagickPicture {
    QImage image;          // null when the bytes are not a raster format we let it read
    int orientation = 0;   // the orientation the file records (1..8), 0 for none
};
// GraphicsMagick over bytes already read: only the raster formats of rasterFormat(), with the
// format set explicitly, first frame only, CMYK converted, resource limits set. JPEG and PNG go
// to the readers above instead. Null for a picture whose 16-bit pixel cache and 32-bit result
// would pass kMaxDecodeBytes (about 95 megapixels), for data that GraphicsMagick finds corrupt
// and for a GIF or BMP whose data ends before its picture does.
MagickPicture decodeWithMagick(const QByteArray &bytes);
// Qt's own reader with its allocation limit set, for the raster formats other than JPEG and PNG
// (those only through our own readers above). Null on failure, and for a GIF or BMP whose data
// ends before its picture does.
QImage decodeWithQt(const QByteArray &bytes);

// ---- the picture-file test ----------------------------------------------------------------
// The raster format named by the bytes' magic number ("JPEG", "PNG", "GIF", "BMP", "TIFF",
// "WEBP", "PNM", ...) or an empty string for anything else (text, PostScript, SVG, MVG, ...).
QString rasterFormat(const QByteArray &head);
// True when the file's first bytes are those of a raster format the decoders read.
bool isPictureFile(const QString &path);

// Largest picture any decoder will produce, in pixels (width * height).
constexpr qint64 kMaxPixels = qint64(16384) * 16384;
// Longest side any decoder will produce.
constexpr int kMaxSide = 65500;
// The most memory one decode may take besides the file's bytes: one 32-bit picture of
// kMaxPixels and a small fixed margin. Each decoder refuses a file whose picture and working
// memory together would pass it (GraphicsMagick's 16-bit pixel cache, libjpeg's coefficients of
// a progressive file) rather than overrun it.
constexpr qint64 kMaxDecodeBytes = kMaxPixels * 4 + (qint64(64) << 20);

// A new picture of width by height in format, its pixels NOT initialised; null when the size is
// beyond the limits above or the memory is not there. Large 32-bit pictures get memory that the
// system can map with huge pages, which makes their first filling much cheaper. The JPEG, PNG
// and GraphicsMagick decoders and the pixel maps make their pictures with it. The memory of
// large pictures freed last is kept (up to 256 MB) and handed to the next ones of a size that
// fits it.
QImage allocateImage(int width, int height, QImage::Format format);
// Has memory for count large pictures of width by height kept ready, faulted in on helper
// threads (returns at once); counts what is kept already, and stays within the same limit.
// Freeing a picture never waits for those helpers either.
void preparePictureMemory(int width, int height, int count);
// Faults the pages of a large range of memory that is about to be filled (a file's bytes) in on
// helper threads, with huge pages where whole ones fit, and returns once they are in. The
// contents are left as they are.
void faultIn(void *p, size_t bytes);
// The memory kept for large pictures, in bytes, and letting it go. Letting go never waits: memory
// whose helper threads still fault it in is freed by them when they end.
size_t keptPictureMemory();
void releaseKeptPictureMemory();
// How the memory kept for later (freed buffers, memory made ready ahead) is accounted by the
// program's owner of picture memory: mayKeep(bytes) is asked before more is kept (false: it is
// let go instead), letGo(bytes) tells what was let go, after it left. Both are called on any
// thread with no lock of the allocator held, so they may call back into it
// (releaseKeptPictureMemory); what they count is never less than what is kept. Unset: kept within
// the allocator's own limits alone.
struct KeptMemoryHooks {
    std::function<bool(qint64)> mayKeep;
    std::function<void(qint64)> letGo;
};
void setKeptMemoryHooks(KeptMemoryHooks hooks);

// ---- pixel maps ---------------------------------------------------------------------------
// Each returns a new picture; null for a null input. Format is kept where it is RGB32/ARGB32.
QImage rotateLeft(const QImage &img);        // a quarter turn counter-clockwise
QImage rotateRight(const QImage &img);       // a quarter turn clockwise
QImage mirrorHorizontal(const QImage &img);  // left-right
QImage mirrorVertical(const QImage &img);    // top-bottom
// Inverts red, green and blue inside the rectangle (clipped to the picture); alpha kept.
QImage invert(const QImage &img, int left, int top, int width, int height);
// Black and white: each pixel's luminance L (0..255) maps to black..greyBase for L<=127
// and greyBase..sepiaBase above. greyBase 127,127,127 with sepiaBase 255,255,255 is plain grey.
QImage tint(const QImage &img, QColor greyBase, QColor sepiaBase);
// A copy that keeps the picture's transparency (ARGB32 stays ARGB32).
QImage copyWithMask(const QImage &img);
// Applies the EXIF orientation table (1..8; anything else: unchanged copy).
QImage applyOrientation(const QImage &img, int orientation);

}  // namespace imaging
