// Embedded colour profiles through Little CMS: reading them out of JPEG and PNG files, telling
// sRGB apart cheaply, and converting decoded pixels to sRGB in bands over the thread pool.
//
// Transforms are kept in a small cache keyed by a digest of the profile, so that a batch of photos
// from one camera builds its transform once. A Little CMS transform may be shared by threads
// (each call keeps its own cache); making one takes the cache's lock only to look it up.

#include "ColorProfile.h"
#include "Internal.h"
#include "Logging.h"
#include "Threads.h"

#include <QCryptographicHash>

#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace imaging {

namespace {

using detail::be16;
using detail::be32;

// Profiles larger than this are refused (the largest real ones, with big tables, are a few MB).
constexpr qsizetype kMaxProfileBytes = 32 * 1024 * 1024;
// Below this many pixels a picture is converted on the calling thread alone.
constexpr qint64 kMinParallelPixels = 512 * 1024;
constexpr qint64 kPixelsPerBand = 256 * 1024;

// ---- Little CMS set-up -------------------------------------------------------------------

void logLcmsError(cmsContext, cmsUInt32Number code, const char *text)
{
    qCDebug(lcImaging) << "colour profile:" << text << "code" << code;
}

void initializeLcms()
{
    static std::once_flag once;
    std::call_once(once, [] { cmsSetLogErrorHandler(logLcmsError); });
}

struct ProfileCloser {
    void operator()(void *p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

Profile openProfile(const QByteArray &icc)
{
    if (icc.size() < 132 || icc.size() > kMaxProfileBytes)
        return nullptr;
    initializeLcms();
    return Profile(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
}

// sRGB's encoding of a linear value in 0..1.
double srgbEncode(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

// True when the tone curve decodes every 8-bit value to within half a step of sRGB's own.
bool curveIsSrgb(const cmsToneCurve *curve)
{
    if (!curve)
        return false;
    for (int i = 0; i < 256; ++i) {
        const double linear = cmsEvalToneCurveFloat(curve, cmsFloat32Number(i / 255.0));
        if (std::abs(srgbEncode(linear) * 255.0 - i) > 0.5)
            return false;
    }
    return true;
}

bool xyzClose(const cmsCIEXYZ *a, const cmsCIEXYZ *b)
{
    constexpr double tolerance = 0.003;
    return a && b && std::abs(a->X - b->X) < tolerance && std::abs(a->Y - b->Y) < tolerance &&
           std::abs(a->Z - b->Z) < tolerance;
}

bool descriptionNamesSrgb(cmsHPROFILE p)
{
    char text[256] = {};
    if (cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text, sizeof text) == 0)
        return false;
    return std::strstr(text, "sRGB") != nullptr;
}

// A profile's colour space, the four bytes of its header as they stand. Little CMS hands them
// over typed as its enumeration without checking them, and a profile may name any value: held
// as a plain number, so that an unknown one is just another value that matches nothing.
quint32 colourSpace(cmsHPROFILE p)
{
    return quint32(cmsGetColorSpace(p));
}

bool profileIsSrgb(cmsHPROFILE p)
{
    const quint32 space = colourSpace(p);
    if (space == cmsSigGrayData) {
        return curveIsSrgb(static_cast<const cmsToneCurve *>(cmsReadTag(p, cmsSigGrayTRCTag)));
    }
    if (space != cmsSigRgbData)
        return false;
    if (!cmsIsMatrixShaper(p))
        return descriptionNamesSrgb(p);
    static const struct Reference {
        cmsCIEXYZ r, g, b;
        Reference()
        {
            cmsHPROFILE s = cmsCreate_sRGBProfile();
            r = *static_cast<const cmsCIEXYZ *>(cmsReadTag(s, cmsSigRedColorantTag));
            g = *static_cast<const cmsCIEXYZ *>(cmsReadTag(s, cmsSigGreenColorantTag));
            b = *static_cast<const cmsCIEXYZ *>(cmsReadTag(s, cmsSigBlueColorantTag));
            cmsCloseProfile(s);
        }
    } srgb;
    return xyzClose(static_cast<const cmsCIEXYZ *>(cmsReadTag(p, cmsSigRedColorantTag)), &srgb.r) &&
           xyzClose(static_cast<const cmsCIEXYZ *>(cmsReadTag(p, cmsSigGreenColorantTag)), &srgb.g) &&
           xyzClose(static_cast<const cmsCIEXYZ *>(cmsReadTag(p, cmsSigBlueColorantTag)), &srgb.b) &&
           curveIsSrgb(static_cast<const cmsToneCurve *>(cmsReadTag(p, cmsSigRedTRCTag))) &&
           curveIsSrgb(static_cast<const cmsToneCurve *>(cmsReadTag(p, cmsSigGreenTRCTag))) &&
           curveIsSrgb(static_cast<const cmsToneCurve *>(cmsReadTag(p, cmsSigBlueTRCTag)));
}

// ---- transforms --------------------------------------------------------------------------

// How a transform reads its pixels: 32-bit RGB in place, or one grey byte (the green one) or
// four CMYK bytes a pixel through a row buffer.
enum class Input { Rgb, Grey, Cmyk, CmykInverted };

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr cmsUInt32Number kPixel32 = TYPE_BGRA_8;  // (A)RGB32 in memory: B, G, R, A
constexpr cmsUInt32Number kPixel24 = TYPE_BGR_8;
constexpr int kGreenByte = 1;
#else
constexpr cmsUInt32Number kPixel32 = TYPE_ARGB_8;
constexpr cmsUInt32Number kPixel24 = TYPE_RGB_8;
constexpr int kGreenByte = 2;
#endif

// An RGB profile made of three tone curves and a matrix (nearly every camera and editing
// space) is applied here with tables made from the profile: its curves to linear light, one
// matrix to sRGB's linear light (both relative to the profile connection space's white), and
// sRGB's curve back, sampled finely. The same arithmetic as Little CMS's own 8-bit route for
// such profiles (fixed point, 14 fractional bits), at a fraction of its cost.
struct MatrixShaper {
    static constexpr int kBits = 14;
    static constexpr int kSteps = 1 << kBits;  // linear light 0..1 in this many steps
    // What an 8-bit value of each channel adds to sRGB's linear R, G and B (the channel's curve
    // times the matrix's column), in steps: a pixel is three look-ups and six additions.
    struct Terms {
        qint32 r, g, b, unused;
    };
    Terms terms[3][256];
    uchar encode[kSteps + 1];
};

bool invert3(const double m[3][3], double out[3][3])
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!std::isfinite(det) || std::abs(det) < 1e-9)
        return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return true;
}

// The colorants of p as the columns of a matrix (linear RGB to XYZ); false when missing.
bool colorantMatrix(cmsHPROFILE p, double m[3][3])
{
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto *xyz = static_cast<const cmsCIEXYZ *>(cmsReadTag(p, tags[c]));
        if (!xyz)
            return false;
        m[0][c] = xyz->X;
        m[1][c] = xyz->Y;
        m[2][c] = xyz->Z;
    }
    return true;
}

std::unique_ptr<MatrixShaper> makeMatrixShaper(cmsHPROFILE p)
{
    // Little CMS takes a profile's tables before its matrix when it has both.
    if (!cmsIsMatrixShaper(p) || cmsIsCLUT(p, INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT))
        return nullptr;
    double source[3][3], srgb[3][3], srgbInverse[3][3];
    Profile reference(cmsCreate_sRGBProfile());
    if (!reference || !colorantMatrix(p, source) || !colorantMatrix(reference.get(), srgb) ||
        !invert3(srgb, srgbInverse))
        return nullptr;
    double matrix[3][3];  // sRGB linear = matrix * profile linear
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += srgbInverse[r][k] * source[k][c];
            if (!(std::abs(sum) < 64))
                return nullptr;
            matrix[r][c] = sum;
        }
    auto f = std::make_unique<MatrixShaper>();
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        const auto *curve = static_cast<const cmsToneCurve *>(cmsReadTag(p, curves[c]));
        if (!curve)
            return nullptr;
        for (int v = 0; v < 256; ++v) {
            const float x = cmsEvalToneCurveFloat(curve, cmsFloat32Number(v / 255.0));
            if (!std::isfinite(x))
                return nullptr;
            const double linear = std::clamp(double(x), 0.0, 1.0) * MatrixShaper::kSteps;
            f->terms[c][v] = {qint32(std::lround(matrix[0][c] * linear)), qint32(std::lround(matrix[1][c] * linear)),
                              qint32(std::lround(matrix[2][c] * linear)), 0};
        }
    }
    for (int i = 0; i <= MatrixShaper::kSteps; ++i)
        f->encode[i] = uchar(std::lround(srgbEncode(double(i) / MatrixShaper::kSteps) * 255.0));
    return f;
}

