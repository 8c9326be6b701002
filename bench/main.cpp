// kestrova-bench: runs the program's own picture engine without windows, for benchmarks and for
// checking behaviour on real files. Every subcommand prints one tab-separated line per input on
// standard output, then one closing summary line; times are in milliseconds. Column names and
// diagnostics go to standard error.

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

namespace {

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

int usage()
{
    err(QStringLiteral(
        "usage: kestrova-bench decode [--out DIR] FILE...\n"
        "       kestrova-bench preview FILE... --mode 0|1 --scale N --quality Q"
        " [--watermark FILE --halign H --valign V] [--out DIR] [--repeat N]\n"
        "       kestrova-bench batch --mode 0|1 --scale N --quality Q"
        " [--watermark FILE --halign H --valign V] --dest DIR [--jobs N] [--memory MB] FILE...\n"
        "       kestrova-bench load DIR... [--mode 0|1 --scale N --quality Q]\n"
        "       kestrova-bench sharpness FILE..."));
    return 2;
}

// Options of the form "--name value" and plain arguments, in order.
struct Args {
    QHash<QString, QString> options;
    QStringList files;
    bool ok = true;

    Args(const QStringList &args, const QStringList &known)
    {
        for (int i = 0; i < args.size(); ++i) {
            const QString &a = args[i];
            if (a.startsWith(QLatin1String("--"))) {
                const QString name = a.mid(2);
                if (!known.contains(name) || i + 1 >= args.size()) {
                    err(QStringLiteral("unknown or incomplete option: ") + a);
                    ok = false;
                    return;
                }
                options[name] = args[++i];
            } else {
                files << a;
            }
        }
    }
    QString text(const QString &name, const QString &fallback = QString()) const
    {
        return options.value(name, fallback);
    }
    int integer(const QString &name, int fallback) const
    {
        return options.contains(name) ? Int(Val(options[name])) : fallback;
    }
};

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
    wm.halign = a.integer(QStringLiteral("halign"), 0);
    wm.valign = a.integer(QStringLiteral("valign"), 0);
    if (wm.image.isNull()) {
        err(QStringLiteral("cannot read the watermark: ") + file);
        *ok = false;
    }
    return wm;
}

// ---- decode ----------------------------------------------------------------------------------

int runDecode(const QStringList &argv)
{
    const Args a(argv, {QStringLiteral("out"), QStringLiteral("repeat")});
    if (!a.ok || a.files.isEmpty())
        return usage();
    const QString outDir = a.text(QStringLiteral("out"));
    if (!outDir.isEmpty())
        QDir().mkpath(outDir);
    // With --repeat N each time is the fastest of N runs (for busy machines).
    const int repeat = std::max(1, a.integer(QStringLiteral("repeat"), 1));
    err(QStringLiteral("# FILE\tWIDTH\tHEIGHT\tDECODER\tMS\tBARE_MS"));
    int pictures = 0;
    double totalMs = 0, jpegMs = 0, bareMs = 0;
    for (const QString &file : a.files) {
        QImage img;
        QString decoder;
        double ms = 0;
        for (int i = 0; i < repeat; ++i) {
            img = QImage();
            QElapsedTimer t;
            t.start();
            img = PictureStuff::GetAsCorrectedPicture(file, &decoder);
            ms = i == 0 ? msSince(t) : std::min(ms, msSince(t));
        }
        if (img.isNull()) {
            out(file + QStringLiteral("\tnone"));
            continue;
        }
        ++pictures;
        totalMs += ms;
        QString bare = QStringLiteral("-");
        QByteArray bytes;
        if (PictureStuff::readFileBytes(file, &bytes) && isJpeg(bytes)) {
            double b = -1;
            for (int i = 0; i < repeat; ++i) {
                const double r = bareDecodeMs(bytes);
                b = (b < 0 || (r >= 0 && r < b)) ? r : b;
            }
            if (b >= 0) {
                bare = num(b);
                jpegMs += ms;
                bareMs += b;
            }
        }
        out(QStringList{file, Str(img.width()), Str(img.height()), decoder.isEmpty() ? QStringLiteral("loader") : decoder,
                        num(ms), bare}
                .join(u'\t'));
        if (!outDir.isEmpty()) {
            const QString png = QDir(outDir).filePath(QFileInfo(file).fileName() + QStringLiteral(".png"));
            if (!img.save(png, "PNG"))
                err(QStringLiteral("cannot write ") + png);
        }
    }
    out(QStringLiteral("summary\tfiles=%1\tpictures=%2\tms=%3\tjpeg_ms=%4\tbare_ms=%5\tratio=%6")
            .arg(a.files.size())
            .arg(pictures)
            .arg(num(totalMs), num(jpegMs), num(bareMs),
                 bareMs > 0 ? QString::number(jpegMs / bareMs, 'f', 2) : QStringLiteral("-")));
    return 0;
}

// ---- preview ---------------------------------------------------------------------------------

