// The shared helpers: number conversions, Format, new pictures, file dates, safe names and
// atomic writes (links at the target, file size limits, leftover temporary files).

#include "core/Conversion.h"
#include "core/Util.h"
#include "imaging/Imaging.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <cmath>
#include <csignal>
#include <limits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

// Tests the core helpers from outside: numeric rounding, parsing and formatting, new blank
// pictures, safe names, file dates down to the nanosecond, and writeFileAtomically with its
// temporary-file housekeeping. Every file test works in its own QTemporaryDir. Tests that change
// process-wide state (file size limit, SIGXFSZ disposition, folder permissions, umask) put it back
// before their checks, because a failing QVERIFY returns at once and would otherwise leave that
// state for every later test. Many tests list the folder afterwards, hidden names included, to
// prove no temporary file stayed behind.
class tst_util : public QObject {
    Q_OBJECT
private slots:
    void intRounding_data();
    void intRounding();
    void val_data();
    void val();
    void format_data();
    void format();
    void strIsDecimal();
    void newPictureIsWhite();
    void newPictureRefusesEmptySizes();
    void safeFileName_data();
    void safeFileName();
    void creationDateOfMissingFile();
    void creationDateIsTheModificationTime();
    void setCreationDateSetsModificationTime();
    void setCreationDateDoesNotFollowALink();
    void conversionTakesTheSourcesModificationTime();
    void datesKeepTheirNanoseconds_data();
    void datesKeepTheirNanoseconds();
    void writeReplacesWholeFile();
    void writeIntoMissingFolderFails();
    void writeIntoReadOnlyFolderFails();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
    void fileSizeLimitIsAFailedWriteOnceIgnored();
    void linkAtTargetIsReplaced_data();
    void linkAtTargetIsReplaced();
    void permissionsOfReplacedFileAreKept();
    void temporaryNames_data();
    void temporaryNames();
    void leftoverTemporaryFilesAreRemoved();
    void temporaryFileOfARunningWriterIsKept();
    void longNameGetsATemporaryFile();
};

// Int rounds halves away from zero, maps NaN to 0 and clamps to the int range: 2147483647.5 would
// round to 2147483648, one past INT_MAX, so it yields INT_MAX, and -2147483649.0 yields INT_MIN.
void tst_util::intRounding_data()
{
    QTest::addColumn<double>("v");
    QTest::addColumn<int>("expected");
    QTest::newRow("zero") << 0.0 << 0;
    QTest::newRow("half up") << 0.5 << 1;
    QTest::newRow("minus half") << -0.5 << -1;
    QTest::newRow("1.5") << 1.5 << 2;
    QTest::newRow("2.5 away from zero") << 2.5 << 3;
    QTest::newRow("-2.5 away from zero") << -2.5 << -3;
    QTest::newRow("just below half") << 0.49999 << 0;
    // 11 * (120.0 / 11) need not be exactly 120.0 in doubles; rounding, not truncation, must still
    // give 120.
    QTest::newRow("a hair below 120") << 11 * (120.0 / 11) << 120;
    QTest::newRow("599.6") << 599.6 << 600;
    QTest::newRow("-1.4") << -1.4 << -1;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0;
    QTest::newRow("huge") << 1e20 << INT_MAX;
    QTest::newRow("minus huge") << -1e20 << INT_MIN;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << INT_MAX;
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << INT_MIN;
    QTest::newRow("max rounds over") << 2147483647.5 << INT_MAX;
    QTest::newRow("near max") << 2147483646.4 << 2147483646;
    QTest::newRow("min") << -2147483648.0 << INT_MIN;
    QTest::newRow("below min") << -2147483649.0 << INT_MIN;
}

void tst_util::intRounding()
{
    QFETCH(double, v);
    QFETCH(int, expected);
    QCOMPARE(Int(v), expected);
}

// Val reads the longest number at the start of the text and ignores the rest: "12ab" gives 12,
// "1.2.3" stops at the second dot for 1.2, "2e" drops the bare exponent letter for 2, and text
// with no digits gives 0.
void tst_util::val_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");
    QTest::newRow("number") << "100" << 100.0;
    QTest::newRow("leading number") << "12ab" << 12.0;
    QTest::newRow("letters") << "abc" << 0.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("leading space and minus") << " -5" << -5.0;
    QTest::newRow("plus") << "+7" << 7.0;
    QTest::newRow("decimal") << "3.5" << 3.5;
    QTest::newRow("leading dot") << ".25" << 0.25;
    QTest::newRow("second dot stops") << "1.2.3" << 1.2;
    QTest::newRow("exponent") << "1e3" << 1000.0;
    QTest::newRow("bare exponent letter") << "2e" << 2.0;
    QTest::newRow("lone minus") << "-" << 0.0;
    QTest::newRow("lone dot") << "." << 0.0;
    // Eleven digits, past the int range: Val returns a double, so nothing is clamped here.
    QTest::newRow("huge") << "99999999999" << 99999999999.0;
}

