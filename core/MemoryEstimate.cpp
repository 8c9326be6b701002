#include "core/MemoryEstimate.h"

#include "core/PictureStuff.h"
#include "imaging/Imaging.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

bool readPictureHeader(const QString &path, PictureHeader *h)
{
    // What the loader never reads is not opened either: a pipe or a device would block or never
    // end, and a file over the per-file limit is refused before any byte is read.
    if (!QFileInfo(path).isFile())
        return false;
    // Unbuffered: only the bytes the header's reader looks at are read, however many segments
    // a JPEG's walk passes.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    if (f.size() > PictureStuff::kMaxFileBytes)
        return false;
    imaging::HeaderSource source(&f);
    *h = imaging::pictureHeader(source);
    return true;
}

QSize jpegReducedSize(qint64 w, qint64 h, qint64 minWidth, qint64 minHeight)
{
    qint64 dw = w, dh = h;
    for (int d = 2; d <= 8; d *= 2) {
        const qint64 sw = (w + d - 1) / d, sh = (h + d - 1) / d;
        if (sw >= minWidth && sh >= minHeight) {
            dw = sw;
            dh = sh;
        }
    }
    return QSize(int(dw), int(dh));
}

qint64 decodeMemoryEstimate(const PictureHeader &h)
{
    constexpr qint64 kMargin = qint64(8) << 20;
    // No decoder takes more than kMaxDecodeBytes beside the file's bytes: it refuses first.
    const qint64 most = h.fileBytes * 2 + imaging::kMaxDecodeBytes + kMargin;
    if (!h.sizeKnown())
        return most;  // counts as large, and still runs
    // Sides read from a header can be anything: compared by division, so that no product overflows.
    if (h.width > imaging::kMaxPixels * 4 / h.height)
        return h.fileBytes + kMargin;  // refused from the header at once
    const qint64 px = h.width * h.height;
    qint64 bytes = 0;
    if (h.format == QLatin1String("JPEG")) {
        // The bytes and one 32-bit picture; a progressive file keeps its coefficients too.
        bytes = h.fileBytes + px * 4 + (h.progressive ? px * 2 * h.components : 0);
    } else if (h.format == QLatin1String("PNG")) {
        bytes = h.fileBytes + px * 4;  // libpng writes into the picture
    } else {
        // GraphicsMagick: the bytes and its copy, its 16-bit pixel cache and our picture.
        bytes = h.fileBytes * 2 + px * 12;
    }
    return std::min(bytes + kMargin, most);
}

qint64 decodeMemoryEstimate(const QString &path)
{
    PictureHeader h;
    if (!readPictureHeader(path, &h))
        return 0;
    return decodeMemoryEstimate(h);
}

qint64 thumbnailMemoryEstimate(const QString &path, int minSide)
{
    constexpr qint64 kMargin = qint64(4) << 20;
    PictureHeader h;
    if (!readPictureHeader(path, &h))
        return 0;
    if (h.format == QLatin1String("JPEG") && h.sizeKnown() && !h.progressive) {
        const int side = std::max(1, minSide);
        const QSize d = jpegReducedSize(h.width, h.height, side, side);
        // The bytes, the reduced picture and its upright copy.
        return h.fileBytes + qint64(d.width()) * d.height() * 4 * 2 + kMargin;
    }
    return decodeMemoryEstimate(h);
}
