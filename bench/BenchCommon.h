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

#include <functional>
#include <vector>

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
// Starts a new peak: from now on peakSinceResetMB() reports the peak resident memory reached
// after this call (false where the system cannot; peakSinceResetMB() then gives peakMemoryMB()).
bool resetPeakMemory();
double peakSinceResetMB();
// Closes and deletes an editor, then waits until the work it left on the pools has ended and
// what it held is freed: a peak read after this covers everything the run did.
void closeEditor(QWidget *editor);
// Runs the event loop until done() holds (looked at every millisecond) or timeoutMs have passed;
// false then. The bench waits for an editor this way (until its idle()), as a person would.
bool runEventsUntil(const std::function<bool()> &done, int timeoutMs = 600000);

struct Args;

// A subcommand, as data (bench/Commands.cpp): what it measures, its options, the columns of its
// lines and the fields of its closing lines. The dispatch, the option parsing, the header line
// and the help are all made from it.
struct Option {
    const char *name;   // without the leading "--"
    const char *value;  // what follows it, e.g. "DIR"; nullptr for a switch
    const char *text;
    bool required = false;
};
struct Column {
    const char *name;
    const char *text;
};
struct Command {
    const char *name;
    const char *arguments;  // the plain arguments, e.g. "FILE..."
    int (*run)(const Args &);
    bool widgets;           // runs editor windows or sheets (offscreen)
    const char *measures;
    std::vector<Option> options;
    std::vector<Column> columns;  // of the line printed for each input
    std::vector<Column> summary;  // the closing lines
};
const std::vector<Command> &commands();
const Command *findCommand(const QString &name);
// "# NAME\tNAME...": the first line on standard output, naming the columns.
QString headerLine(const Command &c);
// The help of every subcommand, or of one, on standard output.
void printHelp(const Command *only = nullptr);
// Says what is wrong and how the command is used, on standard error; returns the exit status 2.
int usageError(const QString &what, const Command *c = nullptr);

// A subcommand's arguments: options of the form "--name value" (or "--name" for a switch) and
// plain arguments, in order, checked against the command's table.
struct Args {
    const Command *command = nullptr;
    QHash<QString, QString> options;
    QStringList files;
    QString error;  // empty when the arguments fit the command
    bool ok = true;

    Args(const QStringList &args, const Command &command);
    bool has(const QString &name) const { return options.contains(name); }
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

int runDecode(const Args &a);
int runPreview(const Args &a);
int runBatch(const Args &a);
int runSharpness(const Args &a);
int runLoadBench(const Args &a);  // LoadBench.cpp: needs widgets
int runInteract(const Args &a);   // InteractBench.cpp: needs widgets
int runExport(const Args &a);     // ExportBench.cpp: needs widgets

}  // namespace bench
