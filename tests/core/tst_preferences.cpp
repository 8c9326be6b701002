// The preference store: kinds kept apart, fallbacks, pictures kept losslessly as PNG files
// beside the JSON, corrupt and unwritable store files, writers that wait for the lock and
// lose nothing when two programs write at once.

#include "core/Preferences.h"
#include "imaging/Imaging.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <optional>
#include <cerrno>
#include <csignal>

#include <sys/resource.h>

// Each test function runs against a fresh temporary store folder made in init and removed in
// cleanup, so no test sees another's keys or files.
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
    void theStoreIsReadOnce();
    void aFailedWriteSaysWhatFailed();
    void corruptStoreReadsFallbacksAndStays();
    void writeToCorruptStoreKeepsItsBytes();
    void unwritableStoreFails();
    void largePictureIsAFileBesideTheStore();
    void base64PictureOfOlderStoresIsRead();
    void pictureFileNamedByEntry_data();
    void pictureFileNamedByEntry();
    void supersededPictureFileIsRemoved();
    void pictureBeyondTheReadersLimitsIsRefused();
    void writerWaitsForTheLock();
    void writerThatCannotLockFails();
    void changesAreOneWrite();
    void twoProgramsWritingAtOnceKeepEveryKey();

private:
    QString storeBytesPath() const { return Preferences::storePath(); }
    // Writes store bytes directly, bypassing Preferences, to set up hand-made or corrupt content.
    void writeRaw(const QByteArray &bytes);
    // Reads the store file as raw bytes; an empty array stands for a missing file.
    QByteArray readRaw() const;

    // Owned by the test: created in init and deleted in cleanup, which removes the folder and
    // everything written into it.
    QTemporaryDir *dir_ = nullptr;
};

void tst_preferences::init()
{
    // init runs before each test function and before each data row, so every row starts empty.
    dir_ = new QTemporaryDir;
    QVERIFY(dir_->isValid());
    // The "store" subfolder does not exist yet; the first write has to create it.
    Preferences::setStoreFolder(dir_->filePath("store"));
    Preferences::initprefs("Kestrova");
}

void tst_preferences::cleanup()
{
    // An empty folder returns Preferences to its default location, as defaultLocationFollowsXdg
    // relies on.
    Preferences::setStoreFolder(QString());
    delete dir_;
    dir_ = nullptr;
}

void tst_preferences::writeRaw(const QByteArray &bytes)
{
    // The store folder may not exist yet, because init only names it.
    QDir().mkpath(Preferences::storeFolder());
    QFile f(Preferences::storePath());
    // Truncate, so shorter content fully replaces longer earlier content.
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
    // initprefs("Kestrova") gives this identifier, and the store file is the identifier plus
    // ".json" inside the store folder.
    QCOMPARE(Preferences::appname(), QStringLiteral("invalid.kestrova.Kestrova"));
    QCOMPARE(Preferences::storePath(), dir_->filePath("store/invalid.kestrova.Kestrova.json"));
    QVERIFY(Preferences::prefaddstringvalue("scale", "100"));
    const QJsonObject o = QJsonDocument::fromJson(readRaw()).object();
    // Each key is stored as an object holding its "kind" and its "value", not as a bare JSON
    // value.
    QCOMPARE(o.value("scale").toObject().value("kind").toString(), QStringLiteral("text"));
    QCOMPARE(o.value("scale").toObject().value("value").toString(), QStringLiteral("100"));
}

