// The decoders (GraphicsMagick, libpng, Qt's reader) and the picture-file test: the formats
// they read, what they refuse (non-raster formats, pictures beyond the limits, damaged bytes),
// the orientation they report and its correction.

#include "TestSupport.h"
#include "core/MemoryEstimate.h"
#include "core/PictureStuff.h"
#include "imaging/Imaging.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <tiffio.h>
#include <webp/encode.h>

using namespace imaging;

namespace {

void le16(QByteArray &b, quint32 v)
{
    b += char(v & 0xFF);
    b += char((v >> 8) & 0xFF);
}

void le32(QByteArray &b, quint32 v)
{
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}

void be32(QByteArray &b, quint32 v)
{
    b += char((v >> 24) & 0xFF);
    b += char((v >> 16) & 0xFF);
    b += char((v >> 8) & 0xFF);
    b += char(v & 0xFF);
}

quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data) {
        crc ^= uchar(ch);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// A PNG signature and header claiming w by h (with a correct checksum), then the end.
QByteArray pngClaiming(quint32 w, quint32 h)
{
    QByteArray png("\x89PNG\r\n\x1A\n", 8);
    auto chunk = [&](const char *type, const QByteArray &data) {
        be32(png, quint32(data.size()));
        const QByteArray body = QByteArray(type) + data;
        png += body;
        be32(png, crc32(body));
    };
    QByteArray ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr += QByteArray("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
    chunk("IHDR", ihdr);
    chunk("IDAT", QByteArray("\x78\x9C\x03\x00\x00\x00\x00\x01", 8));
    chunk("IEND", QByteArray());
    return png;
}

QByteArray bmpClaiming(qint32 w, qint32 h)
{
    QByteArray b("BM", 2);
    le32(b, 54 + 16);
    le32(b, 0);
    le32(b, 54);
    le32(b, 40);
    le32(b, quint32(w));
    le32(b, quint32(h));
    le16(b, 1);
    le16(b, 24);
    for (int i = 0; i < 6; ++i)
        le32(b, 0);
    b += QByteArray(16, '\x7F');
    return b;
}

// A GIF whose frames are each one colour index from a four-colour table, optionally with a
// transparent index. The LZW stream sends a clear code before every pixel, so the codes stay
// three bits wide and the table never grows.
QByteArray gif(int w, int h, const QList<int> &frames, int transparentIndex = -1)
{
    QByteArray g("GIF89a", 6);
    le16(g, quint32(w));
    le16(g, quint32(h));
    g += char(0x81);  // global table of 4 colours
    g += char(0);
    g += char(0);
    g += QByteArray("\xFF\x00\x00" "\x00\xFF\x00" "\x00\x00\xFF" "\xFF\xFF\xFF", 12);  // red green blue white
    for (const int index : frames) {
        if (transparentIndex >= 0) {
            g += QByteArray("\x21\xF9\x04\x01\x00\x00", 6);
            g += char(transparentIndex);
            g += char(0);
        }
        g += char(0x2C);
        le16(g, 0);
        le16(g, 0);
        le16(g, quint32(w));
        le16(g, quint32(h));
        g += char(0);
        g += char(2);  // minimum code size
        QByteArray data;
        quint32 acc = 0;
        int bits = 0;
        auto put = [&](int code) {
            acc |= quint32(code) << bits;
            bits += 3;
            while (bits >= 8) {
                data += char(acc & 0xFF);
                acc >>= 8;
                bits -= 8;
            }
        };
        for (int i = 0; i < w * h; ++i) {
            put(4);
            put(index);
        }
        put(5);
        if (bits > 0)
            data += char(acc & 0xFF);
        for (int at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            g += char(block.size());
            g += block;
        }
        g += char(0);
    }
    g += char(0x3B);
    return g;
}

// A GIF whose screen and only frame claim w by h, with an empty LZW stream.
QByteArray gifClaiming(int w, int h)
{
    QByteArray g("GIF89a", 6);
    le16(g, quint32(w));
    le16(g, quint32(h));
    g += QByteArray("\x80\x00\x00\xFF\x00\x00\x00\x00\x00\x2C\x00\x00\x00\x00", 14);
    le16(g, quint32(w));
    le16(g, quint32(h));
    g += QByteArray("\x00\x02\x01\x2C\x00\x3B", 6);  // clear code, end code
    return g;
}

// A GIF of w by h pixels of colour index colour (of the four-colour table of gif()), compressed
// as an encoder does: each code the longest run the table holds, codes widening with the
// table, a clear code when it is full. A few dozen KB for a hundred megapixels.
QByteArray lzwGif(int w, int h, int colour)
{
    QByteArray data;
    quint32 acc = 0;
    int bits = 0;
    auto put = [&](int code, int size) {
        acc |= quint32(code) << bits;
        bits += size;
        while (bits >= 8) {
            data += char(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    };
    const int clear = 4, end = 5;
    int size = 3, next = end + 1;
    qint64 longest = 1, remaining = qint64(w) * h;
    put(clear, size);
    while (remaining > 0) {
        const qint64 take = std::min(longest, remaining);
        put(take == 1 ? colour : int(end + take - 1), size);
        remaining -= take;
        if (next >= (1 << size) && size < 12)
            ++size;
        if (next >= 4095) {
            put(clear, size);
            size = 3;
            next = end + 1;
            longest = 1;
        } else {
            ++next;
            if (take == longest)
                ++longest;
        }
    }
    put(end, size);
    if (bits > 0)
        data += char(acc & 0xFF);
    QByteArray g("GIF89a", 6);
    le16(g, quint32(w));
    le16(g, quint32(h));
    g += QByteArray("\x81\x00\x00", 3);
    g += QByteArray("\xFF\x00\x00" "\x00\xFF\x00" "\x00\x00\xFF" "\xFF\xFF\xFF", 12);
    g += char(0x2C);
    le32(g, 0);
    le16(g, quint32(w));
    le16(g, quint32(h));
    g += QByteArray("\x00\x02", 2);
    for (int at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        g += char(block.size());
        g += block;
    }
    return g + QByteArray("\x00\x3B", 2);
}

// An 8-bit RLE BMP claiming w by h (bottom-up) with a black and white palette and the given RLE data.
QByteArray rleBmp(qint32 w, qint32 h, const QByteArray &rle)
{
    const QByteArray palette("\x00\x00\x00\x00\xFF\xFF\xFF\x00", 8);
    const quint32 offset = 14 + 40 + quint32(palette.size());
    QByteArray b("BM", 2);
    le32(b, offset + quint32(rle.size()));
    le32(b, 0);
    le32(b, offset);
    le32(b, 40);
    le32(b, quint32(w));
    le32(b, quint32(h));
    le16(b, 1);
    le16(b, 8);
    le32(b, 1);  // RLE8
    le32(b, quint32(rle.size()));
    le32(b, 2835);
    le32(b, 2835);
    le32(b, 2);
    le32(b, 2);
    return b + palette + rle;
}

// A 1 x 1 PNG followed by a text chunk that claims 1,818,558,501 bytes and holds a few.
QByteArray textBombPng()
{
    QByteArray png = pngClaiming(1, 1);
    png.truncate(8 + 25);  // signature and IHDR
    be32(png, 1818558501u);
    png += "tEXtComment";
    png += char(0);
    png += QByteArray(200, 'A');
    return png;
}

// The lossless WebP of magickFormats (one colour; each of its prefix codes holds one symbol, so
// its pixels take no bits) with its header claiming w by h.
QByteArray webpOfSize(int w, int h)
{
    QByteArray webp("RIFF\x1E\x00\x00\x00WEBPVP8L\x11\x00\x00\x00\x2F\x02\x40\x00\x00"
                    "\x07\x50\xC0\x42\x14\xBE\xFF\x81\x88\xE8\x7F\x00\x00", 38);
    const quint32 size = quint32(w - 1) | (quint32(h - 1) << 14);
    for (int i = 0; i < 4; ++i)
        webp[21 + i] = char((size >> (8 * i)) & 0xFF);
    return webp;
}

// An uncompressed little-endian TIFF: RGB (photometric 2, 3 samples), CMYK (5, 4 samples) or
// grey (1, 1 sample), optionally with an Orientation tag.
QByteArray plainTiff(quint32 w, quint32 h, int photometric, int samples, const QByteArray &pixels, int orientation = 0)
{
    struct Entry { quint16 tag, type; quint32 count, value; };
    QList<Entry> entries;
    const int count = 10 + (orientation > 0 ? 1 : 0);
    const quint32 ifdEnd = 8 + 2 + quint32(count) * 12 + 4;
    const quint32 bitsAt = ifdEnd;
    const quint32 dataAt = bitsAt + quint32(samples) * 2;
    entries << Entry{256, 4, 1, w} << Entry{257, 4, 1, h}
            << Entry{258, 3, quint32(samples), samples == 1 ? 8u : bitsAt}
            << Entry{259, 3, 1, 1} << Entry{262, 3, 1, quint32(photometric)} << Entry{273, 4, 1, dataAt};
    if (orientation > 0)
        entries << Entry{274, 3, 1, quint32(orientation)};
    entries << Entry{277, 3, 1, quint32(samples)} << Entry{278, 4, 1, h}
            << Entry{279, 4, 1, quint32(pixels.size())} << Entry{284, 3, 1, 1};
    QByteArray t("II\x2A\x00", 4);
    le32(t, 8);
    le16(t, quint32(entries.size()));
    for (const Entry &e : entries) {
        le16(t, e.tag);
        le16(t, e.type);
        le32(t, e.count);
        le32(t, e.value);
    }
    le32(t, 0);
    for (int i = 0; i < samples; ++i)
        le16(t, 8);
    return t + pixels;
}

QByteArray repeat(const QByteArray &pixel, int n)
{
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += pixel;
    return out;
}

// Four quadrants: red at the top left, green top right, blue bottom left, white bottom right.
QImage quadrants(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2, bottom = y >= h / 2;
            img.setPixel(x, y, bottom ? (right ? qRgb(255, 255, 255) : qRgb(0, 0, 255))
                                      : (right ? qRgb(0, 255, 0) : qRgb(255, 0, 0)));
        }
    return img;
}

bool near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance && qAlpha(a) == qAlpha(b);
}

QString corners(const QImage &img)
{
    auto name = [](QRgb p) {
        if (near(p, qRgb(255, 0, 0), 40)) return QStringLiteral("R");
        if (near(p, qRgb(0, 255, 0), 40)) return QStringLiteral("G");
        if (near(p, qRgb(0, 0, 255), 40)) return QStringLiteral("B");
        if (near(p, qRgb(255, 255, 255), 40)) return QStringLiteral("W");
        return QStringLiteral("?");
    };
    const int r = img.width() - 1, b = img.height() - 1;
    return name(img.pixel(0, 0)) + name(img.pixel(r, 0)) + name(img.pixel(0, b)) + name(img.pixel(r, b));
}

// A BMP: the file header, an info header of headerSize bytes (12: OS/2 1.x; 40, 52, 56, 108,
// 124: Windows; 64: OS/2 2.x) holding the masks from its byte 40 on where it has room, the masks
// after a 40-byte header, the palette and the rows as given (padded by the caller). offset, when
// given, replaces the pixel data's true offset.
QByteArray bmpFile(int headerSize, qint32 w, qint32 h, int bpp, quint32 compression, const QList<quint32> &masks,
                   const QByteArray &palette, const QByteArray &rows, qint64 offset = -1)
{
    QByteArray info;
    le32(info, quint32(headerSize));
    if (headerSize == 12) {
        le16(info, quint32(w));
        le16(info, quint32(h));
        le16(info, 1);
        le16(info, quint32(bpp));
    } else {
        le32(info, quint32(w));
        le32(info, quint32(h));
        le16(info, 1);
        le16(info, quint32(bpp));
        le32(info, compression);
        le32(info, quint32(rows.size()));
        le32(info, 2835);
        le32(info, 2835);
        le32(info, quint32(palette.size() / 4));
        le32(info, 0);
        for (int i = 0; i < masks.size() && info.size() + 4 <= headerSize; ++i)
            le32(info, masks[i]);
        info.append(headerSize - info.size(), '\0');
    }
    QByteArray after;
    if (headerSize == 40)
        for (const quint32 m : masks)
            le32(after, m);
    const quint32 at = 14 + quint32(info.size() + after.size() + palette.size());
    QByteArray b("BM", 2);
    le32(b, at + quint32(rows.size()));
    le32(b, 0);
    le32(b, offset >= 0 ? quint32(offset) : at);
    return b + info + after + palette + rows;
}

// Little-endian 16- and 32-bit pixels, each row padded to four bytes.
QByteArray bmpRows(const QList<QList<quint32>> &rows, int bytesPerPixel)
{
    QByteArray out;
    for (const QList<quint32> &row : rows) {
        QByteArray r;
        for (const quint32 p : row)
            bytesPerPixel == 2 ? le16(r, p) : le32(r, p);
        r.append((4 - r.size() % 4) % 4, '\0');
        out += r;
    }
    return out;
}

// A picture of the given rows of pixels.
QImage picture(const QList<QList<QRgb>> &rows, bool alpha)
{
    QImage img(int(rows.first().size()), int(rows.size()), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, rows[y][x]);
    return img;
}

// A TIFF written by libtiff itself, w by h, samples a pixel of bits each: setUp sets the kind
// (photometric, sample format, compression, ...), the rows are pixels' bytes as libtiff takes
// them, in one strip or, with tiled, in 16 by 16 tiles.
QByteArray libtiffFile(int w, int h, int samples, int bits, const std::function<void(TIFF *)> &setUp,
                       const QByteArray &pixels, bool tiled = false, const char *mode = "w")
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("t.tif")));
    TIFF *t = TIFFOpen(path.constData(), mode);
    if (!t)
        return QByteArray();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    setUp(t);
    const qsizetype rowBytes = pixels.size() / h;
    bool ok = true;
    if (tiled) {
        constexpr int kTile = 16;
        TIFFSetField(t, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, kTile);
        const qsizetype pixelBytes = rowBytes / w;
        for (int ty = 0; ty < h; ty += kTile)
            for (int tx = 0; tx < w; tx += kTile) {
                QByteArray tile(kTile * kTile * pixelBytes, '\0');
                for (int y = ty; y < qMin(h, ty + kTile); ++y)
                    for (int x = tx; x < qMin(w, tx + kTile); ++x)
                        tile.replace(((y - ty) * kTile + x - tx) * pixelBytes, pixelBytes,
                                     pixels.mid(y * rowBytes + x * pixelBytes, pixelBytes));
                ok = ok && TIFFWriteTile(t, tile.data(), uint32_t(tx), uint32_t(ty), 0, 0) >= 0;
            }
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        QByteArray rows = pixels;
        for (int y = 0; y < h; ++y)
            ok = ok && TIFFWriteScanline(t, rows.data() + y * rowBytes, uint32_t(y), 0) == 1;
    }
    TIFFClose(t);
    return ok ? testsupport::readFile(dir.filePath(QStringLiteral("t.tif"))) : QByteArray();
}

