// New pictures for the decoders and the pixel maps.
//
// A fresh 24-megapixel picture is 96 MB that the system hands out page by page on first write;
// with 4 KiB pages that first touch can cost more than the decoding itself. Large pictures
// therefore get 2 MiB-aligned memory marked for transparent huge pages, which cuts the page
// faults by a factor of 512 where the system offers huge pages (and changes nothing elsewhere).

#include "Internal.h"
#include "Logging.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace imaging {

namespace {
constexpr qsizetype kHugePage = qsizetype(2) << 20;
constexpr qsizetype kLargePicture = qsizetype(4) << 20;  // from 1 megapixel on

void releaseBuffer(void *p)
{
    std::free(p);
}
}  // namespace

QImage allocateImage(int width, int height, QImage::Format format)
{
    try {
        if (!detail::sizeAllowed(width, height))
            return QImage();
        const bool is32 = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
            || format == QImage::Format_ARGB32_Premultiplied;
        const qsizetype bytesPerLine = qsizetype(width) * 4;
        const qsizetype bytes = bytesPerLine * height;
        if (!is32 || bytes < kLargePicture) {
            QImage img(width, height, format);
            return img.isNull() ? QImage() : img;
        }
        const qsizetype rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        void *p = std::aligned_alloc(size_t(kHugePage), size_t(rounded));
        if (!p)
            return QImage();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        madvise(p, size_t(rounded), MADV_HUGEPAGE);  // a hint: failure only costs speed
#endif
        QImage img(static_cast<uchar *>(p), width, height, bytesPerLine, format, releaseBuffer, p);
        if (img.isNull()) {  // Qt took no ownership
            std::free(p);
            return QImage();
        }
        return img;
    } catch (...) {
        qCDebug(lcImaging) << "no picture of" << width << "x" << height << ": exception";
        return QImage();
    }
}

}  // namespace imaging
