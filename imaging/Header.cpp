// Each format's header, read in one place: the BMP header, a GIF's screen and first frame, a
// JPEG's frame header, and the size fields of the others. The decoders, the test that a file's
// data is all there and the memory estimate all take a picture's size and kind from here, so
// that what is counted is what is decoded. Every offset and count is checked against the bytes
// there are.

#include "Header.h"
#include "Internal.h"

#include <QFile>

#include <algorithm>

namespace imaging {

// ---- where the bytes come from -------------------------------------------------------------

HeaderSource::HeaderSource(const QByteArray &bytes) : bytes_(bytes), size_(bytes.size()) {}

HeaderSource::HeaderSource(QFile *file) : file_(file), size_(file ? file->size() : 0) {}

QByteArrayView HeaderSource::at(qint64 offset, qint64 n)
{
    if (offset < 0 || n <= 0 || offset >= size_)
        return {};
    n = std::min(n, size_ - offset);
    if (!file_)
        return QByteArrayView(bytes_.constData() + offset, n);
    if (!file_->seek(offset))
        return {};
    buffer_ = file_->read(n);
    return QByteArrayView(buffer_);
}

namespace detail {

// ---- BMP -----------------------------------------------------------------------------------

BmpVerdict bmpHeader(const uchar *b, qsizetype n, BmpHeader *h)
{
    *h = BmpHeader();
    if (n < 18 || b[0] != 'B' || b[1] != 'M')
        return BmpVerdict::NotBmp;
    h->dataAt = le32(b + 10);
    const quint32 size = le32(b + 14);
    if (size == 12) {  // OS/2 1.x: 16-bit sides, a palette of three bytes an entry
        if (n < 26)
            return BmpVerdict::Short;
        h->width = le16(b + 18);
        h->height = le16(b + 20);
        h->bpp = int(le16(b + 24));
        h->paletteAt = 26;
        h->paletteEntrySize = 3;
        return BmpVerdict::Read;
    }
    const bool windows = size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
    h->os2 = !windows && size >= 16 && size <= 64;
    if (!windows && !h->os2)
        return BmpVerdict::NotBmp;
    if (n < 14 + qsizetype(size))
        return BmpVerdict::Short;
    h->width = qint32(le32(b + 18));
    const qint64 height = qint32(le32(b + 22));
    h->topDown = height < 0;
    h->height = height < 0 ? -height : height;
    h->bpp = int(le16(b + 28));
    h->compression = size >= 20 ? le32(b + 30) : 0;  // a shorter header holds none
    h->coloursUsed = size >= 36 ? le32(b + 46) : 0;
    h->paletteAt = 14 + qsizetype(size);
    if (windows && (h->compression == 3 || h->compression == 6)) {
        // The masks follow a 40-byte header; the longer headers hold them.
        // A 52-byte header holds three masks only, whatever the compression says.
        const int count = size == 40 ? (h->compression == 6 ? 4 : 3) : std::min(h->compression == 6 ? 4 : 3, int(size - 40) / 4);
        if (size == 40) {
            if (n < 54 + 4 * count)
                return BmpVerdict::Short;
            h->paletteAt += 4 * count;
        }
        for (int i = 0; i < count; ++i)
            h->masks[i] = le32(b + 54 + 4 * i);
        if (size >= 56)
            h->masks[3] = le32(b + 66);
        h->hasMasks = true;
    } else if (size >= 56 && h->compression == 0) {
        h->masks[3] = le32(b + 66);  // a header with an alpha mask gives a BI_RGB pixel alpha
    }
    return BmpVerdict::Read;
}

// ---- GIF -----------------------------------------------------------------------------------

qsizetype gifFirstFrame(const uchar *b, qsizetype n)
{
    qsizetype p = 13;
    if (n < p)
        return -1;
    if (b[10] & 0x80)
        p += 3 * (qsizetype(2) << (b[10] & 7));
    for (;;) {
        if (p >= n)
            return -1;
        const uchar kind = b[p++];
        if (kind == 0x21) {  // extension: label, then sub-blocks
            if (++p > n)
                return -1;
            while (p < n && b[p] != 0)
                p += 1 + b[p];
            if (p >= n)
                return -1;
            ++p;
        } else if (kind == 0x2C) {
            return p + 9 <= n ? p : -1;
        } else {
            return -1;  // the trailer, or no GIF structure: no picture to read
        }
    }
}

bool gifLayout(const QByteArray &bytes, GifLayout *layout)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype p = gifFirstFrame(b, bytes.size());
    if (p < 0)
        return false;
    layout->screenWidth = int(le16(b + 6));
    layout->screenHeight = int(le16(b + 8));
    layout->left = int(le16(b + p));
    layout->top = int(le16(b + p + 2));
    layout->width = int(le16(b + p + 4));
    layout->height = int(le16(b + p + 6));
    return true;
}

// ---- JPEG ----------------------------------------------------------------------------------

namespace {

constexpr int kMaxSegments = 100000;          // markers walked before the frame
constexpr qint64 kMaxStray = qint64(1) << 20;  // stray bytes passed over before one marker

// The marker at or after p, past stray bytes and fill bytes (as libjpeg passes them); the
// position after the marker's code, or -1 when there is none.
qint64 nextMarker(HeaderSource &src, qint64 p, uchar *marker)
{
    bool fill = false;
    // A marker almost always comes at once: a few bytes are read first, more only past stray ones.
    for (qint64 scanned = 0, chunk = 16; scanned < kMaxStray; chunk = 4096) {
        const QByteArrayView v = src.at(p, chunk);
        if (v.isEmpty())
            return -1;
        for (qsizetype k = 0; k < v.size(); ++k) {
            const uchar c = uchar(v[k]);
            if (c == 0xFF) {
                fill = true;
            } else if (fill && c != 0) {
                *marker = c;
                return p + k + 1;
            } else {
                fill = false;  // a stray byte, or a stuffed 0xFF 0x00
            }
        }
        p += v.size();
        scanned += v.size();
    }
    return -1;
}

}  // namespace

bool jpegFrame(HeaderSource &src, JpegFrame *frame, bool untilScan)
{
    bool found = false;
    const QByteArrayView soi = src.at(0, 2);
    if (soi.size() < 2 || uchar(soi[0]) != 0xFF || uchar(soi[1]) != 0xD8)
        return false;
    qint64 p = 2;
    for (int i = 0; i < kMaxSegments; ++i) {
        uchar marker = 0;
        p = nextMarker(src, p, &marker);
        if (p < 0)
            return false;
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // stand-alone markers carry no length
        if (marker == 0xDA)
            return found;  // the image data: no frame before it, or the frame's data follows
        if (marker == 0xD9)
            return false;
        const QByteArrayView s = src.at(p, 8);
        if (s.size() < 2)
            return false;
        const auto *q = reinterpret_cast<const uchar *>(s.data());
        const qint64 length = be16(q);
        if (length < 2)
            return false;
        if (!found && marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (s.size() < 8)
                return false;
            frame->precision = int(q[2]);
            frame->height = int(be16(q + 3));
            frame->width = int(be16(q + 5));
            frame->components = int(q[7]);
            frame->progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            if (frame->width <= 0 || frame->height <= 0)
                return false;
            if (!untilScan)
                return true;
            found = true;
        }
        p += length;
    }
    return false;
}

}  // namespace detail

