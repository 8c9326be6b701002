#pragma once
// What the kestrova-bench subcommands share: output lines, timing, options, the bare
// libjpeg-turbo reference times and the watermark option.

#include "core/Dialogs.h"
#include "core/Render.h"

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QString>
#include <QStringList>

class App;

namespace bench {

// One line on standard output (flushed) or standard error.
void out(const QString &line);
void err(const QString &line);
// A time or size with one decimal.
QString num(double v);
double msSince(const QElapsedTimer &t);
// The process's peak resident memory so far, in MB.
double peakMemoryMB();
// Closes and deletes an editor, then waits until the work it left on the pools has ended and
// what it held is freed: a peak read after this covers everything the run did.
void closeEditor(QWidget *editor);
// Prints the usage and returns the exit status 2.
int usage();

// Options of the form "--name value" and plain arguments, in order.
struct Args {
    QHash<QString, QString> options;
    QStringList files;
    bool ok = true;

    Args(const QStringList &args, const QStringList &known);
    QString text(const QString &name, const QString &fallback = QString()) const;
    int integer(const QString &name, int fallback) const;
};

// One decoding of JPEG bytes with bare libjpeg-turbo into a new buffer; -1 on failure.
double bareDecodeMs(const QByteArray &jpeg);
// One encoding of RGB32 pixels at quality with the program's encoder settings and one decoding
// of the result, with bare libjpeg-turbo; -1 on failure.
double bareEncodeDecodeMs(const QImage &img, int quality);
bool isJpeg(const QByteArray &bytes);
// The watermark of the --watermark, --halign and --valign options (nothing without --watermark);
// *ok false when the file cannot be read.
WatermarkSettings watermarkFrom(const Args &a, bool *ok);
// Puts that watermark into the application's switches, as the settings sheet would (the
// alignments as the sheet's pop-up indexes of --halign and --valign).
void setAppWatermark(App &app, const WatermarkSettings &wm, const Args &a);

// The dialogs of the batch sheet and Export All, answered as a user who wants every file
// written into folder: every overwrite question is answered OverWrite, messages are kept.
class OverwritingDialogs : public Dialogs {
public:
    QString folder;
    QStringList messages;

    QString openFile(QWidget *, const QString &) override { return QString(); }
    QString selectFolder(QWidget *, const QString &, const QString &, const QString &) override { return folder; }
    QString saveFile(QWidget *, const QString &, const QString &, const QString &) override { return QString(); }
    int question(QWidget *, const QString &, const QString &, const QString &, const QString &, const QString &,
                 int) override
    {
        return 2;  // OverWrite
    }
    void message(QWidget *, const QString &text) override { messages << text; }
    void showUrl(const QString &) override {}
};

int runDecode(const QStringList &argv);
int runPreview(const QStringList &argv);
int runBatch(const QStringList &argv);
int runSharpness(const QStringList &argv);
int runLoadBench(const QStringList &argv);  // LoadBench.cpp: needs widgets
int runInteract(const QStringList &argv);   // InteractBench.cpp: needs widgets
int runExport(const QStringList &argv);     // ExportBench.cpp: needs widgets

}  // namespace bench
