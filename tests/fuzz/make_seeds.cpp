// Writes the fuzz target's seed corpus into a folder: one small picture in each variant of the
// formats the decoders read, made with Qt's writers, GraphicsMagick and a few hand-written bytes.
//
//   kestrova-fuzz-seeds DIR

#include "imaging/Imaging.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <Magick++.h>

#include <cstdio>
#include <functional>
#include <list>
#include <string>

namespace {

constexpr int kWidth = 24, kHeight = 16;

// A picture whose colours change along both axes, with a partly transparent corner.
QImage sample(bool alpha)
{
    QImage img(kWidth, kHeight, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int a = alpha && x < kWidth / 3 && y < kHeight / 2 ? 96 : 255;
            img.setPixel(x, y, qRgba(x * 255 / (kWidth - 1), y * 255 / (kHeight - 1), (x + y) * 6 % 256, a));
        }
    return img;
}

QByteArray qtWrite(const QImage &img, const char *format, const std::function<void(QImageWriter &)> &setUp = {})
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (setUp)
        setUp(writer);
    if (!writer.write(img))
        return QByteArray();
    return bytes;
}

// The picture through GraphicsMagick in format, after setUp has set the options.
QByteArray magickWrite(const QImage &img, const std::string &format,
                       const std::function<void(Magick::Image &)> &setUp = {})
{
    try {
        const QImage argb = img.convertToFormat(QImage::Format_ARGB32);
        Magick::Image image(Magick::Geometry(unsigned(argb.width()), unsigned(argb.height())), Magick::Color("white"));
        image.modifyImage();
        image.matte(argb.hasAlphaChannel() && img.hasAlphaChannel());
        for (int y = 0; y < argb.height(); ++y)
            for (int x = 0; x < argb.width(); ++x) {
                const QRgb p = argb.pixel(x, y);
                Magick::ColorRGB c(qRed(p) / 255.0, qGreen(p) / 255.0, qBlue(p) / 255.0);
                c.alpha(1.0 - qAlpha(p) / 255.0);
                image.pixelColor(unsigned(x), unsigned(y), c);
            }
        image.magick(format);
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

void put32(QByteArray &b, quint32 v, bool big)
{
    put16(b, big ? v >> 16 : v & 0xFFFF, big);
    put16(b, big ? v & 0xFFFF : v >> 16, big);
}

// JPEG bytes with an APP1 EXIF segment holding one Orientation entry, right after SOI.
QByteArray withOrientation(const QByteArray &jpeg, int orientation, bool bigEndian)
{
    QByteArray tiff(bigEndian ? "MM\0*" : "II*\0", 4);
    put32(tiff, 8, bigEndian);             // first IFD
    put16(tiff, 1, bigEndian);             // one entry
    put16(tiff, 0x0112, bigEndian);        // Orientation
    put16(tiff, 3, bigEndian);             // SHORT
    put32(tiff, 1, bigEndian);             // one value
    put16(tiff, quint32(orientation), bigEndian);
    put16(tiff, 0, bigEndian);
    put32(tiff, 0, bigEndian);             // no next IFD
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1("\xFF\xE1", 2);
    put16(app1, quint32(payload.size() + 2), true);
    return jpeg.left(2) + app1 + payload + jpeg.mid(2);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    Magick::InitializeMagick(argv[0]);

    const QImage opaque = sample(false), alpha = sample(true);
    int written = 0, failed = 0;
    auto save = [&](const char *name, const QByteArray &bytes) {
        if (bytes.isEmpty()) {
            std::fprintf(stderr, "no bytes for %s\n", name);
            ++failed;
            return;
        }
        QFile f(dir + QLatin1Char('/') + QLatin1String(name));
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

    // PNM, by hand: every kind, 8 and 16 bits.
    save("p1.pbm", QByteArray("P1\n# comment\n4 3\n0 1 0 1\n1 0 1 0\n0 1 1 0\n"));
    save("p2.pgm", QByteArray("P2\n4 3\n255\n0 64 128 255\n255 128 64 0\n10 20 30 40\n"));
    save("p3.ppm", QByteArray("P3\n2 2\n255\n255 0 0  0 255 0\n0 0 255  255 255 255\n"));
    save("p4.pbm", QByteArray("P4\n8 2\n\xA5\x5A", 9));
    save("p5.pgm", QByteArray("P5\n3 2\n255\n\x00\x80\xFF\x10\x20\x30", 17));
    save("p5-16.pgm", QByteArray("P5\n2 2\n65535\n\x00\x00\x80\x00\xFF\xFF\x12\x34", 21));
    save("p6.ppm", QByteArray("P6\n2 1\n255\n\xFF\x00\x00\x00\xFF\x00", 17));

    std::printf("%d seeds written to %s\n", written, argv[1]);
    if (failed)
        std::fprintf(stderr, "%d seeds could not be made\n", failed);
    return failed ? 1 : 0;
}
