// Baseline JPEG with a restart marker after every row of MCUs, so that the rows can be encoded,
// and our own files decoded, on several threads. The file is a standard baseline JPEG that any
// decoder reads; decoding it in strips gives exactly the pixels of one whole decode.
//
// Encoding: each row of MCUs is compressed on its own with the same settings (the standard
// Huffman tables, so every row's entropy-coded data stands alone, as after a restart), then the
// rows are joined under one header with a DRI segment and RST0..RST7 between them.
// Decoding: each thread decodes its rows together with one row of MCUs above and below (the
// chroma upsampling reads the neighbouring rows), as a small JPEG of its own, and keeps only
// its rows.

#include "Imaging.h"
#include "Internal.h"
#include "Threads.h"

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace imaging {

namespace {

using detail::be16;

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr int kPixelFormat = TJPF_BGRX;
#else
constexpr int kPixelFormat = TJPF_XRGB;
#endif

// How many strips a picture of `rows` rows of MCUs is cut in: one for each thread that may take
// part, at most eight, each of four rows or more (a decoded strip reads one row above and below).
int stripCount(int rows)
{
    return std::clamp(std::min(bandThreads(), 8), 1, std::max(1, rows / 4));
}

// Where the markers of a JPEG header are: the frame (SOF0), the restart interval and the scan.
struct Header {
    qsizetype sof = -1;       // offset of the SOF0 marker
    qsizetype sos = -1;       // offset of the SOS marker
    qsizetype data = -1;      // first byte of entropy-coded data
    int restartInterval = 0;
    bool baseline = true;     // no other frame type
};

Header readHeader(const uchar *p, qsizetype n)
{
    Header h;
    qsizetype i = 2;
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return h;
    while (i + 4 <= n) {
        if (p[i] != 0xFF)
            return Header();
        const uchar m = p[i + 1];
        if (m == 0xFF) {
            ++i;
            continue;
        }
        const qsizetype len = be16(p + i + 2);
        if (len < 2 || i + 2 + len > n)
            return Header();
        if (m == 0xC0)
            h.sof = i;
        else if (m >= 0xC1 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)
            h.baseline = false;
        else if (m == 0xDD && len >= 4)
            h.restartInterval = be16(p + i + 4);
        else if (m == 0xDA) {
            h.sos = i;
            h.data = i + 2 + len;
            return h;
        }
        i += 2 + len;
    }
    return Header();
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    int truncated;
};

void jpegEmitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        reinterpret_cast<JpegError *>(cinfo->err)->truncated = 1;
}

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<JpegError *>(cinfo->err)->jump, 1);
}

void jpegNoOutput(j_common_ptr) {}

// Decodes the rows skip .. skip + keep - 1 of a JPEG as BGRX straight into dst (the rows above
// go to the one-row scratch buffer, those below are not decoded). libjpeg reports errors by
// longjmp back to the setjmp below, so this frame holds only plain C data and calls nothing but
// libjpeg: the jump never crosses a C++ frame. False on an error or a short file.
bool readRows(const unsigned char *data, unsigned long size, int width, int skip, int keep, unsigned char *scratch,
              unsigned char *dst, size_t dstPitch)
{
    jpeg_decompress_struct cinfo;
    JpegError err;
    memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.output_message = jpegNoOutput;
    err.mgr.emit_message = jpegEmitMessage;
    err.truncated = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = kPixelFormat == TJPF_BGRX ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    jpeg_start_decompress(&cinfo);
    if (int(cinfo.output_width) != width || int(cinfo.output_height) < skip + keep) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    int y = 0;
    JSAMPROW rows[16];
    while (y < skip + keep) {
        const int n = std::min(16, skip + keep - y);
        for (int i = 0; i < n; ++i)
            rows[i] = y + i < skip ? scratch : dst + size_t(y + i - skip) * dstPitch;
        const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, JDIMENSION(n));
        if (got == 0)
            break;  // a memory source never suspends; do not spin if it did
        y += int(got);
    }
    jpeg_destroy_decompress(&cinfo);  // the rows below are not needed
    return y == skip + keep && !err.truncated;
}

void putBe16(QByteArray &b, qsizetype at, int v)
{
    b[at] = char((v >> 8) & 0xFF);
    b[at + 1] = char(v & 0xFF);
}

void appendRestart(QByteArray &out, int k)
{
    out.append(char(0xFF));
    out.append(char(0xD0 + (k & 7)));
}

}  // namespace