void tst_util::val()
{
    QFETCH(QString, text);
    QFETCH(double, expected);
    QCOMPARE(Val(text), expected);
}

// In these patterns ',' asks for thousands groups, '#' decimals are dropped when zero and '0'
// decimals are always written: 1300000 / 1024 = 1269.53125 becomes "1,269.53", and 2.1 with "#.00"
// becomes "2.10".
void tst_util::format_data()
{
    QTest::addColumn<double>("v");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");
    const QString p = QStringLiteral("###,###.##");
    QTest::newRow("file size") << 1300000 / 1024.0 << p << "1,269.53";
    QTest::newRow("1269.531") << 1269.531 << p << "1,269.53";
    QTest::newRow("zero") << 0.0 << p << "0";
    QTest::newRow("million") << 1000000.0 << p << "1,000,000";
    QTest::newRow("one decimal") << 12.5 << p << "12.5";
    // Rounding happens before grouping: 999.999 becomes 1000.00, so a separator appears and the
    // zero decimals vanish.
    QTest::newRow("rounds up to a group") << 999.999 << p << "1,000";
    QTest::newRow("tiny") << 0.004 << p << "0";
    QTest::newRow("below one") << 0.5 << p << "0.5";
    QTest::newRow("negative") << -1269.531 << p << "-1,269.53";
    // -0.001 rounds to zero and must print as "0", with no minus sign.
    QTest::newRow("negative rounding to zero") << -0.001 << p << "0";
    QTest::newRow("no grouping") << 1234.5 << "####.##" << "1234.5";
    QTest::newRow("fixed decimals") << 2.1 << "#.00" << "2.10";
    QTest::newRow("no decimals") << 2.6 << "###" << "3";
}

void tst_util::format()
{
    QFETCH(double, v);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    QCOMPARE(Format(v, pattern), expected);
}

void tst_util::strIsDecimal()
{
    QCOMPARE(Str(-5), QStringLiteral("-5"));
    // INT_MAX survives Str, Val and Int unchanged, so Val's double holds it exactly and Int does
    // not clamp it.
    QCOMPARE(Str(Int(Val(Str(2147483647)))), QStringLiteral("2147483647"));
}

void tst_util::newPictureIsWhite()
{
    const QImage img = newPicture(7, 3);
    QCOMPARE(img.size(), QSize(7, 3));
    QCOMPARE(img.format(), QImage::Format_RGB32);
    // Every one of the 21 pixels is checked, so a buffer left as allocated would fail.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x)
            QCOMPARE(img.pixel(x, y), qRgb(255, 255, 255));
}

void tst_util::newPictureRefusesEmptySizes()
{
    // Zero or negative sides give a null image, not an empty one.
    QVERIFY(newPicture(0, 10).isNull());
    QVERIFY(newPicture(10, 0).isNull());
    QVERIFY(newPicture(-1, 10).isNull());
    // At 4 bytes a pixel that is 40,000,000,000 bytes; the failed allocation has to come back as a
    // null image.
    QVERIFY(newPicture(100000, 100000).isNull());  // far beyond what can be allocated here
}

// Separators and NUL become '_', and the names "." and ".." become empty, since either names a
// folder; names that merely start with dots, such as "..." or ".hidden", are kept.
void tst_util::safeFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "holiday" << "holiday";
    QTest::newRow("slash") << "a/b" << "a_b";
    QTest::newRow("leading slash") << "/etc/passwd" << "_etc_passwd";
    QTest::newRow("NUL") << QString("x") + QChar(0) + "y" << "x_y";
    QTest::newRow("dot") << "." << "";
    QTest::newRow("dot dot") << ".." << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("dot dot slash") << "../x" << ".._x";
    QTest::newRow("three dots") << "..." << "...";
    QTest::newRow("hidden name") << ".hidden" << ".hidden";
    QTest::newRow("spaces") << "my photo" << "my photo";
}

void tst_util::safeFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(::safeFileName(name), expected);
}

