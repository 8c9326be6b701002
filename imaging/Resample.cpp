// The resampler, and the opaque copy over white that it starts from.
//
// Separable Lanczos-3: the kernel is widened by the reduction factor, so every output pixel
// averages all the input pixels it covers (no aliasing), and the source rectangle maps onto the
// whole destination as a scaled drawing does. Weights are 14-bit fixed point, normalised so
// that each set sums to exactly one (a flat colour stays exactly that colour). The horizontal
// pass runs first over the input rows, then the vertical pass over the output rows; both are
// split into bands over the thread pool. Pixels are RGB32 (B, G, R, X in memory); all four
// bytes are filtered alike and the X byte is set to 0xFF at the end.

#include "imaging/Resample.h"

#include "imaging/Internal.h"
#include "imaging/Logging.h"
#include "imaging/Threads.h"


#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#define KESTROVA_SSE2 1
#endif

namespace imaging {

namespace {

constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;
constexpr double kLanczosLobes = 3.0;
// Below this many multiply-adds a pass runs on the calling thread.
constexpr qint64 kMinParallelWork = 256 * 1024;

// A new RGB32 picture whose pixels the caller writes, every one (huge-page memory when large).
QImage uninitialisedPicture(int w, int h)
{
    return allocateImage(w, h, QImage::Format_RGB32);
}

double lanczos3(double x)
{
    x = std::fabs(x);
    if (x < 1e-9)
        return 1.0;
    if (x >= kLanczosLobes)
        return 0.0;
    const double px = M_PI * x;
    return kLanczosLobes * std::sin(px) * std::sin(px / kLanczosLobes) / (px * px);
}

// The weights of one axis: for output sample i, count[i] input samples from first[i] on, with
// the weights at weights[i * stride ...] (zero beyond count; stride is even so that the weights
// can be read in pairs).
struct AxisWeights {
    int stride = 0;
    std::vector<int> first;
    std::vector<int> count;
    std::vector<qint16> weights;