QByteArray detail::encodeJpegStrips(const QImage &src, int subsampling, int quality, int flags,
                                    const std::function<bool()> &cancelled)
{
    try {
        const int w = src.width(), h = src.height();
        const int mcuW = tjMCUWidth[subsampling], mcuH = tjMCUHeight[subsampling];
        const int rows = (h + mcuH - 1) / mcuH;
        const int perRow = (w + mcuW - 1) / mcuW;
        if (rows < 2 || perRow > 0xFFFF)
            return QByteArray();
        std::vector<QByteArray> rowData{size_t(rows)};
        QByteArray header;
        qsizetype sofAt = -1, sosAt = -1;
        std::atomic_bool failed{false};
        const uchar *bits = src.constBits();
        const qsizetype bpl = src.bytesPerLine();

        runBands(rows, stripCount(rows), [&](int begin, int end) {
            tjhandle c = tjInitCompress();
            const unsigned long cap = tjBufSize(w, mcuH, subsampling);
            unsigned char *buf = c ? tjAlloc(int(cap)) : nullptr;
            for (int r = begin; r < end && buf && !failed; ++r) {
                if (cancelled && cancelled()) {
                    failed = true;
                    break;
                }
                const int y = r * mcuH;
                const int hh = std::min(mcuH, h - y);
                unsigned long size = cap;
                unsigned char *out = buf;
                if (tjCompress2(c, bits + y * bpl, w, int(bpl), hh, kPixelFormat, &out, &size, subsampling, quality,
                                flags | TJFLAG_NOREALLOC) != 0
                    || size < 4 || out[size - 2] != 0xFF || out[size - 1] != 0xD9) {
                    failed = true;
                    break;
                }
                const Header hd = readHeader(out, qsizetype(size));
                if (hd.data < 0 || hd.sof < 0) {
                    failed = true;
                    break;
                }
                rowData[size_t(r)] = QByteArray(reinterpret_cast<const char *>(out) + hd.data,
                                                qsizetype(size) - 2 - hd.data);
                if (r == 0) {
                    header = QByteArray(reinterpret_cast<const char *>(out), hd.data);
                    sofAt = hd.sof;
                    sosAt = hd.sos;
                }
            }
            if (!buf)
                failed = true;
            tjFree(buf);
            if (c)
                tjDestroy(c);
        });
        if (failed || header.isEmpty())
            return QByteArray();

        qsizetype total = header.size() + 6 + 2;
        for (const QByteArray &d : rowData)
            total += d.size() + 2;
        QByteArray out;
        out.reserve(total);
        putBe16(header, sofAt + 5, h);  // the frame's height: the whole picture
        out.append(header.constData(), sosAt);
        const char dri[6] = {char(0xFF), char(0xDD), 0, 4, char((perRow >> 8) & 0xFF), char(perRow & 0xFF)};
        out.append(dri, 6);
        out.append(header.constData() + sosAt, header.size() - sosAt);
        for (int r = 0; r < rows; ++r) {
            if (r > 0)
                appendRestart(out, r - 1);
            out.append(rowData[size_t(r)]);
        }
        out.append(char(0xFF));
        out.append(char(0xD9));
        return out;
    } catch (...) {
        return QByteArray();
    }
}

QImage decodeJpegStrips(const QByteArray &bytes)
{
    try {
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
        const qsizetype n = bytes.size();
        const Header hd = readHeader(p, n);
        if (hd.data < 0 || hd.sof < 0 || !hd.baseline || hd.restartInterval <= 0)
            return QImage();
        const uchar *sof = p + hd.sof;
        const int height = be16(sof + 5), width = be16(sof + 7), comps = sof[9];
        if (comps != 3 || int(be16(sof + 2)) < 8 + 3 * comps || width <= 0 || height <= 0
            || !detail::sizeAllowed(width, height))
            return QImage();
        int maxH = 1, maxV = 1;
        for (int c = 0; c < comps; ++c) {
            maxH = std::max(maxH, sof[10 + 3 * c + 1] >> 4);
            maxV = std::max(maxV, sof[10 + 3 * c + 1] & 15);
        }
        const int mcuW = 8 * maxH, mcuH = 8 * maxV;
        const int rows = (height + mcuH - 1) / mcuH;
        const int perRow = (width + mcuW - 1) / mcuW;
        if (hd.restartInterval != perRow || rows < 8)
            return QImage();

        // The rows' entropy-coded data: between the restart markers, in order, up to EOI.
        std::vector<std::pair<qsizetype, qsizetype>> seg;
        seg.reserve(size_t(rows));
        qsizetype start = hd.data;
        for (qsizetype i = hd.data; i + 1 < n; ++i) {
            if (p[i] != 0xFF || p[i + 1] == 0x00 || p[i + 1] == 0xFF)
                continue;
            const uchar m = p[i + 1];
            if (m >= 0xD0 && m <= 0xD7) {
                if (m != 0xD0 + (seg.size() & 7))
                    return QImage();
                seg.push_back({start, i});
                start = i + 2;
                ++i;
            } else if (m == 0xD9) {
                seg.push_back({start, i});
                break;
            } else {
                return QImage();  // a marker we did not write
            }
        }
        if (int(seg.size()) != rows)
            return QImage();

        QImage img = detail::newImage(width, height, QImage::Format_RGB32);
        if (img.isNull())
            return QImage();
        const QByteArray head = bytes.left(hd.data);
        std::atomic_bool failed{false};
        uchar *dst = img.bits();
        const qsizetype bpl = img.bytesPerLine();

        runBands(rows, stripCount(rows), [&](int begin, int end) {
            const int a = std::max(0, begin - 1), b = std::min(rows, end + 1);
            const int top = a * mcuH;
            const int h = std::min(height, b * mcuH) - top;
            QByteArray part = head;
            putBe16(part, hd.sof + 5, h);
            for (int r = a; r < b; ++r) {
                if (r > a)
                    appendRestart(part, r - a - 1);
                part.append(bytes.constData() + seg[size_t(r)].first, seg[size_t(r)].second - seg[size_t(r)].first);
            }
            part.append(char(0xFF));
            part.append(char(0xD9));
            std::vector<uchar> scratch(size_t(width) * 4);
            const int y0 = begin * mcuH, y1 = std::min(height, end * mcuH);
            if (!readRows(reinterpret_cast<const uchar *>(part.constData()), static_cast<unsigned long>(part.size()), width,
                          y0 - top, y1 - y0, scratch.data(), dst + y0 * bpl, size_t(bpl)))
                failed = true;
        });
        if (failed)
            return QImage();
        return img;
    } catch (...) {
        return QImage();
    }
}

}  // namespace imaging
