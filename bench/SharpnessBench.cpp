// kestrova-bench sharpness: the mean luminance gradient of each decoded file.

#include "bench/BenchCommon.h"

#include "core/PictureStuff.h"
#include "core/Render.h"
#include "core/Util.h"
#include "imaging/Imaging.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFuture>
#include <QSemaphore>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/resource.h>
#include <turbojpeg.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace bench {

// ---- sharpness -----------------------------------------------------------------------------

// Mean gradient magnitude of the luminance (central differences), over the inner pixels: a
// higher value means a sharper picture of the same content and size.
double meanGradient(const QImage &picture)
{
    // RGB32 gives one QRgb per pixel whatever the source format, so each scan line can be read as
    // a QRgb array.
    const QImage img = picture.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    // A side under 3 pixels has no inner pixel, and the divisor (w-2)(h-2) would be zero or less.
    if (w < 3 || h < 3)
        return 0;
    // Luminance uses the 0.299/0.587/0.114 weights and is stored row by row: pure red 255 gives
    // 76.245.
    std::vector<float> y(size_t(w) * size_t(h));
    for (int j = 0; j < h; ++j) {
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(j));
        for (int i = 0; i < w; ++i)
            y[size_t(j) * w + i] = 0.299f * qRed(line[i]) + 0.587f * qGreen(line[i]) + 0.114f * qBlue(line[i]);
    }
    double sum = 0;
    // Border pixels are skipped because central differences need neighbours on both sides; k±1 are
    // the pixels left and right, and k±w are the pixels above and below.
    for (int j = 1; j < h - 1; ++j)
        for (int i = 1; i < w - 1; ++i) {
            const size_t k = size_t(j) * w + i;
            // Left 100 and right 140 give gx 20; equal values above and below give gy 0, so the
            // magnitude is 20.
            const double gx = (y[k + 1] - y[k - 1]) / 2.0, gy = (y[k + w] - y[k - w]) / 2.0;
            sum += std::sqrt(gx * gx + gy * gy);
        }
    // A 3x3 picture has one inner pixel, so its mean is that pixel's magnitude.
    return sum / (double(w - 2) * double(h - 2));
}

int runSharpness(const Args &a)
{
    const QStringList &argv = a.files;
    double total = 0;
    int pictures = 0;
    for (const QString &file : argv) {
        const QImage img = PictureStuff::GetAsCorrectedPicture(file);
        // Files that do not decode print "none" and stay out of the mean.
        if (img.isNull()) {
            out(file + QStringLiteral("\tnone"));
            continue;
        }
        const double g = meanGradient(img);
        total += g;
        ++pictures;
        out(QStringList{file, Str(img.width()), Str(img.height()), QString::number(g, 'f', 3)}.join(u'\t'));
    }
    // The summary averages the per-file means, so each file weighs the same whatever its size;
    // with no decoded file it prints "-".
    out(QStringLiteral("summary\tfiles=%1\tpictures=%2\tmean_gradient=%3")
            .arg(argv.size())
            .arg(pictures)
            .arg(pictures ? QString::number(total / pictures, 'f', 3) : QStringLiteral("-")));
    return 0;
}

}  // namespace bench