    const qint16 *at(int i) const { return weights.data() + qsizetype(i) * stride; }
};

AxisWeights makeWeights(int inSize, int outSize)
{
    AxisWeights a;
    const double scale = double(inSize) / double(outSize);
    const double filterScale = std::max(scale, 1.0);
    const double support = kLanczosLobes * filterScale;
    a.stride = (int(std::ceil(support)) * 2 + 3) & ~1;
    a.first.resize(size_t(outSize));
    a.count.resize(size_t(outSize));
    a.weights.assign(size_t(outSize) * size_t(a.stride), 0);
    std::vector<double> w(size_t(a.stride));
    for (int i = 0; i < outSize; ++i) {
        const double center = (i + 0.5) * scale;
        int lo = std::max(0, int(std::floor(center - support + 0.5)));
        int hi = std::min(inSize, int(std::floor(center + support + 0.5)));
        hi = std::min(hi, lo + a.stride);
        double sum = 0;
        for (int k = 0; k < hi - lo; ++k) {
            w[size_t(k)] = lanczos3((lo + k - center + 0.5) / filterScale);
            sum += w[size_t(k)];
        }
        // Drop zero weights at the end (they would only cost time). Those at the start stay, so
        // that the first sample never moves back from one output sample to the next.
        int n = hi - lo;
        while (n > 1 && w[size_t(n - 1)] == 0.0)
            --n;
        qint16 *q = a.weights.data() + qsizetype(i) * a.stride;
        if (n < 1 || !(std::fabs(sum) > 1e-12)) {
            // Cannot happen for sizes >= 1; fall back to the nearest sample.
            a.first[size_t(i)] = std::clamp(int(center), 0, inSize - 1);
            a.count[size_t(i)] = 1;
            q[0] = kWeightOne;
            continue;
        }
        a.first[size_t(i)] = lo;
        a.count[size_t(i)] = n;
        int total = 0, largest = 0;
        for (int k = 0; k < n; ++k) {
            q[k] = qint16(std::lround(w[size_t(k)] / sum * kWeightOne));
            total += q[k];
            if (q[k] > q[largest])
                largest = k;
        }
        q[largest] = qint16(q[largest] + (kWeightOne - total));
    }
    return a;
}

// Runs f(begin, end) over [0, n) in up to bandsPerThread bands per thread of the program's pool
// when the work (n times workPerItem multiply-adds) is worth it; the calling thread takes part.
void parallelBands(int n, int bandsPerThread, qint64 workPerItem, const std::function<void(int, int)> &f)
{
    const int threads = bandThreads();
    const qint64 total = qint64(n) * std::max<qint64>(1, workPerItem);
    qint64 bands = 1;
    if (threads > 1 && total >= 2 * kMinParallelWork)
        bands = std::min<qint64>({qint64(n), qint64(threads) * bandsPerThread, total / kMinParallelWork});
    runBands(n, int(bands), f);
}

inline quint32 load32(const uchar *p)
{
    quint32 v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void store32(uchar *p, quint32 v) { std::memcpy(p, &v, 4); }

inline int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

constexpr quint32 kOpaque = 0xFF000000u;

#ifdef KESTROVA_SSE2
inline __m128i weightPair(const qint16 *w)
{
    qint32 v;
    std::memcpy(&v, w, 4);  // w[0] in the low half, w[1] in the high half
    return _mm_set1_epi32(v);
}

// acc plus the weighted sum of the n input pixels from p, channel by channel (B, G, R, X in
// 32-bit lanes): one output pixel of a pass along x.
inline __m128i horizontalSum(const uchar *p, const qint16 *w, int n, __m128i acc)
{
    const __m128i zero = _mm_setzero_si128();
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128i pix = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4 * k));
        const __m128i lo = _mm_unpacklo_epi8(pix, zero);  // pixels k, k+1 as 16-bit
        const __m128i hi = _mm_unpackhi_epi8(pix, zero);  // pixels k+2, k+3
        // Channel by channel, the two pixels side by side: b0 b1 g0 g1 r0 r1 x0 x1.
        const __m128i l = _mm_unpacklo_epi16(lo, _mm_srli_si128(lo, 8));
        const __m128i h = _mm_unpacklo_epi16(hi, _mm_srli_si128(hi, 8));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(l, weightPair(w + k)));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(h, weightPair(w + k + 2)));
    }
    for (; k + 2 <= n; k += 2) {
        const __m128i pix = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 4 * k));
        const __m128i lo = _mm_unpacklo_epi8(pix, zero);
        const __m128i l = _mm_unpacklo_epi16(lo, _mm_srli_si128(lo, 8));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(l, weightPair(w + k)));
    }
    if (k < n) {  // the weight after the last is 0 (stride is even)
        const __m128i pix = _mm_cvtsi32_si128(int(load32(p + 4 * k)));
        const __m128i l = _mm_unpacklo_epi16(_mm_unpacklo_epi8(pix, zero), zero);
        acc = _mm_add_epi32(acc, _mm_madd_epi16(l, weightPair(w + k)));
    }
    return acc;
}

// Four pixels of a pass along y: the 32-bit channel sums acc0..acc3 (four channels each, in
// pixel order) rounded down by Shift bits, clamped to bytes and stored opaque at dst.
template <int Shift>
inline void storeOpaquePixels(uchar *dst, __m128i acc0, __m128i acc1, __m128i acc2, __m128i acc3)
{
    acc0 = _mm_srai_epi32(acc0, Shift);
    acc1 = _mm_srai_epi32(acc1, Shift);
    acc2 = _mm_srai_epi32(acc2, Shift);
    acc3 = _mm_srai_epi32(acc3, Shift);
    const __m128i out = _mm_packus_epi16(_mm_packs_epi32(acc0, acc1), _mm_packs_epi32(acc2, acc3));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_or_si128(out, _mm_set1_epi32(int(kOpaque))));
}
#endif

