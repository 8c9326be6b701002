// BMP, read by a reader of our own. The format is small and fully specified, and the general
// readers get common variants wrong: GraphicsMagick takes the unused fourth byte of a 32-bit
// pixel for alpha, widens narrow bit-field channels as v * 255 / 2^n, refuses top-down bit-field
// files with the 56-byte header and garbles OS/2 2.x palettes; its RLE reader keeps the whole
// picture unpacked besides its 16-bit cache. Here the pixels go straight into the 32-bit picture
// and nothing else of that size is made.
//
// Read here: the Windows headers (40, 52, 56, 108 and 124 bytes) and the OS/2 ones (12 bytes,
// and 16 to 64 bytes), 1, 2, 4 and 8 bits through the palette, 16 and 32 bits as BI_RGB or bit
// fields (BI_BITFIELDS, BI_ALPHABITFIELDS), 24 bits, RLE8 and RLE4; bottom-up and top-down. Left
// to GraphicsMagick: JPEG or PNG inside a BMP, OS/2 Huffman and RLE24 compression, 64-bit pixels.

#include "Internal.h"
#include "Logging.h"

#include <bit>

namespace imaging::detail {

namespace {

// One channel of a bit-field pixel: the bits of mask, scaled to 0..255 as v * 255 / (2^n - 1).
struct Channel {
    quint32 mask = 0;
    int shift = 0;
    quint32 max = 0;  // mask >> shift; 0: the channel is absent

    explicit Channel(quint32 m = 0) : mask(m)
    {
        if (m) {
            shift = std::countr_zero(m);
            max = m >> shift;
        }
    }
    uchar operator()(quint32 pixel) const
    {
        const quint64 v = (pixel & mask) >> shift;
        return uchar((v * 255 + max / 2) / max);
    }
};

// Whether the header's layout is one this reader draws.
bool ours(const BmpHeader &h)
{
    if (h.os2 && h.compression != 0)
        return false;  // Huffman 1D, RLE24: GraphicsMagick's
    switch (h.compression) {
    case 0:
        return h.bpp == 1 || h.bpp == 2 || h.bpp == 4 || h.bpp == 8 || h.bpp == 16 || h.bpp == 24 || h.bpp == 32;
    case 1:
        return h.bpp == 8;
    case 2:
        return h.bpp == 4;
    case 3:
    case 6:
        return h.bpp == 16 || h.bpp == 32;
    default:
        return false;  // JPEG or PNG inside
    }
}

struct Target {
    QImage img;
    uchar *bits = nullptr;
    qsizetype pitch = 0;
    qint64 height = 0;
    bool topDown = false;

