/*
 * Plain functions for the editor's loading. collectPictureFiles runs a FolderWalk filtered by
 * isLoadableFile, and loadEntry applies the same check before decoding one file's thumbnail.
 */
#include "core/Loading.h"

#include "core/FolderWalk.h"
#include "core/Logging.h"
#include "core/PictureStuff.h"
#include "core/Util.h"
#include "core/pictureItem.h"
#include "imaging/Imaging.h"

#include <QFileInfo>

QString entryNameFor(const QString &fileName)
{
    // "a.b.jpg" gives "a"; ".hidden" gives an empty stem and so stays ".hidden"; "README" has no
    // dot and stays whole.
    const int dot = fileName.indexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? QString() : fileName.left(dot);
    return stem.isEmpty() ? fileName : stem;
}

bool isVisibleItem(const QString &path)
{
    const QFileInfo fi(path);
    return fi.exists() && !fi.isHidden() && !fi.fileName().startsWith(QLatin1Char('.'));
}

bool isLoadableFile(const QFileInfo &fi)
{
    // The checks run in order and the first failure is the reason logged. The content check comes
    // last, so only existing, readable, regular files are opened.
    const char *why = !fi.exists()                               ? "it does not exist"
                      : !fi.isFile()                             ? "it is not a regular file"
                      : !fi.isReadable()                         ? "it cannot be read (no permission)"
                      : !imaging::isPictureFile(fi.filePath())   ? "not a picture file (by its content)"
                                                                 : nullptr;
    if (why)
        qCDebug(lcCore).noquote() << "skipped" << fi.filePath() << ":" << why;
    return !why;
}

void collectPictureFiles(const QString &path, QStringList &out)
{
    // A picture file is taken whatever its name; only folders are skipped for a hidden name.
    FolderWalk walk([](const QFileInfo &fi) { return isLoadableFile(fi); });
    walk.add(path);
    out += walk.run();
}

LoadedEntry loadEntry(const QString &path)
{
    LoadedEntry e;
    e.path = path;
    const QFileInfo fi(path);
    // The path and name are set before any check, so a failed entry still carries them.
    e.name = entryNameFor(fi.fileName());
    if (!isLoadableFile(fi))
        return e;
    const PictureStuff::ThumbnailSource src = PictureStuff::GetThumbnailSource(path, 120);
    // A read that gives no image or no usable full size leaves the entry not ok.
    if (src.image.isNull() || src.fullSize.width() < 1 || src.fullSize.height() < 1)
        return e;
    e.thumbnail = pictureItem::makeThumbnail(src.image, src.fullSize, &e.previewheight);
    if (e.thumbnail.isNull())
        return e;
    e.width = src.fullSize.width();
    e.height = src.fullSize.height();
    e.date = fileCreationDate(path);
    e.ok = true;
    return e;
}
