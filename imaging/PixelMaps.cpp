// Exact pixel maps on 32-bit pictures: quarter turns, mirrors, invert, tint, masked copy and
// the EXIF orientation table. These run on whole photographs, so the loops work on scan lines
// and the turns go tile by tile to stay inside the cache.

#include "Internal.h"
#include "Logging.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace imaging {

namespace detail {

void turnBand(const uchar *rows, qsizetype pitch, int firstRow, int rowCount, int W, int H, uchar *dst,
              qsizetype dstPitch, bool flipX, bool flipY) noexcept
{
    auto srcPixel = [&](int x, int y) {
        return reinterpret_cast<const quint32 *>(rows + qsizetype(y - firstRow) * pitch) + x;
    };
    // The band's rows land in the result's columns uBegin..uEnd-1.
    const int uBegin = flipY ? H - (firstRow + rowCount) : firstRow;
    const int uEnd = uBegin + rowCount;
    constexpr int T = 64;  // tiles of 64 by 64 pixels: 16 KiB on each side stay in the cache
    for (int v0 = 0; v0 < W; v0 += T) {
        const int v1 = std::min(v0 + T, W);
        for (int u0 = uBegin; u0 < uEnd; u0 += T) {
            const int u1 = std::min(u0 + T, uEnd);
            int v = v0;
#if defined(__SSE2__)
            // Blocks of 4 by 4 pixels, transposed in registers.
            for (; v + 4 <= v1; v += 4) {
                quint32 *d[4];
                for (int i = 0; i < 4; ++i)
                    d[i] = reinterpret_cast<quint32 *>(dst + qsizetype(v + i) * dstPitch);
                const int x = flipX ? W - 4 - v : v;  // the source columns x..x+3
                int u = u0;
                for (; u + 4 <= u1; u += 4) {
                    const int y = flipY ? H - 4 - u : u;  // the source rows y..y+3
                    __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(srcPixel(x, y)));
                    __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(srcPixel(x, y + 1)));
                    __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(srcPixel(x, y + 2)));
                    __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(srcPixel(x, y + 3)));
                    if (flipY) {  // rows taken bottom-up
                        std::swap(r0, r3);
                        std::swap(r1, r2);
                    }
                    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);  // a0 b0 a1 b1
                    const __m128i t1 = _mm_unpacklo_epi32(r2, r3);  // c0 d0 c1 d1
                    const __m128i t2 = _mm_unpackhi_epi32(r0, r1);  // a2 b2 a3 b3
                    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);  // c2 d2 c3 d3
                    __m128i c0 = _mm_unpacklo_epi64(t0, t1);        // column 0: a0 b0 c0 d0
                    __m128i c1 = _mm_unpackhi_epi64(t0, t1);
                    __m128i c2 = _mm_unpacklo_epi64(t2, t3);
                    __m128i c3 = _mm_unpackhi_epi64(t2, t3);
                    if (flipX) {  // columns taken right to left
                        std::swap(c0, c3);
                        std::swap(c1, c2);
                    }
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(d[0] + u), c0);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(d[1] + u), c1);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(d[2] + u), c2);
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(d[3] + u), c3);
                }
                for (; u < u1; ++u) {  // the tile's last columns, one by one
                    const int y = flipY ? H - 1 - u : u;
                    for (int i = 0; i < 4; ++i)
                        d[i][u] = *srcPixel(flipX ? W - 1 - (v + i) : v + i, y);
                }
            }
#endif
            for (; v < v1; ++v) {
                quint32 *d = reinterpret_cast<quint32 *>(dst + qsizetype(v) * dstPitch);
                const int x = flipX ? W - 1 - v : v;
                for (int u = u0; u < u1; ++u)
                    d[u] = *srcPixel(x, flipY ? H - 1 - u : u);
            }
        }
    }
}