void tst_preferences::defaultLocationFollowsXdg()
{
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    // Points the configuration home into the temporary folder so the default can be predicted.
    qputenv("XDG_CONFIG_HOME", dir_->filePath("xdg").toUtf8());
    // Setting an empty folder makes storeFolder work out the default again, from the environment
    // changed above.
    Preferences::setStoreFolder(QString());
    const QString folder = Preferences::storeFolder();
    // isNull tells an unset variable apart from one set to an empty string, so the earlier state
    // is restored exactly.
    if (old.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
    // The environment is restored before this compare, since a failing QCOMPARE returns at once.
    // XDG_CONFIG_HOME = dir/xdg gives dir/xdg/kestrova.
    QCOMPARE(folder, dir_->filePath("xdg/kestrova"));
}

void tst_preferences::emptyStoreGivesFallbacks()
{
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QString());
    QCOMPARE(Preferences::prefgetbooleanvalue("preservedate", true), true);
    QCOMPARE(Preferences::prefgetbooleanvalue("watermark", false), false);
    QVERIFY(Preferences::prefgetpicturevalue("watermarkimage").isNull());
    // Reading with no store file must neither create the file nor fail.
    QVERIFY(!QFile::exists(Preferences::storePath()));  // reading creates nothing
}

void tst_preferences::textAndBooleanRoundTrip()
{
    QVERIFY(Preferences::prefaddstringvalue("scale", "640"));
    QVERIFY(Preferences::prefaddbooleanvalue("preservedate", false));
    QVERIFY(Preferences::prefaddstringvalue("empty", ""));
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QStringLiteral("640"));
    // A stored false is returned over a default of true, so the stored value is really read, not
    // only the default.
    QCOMPARE(Preferences::prefgetbooleanvalue("preservedate", true), false);  // False beats the default
    QCOMPARE(Preferences::prefgetstringvalue("empty"), QString(""));
    // Another key's write keeps the others.
    QVERIFY(Preferences::prefaddstringvalue("scale", "50"));
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QStringLiteral("50"));
    QCOMPARE(Preferences::prefgetbooleanvalue("preservedate", true), false);
}

void tst_preferences::wrongKindGivesFallback_data()
{
    // Every pair of the three kinds, each way round; the read must give that kind's fallback.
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
    // "true" is stored as text, so a bool read that parsed text would be tempted by it.
    if (storedKind == "bool")
        QVERIFY(Preferences::prefaddbooleanvalue("k", false));
    else if (storedKind == "text")
        QVERIFY(Preferences::prefaddstringvalue("k", "true"));
    else
        QVERIFY(Preferences::prefaddpicturevalue("k", pic));

    // Fallbacks are empty text, the given default, or a null picture.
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
    // Bare values without the kind wrapper, values of the wrong JSON type under a kind, a missing
    // or unknown kind, and an array in place of the top-level object.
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
    // Bool reads run with both defaults, so any value taken from the file, such as "plain bool"'s
    // false, would show up in one of them.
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
    // Column 0 already has alpha 0 but a nonzero green and blue. Zeroing its colour makes the
    // compare independent of whether colour under zero alpha survives the round trip.
    pic.setPixel(0, 0, qRgba(0, 0, 0, 0));
    pic.setPixel(0, 1, qRgba(0, 0, 0, 0));
    pic.setPixel(0, 2, qRgba(0, 0, 0, 0));
    QVERIFY(Preferences::prefaddpicturevalue("wm", pic));
    const QImage back = Preferences::prefgetpicturevalue("wm");
    QCOMPARE(back.size(), pic.size());
    QVERIFY(back.hasAlphaChannel());
    // Converted back to ARGB32 so that pixel() values compare directly with the source, whatever
    // format is stored.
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
    // An opaque picture must come back opaque and exact, not widened to a format with alpha.
    QCOMPARE(back.format(), QImage::Format_RGB32);
    QCOMPARE(back, pic);
}

void tst_preferences::nullPictureLeavesStoredOne()
{
    QImage pic(3, 3, QImage::Format_RGB32);
    pic.fill(Qt::blue);
    QVERIFY(Preferences::prefaddpicturevalue("wm", pic));
    const QByteArray before = readRaw();
    // A null picture is refused with false, and neither the file nor the stored picture changes.
    QVERIFY(!Preferences::prefaddpicturevalue("wm", QImage()));
    QCOMPARE(readRaw(), before);
    QCOMPARE(Preferences::prefgetpicturevalue("wm"), pic);
}