// Floats' bytes as libtiff's SGILOG encoder takes them (CIE XYZ, or Y alone for LogL).
QByteArray floats(const QList<float> &values)
{
    return QByteArray(reinterpret_cast<const char *>(values.constData()), values.size() * qsizetype(sizeof(float)));
}

// An uncompressed little-endian TIFF of one strip with the given tags (tag, SHORT values) besides
// the size, strip and compression tags.
QByteArray tiffFile(quint32 w, quint32 h, const QList<QPair<quint16, QList<quint32>>> &tags, const QByteArray &pixels)
{
    struct Entry { quint16 tag, type; QList<quint32> values; };
    QList<Entry> entries = {{256, 4, {w}}, {257, 4, {h}}, {259, 3, {1}}, {273, 4, {0}}, {278, 4, {h}},
                            {279, 4, {quint32(pixels.size())}}};
    for (const auto &[tag, values] : tags)
        entries.append({tag, 3, values});
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.tag < b.tag; });
    const quint32 ifdEnd = 8 + 2 + quint32(entries.size()) * 12 + 4;
    QByteArray extra;  // values that do not fit in their entry
    QList<quint32> where;
    for (const Entry &e : entries) {
        const int size = e.type == 3 ? 2 : 4;
        if (e.values.size() * size <= 4) {
            where << 0;
            continue;
        }
        where << ifdEnd + quint32(extra.size());
        for (const quint32 v : e.values)
            size == 2 ? le16(extra, v) : le32(extra, v);
    }
    const quint32 dataAt = ifdEnd + quint32(extra.size());
    QByteArray t("II\x2A\x00", 4);
    le32(t, 8);
    le16(t, quint32(entries.size()));
    for (int i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        le16(t, e.tag);
        le16(t, e.type);
        le32(t, quint32(e.values.size()));
        if (where[i]) {
            le32(t, where[i]);
            continue;
        }
        QByteArray v;
        for (const quint32 x : e.values)
            e.type == 3 ? le16(v, x) : le32(v, e.tag == 273 ? dataAt : x);
        t += v.leftJustified(4, '\0');
    }
    le32(t, 0);
    return t + extra + pixels;
}

// A RIFF chunk, padded to an even size.
QByteArray riffChunk(const char *fourcc, const QByteArray &data)
{
    QByteArray c(fourcc, 4);
    le32(c, quint32(data.size()));
    c += data;
    if (data.size() % 2)
        c += '\0';
    return c;
}

