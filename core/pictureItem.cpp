/*
 * Builds the fixed square thumbnail of an image-list entry and stores the entry's source.
 * thumbnailRect works out where a picture of a given size sits in the square; makeThumbnail scales
 * the picture into that rectangle. init makes the thumbnail, then hands everything to
 * initWithThumbnail, which checks it and fills the fields. image() gives back the stored picture,
 * or decodes the file again when only a file is held.
 */
#include "pictureItem.h"

#include "PictureStuff.h"
#include "Util.h"

#include <QPainter>

#include <algorithm>

QRect pictureItem::thumbnailRect(QSize pictureSize)
{
    if (pictureSize.width() < 1 || pictureSize.height() < 1)
        return QRect();
    const double W = pictureSize.width(), H = pictureSize.height();
    const double side = kThumbSide;
    // The smaller ratio makes the longer side fill the square. For example, 240 by 120 gives s =
    // min(0.5, 1) = 0.5, so the rectangle is 120 by 60 at x 0, y 30. A 60 by 30 picture gives s =
    // 2, so it is enlarged to the same 120 by 60.
    const double s = std::min(side / W, side / H);
    const int y0 = Int((side - H * s) / 2);
    const int x0 = Int((side - W * s) / 2);
    const int w = Int(W * s);
    const int h = Int(H * s);
    return QRect(x0, y0, w, h);
}

QImage pictureItem::makeThumbnail(const QImage &pic, int *previewheight, QSize fullSize)
{
    if (previewheight)
        *previewheight = 0;
    if (pic.isNull() || pic.width() < 1 || pic.height() < 1)
        return QImage();
    // A valid, non-empty fullSize decides the placement, so a reduced decode is placed as the full
    // picture would be and is then stretched to fill r.
    const QRect r = thumbnailRect(fullSize.isValid() && !fullSize.isEmpty() ? fullSize : pic.size());

    QImage thumb(kThumbSide, kThumbSide, QImage::Format_ARGB32);
    if (thumb.isNull())
        return QImage();
    thumb.fill(Qt::transparent);
    if (r.width() > 0 && r.height() > 0) {
        // Area-averaged scaling first (drawing a large picture scaled would alias), then the
        // scaled picture over white, opaque over the image's rectangle.
        QImage scaled = pic.size() == r.size()
                            ? pic
                            : pic.scaled(r.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter p(&thumb);
        p.fillRect(r, Qt::white);
        if (!scaled.isNull())
            p.drawImage(r.topLeft(), scaled);
    }
    // Set only when a thumbnail is returned; every null return leaves the 0 written above.
    if (previewheight)
        *previewheight = r.height();
    return thumb;
}

bool pictureItem::init(const QImage &pic, const QString &newName, const FileDate &date,
                       const QString &newFile)
{
    int height = 0;
    // No fullSize is passed, so the placement follows pic's own size.
    const QImage thumb = makeThumbnail(pic, &height);
    if (thumb.isNull())
        return false;
    return initWithThumbnail(thumb, height, pic, newName, date, newFile);
}

bool pictureItem::initWithThumbnail(const QImage &thumbnail, int height, const QImage &pic,
                                    const QString &newName, const FileDate &date,
                                    const QString &newFile)
{
    if (thumbnail.width() != kThumbSide || thumbnail.height() != kThumbSide)
        return false;
    if (newFile.isEmpty() && (pic.isNull() || pic.width() < 1 || pic.height() < 1))
        return false;
    // When a file is given it is the source and pic is not kept.
    if (!newFile.isEmpty())
        file = newFile;
    else
        pimage = pic;
    name = newName;
    creationDate = date;
    preview = thumbnail.format() == QImage::Format_ARGB32 ? thumbnail
                                                          : thumbnail.convertToFormat(QImage::Format_ARGB32);
    previewheight = height;
    return true;
}

QImage pictureItem::image() const
{
    if (!pimage.isNull())
        return pimage;
    if (file.isEmpty())
        return QImage();
    // Each call decodes the file anew; nothing is cached here.
    return PictureStuff::GetAsCorrectedPicture(file);
}
