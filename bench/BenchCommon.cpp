// Helpers that the kestrova-bench subcommands share.

#include "bench/BenchCommon.h"

#include "core/App.h"
#include "core/ConversionPipeline.h"

#include "core/PictureStuff.h"
#include "core/Render.h"
#include "core/Util.h"
#include "imaging/Imaging.h"
#include "imaging/Threads.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFuture>
#include <QSemaphore>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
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

void out(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void err(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
}

QString num(double v) { return QString::number(v, 'f', 1); }

double msSince(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e6; }

double peakMemoryMB()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

bool resetPeakMemory()
{
    // Linux: writing 5 to clear_refs sets the peak (VmHWM) to the resident memory of now.
    std::FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (!f)
        return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

void closeEditor(QWidget *editor)
{
    if (!editor)
        return;
    editor->close();
    delete editor;
    // Work of the pools may post results back; wait until both are idle, then let them land.
    imaging::workPool()->waitForDone();
    ConversionPipeline::pool()->waitForDone();
    imaging::workPool()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool runEventsUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look, limit;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    look.start(1);
    limit.setSingleShot(true);
    limit.start(timeoutMs);
    loop.exec();
    return done();
}

double peakSinceResetMB()
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return peakMemoryMB();
    char line[256];
    double kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb < 0 ? peakMemoryMB() : kb / 1024.0;
}

QString Args::text(const QString &name, const QString &fallback) const
{
    return options.value(name, fallback);
}

int Args::integer(const QString &name, int fallback) const
{
    return options.contains(name) ? Int(Val(options[name])) : fallback;
}

// ---- bare libjpeg-turbo, for the reference times ---------------------------------------------

// One decoding of JPEG bytes to BGRX into a new buffer (what any program has to do at least).
// The buffer comes from the same allocator as the program's pictures, so that the comparison
// shows the work around the library call, not a difference in how fresh memory is mapped.
double bareDecodeMs(const QByteArray &jpeg)
{
    tjhandle h = tjInitDecompress();
    if (!h)
        return -1;
    QElapsedTimer t;
    t.start();
    int w = 0, hgt = 0, sub = 0, cs = 0;
    auto *buf = reinterpret_cast<const unsigned char *>(jpeg.constData());
    const auto size = static_cast<unsigned long>(jpeg.size());
    double result = -1;
    if (tjDecompressHeader3(h, buf, size, &w, &hgt, &sub, &cs) == 0 && w > 0 && hgt > 0) {
        QImage pixels = imaging::allocateImage(w, hgt, QImage::Format_RGB32);
        if (!pixels.isNull() &&
            (tjDecompress2(h, buf, size, pixels.bits(), w, int(pixels.bytesPerLine()), hgt, TJPF_BGRX, 0) == 0 ||
             tjGetErrorCode(h) == TJERR_WARNING))
            result = msSince(t);
    }
    tjDestroy(h);
    return result;
}

// One encoding of RGB32 pixels at quality with the program's encoder settings (4:2:0, the
// default DCT), and one decoding of the result.
double bareEncodeDecodeMs(const QImage &img, int quality)
{
    if (img.isNull())
        return -1;
    const QImage src = img.format() == QImage::Format_RGB32 ? img : img.convertToFormat(QImage::Format_RGB32);
    tjhandle c = tjInitCompress();
    if (!c)
        return -1;
    QElapsedTimer t;
    t.start();
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    const int r = tjCompress2(c, src.constBits(), src.width(), int(src.bytesPerLine()), src.height(), TJPF_BGRX,
                              &jpeg, &size, TJSAMP_420, qBound(1, quality, 100), TJFLAG_ACCURATEDCT);
    double encodeMs = msSince(t);
    tjDestroy(c);
    if (r != 0) {
        tjFree(jpeg);
        return -1;
    }
    const QByteArray bytes(reinterpret_cast<const char *>(jpeg), qsizetype(size));
    tjFree(jpeg);
    const double decodeMs = bareDecodeMs(bytes);
    return decodeMs < 0 ? -1 : encodeMs + decodeMs;
}

bool isJpeg(const QByteArray &bytes) { return imaging::rasterFormat(bytes) == QLatin1String("JPEG"); }

WatermarkSettings watermarkFrom(const Args &a, bool *ok)
{
    WatermarkSettings wm;
    *ok = true;
    const QString file = a.text(QStringLiteral("watermark"));
    if (file.isEmpty())
        return wm;
    wm.enabled = true;
    wm.image = PictureStuff::GetAsCorrectedPicture(file);
    wm.halign = horizontalAlignment(a.integer(QStringLiteral("halign"), 0));
    wm.valign = verticalAlignment(a.integer(QStringLiteral("valign"), 0));
    if (wm.image.isNull()) {
        err(QStringLiteral("cannot read the watermark: ") + file);
        *ok = false;
    }
    return wm;
}

void setAppWatermark(App &app, const WatermarkSettings &wm, const Args &a)
{
    app.watermark = wm.enabled;
    app.watermarkimage = wm.image;
    app.watermarkhalign = a.integer(QStringLiteral("halign"), 0);
    app.watermarkvalign = a.integer(QStringLiteral("valign"), 0);
}

}  // namespace bench