// The data of the VP8L chunk of img encoded losslessly by libwebp.
QByteArray vp8l(const QImage &img)
{
    const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
    uint8_t *out = nullptr;
    const size_t n = WebPEncodeLosslessBGRA(argb.constBits(), argb.width(), argb.height(), int(argb.bytesPerLine()), &out);
    const QByteArray file(reinterpret_cast<const char *>(out), qsizetype(n));
    WebPFree(out);
    const quint32 size = quint32(uchar(file[16])) | quint32(uchar(file[17])) << 8 | quint32(uchar(file[18])) << 16
                         | quint32(uchar(file[19])) << 24;
    return file.mid(20, size);  // the VP8L chunk's data inside the RIFF container
}

void le24(QByteArray &b, quint32 v)
{
    le16(b, v & 0xFFFF);
    b += char((v >> 16) & 0xFF);
}

// A WebP with the extended header (canvas w by h, the given flags) and the chunks after it.
QByteArray webpFile(int w, int h, uchar flags, const QByteArray &chunks)
{
    QByteArray vp8x;
    vp8x += char(flags);
    vp8x += QByteArray(3, '\0');
    le24(vp8x, quint32(w - 1));
    le24(vp8x, quint32(h - 1));
    const QByteArray body = QByteArray("WEBP") + riffChunk("VP8X", vp8x) + chunks;
    QByteArray riff("RIFF");
    le32(riff, quint32(body.size()));
    return riff + body;
}

// A lossless WebP of img with an EXIF chunk holding one Orientation entry (big-endian TIFF).
QByteArray webpWithOrientation(const QImage &img, int orientation)
{
    QByteArray exif("MM\x00\x2A\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01", 18);
    exif += char(0);
    exif += char(orientation);
    exif += QByteArray(6, '\0');
    return webpFile(img.width(), img.height(), 0x08, riffChunk("VP8L", vp8l(img)) + riffChunk("EXIF", exif));
}

// An animated WebP on a w by h canvas: each frame a picture at an (even) place, kept 100 ms.
QByteArray animatedWebp(int w, int h, const QList<QPair<QPoint, QImage>> &frames)
{
    QByteArray anim;
    le32(anim, 0xFFFFFFFF);  // background colour, which readers may ignore
    le16(anim, 0);           // loop for ever
    QByteArray chunks = riffChunk("ANIM", anim);
    for (const auto &[at, img] : frames) {
        QByteArray anmf;
        le24(anmf, quint32(at.x() / 2));
        le24(anmf, quint32(at.y() / 2));
        le24(anmf, quint32(img.width() - 1));
        le24(anmf, quint32(img.height() - 1));
        le24(anmf, 100);
        anmf += char(0x02);  // no blending, no disposal
        chunks += riffChunk("ANMF", anmf + riffChunk("VP8L", vp8l(img)));
    }
    return webpFile(w, h, 0x12, chunks);  // animation, alpha
}

// A GIF whose logical screen is screen and whose one frame, of colour index colour of gif()'s
// table, covers frame.
QByteArray gifOnScreen(QSize screen, QRect frame, int colour)
{
    const QByteArray one = gif(frame.width(), frame.height(), {colour});
    QByteArray g = one;
    g[6] = char(screen.width() & 0xFF);
    g[7] = char(screen.width() >> 8);
    g[8] = char(screen.height() & 0xFF);
    g[9] = char(screen.height() >> 8);
    const qsizetype d = g.indexOf(char(0x2C), 25) + 1;  // the image descriptor, after the 4-colour table
    g[d] = char(frame.x() & 0xFF);
    g[d + 1] = char(frame.x() >> 8);
    g[d + 2] = char(frame.y() & 0xFF);
    g[d + 3] = char(frame.y() >> 8);
    return g;
}

// png with the last byte of the checksum of its first chunk of type flipped.
QByteArray wrongChecksum(QByteArray png, const char *type)
{
    const qsizetype at = png.indexOf(type);
    const quint32 length = quint32(uchar(png[at - 4])) << 24 | quint32(uchar(png[at - 3])) << 16
                           | quint32(uchar(png[at - 2])) << 8 | quint32(uchar(png[at - 1]));
    png[at + 4 + length + 3] = char(png[at + 4 + length + 3] ^ 0x5A);
    return png;
}

}  // namespace

class tst_decoders : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rasterFormatTable_data();
    void rasterFormatTable();
    void pictureFile();
    void png_data();
    void png();
    void magickFormats_data();
    void magickFormats();
    void qtFormats_data();
    void qtFormats();
    void orientationReported_data();
    void orientationReported();
    void orientationCorrects_data();
    void orientationCorrects();
    void refused_data();
    void refused();
    void damaged_data();
    void damaged();
    void magickFromManyThreads();
    void dataEndingEarlyGivesNone_data();
    void dataEndingEarlyGivesNone();
    void completeDataIsRead_data();
    void completeDataIsRead();
    void magickMemoryLimit_data();
    void magickMemoryLimit();
    void readAsOtherReadersDo_data();
    void readAsOtherReadersDo();
    void headerSizeIsDecodedSize_data();
    void headerSizeIsDecodedSize();
    void nothingThatIsNotThere_data();
    void nothingThatIsNotThere();
};

void tst_decoders::initTestCase()
{
    initialize();
    initialize();  // twice is harmless
}

void tst_decoders::rasterFormatTable_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QString>("format");
    QTest::newRow("JPEG") << QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10) << "JPEG";
    QTest::newRow("JPEG, SOI alone") << QByteArray("\xFF\xD8", 2) << "";
    QTest::newRow("PNG") << QByteArray("\x89PNG\r\n\x1A\n\0\0", 10) << "PNG";
    QTest::newRow("PNG, damaged signature") << QByteArray("\x89PNG\n\n\x1A\n", 8) << "";
    QTest::newRow("GIF87a") << QByteArray("GIF87a\x01\x00") << "GIF";
    QTest::newRow("GIF89a") << QByteArray("GIF89a\x01\x00") << "GIF";
    QTest::newRow("GIF88a") << QByteArray("GIF88a\x01\x00") << "";
    QTest::newRow("BMP") << bmpClaiming(4, 4) << "BMP";
    QTest::newRow("BM then text") << QByteArray("BMW is a make of car, not a picture.") << "";
    QTest::newRow("BM, too short") << QByteArray("BM\0\0", 4) << "";
    QTest::newRow("TIFF little-endian") << QByteArray("II*\0\x08\0\0\0", 8) << "TIFF";
    QTest::newRow("TIFF big-endian") << QByteArray("MM\0*\0\0\0\x08", 8) << "TIFF";
    QTest::newRow("BigTIFF") << QByteArray("II+\0\x08\0\0\0", 8) << "TIFF";
    QTest::newRow("II then text") << QByteArray("II is two letters") << "";
    QTest::newRow("WEBP") << QByteArray("RIFF\x24\0\0\0WEBPVP8 ", 16) << "WEBP";
    QTest::newRow("RIFF WAVE") << QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16) << "";
    QTest::newRow("RIFF, too short") << QByteArray("RIFF\x24\0\0\0WE", 10) << "";
    QTest::newRow("P1") << QByteArray("P1\n2 2\n0 1 1 0\n") << "PNM";
    QTest::newRow("P5 with comment") << QByteArray("P5#c\n2 2\n255\n") << "PNM";
    QTest::newRow("P6") << QByteArray("P6 2 2 255 ") << "PNM";
    QTest::newRow("P7 (PAM)") << QByteArray("P7\nWIDTH 2\n") << "";
    QTest::newRow("P6 in a word") << QByteArray("P6x") << "";
    QTest::newRow("Pascal source") << QByteArray("Program Hello;") << "";
    QTest::newRow("PostScript") << QByteArray("%!PS-Adobe-3.0\n") << "";
    QTest::newRow("PDF") << QByteArray("%PDF-1.4\n") << "";
    QTest::newRow("SVG") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>") << "";
    QTest::newRow("XML") << QByteArray("<?xml version=\"1.0\"?><svg/>") << "";
    QTest::newRow("MVG") << QByteArray("viewbox 0 0 10 10\n") << "";
    QTest::newRow("text") << QByteArray("hello\n") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void tst_decoders::rasterFormatTable()
{
    QFETCH(QByteArray, head);
    QFETCH(QString, format);
    QCOMPARE(rasterFormat(head), format);
}