void flipBand(const uchar *rows, qsizetype pitch, int firstRow, int rowCount, int W, int H, uchar *dst,
              qsizetype dstPitch, bool leftRight, bool topBottom) noexcept
{
    for (int i = 0; i < rowCount; ++i) {
        const int y = firstRow + i;
        const auto *s = reinterpret_cast<const quint32 *>(rows + qsizetype(i) * pitch);
        auto *d = reinterpret_cast<quint32 *>(dst + qsizetype(topBottom ? H - 1 - y : y) * dstPitch);
        if (leftRight)
            std::reverse_copy(s, s + W, d);
        else
            memcpy(d, s, size_t(W) * 4);
    }
}

}  // namespace detail

namespace {

// The picture in a 32-bit format we map: RGB32 and ARGB32 as they are, premultiplied ARGB32
// too where only pixel positions change (keepPremultiplied), anything else converted.
QImage working(const QImage &img, bool keepPremultiplied)
{
    const QImage::Format f = img.format();
    if (f == QImage::Format_RGB32 || f == QImage::Format_ARGB32
        || (keepPremultiplied && f == QImage::Format_ARGB32_Premultiplied))
        return img;
    return img.convertToFormat(img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

// A new picture of the same format, or null.
QImage blank(int w, int h, QImage::Format format)
{
    return allocateImage(w, h, format);
}

// A deep copy of a 32-bit picture, or null.
QImage duplicate(const QImage &src)
{
    QImage out = blank(src.width(), src.height(), src.format());
    if (out.isNull())
        return QImage();
    for (int y = 0; y < src.height(); ++y)
        memcpy(out.scanLine(y), src.constScanLine(y), size_t(src.width()) * 4);
    return out;
}

inline const quint32 *srcLine(const QImage &img, int y)
{
    return reinterpret_cast<const quint32 *>(img.constScanLine(y));
}

inline quint32 *dstLine(QImage &img, int y)
{
    return reinterpret_cast<quint32 *>(img.scanLine(y));
}

// Left-right mirror, top-bottom mirror or both (a half turn), in one pass.
QImage flip(const QImage &in, bool leftRight, bool topBottom)
{
    const QImage src = working(in, true);
    if (src.isNull())
        return QImage();
    QImage dst = blank(src.width(), src.height(), src.format());
    if (dst.isNull())
        return QImage();
    detail::flipBand(src.constBits(), src.bytesPerLine(), 0, src.height(), src.width(), src.height(), dst.bits(),
                     dst.bytesPerLine(), leftRight, topBottom);
    return dst;
}

// The four maps that exchange width and height, in one pass (see detail::turnBand).
QImage turn(const QImage &in, bool flipX, bool flipY)
{
    const QImage src = working(in, true);
    if (src.isNull())
        return QImage();
    QImage dst = blank(src.height(), src.width(), src.format());
    if (dst.isNull())
        return QImage();
    detail::turnBand(src.constBits(), src.bytesPerLine(), 0, src.height(), src.width(), src.height(), dst.bits(),
                     dst.bytesPerLine(), flipX, flipY);
    return dst;
}

}  // namespace

QImage rotateLeft(const QImage &img)
{
    try {
        return turn(img, true, false);
    } catch (...) {
        qCDebug(lcImaging) << "pixel map failed: exception";
        return QImage();
    }
}

QImage rotateRight(const QImage &img)
{
    try {
        return turn(img, false, true);
    } catch (...) {
        qCDebug(lcImaging) << "pixel map failed: exception";
        return QImage();
    }
}

QImage mirrorHorizontal(const QImage &img)
{
    try {
        return flip(img, true, false);
    } catch (...) {
        qCDebug(lcImaging) << "pixel map failed: exception";
        return QImage();
    }
}

QImage mirrorVertical(const QImage &img)
{
    try {
        return flip(img, false, true);
    } catch (...) {
        qCDebug(lcImaging) << "pixel map failed: exception";
        return QImage();
    }
}

QImage invert(const QImage &img, int left, int top, int width, int height)
{
    try {
        if (img.isNull())
            return QImage();
        QImage out = duplicate(working(img, false));
        if (out.isNull())
            return QImage();
        // Clip in 64 bits: left + width may not fit an int.
        const qint64 x0 = std::max<qint64>(left, 0);
        const qint64 y0 = std::max<qint64>(top, 0);
        const qint64 x1 = std::min<qint64>(qint64(left) + width, out.width());
        const qint64 y1 = std::min<qint64>(qint64(top) + height, out.height());
        for (qint64 y = y0; y < y1; ++y) {
            quint32 *line = dstLine(out, int(y));
            for (qint64 x = x0; x < x1; ++x)
                line[x] ^= 0x00FFFFFFu;
        }
        return out;
    } catch (...) {
        qCDebug(lcImaging) << "pixel map failed: exception";
        return QImage();
    }
}

QImage tint(const QImage &img, QColor greyBase, QColor sepiaBase)
{
    try {
        if (img.isNull())
            return QImage();
        const QImage src = working(img, false);
        if (src.isNull())
            return QImage();
        QImage out = blank(src.width(), src.height(), src.format());
        if (out.isNull())
            return QImage();

        // The colour for each luminance: black to greyBase over 0..127, greyBase to sepiaBase
        // over 127..255.
        quint32 table[256];
        const int g[3] = {greyBase.red(), greyBase.green(), greyBase.blue()};
        const int s[3] = {sepiaBase.red(), sepiaBase.green(), sepiaBase.blue()};
        for (int l = 0; l < 256; ++l) {
            int c[3];
            for (int i = 0; i < 3; ++i) {
                const double v = l <= 127 ? g[i] * l / 127.0 : g[i] + (s[i] - g[i]) * (l - 127) / 128.0;
                c[i] = std::clamp(int(std::lround(v)), 0, 255);
            }
            table[l] = (quint32(c[0]) << 16) | (quint32(c[1]) << 8) | quint32(c[2]);
        }

        for (int y = 0; y < src.height(); ++y) {
            const quint32 *sl = srcLine(src, y);
            quint32 *dl = dstLine(out, y);
            for (int x = 0; x < src.width(); ++x) {
                const quint32 p = sl[x];
                // Rec. 601 luma, weights in 1/65536 (19595 + 38470 + 7471 = 65536).
                const quint32 l = (19595u * ((p >> 16) & 0xFF) + 38470u * ((p >> 8) & 0xFF)
                                   + 7471u * (p & 0xFF) + 32768u) >> 16;
                dl[x] = (p & 0xFF000000u) | table[l];
            }
        }
        return out;
    } catch (...) {
        qCDebug(lcImaging) << "pixel map failed: exception";
        return QImage();
    }
}

QImage copyWithMask(const QImage &img)
{
    try {
        if (img.isNull())
            return QImage();
        const QImage src = working(img, true);
        return src.isNull() ? QImage() : duplicate(src);
    } catch (...) {
        qCDebug(lcImaging) << "pixel map failed: exception";
        return QImage();
    }
}

QImage applyOrientation(const QImage &img, int orientation)
{
    try {
        if (img.isNull())
            return QImage();
        switch (orientation) {
        case 2: return flip(img, true, false);   // mirror left-right
        case 3: return flip(img, true, true);    // left-right then top-bottom: a half turn
        case 4: return flip(img, false, true);   // mirror top-bottom
        case 5: return turn(img, false, false);  // clockwise then left-right: transpose
        case 6: return turn(img, false, true);   // a quarter turn clockwise
        case 7: return turn(img, true, true);    // clockwise then top-bottom: the other diagonal
        case 8: return turn(img, true, false);   // a quarter turn counter-clockwise
        default: return working(img, true);      // as stored (shares the pixels until written)
        }
    } catch (...) {
        qCDebug(lcImaging) << "pixel map failed: exception";
        return QImage();
    }
}

}  // namespace imaging
