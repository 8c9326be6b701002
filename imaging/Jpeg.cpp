// JPEG bytes: encoded through libjpeg-turbo's TurboJPEG API, decoded through libjpeg's own
// interface (readJpeg, in JpegUpright.cpp), and the few header facts we read ourselves
// (size, EXIF orientation, the Adobe marker of CMYK files).

#include "ColorProfile.h"
#include "Header.h"
#include "Internal.h"
#include "Logging.h"

#include <turbojpeg.h>

#include <cstring>
#include <memory>

namespace imaging {

namespace {

using detail::be16;

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr int kPixelFormat = TJPF_BGRX;  // QImage::Format_RGB32 in memory: B, G, R, X
#else
constexpr int kPixelFormat = TJPF_XRGB;
#endif

// The encoder settings, fixed so that the size shown for a preview is the size written.
constexpr int kSubsampling = TJSAMP_420;
constexpr int kEncodeFlags = TJFLAG_ACCURATEDCT;  // accurate integer DCT (the compressor's default is the fast one)
// From this many pixels on, the encoder works in strips (restart markers, several threads).
constexpr qint64 kStripPixels = 2'000'000;

// TurboJPEG compressors are costly to make; each thread keeps its own. (Decoding runs through
// libjpeg's own interface: see readJpeg.)
struct TjHandles {
    tjhandle compressor = nullptr;
    ~TjHandles()
    {
        if (compressor)
            tjDestroy(compressor);
    }
};
thread_local TjHandles tjHandles;

tjhandle compressor()
{
    if (!tjHandles.compressor)
        tjHandles.compressor = tjInitCompress();
    return tjHandles.compressor;
}

// A handle that has seen a damaged stream may keep some of its state for the next one: start
// again with a fresh one.
void dropCompressor()
{
    if (tjHandles.compressor)
        tjDestroy(tjHandles.compressor);
    tjHandles.compressor = nullptr;
}

struct TjFree {
    void operator()(unsigned char *p) const { tjFree(p); }
};

// Calls f(marker, payload, payloadLength) for every marker segment before the scan data, in
// order, until f returns true. payloadLength is clipped to the bytes present, so a truncated
// segment is passed short. Returns false when the bytes do not start as a JPEG.
template <class F>
bool forEachSegment(const QByteArray &bytes, F f)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return false;
    qsizetype p = 2;
    while (p < n) {
        while (p < n && b[p] != 0xFF)  // stray bytes before a marker: skipped, as libjpeg does
            ++p;
        while (p < n && b[p] == 0xFF)  // fill bytes
            ++p;
        if (p >= n)
            return true;
        const uchar marker = b[p++];
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // stand-alone markers carry no length
        if (marker == 0xD9 || p + 2 > n)
            return true;
        const int length = be16(b + p);
        if (length < 2)
            return true;
        const qsizetype available = qMin<qsizetype>(length - 2, n - (p + 2));
        if (f(marker, b + p + 2, int(available)))
            return true;
        if (marker == 0xDA)  // start of scan: no more headers
            return true;
        p += length;
    }
    return true;
}

bool hasAdobeMarker(const QByteArray &bytes)
{
    bool found = false;
    forEachSegment(bytes, [&](uchar marker, const uchar *data, int len) {
        if (marker == 0xEE && len >= 5 && memcmp(data, "Adobe", 5) == 0)
            found = true;
        return found;
    });
    return found;
}

// Converts the CMYK bytes that libjpeg wrote into the picture's buffer to RGB32 in place.
// Adobe's applications (the marker's writers) store the inks inverted.
void cmykToRgb(QImage &img, bool inverted)
{
    for (int y = 0; y < img.height(); ++y) {
        uchar *line = img.scanLine(y);
        auto *out = reinterpret_cast<QRgb *>(line);
        for (int x = 0; x < img.width(); ++x) {
            const uchar *px = line + 4 * x;
            int c = px[0], m = px[1], ye = px[2], k = px[3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                ye = 255 - ye;
                k = 255 - k;
            }
            // c, m, ye, k are now "paper left" values: 255 is no ink.
            out[x] = qRgb((c * k + 127) / 255, (m * k + 127) / 255, (ye * k + 127) / 255);
        }
    }
}

QImage decode(const QByteArray &bytes, bool scaled, int minWidth, int minHeight)
{
    int w = 0, hgt = 0;
    bool cmyk = false, grey = false;
    if (!detail::jpegHeader(bytes, &w, &hgt, &cmyk, &grey)) {
        if (bytes.startsWith("\xFF\xD8"))
            qCDebug(lcImaging) << "JPEG refused: no frame header";
        return QImage();
    }
    // The source too stays within the limits, so that no header makes us decode for minutes.
    if (!detail::sizeAllowed(w, hgt)) {
        qCDebug(lcImaging) << "JPEG refused: claims" << w << "x" << hgt;
        return QImage();
    }
    int denom = 1;
    if (scaled) {
        for (const int d : {8, 4, 2}) {
            if ((w + d - 1) / d >= minWidth && (hgt + d - 1) / d >= minHeight) {
                denom = d;
                break;
            }
        }
    }
    const int outW = (w + denom - 1) / denom;
    const int outH = (hgt + denom - 1) / denom;
    QImage img = detail::newImage(outW, outH, QImage::Format_RGB32);
    if (img.isNull())
        return QImage();
    // A warning (stray bytes before a marker, a damaged block) still leaves a picture; a fatal
    // error, or data that ends before the picture does, gives none.
    if (!detail::readJpeg(bytes, denom, cmyk, outW, outH, img.bits(), size_t(img.bytesPerLine()), outH, nullptr,
                          nullptr))
        return QImage();
    // Colours through the embedded profile, if any (CMYK without one: the plain ink formula),
    // at the size decoded.
    const QByteArray icc = jpegIccProfile(bytes);
    if (cmyk) {
        const bool inverted = hasAdobeMarker(bytes);
        if (!convertCmykToSrgb(img, icc, inverted))
            cmykToRgb(img, inverted);
    } else {
        convertToSrgb(img, icc, grey ? ProfileSource::Grey : ProfileSource::Rgb);
    }
    return img;
}

}  // namespace