void tst_decoders::pictureFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString jpeg = testsupport::writeFile(dir.filePath("a.txt"), encodeJpeg(testsupport::gradient(8, 8), 80));
    const QString png = testsupport::writeFile(dir.filePath("noextension"), testsupport::qtWrite(testsupport::gradient(8, 8), "PNG"));
    const QString text = testsupport::writeFile(dir.filePath("text.jpg"), "not a picture\n");
    const QString empty = testsupport::writeFile(dir.filePath("empty.png"), QByteArray());
    const QString hidden = testsupport::writeFile(dir.filePath(".hidden.gif"), gif(1, 1, {0}));
    QVERIFY(QDir().mkpath(dir.filePath("folder.jpg")));

    QVERIFY(isPictureFile(jpeg));   // by content, whatever the name says
    QVERIFY(isPictureFile(png));
    QVERIFY(isPictureFile(hidden));
    QVERIFY(!isPictureFile(text));
    QVERIFY(!isPictureFile(empty));
    QVERIFY(!isPictureFile(dir.filePath("folder.jpg")));
    QVERIFY(!isPictureFile(dir.filePath("missing.jpg")));
    QVERIFY(!isPictureFile(QString()));

    QVERIFY(QFile::link(jpeg, dir.filePath("link")));
    QVERIFY(isPictureFile(dir.filePath("link")));
    QVERIFY(QFile::link(dir.filePath("gone"), dir.filePath("dangling")));
    QVERIFY(!isPictureFile(dir.filePath("dangling")));

    // A named pipe with no writer would block a reader: it is no picture file.
    const QByteArray fifo = QFile::encodeName(dir.filePath("pipe"));
    QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
    QVERIFY(!isPictureFile(dir.filePath("pipe")));

    if (geteuid() != 0) {  // root reads anything
        const QString locked = testsupport::writeFile(dir.filePath("locked"), encodeJpeg(testsupport::gradient(8, 8), 80));
        QVERIFY(QFile::setPermissions(locked, QFileDevice::Permissions()));
        QVERIFY(!isPictureFile(locked));
    }
}

void tst_decoders::png_data()
{
    QTest::addColumn<QImage>("source");  // as written to the PNG
    QTest::addColumn<int>("format");
    QImage alpha(5, 3, QImage::Format_ARGB32);
    alpha.fill(qRgba(10, 200, 30, 255));
    alpha.setPixel(1, 1, qRgba(200, 100, 50, 128));  // half transparent, not premultiplied
    alpha.setPixel(4, 2, qRgba(0, 0, 0, 0));
    QTest::newRow("alpha") << alpha << int(QImage::Format_ARGB32);
    QTest::newRow("opaque") << testsupport::gradient(7, 4) << int(QImage::Format_RGB32);
    QTest::newRow("grey") << testsupport::gradient(7, 4).convertToFormat(QImage::Format_Grayscale8)
                          << int(QImage::Format_RGB32);
    QTest::newRow("palette") << testsupport::gradient(6, 6).convertToFormat(QImage::Format_Indexed8)
                             << int(QImage::Format_RGB32);
    QTest::newRow("16 bits") << testsupport::gradient(7, 4).convertToFormat(QImage::Format_RGBX64)
                             << int(QImage::Format_RGB32);
    QTest::newRow("16 bits, alpha") << alpha.convertToFormat(QImage::Format_RGBA64) << int(QImage::Format_ARGB32);
}

// libpng reads PNG to the pixels written, for the first decoder too; Qt's reader leaves PNG to it.
void tst_decoders::png()
{
    QFETCH(QImage, source);
    QFETCH(int, format);
    const QByteArray bytes = testsupport::qtWrite(source, "PNG");
    QVERIFY(!bytes.isEmpty());
    const QImage viaPng = decodePng(bytes);
    const QImage viaMagick = decodeWithMagick(bytes).image;
    QVERIFY(decodeWithQt(bytes).isNull());
    const QImage expected = source.convertToFormat(QImage::Format(format));
    for (const QImage &img : {viaPng, viaMagick}) {
        QCOMPARE(img.format(), QImage::Format(format));
        QCOMPARE(img.size(), source.size());
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                QCOMPARE(img.pixel(x, y), expected.pixel(x, y));
    }
    QCOMPARE(decodeWithMagick(bytes).orientation, 0);
}

void tst_decoders::magickFormats_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("format");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QColor>("colour");
    const QImage g = testsupport::gradient(9, 5);
    QImage flat(9, 5, QImage::Format_RGB32);
    flat.fill(qRgb(40, 160, 220));
    QTest::newRow("JPEG") << encodeJpeg(flat, 100) << QSize(9, 5) << int(QImage::Format_RGB32) << QPoint(8, 4)
                          << QColor(40, 160, 220);
    QTest::newRow("BMP") << testsupport::qtWrite(g, "BMP") << QSize(9, 5) << int(QImage::Format_RGB32) << QPoint(8, 4)
                         << QColor(g.pixel(8, 4));
    QTest::newRow("PPM") << testsupport::qtWrite(g, "PPM") << QSize(9, 5) << int(QImage::Format_RGB32) << QPoint(3, 2)
                         << QColor(g.pixel(3, 2));
    QTest::newRow("PGM") << QByteArray("P5\n2 1\n255\n\x40\xC0", 13) << QSize(2, 1) << int(QImage::Format_RGB32)
                         << QPoint(1, 0) << QColor(0xC0, 0xC0, 0xC0);
    QTest::newRow("PBM") << QByteArray("P1\n3 1\n1 0 1\n") << QSize(3, 1) << int(QImage::Format_RGB32)
                         << QPoint(1, 0) << QColor(Qt::white);
    QTest::newRow("GIF") << gif(3, 2, {2}) << QSize(3, 2) << int(QImage::Format_RGB32) << QPoint(2, 1)
                         << QColor(Qt::blue);
    QTest::newRow("GIF, first frame only") << gif(2, 2, {0, 1, 2}) << QSize(2, 2) << int(QImage::Format_RGB32)
                                           << QPoint(1, 1) << QColor(Qt::red);
    QTest::newRow("GIF, transparent") << gif(2, 2, {1}, 1) << QSize(2, 2) << int(QImage::Format_ARGB32)
                                      << QPoint(0, 0) << QColor(0, 255, 0, 0);
    QTest::newRow("TIFF RGB") << plainTiff(4, 3, 2, 3, repeat(QByteArray("\x10\x80\xF0", 3), 12)) << QSize(4, 3)
                              << int(QImage::Format_RGB32) << QPoint(3, 2) << QColor(0x10, 0x80, 0xF0);
    QTest::newRow("TIFF grey") << plainTiff(2, 2, 1, 1, QByteArray("\x00\x40\x80\xFF", 4)) << QSize(2, 2)
                               << int(QImage::Format_RGB32) << QPoint(0, 1) << QColor(0x80, 0x80, 0x80);
    // A lossless WebP of 3 by 2 pixels, colour #1080F0.
    QTest::newRow("WEBP") << QByteArray("RIFF\x1E\x00\x00\x00WEBPVP8L\x11\x00\x00\x00\x2F\x02\x40\x00\x00"
                                        "\x07\x50\xC0\x42\x14\xBE\xFF\x81\x88\xE8\x7F\x00\x00", 38)
                          << QSize(3, 2) << int(QImage::Format_RGB32) << QPoint(2, 1) << QColor(0x10, 0x80, 0xF0);
    // CMYK is converted: no ink is white, cyan ink leaves green and blue.
    QTest::newRow("TIFF CMYK, no ink") << plainTiff(2, 2, 5, 4, QByteArray(16, '\0')) << QSize(2, 2)
                                       << int(QImage::Format_RGB32) << QPoint(1, 1) << QColor(Qt::white);
    QTest::newRow("TIFF CMYK, cyan") << plainTiff(2, 2, 5, 4, repeat(QByteArray("\xFF\x00\x00\x00", 4), 4))
                                     << QSize(2, 2) << int(QImage::Format_RGB32) << QPoint(0, 0)
                                     << QColor(0, 255, 255);
    QTest::newRow("TIFF CMYK, black") << plainTiff(2, 2, 5, 4, repeat(QByteArray("\x00\x00\x00\xFF", 4), 4))
                                      << QSize(2, 2) << int(QImage::Format_RGB32) << QPoint(0, 0)
                                      << QColor(Qt::black);
}

void tst_decoders::magickFormats()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(int, format);
    QFETCH(QPoint, at);
    QFETCH(QColor, colour);
    const MagickPicture pic = decodeWithMagick(bytes);
    QCOMPARE(pic.image.size(), size);
    QCOMPARE(pic.image.format(), QImage::Format(format));
    QCOMPARE(pic.orientation, 0);
    const QRgb p = pic.image.pixel(at);
    QVERIFY2(near(p, colour.rgba(), 2) || (qAlpha(p) == 0 && colour.alpha() == 0),
             qPrintable(QString::number(p, 16)));
}