void applyMatrixShaper(const MatrixShaper &f, uchar *line, int width)
{
    auto encode = [&f](qint32 v) { return f.encode[std::clamp(v, 0, MatrixShaper::kSteps)]; };
    for (int x = 0; x < width; ++x, line += 4) {
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        uchar *pb = line, *pg = line + 1, *pr = line + 2;
#else
        uchar *pr = line + 1, *pg = line + 2, *pb = line + 3;
#endif
        const MatrixShaper::Terms &r = f.terms[0][*pr], &g = f.terms[1][*pg], &b = f.terms[2][*pb];
        *pr = encode(r.r + g.r + b.r);
        *pg = encode(r.g + g.g + b.g);
        *pb = encode(r.b + g.b + b.b);
    }
}

struct Transform {
    cmsHTRANSFORM handle = nullptr;           // Little CMS's transform, or
    std::unique_ptr<MatrixShaper> matrixShaper;  // the tables of a matrix-shaper profile
    Input input = Input::Rgb;
    ~Transform()
    {
        if (handle)
            cmsDeleteTransform(handle);
    }
};

// The outcome of preparing a profile: a transform, or none with the reason (empty for sRGB,
// which needs no conversion and no debug line).
struct Prepared {
    std::shared_ptr<const Transform> transform;
    const char *reason = "";
};

