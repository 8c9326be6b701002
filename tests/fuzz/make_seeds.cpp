// Writes the fuzz target's seed corpus into a folder: one small picture in each variant of the
// formats the decoders read, made with Qt's writers, GraphicsMagick and a few hand-written bytes.
//
//   kestrova-fuzz-seeds DIR

#include "imaging/Imaging.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <Magick++.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <list>
#include <string>

namespace {

// The seed pictures are 24 by 16 pixels. Some hand-made seeds reuse these sizes, such as the WebP
// canvas and the GIF screen that holds a smaller frame.
constexpr int kWidth = 24, kHeight = 16;

// A picture whose colours change along both axes, with a partly transparent corner.
QImage sample(bool alpha)
{
    QImage img(kWidth, kHeight, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Only the alpha picture has a partly transparent corner: for x below 8 and y below 8
            // its alpha is 96, and every other pixel is opaque.
            const int a = alpha && x < kWidth / 3 && y < kHeight / 2 ? 96 : 255;
            // Red runs from 0 at x = 0 to 255 at x = 23, and green does the same over y. Blue is
            // six times x + y, which reaches 228 in the far corner (23 + 15 = 38).
            img.setPixel(x, y, qRgba(x * 255 / (kWidth - 1), y * 255 / (kHeight - 1), (x + y) * 6 % 256, a));
        }
    return img;
}

// Encodes into a QBuffer over the returned array. setUp runs after the writer has its format and
// before it writes, so it can set format options.
QByteArray qtWrite(const QImage &img, const char *format, const std::function<void(QImageWriter &)> &setUp = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (setUp)
        setUp(writer);
    // A failed write gives empty bytes, which save counts as a seed that could not be made.
    if (!writer.write(img))
        return QByteArray();
    return bytes;
}

// The picture through GraphicsMagick in format, after setUp has set the options.
QByteArray magickWrite(const QImage &img, const std::string &format,
                       const std::function<void(Magick::Image &)> &setUp = {})
{
    try {
        // The conversion to ARGB32 gives every pixel an alpha value to copy, whatever the source
        // format.
        const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
        Magick::Image image(Magick::Geometry(unsigned(argb.width()), unsigned(argb.height())), Magick::Color("white"));
        // modifyImage is called before the pixels are written one by one, so that the writes go to
        // a copy of the image held by this object alone.
        image.modifyImage();
        // The alpha channel is switched on only when the source picture has one, so opaque seeds
        // are written without alpha.
        image.matte(argb.hasAlphaChannel() && img.hasAlphaChannel());
        for (int y = 0; y < argb.height(); ++y)
            for (int x = 0; x < argb.width(); ++x) {
                const QRgb p = argb.pixel(x, y);
                Magick::ColorRGB c(qRed(p) / 255.0, qGreen(p) / 255.0, qBlue(p) / 255.0);
                // GraphicsMagick's value here is the inverse of Qt's alpha. An opaque pixel gives
                // 0.0, and the corner's alpha of 96 gives about 0.62.
                c.alpha(1.0 - qAlpha(p) / 255.0);
                image.pixelColor(unsigned(x), unsigned(y), c);
            }
        image.magick(format);
        // The depth is set before setUp runs, so a setUp can still raise it, as rgb16.tif does
        // with 16.
        image.depth(8);
        if (setUp)
            setUp(image);
        Magick::Blob blob;
        image.write(&blob);
        return QByteArray(static_cast<const char *>(blob.data()), qsizetype(blob.length()));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "GraphicsMagick could not write %s: %s\n", format.c_str(), e.what());
        return QByteArray();
    }
}

// Writes the low 16 bits of v as two bytes, most significant first when big is set.
void put16(QByteArray &b, quint32 v, bool big)
{
    if (big) {
        b += char((v >> 8) & 0xFF);
        b += char(v & 0xFF);
    } else {
        b += char(v & 0xFF);
        b += char((v >> 8) & 0xFF);
    }
}

// Writes 32 bits as two halves in the byte order asked for. For 0x01020304, big gives 01 02 03 04
// and little gives 04 03 02 01.
void put32(QByteArray &b, quint32 v, bool big)
{
    put16(b, big ? v >> 16 : v & 0xFFFF, big);
    put16(b, big ? v & 0xFFFF : v >> 16, big);
}

