// kestrova-bench: runs the program's own picture engine without windows, for benchmarks and for
// checking behaviour on real files. Every subcommand prints a header line naming its columns,
// one tab-separated line per input and closing summary lines on standard output; times are in
// milliseconds. Diagnostics go to standard error. The subcommands, their options and their
// columns are described once, in bench/Commands.cpp; `kestrova-bench --help` prints them.

#include "bench/BenchCommon.h"
#include "core/Util.h"
#include "imaging/Imaging.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstring>
#include <memory>

using namespace bench;

namespace {

bool isHelp(const char *arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || isHelp(argv[1])) {
        printHelp();
        return 0;
    }
    const Command *command = findCommand(QString::fromLocal8Bit(argv[1]));
    if (!command)
        return usageError(QStringLiteral("unknown subcommand: ") + QString::fromLocal8Bit(argv[1]));
    for (int i = 2; i < argc; ++i) {
        if (isHelp(argv[i])) {
            printHelp(command);
            return 0;
        }
    }
    // The load, interact, batch and export commands run the editor window and the batch sheet
    // themselves, offscreen; the others need no windows.
    if (command->widgets && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(command->widgets ? new QApplication(argc, argv)
                                                           : new QCoreApplication(argc, argv));
    const Args args(QCoreApplication::arguments().mid(2), *command);
    if (!args.ok)
        return usageError(args.error, command);
    // A file-size limit makes a write fail instead of ending the program.
    imaging::initialize();
    ignoreFileSizeSignal();
    out(headerLine(*command));
    return command->run(args);
}