void tst_preferences::undecodablePictureReadsAsNone_data()
{
    QTest::addColumn<QByteArray>("json");
    // Each row gives a picture entry whose "png" field cannot yield an image: not base64, base64
    // of non-PNG bytes, empty, a number, or a PNG cut short.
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

void tst_preferences::theStoreIsReadOnce()
{
    // The first read loads the store into memory.
    writeRaw(R"({"scale": {"kind": "text", "value": "20"}})");
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QStringLiteral("20"));
    // Read once: what another program writes afterwards is not read again for every key...
    writeRaw(R"({"scale": {"kind": "text", "value": "30"}, "other": {"kind": "bool", "value": true}})");
    // Still 20: reads answer from what was loaded, not from the file as it is now.
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QStringLiteral("20"));
    QCOMPARE(Preferences::prefgetbooleanvalue("other", false), false);
    // ...but a write reads the store again under the lock: the other program's keys are kept,
    // and reads answer from what was written.
    QVERIFY(Preferences::prefaddstringvalue("quality", "70"));
    QCOMPARE(Preferences::prefgetstringvalue("quality"), QStringLiteral("70"));
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QStringLiteral("30"));
    QCOMPARE(Preferences::prefgetbooleanvalue("other", false), true);
    // Opening the store again reads it again.
    writeRaw(R"({"scale": {"kind": "text", "value": "40"}})");
    // Calling initprefs again drops what was loaded and reads the file afresh.
    Preferences::initprefs("Kestrova");
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QStringLiteral("40"));
}

void tst_preferences::aFailedWriteSaysWhatFailed()
{
    // A store that cannot be written (here a file size limit, as a full disk would): the
    // warning gives the write's own error, the old store stays whole and reads as before.
    QVERIFY(Preferences::prefaddstringvalue("scale", "10"));
    const QByteArray before = readRaw();
    // Held in an optional so that the capture can end with reset() before the checks below,
    // whatever they find.
    std::optional<testsupport::LogCapture> log(std::in_place);
    // Ignoring SIGXFSZ makes a write past the size limit fail with EFBIG instead of ending the
    // process.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    struct rlimit oldLimit;
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    struct rlimit small = oldLimit;
    // 8 bytes is smaller than any store with a key in it, so the write must fail partway.
    small.rlim_cur = 8;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and signal handler are restored straight after the write, before any check can
    // return early and leave them in place.
    const bool written = Preferences::prefaddstringvalue("scale", "20");
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    ::sigaction(SIGXFSZ, &old, nullptr);
    const QStringList lines = log->lines();
    log.reset();

    QVERIFY(!written);
    QCOMPARE(readRaw(), before);
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QStringLiteral("10"));
    const QString all = lines.join(QLatin1Char('\n'));
    // The warning must name the store path and the system's text for EFBIG.
    QVERIFY2(all.contains(Preferences::storePath()) && all.contains(qt_error_string(EFBIG)), qPrintable(all));
    // The failure must not be reported as a lock problem.
    QVERIFY2(!all.contains(QLatin1String("locked")), qPrintable(all));
    // Nothing is left beside the store: no temporary file, no lock file.
    QCOMPARE(QDir(Preferences::storeFolder()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"invalid.kestrova.Kestrova.json"});
}