// One input row to one output row along x.
void horizontalRow(const uchar *src, uchar *dst, int outWidth, const AxisWeights &a)
{
#ifdef KESTROVA_SSE2
    const __m128i half = _mm_set1_epi32(1 << (kWeightBits - 1));
    for (int x = 0; x < outWidth; ++x) {
        const uchar *p = src + 4 * qsizetype(a.first[size_t(x)]);
        const qint16 *w = a.at(x);
        const int n = a.count[size_t(x)];
        __m128i acc = horizontalSum(p, w, n, half);
        acc = _mm_srai_epi32(acc, kWeightBits);
        __m128i packed = _mm_packs_epi32(acc, acc);
        packed = _mm_packus_epi16(packed, packed);
        store32(dst + 4 * qsizetype(x), quint32(_mm_cvtsi128_si32(packed)) | kOpaque);
    }
#else
    for (int x = 0; x < outWidth; ++x) {
        const uchar *p = src + 4 * qsizetype(a.first[size_t(x)]);
        const qint16 *w = a.at(x);
        const int n = a.count[size_t(x)];
        int acc[4] = {1 << (kWeightBits - 1), 1 << (kWeightBits - 1), 1 << (kWeightBits - 1), 0};
        for (int k = 0; k < n; ++k)
            for (int c = 0; c < 3; ++c)
                acc[c] += w[k] * p[4 * k + c];
        uchar *d = dst + 4 * qsizetype(x);
        for (int c = 0; c < 3; ++c)
            d[c] = uchar(clampByte(acc[c] >> kWeightBits));
        d[3] = 0xFF;
    }
#endif
}

// Between the two passes of a two-way resampling, rows are kept as 16-bit values with
// kFractionBits fraction bits, so that neither the rounding nor the overshoot of the first pass
// (beyond 0 or 255 next to hard edges) is lost before the second.
constexpr int kFractionBits = 6;

// One input row to one intermediate row along x (4 signed 16-bit values per pixel).
void horizontalRow16(const uchar *src, qint16 *dst, int outWidth, const AxisWeights &a)
{
    constexpr int shift = kWeightBits - kFractionBits;
#ifdef KESTROVA_SSE2
    const __m128i half = _mm_set1_epi32(1 << (shift - 1));
    for (int x = 0; x < outWidth; ++x) {
        const uchar *p = src + 4 * qsizetype(a.first[size_t(x)]);
        const qint16 *w = a.at(x);
        const int n = a.count[size_t(x)];
        __m128i acc = horizontalSum(p, w, n, half);
        acc = _mm_srai_epi32(acc, shift);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 4 * qsizetype(x)), _mm_packs_epi32(acc, acc));
    }
#else
    for (int x = 0; x < outWidth; ++x) {
        const uchar *p = src + 4 * qsizetype(a.first[size_t(x)]);
        const qint16 *w = a.at(x);
        const int n = a.count[size_t(x)];
        for (int c = 0; c < 4; ++c) {
            int acc = 1 << (shift - 1);
            for (int k = 0; k < n; ++k)
                acc += w[k] * p[4 * k + c];
            dst[4 * qsizetype(x) + c] = qint16(std::clamp(acc >> shift, -32768, 32767));
        }
    }
#endif
}

// Output row y from n intermediate rows along y.
void verticalRow16(const qint16 *const *rows, int n, const qint16 *w, uchar *dst, int width)
{
    constexpr int shift = kWeightBits + kFractionBits;
    int x = 0;
#ifdef KESTROVA_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(1 << (shift - 1));
    for (; x + 4 <= width; x += 4) {
        const qsizetype at = 4 * qsizetype(x);
        __m128i acc0 = half, acc1 = half, acc2 = half, acc3 = half;
        for (int k = 0; k < n; k += 2) {
            const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[k] + at));
            const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[k] + at + 8));
            __m128i c0 = zero, c1 = zero;
            if (k + 1 < n) {
                c0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[k + 1] + at));
                c1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[k + 1] + at + 8));
            }
            const __m128i wp = weightPair(w + k);  // w[k + 1] is 0 past the last row
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(a0, c0), wp));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi16(a0, c0), wp));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi16(a1, c1), wp));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi16(a1, c1), wp));
        }
        storeOpaquePixels<shift>(dst + at, acc0, acc1, acc2, acc3);
    }
