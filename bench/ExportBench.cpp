// kestrova-bench export: an offscreen editor loads the files given (its own loader), then its
// Export All writes every entry into a folder, as the user runs it; the time is that of the
// Export All alone, from the command to its end. With --one each entry is selected, shown and
// exported alone instead (Export, a save dialog answered with its file). Beside the time, the
// longest time the window did not answer meanwhile, as a 1 ms probe timer sees it. Existing
// files are replaced without a question; the settings store lives in a temporary folder.

#include "bench/BenchCommon.h"

#include "core/App.h"
#include "core/ConversionPipeline.h"
#include "core/Dialogs.h"
#include "core/Preferences.h"
#include "core/Util.h"
#include "editor/Editor.h"
#include "imaging/Threads.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

namespace bench {

namespace {

// Answers the save dialog with the file set for the next export.
class SavingDialogs : public OverwritingDialogs {
public:
    QString next;
    QString saveFile(QWidget *, const QString &, const QString &, const QString &) override { return next; }
};

// Runs start, then the event loop until done(); the longest time in milliseconds that the
// event loop did not run, from start on (start's own time included).
double longestStall(const std::function<void()> &start, const std::function<bool()> &done)
{
    QEventLoop loop;
    QElapsedTimer sinceProbe;
    double stall = 0;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        stall = std::max(stall, msSince(sinceProbe));
        sinceProbe.start();
        if (done())
            loop.quit();
    });
    sinceProbe.start();
    start();
    probe.start();
    loop.exec();
    return std::max(stall, msSince(sinceProbe));
}

}  // namespace

int runExport(const Args &a)
{
    const QString dest = a.text(QStringLiteral("dest"));
    bool wmOk = true;
    const WatermarkSettings wm = watermarkFrom(a, &wmOk);
    if (!wmOk)
        return 1;
    QDir().mkpath(dest);

    QTemporaryDir prefs;  // the bench never reads or changes the user's settings
    Preferences::setStoreFolder(prefs.path());
    App app;
    app.Event_Open();
    app.warnoverwrite = false;
    app.preserveDate = false;
    setAppWatermark(app, wm, a);
    SavingDialogs dialogs;
    dialogs.folder = QDir::cleanPath(QFileInfo(dest).absoluteFilePath());
    Dialogs::install(&dialogs);

    auto *editor = new Editor();
    QElapsedTimer clock;
    clock.start();
    for (const QString &file : a.files)
        editor->AddTofiles(file);
    {
        QEventLoop loop;
        QObject::connect(editor, &Editor::loadFinished, &loop, &QEventLoop::quit);
        editor->runLoader();
        if (editor->loaderRunning())
            loop.exec();
    }
    const double loadMs = msSince(clock);
    editor->mode = ScaleMode(a.integer(QStringLiteral("mode"), 0));
    editor->setScale(a.integer(QStringLiteral("scale"), 100));
    editor->quality = a.integer(QStringLiteral("quality"), 85);

    const auto targetFor = [&](const pictureItem &item) {
        return QDir(dialogs.folder).filePath(safeFileName(item.name + QStringLiteral(".jpg")));
    };
    double ms = 0, stall = 0;
    if (a.has(QStringLiteral("one"))) {
        for (int k = 0; k < int(editor->images.size()); ++k) {
            editor->selectEntry(k);
            runEventsUntil([editor] { return editor->idle(); });
            dialogs.next = targetFor(*editor->images[size_t(k)]);
            clock.restart();
            stall = std::max(stall, longestStall([editor] { editor->SaveImage(); }, [editor] { return editor->idle(); }));
            ms += msSince(clock);
        }
    } else {
        clock.restart();
        stall = longestStall([editor] { editor->saveall(); }, [editor] { return !editor->exporting(); });
        ms = msSince(clock);
    }

    int written = 0;
    for (const auto &item : editor->images) {
        const QString path = targetFor(*item);
        const QFileInfo fi(path);
        written += fi.exists() ? 1 : 0;
        out(QStringList{item->name, path, Str(fi.exists() ? fi.size() : 0)}.join(u'\t'));
    }
    for (const QString &m : dialogs.messages)
        err(m);
    delete editor;
    ConversionPipeline::pool()->waitForDone();
    imaging::workPool()->waitForDone();
    Dialogs::install(nullptr);
    Preferences::setStoreFolder(QString());

    out(QStringLiteral("summary\tfiles=%1\twritten=%2\tload_ms=%3\tms=%4\tstall_ms=%5\tpeak_mb=%6")
            .arg(a.files.size())
            .arg(written)
            .arg(num(loadMs), num(ms), num(stall), num(peakMemoryMB())));
    return written == int(a.files.size()) ? 0 : 1;
}

}  // namespace bench
