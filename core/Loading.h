#pragma once
// The editor's loading work on plain values: which files a dropped or opened path puts in the
// load queue, an entry's name, and reading one file into an entry's thumbnail (worker-safe).

#include "core/Util.h"

#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QStringList>

// An entry's name: the part of the file name before its first "."; the whole name when that
// part is empty (no "." at all, or a leading one).
QString entryNameFor(const QString &fileName);

// The queuing walk: a picture file (by content) is appended whatever its name or visibility;
// a folder that is visible and not dot-named is walked depth first in name order; anything
// else adds nothing. A folder met again through a link is not walked twice.
void collectPictureFiles(const QString &path, QStringList &out);

// True for a file the loader reads: it exists, is a regular file that can be read, and is a
// picture file by its content. Otherwise false, with a debug line naming it and the reason.
bool isLoadableFile(const QFileInfo &fi);

// True for a path the drop walker hands on: it exists, is not hidden and its name does not
// start with ".".
bool isVisibleItem(const QString &path);

struct LoadedEntry {
    QString path;
    bool ok = false;        // a picture was read
    QImage thumbnail;       // 120 by 120, transparent around the picture
    int previewheight = 0;  // height of the picture inside the thumbnail
    int width = 0, height = 0;  // size of the full, upright picture
    QString name;           // entryNameFor(file name)
    FileDate date;          // the file's creation date
};
// Reads one picture file and makes its entry's thumbnail. Safe on any thread.
LoadedEntry loadEntry(const QString &path);