#endif
    for (; x < width; ++x) {
        uchar *d = dst + 4 * qsizetype(x);
        for (int c = 0; c < 3; ++c) {
            int acc = 1 << (shift - 1);
            for (int k = 0; k < n; ++k)
                acc += w[k] * rows[k][4 * qsizetype(x) + c];
            d[c] = uchar(clampByte(acc >> shift));
        }
        d[3] = 0xFF;
    }
}

// Output row y along y: rows[k] are the count input rows (already at the output width).
void verticalRow(const uchar *const *rows, int n, const qint16 *w, uchar *dst, int width)
{
    int x = 0;
#ifdef KESTROVA_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi32(1 << (kWeightBits - 1));
    const qsizetype bytes = qsizetype(width) * 4;
    for (qsizetype b = 0; b + 16 <= bytes; b += 16, x += 4) {
        __m128i acc0 = half, acc1 = half, acc2 = half, acc3 = half;
        int k = 0;
        for (; k < n; k += 2) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[k] + b));
            const __m128i c = k + 1 < n ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(rows[k + 1] + b))
                                        : zero;
            const __m128i wp = weightPair(w + k);  // w[k + 1] is 0 past the last row
            const __m128i alo = _mm_unpacklo_epi8(a, zero), clo = _mm_unpacklo_epi8(c, zero);
            const __m128i ahi = _mm_unpackhi_epi8(a, zero), chi = _mm_unpackhi_epi8(c, zero);
            acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(alo, clo), wp));
            acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi16(alo, clo), wp));
            acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi16(ahi, chi), wp));
            acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi16(ahi, chi), wp));
        }
        storeOpaquePixels<kWeightBits>(dst + b, acc0, acc1, acc2, acc3);
    }
#endif
    for (; x < width; ++x) {
        int acc[3] = {1 << (kWeightBits - 1), 1 << (kWeightBits - 1), 1 << (kWeightBits - 1)};
        for (int k = 0; k < n; ++k) {
            const uchar *p = rows[k] + 4 * qsizetype(x);
            for (int c = 0; c < 3; ++c)
                acc[c] += w[k] * p[c];
        }
        uchar *d = dst + 4 * qsizetype(x);
        for (int c = 0; c < 3; ++c)
            d[c] = uchar(clampByte(acc[c] >> kWeightBits));
        d[3] = 0xFF;
    }
}

}  // namespace

QImage opaqueOverWhite(const QImage &img)
{
    if (img.isNull())
        return QImage();
    if (img.format() == QImage::Format_RGB32)
        return img;
    if (!img.hasAlphaChannel())
        return img.convertToFormat(QImage::Format_RGB32);
    QImage src = img;
    if (src.format() != QImage::Format_ARGB32 && src.format() != QImage::Format_ARGB32_Premultiplied)
        src = img.convertToFormat(QImage::Format_ARGB32);
    if (src.isNull())
        return QImage();
    QImage out = uninitialisedPicture(src.width(), src.height());
    if (out.isNull())
        return QImage();
    const bool premultiplied = src.format() == QImage::Format_ARGB32_Premultiplied;
    // The pointers are taken here, on one thread: QImage::scanLine() and bits() detach, which
    // writes to the shared image header and must not run on several threads at once.
    const uchar *srcBits = src.constBits();
    const qsizetype srcStride = src.bytesPerLine();
    uchar *dstBits = out.bits();
    const qsizetype dstStride = out.bytesPerLine();
    const int width = src.width();
    parallelBands(src.height(), 4, qint64(width), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const QRgb *s = reinterpret_cast<const QRgb *>(srcBits + y * srcStride);
            QRgb *d = reinterpret_cast<QRgb *>(dstBits + y * dstStride);
            for (int x = 0; x < width; ++x) {
                const QRgb p = s[x];
                const int a = qAlpha(p);
                if (premultiplied) {
                    d[x] = qRgb(std::min(255, qRed(p) + 255 - a), std::min(255, qGreen(p) + 255 - a),
                                std::min(255, qBlue(p) + 255 - a));
                } else {
                    const int white = 255 * (255 - a) + 127;
                    d[x] = qRgb((qRed(p) * a + white) / 255, (qGreen(p) * a + white) / 255,
                                (qBlue(p) * a + white) / 255);
                }
            }
        }
    });
    return out;
}

