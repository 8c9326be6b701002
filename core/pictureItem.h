#pragma once
// One entry of an editor's image list: its name, creation date, source file and/or picture,
// and a 120 by 120 thumbnail, transparent around the image and opaque over it.
// Editors hold entries through std::shared_ptr<pictureItem>.

#include "core/Util.h"

#include <QDateTime>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

class pictureItem {
public:
    static constexpr int kThumbSide = 120;

    QString name;
    QImage pimage;           // the full picture when the entry holds it (data entries, edited entries)
    QImage preview;          // Format_ARGB32, kThumbSide square
    int previewheight = 0;   // the height of the image inside preview
    FileDate creationDate;   // to the nanosecond when it is its file's date
    QString file;            // the source file; empty for picture data

    // Stores the source (file when given, else pic as pimage), name and date, and builds the
    // thumbnail from pic. A null picture or one with no width or height is refused: nothing
    // changes and false is returned.
    bool init(const QImage &pic, const QString &name, const FileDate &date, const QString &file);
    // The same with a thumbnail already made by makeThumbnail (on a worker thread, perhaps from
    // a reduced decode); pic may be null when file is given. False (nothing changes) when the
    // thumbnail is not kThumbSide square or there is no source.
    bool initWithThumbnail(const QImage &thumbnail, int previewheight, const QImage &pic,
                           const QString &name, const FileDate &date, const QString &file);

    // The full picture: pimage when set, else a fresh decode of file (null when it no longer reads).
    QImage image() const;

    // Where a picture of the given size goes inside the thumbnail (centred, the longer side
    // filling it; small pictures are enlarged). Empty for an empty size.
    static QRect thumbnailRect(QSize pictureSize);
    // The thumbnail of pic. fullSize, when valid, is the size of the picture pic stands for (pic
    // may be a reduced decode of it): the placement follows fullSize. previewheight receives the
    // height of the image inside. Null for a picture with no width or height. Any thread.
    static QImage makeThumbnail(const QImage &pic, int *previewheight, QSize fullSize = QSize());
    static QImage makeThumbnail(const QImage &pic, QSize fullSize, int *previewheight)
    {
        return makeThumbnail(pic, previewheight, fullSize);
    }
};