void tst_decoders::qtFormats_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("format");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QColor>("colour");
    const QImage g = testsupport::gradient(9, 5);
    QImage flat(9, 5, QImage::Format_RGB32);
    flat.fill(qRgb(40, 160, 220));
    QTest::newRow("JPEG: left to libjpeg") << encodeJpeg(flat, 100) << QSize(0, 0) << int(QImage::Format_Invalid)
                                           << QPoint(0, 0) << QColor();
    QTest::newRow("PNG: left to libpng") << testsupport::qtWrite(g, "PNG") << QSize(0, 0) << int(QImage::Format_Invalid)
                                         << QPoint(0, 0) << QColor();
    QTest::newRow("BMP") << testsupport::qtWrite(g, "BMP") << QSize(9, 5) << int(QImage::Format_RGB32) << QPoint(8, 4)
                         << QColor(g.pixel(8, 4));
    QTest::newRow("PPM") << testsupport::qtWrite(g, "PPM") << QSize(9, 5) << int(QImage::Format_RGB32) << QPoint(3, 2)
                         << QColor(g.pixel(3, 2));
    QTest::newRow("PGM") << QByteArray("P5\n2 1\n255\n\x40\xC0", 13) << QSize(2, 1) << int(QImage::Format_RGB32)
                         << QPoint(1, 0) << QColor(0xC0, 0xC0, 0xC0);
    QTest::newRow("PBM") << QByteArray("P1\n3 1\n1 0 1\n") << QSize(3, 1) << int(QImage::Format_RGB32)
                         << QPoint(1, 0) << QColor(Qt::white);
    QTest::newRow("GIF") << gif(3, 2, {2}) << QSize(3, 2) << int(QImage::Format_RGB32) << QPoint(2, 1)
                         << QColor(Qt::blue);
    QTest::newRow("GIF, first frame") << gif(2, 2, {0, 1}) << QSize(2, 2) << int(QImage::Format_RGB32)
                                      << QPoint(0, 0) << QColor(Qt::red);
}

void tst_decoders::qtFormats()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(int, format);
    QFETCH(QPoint, at);
    QFETCH(QColor, colour);
    const QImage img = decodeWithQt(bytes);
    QCOMPARE(img.size(), size);
    QCOMPARE(img.format(), QImage::Format(format));
    if (!img.isNull())
        QVERIFY2(near(img.pixel(at), colour.rgba(), 2), qPrintable(QString::number(img.pixel(at), 16)));
}

void tst_decoders::orientationReported_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QSize>("storedSize");
    const QImage img = testsupport::gradient(12, 7);
    for (int o = 0; o <= 9; ++o)
        QTest::addRow("JPEG %d", o) << testsupport::jpegWithOrientation(img, o) << (o <= 8 ? o : 0) << QSize(12, 7);
    const QByteArray pixels = repeat(QByteArray("\x10\x20\x30", 3), 6);
    for (int o : {1, 3, 6, 8})
        QTest::addRow("TIFF %d", o) << plainTiff(3, 2, 2, 3, pixels, o) << o << QSize(3, 2);
    QTest::newRow("TIFF without") << plainTiff(3, 2, 2, 3, pixels) << 0 << QSize(3, 2);
}

// The first decoder reports the orientation and leaves the pixels as stored.
void tst_decoders::orientationReported()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, orientation);
    QFETCH(QSize, storedSize);
    const MagickPicture pic = decodeWithMagick(bytes);
    QCOMPARE(pic.image.size(), storedSize);
    QCOMPARE(pic.orientation, orientation);
}

void tst_decoders::orientationCorrects_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QString>("corners");  // top left, top right, bottom left, bottom right
    QTest::addColumn<QSize>("size");
    // Stored: red top left, green top right, blue bottom left, white bottom right; 48 by 32.
    QTest::newRow("none") << 0 << "RGBW" << QSize(48, 32);
    QTest::newRow("1") << 1 << "RGBW" << QSize(48, 32);
    QTest::newRow("2 mirror left-right") << 2 << "GRWB" << QSize(48, 32);
    QTest::newRow("3 half turn") << 3 << "WBGR" << QSize(48, 32);
    QTest::newRow("4 mirror top-bottom") << 4 << "BWRG" << QSize(48, 32);
    // 5: the stored top row (red, green) becomes the left column read downwards.
    QTest::newRow("5 transpose") << 5 << "RBGW" << QSize(32, 48);
    QTest::newRow("6 clockwise") << 6 << "BRWG" << QSize(32, 48);
    // 7: the stored top row becomes the right column read upwards.
    QTest::newRow("7 transverse") << 7 << "WGBR" << QSize(32, 48);
    QTest::newRow("8 counter-clockwise") << 8 << "GWRB" << QSize(32, 48);
}

// JPEG bytes with an EXIF orientation come out upright: through the JPEG reader's own
// orientation and through the first decoder's report.
void tst_decoders::orientationCorrects()
{
    QFETCH(int, orientation);
    QFETCH(QString, corners);
    QFETCH(QSize, size);
    const QByteArray bytes = testsupport::jpegWithOrientation(quadrants(48, 32), orientation);

    const QImage a = applyOrientation(decodeJpeg(bytes), jpegExifOrientation(bytes));
    QCOMPARE(a.size(), size);
    QCOMPARE(::corners(a), corners);

    const MagickPicture pic = decodeWithMagick(bytes);
    const QImage b = applyOrientation(pic.image, pic.orientation);
    QCOMPARE(b.size(), size);
    QCOMPARE(::corners(b), corners);
}

void tst_decoders::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("Just some text, nothing to see here.\nSecond line.\n");
    QTest::newRow("PostScript") << QByteArray("%!PS-Adobe-3.0\n%%BoundingBox: 0 0 10 10\n"
                                              "(/etc/passwd) (r) file showpage\n");
    QTest::newRow("EPS") << QByteArray("\xC5\xD0\xD3\xC6\x20\x00\x00\x00", 8);
    QTest::newRow("PDF") << QByteArray("%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n");
    QTest::newRow("SVG") << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                                       "<rect width=\"10\" height=\"10\" fill=\"red\"/></svg>");
    QTest::newRow("SVG with XML") << QByteArray("<?xml version=\"1.0\"?>\n<svg width=\"4\" height=\"4\"/>");
    QTest::newRow("MVG") << QByteArray("viewbox 0 0 10 10\nfill red\nrectangle 0 0 10 10\n");
    QTest::newRow("MSL") << QByteArray("<?xml version=\"1.0\"?><image><read filename=\"x.png\"/></image>");
    QTest::newRow("XPM") << QByteArray("/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #FF0000\", \"a\"};\n");
    QTest::newRow("PAM") << QByteArray("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\xFF\0\0");
    // Headers that claim pictures beyond the limits.
    QTest::newRow("PNG 100000x100000") << pngClaiming(100000, 100000);
    QTest::newRow("PNG 70000x1") << pngClaiming(70000, 1);
    QTest::newRow("BMP 100000x100000") << bmpClaiming(100000, 100000);
    QTest::newRow("BMP 100000 top-down") << bmpClaiming(100000, -100000);
    QTest::newRow("GIF 65535x65535") << gifClaiming(65535, 65535);
    QTest::newRow("PNM 100000x100000") << QByteArray("P6\n100000 100000\n255\n\0\0\0\0\0\0", 27);
    QTest::newRow("TIFF 100000x100000") << plainTiff(100000, 100000, 2, 3, QByteArray(30, '\0'));
    QTest::newRow("TIFF 70000x2") << plainTiff(70000, 2, 2, 3, QByteArray(30, '\0'));
    // Lab colours we do not convert are refused, never shown as RGB.
    QTest::newRow("TIFF CIELab, 16 bits") << tiffFile(1, 1, {{258, {16, 16, 16}}, {262, {8}}, {277, {3}}},
                                                      QByteArray("\xFF\xFF\x00\x3C\x00\x00", 6));
    // Sniffed as one format, holding something else.
    QTest::newRow("PNG signature, then PostScript") << QByteArray("\x89PNG\r\n\x1A\n%!PS-Adobe-3.0\n", 24);
    QTest::newRow("GIF signature, then MVG") << QByteArray("GIF89aviewbox 0 0 10 10\n");
    QTest::newRow("TIFF header, nothing else") << QByteArray("II*\0\x08\0\0\0", 8);
    QTest::newRow("RIFF WEBP, nothing else") << QByteArray("RIFF\x04\0\0\0WEBP", 12);
}

// No decoder gives a picture, whichever is asked, and none crashes.
void tst_decoders::refused()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(decodeJpeg(bytes).isNull());
    QVERIFY(decodePng(bytes).isNull());
    const MagickPicture pic = decodeWithMagick(bytes);
    QVERIFY(pic.image.isNull());
    QVERIFY(decodeWithQt(bytes).isNull());
}

void tst_decoders::damaged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QImage g = testsupport::gradient(120, 80);
    const QList<QPair<const char *, QByteArray>> files = {
        {"JPEG", encodeJpeg(g, 90)},       {"PNG", testsupport::qtWrite(g, "PNG")},
        {"BMP", testsupport::qtWrite(g, "BMP")},        {"PPM", testsupport::qtWrite(g, "PPM")},
        {"GIF", gif(40, 30, {1, 2})},      {"TIFF", plainTiff(20, 20, 2, 3, QByteArray(1200, '\x55'))},
    };
    for (const auto &[name, bytes] : files) {
        for (const double part : {0.05, 0.3, 0.6, 0.95})
            QTest::addRow("%s cut to %d%%", name, int(part * 100)) << bytes.left(int(bytes.size() * part));
        QByteArray scrambled = bytes;
        for (int i = 20; i < scrambled.size(); i += 7)
            scrambled[i] = char(scrambled[i] ^ 0x5A);
        QTest::addRow("%s scrambled", name) << scrambled;
    }
}