QByteArray encodeJpeg(const QImage &img, int quality)
{
    return encodeJpeg(img, quality, {});
}

QByteArray encodeJpeg(const QImage &img, int quality, const std::function<bool()> &cancelled)
{
    try {
        if (img.isNull())
            return QByteArray();
        // RGB32 and ARGB32 share the layout that TurboJPEG reads as BGRX (alpha is ignored).
        QImage src = img;
        if (src.format() != QImage::Format_RGB32 && src.format() != QImage::Format_ARGB32)
            src = img.convertToFormat(QImage::Format_RGB32);
        if (src.isNull())
            return QByteArray();
        const int q = qBound(1, quality, 100);
        // Large pictures are encoded a row of MCUs a thread at a time, with restart markers.
        if (qint64(src.width()) * src.height() >= kStripPixels) {
            QByteArray strips = detail::encodeJpegStrips(src, kSubsampling, q, kEncodeFlags, cancelled);
            if (!strips.isEmpty() || (cancelled && cancelled()))
                return strips;
        }
        tjhandle h = compressor();
        if (!h)
            return QByteArray();
        unsigned char *raw = nullptr;
        unsigned long size = 0;
        const int r = tjCompress2(h, src.constBits(), src.width(), int(src.bytesPerLine()), src.height(),
                                  kPixelFormat, &raw, &size, kSubsampling, q, kEncodeFlags);
        std::unique_ptr<unsigned char, TjFree> owned(raw);
        if (r != 0)
            dropCompressor();
        if (r != 0 || !raw || size == 0)
            return QByteArray();
        return QByteArray(reinterpret_cast<const char *>(raw), qsizetype(size));
    } catch (...) {
        qCWarning(lcImaging) << "JPEG encoding failed: exception";
        return QByteArray();
    }
}

QImage decodeJpeg(const QByteArray &bytes)
{
    try {
        return decode(bytes, false, 0, 0);
    } catch (...) {
        qCDebug(lcImaging) << "JPEG refused: exception";
        return QImage();
    }
}

QImage decodeJpegAtLeast(const QByteArray &bytes, int minWidth, int minHeight)
{
    try {
        return decode(bytes, true, minWidth, minHeight);
    } catch (...) {
        qCDebug(lcImaging) << "JPEG refused: exception";
        return QImage();
    }
}

bool jpegSize(const QByteArray &bytes, int *width, int *height)
{
    HeaderSource source(bytes);
    detail::JpegFrame frame;
    if (!detail::jpegFrame(source, &frame))
        return false;
    if (width)
        *width = frame.width;
    if (height)
        *height = frame.height;
    return true;
}

int jpegExifOrientation(const QByteArray &bytes)
{
    int orientation = 0;
    forEachSegment(bytes, [&](uchar marker, const uchar *data, int len) {
        if (marker == 0xE1 && len >= 6 && memcmp(data, "Exif\0\0", 6) == 0) {
            orientation = detail::tiffOrientation(data + 6, len - 6);
            return true;  // the first EXIF segment decides
        }
        return false;
    });
    return orientation;
}

}  // namespace imaging
