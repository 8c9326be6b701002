// The preference store: kinds kept apart, fallbacks, pictures kept losslessly, corrupt and
// unwritable store files.

#include "core/Preferences.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

class tst_preferences : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void identifierAndLocation();
    void defaultLocationFollowsXdg();
    void emptyStoreGivesFallbacks();
    void textAndBooleanRoundTrip();
    void wrongKindGivesFallback_data();
    void wrongKindGivesFallback();
    void storedValuesOfForeignShape_data();
    void storedValuesOfForeignShape();
    void pictureRoundTripKeepsAlpha();
    void opaquePictureRoundTrip();
    void nullPictureLeavesStoredOne();
    void undecodablePictureReadsAsNone_data();
    void undecodablePictureReadsAsNone();
    void readsAreNotCached();
    void corruptStoreReadsFallbacksAndStays();
    void writeToCorruptStoreKeepsItsBytes();
    void unwritableStoreFailsQuietly();

private:
    QString storeBytesPath() const { return Preferences::storePath(); }
    void writeRaw(const QByteArray &bytes);
    QByteArray readRaw() const;

    QTemporaryDir *dir_ = nullptr;
};

void tst_preferences::init()
{
    dir_ = new QTemporaryDir;
    QVERIFY(dir_->isValid());
    Preferences::setStoreFolder(dir_->filePath("store"));
    Preferences::initprefs("Kestrova");
}

void tst_preferences::cleanup()
{
    Preferences::setStoreFolder(QString());
    delete dir_;
    dir_ = nullptr;
}

void tst_preferences::writeRaw(const QByteArray &bytes)
{
    QDir().mkpath(Preferences::storeFolder());
    QFile f(Preferences::storePath());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray tst_preferences::readRaw() const
{
    QFile f(Preferences::storePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void tst_preferences::identifierAndLocation()
{
    QCOMPARE(Preferences::appname(), QStringLiteral("invalid.kestrova.Kestrova"));
    QCOMPARE(Preferences::storePath(), dir_->filePath("store/invalid.kestrova.Kestrova.json"));
    QVERIFY(Preferences::prefaddstringvalue("scale", "100"));
    const QJsonObject o = QJsonDocument::fromJson(readRaw()).object();
    QCOMPARE(o.value("scale").toObject().value("kind").toString(), QStringLiteral("text"));
    QCOMPARE(o.value("scale").toObject().value("value").toString(), QStringLiteral("100"));
}

void tst_preferences::defaultLocationFollowsXdg()
{
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir_->filePath("xdg").toUtf8());
    Preferences::setStoreFolder(QString());
    const QString folder = Preferences::storeFolder();
    if (old.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
    QCOMPARE(folder, dir_->filePath("xdg/kestrova"));
}

void tst_preferences::emptyStoreGivesFallbacks()
{
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QString());
    QCOMPARE(Preferences::prefgetbooleanvalue("preservedate", true), true);
    QCOMPARE(Preferences::prefgetbooleanvalue("watermark", false), false);
    QVERIFY(Preferences::prefgetpicturevalue("watermarkimage").isNull());
    QVERIFY(!QFile::exists(Preferences::storePath()));  // reading creates nothing
}

void tst_preferences::textAndBooleanRoundTrip()
{
    QVERIFY(Preferences::prefaddstringvalue("scale", "640"));
    QVERIFY(Preferences::prefaddbooleanvalue("preservedate", false));
    QVERIFY(Preferences::prefaddstringvalue("empty", ""));
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QStringLiteral("640"));
    QCOMPARE(Preferences::prefgetbooleanvalue("preservedate", true), false);  // False beats the default
    QCOMPARE(Preferences::prefgetstringvalue("empty"), QString(""));
    // Another key's write keeps the others.
    QVERIFY(Preferences::prefaddstringvalue("scale", "50"));
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QStringLiteral("50"));
    QCOMPARE(Preferences::prefgetbooleanvalue("preservedate", true), false);
}

void tst_preferences::wrongKindGivesFallback_data()
{
    QTest::addColumn<QString>("storedKind");
    QTest::addColumn<QString>("readKind");
    QTest::newRow("bool read as text") << "bool" << "text";
    QTest::newRow("text read as bool") << "text" << "bool";
    QTest::newRow("picture read as text") << "picture" << "text";
    QTest::newRow("text read as picture") << "text" << "picture";
    QTest::newRow("bool read as picture") << "bool" << "picture";
    QTest::newRow("picture read as bool") << "picture" << "bool";
}

void tst_preferences::wrongKindGivesFallback()
{
    QFETCH(QString, storedKind);
    QFETCH(QString, readKind);
    QImage pic(2, 2, QImage::Format_RGB32);
    pic.fill(Qt::red);
    if (storedKind == "bool")
        QVERIFY(Preferences::prefaddbooleanvalue("k", false));
    else if (storedKind == "text")
        QVERIFY(Preferences::prefaddstringvalue("k", "true"));
    else
        QVERIFY(Preferences::prefaddpicturevalue("k", pic));

    if (readKind == "text")
        QCOMPARE(Preferences::prefgetstringvalue("k"), QString());
    else if (readKind == "bool")
        QCOMPARE(Preferences::prefgetbooleanvalue("k", true), true);
    else
        QVERIFY(Preferences::prefgetpicturevalue("k").isNull());
}

void tst_preferences::storedValuesOfForeignShape_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("plain string") << QByteArray(R"({"k": "100"})");
    QTest::newRow("plain bool") << QByteArray(R"({"k": false})");
    QTest::newRow("number under text kind") << QByteArray(R"({"k": {"kind": "text", "value": 5}})");
    QTest::newRow("text under bool kind") << QByteArray(R"({"k": {"kind": "bool", "value": "false"}})");
    QTest::newRow("no kind") << QByteArray(R"({"k": {"value": "x"}})");
    QTest::newRow("unknown kind") << QByteArray(R"({"k": {"kind": "number", "value": 3}})");
    QTest::newRow("top level array") << QByteArray(R"([1, 2])");
}

