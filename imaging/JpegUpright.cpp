// A JPEG decoded straight into its upright position: libjpeg hands the picture over a strip of
// rows at a time into a small buffer that stays in the cache, and each strip is turned or
// mirrored into the result at once. One pass over the result's memory instead of two, and no
// second full-size picture.

#include "ColorProfile.h"
#include "Internal.h"

#include <turbojpeg.h>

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

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    int truncated;
};

// Warnings are no failure, except the one of a file that ends before its picture does.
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

using StripSink = void (*)(void *context, const unsigned char *strip, size_t pitch, int firstRow, int rowCount);

// Decodes width by height pixels as BGRX (RGB32 in memory) and passes them to sink a strip at a
// time. libjpeg reports errors by longjmp back to the setjmp below, so this frame holds only
// plain C data and calls nothing but libjpeg and sink (which returns before libjpeg runs
// again): the jump never crosses a C++ frame. Warnings (stray bytes, a damaged block) are no
// failure; a file that ends before its picture does is. False on an error.
bool readStrips(const unsigned char *data, unsigned long size, int width, int height, unsigned char *strip,
                size_t pitch, StripSink sink, void *context)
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
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.jpeg_color_space == JCS_CMYK
        || cinfo.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    cinfo.out_color_space = JCS_EXT_BGRX;
#else
    cinfo.out_color_space = JCS_EXT_XRGB;
#endif
    jpeg_start_decompress(&cinfo);
    if (int(cinfo.output_width) != width || int(cinfo.output_height) != height) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    JSAMPROW rows[kStripRows];
    for (int i = 0; i < kStripRows; ++i)
        rows[i] = strip + size_t(i) * pitch;
    int done = 0;
    while (done < height) {
        int got = 0;
        while (got < kStripRows && done + got < height) {
            const JDIMENSION n = jpeg_read_scanlines(&cinfo, rows + got, JDIMENSION(kStripRows - got));
            if (n == 0)
                break;  // a memory source never suspends; do not spin if it did
            got += int(n);
        }
        if (got == 0)
            break;
        sink(context, strip, pitch, done, got);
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

QImage decodeJpegUpright(const QByteArray &bytes, int *orientationOut)
{
    try {
        const int orientation = jpegExifOrientation(bytes);
        if (orientationOut)
            *orientationOut = orientation;
        if (orientation < 2 || orientation > 8)
            return decodeJpeg(bytes);
        int w = 0, h = 0, colorspace = 0;
        if (!detail::jpegHeader(bytes, &w, &h, &colorspace) || !detail::sizeAllowed(w, h))
            return QImage();
        if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK)  // rare: convert, then turn
            return applyOrientation(decodeJpeg(bytes), orientation);

        const bool turned = orientation >= 5;
        QImage img = detail::newImage(turned ? h : w, turned ? w : h, QImage::Format_RGB32);
        if (img.isNull())
            return QImage();
        const size_t pitch = size_t(w) * 4;
        std::unique_ptr<unsigned char[]> strip(new (std::nothrow) unsigned char[pitch * kStripRows]);
        if (!strip)
            return QImage();
        Placement placement{img.bits(), img.bytesPerLine(), w, h, orientation};
        if (!readStrips(reinterpret_cast<const unsigned char *>(bytes.constData()),
                        static_cast<unsigned long>(bytes.size()), w, h, strip.get(), pitch, placeStrip, &placement))
            return QImage();
        convertToSrgb(img, jpegIccProfile(bytes), colorspace == TJCS_GRAY ? ProfileSource::Grey : ProfileSource::Rgb);
        return img;
    } catch (...) {
        return QImage();
    }
}

}  // namespace imaging
