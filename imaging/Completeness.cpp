// Whether a GIF's or BMP's data reaches the end of its first picture. GraphicsMagick and Qt fill
// in what is missing (a 35-byte GIF can claim a picture of a gigabyte), so both are asked only
// for files whose data is all there. The test walks the compressed data without making pixels.

#include "Internal.h"
#include "Logging.h"

#include <vector>

namespace imaging {

namespace {

using detail::le16;

// GIF: the first frame's LZW codes must give at least its width * height pixels. Each code's
// length is followed through the string table (without the strings), as a decoder builds it.
bool gifComplete(const uchar *b, qsizetype n)
{
    qsizetype p = detail::gifFirstFrame(b, n);
    if (p < 0)
        return false;
    const qint64 pixels = qint64(le16(b + p + 4)) * le16(b + p + 6);
    const uchar flags = b[p + 8];
    p += 9;
    if (flags & 0x80)
        p += 3 * (qsizetype(2) << (flags & 7));
    if (p >= n)
        return false;
    const int minCode = b[p++];
    if (minCode < 1 || minCode > 11)
        return false;  // no code can stand for a pixel (GraphicsMagick and Qt would draw a blank one)
    const int clear = 1 << minCode, end = clear + 1;

    std::vector<qint64> length(4096, 1);
    int size = minCode + 1, next = end + 1, prev = -1;
    qint64 got = 0;
    quint32 acc = 0;
    int bits = 0;
    while (p < n && b[p] != 0 && got < pixels) {
        const qsizetype blockEnd = std::min<qsizetype>(n, p + 1 + b[p]);
        for (++p; p < blockEnd && got < pixels; ++p) {
            acc |= quint32(b[p]) << bits;
            bits += 8;
            while (bits >= size && got < pixels) {
                const int code = int(acc & ((1u << size) - 1));
                acc >>= size;
                bits -= size;
                if (code == clear) {
                    size = minCode + 1;
                    next = end + 1;
                    prev = -1;
                    continue;
                }
                if (code == end)
                    return got >= pixels;
                if (prev < 0) {
                    if (code > clear)
                        return false;
                    got += 1;
                    prev = code;
                    continue;
                }
                qint64 len;
                if (code < clear)
                    len = 1;
                else if (code < next)
                    len = length[code];
                else if (code == next)
                    len = length[prev] + 1;
                else
                    return false;  // a code the table does not hold: damaged data
                got += len;
                if (next < 4096) {
                    length[next] = (prev < clear ? 1 : length[prev]) + 1;
                    ++next;
                    if (next >= (1 << size) && size < 12)
                        ++size;
                }
                prev = code;
            }
        }
    }
    return got >= pixels;
}

// BMP: uncompressed rows must all be there (the last one's padding aside); RLE data must reach
// its end-of-picture code or the end of its last row before the bytes end.
bool bmpComplete(const uchar *b, qsizetype n)
{
    detail::BmpHeader header;
    if (detail::bmpHeader(b, n, &header) != detail::BmpVerdict::Read)
        return false;  // the headers end early
    const qint64 offset = header.dataAt, w = header.width, h = header.height;
    const int bpp = header.bpp;
    const quint32 compression = header.compression;
    if (offset >= n)
        return false;  // the pixel data would start past the end: none of it is there
    if (w <= 0 || h <= 0 || bpp <= 0)
        return true;  // not ours to judge: the decoders refuse it
    if (compression == 0 || compression == 3 || compression == 6) {
        // w < 2^31 and bpp < 2^16: the products below stay far inside 64 bits; the rows are
        // counted by division, so no product of rows and row length is ever formed.
        const qint64 rowBytes = (w * bpp + 31) / 32 * 4;
        const qint64 lastRow = (w * bpp + 7) / 8;
        const qint64 after = n - offset;
        if (lastRow > after)
            return false;
        return h - 1 <= (after - lastRow) / rowBytes;
    }
    if (compression != 1 && compression != 2)
        return true;  // JPEG or PNG inside: their own decoders judge
    const bool four = compression == 2;
    qsizetype p = offset;
    qint64 y = 0;
    while (p + 2 <= n) {
        const int count = b[p], value = b[p + 1];
        p += 2;
        if (count > 0)
            continue;  // a run of count pixels
        if (value == 0) {
            if (++y >= h)
                return true;  // the last row has ended
        } else if (value == 1) {
            return true;  // end of the picture: what is not drawn stays blank
        } else if (value == 2) {
            if (p + 2 > n)
                return false;
            y += b[p + 1];
            p += 2;
            if (y >= h)
                return true;
        } else {
            const qsizetype bytes = four ? (value + 1) / 2 : value;
            p += (bytes + 1) / 2 * 2;  // padded to 16 bits
        }
    }
    return false;
}

}  // namespace

bool detail::dataComplete(const QByteArray &bytes, const QString &format)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    bool complete = true;
    if (format == QLatin1String("GIF"))
        complete = gifComplete(b, bytes.size());
    else if (format == QLatin1String("BMP"))
        complete = bmpComplete(b, bytes.size());
    if (!complete)
        qCDebug(lcImaging).noquote() << format << "refused: its data ends before its picture does";
    return complete;
}

}  // namespace imaging
