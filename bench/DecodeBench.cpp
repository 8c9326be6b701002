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

int runDecode(const Args &a)
{
    // An empty --out writes no PNG copies; otherwise the folder is made up front, and if that
    // fails it shows later as one "cannot write" message per file.
    const QString outDir = a.text(QStringLiteral("out"));
    if (!outDir.isEmpty())
        QDir().mkpath(outDir);
    // With --repeat N each time is the fastest of N runs (for busy machines).
    const int repeat = std::max(1, a.integer(QStringLiteral("repeat"), 1));
    // The loader's times go into totalMs only for files that decode. The JPEG loader time and the
    // bare time are added to jpegMs and bareMs together, and only when the bare decode succeeds,
    // so those two sums cover the same files. barePeakMB starts at -1 so the summary prints "-"
    // when no bare decode ran.
    int pictures = 0;
    double totalMs = 0, jpegMs = 0, bareMs = 0, peakMB = 0, barePeakMB = -1;
    for (const QString &file : a.files) {
        // The peak of each file's own decode: what memory the process held before it, plus
        // what this decode took; the bare reference decode runs only once this picture is gone.
        resetPeakMemory();
        QImage img;
        QString decoder;
        double ms = 0;
        for (int i = 0; i < repeat; ++i) {
            // The previous run's picture is released before the next decode, so it is not counted
            // in this file's peak.
            img = QImage();
            QElapsedTimer t;
            t.start();
            img = PictureStuff::GetAsCorrectedPicture(file, &decoder);
            // The first run sets ms and later runs keep the minimum: with --repeat 3 and runs of
            // 40, 35 and 38 ms, ms ends at 35.
            ms = i == 0 ? msSince(t) : std::min(ms, msSince(t));
        }
        const double filePeakMB = peakSinceResetMB();
        peakMB = std::max(peakMB, filePeakMB);
        // A file that does not decode still raises peakMB, but it adds nothing to pictures or
        // times.
        if (img.isNull()) {
            out(file + QStringLiteral("\tnone"));
            continue;
        }
        ++pictures;
        totalMs += ms;
        const QSize size = img.size();
        if (!outDir.isEmpty()) {
            const QString png = QDir(outDir).filePath(QFileInfo(file).fileName() + QStringLiteral(".png"));
            if (!img.save(png, "PNG"))
                err(QStringLiteral("cannot write ") + png);
        }
        // The loader's picture is dropped so that the bare peak measured next holds only
        // libjpeg-turbo's buffers.
        img = QImage();
        QString bare = QStringLiteral("-"), bareMemory = QStringLiteral("-");
        QByteArray bytes;
        if (PictureStuff::readFileBytes(file, &bytes) && isJpeg(bytes)) {
            resetPeakMemory();
            double b = -1;
            for (int i = 0; i < repeat; ++i) {
                const double r = bareDecodeMs(bytes);
                // A negative r is a failed run. b takes r while b is still -1, then keeps the
                // smallest successful time: runs of -1, 12 and 10 ms leave b at -1, then 12, then
                // 10.
                b = (b < 0 || (r >= 0 && r < b)) ? r : b;
            }
            // If every bare run failed, the file counts only in the loader totals.
            if (b >= 0) {
                bare = num(b);
                jpegMs += ms;
                bareMs += b;
                const double memory = peakSinceResetMB();
                barePeakMB = std::max(barePeakMB, memory);
                bareMemory = num(memory);
            }
        }
        // An empty decoder name is printed as "loader".
        out(QStringList{file, Str(size.width()), Str(size.height()),
                        decoder.isEmpty() ? QStringLiteral("loader") : decoder, num(ms), bare, num(filePeakMB),
                        bareMemory}
                .join(u'\t'));
    }
    // The ratio divides the JPEG loader time by the bare time, so 300 ms over 200 ms prints 1.50;
    // when no bare decode succeeded it prints "-".
    out(QStringLiteral("summary\tfiles=%1\tpictures=%2\tms=%3\tjpeg_ms=%4\tbare_ms=%5\tratio=%6\tpeak_mb=%7"
                       "\tbare_peak_mb=%8")
            .arg(a.files.size())
            .arg(pictures)
            .arg(num(totalMs), num(jpegMs), num(bareMs),
                 bareMs > 0 ? QString::number(jpegMs / bareMs, 'f', 2) : QStringLiteral("-"), num(peakMB),
                 barePeakMB >= 0 ? num(barePeakMB) : QStringLiteral("-")));
    return 0;
}

}  // namespace bench