void tst_preferences::storedValuesOfForeignShape()
{
    QFETCH(QByteArray, json);
    writeRaw(json);
    QCOMPARE(Preferences::prefgetstringvalue("k"), QString());
    QCOMPARE(Preferences::prefgetbooleanvalue("k", true), true);
    QCOMPARE(Preferences::prefgetbooleanvalue("k", false), false);
    QVERIFY(Preferences::prefgetpicturevalue("k").isNull());
}

void tst_preferences::pictureRoundTripKeepsAlpha()
{
    QImage pic(5, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            pic.setPixel(x, y, qRgba(x * 50, y * 100, 7, x == 0 ? 0 : 40 * x + y));
    pic.setPixel(0, 0, qRgba(0, 0, 0, 0));
    pic.setPixel(0, 1, qRgba(0, 0, 0, 0));
    pic.setPixel(0, 2, qRgba(0, 0, 0, 0));
    QVERIFY(Preferences::prefaddpicturevalue("wm", pic));
    const QImage back = Preferences::prefgetpicturevalue("wm");
    QCOMPARE(back.size(), pic.size());
    QVERIFY(back.hasAlphaChannel());
    const QImage b = back.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            QCOMPARE(b.pixel(x, y), pic.pixel(x, y));
}

void tst_preferences::opaquePictureRoundTrip()
{
    QImage pic(64, 33, QImage::Format_RGB32);
    for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x)
            pic.setPixel(x, y, qRgb(x * 4, y * 7, (x * y) & 255));
    QVERIFY(Preferences::prefaddpicturevalue("wm", pic));
    const QImage back = Preferences::prefgetpicturevalue("wm");
    QCOMPARE(back.format(), QImage::Format_RGB32);
    QCOMPARE(back, pic);
}

void tst_preferences::nullPictureLeavesStoredOne()
{
    QImage pic(3, 3, QImage::Format_RGB32);
    pic.fill(Qt::blue);
    QVERIFY(Preferences::prefaddpicturevalue("wm", pic));
    const QByteArray before = readRaw();
    QVERIFY(!Preferences::prefaddpicturevalue("wm", QImage()));
    QCOMPARE(readRaw(), before);
    QCOMPARE(Preferences::prefgetpicturevalue("wm"), pic);
}

void tst_preferences::undecodablePictureReadsAsNone_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("not base64") << QByteArray(R"({"k": {"kind": "picture", "png": "!!!*"}})");
    QTest::newRow("not a PNG") << QByteArray(R"({"k": {"kind": "picture", "png": "aGVsbG8gd29ybGQ="}})");
    QTest::newRow("empty") << QByteArray(R"({"k": {"kind": "picture", "png": ""}})");
    QTest::newRow("number") << QByteArray(R"({"k": {"kind": "picture", "png": 12}})");
    // A PNG signature and the start of a header only.
    QTest::newRow("truncated PNG") << QByteArray(R"({"k": {"kind": "picture", "png": "iVBORw0KGgoAAAANSUhEUg=="}})");
}

void tst_preferences::undecodablePictureReadsAsNone()
{
    QFETCH(QByteArray, json);
    writeRaw(json);
    QVERIFY(Preferences::prefgetpicturevalue("k").isNull());
}

void tst_preferences::readsAreNotCached()
{
    QVERIFY(Preferences::prefaddstringvalue("scale", "10"));
    writeRaw(R"({"scale": {"kind": "text", "value": "20"}})");
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QStringLiteral("20"));
}

void tst_preferences::corruptStoreReadsFallbacksAndStays()
{
    const QByteArray garbage("{\"scale\": {\"kind\": \"text\", \"value\": \"5\"");  // cut short
    writeRaw(garbage);
    QVERIFY(Preferences::isCorrupt());
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QString());
    QCOMPARE(Preferences::prefgetbooleanvalue("preservedate", true), true);
    QVERIFY(Preferences::prefgetpicturevalue("watermarkimage").isNull());
    QCOMPARE(readRaw(), garbage);
}

void tst_preferences::writeToCorruptStoreKeepsItsBytes()
{
    const QByteArray garbage("\x00\x01not json at all", 17);
    writeRaw(garbage);
    QVERIFY(Preferences::prefaddstringvalue("scale", "75"));
    QVERIFY(!Preferences::isCorrupt());
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QStringLiteral("75"));

    const QStringList aside = QDir(Preferences::storeFolder())
                                  .entryList({"invalid.kestrova.Kestrova.json.corrupt-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QFile f(QDir(Preferences::storeFolder()).filePath(aside.first()));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), garbage);
}

void tst_preferences::unwritableStoreFailsQuietly()
{
    // The store's folder is a file: nothing can be written, whoever runs the test.
    QFile blocker(dir_->filePath("blocked"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Preferences::setStoreFolder(dir_->filePath("blocked"));
    QVERIFY(!Preferences::prefaddstringvalue("scale", "5"));
    QVERIFY(!Preferences::prefaddbooleanvalue("watermark", true));
    QImage pic(1, 1, QImage::Format_RGB32);
    pic.fill(Qt::black);
    QVERIFY(!Preferences::prefaddpicturevalue("wm", pic));
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QString());
    QCOMPARE(Preferences::prefgetbooleanvalue("watermark", false), false);
}

QTEST_GUILESS_MAIN(tst_preferences)
#include "tst_preferences.moc"