QImage resamplePicture(const QImage &picture, int width, int height)
{
    try {
        if (picture.isNull() || !detail::sizeAllowed(width, height))
            return QImage();
        const QImage src = opaqueOverWhite(picture);
        if (src.isNull())
            return QImage();
        const int inW = src.width(), inH = src.height();
        if (inW == width && inH == height)
            return src;

        const bool doX = inW != width, doY = inH != height;
        QImage out = uninitialisedPicture(width, height);
        if (out.isNull())
            return QImage();
        const uchar *srcBits = src.constBits();
        const qsizetype srcStride = src.bytesPerLine();
        uchar *dstBits = out.bits();
        const qsizetype dstStride = out.bytesPerLine();

        if (!doY) {  // along x only
            const AxisWeights ax = makeWeights(inW, width);
            parallelBands(inH, 4, qint64(width) * ax.stride, [&](int y0, int y1) {
                for (int y = y0; y < y1; ++y)
                    horizontalRow(srcBits + y * srcStride, dstBits + y * dstStride, width, ax);
            });
            return out;
        }

        const AxisWeights ay = makeWeights(inH, height);
        if (!doX) {  // along y only
            parallelBands(height, 4, qint64(width) * ay.stride, [&](int y0, int y1) {
                std::vector<const uchar *> rows(size_t(ay.stride));
                for (int y = y0; y < y1; ++y) {
                    const int first = ay.first[size_t(y)], n = ay.count[size_t(y)];
                    for (int k = 0; k < n; ++k)
                        rows[size_t(k)] = srcBits + (first + k) * srcStride;
                    verticalRow(rows.data(), n, ay.at(y), dstBits + y * dstStride, width);
                }
            });
            return out;
        }

        // Both ways. Each band of output rows filters the input rows it needs along x into a
        // small ring of intermediate rows (as many as one output row reads), then each output
        // row along y from the ring: no intermediate picture, and the rows stay in the cache.
        const AxisWeights ax = makeWeights(inW, width);
        const qsizetype ringPitch = qsizetype(width) * 4;
        const qint64 inputRowsPerOutputRow = std::max<qint64>(1, inH / height);
        parallelBands(height, 2, qint64(width) * (ay.stride + inputRowsPerOutputRow * ax.stride), [&](int y0, int y1) {
            const int ringRows = ay.stride;
            std::vector<qint16> ring(static_cast<size_t>(ringRows) * static_cast<size_t>(ringPitch));
            std::vector<const qint16 *> rows(static_cast<size_t>(ringRows));
            int next = ay.first[size_t(y0)];  // the next input row to filter along x
            for (int y = y0; y < y1; ++y) {
                const int first = ay.first[size_t(y)], n = ay.count[size_t(y)];
                next = std::max(next, first);
                for (; next < first + n; ++next)
                    horizontalRow16(srcBits + next * srcStride, ring.data() + (next % ringRows) * ringPitch, width,
                                    ax);
                for (int k = 0; k < n; ++k)
                    rows[size_t(k)] = ring.data() + ((first + k) % ringRows) * ringPitch;
                verticalRow16(rows.data(), n, ay.at(y), dstBits + y * dstStride, width);
            }
        });
        return out;
    } catch (const std::exception &e) {
        qCDebug(lcImaging) << "resample to" << width << "x" << height << "failed:" << e.what();
        return QImage();
    } catch (...) {
        qCDebug(lcImaging) << "resample to" << width << "x" << height << "failed";
        return QImage();
    }
}

}  // namespace imaging
