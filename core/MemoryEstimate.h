#pragma once
// What decoding a picture file will take at its peak, from the file's own header, read as far
// as the header goes by the readers the decoders take their sizes from (imaging/Header.h): a
// JPEG's frame header wherever it sits after its metadata, a PNG's IHDR, the GIF, BMP, PNM,
// TIFF and WebP headers. Never from whether some reader knows the format. These are the
// requests that the decoders' callers put to PictureMemory.

#include "imaging/Header.h"

#include <QSize>
#include <QString>

using imaging::PictureHeader;

// The header of the picture file at path, read as far as the header goes and never further;
// false for a file that no decoder is given (not a regular file, unreadable, or over
// PictureStuff::kMaxFileBytes: refused before it is read).
bool readPictureHeader(const QString &path, PictureHeader *header);

// The size of a w by h JPEG decoded with the largest DCT reduction (1/2, 1/4, 1/8) that keeps
// both sides at least minWidth by minHeight; the full size when none does.
QSize jpegReducedSize(qint64 w, qint64 h, qint64 minWidth, qint64 minHeight);

// A rough upper bound, in bytes, of the memory that decoding the file to a full-size picture
// takes at its peak: the file's bytes, the picture and the decoder's working memory, never more
// than a decoder may take (imaging::kMaxDecodeBytes) beside the bytes. A file whose size the
// header does not give counts as that largest decode. 0 for a file that no decoder is given
// (see readPictureHeader): it is refused without being read.
qint64 decodeMemoryEstimate(const QString &path);
qint64 decodeMemoryEstimate(const PictureHeader &header);

// The same for a thumbnail (the loader's reduced decode): a JPEG is decoded at the smallest DCT
// scale that keeps both sides at least minSide; other files count as a full decode.
qint64 thumbnailMemoryEstimate(const QString &path, int minSide = 120);
