// kestrova-bench batch: the batch sheet's own run, offscreen. The files are listed in a batch
// sheet over an editor that holds the scale rule and quality given, and the sheet's Process
// runs as the user would run it: overwrite questions answered OverWrite through the Dialogs
// interface, the settings store moved to a temporary folder (the user's settings are neither
// read nor written). --jobs sets how many files the sheet prepares at once, --memory the limit
// of the program's picture memory (PictureMemory).

#include "bench/BenchCommon.h"

#include "core/App.h"
#include "core/Conversion.h"
#include "core/ConversionPipeline.h"
#include "core/PictureMemory.h"
#include "core/Dialogs.h"
#include "core/Preferences.h"
#include "core/Util.h"
#include "dialogs/batchProc.h"
#include "editor/Editor.h"
#include "imaging/Threads.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace bench {

namespace {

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


}  // namespace

int runBatch(const Args &a)
{
    const bool preserveDate = a.has(QStringLiteral("preserve-date"));
    const QString dest = a.text(QStringLiteral("dest"));
    bool wmOk = true;
    const WatermarkSettings wm = watermarkFrom(a, &wmOk);
    if (!wmOk)
        return 1;
    QDir().mkpath(dest);
    const int jobs = std::max(1, a.integer(QStringLiteral("jobs"), QThread::idealThreadCount()));
    // The limit of the program's picture memory, in MB (PictureMemory, what the files being
    // converted at once may take together by their estimates); 340 unless given, the figure
    // the batch's peak is compared at.
    const int budgetMB = std::max(64, a.integer(QStringLiteral("memory"), 340));
    PictureMemory::instance().setLimit(qint64(budgetMB) << 20);

    QElapsedTimer clock;
    clock.start();

    QTemporaryDir prefs;  // the bench never reads or changes the user's settings
    Preferences::setStoreFolder(prefs.path());
    App app;
    app.Event_Open();
    app.warnoverwrite = true;  // asked, and answered OverWrite
    app.preserveDate = preserveDate;  // --preserve-date: each output takes its source's date
    setAppWatermark(app, wm, a);
    OverwritingDialogs dialogs;
    dialogs.folder = QDir::cleanPath(QFileInfo(dest).absoluteFilePath());
    Dialogs::install(&dialogs);

    auto *editor = new Editor();
    editor->mode = ScaleMode(a.integer(QStringLiteral("mode"), 0));
    editor->setScale(a.integer(QStringLiteral("scale"), 100));
    editor->quality = a.integer(QStringLiteral("quality"), 85);
    QPointer<batchProc> sheet = new batchProc(editor);
    sheet->pipeline()->setJobs(jobs);

    // One line per file, in list order. A file that does not exist gets no row in the sheet:
    // nothing is written for it and it counts as done, as a row whose source has gone does.
    int next = 0, done = 0, failed = 0;
    bool stopped = false;
    const QStringList &files = a.files;
    const auto listed = [](const QString &file) {
        const QFileInfo fi(file);
        return fi.isFile() && !fi.fileName().startsWith(QLatin1Char('.'));
    };
    const auto printMissing = [&](int upTo) {
        for (; next < upTo; ++next) {
            const QString &file = files[next];
            if (!QFileInfo::exists(file)) {
                ++done;
                out(QStringList{file, QStringLiteral("done"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}
                        .join(u'\t'));
                err(file + QStringLiteral(": no longer exists, nothing written"));
            }
        }
    };
    QObject::connect(sheet, &batchProc::rowFinished, sheet, [&](int, const QString &source, const ConvertResult &r) {
        // The row's file among those given (a folder given lists the files inside it).
        QString name = source;
        for (int j = next; j < files.size(); ++j) {
            if (listed(files[j]) && QFileInfo(files[j]).absoluteFilePath() == source) {
                printMissing(j);
                name = files[j];
                next = j + 1;
                break;
            }
        }
        if (r.status == ConvertStatus::Done) {
            ++done;
            out(QStringList{name, QStringLiteral("done"), Str(r.width), Str(r.height), Str(r.bytes)}.join(u'\t'));
        } else {
            ++failed;
            out(QStringList{name, QStringLiteral("failed"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}
                    .join(u'\t'));
            err(name + QStringLiteral(": ") + statusText(r));
            stopped = r.status == ConvertStatus::WriteFailed;  // the run stops at the first file that cannot be written
        }
    });

    QEventLoop loop;
    QObject::connect(sheet, &batchProc::filesAdded, &loop, &QEventLoop::quit);
    QObject::connect(sheet, &batchProc::runFinished, &loop, &QEventLoop::quit);
    QObject::connect(sheet, &batchProc::runStopped, &loop, &QEventLoop::quit);
    sheet->addPaths(files);
    if (sheet->walking())
        loop.exec();
    sheet->PBSelect_Action();
    sheet->PBProcess_Action();
    if (sheet && sheet->running())
        loop.exec();
    if (!stopped)
        printMissing(int(files.size()));
    const double ms = msSince(clock);

    delete sheet.data();
    delete editor;
    ConversionPipeline::pool()->waitForDone();
    imaging::workPool()->waitForDone();
    Dialogs::install(nullptr);
    Preferences::setStoreFolder(QString());

    out(QStringLiteral("summary\tfiles=%1\tdone=%2\tfailed=%3\tstopped=%4\tms=%5\tpeak_mb=%6")
            .arg(files.size())
            .arg(done)
            .arg(failed)
            .arg(stopped ? 1 : 0)
            .arg(num(ms), num(peakMemoryMB())));
    return stopped ? 1 : 0;
}

}  // namespace bench