// Damaged files give a picture of the right kind or none; they never crash a decoder.
void tst_decoders::damaged()
{
    QFETCH(QByteArray, bytes);
    const QList<QImage> results = {decodeJpeg(bytes), decodePng(bytes), decodeWithMagick(bytes).image,
                                   decodeWithQt(bytes)};
    for (const QImage &img : results) {
        if (img.isNull())
            continue;
        QVERIFY(img.format() == QImage::Format_RGB32 || img.format() == QImage::Format_ARGB32);
        QVERIFY(img.width() > 0 && img.height() > 0);
    }
}

// Several loader threads decode at once.
void tst_decoders::magickFromManyThreads()
{
    const QList<QByteArray> inputs = {testsupport::qtWrite(testsupport::gradient(64, 48), "PNG"), gif(16, 16, {2}),
                                      plainTiff(8, 8, 2, 3, repeat(QByteArray("\x01\x02\x03", 3), 64)),
                                      testsupport::qtWrite(testsupport::gradient(30, 20), "BMP"),
                                      testsupport::jpegWithOrientation(testsupport::gradient(40, 30), 6),
                                      pngClaiming(100000, 100000)};
    QList<QImage> expected;
    for (const QByteArray &b : inputs)
        expected << decodeWithMagick(b).image;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 15; ++round) {
                const int i = (t + round) % int(inputs.size());
                if (decodeWithMagick(inputs[i]).image != expected[i])
                    ++mismatches;
            }
        });
    }
    for (std::thread &th : threads)
        th.join();
    QCOMPARE(mismatches.load(), 0);
    QVERIFY(expected.last().isNull());
}

void tst_decoders::dataEndingEarlyGivesNone_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // 35 bytes: a screen and frame of 65500 x 4096 (just within the pixel limit), two pixels.
    QByteArray shortGif("GIF89a\xDC\xFF\x00\x10\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF"
                        "\x2C\x00\x00\x00\x00\xDC\xFF\x00\x10\x00\x02\x02\x04\x00\x00\x3B", 35);
    QTest::newRow("GIF 65500 x 4096 of two pixels") << shortGif;
    QTest::newRow("GIF whose codes stop early") << gifClaiming(300, 200);
    const QByteArray whole = lzwGif(300, 200, 2);
    QTest::newRow("GIF cut in its data") << whole.left(whole.size() / 2);
    QTest::newRow("GIF cut before its last codes") << whole.chopped(10);
    // 64 bytes: an RLE BMP claiming 16384 x 16384 whose data is one run of two pixels.
    QTest::newRow("RLE BMP 16384 x 16384 of one run") << rleBmp(16384, 16384, QByteArray("\x02\x00", 2));
    QTest::newRow("RLE BMP ending after one of four rows")
        << rleBmp(8, 4, QByteArray("\x08\x01\x00\x00", 4));
    QTest::newRow("BMP missing its last rows") << testsupport::qtWrite(testsupport::gradient(30, 20), "BMP").chopped(200);
    const QByteArray png = testsupport::qtWrite(testsupport::gradient(120, 80), "PNG");
    QTest::newRow("PNG cut in its data") << png.left(png.size() * 7 / 10);
    QTest::newRow("PNG without its last bytes of data") << png.left(png.indexOf("IEND") - 8);
    QTest::newRow("PNG text chunk of 1.8 GB claimed") << textBombPng();
    QTest::newRow("PGM cut in its data") << QByteArray("P5\n3000 3000\n255\nabcdefgh");
    QTest::newRow("TIFF cut in its strip") << plainTiff(300, 200, 2, 3, QByteArray(1000, '\x55'));
}

// A file whose data ends before its picture does gives no picture, whichever decoder reads it
// (GraphicsMagick and Qt's reader would fill in the rest, the gigabyte of a claimed size too).
void tst_decoders::dataEndingEarlyGivesNone()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!rasterFormat(bytes).isEmpty());
    QVERIFY(decodeWithMagick(bytes).image.isNull());
    QVERIFY(decodeWithQt(bytes).isNull());
    QVERIFY(decodePng(bytes).isNull());
}

void tst_decoders::completeDataIsRead_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("colour");  // of the bottom-right pixel
    QTest::newRow("GIF, codes widening to 12 bits") << lzwGif(300, 200, 2) << QSize(300, 200) << QColor(Qt::blue);
    QTest::newRow("GIF, table cleared when full") << lzwGif(3000, 1000, 1) << QSize(3000, 1000) << QColor(Qt::green);
    // Rows: a run of 8 white, end of row; the last row ends the picture with its end code.
    const QByteArray row("\x08\x01\x00\x00", 4);
    QTest::newRow("RLE BMP with an end code") << rleBmp(8, 3, row + row + QByteArray("\x08\x01\x00\x01", 4))
                                             << QSize(8, 3) << QColor(Qt::white);
    QTest::newRow("RLE BMP ending with its last row") << rleBmp(8, 3, row + row + row) << QSize(8, 3)
                                                     << QColor(Qt::white);
    QTest::newRow("RLE BMP, absolute run and delta")
        << rleBmp(8, 2, QByteArray("\x00\x03\x01\x01\x01\x00\x05\x01\x00\x00" "\x00\x02\x02\x00\x06\x01\x00\x01", 18))
        << QSize(8, 2)
        << QColor(Qt::white);
}

// The test for data that ends early lets whole files through: GraphicsMagick and Qt read them.
void tst_decoders::completeDataIsRead()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(QColor, colour);
    for (const QImage &img : {decodeWithMagick(bytes).image, decodeWithQt(bytes)}) {
        QCOMPARE(img.size(), size);
        const QRgb p = img.pixel(size.width() - 1, size.height() - 1);
        QVERIFY2(near(p, colour.rgba(), 2), qPrintable(QString::number(p, 16)));
    }
}

void tst_decoders::magickMemoryLimit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");  // empty: refused
    QTest::addColumn<QColor>("colour");  // of the bottom-right pixel
    const QColor webp(0x10, 0x80, 0xF0);
    QTest::newRow("WebP 300 x 200") << webpOfSize(300, 200) << QSize(300, 200) << webp;
    QTest::newRow("WebP 10000 x 10000") << webpOfSize(10000, 10000) << QSize() << webp;
    QTest::newRow("WebP 16383 x 16383") << webpOfSize(16383, 16383) << QSize() << webp;
    QTest::newRow("GIF 10000 x 10000") << lzwGif(10000, 10000, 0) << QSize() << QColor();
    // The cache of a picture held through a colour map has two bytes of indexes a pixel more.
    QTest::newRow("GIF 9300 x 9200") << lzwGif(9300, 9200, 0) << QSize() << QColor();
    // BMP is read by our own reader straight into the picture, with no cache besides: within
    // the limit where GraphicsMagick's reader, which keeps the rows unpacked, was not.
    QByteArray rows;
    for (int y = 0; y < 9000; ++y)
        rows += repeat(QByteArray("\xFF\x01", 2), 35) + QByteArray("\x4B\x01\x00\x00", 4);
    QTest::newRow("RLE BMP 9000 x 9000") << rleBmp(9000, 9000, rows) << QSize(9000, 9000) << QColor(Qt::white);
}

// GraphicsMagick's 16-bit pixel cache and our 32-bit picture stay within one decode's limit:
// pictures whose cache would not fit are refused before any pixel is made (about 95
// megapixels, fewer for GIF, where a whole 16384 x 16384 picture took 3 GB).
void tst_decoders::magickMemoryLimit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(QColor, colour);
    const QImage img = decodeWithMagick(bytes).image;
    QCOMPARE(img.size(), size.isValid() ? size : QSize(0, 0));
    if (size.isValid())
        QVERIFY(near(img.pixel(size.width() - 1, size.height() - 1), colour.rgba(), 2));
}