void tst_util::creationDateOfMissingFile()
{
    QTemporaryDir dir;
    // A missing file gives an invalid date rather than some default time; the written file shows
    // the check is not always false.
    QVERIFY(!fileCreationDate(dir.filePath("missing")).isValid());
    QVERIFY(writeFileAtomically(dir.filePath("there"), "x"));
    QVERIFY(fileCreationDate(dir.filePath("there")).isValid());
}

void tst_util::creationDateIsTheModificationTime()
{
    // A file copied here today: its birth time is now, the date the user knows is its mtime.
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    QVERIFY(writeFileAtomically(path, "data"));
    // The 789 ms part makes the comparison prove the date is read beyond whole seconds.
    const QDateTime old(QDate(2001, 2, 3), QTime(4, 5, 6, 789));
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The QFile is opened only to set the time and closes at the block's end, before the date
        // is read.
        QVERIFY(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    QCOMPARE(fileCreationDate(path), old);
}

void tst_util::setCreationDateSetsModificationTime()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.jpg");
    QVERIFY(writeFileAtomically(path, "data"));
    const QDateTime date(QDate(2001, 2, 3), QTime(4, 5, 6));
    QVERIFY(setFileCreationDate(path, date));
    // setFileCreationDate writes the modification time, the same field fileCreationDate reads, so
    // the two round-trip.
    QCOMPARE(QFileInfo(path).lastModified(), date);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("data"));  // the content is not touched
    // A missing file gives false rather than being created.
    QVERIFY(!setFileCreationDate(dir.filePath("missing"), date));
}

void tst_util::setCreationDateDoesNotFollowALink()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("elsewhere.txt");
    QVERIFY(writeFileAtomically(target, "text"));
    const QDateTime before = QFileInfo(target).lastModified();
    const QString link = dir.filePath("out.jpg");
    QVERIFY(QFile::link(target, link));
    // The return value is not checked: the test only requires that the link's target keeps its
    // time.
    setFileCreationDate(link, QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6)));
    QCOMPARE(QFileInfo(target).lastModified(), before);
}

void tst_util::conversionTakesTheSourcesModificationTime()
{
    // The batch engine with the switch on, as kestrova-bench batch --preserve-date runs it.
    QTemporaryDir dir;
    QImage pic(40, 20, QImage::Format_RGB32);
    pic.fill(Qt::darkCyan);
    const QString source = dir.filePath("photo.jpg");
    QVERIFY(writeFileAtomically(source, imaging::encodeJpeg(pic, 90)));
    // The 500 ms part has to reach the copy too.
    const QDateTime taken(QDate(2003, 4, 5), QTime(6, 7, 8, 500));
    {
        QFile f(source);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.setFileTime(taken, QFileDevice::FileModificationTime));
    }
    ConvertRequest req;
    req.source = source;
    req.target = dir.filePath("out.jpg");
    req.mode = ScaleMode::Percent;
    req.scale = 100;
    req.quality = 80;
    req.preserveDate = true;
    QCOMPARE(int(convertOneFile(req).status), int(ConvertStatus::Done));
    QCOMPARE(QFileInfo(req.target).lastModified(), taken);
    QCOMPARE(QFileInfo(source).lastModified(), taken);  // the source is not touched
}

void tst_util::datesKeepTheirNanoseconds_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<long>("nanoseconds");
    // 981173106 seconds with 123456789 ns has a part below the millisecond that a QDateTime would
    // lose; the last row uses -86400 * 365 = -31536000 seconds, a year before 1970, with the
    // largest nanosecond count.
    QTest::newRow("below a millisecond") << qint64(981173106) << 123456789L;
    QTest::newRow("one nanosecond") << qint64(981173106) << 1L;
    QTest::newRow("whole second") << qint64(981173106) << 0L;
    QTest::newRow("before 1970") << qint64(-86400 * 365) << 999999999L;
}

