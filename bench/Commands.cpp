// The kestrova-bench subcommands as data: what each measures, its options and the columns of its
// output, one table each. The dispatch in main(), the option parsing (Args), the header lines
// and the help are all made from these tables, so an option or a column is named once, here.

#include "bench/BenchCommon.h"

#include <algorithm>
#include <cstdio>

namespace bench {
namespace {

// The options that set the preview's own values.
#define SCALE_OPTIONS                                                                                     \
    {"mode", "0|1", "how --scale is read: 0 a percentage of the picture, 1 the pixels of its longer side"}, \
    {"scale", "N", "the scale: a percentage (mode 0) or the longer side in pixels (mode 1); 100 unless given"}

// The three watermark options that the preview, batch and export tables share. watermarkFrom reads
// --watermark, --halign and --valign, and setAppWatermark reads the two alignments again, each as
// an integer that is 0 unless given. The macro expands to three brace initialisers separated by
// commas, so it can only stand inside an options list, between other entries.
#define WATERMARK_OPTIONS                                                                             \
    {"watermark", "FILE", "blend this picture into each output, as the settings sheet's watermark"}, \
    {"halign", "H", "the watermark's place across: 0 left, 1 centre, 2 right (0 unless given)"},      \
    {"valign", "V", "the watermark's place down: 0 top, 1 middle, 2 bottom (0 unless given)"}

// The table is a function-local static, built once on the first call; the vector is never changed
// afterwards. That is why the pointers findCommand returns, and the Command pointer that Args
// keeps, stay valid for the rest of the program. Each entry fills Command's fields in declaration
// order: name, arguments, run, widgets, measures, options, columns, summary.
const std::vector<Command> &table()
{
    // The entries are listed by printHelp in this order. An Option's fourth field, required, is
    // false unless written out; only the two --dest options set it true, which is why synopsis
    // prints them without brackets and Args refuses batch or export without them.
    static const std::vector<Command> commands = {
        {"decode", "FILE...", runDecode, false,
         "The loader's decoder chain (the one every opened file goes through) on each file, timed,\n"
         "next to one bare libjpeg-turbo decode of the same bytes for JPEG files; and the peak memory\n"
         "of the process while each file is decoded by the program (the bare decode runs afterwards,\n"
         "once the program's picture is freed, and is counted apart).",
         {{"out", "DIR", "write each picture to DIR/<file name>.png (to look at what was decoded)"},
          {"repeat", "N", "decode each file N times; every time shown is the fastest of the N"}},
         {{"FILE", "the file as given; a file that gives no picture has the one column \"none\" after it"},
          {"WIDTH", "the picture's width in pixels, upright"},
          {"HEIGHT", "its height in pixels"},
          {"DECODER", "the decoder that gave the picture: jpeg (libjpeg-turbo), png (libpng), magick\n"
                      "(GraphicsMagick), cg-jpeg / cg-png (the second try of those two libraries), qt (Qt's reader)"},
          {"MS", "the program's decode: reading the file, decoding, turning upright, colour profile"},
          {"BARE_MS", "bare libjpeg-turbo's decode of the same bytes into a new picture (- for other formats)"},
          {"PEAK_MB", "the process's peak resident memory during the program's decode of this file"},
          {"BARE_PEAK_MB", "the same during the bare decode (- for other formats)"}},
         {{"files", "files given"},
          {"pictures", "files that gave a picture"},
          {"ms", "MS added up"},
          {"jpeg_ms", "MS added up over the JPEG files"},
          {"bare_ms", "BARE_MS added up"},
          {"ratio", "jpeg_ms / bare_ms"},
          {"peak_mb", "the highest PEAK_MB: the program's decodes alone, files that gave no picture included"},
          {"bare_peak_mb", "the highest BARE_PEAK_MB"}}},
        {"preview", "FILE...", runPreview, false,
         "The preview's rendering of each file, as the editor window runs it: scaled, watermarked,\n"
         "JPEG-encoded at the quality and decoded again; next to bare libjpeg-turbo encoding and\n"
         "decoding the same scaled picture.",
         {SCALE_OPTIONS,
          {"quality", "Q", "the JPEG quality, 1..100 (100 unless given)"},
          WATERMARK_OPTIONS,
          {"out", "DIR", "write each scaled picture to DIR/<file name>.png"},
          {"repeat", "N", "render each file N times; every time shown is from the fastest run"}},
         {{"FILE", "the file as given (\"none\" after it: no picture)"},
          {"WIDTH", "the output's width in pixels"},
          {"HEIGHT", "the output's height"},
          {"JPEG_BYTES", "the size of the output JPEG, the size the window shows"},
          {"SCALE_MS", "scaling"},
          {"WATERMARK_MS", "blending the watermark"},
          {"ENCODE_MS", "encoding the JPEG"},
          {"DECODE_MS", "decoding it again for the preview"},
          {"TOTAL_MS", "the whole rendering"},
          {"BARE_MS", "bare libjpeg-turbo encoding and decoding the scaled picture on one thread"},
          {"RATIO", "TOTAL_MS / BARE_MS"}},
         {{"files", "files given"},
          {"rendered", "files rendered"},
          {"ms", "TOTAL_MS added up"},
          {"bare_ms", "BARE_MS added up"},
          {"ratio", "ms / bare_ms"}}},
        {"load", "DIR...", runLoadBench, true,
         "The editor window's own loader in an offscreen window: each folder (or file) walked,\n"
         "decoded and thumbnailed into the list, timed from the walk to the end of the load; then\n"
         "moving the selection down the list (up to 8 moves), back to back and with 300 ms between\n"
         "moves (time in which the neighbours are decoded ahead).",
         {SCALE_OPTIONS,
          {"quality", "Q", "the JPEG quality, 1..100 (85 unless given)"},
          {"keys", "MS", "then moves the selection down the whole list, one entry every MS milliseconds,\n"
                         "as a held arrow key does (key repeat: about 33), and prints a line for it"},
          {"memory", "MB", "the limit of the program's picture memory (a quarter of the machine's memory,\n"
                           "512 to 1536, unless given; at least 64)"}},
         {{"DIR", "the folder or file as given"},
          {"QUEUED", "files the walk queued"},
          {"ADDED", "entries added to the list"},
          {"WALK_MS", "the walk of the folder"},
          {"MS", "the whole load, walk included"}},
         {{"select", "a line for each pace: the pause between moves, the moves, their mean and worst time,\n"
                     "and the mode, scale and quality used"},
          {"keys", "with --keys: the pace, the moves, the time of them all and the worst move"},
          {"total", "the entries in the list and the process's peak resident memory of the whole run,\n"
                    "read once the editor has closed and its work has ended"}}},
        {"interact", "FILE...", runInteract, true,
         "Working in an offscreen editor window on the first file's entry (the other files are its\n"
         "neighbours), next to F: the time bare libjpeg-turbo takes on one thread to decode the file,\n"
         "encode it at the output size and quality and decode the result. Each line is a measure\n"
         "and its times.",
         {SCALE_OPTIONS, {"quality", "Q", "the JPEG quality, 1..100 (85 unless given)"}},
         {{"MEASURE", "what the line measures:\n"
                      "F: the bare libjpeg-turbo floor (median of 3);\n"
                      "select-cold: selecting the first entry with nothing of it decoded ahead, until its\n"
                      "  rendering shows (median of 3 loads; needs 3 files);\n"
                      "select-back: moving to the second entry and straight back to the first (median\n"
                      "  of 3; needs 2 files);\n"
                      "quality-drag: the scale sheet's quality slider moved through 20 values, one every\n"
                      "  50 ms;\n"
                      "crop-drag: one drag event of a crop selection across the picture (mean of 30)"},
          {"MS", "its time; for quality-drag the longest time the window did not answer"},
          {"FINAL_MS", "quality-drag only: from the last move to its rendering shown"}},
         {{"peak", "the process's peak resident memory"},
          {"total", "the files, and the mode, scale and quality used"}}},
        {"batch", "FILE...", runBatch, true,
         "The batch sheet's own run, offscreen: the files (or the files inside folders) listed in a\n"
         "batch sheet, converted into DIR with the scale, quality and watermark given; existing\n"
         "files are replaced (the overwrite question answered OverWrite). The time is the whole run.",
         {SCALE_OPTIONS,
          {"quality", "Q", "the JPEG quality, 1..100 (85 unless given)"},
          WATERMARK_OPTIONS,
          {"dest", "DIR", "the folder the files are written into (made if missing)", true},
          {"jobs", "N", "how many files are prepared at once (one per core unless given)"},
          {"memory", "MB", "the memory the files prepared at once may take together (the sheet's own\n"
                           "limit unless given; at least 16)"},
          {"preserve-date", nullptr, "each output takes its source's modification time"}},
         {{"FILE", "the file as given"},
          {"STATUS", "done or failed (why goes to standard error)"},
          {"WIDTH", "the output's width in pixels (0 when failed)"},
          {"HEIGHT", "its height"},
          {"BYTES", "the size of the file written"}},
         {{"files", "files given"},
          {"done", "files converted (a file that no longer exists counts as done: nothing to write)"},
          {"failed", "files that failed"},
          {"stopped", "1 when the run stopped at a file that could not be written (exit status 1)"},
          {"ms", "the whole run"},
          {"peak_mb", "the process's peak resident memory"}}},
        {"export", "FILE...", runExport, true,
         "An offscreen editor window loads the files with its own loader, then its Export All writes\n"
         "every entry into DIR as the user runs it (existing files replaced without a question). The\n"
         "time is that of Export All alone. With --one each entry is selected, shown, then exported\n"
         "alone (Export).",
         {SCALE_OPTIONS,
          {"quality", "Q", "the JPEG quality, 1..100 (85 unless given)"},
          WATERMARK_OPTIONS,
          {"dest", "DIR", "the folder the files are written into (made if missing)", true},
          {"one", nullptr, "each entry exported alone, once its preview shows, instead of Export All"}},
         {{"ENTRY", "the entry's name in the list"},
          {"FILE", "the file written for it"},
          {"BYTES", "its size (0: not written)"}},
         {{"files", "files given"},
          {"written", "files written (exit status 1 unless every file was)"},
          {"load_ms", "the load"},
          {"ms", "Export All (with --one: the exports together, each from the command to its file written)"},
          {"stall_ms", "the longest time the window did not answer meanwhile (a 1 ms probe timer)"},
          {"peak_mb", "the process's peak resident memory"}}},
        {"sharpness", "FILE...", runSharpness, false,
         "The mean luminance gradient of each decoded file: of two pictures of the same content and\n"
         "size, the sharper has the higher value (to compare resamplers and settings).",
         {},
         {{"FILE", "the file as given (\"none\" after it: no picture)"},
          {"WIDTH", "the picture's width in pixels"},
          {"HEIGHT", "its height"},
          {"MEAN_GRADIENT", "the mean gradient magnitude of the luminance over the inner pixels"}},
         {{"files", "files given"},
          {"pictures", "files that gave a picture"},
          {"mean_gradient", "the mean of MEAN_GRADIENT"}}},
    };
    // A reference to the one static vector; callers iterate it or take addresses of its elements,
    // and never copy it.
    return commands;
}

#undef SCALE_OPTIONS
#undef WATERMARK_OPTIONS

// "--name VALUE", or "--name" for a switch.
QString optionText(const Option &o)
{
    // A switch has a null value and prints as its name alone. For example, {"dest", "DIR"} gives
    // "--dest DIR", while {"preserve-date", nullptr} gives "--preserve-date".
    return QStringLiteral("--") + QLatin1String(o.name) + (o.value ? QStringLiteral(" ") + QLatin1String(o.value) : QString());
}

// Required options appear bare and the others in brackets, in table order, followed by the plain
// arguments. For example, batch gives "kestrova-bench batch [--mode 0|1] [--scale N] ... --dest
// DIR [--jobs N] ... [--preserve-date] FILE...". Both printHelp and usageError print this same
// line.
QString synopsis(const Command &c)
{
    QString s = QStringLiteral("kestrova-bench ") + QLatin1String(c.name);
    for (const Option &o : c.options)
        s += o.required ? QStringLiteral(" ") + optionText(o) : QStringLiteral(" [") + optionText(o) + QStringLiteral("]");
    return s + QStringLiteral(" ") + QLatin1String(c.arguments);
}

// "  NAME  text", the text's further lines indented under its first.
QString listed(const QString &name, const char *text, int width)
{
    // The indent is the four-space lead, plus the name column's width, plus the two-space gap.
    // Continuation lines therefore start exactly where the text's first line starts; with width 16
    // that is 22 spaces.
    const QString indent(4 + width + 2, u' ');
    QString body = QString::fromUtf8(text);
    // Each newline in the table's text becomes a newline followed by that indent. This is how the
    // multi-line option and column texts stay aligned.
    body.replace(u'\n', QStringLiteral("\n") + indent);
    // leftJustified pads but does not cut, so a name longer than width would push its text right.
    // printHelp avoids this by taking width from the longest name in the command.
    return QStringLiteral("    ") + name.leftJustified(width) + QStringLiteral("  ") + body;
}

// Like out and err, but to the stream given and without a flush; only the help uses it.
void print(std::FILE *to, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fputc('\n', to);
}

}  // namespace

// The public view of the same static table, so every caller sees identical addresses.
const std::vector<Command> &commands() { return table(); }

// A linear search for an exact, case-sensitive match on the subcommand name. An unknown name gives
// nullptr, and a match gives a pointer into the static table.
const Command *findCommand(const QString &name)
{
    for (const Command &c : table())
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// Only the column names, tab-joined after "# ", so the header has as many fields as the per-input
// lines. For batch this is "# FILE\tSTATUS\tWIDTH\tHEIGHT\tBYTES", the same order in which
// runBatch prints name, status, width, height and bytes.
QString headerLine(const Command &c)
{
    QStringList names;
    for (const Column &col : c.columns)
        names << QLatin1String(col.name);
    return QStringLiteral("# ") + names.join(u'\t');
}

// With no command, the general introduction is printed and then every subcommand's block. With one
// command, only that block is printed, with no introduction.
void printHelp(const Command *only)
{
    if (!only) {
        print(stdout, QStringLiteral(
            "kestrova-bench: the program's own engine without windows, for benchmarks and for checking\n"
            "behaviour on real files.\n\n"
            "Each subcommand prints on standard output a header line naming its columns (it starts\n"
            "with \"#\"), then one tab-separated line per input, then a closing summary line (fields\n"
            "name=value, or the lines named below). Times are in milliseconds, memory in MB of the\n"
            "process's peak resident memory. Notes and errors go to standard error. An unknown\n"
            "subcommand or option, or a missing argument, exits with status 2.\n\n"
            "    kestrova-bench --help | -h              this text\n"
            "    kestrova-bench SUBCOMMAND --help        one subcommand's part of it\n"));
    }
    for (const Command &c : table()) {
        // The match is by address, not by name. "only" must therefore point into the table, as
        // findCommand's result does; a copied Command would match no entry, and nothing would be
        // printed.
        if (only && only != &c)
            continue;
        print(stdout, synopsis(c));
        // The description is indented two spaces on every line, one level less than the option and
        // column texts below it.
        print(stdout, QStringLiteral("  ") + QString::fromUtf8(c.measures).replace(u'\n', QStringLiteral("\n  ")));
        // One width is shared by the options, columns and closing lines of this command, so all
        // three lists line up. For batch, the longest name is "--watermark FILE" at 16 characters,
        // longer than "--preserve-date" at 15, so every name is padded to 16.
        int width = 0;
        for (const Option &o : c.options)
            width = std::max(width, int(optionText(o).size()));
        for (const Column &col : c.columns)
            width = std::max(width, int(std::strlen(col.name)));
        for (const Column &col : c.summary)
            width = std::max(width, int(std::strlen(col.name)));
        // The sharpness table has no options, so its block goes straight from the description to
        // "Columns:". The other two headings are always printed.
        if (!c.options.empty()) {
            print(stdout, QStringLiteral("  Options:"));
            for (const Option &o : c.options)
                print(stdout, listed(optionText(o), o.text, width));
        }
        print(stdout, QStringLiteral("  Columns:"));
        for (const Column &col : c.columns)
            print(stdout, listed(QLatin1String(col.name), col.text, width));
        print(stdout, QStringLiteral("  Closing lines:"));
        for (const Column &col : c.summary)
            print(stdout, listed(QLatin1String(col.name), col.text, width));
        // An empty line ends each subcommand's block, separating it from the next.
        print(stdout, QString());
    }
}

// Everything goes to standard error, keeping standard output to the header and data lines. The
// synopsis is added only when the command is known. The return value 2 is the exit status the help
// text promises for usage errors.
int usageError(const QString &what, const Command *c)
{
    err(QStringLiteral("kestrova-bench: ") + what);
    if (c)
        err(QStringLiteral("usage: ") + synopsis(*c));
    err(QStringLiteral("kestrova-bench --help lists the subcommands, their options and their columns."));
    return 2;
}

// One pass in argument order. Anything that does not start with "--" is a plain argument, kept in
// order; this includes single-dash words such as "-h".
Args::Args(const QStringList &args, const Command &command) : command(&command)
{
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (!a.startsWith(QLatin1String("--"))) {
            files << a;
            continue;
        }
        const QString name = a.mid(2);
        const Option *option = nullptr;
        // A linear search through this command's options; option names are unique within a table,
        // so at most one matches.
        for (const Option &o : command.options)
            if (name == QLatin1String(o.name))
                option = &o;
        // The first error stops the parse: later arguments are neither read nor added to files.
        if (!option) {
            error = QStringLiteral("unknown option for %1: %2").arg(QLatin1String(command.name), a);
            break;
        }
        // A switch stores "1", which is enough for has() to report it.
        if (!option->value) {
            options[name] = QStringLiteral("1");
        } else if (i + 1 < args.size()) {
            options[name] = args[++i];
        } else {
            error = QStringLiteral("%1 needs a value (%2)").arg(a, QLatin1String(option->value));
            break;
        }
    }
    // Checked only after a clean parse, so earlier errors win. Only the first missing required
    // option, in table order, is reported; for example, batch without --dest gives "batch needs
    // --dest DIR".
    for (const Option &o : command.options)
        if (error.isEmpty() && o.required && !options.contains(QLatin1String(o.name)))
            error = QStringLiteral("%1 needs --%2 %3").arg(QLatin1String(command.name), QLatin1String(o.name),
                                                           QLatin1String(o.value));
    // Every table names plain arguments, so at least one file or folder is always needed; for
    // example, load alone gives "load needs DIR...".
    if (error.isEmpty() && files.isEmpty())
        error = QStringLiteral("%1 needs %2").arg(QLatin1String(command.name), QLatin1String(command.arguments));
    // ok is just the absence of an error message; callers may test either one.
    ok = error.isEmpty();
}

}  // namespace bench
