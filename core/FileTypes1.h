#pragma once
// The file types the program names: which files its windows accept when dropped, and the type
// the save dialog offers. Made once at start-up by _Initialize.

#include <QString>
#include <QStringList>

namespace FileTypes1 {

struct FileType {
    QString Name;
    QString Extensions;  // separated by ";"
    QString MacType;
    QString MacCreator;

    QString toString() const { return Name; }
    QStringList extensionList() const;
    // A name filter for Qt's file dialogs: "jpeg (*.jpg *.jpeg *.JPG *.JPEG)"; "(*)" when the
    // type names no extensions or "????" (any).
    QString nameFilter() const;
};

// Makes the five types (again, when called again).
void _Initialize();
// "jpeg;gif;any;Folder;png;": the names of the five types, each followed by ";".
QString All();
// The JPEG type (made on first use when _Initialize has not run).
const FileType &Jpeg();

// The five types; nullptr before _Initialize.
const FileType *pJpeg();
const FileType *pGif();
const FileType *pAny();
const FileType *pFolder();
const FileType *pPNG();

}  // namespace FileTypes1
