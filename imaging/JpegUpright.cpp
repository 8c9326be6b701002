// A JPEG decoded straight into its upright position: libjpeg hands the picture over a strip of
// rows at a time into a small buffer that stays in the cache, and each strip is turned or
// mirrored into the result at once. One pass over the result's memory instead of two, and no
// second full-size picture.
//
// The libjpeg reader here serves every JPEG decode (plain, DCT-scaled and upright): libjpeg's own
// interface tells a warning from data that ends early (by message code, whichever warning comes
// first), and lets us stop a file with too many scans.

#include "ColorProfile.h"
#include "Header.h"
#include "Internal.h"
#include "Logging.h"

#include <algorithm>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace imaging {

namespace {

constexpr int kStripRows = 16;

// Progressive files are read scan by scan over the whole picture, so a file of a few hundred KB
// can hold thousands of scans and take minutes. Ordinary files have about ten; a picture may
// have up to kMaxScans, fewer when it is so large that even those would take long (at least
// kMinScans, and kScanWork block visits in all).
constexpr int kMaxScans = 100;
constexpr int kMinScans = 20;
constexpr qint64 kScanWork = qint64(kMaxScans) * (4096 / 8) * (4096 / 8) * 3 / 2;  // 100 scans of 16 MP in 4:2:0

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    int truncated;   // the data ended before the picture did
    int maxScans;
};

// Warnings (stray bytes before a marker, a damaged block) are no failure, except those of data
// that ends early: the end of the file (the source then makes up an end marker), or a scan whose
// data stops at a marker other than a restart marker (a restart marker is where damaged data
// picks up again).
void jpegEmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    auto *err = reinterpret_cast<JpegError *>(cinfo->err);
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF) {
        err->truncated = 1;
    } else if (code == JWRN_HIT_MARKER && cinfo->is_decompressor) {
        const int marker = reinterpret_cast<j_decompress_ptr>(cinfo)->unread_marker;
        if (marker < JPEG_RST0 || marker > JPEG_RST0 + 7)
            err->truncated = 1;
    }
    cinfo->err->num_warnings++;
}

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1);
}

void jpegNoOutput(j_common_ptr) {}

// Called by libjpeg as it works through the file: stops a file with too many scans, or whose
// data has ended, at once (a truncated header claiming a huge picture would otherwise be filled
// in row by row).
void jpegProgress(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<JpegError *>(cinfo->err);
    if (err->truncated || reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > err->maxScans)
        std::longjmp(err->jump, 1);
}

void setUp(jpeg_decompress_struct *cinfo, JpegError *err)
{
    memset(cinfo, 0, sizeof *cinfo);
    cinfo->err = jpeg_std_error(&err->mgr);
    err->mgr.error_exit = jpegErrorExit;
    err->mgr.output_message = jpegNoOutput;
    err->mgr.emit_message = jpegEmitMessage;
    err->truncated = 0;
    err->maxScans = kMaxScans;
}

bool isCmyk(const jpeg_decompress_struct &cinfo)
{
    return cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
}

// Decodes the picture at 1/scaleDenom of its size, width by height pixels, as BGRX (RGB32 in
// memory) or, with cmyk, as the file's CMYK. Without a sink the rows go straight into buffer
// (the whole picture, pitch bytes a row); with one, buffer holds bufferRows rows and sink gets
// them a strip at a time. libjpeg reports errors by longjmp back to the setjmp below, so this
// frame holds only plain C data and calls nothing but libjpeg and sink (which returns before
// libjpeg runs again): the jump never crosses a C++ frame. False on an error, on data that ends
// early, on too many scans and when libjpeg's own memory would pass memoryLimit.
bool readStrips(const unsigned char *data, unsigned long size, int scaleDenom, int cmyk, int width, int height,
                unsigned char *buffer, size_t pitch, int bufferRows, detail::JpegRowSink sink, void *context,
                long memoryLimit)
{
    jpeg_decompress_struct cinfo;
    JpegError err;
    jpeg_progress_mgr progress;
    setUp(&cinfo, &err);
    memset(&progress, 0, sizeof progress);
    progress.progress_monitor = jpegProgress;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = memoryLimit;
    jpeg_mem_src(&cinfo, data, size);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || (isCmyk(cinfo) != (cmyk != 0))) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    long blocks = 1;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += long(cinfo.comp_info[c].width_in_blocks) * long(cinfo.comp_info[c].height_in_blocks);
    const long allowed = long(kScanWork / blocks);
    err.maxScans = allowed > kMaxScans ? kMaxScans : allowed < kMinScans ? kMinScans : int(allowed);
    cinfo.progress = &progress;
    if (cmyk)
        cinfo.out_color_space = JCS_CMYK;
    else
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        cinfo.out_color_space = JCS_EXT_BGRX;
#else
        cinfo.out_color_space = JCS_EXT_XRGB;
#endif
    cinfo.scale_num = 1;
    cinfo.scale_denom = unsigned(scaleDenom);
    jpeg_start_decompress(&cinfo);
    if (int(cinfo.output_width) != width || int(cinfo.output_height) != height) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    JSAMPROW rows[kStripRows];
    const int stripRows = bufferRows < kStripRows ? bufferRows : kStripRows;
    int done = 0;
    while (done < height && !err.truncated) {
        const int want = height - done < stripRows ? height - done : stripRows;
        for (int i = 0; i < want; ++i)
            rows[i] = buffer + size_t(sink ? i : done + i) * pitch;
        int got = 0;
        while (got < want) {
            const JDIMENSION n = jpeg_read_scanlines(&cinfo, rows + got, JDIMENSION(want - got));
            if (n == 0)
                break;  // a memory source never suspends; do not spin if it did
            got += int(n);
        }
        if (got == 0)
            break;
        if (sink)
            sink(context, buffer, pitch, done, got);
        done += got;
    }
    jpeg_destroy_decompress(&cinfo);
    return done == height && !err.truncated;
}

