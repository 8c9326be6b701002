#pragma once
// The one way the program turns a picture file into a picture. The file is read once; the
// decoders then try its bytes in a fixed order and the first picture wins:
//   1. the first decoder (asGMImage), corrected upright by the orientation the file records:
//      JPEG through libjpeg-turbo with the EXIF orientation read from the file (GraphicsMagick
//      would give the same upright picture, much more slowly), PNG through libpng with its
//      chunk limits, every other raster format through GraphicsMagick within its limits;
//   2. the second decoder (AsCGImage): libjpeg-turbo as JPEG, libpng as PNG, as stored;
//   3. Qt's own reader, as stored.
//   A JPEG or PNG that the first decoder refused goes to neither of the others: they would only
//   read it again with the same libraries, Qt's reader filling in data that ends early and
//   reading PNG chunks without limits. A file whose data ends before its picture does, or that
//   would take more than imaging::kMaxDecodeBytes to decode, gives no picture.
// Only files whose content is a raster format we know reach the decoders: no external program
// runs and no other file is read. Folders, files that are not regular files and files larger
// than kMaxFileBytes give no picture. Results are Format_RGB32, or Format_ARGB32 when the
// picture has transparency. Safe on any thread; never throws.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

namespace PictureStuff {

constexpr qint64 kMaxFileBytes = qint64(1) << 30;

// The decoded, orientation-corrected picture of the file, or a null image.
QImage GetAsCorrectedPicture(const QString &path);
// The same; decoder receives the name of the decoder that gave the picture ("jpeg", "png",
// "magick", "cg-jpeg", "cg-png", "qt"), or "" for none.
QImage GetAsCorrectedPicture(const QString &path, QString *decoder);
// The first and the second decoder on their own. The names do not name the libraries: "GM" is
// libjpeg-turbo for JPEG and GraphicsMagick for the rest, "CG" is libpng (see above).
QImage asGMImage(const QString &path);
QImage AsCGImage(const QString &path);

// The same chain on bytes already read.
QImage decodeBytes(const QByteArray &bytes, QString *decoder = nullptr);
QImage asGMImageBytes(const QByteArray &bytes, QString *decoder = nullptr);
QImage AsCGImageBytes(const QByteArray &bytes, QString *decoder = nullptr);

// The bytes of a regular file of at most kMaxFileBytes; false otherwise (folders, devices,
// missing or unreadable files, too large), with a debug line naming the file and the reason.
// The loader's functions that take a path leave such a line for every file they give no
// picture for.
bool readFileBytes(const QString &path, QByteArray *bytes);

// Why no decoder gave a picture for these bytes, in words for the log: an empty file, not a
// picture format, or data of a format that the decoders refused (their own lines say why).
QString noPictureReason(const QByteArray &bytes);

// For thumbnails: the picture upright but possibly reduced (a JPEG is decoded at the smallest
// DCT scale that keeps both sides at least minSide), with the size the full picture has
// upright. A null image when no decoder reads the file.
struct ThumbnailSource {
    QImage image;
    QSize fullSize;
};
ThumbnailSource GetThumbnailSource(const QString &path, int minSide = 120);
// The same on bytes already read.
ThumbnailSource thumbnailSourceFromBytes(const QByteArray &bytes, int minSide = 120);

}  // namespace PictureStuff
