// One program per user: the message format, the server's handling of what arrives, and the
// hand-over between two processes (this test and the program itself).

#include "core/App.h"
#include "core/Preferences.h"
#include "core/SingleInstance.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtEndian>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

class FakeEditor : public EditorBase {
public:
    QStringList queued;
    int loaderRuns = 0;
    void AddTofiles(const QString &path) override { queued << path; }
    void handleFile(const QString &) override {}
    void runLoader() override { ++loaderRuns; }
};

QByteArray withLength(quint32 length, const QByteArray &body)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(length, out.data());
    return out + body;
}

}  // namespace

class tst_singleinstance : public QObject {
    Q_OBJECT

    QTemporaryDir runtime_;  // stands in for $XDG_RUNTIME_DIR: this test's own socket place
    QTemporaryDir files_;
    std::unique_ptr<QTemporaryDir> prefs_;
    std::unique_ptr<App> app_;
    QList<QPointer<FakeEditor>> made_;

    // The program, started as a launcher would, with the settings and socket of this test.
    static void startProgram(QProcess &p, const QStringList &args, const QString &workingDir, const QString &config)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), qEnvironmentVariable("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(workingDir);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QStringLiteral(KESTROVA_PROGRAM), args);
    }
    QString picture(const QString &name)
    {
        return testsupport::writeFile(files_.filePath(name), testsupport::jpegWithOrientation(testsupport::gradient(16, 12), 0));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(runtime_.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
    }
    void init()
    {
        prefs_ = std::make_unique<QTemporaryDir>();
        Preferences::setStoreFolder(prefs_->path());
        app_ = std::make_unique<App>();
        app_->newEditor = [this]() -> EditorBase * {
            auto *e = new FakeEditor;
            e->show();
            made_ << e;
            return e;
        };
    }
    void cleanup()
    {
        for (const QPointer<FakeEditor> &e : made_)
            delete e.data();
        made_.clear();
        app_.reset();
        Preferences::setStoreFolder(QString());
    }

    void nameIsPerUserInTheRuntimeFolder()
    {
        const QString name = SingleInstance::serverName();
        QCOMPARE(QFileInfo(name).path(), runtime_.path());
        QVERIFY(QFileInfo(name).fileName().startsWith(QLatin1String("kestrova-")));
        QVERIFY(QFileInfo(name).fileName().mid(9).toULongLong() == ::getuid());
    }

    void messages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QStringList>("paths");  // empty: malformed, ignored
        const QStringList sample{"/home/u/Pictures/a b.jpg", "/home/u/Ünïcödé/x.png", "/tmp/new\nline.jpg"};
        QTest::newRow("round trip") << SingleInstance::encode(sample) << sample;
        QTest::newRow("one path") << SingleInstance::encode({"/a.jpg"}) << QStringList{"/a.jpg"};
        const QByteArray body = QByteArray("/a.jpg");
        QTest::newRow("shorter than its length") << withLength(10, body) << QStringList();
        QTest::newRow("longer than its length") << withLength(3, body) << QStringList();
        QTest::newRow("no header") << QByteArray("/a") << QStringList();
        QTest::newRow("empty body") << withLength(0, QByteArray()) << QStringList();
        QTest::newRow("empty path") << withLength(8, QByteArray("/a.jpg\0\0", 8)) << QStringList();
        QTest::newRow("relative path") << withLength(5, QByteArray("a.jpg")) << QStringList();
        QTest::newRow("not UTF-8") << withLength(4, QByteArray("/\xff\xfe" "a")) << QStringList();
        QTest::newRow("over the size cap") << withLength(quint32(SingleInstance::kMaxMessage), QByteArray())
                                           << QStringList();
    }
    void messages()
    {
        QFETCH(QByteArray, message);
        QFETCH(QStringList, paths);
        const std::optional<QStringList> got = SingleInstance::decode(message);
        QCOMPARE(got.has_value(), !paths.isEmpty());
        if (got)
            QCOMPARE(*got, paths);
    }

    void encodeRefusesWhatCannotBeSent()
    {
        QVERIFY(SingleInstance::encode({}).isEmpty());
        QVERIFY(SingleInstance::encode({QLatin1Char('/') + QString(int(SingleInstance::kMaxMessage), QLatin1Char('a'))})
                    .isEmpty());
    }

    // The running program's side: only a well-formed list of paths is taken; the socket is for
    // this user alone.
    void serverTakesOnlyWellFormedMessages()
    {
        InstanceServer server;
        QVERIFY(server.listen());
        const QFileInfo socketFile(server.fullServerName());
        QVERIFY(socketFile.exists());
        QCOMPARE(socketFile.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        QSignalSpy received(&server, &InstanceServer::pathsReceived);

        const QList<QByteArray> garbage = {
            QByteArray("hello, world"),                                       // no valid length
            withLength(quint32(SingleInstance::kMaxMessage) * 2, "/a.jpg"),   // over the cap
            withLength(5, "a.jpg"),                                           // relative
            withLength(3, "/\xff\xfe"),                                       // not UTF-8
        };
        for (const QByteArray &bytes : garbage) {
            QLocalSocket s;
            s.connectToServer(SingleInstance::serverName());
            QVERIFY(s.waitForConnected(3000));
            s.write(bytes);
            s.flush();
            // The server drops the connection without an answer.
            QTRY_VERIFY(s.state() == QLocalSocket::UnconnectedState || s.bytesAvailable() > 0);
            QCOMPARE(s.bytesAvailable(), 0);
        }
        QCOMPARE(received.count(), 0);

        // Still serving: a good list arrives whole.
        const QStringList paths{"/x/one.jpg", "/x/two.png"};
        // The client blocks: it runs on a thread of its own, as it would in a process of its own.
        QFuture<SingleInstance::Offer> offered = QtConcurrent::run([paths] { return SingleInstance::offer(paths); });
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), paths);
        QTRY_VERIFY(offered.isFinished());
        QCOMPARE(offered.result(), SingleInstance::Offer::Taken);
    }

    // A program too busy to answer in time: the new start opens its documents itself, and the
    // running program, coming to the connection later, must not open them as well.
    void anUnansweredHandOverOpensOnce()
    {
        InstanceServer server;
        QVERIFY(server.listen());
        QSignalSpy received(&server, &InstanceServer::pathsReceived);
        const QStringList late{"/x/late.jpg"};
        // This thread's event loop does not turn while the new start waits: it gives up.
        QCOMPARE(QtConcurrent::run([late] { return SingleInstance::offer(late, 200); }).result(),
                 SingleInstance::Offer::Failed);
        // The running program gets to the connection now; a later start's documents arrive
        // after it, and they alone are opened.
        const QStringList next{"/x/next.jpg"};
        QFuture<SingleInstance::Offer> offered = QtConcurrent::run([next] { return SingleInstance::offer(next); });
        QTRY_VERIFY(offered.isFinished());
        QCOMPARE(offered.result(), SingleInstance::Offer::Taken);
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), next);
        QTest::qWait(100);
        QCOMPARE(received.count(), 1);

        // A client that reads the answer but never confirms it leaves nothing either.
        QLocalSocket s;
        s.connectToServer(SingleInstance::serverName());
        QVERIFY(s.waitForConnected(3000));
        s.write(SingleInstance::encode(late));
        QTRY_VERIFY(s.bytesAvailable() > 0);
        QCOMPARE(s.read(1), QByteArray(1, '\x01'));
        s.disconnectFromServer();
        QTest::qWait(100);
        QCOMPARE(received.count(), 1);
    }

    void handedDocumentsOpenLikeLaunchDocuments()
    {
        const QString a = picture(QStringLiteral("a.jpg"));
        const QString b = picture(QStringLiteral("b.jpg"));
        // No editor yet: a new one takes them all and comes to the front.
        app_->openHandedDocuments({a, QStringLiteral("relative.jpg"), files_.filePath("missing.jpg"), b});
        QCOMPARE(made_.size(), 1);
        QCOMPARE(made_[0]->queued, (QStringList{a, b}));
        QCOMPARE(made_[0]->loaderRuns, 2);
        // With editors open, the front one takes them.
        app_->newEditor();
        app_->openHandedDocuments({a});
        QCOMPARE(made_.size(), 2);
        QCOMPARE(made_[1]->queued, QStringList{a});
        QVERIFY(made_[1]->isVisible());
        // Nothing that exists: nothing happens.
        app_->openHandedDocuments({files_.filePath("missing.jpg")});
        QCOMPARE(made_.size(), 2);
        QCOMPARE(made_[1]->queued.size(), 1);
    }

    // A start of the program with a document while this test runs the program's server: the
    // document comes here, and the new start ends at once with status 0.
    void aSecondStartHandsItsDocumentsOver()
    {
        const QString a = picture(QStringLiteral("hand.jpg"));
        InstanceServer server;
        QVERIFY(server.listen());
        connect(&server, &InstanceServer::pathsReceived, app_.get(),
                [this](const QStringList &paths) { app_->openHandedDocuments(paths); });
        QTemporaryDir config;
        QProcess second;
        startProgram(second, {QStringLiteral("hand.jpg"), QStringLiteral("--some-option")}, files_.path(),
                     config.path());
        QVERIFY(second.waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 30000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(made_.size(), 1);
        QCOMPARE(made_[0]->queued, QStringList{a});  // made absolute by the new start
        QCOMPARE(made_[0]->loaderRuns, 1);
        // The new start wrote no settings of its own.
        QVERIFY(QDir(config.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    // With no program running, a start with a document starts as before and serves later starts;
    // the socket a crash leaves behind does not stop the next program from serving.
    void firstStartServesAndAStaleSocketIsReplaced()
    {
        const QString a = picture(QStringLiteral("first.jpg"));
        QTemporaryDir config;
        QProcess first;
        startProgram(first, {a}, files_.path(), config.path());
        QVERIFY(first.waitForStarted());
        // It runs on and answers: it took a second document.
        QTRY_VERIFY_WITH_TIMEOUT(SingleInstance::offer({a}, 500) == SingleInstance::Offer::Taken, 30000);
        QCOMPARE(first.state(), QProcess::Running);

        // A crash: the socket stays behind, nobody answers it.
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        QVERIFY(QFileInfo::exists(SingleInstance::serverName()));
        QCOMPARE(SingleInstance::offer({a}, 500), SingleInstance::Offer::NoProgram);

        InstanceServer server;
        QVERIFY(server.listen());
        QSignalSpy received(&server, &InstanceServer::pathsReceived);
        QFuture<SingleInstance::Offer> offered = QtConcurrent::run([a] { return SingleInstance::offer({a}); });
        QTRY_COMPARE(received.count(), 1);
        QTRY_VERIFY(offered.isFinished());
        QCOMPARE(offered.result(), SingleInstance::Offer::Taken);

        // While it serves, a second server stays away from its name.
        InstanceServer another;
        QVERIFY(!another.listen());
    }
};

QTEST_MAIN(tst_singleinstance)
#include "tst_singleinstance.moc"