    // File row y (0 is the first stored) as a picture row.
    QRgb *row(qint64 y) const
    {
        const qint64 r = topDown ? y : height - 1 - y;
        return reinterpret_cast<QRgb *>(bits + r * pitch);
    }
};

// Uncompressed rows: all of them must be there (the last row's padding aside).
bool drawRows(const uchar *b, qsizetype n, qsizetype offset, const BmpHeader &h, const QList<QRgb> &palette,
              const Target &t)
{
    const qint64 w = h.width;
    const qint64 rowBytes = (w * h.bpp + 31) / 32 * 4;
    const qint64 lastRow = (w * h.bpp + 7) / 8;
    const qint64 after = n - offset;
    if (offset >= n || lastRow > after || h.height - 1 > (after - lastRow) / rowBytes)
        return false;

    Channel r, g, bl, a;
    if (h.bpp == 16 || h.bpp == 32) {
        if (h.hasMasks) {
            r = Channel(h.masks[0]);
            g = Channel(h.masks[1]);
            bl = Channel(h.masks[2]);
        } else if (h.bpp == 16) {
            r = Channel(0x7C00);
            g = Channel(0x03E0);
            bl = Channel(0x001F);
        } else {
            r = Channel(0xFF0000);
            g = Channel(0x00FF00);
            bl = Channel(0x0000FF);
        }
        a = Channel(h.masks[3]);
    }
    const qsizetype colours = palette.size();
    for (qint64 y = 0; y < h.height; ++y) {
        const uchar *s = b + offset + y * rowBytes;
        QRgb *d = t.row(y);
        switch (h.bpp) {
        case 1:
        case 2:
        case 4:
        case 8: {
            const int perByte = 8 / h.bpp;
            const int valueMask = (1 << h.bpp) - 1;
            for (qint64 x = 0; x < w; ++x) {
                const int shift = 8 - h.bpp * int(x % perByte + 1);
                const int index = (s[x / perByte] >> shift) & valueMask;
                d[x] = index < colours ? palette[index] : qRgb(0, 0, 0);
            }
            break;
        }
        case 24:
            for (qint64 x = 0; x < w; ++x, s += 3)
                d[x] = qRgb(s[2], s[1], s[0]);
            break;
        default: {
            const int bytes = h.bpp / 8;
            for (qint64 x = 0; x < w; ++x, s += bytes) {
                const quint32 p = bytes == 2 ? le16(s) : le32(s);
                d[x] = qRgba(r.max ? r(p) : 0, g.max ? g(p) : 0, bl.max ? bl(p) : 0, a.max ? a(p) : 255);
            }
        }
        }
    }
    return true;
}

// RLE8 and RLE4: the data must reach its end-of-picture code or the end of its last row before
// the bytes end. Pixels the data skips (deltas, rows ended early) stay transparent.
bool drawRle(const uchar *b, qsizetype n, qsizetype offset, const BmpHeader &h, const QList<QRgb> &palette,
             const Target &t)
{
    const bool four = h.compression == 2;
    const qint64 w = h.width;
    const qsizetype colours = palette.size();
    auto colour = [&](int index) { return index < colours ? palette[index] : qRgb(0, 0, 0); };
    for (qint64 y = 0; y < h.height; ++y)
        std::fill_n(t.row(y), w, QRgb(0));
    qsizetype p = offset;
    qint64 x = 0, y = 0;
    while (p + 2 <= n) {
        const int count = b[p], value = b[p + 1];
        p += 2;
        if (count > 0) {  // a run of count pixels
            QRgb *d = t.row(y);
            const QRgb c[2] = {colour(four ? value >> 4 : value), colour(four ? value & 15 : value)};
            for (int i = 0; i < count && x < w; ++i, ++x)
                d[x] = c[i & 1];
            continue;
        }
        if (value == 0) {  // end of the row
            x = 0;
            if (++y >= h.height)
                return true;
        } else if (value == 1) {
            return true;  // end of the picture: what is not drawn stays transparent
        } else if (value == 2) {
            if (p + 2 > n)
                return false;
            x += b[p];
            y += b[p + 1];
            p += 2;
            if (y >= h.height)
                return true;
        } else {  // value pixels as they stand, padded to 16 bits
            const qsizetype bytes = four ? (value + 1) / 2 : value;
            if (p + bytes > n)
                return false;
            QRgb *d = t.row(y);
            for (int i = 0; i < value && x < w; ++i, ++x)
                d[x] = colour(four ? (b[p + i / 2] >> (i % 2 ? 0 : 4)) & 15 : b[p + i]);
            p += (bytes + 1) / 2 * 2;
        }
    }
    return false;
}

}  // namespace

bool readBmp(const QByteArray &bytes, QImage *out)
{
    *out = QImage();
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    BmpHeader h;
    const BmpVerdict verdict = bmpHeader(b, n, &h);
    if (verdict == BmpVerdict::NotBmp)
        return false;
    if (verdict == BmpVerdict::Short) {
        qCDebug(lcImaging) << "BMP refused: its header ends early";
        return true;
    }
    if (!ours(h))
        return false;
    if (!sizeAllowed(h.width, h.height)) {
        qCDebug(lcImaging) << "BMP refused: claims" << h.width << "x" << h.height;
        return true;
    }
    const qint64 offset = h.dataAt;
    // The data is walked before the picture is made: a file that ends early costs no memory.
    if (!dataComplete(bytes, QStringLiteral("BMP")))
        return true;

    QList<QRgb> palette;
    if (h.bpp <= 8) {
        const qint64 full = qint64(1) << h.bpp;
        qint64 count = h.coloursUsed > 0 && h.coloursUsed < full ? h.coloursUsed : full;
        // The palette follows the header, whatever the pixel-data offset says (a writer may point
        // that offset at the palette's start); only what lies inside the file is read, and
        // indexes past it are black.
        const qint64 room = (n - h.paletteAt) / h.paletteEntrySize;
        count = std::clamp<qint64>(room, 0, count);
        palette.reserve(count);
        for (qint64 i = 0; i < count; ++i) {
            const uchar *e = b + h.paletteAt + i * h.paletteEntrySize;
            palette << qRgb(e[2], e[1], e[0]);
        }
    }

    const bool rle = h.compression == 1 || h.compression == 2;
    const bool alpha = rle || h.masks[3] != 0;
    Target t;
    t.img = newImage(h.width, h.height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (t.img.isNull()) {
        qCDebug(lcImaging) << "BMP refused: no memory for" << h.width << "x" << h.height;
        return true;
    }
    t.bits = t.img.bits();
    t.pitch = t.img.bytesPerLine();
    t.height = h.height;
    t.topDown = h.topDown;
    if (!(rle ? drawRle(b, n, offset, h, palette, t) : drawRows(b, n, offset, h, palette, t))) {
        qCDebug(lcImaging) << "BMP refused: its data ends before its picture does";
        return true;
    }
    if (alpha) {
        // Other readers show a picture whose alpha is zero throughout as opaque: its writer put
        // nothing in the alpha bits. An RLE picture is transparent only where it skips pixels.
        bool anyVisible = false, anyTransparent = false;
        for (qint64 y = 0; y < h.height && !(anyVisible && anyTransparent); ++y) {
            const QRgb *d = t.row(y);
            for (qint64 x = 0; x < h.width; ++x) {
                if (qAlpha(d[x]) != 0)
                    anyVisible = true;
                if (qAlpha(d[x]) != 255)
                    anyTransparent = true;
            }
        }
        if (!anyTransparent || (!rle && !anyVisible))
            t.img.reinterpretAsFormat(QImage::Format_RGB32);
        if (!rle && !anyVisible)
            for (qint64 y = 0; y < h.height; ++y) {
                QRgb *d = t.row(y);
                for (qint64 x = 0; x < h.width; ++x)
                    d[x] |= 0xFF000000u;
            }
    }
    *out = t.img;
    return true;
}

}  // namespace imaging::detail