struct Placement {
    uchar *dst;
    qsizetype dstPitch;
    int width, height;  // of the stored picture
    int orientation;    // 2..8
};

void placeStrip(void *context, const unsigned char *strip, size_t pitch, int firstRow, int rowCount)
{
    const auto *p = static_cast<const Placement *>(context);
    const auto sp = qsizetype(pitch);
    switch (p->orientation) {
    case 2: detail::flipBand(strip, sp, firstRow, rowCount, p->width, p->height, p->dst, p->dstPitch, true, false); break;
    case 3: detail::flipBand(strip, sp, firstRow, rowCount, p->width, p->height, p->dst, p->dstPitch, true, true); break;
    case 4: detail::flipBand(strip, sp, firstRow, rowCount, p->width, p->height, p->dst, p->dstPitch, false, true); break;
    case 5: detail::turnBand(strip, sp, firstRow, rowCount, p->width, p->height, p->dst, p->dstPitch, false, false); break;
    case 6: detail::turnBand(strip, sp, firstRow, rowCount, p->width, p->height, p->dst, p->dstPitch, false, true); break;
    case 7: detail::turnBand(strip, sp, firstRow, rowCount, p->width, p->height, p->dst, p->dstPitch, true, true); break;
    case 8: detail::turnBand(strip, sp, firstRow, rowCount, p->width, p->height, p->dst, p->dstPitch, true, false); break;
    default: break;
    }
}

}  // namespace

bool detail::jpegHeader(const QByteArray &bytes, int *width, int *height, bool *cmyk, bool *grey)
{
    HeaderSource source(bytes);
    JpegFrame frame;
    if (!jpegFrame(source, &frame, true) || frame.precision != 8)
        return false;
    *width = frame.width;
    *height = frame.height;
    *cmyk = frame.components == 4;
    if (grey)
        *grey = frame.components == 1;
    return true;
}

bool detail::readJpeg(const QByteArray &bytes, int scaleDenom, bool cmyk, int width, int height,
                      unsigned char *buffer, size_t pitch, int bufferRows, JpegRowSink sink, void *context)
{
    if (bytes.size() < 4 || bufferRows < 1)
        return false;
    // libjpeg's own memory (a progressive file keeps all its coefficients) and the picture stay
    // within one decode's limit.
    const qint64 picture = qint64(width) * height * 4;
    const qint64 memory = std::max<qint64>(kMaxDecodeBytes - picture, qint64(16) << 20);
    if (!readStrips(reinterpret_cast<const unsigned char *>(bytes.constData()), static_cast<unsigned long>(bytes.size()),
                    scaleDenom, cmyk ? 1 : 0, width, height, buffer, pitch, bufferRows, sink, context, long(memory))) {
        qCDebug(lcImaging) << "JPEG refused: damaged, ends early, too many scans or too large";
        return false;
    }
    return true;
}

QImage decodeJpegUpright(const QByteArray &bytes, int *orientationOut)
{
    try {
        const int orientation = jpegExifOrientation(bytes);
        if (orientationOut)
            *orientationOut = orientation;
        if (orientation < 2 || orientation > 8)
            return decodeJpeg(bytes);
        int w = 0, h = 0;
        bool cmyk = false, grey = false;
        if (!detail::jpegHeader(bytes, &w, &h, &cmyk, &grey) || !detail::sizeAllowed(w, h)) {
            qCDebug(lcImaging) << "JPEG refused: no frame header, or beyond the size limits";
            return QImage();
        }
        if (cmyk) {  // rare: convert, then turn, in a second picture
            if (qint64(w) * h * 8 > kMaxDecodeBytes) {
                qCDebug(lcImaging) << "JPEG refused: a CMYK picture of" << w << "x" << h << "and its upright copy";
                return QImage();
            }
            return applyOrientation(decodeJpeg(bytes), orientation);
        }

        const bool turned = orientation >= 5;
        QImage img = detail::newImage(turned ? h : w, turned ? w : h, QImage::Format_RGB32);
        if (img.isNull())
            return QImage();
        const size_t pitch = size_t(w) * 4;
        std::unique_ptr<unsigned char[]> strip(new (std::nothrow) unsigned char[pitch * kStripRows]);
        if (!strip)
            return QImage();
        Placement placement{img.bits(), img.bytesPerLine(), w, h, orientation};
        if (!detail::readJpeg(bytes, 1, false, w, h, strip.get(), pitch, kStripRows, placeStrip, &placement))
            return QImage();
        // Colours through the embedded profile, if any: a per-pixel map, so after the turn.
        convertToSrgb(img, jpegIccProfile(bytes), grey ? ProfileSource::Grey : ProfileSource::Rgb);
        return img;
    } catch (const std::exception &e) {
        qCDebug(lcImaging) << "JPEG refused:" << e.what();
        return QImage();
    } catch (...) {
        qCDebug(lcImaging) << "JPEG refused: unknown exception";
        return QImage();
    }
}

}  // namespace imaging