void tst_util::datesKeepTheirNanoseconds()
{
    // Tools that compare times exactly see a copy as the original only when every nanosecond
    // of its modification time is the same.
    QFETCH(qint64, seconds);
    QFETCH(long, nanoseconds);
    QTemporaryDir dir;
    const QString source = testsupport::writeFile(dir.filePath("photo.jpg"),
                                                  testsupport::jpegWithOrientation(testsupport::gradient(16, 8), 0));
    QVERIFY(testsupport::setModificationTime(source, seconds, nanoseconds));
    const std::pair<qint64, long> stamp{seconds, nanoseconds};
    // The helper's own stamp is checked first, so a later mismatch points at the code under test,
    // not at the set-up.
    QCOMPARE(testsupport::modificationTime(source), stamp);

    const FileDate date = fileCreationDate(source);
    QVERIFY(date.isValid());
    QCOMPARE(date.seconds(), seconds);
    // nanoseconds() is cast to long to match the data column's type in QCOMPARE.
    QCOMPARE(long(date.nanoseconds()), nanoseconds);
    const QString copy = dir.filePath("copy.jpg");
    QVERIFY(writeFileAtomically(copy, "x"));
    // The FileDate itself goes back into setFileCreationDate, carrying all nine nanosecond digits
    // to the copy.
    QVERIFY(setFileCreationDate(copy, date));
    QCOMPARE(testsupport::modificationTime(copy), stamp);
    // To the millisecond it is the date Qt shows.
    QCOMPARE(date.toDateTime(), QFileInfo(source).lastModified());

    // The batch engine's conversion, with the source's date read at the write.
    ConvertRequest req;
    req.source = source;
    req.target = dir.filePath("out.jpg");
    // Mode, scale and quality are not set here; only the date is under test.
    req.preserveDate = true;
    QCOMPARE(int(convertOneFile(req).status), int(ConvertStatus::Done));
    QCOMPARE(testsupport::modificationTime(req.target), stamp);
    // And with the date the entry carries (Export All).
    req.target = dir.filePath("entry.jpg");
    // Setting req.date gives the second way of taking the date; both must reproduce the same
    // stamp.
    req.date = date;
    QCOMPARE(int(convertOneFile(req).status), int(ConvertStatus::Done));
    QCOMPARE(testsupport::modificationTime(req.target), stamp);
}

void tst_util::writeReplacesWholeFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f.bin");
    QVERIFY(writeFileAtomically(path, QByteArray(1000, 'a')));
    // The shorter second write must leave no tail of the first 1000 bytes, and the listing shows
    // no temporary file beside it.
    QVERIFY(writeFileAtomically(path, "short"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("short"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f.bin"});
}

void tst_util::writeIntoMissingFolderFails()
{
    QTemporaryDir dir;
    QVERIFY(writeFileAtomically(dir.filePath("plain"), "x"));
    QString error;
    // The parent is a file, not a folder: fails for every user, root included.
    QVERIFY(!writeFileAtomically(dir.filePath("plain/child"), "y", &error));
    QVERIFY(!error.isEmpty());
}

void tst_util::writeIntoReadOnlyFolderFails()
{
    if (::geteuid() == 0)
        QSKIP("root writes into read-only folders");
    QTemporaryDir dir;
    const QString path = dir.filePath("f.txt");
    QVERIFY(writeFileAtomically(path, "old"));
    // Read and search but no write on the folder: no new entry, and so no temporary file, can be
    // made there.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QString error;
    const bool ok = writeFileAtomically(path, "new", &error);
    // Write permission comes back before any check, so a failing QVERIFY still leaves a folder
    // QTemporaryDir can delete.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!ok);
    QVERIFY(!error.isEmpty());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("old"));
}

void tst_util::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<int>("size");
    // Both sizes pass the 4096-byte limit: 8000 bytes is small enough for a write buffer,
    // 1,048,576 is not, so a failure met only at the final flush is covered as well as one met
    // part way.
    QTest::newRow("small, fits a write buffer") << 8000;
    QTest::newRow("large") << (1 << 20);
}

void tst_util::failedWriteKeepsOldFile()
{
    QFETCH(int, size);
    // A file size limit makes the write fail part way, as a full disk would.
    QTemporaryDir dir;
    const QString path = dir.filePath("f.bin");
    QVERIFY(writeFileAtomically(path, "old content"));

    struct rlimit old;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, passing the limit makes the write fail with an error instead of ending
    // the test process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    // Only the soft limit is lowered; the hard limit kept in old lets the later setrlimit raise it
    // back.
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool ok = writeFileAtomically(path, QByteArray(size, 'n'), &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    // Limit and handler were restored above, before these checks, since a failing QVERIFY returns
    // at once.
    QVERIFY(!ok);
    QVERIFY(!error.isEmpty());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("old content"));
    // No partial temporary file stays behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f.bin"});
}