// ---- every format --------------------------------------------------------------------------

namespace {

constexpr qint64 kHeadBytes = qint64(128) << 10;  // every fixed header, a JPEG's EXIF, a GIF's first frame

using namespace detail;

void readWebpSize(const QByteArray &head, PictureHeader *h)
{
    if (head.size() < 30)
        return;
    const auto *p = reinterpret_cast<const uchar *>(head.constData());
    const QByteArray chunk = head.mid(12, 4);
    if (chunk == "VP8 ") {
        h->width = le16(p + 26) & 0x3FFF;
        h->height = le16(p + 28) & 0x3FFF;
    } else if (chunk == "VP8L") {
        const quint32 bits = le32(p + 21);
        h->width = (bits & 0x3FFF) + 1;
        h->height = ((bits >> 14) & 0x3FFF) + 1;
    } else if (chunk == "VP8X") {
        h->width = le24(p + 24) + 1;
        h->height = le24(p + 27) + 1;
    }
}

// PNM: "Pn", then width and height as decimal tokens (comments skipped); P7 names them.
void readPnmSize(const QByteArray &head, PictureHeader *h)
{
    if (head.size() < 3)
        return;
    if (head.at(1) == '7') {
        for (const QByteArray &line : head.split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() >= 2 && words[0] == "WIDTH")
                h->width = words[1].toLongLong();
            else if (words.size() >= 2 && words[0] == "HEIGHT")
                h->height = words[1].toLongLong();
            else if (words[0] == "ENDHDR")
                break;
        }
        return;
    }
    qint64 numbers[2] = {0, 0};
    int found = 0;
    qsizetype i = 2;
    while (found < 2 && i < head.size()) {
        const char c = head.at(i);
        if (c == '#') {
            while (i < head.size() && head.at(i) != '\n')
                ++i;
        } else if (c >= '0' && c <= '9') {
            qint64 v = 0;
            while (i < head.size() && head.at(i) >= '0' && head.at(i) <= '9' && v < (qint64(1) << 40))
                v = v * 10 + (head.at(i++) - '0');
            numbers[found++] = v;
            continue;
        }
        ++i;
    }
    if (found == 2) {
        h->width = numbers[0];
        h->height = numbers[1];
    }
}

}  // namespace

