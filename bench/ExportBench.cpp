// kestrova-bench export: an offscreen editor loads the files given (its own loader), then its
// Export All writes every entry into a folder, as the user runs it; the time is that of the
// Export All alone, from the command to its end. Existing files are replaced without a
// question; the settings store lives in a temporary folder.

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

namespace bench {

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
    OverwritingDialogs dialogs;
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

    clock.restart();
    {
        QEventLoop loop;
        QObject::connect(editor, &Editor::exportFinished, &loop, &QEventLoop::quit);
        editor->saveall();
        if (editor->exporting())
            loop.exec();
    }
    const double ms = msSince(clock);

    int written = 0;
    for (const auto &item : editor->images) {
        const QString path = QDir(dialogs.folder).filePath(safeFileName(item->name + QStringLiteral(".jpg")));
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

    out(QStringLiteral("summary\tfiles=%1\twritten=%2\tload_ms=%3\tms=%4\tpeak_mb=%5")
            .arg(a.files.size())
            .arg(written)
            .arg(num(loadMs), num(ms), num(peakMemoryMB())));
    return written == int(a.files.size()) ? 0 : 1;
}

}  // namespace bench
