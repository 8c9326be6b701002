/*
 * Builds the preview's two status lines from a byte count and picture dimensions.
 */
#include "editor/StatusText.h"

#include "core/Util.h"

QString fileSizeText(qint64 bytes)
{
    // Bytes become kilobytes here: 2048 bytes pass 2.0 to Format.
    return QStringLiteral("New File Size:") + Format(double(bytes) / 1024.0, QStringLiteral("###,###.##")) +
           QStringLiteral("K");
}

QString dimensionText(int width, int height)
{
    return QStringLiteral("Width: ") + Str(width) + QStringLiteral("  Height: ") + Str(height);
}