Prepared makeTransform(const QByteArray &icc, Input input)
{
    Profile in = openProfile(icc);
    if (!in)
        return {nullptr, "the embedded profile does not parse"};
    const quint32 space = colourSpace(in.get());
    const quint32 wanted =
        input == Input::Rgb ? cmsSigRgbData : input == Input::Grey ? cmsSigGrayData : cmsSigCmykData;
    if (space != wanted)
        return {nullptr, "the embedded profile is for other colours than the picture's"};
    if ((input == Input::Rgb || input == Input::Grey) && profileIsSrgb(in.get()))
        return {};
    Profile out(cmsCreate_sRGBProfile());
    if (!out)
        return {nullptr, "no sRGB profile"};
    cmsUInt32Number inFormat = kPixel32, outFormat = kPixel32, flags = cmsFLAGS_COPY_ALPHA;
    switch (input) {
    case Input::Rgb: break;
    case Input::Grey: inFormat = TYPE_GRAY_8; outFormat = kPixel24; flags = 0; break;
    case Input::Cmyk: inFormat = TYPE_CMYK_8; outFormat = kPixel24; flags = 0; break;
    case Input::CmykInverted: inFormat = TYPE_CMYK_8_REV; outFormat = kPixel24; flags = 0; break;
    }
    auto t = std::make_shared<Transform>();
    t->input = input;
    if (input == Input::Rgb && (t->matrixShaper = makeMatrixShaper(in.get())))
        return {std::move(t), ""};
    t->handle = cmsCreateTransform(in.get(), inFormat, out.get(), outFormat, INTENT_PERCEPTUAL, flags);
    if (!t->handle)
        return {nullptr, "no colour transform can be made from the embedded profile"};
    return {std::move(t), ""};
}

// The last few profiles seen, with what they gave.
class TransformCache
{
public:
    Prepared get(const QByteArray &icc, Input input)
    {
        // Kept by digest: a profile may be megabytes.
        const QByteArray key = QCryptographicHash::hash(icc, QCryptographicHash::Sha256);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->input == input && it->key == key) {
                    std::rotate(entries_.begin(), it, it + 1);  // most recent first
                    return entries_.front().prepared;
                }
            }
        }
        Prepared p = makeTransform(icc, input);
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.insert(entries_.begin(), Entry{key, input, p});
        if (entries_.size() > kEntries)
            entries_.pop_back();
        return p;
    }