// JPEG bytes with an APP1 EXIF segment holding one Orientation entry, right after SOI.
QByteArray withOrientation(const QByteArray &jpeg, int orientation, bool bigEndian)
{
    // The TIFF byte-order mark comes first, and every later field follows its order. The explicit
    // length of 4 keeps the embedded zero bytes.
    QByteArray tiff(bigEndian ? "MM\0*" : "II*\0", 4);
    put32(tiff, 8, bigEndian);             // first IFD
    put16(tiff, 1, bigEndian);             // one entry
    put16(tiff, 0x0112, bigEndian);        // Orientation
    put16(tiff, 3, bigEndian);             // SHORT
    put32(tiff, 1, bigEndian);             // one value
    // A SHORT value fills the first two bytes of the entry's four-byte value field, and the next
    // put16 pads the other two.
    put16(tiff, quint32(orientation), bigEndian);
    put16(tiff, 0, bigEndian);
    put32(tiff, 0, bigEndian);             // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1("\xFF\xE1", 2);
    // A JPEG segment length is always big-endian and counts its own two bytes but not the marker.
    // The 32-byte payload here gives 34.
    put16(app1, quint32(payload.size() + 2), true);
    // The segment goes straight after the two-byte SOI marker, ahead of all the encoder's own
    // segments.
    return jpeg.left(2) + app1 + payload + jpeg.mid(2);
}

// A BMP with an info header of headerSize bytes (masks from its byte 40 on where it has room,
// after it for a 40-byte one), a palette and rows as given.
QByteArray bmp(int headerSize, qint32 w, qint32 h, int bpp, quint32 compression, const QList<quint32> &masks,
               const QByteArray &palette, const QByteArray &rows)
{
    // The info header starts with its own size, then the width and height. A negative height, such
    // as v3-topdown's -2, is stored as its 32-bit two's complement.
    QByteArray info;
    put32(info, quint32(headerSize), false);
    put32(info, quint32(w), false);
    put32(info, quint32(h), false);
    put16(info, 1, false);
    put16(info, quint32(bpp), false);
    put32(info, compression, false);
    put32(info, quint32(rows.size()), false);
    put32(info, 2835, false);
    put32(info, 2835, false);
    put32(info, quint32(palette.size() / 4), false);
    put32(info, 0, false);
    // Masks are written inside the header only while they fit. With headerSize 56, all four fit
    // after byte 40, and with 40 none do.
    for (int i = 0; i < masks.size() && info.size() + 4 <= headerSize; ++i)
        put32(info, masks[i], false);
    // Pads the header with zeros up to headerSize, so a 64-byte header with no masks is 24 zero
    // bytes past byte 40.
    info.append(headerSize - info.size(), '\0');
    QByteArray after;
    // A 40-byte header carries its masks straight after itself, which is where bitfields565.bmp
    // gets its three masks.
    if (headerSize == 40)
        for (const quint32 m : masks)
            put32(after, m, false);
    // The pixel offset is the 14-byte file header plus everything before the rows. The file size
    // field adds the rows to it.
    const quint32 offset = 14 + quint32(info.size() + after.size() + palette.size());
    QByteArray b("BM", 2);
    put32(b, offset + quint32(rows.size()), false);
    put32(b, 0, false);
    put32(b, offset, false);
    return b + info + after + palette + rows;
}

