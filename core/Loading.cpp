#include "core/Loading.h"

#include "core/PictureStuff.h"
#include "core/Util.h"
#include "core/pictureItem.h"
#include "imaging/Imaging.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

QString entryNameFor(const QString &fileName)
{
    const int dot = fileName.indexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? QString() : fileName.left(dot);
    return stem.isEmpty() ? fileName : stem;
}

bool isVisibleItem(const QString &path)
{
    const QFileInfo fi(path);
    return fi.exists() && !fi.isHidden() && !fi.fileName().startsWith(QLatin1Char('.'));
}

namespace {

void walk(const QString &path, QStringList &out, QSet<QString> &onStack)
{
    const QFileInfo fi(path);
    if (fi.isFile() && imaging::isPictureFile(path)) {
        out.append(fi.absoluteFilePath());
        return;
    }
    if (!fi.isDir() || fi.isHidden() || fi.fileName().startsWith(QLatin1Char('.')))
        return;
    // A folder reached again through a link inside its own tree ends the walk there.
    const QString real = fi.canonicalFilePath();
    if (real.isEmpty() || onStack.contains(real))
        return;
    onStack.insert(real);
    const QDir dir(fi.absoluteFilePath());
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries)
        walk(entry.absoluteFilePath(), out, onStack);
    onStack.remove(real);
}

}  // namespace

void collectPictureFiles(const QString &path, QStringList &out)
{
    QSet<QString> onStack;
    walk(path, out, onStack);
}

LoadedEntry loadEntry(const QString &path)
{
    LoadedEntry e;
    e.path = path;
    const QFileInfo fi(path);
    e.name = entryNameFor(fi.fileName());
    if (!imaging::isPictureFile(path))
        return e;
    const PictureStuff::ThumbnailSource src = PictureStuff::GetThumbnailSource(path, 120);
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