void tst_util::fileSizeLimitIsAFailedWriteOnceIgnored()
{
    // What the program sets at start-up (after the decoders' set-up, whose GraphicsMagick
    // installs a handler that would end the process): the limit then fails the write.
    imaging::initialize();
    struct sigaction before;
    // The disposition is saved after initialize, so the restore below puts back the decoders'
    // handler for later tests.
    QCOMPARE(::sigaction(SIGXFSZ, nullptr, &before), 0);
    ignoreFileSizeSignal();
    struct sigaction now;
    QCOMPARE(::sigaction(SIGXFSZ, nullptr, &now), 0);
    QVERIFY(now.sa_handler == SIG_IGN);

    QTemporaryDir dir;
    struct rlimit old;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // A 1000-byte limit against a 5000-byte write, so the write surely passes it.
    small.rlim_cur = 1000;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    QString error;
    const bool ok = writeFileAtomically(dir.filePath("big.jpg"), QByteArray(5000, 'x'), &error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &before, nullptr);
    QVERIFY(!ok);
    QVERIFY2(error.contains("large", Qt::CaseInsensitive), qPrintable(error));  // EFBIG: "File too large"
    // The folder is empty: neither big.jpg nor a temporary file remains.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void tst_util::linkAtTargetIsReplaced_data()
{
    // Three kinds of link target, an existing file, a dangling name and a folder; writing through
    // the link would change or create something under outside in each case.
    QTest::addColumn<QString>("pointsTo");
    QTest::newRow("a file outside the folder") << "outside/notes.txt";
    QTest::newRow("a missing file") << "outside/missing.txt";
    QTest::newRow("a folder") << "outside";
}

void tst_util::linkAtTargetIsReplaced()
{
    QFETCH(QString, pointsTo);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("outside"));
    QVERIFY(QDir(dir.path()).mkpath("dest"));
    const QString notes = dir.filePath("outside/notes.txt");
    QVERIFY(writeFileAtomically(notes, "my notes"));
    const QString target = dir.filePath("dest/photo.jpg");
    QVERIFY(QFile::link(dir.filePath(pointsTo), target));

    // The checks below show the entry at target was replaced rather than written through.
    QVERIFY(writeFileAtomically(target, "jpeg bytes"));
    // The link itself became the new file; what it pointed to is as it was.
    const QFileInfo fi(target);
    QVERIFY(!fi.isSymLink());
    QVERIFY(fi.isFile());
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("jpeg bytes"));
    QFile n(notes);
    QVERIFY(n.open(QIODevice::ReadOnly));
    QCOMPARE(n.readAll(), QByteArray("my notes"));
    // For the dangling link, writing through it would have created outside/missing.txt.
    QVERIFY(!QFileInfo::exists(dir.filePath("outside/missing.txt")));
    // outside holds only notes.txt, so no temporary file was made next to the link's target
    // either.
    QCOMPARE(QDir(dir.filePath("outside")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"notes.txt"});
}

void tst_util::permissionsOfReplacedFileAreKept()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("f.txt");
    QVERIFY(writeFileAtomically(path, "old"));
    const auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    QVERIFY(QFile::setPermissions(path, perms));
    QVERIFY(writeFileAtomically(path, "new"));
    // The User flags describe the running user's access rather than the file's mode bits, so they
    // are masked out before comparing.
    QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser), perms);

    // A new file: 0666 less the umask, as any program makes it (not a temporary file's 0600).
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // umask is read by setting it to 022 and at once putting the old mask back; with a mask of 022
    // the new file must have mode 0644.
    QVERIFY(writeFileAtomically(dir.filePath("new.txt"), "x"));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(dir.filePath("new.txt")).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), int(0666 & ~mask));
}

// A name is ours only as a leading dot, a non-empty name, the case-sensitive mark ".kestrova-",
// then exactly six letters or digits at the very end; the name part may itself hold dots, as the
// second row shows.
void tst_util::temporaryNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ours");
    QTest::newRow("ours") << ".photo.jpg.kestrova-Ab12Cd" << true;
    QTest::newRow("ours, the store") << ".invalid.kestrova.Kestrova.json.kestrova-000000" << true;
    QTest::newRow("not hidden") << "photo.jpg.kestrova-Ab12Cd" << false;
    QTest::newRow("five letters") << ".photo.jpg.kestrova-Ab12C" << false;
    QTest::newRow("seven letters") << ".photo.jpg.kestrova-Ab12Cde" << false;
    QTest::newRow("not a letter or digit") << ".photo.jpg.kestrova-Ab_2Cd" << false;
    QTest::newRow("something after") << ".photo.jpg.kestrova-Ab12Cd.jpg" << false;
    QTest::newRow("another case") << ".photo.jpg.KESTROVA-Ab12Cd" << false;
    QTest::newRow("another program's temporary file") << "photo.jpg.Ab12Cd" << false;
    QTest::newRow("no name before the mark") << "..kestrova-Ab12Cd" << false;
    QTest::newRow("the mark alone") << ".kestrova-Ab12Cd" << false;
}