private:
    static constexpr size_t kEntries = 8;
    struct Entry {
        QByteArray key;
        Input input;
        Prepared prepared;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

TransformCache &cache()
{
    static TransformCache c;
    return c;
}

// Converts rows [first, last) of img.
void convertRows(const Transform &t, QImage &img, int first, int last)
{
    const int w = img.width();
    const qsizetype pitch = img.bytesPerLine();
    uchar *base = img.bits();
    if (t.matrixShaper) {
        for (int y = first; y < last; ++y)
            applyMatrixShaper(*t.matrixShaper, base + y * pitch, w);
        return;
    }
    if (t.input == Input::Rgb) {
        cmsDoTransformLineStride(t.handle, base + first * pitch, base + first * pitch, cmsUInt32Number(w),
                                 cmsUInt32Number(last - first), cmsUInt32Number(pitch), cmsUInt32Number(pitch), 0, 0);
        return;
    }
    std::vector<uchar> in(t.input == Input::Grey ? size_t(w) : 0);
    std::vector<uchar> out(size_t(w) * 3);
    for (int y = first; y < last; ++y) {
        uchar *line = base + y * pitch;
        const void *src = line;  // CMYK: four bytes a pixel, read before the row is written
        if (t.input == Input::Grey) {
            for (int x = 0; x < w; ++x)
                in[size_t(x)] = line[4 * x + kGreenByte];
            src = in.data();
        }
        cmsDoTransform(t.handle, src, out.data(), cmsUInt32Number(w));
        const uchar *o = out.data();
        const bool opaque = t.input != Input::Grey;  // grey keeps its alpha
        for (int x = 0; x < w; ++x, o += 3) {
            uchar *px = line + 4 * x;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
            px[0] = o[0];
            px[1] = o[1];
            px[2] = o[2];
            if (opaque)
                px[3] = 0xFF;
#else
            if (opaque)
                px[0] = 0xFF;
            px[1] = o[0];
            px[2] = o[1];
            px[3] = o[2];
#endif
        }
    }
}

// Runs the transform over the whole picture, in bands over the program's pool when it is large.
void convertPicture(const Transform &t, QImage &img)
{
    const int h = img.height();
    const qint64 pixels = qint64(img.width()) * h;
    const int threads = bandThreads();
    qint64 bands = 1;
    if (threads > 1 && pixels >= kMinParallelPixels)
        bands = std::min<qint64>({qint64(h), qint64(threads) * 2, pixels / kPixelsPerBand});
    runBands(h, int(bands), [&t, &img](int begin, int end) { convertRows(t, img, begin, end); });
}

bool run(QImage &img, const QByteArray &icc, Input input)
{
    const Prepared p = cache().get(icc, input);
    if (!p.transform) {
        if (*p.reason)
            qCDebug(lcImaging) << "picture left unconverted:" << p.reason;
        return false;
    }
    uchar *bits = img.bits();  // detaches a shared picture before the bands write into it
    if (!bits)
        return false;
    convertPicture(*p.transform, img);
    return true;
}

bool is32Bit(const QImage &img)
{
    return img.format() == QImage::Format_RGB32 || img.format() == QImage::Format_ARGB32;
}

}  // namespace

QByteArray jpegIccProfile(const QByteArray &bytes)
{
    try {
        const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
        const qsizetype n = bytes.size();
        if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
            return QByteArray();
        static const char kTag[] = "ICC_PROFILE";  // with its NUL: 12 bytes
        QList<QByteArray> chunks;
        int count = 0;
        bool bad = false;
        qsizetype p = 2;
        while (p + 4 <= n && b[p] == 0xFF) {
            while (p < n && b[p] == 0xFF)  // fill bytes
                ++p;
            if (p >= n)
                break;
            const uchar marker = b[p++];
            if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
                continue;
            if (marker == 0xD9 || marker == 0xDA || p + 2 > n)
                break;  // the scan starts: no more headers
            const int length = be16(b + p);
            if (length < 2)
                break;
            const uchar *data = b + p + 2;
            const qsizetype len = qMin<qsizetype>(length - 2, n - (p + 2));
            if (marker == 0xE2 && len >= 14 && std::memcmp(data, kTag, 12) == 0) {
                const int seq = data[12], total = data[13];
                if (total == 0 || seq == 0 || seq > total || (count && total != count)) {
                    bad = true;
                } else {
                    if (!count) {
                        count = total;
                        chunks.resize(total);
                    }
                    if (!chunks[seq - 1].isNull())
                        bad = true;  // a sequence number twice
                    else
                        chunks[seq - 1] = QByteArray(reinterpret_cast<const char *>(data + 14), len - 14);
                    if (chunks[seq - 1].isNull())
                        chunks[seq - 1] = QByteArray("", 0);
                }
            }
            p += length;
        }
        if (!count && !bad)
            return QByteArray();
        QByteArray icc;
        for (const QByteArray &c : chunks) {
            if (c.isNull())
                bad = true;
            icc += c;
        }
        if (bad || !count || icc.size() > kMaxProfileBytes) {
            qCDebug(lcImaging) << "JPEG colour profile segments missing or repeated: profile ignored";
            return QByteArray();
        }
        return icc;
    } catch (...) {
        qCDebug(lcImaging) << "colour profile not read: exception";
        return QByteArray();
    }
}