PictureHeader pictureHeader(HeaderSource &source)
{
    PictureHeader h;
    h.fileBytes = source.size();
    const QByteArray head = source.at(0, kHeadBytes).toByteArray();
    h.format = rasterFormat(head);
    const auto *p = reinterpret_cast<const uchar *>(head.constData());
    if (h.format == QLatin1String("JPEG")) {
        h.orientation = jpegExifOrientation(head);
        JpegFrame frame;
        if (jpegFrame(source, &frame)) {
            h.width = frame.width;
            h.height = frame.height;
            h.components = std::max(1, frame.components);
            h.progressive = frame.progressive;
        }
    } else if (h.format == QLatin1String("PNG") && head.size() >= 24) {
        h.width = be32(p + 16);
        h.height = be32(p + 20);
    } else if (h.format == QLatin1String("GIF") && head.size() >= 10) {
        // The picture is the screen with the first frame on it, grown to hold the frame.
        GifLayout gif;
        if (gifLayout(head, &gif)) {
            h.width = gif.canvasWidth();
            h.height = gif.canvasHeight();
        } else {
            h.width = le16(p + 6);
            h.height = le16(p + 8);
        }
    } else if (h.format == QLatin1String("BMP")) {
        BmpHeader bmp;
        if (bmpHeader(p, head.size(), &bmp) == BmpVerdict::Read) {
            h.width = bmp.width;
            h.height = bmp.height;
        }
    } else if (h.format == QLatin1String("TIFF")) {
        quint32 side = 0;
        if (tiffTag(source, 256, &side, 1) == 1)
            h.width = side;
        if (tiffTag(source, 257, &side, 1) == 1)
            h.height = side;
    } else if (h.format == QLatin1String("WEBP")) {
        readWebpSize(head, &h);
    } else if (h.format == QLatin1String("PNM")) {
        readPnmSize(head, &h);
    }
    if (h.width < 0 || h.height < 0)
        h.width = h.height = 0;
    return h;
}

}  // namespace imaging