void tst_util::temporaryNames()
{
    QFETCH(QString, name);
    QFETCH(bool, ours);
    QCOMPARE(isKestrovaTempName(name), ours);
}

void tst_util::leftoverTemporaryFilesAreRemoved()
{
    // What a writer killed between creating its temporary file and the rename leaves.
    QTemporaryDir dir;
    const QDir d(dir.path());
    const QStringList leftovers{".photo.jpg.kestrova-Ab12Cd", ".other.jpg.kestrova-zzzzzz"};
    const QStringList foreign{"photo.jpg.kestrova-Ab12Cd", ".photo.jpg.kestrova-Ab12C", ".photo.jpg.kestrova-Ab12Cd.jpg",
                              "photo.jpg.Ab12Cd", ".hidden", "keep.jpg"};
    for (const QString &name : leftovers + foreign)
        QVERIFY(writeFileAtomically(d.filePath(name), "x"));
    // A folder and a link named like ours are not files of ours either.
    QVERIFY(d.mkdir(".folder.kestrova-Abcdef"));
    // The link points at keep.jpg, a regular file, yet the link itself must be kept.
    QVERIFY(QFile::link(d.filePath("keep.jpg"), d.filePath(".link.jpg.kestrova-Abcdef")));
    // writeFileAtomically cleaned before each of those writes: put the leftovers back.
    for (const QString &name : leftovers) {
        QFile f(d.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Non-empty content, like the partial data a killed writer leaves.
        f.write("partial");
    }

    // This write's clean-up has to remove both leftovers and nothing else.
    QVERIFY(writeFileAtomically(d.filePath("new.jpg"), "new"));
    QStringList expected = foreign + QStringList{".folder.kestrova-Abcdef", ".link.jpg.kestrova-Abcdef", "new.jpg"};
    expected.sort();
    // Hidden and System widen the listing so nothing left behind can be missed.
    QStringList left = d.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    left.sort();
    QCOMPARE(left, expected);
}

void tst_util::temporaryFileOfARunningWriterIsKept()
{
    // Another writer (another thread or program) holds its temporary file locked while it writes.
    QTemporaryDir dir;
    const QString busy = dir.filePath(".other.jpg.kestrova-Busy01");
    // O_EXCL makes sure the test owns a fresh file; the exclusive lock taken next is what marks a
    // writer still at work.
    const int fd = ::open(QFile::encodeName(busy).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_EX), 0);
    // A full write into the same folder runs its clean-up while the lock is held and has to pass
    // the busy file by.
    QVERIFY(writeFileAtomically(dir.filePath("mine.jpg"), "x"));
    // removeLeftoverTempFiles returns how many files it removed: 0 while the lock is held.
    QCOMPARE(removeLeftoverTempFiles(dir.path()), 0);
    QVERIFY(QFileInfo::exists(busy));
    ::close(fd);  // the writer was killed: its lock went with it
    // With the descriptor closed the lock is gone, so the same file now counts as a leftover and 1
    // is removed.
    QCOMPARE(removeLeftoverTempFiles(dir.path()), 1);
    QVERIFY(!QFileInfo::exists(busy));
}

void tst_util::longNameGetsATemporaryFile()
{
    // A name of 255 bytes (the most a file system takes) still has a temporary file of its own.
    QTemporaryDir dir;
    // Each é is two bytes in UTF-8: 84 × 2 + 83 + 4 = 255.
    const QString name = QString(84, QChar(0x00e9)) + QString(83, u'a') + QStringLiteral(".jpg");  // 84*2+83+4
    // A temporary name made of a dot, the name, ".kestrova-" and six characters would be 255 + 17
    // = 272 bytes, past that limit.
    QCOMPARE(QFile::encodeName(name).size(), 255);
    QVERIFY(writeFileAtomically(dir.filePath(name), "x"));
    // The listing holds only the target, so whatever temporary name was used did not stay behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{name});
}

QTEST_GUILESS_MAIN(tst_util)
#include "tst_util.moc"
