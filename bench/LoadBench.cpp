// kestrova-bench load DIR...: the editor's own loader (folder walk, decoding and thumbnails,
// in an offscreen editor window), timed from the queuing walk to the end of the closing step.

#include "core/App.h"
#include "core/Preferences.h"
#include "editor/Editor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

int runLoadBench(const QStringList &paths)
{
    if (paths.isEmpty()) {
        std::fputs("usage: kestrova-bench load DIR...\n", stderr);
        return 2;
    }
    QTemporaryDir prefs;  // the bench never reads or changes the user's settings
    Preferences::setStoreFolder(prefs.path());
    App app;
    app.Event_Open();
    auto *editor = new Editor();
    for (const QString &path : paths) {
        QEventLoop loop;
        QObject::connect(editor, &Editor::loadFinished, &loop, &QEventLoop::quit);
        const int before = int(editor->images.size());
        QElapsedTimer t;
        t.start();
        editor->AddTofiles(path);
        const int queued = int(editor->loadingfile.size());
        const double walkMs = double(t.nsecsElapsed()) / 1e6;
        editor->runLoader();
        if (editor->loaderRunning())
            loop.exec();
        const double ms = double(t.nsecsElapsed()) / 1e6;
        std::printf("%s\t%d\t%d\t%.1f\t%.1f\n", qPrintable(path), queued, int(editor->images.size()) - before,
                    walkMs, ms);
    }
    // Moving between entries: the selection steps (decode the entry's file again, render, show).
    const int n = int(editor->images.size());
    if (n > 1) {
        QElapsedTimer t;
        double worst = 0, total = 0;
        const int moves = std::min(n, 8);
        for (int i = 0; i < moves; ++i) {
            t.start();
            editor->selectEntry((editor->selected + 1) % n);
            const double ms = double(t.nsecsElapsed()) / 1e6;
            total += ms;
            worst = std::max(worst, ms);
        }
        std::printf("select\t%d moves\tmean %.1f ms\tworst %.1f ms\tmode %d scale %d quality %d\n", moves,
                    total / moves, worst, editor->mode, editor->scale(), editor->quality);
    }
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("total\tentries %d\tpeak %.0f MB\n", int(editor->images.size()), double(ru.ru_maxrss) / 1024.0);
    editor->close();
    return 0;
}
