#pragma once
// The texts of the preview's two status lines.

#include <QString>

// "New File Size:" + Format(bytes / 1024, "###,###.##") + "K"
QString fileSizeText(qint64 bytes);
// "Width: " + w + "  Height: " + h
QString dimensionText(int width, int height);