// An uncompressed little-endian TIFF of one strip: the size and strip tags, then the given SHORT
// tags (in ascending order, each of one value, or of several stored after the IFD).
QByteArray tiff(quint32 w, quint32 h, const QList<QPair<quint16, QList<quint32>>> &tags, const QByteArray &pixels)
{
    // Six tags are always written: width, height, compression 1 (none), strip offset, rows per
    // strip and strip byte count.
    const int count = 6 + int(tags.size());
    // The IFD ends after the 8-byte header, the 2-byte entry count, 12 bytes per entry and the
    // 4-byte next-IFD offset. With ten entries it ends at byte 134.
    const quint32 ifdEnd = 8 + 2 + quint32(count) * 12 + 4;
    QByteArray extra, entries;
    auto entry = [&](quint16 tag, quint16 type, const QList<quint32> &values, quint32 dataAt) {
        put16(entries, tag, false);
        put16(entries, type, false);
        put32(entries, quint32(values.size()), false);
        // A SHORT tag with more than two values cannot fit in the four-byte field. It points past
        // the IFD instead, at the place its values take in extra.
        if (type == 3 && values.size() > 2) {
            put32(entries, ifdEnd + quint32(extra.size()), false);
            for (const quint32 v : values)
                put16(extra, v, false);
        } else if (type == 3) {
            put16(entries, values[0], false);
            put16(entries, values.size() > 1 ? values[1] : 0, false);
        } else {
            // The strip offset entry gets the pixels' position, not its placeholder value of 0.
            // The other LONG tags store their single value.
            put32(entries, tag == 273 ? dataAt : values[0], false);
        }
    };
    QList<QPair<quint16, QList<quint32>>> all = {{256, {w}}, {257, {h}}, {259, {1}}, {273, {0}}, {278, {h}},
                                                 {279, {quint32(pixels.size())}}};
    all += tags;
    // TIFF wants the IFD's entries in ascending tag order. Sorting here also keeps the order of
    // the out-of-line values, as laid down in extra, the same as the order of the entries that
    // point to them.
    std::sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    // All out-of-line values are measured first so the pixels can go after them. For signed8-cmyk,
    // two four-value tags add 16 bytes, so the strip starts at 134 + 16 = 150.
    quint32 extraSize = 0;
    for (const auto &[tag, values] : all)
        if (tag != 256 && tag != 257 && tag != 273 && tag != 278 && tag != 279 && values.size() > 2)
            extraSize += quint32(values.size()) * 2;
    for (const auto &[tag, values] : all) {
        const bool isLong = tag == 256 || tag == 257 || tag == 273 || tag == 278 || tag == 279;
        entry(tag, isLong ? 4 : 3, values, ifdEnd + extraSize);
    }
    QByteArray t("II*\0", 4);
    put32(t, 8, false);
    put16(t, quint32(count), false);
    t += entries;
    put32(t, 0, false);
    // The layout is header, IFD, out-of-line values, then the single strip, matching the offsets
    // computed above.
    return t + extra + pixels;
}

QByteArray riffChunk(const char *fourcc, const QByteArray &data)
{
    QByteArray c(fourcc, 4);
    put32(c, quint32(data.size()), false);
    c += data;
    // RIFF chunks are padded to an even length with a zero byte. The size field keeps the unpadded
    // length.
    if (data.size() % 2)
        c += '\0';
    return c;
}

// Writes the low 24 bits little-endian, the width the WebP extended header uses for its fields.
void put24(QByteArray &b, quint32 v)
{
    put16(b, v & 0xFFFF, false);
    b += char((v >> 16) & 0xFF);
}

// A WebP with the extended header over the chunks given.
QByteArray extendedWebp(int w, int h, uchar flags, const QByteArray &chunks)
{
    QByteArray vp8x(1, char(flags));
    vp8x += QByteArray(3, '\0');
    // The canvas width and height are stored less one, so a 24 by 16 canvas is written as 23 and
    // 15.
    put24(vp8x, quint32(w - 1));
    put24(vp8x, quint32(h - 1));
    const QByteArray body = QByteArray("WEBP") + riffChunk("VP8X", vp8x) + chunks;
    QByteArray riff("RIFF");
    put32(riff, quint32(body.size()), false);
    return riff + body;
}

}  // namespace

