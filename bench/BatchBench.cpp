// kestrova-bench batch: the conversion of a list of files into a folder.

#include "bench/BenchCommon.h"

#include "core/PictureStuff.h"
#include "core/Conversion.h"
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

// ---- batch -----------------------------------------------------------------------------------

QString statusText(const ConvertResult &r)
{
    switch (r.status) {
    case ConvertStatus::Done:
        return QStringLiteral("done");
    case ConvertStatus::Unreadable:
        return QStringLiteral("unreadable");
    case ConvertStatus::EmptyOutput:
        return QStringLiteral("empty output");
    case ConvertStatus::EncodeFailed:
        return QStringLiteral("encoder failed");
    case ConvertStatus::WriteFailed:
        return QStringLiteral("Error Creating File. ") + r.error;
    case ConvertStatus::Cancelled:
        return QStringLiteral("cancelled");
    }
    return QString();
}

int runBatch(const QStringList &argv)
{
    const Args a(argv, {QStringLiteral("mode"), QStringLiteral("scale"), QStringLiteral("quality"),
                        QStringLiteral("watermark"), QStringLiteral("halign"), QStringLiteral("valign"),
                        QStringLiteral("dest"), QStringLiteral("jobs"), QStringLiteral("memory")});
    const QString dest = a.text(QStringLiteral("dest"));
    if (!a.ok || dest.isEmpty())
        return usage();
    bool wmOk = true;
    const WatermarkSettings wm = watermarkFrom(a, &wmOk);
    if (!wmOk)
        return 1;
    QDir().mkpath(dest);
    const int jobs = std::max(1, a.integer(QStringLiteral("jobs"), QThread::idealThreadCount()));
    // Memory, in MB, that the files being converted at once may take together (their estimates).
    const int budgetMB = std::max(16, a.integer(QStringLiteral("memory"), 340));

    QElapsedTimer clock;
    clock.start();
    QThreadPool pool;
    pool.setMaxThreadCount(jobs);
    QSemaphore budget(budgetMB);
    std::atomic_bool cancel{false};

    // Files are prepared (decoded, scaled, encoded) several at once and written one after
    // another in list order, so a later row never overtakes an earlier row's file, and nothing
    // is written after a failed write.
    struct Row {
        ConvertRequest req;
        QFuture<PreparedConversion> future;
    };
    std::deque<Row> pending;
    int done = 0, failed = 0;
    bool stopped = false;

    err(QStringLiteral("# FILE\tdone|failed\tWIDTH\tHEIGHT\tBYTES"));
    auto commitFinished = [&](bool wait) {
        while (!pending.empty()) {
            Row &row = pending.front();
            if (!wait && !row.future.isFinished())
                return;
            PreparedConversion prepared = row.future.result();
            if (stopped) {
                pending.pop_front();
                continue;  // rows after a failed write are not worked on
            }
            const ConvertResult r = commitConversion(row.req, std::move(prepared));
            if (r.status == ConvertStatus::Done) {
                ++done;
                out(QStringList{row.req.source, QStringLiteral("done"), Str(r.width), Str(r.height), Str(r.bytes)}
                        .join(u'\t'));
            } else {
                ++failed;
                out(QStringList{row.req.source, QStringLiteral("failed"), QStringLiteral("0"), QStringLiteral("0"),
                                QStringLiteral("0")}
                        .join(u'\t'));
                err(row.req.source + QStringLiteral(": ") + statusText(r));
                if (r.status == ConvertStatus::WriteFailed) {
                    stopped = true;  // the run stops at the first file that cannot be written
                    cancel = true;
                }
            }
            pending.pop_front();
        }
    };

    for (const QString &file : a.files) {
        if (stopped)
            break;
        if (!QFileInfo::exists(file)) {
            // The worker's rule: a source that no longer exists writes nothing and counts as done.
            commitFinished(true);
            ++done;
            out(QStringList{file, QStringLiteral("done"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}
                    .join(u'\t'));
            err(file + QStringLiteral(": no longer exists, nothing written"));
            continue;
        }
        ConvertRequest req;
        req.source = file;
        req.target = QDir(dest).filePath(batchTargetName(QFileInfo(file).fileName()));
        req.mode = a.integer(QStringLiteral("mode"), 0);
        req.scale = a.integer(QStringLiteral("scale"), 100);
        req.quality = a.integer(QStringLiteral("quality"), 85);
        req.previousFactor = 0;  // one mode for the whole run: the factor before is always 0
        req.watermark = wm;
        req.cancel = &cancel;
        // A source that an earlier row writes is read only after that write.
        const QString source = QFileInfo(file).absoluteFilePath();
        for (const Row &row : pending) {
            if (QFileInfo(row.req.target).absoluteFilePath() == source) {
                commitFinished(true);
                break;
            }
        }
        if (stopped)
            break;
        const qint64 estimate = conversionMemoryEstimate(req);
        const int units = int(std::clamp<qint64>((estimate + (1 << 20) - 1) >> 20, 1, budgetMB));
        while (!budget.tryAcquire(units, 20))
            commitFinished(false);
        commitFinished(false);
        if (stopped) {
            budget.release(units);
            break;
        }
        Row row;
        row.req = req;
        row.future = QtConcurrent::run(&pool, [req, units, &budget]() {
            PreparedConversion p = prepareConversion(req);
            budget.release(units);
            return p;
        });
        pending.push_back(std::move(row));
    }
    commitFinished(true);
    pool.waitForDone();

    out(QStringLiteral("summary\tfiles=%1\tdone=%2\tfailed=%3\tstopped=%4\tms=%5\tpeak_mb=%6")
            .arg(a.files.size())
            .arg(done)
            .arg(failed)
            .arg(stopped ? 1 : 0)
            .arg(num(msSince(clock)), num(peakMemoryMB())));
    return stopped ? 1 : 0;
}

}  // namespace bench
