// The picture-file test: which raster format, if any, a file's first bytes name.

#include "Internal.h"
#include "Logging.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace imaging {

namespace {

bool startsWith(const QByteArray &head, const char *magic, qsizetype len)
{
    return head.size() >= len && memcmp(head.constData(), magic, size_t(len)) == 0;
}

bool isBmp(const QByteArray &head)
{
    // "BM" alone is too weak (text may start so): also ask for a known DIB header size.
    if (!startsWith(head, "BM", 2) || head.size() < 18)
        return false;
    switch (detail::le32(reinterpret_cast<const uchar *>(head.constData()) + 14)) {
    case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124:
        return true;
    default:
        return false;
    }
}

bool isPnm(const QByteArray &head)
{
    if (head.size() < 3 || head[0] != 'P' || head[1] < '1' || head[1] > '6')
        return false;
    const char c = head[2];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#';
}

}  // namespace

QString rasterFormat(const QByteArray &head)
{
    if (startsWith(head, "\xFF\xD8\xFF", 3))
        return QStringLiteral("JPEG");
    if (startsWith(head, "\x89PNG\r\n\x1A\n", 8))
        return QStringLiteral("PNG");
    if (startsWith(head, "GIF87a", 6) || startsWith(head, "GIF89a", 6))
        return QStringLiteral("GIF");
    if (isBmp(head))
        return QStringLiteral("BMP");
    if (startsWith(head, "II*\0", 4) || startsWith(head, "MM\0*", 4) || startsWith(head, "II+\0", 4)
        || startsWith(head, "MM\0+", 4))
        return QStringLiteral("TIFF");
    if (head.size() >= 12 && startsWith(head, "RIFF", 4) && memcmp(head.constData() + 8, "WEBP", 4) == 0)
        return QStringLiteral("WEBP");
    if (isPnm(head))
        return QStringLiteral("PNM");
    return QString();
}

bool isPictureFile(const QString &path)
{
    try {
        const QFileInfo info(path);
        // Only regular files: a folder is none, and a pipe or device must not block us.
        if (path.isEmpty() || !info.isFile())
            return false;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        return !rasterFormat(file.read(64)).isEmpty();
    } catch (...) {
        qCDebug(lcImaging) << "picture-file test failed: exception";
        return false;
    }
}

}  // namespace imaging
