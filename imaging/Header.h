#pragma once
// What a picture file's header says: its format, size and the facts of its kind that the memory
// a decode takes depends on. Each format's header is read in one place (Header.cpp, beside the
// decoders that read the same fields), from bytes in memory or from a file read only as far as
// the header goes, so that what the memory estimate counts is what the decoder makes.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class QFile;

namespace imaging {

// Where a header is read from: bytes in memory (not copied), or an open file read at the offsets
// asked for and never further.
class HeaderSource
{
public:
    explicit HeaderSource(const QByteArray &bytes);
    explicit HeaderSource(QFile *file);
    qint64 size() const { return size_; }
    // Up to n bytes at offset: fewer at the end, none outside the bytes. Valid until the next call.
    QByteArrayView at(qint64 offset, qint64 n);

private:
    QByteArray bytes_;
    QFile *file_ = nullptr;
    qint64 size_ = 0;
    QByteArray buffer_;
};

struct PictureHeader {
    QString format;                // rasterFormat() of the first bytes
    qint64 width = 0, height = 0;  // 0 when the header does not say; a GIF's is its screen with its first frame on it
    qint64 fileBytes = 0;
    bool progressive = false;      // a progressive JPEG (its coefficients are kept whole)
    int components = 3;            // a JPEG's colour components
    int orientation = 0;           // a JPEG's EXIF orientation (1..8), 0 for none
    bool sizeKnown() const { return width > 0 && height > 0; }
};

// The header of the picture in source: a JPEG's frame header wherever it sits after its metadata,
// a PNG's IHDR, the GIF, BMP, PNM, TIFF and WebP headers. Sides that come out negative are 0.
PictureHeader pictureHeader(HeaderSource &source);

}  // namespace imaging