void tst_decoders::readAsOtherReadersDo_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("expected");  // the upright picture, alpha and all
    QTest::addColumn<int>("tolerance");    // per channel

    // PNG: a wrong checksum alone leaves the picture readable.
    const QImage g = testsupport::gradient(23, 11);
    const QByteArray png = testsupport::qtWrite(g, "PNG");
    QTest::newRow("PNG, wrong IDAT checksum") << wrongChecksum(png, "IDAT") << g << 0;
    QTest::newRow("PNG, wrong IHDR checksum") << wrongChecksum(png, "IHDR") << g << 0;

    // BMP. Bottom-up rows unless the height is negative.
    const QRgb red = qRgb(255, 0, 0), green = qRgb(0, 255, 0), blue = qRgb(0, 0, 255), white = qRgb(255, 255, 255);
    const QRgb clear = qRgba(0, 0, 0, 0);
    QTest::newRow("BMP 32 bits, fourth byte zero")
        << bmpFile(40, 2, 2, 32, 0, {}, {}, bmpRows({{0x0000FF, 0xFFFFFF}, {0xFF0000, 0x00FF00}}, 4))
        << picture({{red, green}, {blue, white}}, false) << 0;
    QTest::newRow("BMP 32 bits, fourth byte set")
        << bmpFile(40, 2, 2, 32, 0, {}, {}, bmpRows({{0x800000FF, 0x01FFFFFF}, {0xFFFF0000, 0x1000FF00}}, 4))
        << picture({{red, green}, {blue, white}}, false) << 0;
    QTest::newRow("BMP 32 bits, alpha mask in a V5 header")
        << bmpFile(124, 2, 1, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {}, bmpRows({{0x80FF0000, 0x00FFFFFF}}, 4))
        << picture({{qRgba(255, 0, 0, 0x80), qRgba(255, 255, 255, 0)}}, true) << 0;
    // 5-6-5: 16 of 31 is 132, 32 of 63 is 130.
    QTest::newRow("BMP 16 bits, 5-6-5 bit fields")
        << bmpFile(40, 2, 1, 16, 3, {0xF800, 0x07E0, 0x001F}, {}, bmpRows({{0xFFFF, 0x8410}}, 2))
        << picture({{white, qRgb(132, 130, 132)}}, false) << 0;
    QTest::newRow("BMP 16 bits, 1-5-5-5 with alpha, V3 header, top-down")
        << bmpFile(56, 2, -2, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, {},
                   bmpRows({{0xFFFF, 0x7FFF}, {0x801F, 0x83E0}}, 2))
        << picture({{white, qRgba(255, 255, 255, 0)}, {blue, green}}, true) << 0;
    QTest::newRow("BMP 32 bits, bit fields, V3 header, top-down")
        << bmpFile(56, 2, -2, 32, 3, {0xFF000000, 0xFF0000, 0xFF00, 0}, {},
                   bmpRows({{0xFF000000, 0x00FF0000}, {0x0000FF00, 0xFFFFFF00}}, 4))
        << picture({{red, green}, {blue, white}}, false) << 0;
    const QByteArray palette4("\x00\x00\xFF\x00" "\x00\xFF\x00\x00" "\xFF\x00\x00\x00" "\xFF\xFF\xFF\x00", 16);
    QTest::newRow("OS/2 2.x BMP, 8-bit palette")
        << bmpFile(64, 2, 2, 8, 0, {}, palette4, QByteArray("\x02\x03\x00\x00" "\x00\x01\x00\x00", 8))
        << picture({{red, green}, {blue, white}}, false) << 0;
    QTest::newRow("OS/2 1.x BMP, 4-bit palette")
        << bmpFile(12, 3, 1, 4, 0, {}, QByteArray("\x00\x00\xFF" "\x00\xFF\x00" "\xFF\x00\x00", 9),
                   QByteArray("\x21\x00\x00\x00", 4))
        << picture({{blue, green, red}}, false) << 0;
    // The pixel-data offset pointing at the end of the header, the palette right after it: the
    // palette is still read (the pixels from the offset, here the palette's own bytes), as the
    // other readers do.
    QTest::newRow("BMP, pixel data offset at the palette")
        << bmpFile(40, 4, 2, 8, 0, {}, palette4, QByteArray(8, '\x01'), 54)
        << picture({{red, qRgb(0, 0, 0), red, red}, {red, red, qRgb(0, 0, 0), red}}, false) << 0;
    QTest::newRow("BMP RLE4, a delta skipping pixels")
        << bmpFile(40, 4, 2, 4, 2, {}, palette4, QByteArray("\x04\x01\x00\x00" "\x00\x02\x02\x00\x02\x33\x00\x01", 12))
        << picture({{clear, clear, white, white}, {red, green, red, green}}, true) << 0;

    // GIF: the logical screen, with the first frame at its place.
    QTest::newRow("GIF, frame at an offset in its screen")
        << gifOnScreen(QSize(5, 3), QRect(3, 1, 2, 2), 2)
        << picture({{clear, clear, clear, clear, clear}, {clear, clear, clear, blue, blue},
                    {clear, clear, clear, blue, blue}}, true) << 0;
    QTest::newRow("GIF, frame reaching past its screen")
        << gifOnScreen(QSize(2, 2), QRect(1, 0, 2, 1), 0) << picture({{clear, red, red}, {clear, clear, clear}}, true)
        << 0;

    // TIFF.
    auto greyRow = [](const QList<int> &values) {
        QList<QRgb> row;
        for (const int v : values)
            row << qRgb(v, v, v);
        return picture({row}, false);
    };
    QByteArray s16;
    for (const qint16 v : {qint16(-32768), qint16(-1), qint16(0), qint16(32767)})
        le16(s16, quint16(v));
    QTest::newRow("TIFF grey, signed 16 bits")
        << tiffFile(4, 1, {{258, {16}}, {262, {1}}, {277, {1}}, {339, {2}}}, s16) << greyRow({0, 127, 128, 255}) << 1;
    // Signed 8-bit samples: their bytes as they stand, as ImageMagick and GraphicsMagick show them
    // (the pictures written so are photographs whose bytes were labelled signed).
    QTest::newRow("TIFF grey, signed 8 bits")
        << tiffFile(4, 1, {{258, {8}}, {262, {1}}, {277, {1}}, {339, {2}}}, QByteArray("\x80\xFF\x00\x7F", 4))
        << greyRow({128, 255, 0, 127}) << 0;
    QTest::newRow("TIFF RGB, signed 8 bits")
        << tiffFile(1, 1, {{258, {8, 8, 8}}, {262, {2}}, {277, {3}}, {339, {2, 2, 2}}}, QByteArray("\x7F\x80\x00", 3))
        << picture({{qRgb(127, 128, 0)}}, false) << 0;
    {
        // Tiled, 20 by 18: a ramp whose dark end stays dark.
        QByteArray ramp;
        QList<int> values;
        for (int x = 0; x < 20; ++x)
            values << x * 13;
        for (int y = 0; y < 18; ++y)
            for (const int v : values)
                ramp += char(v);
        QList<QList<QRgb>> rows;
        for (int y = 0; y < 18; ++y) {
            QList<QRgb> row;
            for (const int v : values)
                row << qRgb(v, v, v);
            rows << row;
        }
        QTest::newRow("TIFF grey, signed 8 bits, tiled")
            << libtiffFile(20, 18, 1, 8, [](TIFF *t) {
                   TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
                   TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
               }, ramp, true)
            << picture(rows, false) << 0;
    }
    // Signed 8-bit CMYK, tiled: the inks as they stand (no ink, full cyan, half cyan, full magenta,
    // full black, half black), as ImageMagick shows them.
    {
        const QByteArray inks("\x00\x00\x00\x00" "\xFF\x00\x00\x00" "\x80\x00\x00\x00" "\x00\xFF\x00\x00"
                              "\x00\x00\x00\xFF" "\x00\x00\x00\x7F", 24);
        const QList<QRgb> row = {white, qRgb(0, 255, 255), qRgb(127, 255, 255), qRgb(255, 0, 255), qRgb(0, 0, 0),
                                 qRgb(128, 128, 128)};
        QTest::newRow("TIFF CMYK, signed 8 bits, tiled")
            << libtiffFile(6, 2, 4, 8, [](TIFF *t) {
                   TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
                   TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
               }, inks + inks, true)
            << picture({row, row}, false) << 1;
    }
    // LogLuv and LogL (SGILOG compression; libtiff writes them with signed 16-bit samples and
    // decodes them into 8 bits itself): a grey ramp of Y 0, 0.2 .. 1 in D65's white. The colours
    // are ImageMagick's (GraphicsMagick's are the same); LogL is libtiff's 256 * sqrt(Y).
    {
        QList<float> xyz, y;
        for (int x = 0; x < 6; ++x) {
            const float v = float(x) / 5;
            xyz << v * 0.9505f << v << v * 1.089f;
            y << v;
        }
        auto logLuv = [](int compression, int photometric) {
            return [compression, photometric](TIFF *t) {
                TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
                TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
                TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
            };
        };
        QTest::newRow("TIFF LogLuv 32 bits")
            << libtiffFile(6, 1, 3, 32, logLuv(COMPRESSION_SGILOG, PHOTOMETRIC_LOGLUV), floats(xyz))
            << picture({{qRgb(0, 0, 0), 0xFF697577, 0xFF94A6A8, 0xFFB6CBCE, 0xFFD2EAEE, 0xFFEBFFFF}}, false) << 2;
        QTest::newRow("TIFF LogLuv 24 bits")
            << libtiffFile(6, 1, 3, 32, logLuv(COMPRESSION_SGILOG24, PHOTOMETRIC_LOGLUV), floats(xyz))
            << picture({{qRgb(0, 0, 0), 0xFF6A7476, 0xFF92A6AB, 0xFFB3CBCD, 0xFFCFEBF3, 0xFFE8FFFF}}, false) << 6;
        QTest::newRow("TIFF LogL")
            << libtiffFile(6, 1, 1, 32, logLuv(COMPRESSION_SGILOG, PHOTOMETRIC_LOGL), floats(y))
            << greyRow({0, 114, 161, 198, 228, 255}) << 1;
    }
    QTest::newRow("TIFF grey, unspecified extra sample")
        << tiffFile(2, 1, {{258, {8, 8}}, {262, {1}}, {277, {2}}, {338, {0}}}, QByteArray("\xC8\x00\x64\x80", 4))
        << greyRow({200, 100}) << 0;
    QTest::newRow("TIFF grey, associated alpha")
        << tiffFile(2, 1, {{258, {8, 8}}, {262, {1}}, {277, {2}}, {338, {1}}}, QByteArray("\x64\x80\xC8\xFF", 4))
        << picture({{qRgba(199, 199, 199, 128), qRgba(200, 200, 200, 255)}}, true) << 1;
    QTest::newRow("TIFF grey, unassociated alpha")
        << tiffFile(2, 1, {{258, {8, 8}}, {262, {1}}, {277, {2}}, {338, {2}}}, QByteArray("\xC8\x80\xC8\xFF", 4))
        << picture({{qRgba(200, 200, 200, 128), qRgba(200, 200, 200, 255)}}, true) << 0;
    // L* 100, 0, 50 and 50 with a* +60 / -60: white, black, the middle grey, a pink and a green.
    const QImage lab = picture({{white, qRgb(0, 0, 0), qRgb(119, 119, 119), qRgb(206, 63, 122), qRgb(0, 143, 117)}}, false);
    QTest::newRow("TIFF CIELab")
        << tiffFile(5, 1, {{258, {8, 8, 8}}, {262, {8}}, {277, {3}}},
                    QByteArray("\xFF\x00\x00" "\x00\x00\x00" "\x80\x00\x00" "\x80\x3C\x00" "\x80\xC4\x00", 15))
        << lab << 3;

    // JPEG whose embedded profile names a colour space outside every known one: the picture as
    // decoded without it.
    {
        const QByteArray plain = testsupport::qtWrite(g, "JPEG");
        QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
        icc.replace(16, 4, QByteArray(4, '\xFF'));
        QByteArray app2("\xFF\xE2", 2);
        app2 += char((icc.size() + 16) >> 8);
        app2 += char((icc.size() + 16) & 0xFF);
        app2 += QByteArray("ICC_PROFILE\0\x01\x01", 14) + icc;
        QTest::newRow("JPEG, profile of an unknown colour space")
            << plain.left(2) + app2 + plain.mid(2) << decodeJpeg(plain) << 0;
    }

    // WebP: the EXIF orientation applied, as for JPEG.
    const QImage q = quadrants(8, 6);
    for (int o = 1; o <= 8; ++o)
        QTest::addRow("WebP, orientation %d", o) << webpWithOrientation(q, o) << applyOrientation(q, o) << 0;
    // An animated WebP: its first frame on its canvas.
    const QImage second = testsupport::solid(6, 4, Qt::red);
    QTest::newRow("WebP, animated") << animatedWebp(6, 4, {{QPoint(2, 2), testsupport::solid(2, 2, Qt::blue)},
                                                           {QPoint(0, 0), second}})
                                    << picture({{clear, clear, clear, clear, clear, clear},
                                                {clear, clear, clear, clear, clear, clear},
                                                {clear, clear, blue, blue, clear, clear},
                                                {clear, clear, blue, blue, clear, clear}}, true)
                                    << 0;
}

