// The programs' own start-up, seen from outside: the program ignores SIGXFSZ once it has set
// up its decoders (a file size limit then fails a write instead of ending the program), and
// kestrova-bench batch --preserve-date gives each output its source's modification time, and
// kestrova-bench's command line: help exits 0, anything it does not know exits non-zero, and
// the output starts with the header line naming its columns.

#include "core/Util.h"
#include "imaging/Imaging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

namespace {

// The signal mask of a /proc/<pid>/status line ("SigIgn:", "SigCgt:"); 0 when not found.
quint64 signalMask(qint64 pid, const QByteArray &field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().toULongLong(nullptr, 16);
    }
    return 0;
}

constexpr quint64 kFileSizeBit = quint64(1) << (SIGXFSZ - 1);

// A small JPEG, dir/photo.jpg; its path, or an empty string when it cannot be written.
QString writePhoto(const QTemporaryDir &dir)
{
    QImage pic(30, 20, QImage::Format_RGB32);
    pic.fill(Qt::darkRed);
    const QString path = dir.filePath("photo.jpg");
    return writeFileAtomically(path, imaging::encodeJpeg(pic, 90)) ? path : QString();
}

}  // namespace

class tst_startup : public QObject {
    Q_OBJECT
private slots:
    void programIgnoresFileSizeSignal();
    void benchBatchPreservesDate_data();
    void benchBatchPreservesDate();
    void benchCommandLine_data();
    void benchCommandLine();
};

void tst_startup::programIgnoresFileSizeSignal()
{
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", home.path());
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(KESTROVA_PROGRAM), {});
    QVERIFY(program.waitForStarted());
    const qint64 pid = program.processId();

    // GraphicsMagick's set-up catches the signal (to end the process); the program then
    // ignores it, so the start-up has passed that point once the signal shows as ignored.
    QDeadlineTimer deadline(60000);
    while (!(signalMask(pid, "SigIgn:") & kFileSizeBit) && program.state() == QProcess::Running
           && !deadline.hasExpired())
        QTest::qWait(20);
    QVERIFY2(signalMask(pid, "SigIgn:") & kFileSizeBit, "SIGXFSZ is not ignored");
    QVERIFY(!(signalMask(pid, "SigCgt:") & kFileSizeBit));
    QCOMPARE(program.state(), QProcess::Running);
    program.kill();
    program.waitForFinished();
}

void tst_startup::benchBatchPreservesDate_data()
{
    QTest::addColumn<bool>("preserve");
    QTest::newRow("--preserve-date") << true;
    QTest::newRow("without") << false;
}

void tst_startup::benchBatchPreservesDate()
{
    QFETCH(bool, preserve);
    QTemporaryDir dir;
    const QString source = writePhoto(dir);
    QVERIFY(!source.isEmpty());
    const QDateTime taken(QDate(2004, 5, 6), QTime(7, 8, 9));
    QVERIFY(setFileCreationDate(source, taken));

    QStringList args{"batch", "--mode", "0", "--scale", "100", "--quality", "80", "--dest", dir.filePath("out")};
    if (preserve)
        args << "--preserve-date";
    args << source;
    QProcess bench;
    bench.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bench.start(QStringLiteral(KESTROVA_BENCH), args);
    QVERIFY(bench.waitForFinished(120000));
    QCOMPARE(bench.exitCode(), 0);
    const QFileInfo out(dir.filePath("out/photo.jpg"));
    QVERIFY(out.isFile());
    if (preserve)
        QCOMPARE(out.lastModified(), taken);
    else
        QVERIFY(out.lastModified().secsTo(QDateTime::currentDateTime()) < 3600);
}

void tst_startup::benchCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("firstLine");  // of standard output
    const QString help = QStringLiteral("kestrova-bench: the program's own engine without windows, for benchmarks and for checking");
    QTest::newRow("bare") << QStringList{} << 0 << help;
    QTest::newRow("--help") << QStringList{"--help"} << 0 << help;
    QTest::newRow("-h") << QStringList{"-h"} << 0 << help;
    QTest::newRow("subcommand --help") << QStringList{"decode", "--help"} << 0
                                       << "kestrova-bench decode [--out DIR] [--repeat N] FILE...";
    QTest::newRow("unknown subcommand") << QStringList{"decoder", "x.jpg"} << 2 << QString();
    QTest::newRow("unknown option") << QStringList{"decode", "--outdir", "d", "x.jpg"} << 2 << QString();
    QTest::newRow("option without its value") << QStringList{"decode", "x.jpg", "--out"} << 2 << QString();
    QTest::newRow("option of another subcommand") << QStringList{"sharpness", "--quality", "5", "x.jpg"} << 2
                                                  << QString();
    QTest::newRow("no file") << QStringList{"preview", "--scale", "50"} << 2 << QString();
    QTest::newRow("required option missing") << QStringList{"export", "x.jpg"} << 2 << QString();
    QTest::newRow("decode") << QStringList{"decode", "PHOTO"} << 0
                            << "# FILE\tWIDTH\tHEIGHT\tDECODER\tMS\tBARE_MS\tPEAK_MB\tBARE_PEAK_MB";
    QTest::newRow("batch switch") << QStringList{"batch", "--preserve-date", "--dest", "OUT", "PHOTO"} << 0
                                  << "# FILE\tSTATUS\tWIDTH\tHEIGHT\tBYTES";
}

void tst_startup::benchCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, firstLine);
    QTemporaryDir dir;
    const QString photo = writePhoto(dir);
    QVERIFY(!photo.isEmpty());
    args.replaceInStrings(QRegularExpression("^PHOTO$"), photo);
    args.replaceInStrings(QRegularExpression("^OUT$"), dir.filePath("out"));
    QProcess bench;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    bench.setProcessEnvironment(env);
    bench.start(QStringLiteral(KESTROVA_BENCH), args);
    QVERIFY(bench.waitForFinished(120000));
    QCOMPARE(bench.exitStatus(), QProcess::NormalExit);
    QCOMPARE(bench.exitCode(), exitCode);
    const QString output = QString::fromLocal8Bit(bench.readAllStandardOutput());
    if (exitCode != 0) {
        QVERIFY2(output.isEmpty(), qPrintable(output));
        const QString errors = QString::fromLocal8Bit(bench.readAllStandardError());
        QVERIFY2(errors.contains("kestrova-bench --help"), qPrintable(errors));
        return;
    }
    QCOMPARE(output.section(u'\n', 0, 0), firstLine);
    if (args.isEmpty() || args.first().startsWith('-')) {
        // The whole help: every subcommand with its columns.
        for (const char *command : {"decode", "preview", "load", "interact", "batch", "export", "sharpness"})
            QVERIFY2(output.contains(QStringLiteral("\nkestrova-bench %1 ").arg(command)), command);
        QCOMPARE(output.count("  Columns:"), 7);
    }
}

QTEST_GUILESS_MAIN(tst_startup)
#include "tst_startup.moc"