int runPreview(const QStringList &argv)
{
    const Args a(argv, {QStringLiteral("mode"), QStringLiteral("scale"), QStringLiteral("quality"),
                        QStringLiteral("watermark"), QStringLiteral("halign"), QStringLiteral("valign"),
                        QStringLiteral("out"), QStringLiteral("repeat")});
    if (!a.ok || a.files.isEmpty())
        return usage();
    const int repeat = std::max(1, a.integer(QStringLiteral("repeat"), 1));
    const QString outDir = a.text(QStringLiteral("out"));
    if (!outDir.isEmpty())
        QDir().mkpath(outDir);
    const int mode = a.integer(QStringLiteral("mode"), 0);
    const int scale = a.integer(QStringLiteral("scale"), 100);
    const int quality = a.integer(QStringLiteral("quality"), 100);
    bool wmOk = true;
    const WatermarkSettings wm = watermarkFrom(a, &wmOk);
    if (!wmOk)
        return 1;
    err(QStringLiteral("# FILE\tWIDTH\tHEIGHT\tJPEG_BYTES\tSCALE_MS\tWATERMARK_MS\tENCODE_MS\tDECODE_MS\tTOTAL_MS"
                       "\tBARE_MS\tRATIO"));
    double total = 0, bare = 0;
    int rendered = 0;
    for (const QString &file : a.files) {
        const QImage original = PictureStuff::GetAsCorrectedPicture(file);
        if (original.isNull()) {
            out(file + QStringLiteral("\tnone"));
            continue;
        }
        // The editor's two steps, as it runs them (the fastest of repeat runs).
        const double factor = scaleFactor(mode, scale, original.width(), original.height());
        RenderTimes times;
        QImage scaled;
        Compressed c;
        double ms = 0, b = -1;
        bool ok = false;
        for (int i = 0; i < repeat; ++i) {
            scaled = QImage();
            c = Compressed();
            RenderTimes run;
            QElapsedTimer t;
            t.start();
            scaled = renderScaled(original, factor, wm, &run);
            c = renderCompressed(scaled, quality, &run);
            const double runMs = msSince(t);
            if (i == 0 || runMs < ms) {
                ms = runMs;
                times = run;
            }
            ok = !scaled.isNull() && !c.picture.isNull();
            if (!ok)
                break;
            c.picture = QImage();  // not kept while the reference runs
            const double r = bareEncodeDecodeMs(scaled, quality);
            b = (b < 0 || (r >= 0 && r < b)) ? r : b;
        }
        if (!ok) {
            out(file + QStringLiteral("\tnone"));
            continue;
        }
        if (!outDir.isEmpty()) {
            const QString png = QDir(outDir).filePath(QFileInfo(file).fileName() + QStringLiteral(".png"));
            if (!scaled.save(png, "PNG"))
                err(QStringLiteral("cannot write ") + png);
        }
        ++rendered;
        total += ms;
        bare += b;
        out(QStringList{file, Str(scaled.width()), Str(scaled.height()), Str(c.bytes.size()), num(times.scaleMs),
                        num(times.watermarkMs), num(times.encodeMs), num(times.decodeMs), num(ms), num(b),
                        b > 0 ? QString::number(ms / b, 'f', 2) : QStringLiteral("-")}
                .join(u'\t'));
    }
    out(QStringLiteral("summary\tfiles=%1\trendered=%2\tms=%3\tbare_ms=%4\tratio=%5")
            .arg(a.files.size())
            .arg(rendered)
            .arg(num(total), num(bare), bare > 0 ? QString::number(total / bare, 'f', 2) : QStringLiteral("-")));
    return 0;
}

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

// ---- sharpness -----------------------------------------------------------------------------

// Mean gradient magnitude of the luminance (central differences), over the inner pixels: a
// higher value means a sharper picture of the same content and size.
double meanGradient(const QImage &picture)
{
    const QImage img = picture.convertToFormat(QImage::Format_RGB32);
    const int w = img.width(), h = img.height();
    if (w < 3 || h < 3)
        return 0;
    std::vector<float> y(size_t(w) * size_t(h));
    for (int j = 0; j < h; ++j) {
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(j));
        for (int i = 0; i < w; ++i)
            y[size_t(j) * w + i] = 0.299f * qRed(line[i]) + 0.587f * qGreen(line[i]) + 0.114f * qBlue(line[i]);
    }
    double sum = 0;
    for (int j = 1; j < h - 1; ++j)
        for (int i = 1; i < w - 1; ++i) {
            const size_t k = size_t(j) * w + i;
            const double gx = (y[k + 1] - y[k - 1]) / 2.0, gy = (y[k + w] - y[k - w]) / 2.0;
            sum += std::sqrt(gx * gx + gy * gy);
        }
    return sum / (double(w - 2) * double(h - 2));
}

int runSharpness(const QStringList &argv)
{
    if (argv.isEmpty())
        return usage();
    err(QStringLiteral("# FILE\tWIDTH\tHEIGHT\tMEAN_GRADIENT"));
    double total = 0;
    int pictures = 0;
    for (const QString &file : argv) {
        const QImage img = PictureStuff::GetAsCorrectedPicture(file);
        if (img.isNull()) {
            out(file + QStringLiteral("\tnone"));
            continue;
        }
        const double g = meanGradient(img);
        total += g;
        ++pictures;
        out(QStringList{file, Str(img.width()), Str(img.height()), QString::number(g, 'f', 3)}.join(u'\t'));
    }
    out(QStringLiteral("summary\tfiles=%1\tpictures=%2\tmean_gradient=%3")
            .arg(argv.size())
            .arg(pictures)
            .arg(pictures ? QString::number(total / pictures, 'f', 3) : QStringLiteral("-")));
    return 0;
}

}  // namespace

int runLoadBench(const QStringList &paths);  // LoadBench.cpp: needs widgets

int main(int argc, char **argv)
{
    // The load command runs the editor window itself, offscreen; the others need no windows.
    const bool widgets = argc > 1 && std::strcmp(argv[1], "load") == 0;
    if (widgets && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(widgets ? new QApplication(argc, argv) : new QCoreApplication(argc, argv));
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    if (command == QLatin1String("decode"))
        return runDecode(args);
    if (command == QLatin1String("preview"))
        return runPreview(args);
    if (command == QLatin1String("batch"))
        return runBatch(args);
    if (command == QLatin1String("load"))
        return runLoadBench(args);
    if (command == QLatin1String("sharpness"))
        return runSharpness(args);
    return usage();
}