// Files that other readers read are read as they read them, through the loader's own chain.
void tst_decoders::readAsOtherReadersDo()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, expected);
    QFETCH(int, tolerance);
    QTemporaryDir dir;
    const QString path = testsupport::writeFile(dir.filePath(QStringLiteral("picture")), bytes);
    QString decoder;
    const QImage img = PictureStuff::GetAsCorrectedPicture(path, &decoder);
    QCOMPARE(img.size(), expected.size());
    QCOMPARE(img.hasAlphaChannel(), expected.hasAlphaChannel());
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y), e = expected.pixel(x, y);
            const bool same = qAlpha(p) == 0 && qAlpha(e) == 0;
            QVERIFY2(same || near(p, e, tolerance),
                     qPrintable(QStringLiteral("(%1, %2): %3, not %4 (%5)").arg(x).arg(y)
                                    .arg(p, 8, 16, QLatin1Char('0')).arg(e, 8, 16, QLatin1Char('0')).arg(decoder)));
        }
}

void tst_decoders::headerSizeIsDecodedSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const QImage g = testsupport::gradient(30, 20);
    const QByteArray jpeg = testsupport::qtWrite(g, "JPEG");
    // libjpeg passes over stray bytes before a marker (with a warning); so does the header's walk.
    const qsizetype second = 4 + (uchar(jpeg[4]) << 8 | uchar(jpeg[5]));  // after the first segment
    QTest::newRow("JPEG, stray bytes before a marker")
        << jpeg.left(second) + QByteArray("\x00\x11\x22", 3) + jpeg.mid(second);
    QTest::newRow("GIF, frame reaching past its screen") << gifOnScreen(QSize(2, 2), QRect(1, 0, 2, 1), 0);
    QTest::newRow("BMP, OS/2 1.x header")
        << bmpFile(12, 3, 1, 4, 0, {}, QByteArray("\x00\x00\xFF" "\x00\xFF\x00" "\xFF\x00\x00", 9), QByteArray(4, '\x21'));
    QTest::newRow("BMP, top-down") << bmpFile(40, 2, -3, 24, 0, {}, {}, QByteArray(24, '\x40'));
    auto grey = [](TIFF *t) { TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK); };
    // libtiff writes the directory after the pixels.
    QTest::newRow("TIFF, directory at the end") << libtiffFile(7, 5, 1, 8, grey, QByteArray(35, '\x60'));
    QTest::newRow("BigTIFF") << libtiffFile(7, 5, 1, 8, grey, QByteArray(35, '\x60'), false, "w8");
}

// The memory estimate reads each format's header with the decoders' own reader: what it counts
// is the picture they make.
void tst_decoders::headerSizeIsDecodedSize()
{
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = testsupport::writeFile(dir.filePath(QStringLiteral("picture")), bytes);
    PictureHeader header;
    QVERIFY(readPictureHeader(path, &header));
    const QImage img = PictureStuff::GetAsCorrectedPicture(path);
    QVERIFY(!img.isNull());
    QCOMPARE(QSize(int(header.width), int(header.height)), img.size());
}

void tst_decoders::nothingThatIsNotThere_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // 27 bytes: a 16000 x 16000 GIF whose LZW minimum code size is 0, so no code is a pixel.
    QByteArray codeSize0("GIF89a\x80\x3E\x80\x3E\x00\x00\x00" "\x2C\x00\x00\x00\x00\x80\x3E\x80\x3E\x00"
                         "\x00\x01\x00\x00\x3B", 27);
    QTest::newRow("GIF, LZW minimum code size 0") << codeSize0;
    QTest::newRow("BMP of 16000 x 16000, its pixel data past the end")
        << bmpFile(40, 16000, 16000, 24, 0, {}, {}, QByteArray(16, '\x7F'), 1 << 20);
    QTest::newRow("BMP of 4000 x 3000 with a V5 header, its pixel data past the end")
        << bmpFile(124, 4000, 3000, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0}, {}, QByteArray(16, '\x7F'), 0x7FFFFFFF);
    QTest::newRow("BMP RLE8, its pixel data past the end")
        << bmpFile(40, 3000, 3000, 8, 1, {}, QByteArray(8, '\0'), QByteArray("\x02\x00\x00\x01", 4), 5000);
    // Sides and depth whose row sizes multiplied by the height pass 64 bits.
    QTest::newRow("BMP of 2^31 - 1 square at 65535 bits")
        << bmpFile(40, 0x7FFFFFFF, 0x7FFFFFFF, 65535, 0, {}, {}, QByteArray(64, '\x7F'));
    // A wrong checksum does not make damaged data readable.
    QByteArray png = wrongChecksum(testsupport::qtWrite(testsupport::gradient(23, 11), "PNG"), "IDAT");
    png[png.indexOf("IDAT") + 4] = 0;  // the zlib header: no known compression method
    QTest::newRow("PNG, wrong checksum and damaged data") << png;
}

// Data that is not there gives no picture, on every route and through the loader.
void tst_decoders::nothingThatIsNotThere()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(!rasterFormat(bytes).isEmpty());
    QVERIFY(decodeWithMagick(bytes).image.isNull());
    QVERIFY(decodeWithQt(bytes).isNull());
    QVERIFY(decodePng(bytes).isNull());
    QTemporaryDir dir;
    const QString path = testsupport::writeFile(dir.filePath(QStringLiteral("picture")), bytes);
    QVERIFY(PictureStuff::GetAsCorrectedPicture(path).isNull());
    QVERIFY(PictureStuff::GetThumbnailSource(path).image.isNull());
}

QTEST_GUILESS_MAIN(tst_decoders)
#include "tst_decoders.moc"
