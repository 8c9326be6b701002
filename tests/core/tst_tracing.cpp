// Tracing: with the kestrova logging categories on, every input the loader and the batch
// engine pass over leaves a line in kestrova.core that names the file and says why, and every
// failed write names its target and the error.

#include "core/Conversion.h"
#include "core/Loading.h"
#include "core/PictureStuff.h"
#include "core/Util.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

// Checks that the loader, the picture decoder and the batch engine each leave exactly one
// kestrova.core log line naming a passed-over input and why, and none for a good file.
// initTestCase fills one temporary folder, shared by every test function, with good, broken,
// empty, oversized, hidden and looping inputs. Each data row pairs a lambda that drives one entry
// point with an input path and a reason phrase, and the test captures the log around that single
// call and counts matching lines. A conversion whose target lies under a file checks that failed
// writes log their target and error.
class tst_tracing : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Every input and output lives under dir_, so paths built here stay valid for the whole run
    // and go away with the fixture.
    QString path(const QString &name) const { return dir_.filePath(name); }

private slots:
    void initTestCase()
    {
        // Without the folder every later path would point nowhere and each row would fail for the
        // wrong reason.
        QVERIFY(dir_.isValid());
        // One valid JPEG is reused: whole as good.jpg and inside the hidden folder, cut in half as
        // truncated.jpg.
        const QByteArray jpeg = testsupport::jpegWithOrientation(testsupport::photoLike(320, 240), 0);
        testsupport::writeFile(path("good.jpg"), jpeg);
        testsupport::writeFile(path("text.jpg"), "hello, not a picture\n");
        // Half the bytes keep the JPEG start, so the file looks like a picture yet the decoders
        // have to refuse it.
        testsupport::writeFile(path("truncated.jpg"), jpeg.left(jpeg.size() / 2));
        testsupport::writeFile(path("empty.png"), QByteArray());
        // A JPEG start and then a hole: larger than the loader reads (a sparse file, no disk used).
        testsupport::writeFile(path("huge.jpg"), QByteArray("\xff\xd8\xff\xe0", 4));
        // One byte past kMaxFileBytes is the smallest size the size check has to turn down.
        QVERIFY(QFile::resize(path("huge.jpg"), PictureStuff::kMaxFileBytes + 1));
        // The hidden folder holds a real picture, so only its dotted name can be the reason to
        // pass it over.
        testsupport::writeFile(path("folder/.hidden/inside.jpg"), jpeg);
        testsupport::writeFile(path("folder/notes.txt"), "text");
        // folder/loop points back at its own parent, so a walk that followed it would meet the
        // same folder again and again.
        QVERIFY(QFile::link(path("folder"), path("folder/loop")));
    }

    void passedOverInputsAreNamed_data()
    {
        // Each row carries the action itself, so one test body drives four different entry points.
        QTest::addColumn<std::function<void(const QString &)>>("use");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("reason");

        // The collected list is thrown away; only the log lines matter here.
        const auto walk = [](const QString &p) {
            QStringList files;
            collectPictureFiles(p, files);
        };
        const auto load = [](const QString &p) { loadEntry(p); };
        const auto decode = [](const QString &p) { PictureStuff::GetAsCorrectedPicture(p); };
        // Captures this only to reach path(); the result is ignored and only the log line is
        // checked.
        const auto convert = [this](const QString &p) {
            ConvertRequest req;
            req.source = p;
            req.target = path("out.jpg");
            convertOneFile(req);
        };
        QTest::newRow("walk: missing") << std::function<void(const QString &)>(walk) << "missing.jpg" << "does not exist";
        QTest::newRow("walk: text named .jpg") << std::function<void(const QString &)>(walk) << "text.jpg" << "not a picture file";
        QTest::newRow("walk: hidden folder") << std::function<void(const QString &)>(walk) << "folder/.hidden" << "hidden";
        QTest::newRow("walk: text in a folder") << std::function<void(const QString &)>(walk) << "folder/notes.txt" << "not a picture file";
        QTest::newRow("walk: link cycle") << std::function<void(const QString &)>(walk) << "folder/loop" << "link back";
        QTest::newRow("load: truncated") << std::function<void(const QString &)>(load) << "truncated.jpg" << "JPEG data that the decoders refused";
        QTest::newRow("load: too large") << std::function<void(const QString &)>(load) << "huge.jpg" << "more than the";
        QTest::newRow("load: text") << std::function<void(const QString &)>(load) << "text.jpg" << "not a picture file";
        QTest::newRow("decode: missing") << std::function<void(const QString &)>(decode) << "missing.jpg" << "does not exist";
        QTest::newRow("decode: a folder") << std::function<void(const QString &)>(decode) << "folder" << "is a folder";
        QTest::newRow("decode: empty") << std::function<void(const QString &)>(decode) << "empty.png" << "empty";
        QTest::newRow("decode: truncated") << std::function<void(const QString &)>(decode) << "truncated.jpg" << "JPEG data that the decoders refused";
        QTest::newRow("batch: text") << std::function<void(const QString &)>(convert) << "text.jpg" << "not a picture file";
        QTest::newRow("batch: truncated") << std::function<void(const QString &)>(convert) << "truncated.jpg" << "JPEG data that the decoders refused";
        QTest::newRow("batch: too large") << std::function<void(const QString &)>(convert) << "huge.jpg" << "more than the";
    }
    void passedOverInputsAreNamed()
    {
        QFETCH(std::function<void(const QString &)>, use);
        QFETCH(QString, input);
        QFETCH(QString, reason);
        const QString target = path(input);
        // The tag's prefix is the only place the table records that a row walks, which decides
        // below whether a folder entry is reached through its folder.
        const bool isWalk = QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("walk"));
        // The capture starts just before the call, so lines from initTestCase or earlier rows are
        // not counted.
        testsupport::LogCapture log;
        // The folder entries are met by walking their folder.
        use(isWalk && input.startsWith(QLatin1String("folder/")) ? path("folder") : target);
        // A line matches only with all three pieces: the category prefix, the full path followed
        // by " :", and the reason phrase; the full path keeps a neighbouring file name from
        // matching.
        const QStringList found = log.linesWith({QStringLiteral("kestrova.core: "), target + QStringLiteral(" :"), reason});
        // Exactly one: two lines for one input fail as surely as none, and on failure every
        // captured line is printed.
        QVERIFY2(found.size() == 1, qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // The walk, the loader and the decoder all accept good.jpg, and none of them may log anything
    // while doing so.
    void aGoodFileLeavesNoLine()
    {
        testsupport::LogCapture log;
        QStringList files;
        collectPictureFiles(path("good.jpg"), files);
        QVERIFY(loadEntry(path("good.jpg")).ok);
        QVERIFY(!PictureStuff::GetAsCorrectedPicture(path("good.jpg")).isNull());
        // Walking a single file path yields just that path.
        QCOMPARE(files, QStringList{path("good.jpg")});
        QCOMPARE(log.lines(), QStringList());
    }

    void failedWritesNameTargetAndError()
    {
        // The target's folder is a file: no write can succeed, whoever runs the test.
        const QString target = path("text.jpg/out.jpg");
        testsupport::LogCapture log;
        ConvertRequest req;
        req.source = path("good.jpg");
        req.target = target;
        // The source is good.jpg, so reading succeeds and the failure can only come from the
        // write.
        const ConvertResult r = convertOneFile(req);
        QCOMPARE(int(r.status), int(ConvertStatus::WriteFailed));
        QVERIFY(!r.error.isEmpty());
        // The error text returned in the result must appear word for word in the log line, next to
        // the target.
        const QStringList found = log.linesWith({QStringLiteral("kestrova.core: cannot write"), target, r.error});
        QVERIFY2(found.size() == 1, qPrintable(log.lines().join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(tst_tracing)
#include "tst_tracing.moc"
