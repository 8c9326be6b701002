// kestrova-bench preview: the preview rendering of each file, against bare libjpeg-turbo.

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

// ---- preview ---------------------------------------------------------------------------------

int runPreview(const Args &a)
{
    // Each file's times are the fastest of at least one run.
    const int repeat = std::max(1, a.integer(QStringLiteral("repeat"), 1));
    const QString outDir = a.text(QStringLiteral("out"));
    if (!outDir.isEmpty())
        QDir().mkpath(outDir);
    const int mode = a.integer(QStringLiteral("mode"), 0);
    const int scale = a.integer(QStringLiteral("scale"), 100);
    const int quality = a.integer(QStringLiteral("quality"), 100);
    bool wmOk = true;
    // A bad watermark option ends the bench with 1 before any file is decoded.
    const WatermarkSettings wm = watermarkFrom(a, &wmOk);
    if (!wmOk)
        return 1;
    double total = 0, bare = 0;
    int rendered = 0;
    for (const QString &file : a.files) {
        const QImage original = PictureStuff::GetAsCorrectedPicture(file);
        if (original.isNull()) {
            out(file + QStringLiteral("\tnone"));
            continue;
        }
        // The editor's two steps, as it runs them (the fastest of repeat runs).
        const double factor = scaleFactor(ScaleMode(mode), scale, original.width(), original.height());
        RenderTimes times;
        QImage scaled;
        Compressed c;
        double ms = 0, b = -1;
        bool ok = false;
        for (int i = 0; i < repeat; ++i) {
            // Clearing the last run's results first keeps two sets of buffers from being held at
            // once.
            scaled = QImage();
            c = Compressed();
            RenderTimes run;
            QElapsedTimer t;
            t.start();
            scaled = renderScaled(original, factor, wm, &run);
            c = renderCompressed(scaled, quality, &run);
            const double runMs = msSince(t);
            // times is copied from the same run as the fastest ms, so the per-step columns add up
            // to that run and not to a mix of runs.
            if (i == 0 || runMs < ms) {
                ms = runMs;
                times = run;
            }
            // A failure in any run drops the file, even if earlier runs succeeded.
            ok = !scaled.isNull() && !c.picture.isNull();
            if (!ok)
                break;
            c.picture = QImage();  // not kept while the reference runs
            // The reference encodes and decodes the already scaled picture at the same quality. ms
            // also covers scaling and the watermark, which b does not.
            const double r = bareEncodeDecodeMs(scaled, quality);
            b = (b < 0 || (r >= 0 && r < b)) ? r : b;
        }
        if (!ok) {
            out(file + QStringLiteral("\tnone"));
            continue;
        }
        // The PNG is the scaled picture from the last run, not the decoded result of its
        // compression.
        if (!outDir.isEmpty()) {
            const QString png = QDir(outDir).filePath(QFileInfo(file).fileName() + QStringLiteral(".png"));
            if (!scaled.save(png, "PNG"))
                err(QStringLiteral("cannot write ") + png);
        }
        ++rendered;
        total += ms;
        bare += b;
        // If every reference run failed, b stays -1 and the row's ratio prints "-".
        out(QStringList{file, Str(scaled.width()), Str(scaled.height()), Str(c.bytes.size()), num(times.scaleMs),
                        num(times.watermarkMs), num(times.encodeMs), num(times.decodeMs), num(ms), num(b),
                        b > 0 ? QString::number(ms / b, 'f', 2) : QStringLiteral("-")}
                .join(u'\t'));
    }
    // The ratio divides the summed render times by the summed reference times.
    out(QStringLiteral("summary\tfiles=%1\trendered=%2\tms=%3\tbare_ms=%4\tratio=%5")
            .arg(a.files.size())
            .arg(rendered)
            .arg(num(total), num(bare), bare > 0 ? QString::number(total / bare, 'f', 2) : QStringLiteral("-")));
    return 0;
}

}  // namespace bench