QByteArray pngIccProfile(const QByteArray &bytes)
{
    try {
        const auto *b = reinterpret_cast<const uchar *>(bytes.constData());
        const qsizetype n = bytes.size();
        static const uchar kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        if (n < 8 || std::memcmp(b, kSignature, 8) != 0)
            return QByteArray();
        qsizetype p = 8;
        while (p + 8 <= n) {
            const quint32 length = be32(b + p);
            const uchar *type = b + p + 4;
            if (length > quint32(n - p - 8))
                return QByteArray();  // a chunk that runs past the end
            if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0 ||
                std::memcmp(type, "sRGB", 4) == 0)
                return QByteArray();
            if (std::memcmp(type, "iCCP", 4) == 0) {
                const uchar *data = b + p + 8;
                const uchar *nul = static_cast<const uchar *>(std::memchr(data, 0, qMin<quint32>(length, 80)));
                if (!nul || nul + 2 > data + length || nul[1] != 0) {  // method 0: deflate
                    qCDebug(lcImaging) << "PNG iCCP chunk malformed: profile ignored";
                    return QByteArray();
                }
                const uchar *z = nul + 2;
                const uLong zlen = uLong(data + length - z);
                QByteArray icc;
                z_stream s;
                std::memset(&s, 0, sizeof s);
                if (inflateInit(&s) != Z_OK)
                    return QByteArray();
                s.next_in = const_cast<Bytef *>(z);
                s.avail_in = uInt(zlen);
                int r = Z_OK;
                char buffer[16384];
                while (r == Z_OK) {
                    s.next_out = reinterpret_cast<Bytef *>(buffer);
                    s.avail_out = sizeof buffer;
                    r = inflate(&s, Z_NO_FLUSH);
                    if (r == Z_OK || r == Z_STREAM_END)
                        icc.append(buffer, qsizetype(sizeof buffer - s.avail_out));
                    if (icc.size() > kMaxProfileBytes || (r == Z_OK && s.avail_in == 0 && s.avail_out != 0))
                        r = Z_DATA_ERROR;  // too large, or the stream ends early
                }
                inflateEnd(&s);
                if (r != Z_STREAM_END) {
                    qCDebug(lcImaging) << "PNG iCCP chunk does not inflate: profile ignored";
                    return QByteArray();
                }
                return icc;
            }
            p += 12 + qsizetype(length);
        }
        return QByteArray();
    } catch (...) {
        qCDebug(lcImaging) << "colour profile not read: exception";
        return QByteArray();
    }
}

bool isSrgbProfile(const QByteArray &icc)
{
    try {
        Profile p = openProfile(icc);
        return p && profileIsSrgb(p.get());
    } catch (...) {
        qCDebug(lcImaging) << "colour profile left unused: exception";
        return false;
    }
}

bool convertToSrgb(QImage &img, const QByteArray &icc, ProfileSource source)
{
    try {
        if (icc.isEmpty() || img.isNull() || !is32Bit(img))
            return false;
        Input input = source == ProfileSource::Grey ? Input::Grey : Input::Rgb;
        if (source == ProfileSource::Any) {
            // The profile's header names its colour space (bytes 16..19).
            if (icc.size() >= 20 && std::memcmp(icc.constData() + 16, "GRAY", 4) == 0)
                input = Input::Grey;
        }
        return run(img, icc, input);
    } catch (...) {
        qCDebug(lcImaging) << "colour profile left unused: exception";
        return false;
    }
}

bool convertCmykToSrgb(QImage &img, const QByteArray &icc, bool inverted)
{
    try {
        if (icc.isEmpty() || img.isNull() || !is32Bit(img))
            return false;
        return run(img, icc, inverted ? Input::CmykInverted : Input::Cmyk);
    } catch (...) {
        qCDebug(lcImaging) << "colour profile left unused: exception";
        return false;
    }
}

}  // namespace imaging
