// kestrova-bench: runs the program's own picture engine without windows, for benchmarks and for
// checking behaviour on real files. Every subcommand prints one tab-separated line per input on
// standard output, then one closing summary line; times are in milliseconds. Column names and
// diagnostics go to standard error.

#include "bench/BenchCommon.h"
#include "core/Util.h"
#include "imaging/Imaging.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstring>
#include <memory>

using namespace bench;

int main(int argc, char **argv)
{
    // The load, interact, batch and export commands run the editor window and the batch sheet
    // themselves, offscreen; the others need no windows.
    const bool widgets = argc > 1 && (std::strcmp(argv[1], "load") == 0 || std::strcmp(argv[1], "interact") == 0 ||
                                      std::strcmp(argv[1], "batch") == 0 || std::strcmp(argv[1], "export") == 0);
    if (widgets && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(widgets ? new QApplication(argc, argv) : new QCoreApplication(argc, argv));
    // A file-size limit makes a write fail instead of ending the program.
    imaging::initialize();
    ignoreFileSizeSignal();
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
    if (command == QLatin1String("interact"))
        return runInteract(args);
    if (command == QLatin1String("export"))
        return runExport(args);
    if (command == QLatin1String("sharpness"))
        return runSharpness(args);
    return usage();
}
