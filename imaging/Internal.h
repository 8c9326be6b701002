#pragma once
// Helpers shared by the imaging sources; not part of the public interface.

#include "Imaging.h"

#include <QImage>
#include <QtEndian>

namespace imaging::detail {

// True when a picture of w by h may be produced by a decoder.
inline bool sizeAllowed(qint64 w, qint64 h)
{
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

// A new picture (pixels undefined), or a null one when the size is refused or the memory is
// not there.
inline QImage newImage(qint64 w, qint64 h, QImage::Format format)
{
    if (!sizeAllowed(w, h))
        return QImage();
    return allocateImage(int(w), int(h), format);
}

// One-time set-up of the process-wide decoder settings (GraphicsMagick, Qt's reader limit).
void initializeOnce();

// Big-endian 16-bit value at p (no bounds check: the caller checks).
inline quint16 be16(const uchar *p) { return quint16((p[0] << 8) | p[1]); }

}  // namespace imaging::detail