// Cut-off JSON is marked corrupt, reads give fallbacks, and merely reading never rewrites or
// removes it.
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
    // The length is explicit because the literal starts with a zero byte.
    const QByteArray garbage("\x00\x01not json at all", 17);
    writeRaw(garbage);
    // Writing over a corrupt store succeeds and starts a new store, so the corrupt flag clears.
    QVERIFY(Preferences::prefaddstringvalue("scale", "75"));
    QVERIFY(!Preferences::isCorrupt());
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QStringLiteral("75"));

    // The corrupt bytes are moved aside under the store's name plus ".corrupt-" and a suffix;
    // exactly one such file must exist and hold them unchanged.
    const QStringList aside = QDir(Preferences::storeFolder())
                                  .entryList({"invalid.kestrova.Kestrova.json.corrupt-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QFile f(QDir(Preferences::storeFolder()).filePath(aside.first()));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), garbage);
}

void tst_preferences::unwritableStoreFails()
{
    // The store's folder is a file: nothing can be written, whoever runs the test.
    QFile blocker(dir_->filePath("blocked"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A regular file stands where the folder should be, so creating the folder fails whatever the
    // permissions.
    Preferences::setStoreFolder(dir_->filePath("blocked"));
    QVERIFY(!Preferences::prefaddstringvalue("scale", "5"));
    QVERIFY(!Preferences::prefaddbooleanvalue("watermark", true));
    QImage pic(1, 1, QImage::Format_RGB32);
    pic.fill(Qt::black);
    QVERIFY(!Preferences::prefaddpicturevalue("wm", pic));
    // Failed writes leave nothing behind for reads to find.
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QString());
    QCOMPARE(Preferences::prefgetbooleanvalue("watermark", false), false);
}

void tst_preferences::largePictureIsAFileBesideTheStore()
{
    // About 12 megapixels with detail in every row, as a photographic watermark has.
    QImage pic(4000, 3000, QImage::Format_ARGB32);
    for (int y = 0; y < pic.height(); ++y) {
        // Writes rows through scanLine instead of setPixel, to fill 12 million pixels quickly.
        QRgb *row = reinterpret_cast<QRgb *>(pic.scanLine(y));
        for (int x = 0; x < pic.width(); ++x)
            row[x] = qRgba(x & 255, y & 255, (x * 7 + y * 3) & 255, 255 - ((x + y) & 127));
    }
    QVERIFY(Preferences::prefaddpicturevalue("watermarkimage", pic));
    QVERIFY(Preferences::prefaddstringvalue("scale", "75"));

    // The JSON stays small and names the PNG file beside it.
    QVERIFY2(QFileInfo(Preferences::storePath()).size() < 4096,
             qPrintable(QString::number(QFileInfo(Preferences::storePath()).size())));
    const QString png = Preferences::picturePath("watermarkimage");
    QCOMPARE(png, dir_->filePath("store/invalid.kestrova.Kestrova.watermarkimage.png"));
    QVERIFY(QFileInfo(png).isFile());
    // The file must be under a quarter of 48,000,000 bytes, 12,000,000, so it is shown to be
    // compressed rather than raw.
    QVERIFY(QFileInfo(png).size() < qint64(pic.sizeInBytes()) / 4);  // compressed
    const QJsonObject entry = QJsonDocument::fromJson(readRaw()).object().value("watermarkimage").toObject();
    QCOMPARE(entry.value("kind").toString(), QStringLiteral("picture"));
    // The entry holds only the file's bare name, relative to the store folder, and no embedded
    // "png" data.
    QCOMPARE(entry.value("file").toString(), QFileInfo(png).fileName());
    QVERIFY(!entry.contains("png"));

    const QImage back = Preferences::prefgetpicturevalue("watermarkimage");
    QCOMPARE(back.format(), QImage::Format_ARGB32);
    QCOMPARE(back, pic);
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QStringLiteral("75"));
    // Nothing else in the folder but the store, its picture and the lock's leftovers (none).
    QStringList files = QDir(Preferences::storeFolder()).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    QCOMPARE(files, QStringList({"invalid.kestrova.Kestrova.json", "invalid.kestrova.Kestrova.watermarkimage.png"}));
}

// Encodes a picture to PNG bytes in memory, the form older stores kept as base64 under "png".
static QByteArray pngBytes(const QImage &img)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

void tst_preferences::base64PictureOfOlderStoresIsRead()
{
    QImage pic(6, 4, QImage::Format_RGB32);
    pic.fill(qRgb(12, 34, 56));
    pic.setPixel(5, 3, qRgb(200, 100, 0));
    // Hand-builds an older-format store with the picture embedded as base64 next to a text key.
    writeRaw(R"({"wm": {"kind": "picture", "png": ")" + pngBytes(pic).toBase64()
             + R"("}, "scale": {"kind": "text", "value": "33"}})");
    QCOMPARE(Preferences::prefgetpicturevalue("wm"), pic);

    // Written again, the picture moves into its file and the base64 leaves the JSON.
    QImage other = pic;
    other.fill(Qt::yellow);
    QVERIFY(Preferences::prefaddpicturevalue("wm", other));
    // After the new write, the old base64 is gone from the JSON and the picture lives in its own
    // file.
    QVERIFY(!readRaw().contains(pngBytes(pic).toBase64()));
    QVERIFY(QFile::exists(Preferences::picturePath("wm")));
    QCOMPARE(Preferences::prefgetpicturevalue("wm"), other);
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QStringLiteral("33"));
}

