/*
 * Keeps the five file types in one function-local static, each empty until _Initialize fills it.
 * Jpeg() fills them on demand, while the pointer getters only report what is there. nameFilter
 * turns a type's extension list into a filter for Qt's file dialogs.
 */
#include "FileTypes1.h"

#include <optional>

namespace FileTypes1 {
namespace {

// One optional per type, so that a type not yet made can be told apart from a made one.
struct Types {
    std::optional<FileType> jpeg, gif, any, folder, png;
};

Types &types()
{
    static Types t;
    return t;
}

}  // namespace

QStringList FileType::extensionList() const
{
    // SkipEmptyParts: an empty Extensions (the folder type) gives an empty list, and a trailing
    // ";" adds no empty entry.
    return Extensions.split(QLatin1Char(';'), Qt::SkipEmptyParts);
}

QString FileType::nameFilter() const
{
    QStringList patterns;
    for (const QString &ext : extensionList()) {
        if (ext == QLatin1String("????")) {
            patterns.clear();
            break;
        }
        patterns << QStringLiteral("*.") + ext;
    }
    // Also reached when there are no extensions: the folder type gives "Folder (*)", while gif
    // gives "gif (*.gif *.GIF)".
    if (patterns.isEmpty())
        patterns << QStringLiteral("*");
    return Name + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

void _Initialize()
{
    Types &t = types();
    t.jpeg = FileType{QStringLiteral("jpeg"), QStringLiteral("jpg;jpeg;JPG;JPEG"), QStringLiteral("JPEG"), QString()};
    t.gif = FileType{QStringLiteral("gif"), QStringLiteral("gif;GIF"), QString(), QString()};
    t.any = FileType{QStringLiteral("any"), QStringLiteral("????"), QString(), QString()};
    t.folder = FileType{QStringLiteral("Folder"), QString(), QStringLiteral("fold"), QStringLiteral("fndr")};
    t.png = FileType{QStringLiteral("png"), QStringLiteral("png;Png;PNG"), QStringLiteral(" PNG"), QString()};
}

QString All()
{
    return QStringLiteral("jpeg;gif;any;Folder;png;");
}

const FileType &Jpeg()
{
    // Only jpeg is checked, but _Initialize makes all five, so the pointer getters see every type
    // from then on.
    if (!types().jpeg)
        _Initialize();
    return *types().jpeg;
}

static const FileType *ptr(const std::optional<FileType> &t)
{
    return t ? &*t : nullptr;
}

const FileType *pJpeg() { return ptr(types().jpeg); }
const FileType *pGif() { return ptr(types().gif); }
const FileType *pAny() { return ptr(types().any); }
const FileType *pFolder() { return ptr(types().folder); }
const FileType *pPNG() { return ptr(types().png); }

}  // namespace FileTypes1
