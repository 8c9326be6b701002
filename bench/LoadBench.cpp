// kestrova-bench load DIR...: the editor's own loader (folder walk, decoding and thumbnails,
// in an offscreen editor window), timed from the queuing walk to the end of the closing step.
// --keys MS then moves the selection down the whole list one entry every MS milliseconds, as
// a held arrow key does (key repeat: about 33 ms), the event loop running between moves. The
// peak memory is that of the whole run, read once the editor has closed and its work ended.
// --memory sets the limit of the program's picture memory.

#include "bench/BenchCommon.h"

#include "core/App.h"
#include "core/PictureMemory.h"
#include "core/Preferences.h"
#include "editor/Editor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace bench {

int runLoadBench(const Args &a)
{
    // load DIR... [--mode M --scale S --quality Q]: the options set the editor's own values for
    // the selection moves that follow the loads.
    const QStringList &paths = a.files;
    const int mode = a.integer(QStringLiteral("mode"), -1), scale = a.integer(QStringLiteral("scale"), -1),
              quality = a.integer(QStringLiteral("quality"), -1),
              keys = std::max(-1, a.integer(QStringLiteral("keys"), -1));
    const int memoryMB = a.integer(QStringLiteral("memory"), -1);
    if (memoryMB > 0)
        PictureMemory::instance().setLimit(qint64(std::max(64, memoryMB)) << 20);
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
    // Moving between entries: the selection steps (the entry's full picture, render, show),
    // once back to back and once at a browsing pace (the event loop runs 300 ms between moves,
    // time in which the neighbours of the selected entry are decoded ahead).
    if (mode >= 0)
        editor->mode = ScaleMode(mode);
    if (scale >= 0)
        editor->setScale(scale);
    if (quality >= 0)
        editor->quality = quality;
    const int n = int(editor->images.size());
    if (n > 1) {
        for (int pause : {0, 300}) {
            QElapsedTimer t;
            double worst = 0, total = 0;
            const int moves = std::min(n - 1, 8);
            editor->selectEntry(0);
            for (int i = 0; i < moves; ++i) {
                if (pause > 0) {
                    QEventLoop wait;
                    QTimer::singleShot(pause, &wait, &QEventLoop::quit);
                    wait.exec();
                }
                t.start();
                editor->selectEntry(editor->selected + 1);
                const double ms = double(t.nsecsElapsed()) / 1e6;
                total += ms;
                worst = std::max(worst, ms);
            }
            std::printf("select\tpause %d ms\t%d moves\tmean %.1f ms\tworst %.1f ms\tmode %d scale %d quality %d\n",
                        pause, moves, total / moves, worst, int(editor->mode), editor->scale(), editor->quality);
        }
    }
    if (keys >= 0 && n > 1) {
        // Down through the whole list at key-repeat speed; the window keeps up or falls behind.
        editor->selectEntry(0);
        QElapsedTimer t;
        t.start();
        double worst = 0;
        for (int i = 1; i < n; ++i) {
            QEventLoop wait;
            QTimer::singleShot(keys, &wait, &QEventLoop::quit);
            wait.exec();
            QElapsedTimer move;
            move.start();
            editor->selectEntry(i);
            worst = std::max(worst, double(move.nsecsElapsed()) / 1e6);
        }
        runEventsUntil([editor] { return editor->idle(); });
        std::printf("keys\tevery %d ms\t%d moves\t%.1f ms in all\tworst move %.1f ms\n", keys, n - 1,
                    double(t.nsecsElapsed()) / 1e6, worst);
    }
    const int entries = int(editor->images.size());
    closeEditor(editor);
    std::printf("total\tentries %d\tpeak %.0f MB\n", entries, peakMemoryMB());
    return 0;
}
}  // namespace bench
