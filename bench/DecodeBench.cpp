// kestrova-bench decode: the loader's decoder chain on each file.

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

// ---- decode ----------------------------------------------------------------------------------

int runDecode(const QStringList &argv)
{
    const Args a(argv, {QStringLiteral("out"), QStringLiteral("repeat")});
    if (!a.ok || a.files.isEmpty())
        return usage();
    const QString outDir = a.text(QStringLiteral("out"));
    if (!outDir.isEmpty())
        QDir().mkpath(outDir);
    // With --repeat N each time is the fastest of N runs (for busy machines).
    const int repeat = std::max(1, a.integer(QStringLiteral("repeat"), 1));
    err(QStringLiteral("# FILE\tWIDTH\tHEIGHT\tDECODER\tMS\tBARE_MS"));
    int pictures = 0;
    double totalMs = 0, jpegMs = 0, bareMs = 0;
    for (const QString &file : a.files) {
        QImage img;
        QString decoder;
        double ms = 0;
        for (int i = 0; i < repeat; ++i) {
            img = QImage();
            QElapsedTimer t;
            t.start();
            img = PictureStuff::GetAsCorrectedPicture(file, &decoder);
            ms = i == 0 ? msSince(t) : std::min(ms, msSince(t));
        }
        if (img.isNull()) {
            out(file + QStringLiteral("\tnone"));
            continue;
        }
        ++pictures;
        totalMs += ms;
        QString bare = QStringLiteral("-");
        QByteArray bytes;
        if (PictureStuff::readFileBytes(file, &bytes) && isJpeg(bytes)) {
            double b = -1;
            for (int i = 0; i < repeat; ++i) {
                const double r = bareDecodeMs(bytes);
                b = (b < 0 || (r >= 0 && r < b)) ? r : b;
            }
            if (b >= 0) {
                bare = num(b);
                jpegMs += ms;
                bareMs += b;
            }
        }
        out(QStringList{file, Str(img.width()), Str(img.height()), decoder.isEmpty() ? QStringLiteral("loader") : decoder,
                        num(ms), bare}
                .join(u'\t'));
        if (!outDir.isEmpty()) {
            const QString png = QDir(outDir).filePath(QFileInfo(file).fileName() + QStringLiteral(".png"));
            if (!img.save(png, "PNG"))
                err(QStringLiteral("cannot write ") + png);
        }
    }
    // peak_mb: the process's peak resident memory, decodes that gave no picture included.
    out(QStringLiteral("summary\tfiles=%1\tpictures=%2\tms=%3\tjpeg_ms=%4\tbare_ms=%5\tratio=%6\tpeak_mb=%7")
            .arg(a.files.size())
            .arg(pictures)
            .arg(num(totalMs), num(jpegMs), num(bareMs),
                 bareMs > 0 ? QString::number(jpegMs / bareMs, 'f', 2) : QStringLiteral("-"), num(peakMemoryMB())));
    return 0;
}

}  // namespace bench