int main(int argc, char **argv)
{
    // A wrong argument count exits with 2, kept apart from the 1 that means seeds or the folder
    // could not be made.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    // GraphicsMagick is set up once here, before the first magickWrite.
    Magick::InitializeMagick(argv[0]);

    const QImage opaque = sample(false), alpha = sample(true);
    int written = 0, failed = 0;
    // Counts successes and failures instead of stopping, so one run reports every seed that could
    // not be made.
    auto save = [&](const char *name, const QByteArray &bytes) {
        if (bytes.isEmpty()) {
            std::fprintf(stderr, "no bytes for %s\n", name);
            ++failed;
            return;
        }
        QFile f(dir + QLatin1Char('/') + QLatin1String(name));
        // A short write counts as a failure, as a failed open does.
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", name);
            ++failed;
            return;
        }
        ++written;
    };

    // JPEG: each orientation, both byte orders, progressive, grey, CMYK, 4:4:4.
    const QByteArray jpeg = imaging::encodeJpeg(opaque, 90);
    save("plain.jpg", jpeg);
    for (int v = 1; v <= 8; ++v)
        save(qPrintable(QStringLiteral("orientation-%1.jpg").arg(v)), withOrientation(jpeg, v, true));
    save("orientation-6-le.jpg", withOrientation(jpeg, 6, false));
    save("progressive.jpg", qtWrite(opaque, "jpeg", [](QImageWriter &w) { w.setProgressiveScanWrite(true); }));
    save("grey.jpg", qtWrite(opaque.convertToFormat(QImage::Format_Grayscale8), "jpeg"));
    save("cmyk.jpg", magickWrite(opaque, "JPEG", [](Magick::Image &i) { i.type(Magick::ColorSeparationType); }));
    save("444.jpg", magickWrite(opaque, "JPEG", [](Magick::Image &i) { i.defineValue("jpeg", "sampling-factor", "1x1"); }));
    {
        // An embedded profile whose colour space is none that Little CMS names (0xFFFFFFFF).
        QByteArray icc = QColorSpace(QColorSpace::SRgb).iccProfile();
        // Bytes 16 to 19 of an ICC profile header hold its data colour space. The size check keeps
        // the replace inside the profile.
        if (icc.size() > 20)
            icc.replace(16, 4, QByteArray(4, '\xFF'));
        // The 12-byte name with its terminating zero is followed by this chunk's number and the
        // chunk count, here one of one.
        const QByteArray payload = QByteArray("ICC_PROFILE\0\x01\x01", 14) + icc;
        QByteArray app2("\xFF\xE2", 2);
        put16(app2, quint32(payload.size() + 2), true);
        // A profile too short to change gives empty bytes, so the seed is counted as failed rather
        // than written unchanged.
        save("unknown-colour-space.jpg", icc.size() > 20 ? jpeg.left(2) + app2 + payload + jpeg.mid(2) : QByteArray());
    }

    // PNG: 8 and 16 bits, alpha, grey, palette with transparency, 1 bit, interlaced, text.
    save("rgb8.png", qtWrite(opaque.convertToFormat(QImage::Format_RGB888), "png"));
    save("rgba8.png", qtWrite(alpha, "png"));
    save("rgba16.png", qtWrite(alpha.convertToFormat(QImage::Format_RGBA64), "png"));
    save("grey16.png", qtWrite(opaque.convertToFormat(QImage::Format_Grayscale16), "png"));
    save("palette.png", qtWrite(alpha.convertToFormat(QImage::Format_Indexed8), "png"));
    save("mono.png", qtWrite(opaque.convertToFormat(QImage::Format_Mono), "png"));
    save("interlaced.png", magickWrite(alpha, "PNG", [](Magick::Image &i) { i.interlaceType(Magick::LineInterlace); }));
    {
        QImage texted = opaque;
        texted.setText(QStringLiteral("Comment"), QStringLiteral("a seed"));
        save("text.png", qtWrite(texted, "png"));
    }

    // GIF: one frame, transparent, interlaced, two frames.
    save("still.gif", magickWrite(opaque, "GIF"));
    save("transparent.gif", magickWrite(alpha, "GIF"));
    save("interlaced.gif", magickWrite(opaque, "GIF", [](Magick::Image &i) { i.interlaceType(Magick::LineInterlace); }));
    try {
        std::list<Magick::Image> frames;
        for (const char *colour : {"red", "blue"}) {
            Magick::Image frame(Magick::Geometry(kWidth, kHeight), Magick::Color(colour));
            frame.magick("GIF");
            frame.animationDelay(10);
            frames.push_back(frame);
        }
        Magick::Blob gifBlob;
        // Writing the frames together into one blob, with adjoin set, makes a single file with two
        // frames.
        Magick::writeImages(frames.begin(), frames.end(), &gifBlob, true);
        save("animated.gif", QByteArray(static_cast<const char *>(gifBlob.data()), qsizetype(gifBlob.length())));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "animated GIF: %s\n", e.what());
        ++failed;
    }

    // BMP: 24 bits, palette, 32 bits with alpha.
    save("rgb24.bmp", qtWrite(opaque, "bmp"));
    save("palette.bmp", qtWrite(opaque.convertToFormat(QImage::Format_Indexed8), "bmp"));
    save("argb32.bmp", magickWrite(alpha, "BMP"));

    // TIFF: uncompressed, LZW, deflate, 16 bits, CMYK, alpha.
    save("plain.tif", magickWrite(opaque, "TIFF", [](Magick::Image &i) { i.compressType(Magick::NoCompression); }));
    save("lzw.tif", magickWrite(opaque, "TIFF", [](Magick::Image &i) { i.compressType(Magick::LZWCompression); }));
    save("deflate-alpha.tif", magickWrite(alpha, "TIFF", [](Magick::Image &i) { i.compressType(Magick::ZipCompression); }));
    save("rgb16.tif", magickWrite(opaque, "TIFF", [](Magick::Image &i) { i.depth(16); }));
    save("cmyk.tif", magickWrite(opaque, "TIFF", [](Magick::Image &i) { i.type(Magick::ColorSeparationType); }));

    // WebP: lossy, lossless with alpha.
    save("lossy.webp", magickWrite(opaque, "WEBP", [](Magick::Image &i) { i.quality(75); }));
    save("lossless.webp", magickWrite(alpha, "WEBP", [](Magick::Image &i) { i.defineValue("webp", "lossless", "true"); }));

    // BMP kinds of our own reader: bit fields, the fourth byte of BI_RGB, headers, RLE.
    save("bitfields565.bmp", bmp(40, 2, 2, 16, 3, {0xF800, 0x07E0, 0x001F}, {}, QByteArray("\xFF\xFF\x10\x84\x1F\x00\xE0\x07", 8)));
    save("rgbx32.bmp", bmp(40, 2, 1, 32, 0, {}, {}, QByteArray("\x00\x00\xFF\x80\xFF\xFF\xFF\x01", 8)));
    save("v3-topdown.bmp", bmp(56, 2, -2, 16, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, {},
                              QByteArray("\xFF\xFF\xFF\x7F\x1F\x80\xE0\x83", 8)));
    const QByteArray palette("\x00\x00\xFF\x00\x00\xFF\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\x00", 16);
    save("os2v2.bmp", bmp(64, 2, 2, 8, 0, {}, palette, QByteArray("\x02\x03\x00\x00\x00\x01\x00\x00", 8)));
    save("rle4.bmp", bmp(40, 4, 2, 4, 2, {}, palette, QByteArray("\x04\x01\x00\x00\x00\x02\x02\x00\x02\x33\x00\x01", 12)));
    save("rle8.bmp", bmp(40, 8, 2, 8, 1, {}, palette,
                         QByteArray("\x00\x03\x01\x02\x03\x00\x05\x01\x00\x00\x00\x02\x02\x00\x06\x01\x00\x01", 18)));

    // A GIF whose first frame lies inside its screen, at an offset.
    {
        // The frame is 8 by 6. At the offset of 5, 3 set below it ends at 13, 9, inside the 24 by
        // 16 screen.
        QByteArray g = magickWrite(opaque.scaled(8, 6), "GIF");
        if (g.size() > 10) {
            // Bytes 6 and 8 are the low bytes of the little-endian screen width and height. Their
            // high bytes are already zero for an 8 by 6 picture.
            g[6] = char(kWidth);
            g[8] = char(kHeight);
            // The image descriptor: past the global colour table and the extensions before it.
            qsizetype d = 13 + ((uchar(g[10]) & 0x80) ? 3 * (2 << (uchar(g[10]) & 7)) : 0);
            // Each 0x21 extension is an introducer and a label, then sub-blocks each led by its
            // length, up to a zero-length block.
            while (d + 2 < g.size() && uchar(g[d]) == 0x21) {
                d += 2;
                while (d < g.size() && g[d] != 0)
                    d += 1 + uchar(g[d]);
                ++d;
            }
            // If no image descriptor (0x2C) is found, the GIF is saved unchanged.
            if (d + 4 < g.size() && uchar(g[d]) == 0x2C) {
                // These bytes are the low bytes of the frame's little-endian left and top
                // position.
                g[d + 1] = 5;
                g[d + 3] = 3;
            }
        }
        save("offset-frame.gif", g);
    }

    // TIFF kinds mended around GraphicsMagick: signed samples, grey extra samples, CIELab.
    save("signed16.tif", tiff(4, 1, {{258, {16}}, {262, {1}}, {277, {1}}, {339, {2}}},
                              QByteArray("\x00\x80\xFF\xFF\x00\x00\xFF\x7F", 8)));
    save("signed8-cmyk.tif", tiff(2, 1, {{258, {8, 8, 8, 8}}, {262, {5}}, {277, {4}}, {339, {2, 2, 2, 2}}},
                                  QByteArray("\x00\x80\xFF\x7F\x40\x00\x00\xC0", 8)));
    save("grey-extra0.tif", tiff(2, 1, {{258, {8, 8}}, {262, {1}}, {277, {2}}, {338, {0}}}, QByteArray("\xC8\x00\x64\x80", 4)));
    save("grey-assoc.tif", tiff(2, 1, {{258, {8, 8}}, {262, {1}}, {277, {2}}, {338, {1}}}, QByteArray("\x64\x80\xC8\xFF", 4)));
    save("cielab.tif", tiff(3, 1, {{258, {8, 8, 8}}, {262, {8}}, {277, {3}}}, QByteArray("\xFF\x00\x00\x80\x3C\x00\x80\xC4\x00", 9)));

    // WebP with an EXIF orientation, and an animation of two frames.
    {
        const QByteArray lossless = magickWrite(opaque, "WEBP", [](Magick::Image &i) { i.defineValue("webp", "lossless", "true"); });
        const qsizetype at = lossless.indexOf("VP8L");
        if (at > 0) {
            // Skips the VP8L fourcc and its size field, keeping the lossless bitstream to wrap in
            // new chunks.
            const QByteArray vp8l = lossless.mid(at + 8);
            QByteArray exif("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
            save("exif-orientation.webp", extendedWebp(kWidth, kHeight, 0x08, riffChunk("VP8L", vp8l) + riffChunk("EXIF", exif)));
            // Six zero bytes: a background colour and a loop count of zero.
            QByteArray anim;
            put32(anim, 0, false);
            put16(anim, 0, false);
            QByteArray frames;
            // Each frame has an offset of 0, 0, its size less one, a duration of 100 and zero
            // flags, followed by the same VP8L chunk.
            for (int i = 0; i < 2; ++i) {
                QByteArray anmf;
                put24(anmf, 0);
                put24(anmf, 0);
                put24(anmf, kWidth - 1);
                put24(anmf, kHeight - 1);
                put24(anmf, 100);
                anmf += char(0);
                frames += riffChunk("ANMF", anmf + riffChunk("VP8L", vp8l));
            }
            save("animated.webp", extendedWebp(kWidth, kHeight, 0x12, riffChunk("ANIM", anim) + frames));
        } else {
            std::fprintf(stderr, "no lossless WebP to wrap\n");
            ++failed;
        }
    }

    // PNM, by hand: every kind, 8 and 16 bits.
    save("p1.pbm", QByteArray("P1\n# comment\n4 3\n0 1 0 1\n1 0 1 0\n0 1 1 0\n"));
    save("p2.pgm", QByteArray("P2\n4 3\n255\n0 64 128 255\n255 128 64 0\n10 20 30 40\n"));
    save("p3.ppm", QByteArray("P3\n2 2\n255\n255 0 0  0 255 0\n0 0 255  255 255 255\n"));
    // Binary PNM bodies need explicit lengths because their pixel bytes may contain zeros. Here 7
    // header bytes plus 2 data bytes make 9.
    save("p4.pbm", QByteArray("P4\n8 2\n\xA5\x5A", 9));
    // 11 header bytes plus 6 one-byte samples give 17.
    save("p5.pgm", QByteArray("P5\n3 2\n255\n\x00\x80\xFF\x10\x20\x30", 17));
    // A maximum of 65535 makes each sample two bytes: 13 header bytes plus 4 samples of 2 bytes
    // give 21.
    save("p5-16.pgm", QByteArray("P5\n2 2\n65535\n\x00\x00\x80\x00\xFF\xFF\x12\x34", 21));
    save("p6.ppm", QByteArray("P6\n2 1\n255\n\xFF\x00\x00\x00\xFF\x00", 17));

    std::printf("%d seeds written to %s\n", written, argv[1]);
    if (failed)
        std::fprintf(stderr, "%d seeds could not be made\n", failed);
    // Any seed that could not be made fails the run, even though the rest were written.
    return failed ? 1 : 0;
}