void tst_preferences::pictureFileNamedByEntry_data()
{
    // Only a bare name of the form identifier.<key>.png inside the store folder is accepted. The
    // name need not match the entry's own key.
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("read");
    QTest::newRow("ours") << "invalid.kestrova.Kestrova.k.png" << true;
    QTest::newRow("another key's name is still ours") << "invalid.kestrova.Kestrova.other.png" << true;
    QTest::newRow("a file not of the store") << "photo.png" << false;
    QTest::newRow("outside the folder") << "../invalid.kestrova.Kestrova.k.png" << false;
    QTest::newRow("in a subfolder") << "sub/invalid.kestrova.Kestrova.k.png" << false;
    QTest::newRow("the store itself") << "invalid.kestrova.Kestrova.json" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_preferences::pictureFileNamedByEntry()
{
    QFETCH(QString, file);
    QFETCH(bool, read);
    QImage pic(3, 2, QImage::Format_RGB32);
    pic.fill(Qt::magenta);
    // The same PNG under every name the entry might give, inside and outside the folder.
    const QDir folder(Preferences::storeFolder());
    // The subfolder lets the "sub/" name point at a real file.
    QVERIFY(folder.mkpath("sub"));
    for (const char *name : {"invalid.kestrova.Kestrova.k.png", "invalid.kestrova.Kestrova.other.png", "photo.png",
                             "../invalid.kestrova.Kestrova.k.png", "sub/invalid.kestrova.Kestrova.k.png"}) {
        QFile f(folder.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(pngBytes(pic));
    }
    // The store entry names the file under test and nothing else.
    writeRaw(QJsonDocument(QJsonObject{{"k", QJsonObject{{"kind", "picture"}, {"file", file}}}}).toJson());
    const QImage back = Preferences::prefgetpicturevalue("k");
    if (read)
        QCOMPARE(back, pic);
    else
        QVERIFY(back.isNull());
}

void tst_preferences::supersededPictureFileIsRemoved()
{
    QImage pic(2, 2, QImage::Format_RGB32);
    pic.fill(Qt::cyan);
    QVERIFY(Preferences::prefaddpicturevalue("wm", pic));
    const QString png = Preferences::picturePath("wm");
    QVERIFY(QFile::exists(png));
    // A picture key given a text no longer names the file: it goes.
    QVERIFY(Preferences::prefaddstringvalue("wm", "text now"));
    // Replacing a picture key with text deletes the PNG file the key used to name.
    QVERIFY(!QFile::exists(png));
    QCOMPARE(Preferences::prefgetstringvalue("wm"), QStringLiteral("text now"));

    // An entry naming a file that is not a picture of the store never has it removed.
    writeRaw(R"({"k": {"kind": "picture", "file": "invalid.kestrova.Kestrova.json"}})");
    QVERIFY(Preferences::prefaddstringvalue("k", "x"));
    // The store still reads after the text write, so the file the entry named was not removed as
    // if it were an old picture.
    QCOMPARE(Preferences::prefgetstringvalue("k"), QStringLiteral("x"));
}

void tst_preferences::pictureBeyondTheReadersLimitsIsRefused()
{
    QImage pic(2, 2, QImage::Format_RGB32);
    pic.fill(Qt::red);
    QVERIFY(Preferences::prefaddpicturevalue("wm", pic));
    const QByteArray before = readRaw();
    // Wider than any picture the decoders give back (a thin strip: little memory).
    QImage wide(imaging::kMaxSide + 1, 1, QImage::Format_RGB32);
    QVERIFY(!wide.isNull());
    wide.fill(Qt::blue);
    // Refused because the decoders could never give it back; the stored picture and the file bytes
    // stay as they were.
    QVERIFY(!Preferences::prefaddpicturevalue("wm", wide));
    QCOMPARE(readRaw(), before);
    QCOMPARE(Preferences::prefgetpicturevalue("wm"), pic);

    // In a set of changes the refused picture is left out, the rest is written.
    Preferences::Changes changes;
    changes.addString("scale", "60");
    // addPicture refuses it at once; commit then writes the other changes and keeps the earlier
    // picture.
    QVERIFY(!changes.addPicture("wm", wide));
    QVERIFY(changes.commit());
    QCOMPARE(Preferences::prefgetstringvalue("scale"), QStringLiteral("60"));
    QCOMPARE(Preferences::prefgetpicturevalue("wm"), pic);
}

void tst_preferences::writerWaitsForTheLock()
{
    // Another writer holds the lock; ours must wait for it, never write past it.
    QVERIFY(Preferences::prefaddstringvalue("a", "1"));
    // The lock file is the store path plus ".lock", the same one Preferences takes.
    const QString lockPath = Preferences::storePath() + ".lock";
    const QString storePath = Preferences::storePath();
    QSemaphore held;
    std::atomic_bool writtenWhileHeld{false};
    // Takes the lock, signals the main thread, and holds on 300 ms while checking whether the
    // store already has key "b".
    QThread *holder = QThread::create([&] {
        QLockFile lock(lockPath);
        // If the lock is never taken, held is never released and the main thread's tryAcquire
        // fails after 5 seconds.
        if (!lock.tryLock(5000))
            return;
        held.release();
        QThread::msleep(300);  // the main thread is inside its write by now, waiting
        QFile f(storePath);
        writtenWhileHeld = f.open(QIODevice::ReadOnly) && f.readAll().contains("\"b\"");
        lock.unlock();
    });
    holder->start();
    QVERIFY(held.tryAcquire(1, 5000));
    // Must block until the holder unlocks, then succeed.
    QVERIFY(Preferences::prefaddstringvalue("b", "2"));
    holder->wait();
    delete holder;
    // If "b" was in the file while the lock was held, the write did not wait.
    QVERIFY(!writtenWhileHeld);
    QCOMPARE(Preferences::prefgetstringvalue("a"), QStringLiteral("1"));
    QCOMPARE(Preferences::prefgetstringvalue("b"), QStringLiteral("2"));
}

void tst_preferences::writerThatCannotLockFails()
{
    QVERIFY(Preferences::prefaddstringvalue("a", "1"));
    const QByteArray before = readRaw();
    QLockFile lock(Preferences::storePath() + ".lock");
    // tryLock(0) takes the lock at once, with no wait; it stays held across both writes below.
    QVERIFY(lock.tryLock(0));
    // A holder that does not let go: the write gives up (here after a short wait) and fails.
    Preferences::setLockWait(50);
    const bool ok = Preferences::prefaddstringvalue("a", "2");
    Preferences::Changes changes;
    changes.addBoolean("b", true);
    const bool committed = changes.commit();
    Preferences::setLockWait(-1);
    lock.unlock();
    QVERIFY(!ok);
    QVERIFY(!committed);
    // Both the single write and the commit fail, and the file is untouched.
    QCOMPARE(readRaw(), before);
}

void tst_preferences::changesAreOneWrite()
{
    QVERIFY(Preferences::prefaddstringvalue("kept", "yes"));
    Preferences::Changes changes;
    QVERIFY(changes.isEmpty());
    // An empty set of changes commits with success and writes nothing.
    QVERIFY(changes.commit());  // nothing to write
    changes.addString("s", "text");
    changes.addBoolean("b", false);
    QImage pic(2, 1, QImage::Format_RGB32);
    pic.fill(Qt::darkGreen);
    QVERIFY(changes.addPicture("p", pic));
    // A null picture is refused and not added to the set.
    QVERIFY(!changes.addPicture("none", QImage()));
    QVERIFY(changes.commit());
    const QJsonObject o = QJsonDocument::fromJson(readRaw()).object();
    QStringList keys = o.keys();
    keys.sort();
    // One commit adds b, p and s and keeps the earlier "kept".
    QCOMPARE(keys, QStringList({"b", "kept", "p", "s"}));
    QCOMPARE(Preferences::prefgetstringvalue("s"), QStringLiteral("text"));
    QCOMPARE(Preferences::prefgetbooleanvalue("b", true), false);
    QCOMPARE(Preferences::prefgetpicturevalue("p"), pic);
    QCOMPARE(Preferences::prefgetstringvalue("kept"), QStringLiteral("yes"));
}

namespace {
// When set, the program runs as one writer instead of the tests; the value is the prefix for its
// keys.
const char kWriterVar[] = "KESTROVA_TEST_PREFS_WRITER";
// The store folder the writer opens, passed on from the parent test.
const char kFolderVar[] = "KESTROVA_TEST_PREFS_FOLDER";
// Keys per writer; the parent expects 2 × 40 = 80 keys in all.
constexpr int kKeysEach = 40;
}  // namespace

void tst_preferences::twoProgramsWritingAtOnceKeepEveryKey()
{
    // Two copies of this program write 40 keys each into one store at the same time.
    QList<QProcess *> writers;
    // Each child gets the parent's environment plus the two variables, and shares the parent's
    // output.
    for (const char *prefix : {"first", "second"}) {
        auto *p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kWriterVar, prefix);
        env.insert(kFolderVar, Preferences::storeFolder());
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        writers << p;
    }
    for (QProcess *p : writers)
        p->start(QCoreApplication::applicationFilePath(), {});
    for (QProcess *p : writers) {
        // Up to two minutes each; a child stuck on the lock fails the test instead of hanging it.
        QVERIFY(p->waitForFinished(120000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        // The exit code counts failed writes, so 0 means all 40 reported success.
        QCOMPARE(p->exitCode(), 0);  // every write reported success
    }
    qDeleteAll(writers);

    const QJsonObject o = QJsonDocument::fromJson(readRaw()).object();
    // Exactly 80 keys: a write that lost another program's key, or a stray one, would change the
    // count.
    QCOMPARE(o.size(), 2 * kKeysEach);
    for (const char *prefix : {"first", "second"})
        for (int i = 0; i < kKeysEach; ++i)
            QCOMPARE(Preferences::prefgetstringvalue(QStringLiteral("%1-%2").arg(prefix).arg(i)), QString::number(i));
}

// One writer of twoProgramsWritingAtOnceKeepEveryKey: its exit status is the number of writes
// that failed.
static int runWriter(const QString &prefix, const QString &folder)
{
    // Same setup as init, but for the folder the parent gave. Keys run "first-0" to "first-39" or
    // "second-0" to "second-39".
    Preferences::setStoreFolder(folder);
    Preferences::initprefs("Kestrova");
    int failed = 0;
    for (int i = 0; i < kKeysEach; ++i)
        if (!Preferences::prefaddstringvalue(QStringLiteral("%1-%2").arg(prefix).arg(i), QString::number(i)))
            ++failed;
    // With at most 40 failures, the count fits in an exit code.
    return failed;
}

int main(int argc, char **argv)
{
    // A hand-written main instead of QTEST_MAIN, so writer mode can be chosen before any test
    // runs.
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kWriterVar))
        return runWriter(qEnvironmentVariable(kWriterVar), qEnvironmentVariable(kFolderVar));
    tst_preferences test;
    // Records the source folder for QFINDTESTDATA, as QTEST_MAIN would.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_preferences.moc"
