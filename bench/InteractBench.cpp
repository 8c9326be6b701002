// kestrova-bench interact FILE... [--mode M --scale S --quality Q]: working inside an offscreen
// editor window on the first file's entry (the other files are its neighbours): selecting it
// cold and coming back to it, dragging the quality slider of the scale sheet, dragging a crop
// selection; next to F, the time bare libjpeg-turbo needs on one thread to decode the photo,
// encode it at the quality and decode the result.

#include "bench/BenchCommon.h"
#include "core/App.h"
#include "core/PictureStuff.h"
#include "core/Preferences.h"
#include "dialogs/Sheets.h"
#include "dialogs/resizewin.h"
#include "editor/Canvas.h"
#include "editor/Editor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace bench {
namespace {

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the event loop for ms milliseconds.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A new editor holding the files, loaded by its own loader, with every rendering finished and
// the neighbours of its selection decoded ahead.
Editor *loadedEditor(const QStringList &files)
{
    auto *editor = new Editor();
    QEventLoop loop;
    QObject::connect(editor, &Editor::loadFinished, &loop, &QEventLoop::quit);
    for (const QString &f : files)
        editor->AddTofiles(f);
    editor->runLoader();
    if (editor->loaderRunning())
        loop.exec();
    runEventsUntil([editor] { return editor->idle(); });
    idle(1500);
    return editor;
}

double timeSelect(Editor *editor, int k)
{
    QElapsedTimer t;
    t.start();
    editor->selectEntry(k);
    runEventsUntil([editor] { return editor->idle(); });
    return msSince(t);
}

// F: decode the file, encode the picture at the output size and quality, decode the result,
// with bare libjpeg-turbo on one thread (median of 3).
double floorMs(const QString &file, int mode, int scale, int quality)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray bytes = f.readAll();
    const QImage full = PictureStuff::GetAsCorrectedPicture(file);
    const QImage scaled = renderScaled(full, scaleFactor(ScaleMode(mode), scale, full.width(), full.height()), WatermarkSettings());
    std::vector<double> runs;
    for (int i = 0; i < 3; ++i) {
        const double d = isJpeg(bytes) ? bareDecodeMs(bytes) : 0;
        const double r = bareEncodeDecodeMs(scaled, quality);
        if (d < 0 || r < 0)
            return -1;
        runs.push_back(d + r);
    }
    return median(runs);
}

}  // namespace

int runInteract(const Args &a)
{
    const int mode = a.integer(QStringLiteral("mode"), 0);
    const int scale = a.integer(QStringLiteral("scale"), 100);
    const int quality = a.integer(QStringLiteral("quality"), 85);
    const QStringList files = a.files;

    QTemporaryDir prefs;  // the bench never reads or changes the user's settings
    Preferences::setStoreFolder(prefs.path());
    App app;
    app.Event_Open();
    app.mode = ScaleMode(mode);
    app.setScale(scale);
    app.quality = quality;

    out(QStringLiteral("F\t") + num(floorMs(files.first(), mode, scale, quality)));

    // Selecting the first entry with nothing decoded ahead: after a load the last entry is
    // selected and only its neighbours are decoded, so the first entry is cold when there are
    // three files or more.
    Editor *editor = nullptr;
    if (files.size() >= 3) {
        std::vector<double> cold;
        for (int i = 0; i < 3; ++i) {
            if (editor) {
                editor->close();
                delete editor;
            }
            editor = loadedEditor(files);
            cold.push_back(timeSelect(editor, 0));
        }
        out(QStringLiteral("select-cold\t") + num(median(cold)));
    } else {
        editor = loadedEditor(files);
        timeSelect(editor, 0);
        out(QStringLiteral("select-cold\tn/a (needs 3 files)"));
    }
    idle(1000);

    // Moving to a neighbour and straight back.
    if (files.size() >= 2) {
        std::vector<double> back;
        for (int i = 0; i < 3; ++i) {
            timeSelect(editor, 1);
            back.push_back(timeSelect(editor, 0));
            idle(1000);
        }
        out(QStringLiteral("select-back\t") + num(median(back)));
    } else {
        out(QStringLiteral("select-back\tn/a (needs 2 files)"));
    }

    // The quality slider of the scale sheet moved through 20 values, one every 50 ms. A 1 ms
    // probe timer measures the longest time the event loop did not run.
    openResizeWin(editor);
    resizewin *sheet = nullptr;
    for (resizewin *s : editor->findChildren<resizewin *>())
        if (s->isVisible())
            sheet = s;
    if (sheet) {
        runEventsUntil([editor] { return editor->idle(); });
        idle(500);
        std::vector<int> values;
        for (int i = 1; i <= 20; ++i)
            values.push_back(std::max(1, quality > 50 ? quality - i : quality + i));
        QEventLoop loop;
        QElapsedTimer sinceProbe, sinceLast;
        double stall = 0, finalMs = -1;
        size_t next = 0;
        bool moved = false;
        QTimer probe, mover;
        probe.setInterval(1);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            stall = std::max(stall, msSince(sinceProbe));
            sinceProbe.start();
            if (moved && !editor->renderingPending()) {
                finalMs = msSince(sinceLast);
                loop.quit();
            }
        });
        mover.setInterval(50);
        QObject::connect(&mover, &QTimer::timeout, [&] {
            if (next + 1 == values.size()) {
                mover.stop();
                sinceLast.start();
                sheet->QualitySlider->setValue(values[next++]);
                moved = true;
                return;
            }
            sheet->QualitySlider->setValue(values[next++]);
        });
        sinceProbe.start();
        probe.start();
        mover.start();
        loop.exec();
        probe.stop();
        out(QStringLiteral("quality-drag\t") + num(stall) + QStringLiteral("\t") + num(finalMs));
        sheet->QualitySlider->setValue(quality);
        sheet->close();
        runEventsUntil([editor] { return editor->idle(); });
    } else {
        out(QStringLiteral("quality-drag\tn/a (no sheet)"));
    }

    // 30 drag events of a crop selection across the visible picture.
    {
        const int w = editor->Canvas1->width(), h = editor->Canvas1->height();
        const int x0 = std::min(10, w - 1), y0 = std::min(10, h - 1);
        editor->Canvas1_MouseDown(x0, y0);
        QElapsedTimer t;
        double total = 0;
        for (int i = 1; i <= 30; ++i) {
            const int x = x0 + (w - 2 * x0) * i / 30, y = y0 + (h - 2 * y0) * i / 30;
            t.start();
            editor->Canvas1_MouseDrag(x, y);
            total += msSince(t);
        }
        editor->Canvas1_MouseUp(w - x0, h - y0);
        out(QStringLiteral("crop-drag\t") + num(total / 30));
    }

    // The peak of the whole run, the editor closed and its work ended.
    closeEditor(editor);
    out(QStringLiteral("peak\t") + num(peakMemoryMB()) + QStringLiteral(" MB"));
    out(QStringLiteral("total\t") + QString::number(files.size()) + QStringLiteral(" files\tmode ") +
        QString::number(mode) + QStringLiteral(" scale ") + QString::number(scale) + QStringLiteral(" quality ") +
        QString::number(quality));
    return 0;
}

}  // namespace bench
