// The application object: settings loaded and saved, the front-to-back order of editor windows,
// documents handed over at launch and the application's menu handlers.

#include "core/App.h"
#include "core/Preferences.h"
#include "TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Stands in for an editor window and only records what the App asks of it. Paths given to
// AddTofiles go to queued, paths given to handleFile go to handled, and each runLoader call adds
// one to loaderRuns. This shows which editor got a document and whether it was queued for the
// loader or handled at once.
class FakeEditor : public EditorBase {
public:
    QStringList queued;
    QStringList handled;
    int loaderRuns = 0;
    void AddTofiles(const QString &path) override { queued << path; }
    void handleFile(const QString &path) override { handled << path; }
    void runLoader() override { ++loaderRuns; }
};

}  // namespace

// Every test runs against a fresh App whose settings store lives in a temporary directory of its
// own, so what one test writes is never read by the next.
class tst_app : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void emptyStoreDefaults();
    void storedTexts_data();
    void storedTexts();
    void closeWritesOnlyChangedSettings();
    void closeWithoutOpenWritesEveryKeyButThePicture();
    void twoProgramsKeepEachOthersChanges();
    void closeReportsSettingsNotSaved();
    void closeKeepsStoredPictureWhenNoneSet();
    void settingsRoundTrip();
    void untouchedCorruptStoreStaysAsItIs();
    void changedSettingOnCorruptStoreIsWritten();
    void frontOrderFollowsActivation();
    void closedAndDeletedEditorsLeaveTheOrder();
    void documentGoesToFrontEditorPastOtherWindows();
    void documentWithoutEditorOpensOne();
    void fileOpenCancelledCreatesNothing();
    void fileOpenCreatesNewEditorEvenWithOthersOpen();
    void aboutAndNewEditorReturnFalse();
    void watermarkitWithoutPictureKeepsSameObject();

private:
    // A missing or unopenable settings file gives an empty object, so a close that wrote nothing
    // can be told from one that wrote keys.
    QJsonObject store() const;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<App> app_;
    // These are QPointers, so an editor a test already deleted reads as null and cleanup's delete
    // of it does nothing.
    QList<QPointer<FakeEditor>> made_;
};

void tst_app::init()
{
    // The store folder points into the new temporary directory before the App is made, so every
    // settings read and write in the test lands there.
    dir_ = std::make_unique<QTemporaryDir>();
    Preferences::setStoreFolder(dir_->path());
    app_ = std::make_unique<App>();
    // The App makes its editors through this hook, whether a test calls it or the App opens a
    // document itself. Each editor is recorded in order, so made_.size() counts the editors
    // created.
    app_->newEditor = [this]() -> EditorBase * {
        auto *e = new FakeEditor;
        made_ << e;
        return e;
    };
}

void tst_app::cleanup()
{
    // Editors are deleted while the App still exists, since it follows deletions to drop them from
    // its front-to-back order. The store folder is cleared before its temporary directory goes.
    for (const QPointer<FakeEditor> &e : made_)
        delete e.data();
    made_.clear();
    app_.reset();
    Preferences::setStoreFolder(QString());
    dir_.reset();
}

QJsonObject tst_app::store() const
{
    QFile f(Preferences::storePath());
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}

// With no store file, Event_Open keeps the defaults: percent mode at 100, quality 85, date and
// overwrite switches on, watermark off with no picture, both alignments 0.
void tst_app::emptyStoreDefaults()
{
    App &a = *app_;
    a.Event_Open();
    QCOMPARE(&App::instance(), app_.get());
    QCOMPARE(a.mode, ScaleMode::Percent);
    QCOMPARE(a.scale(), 100);
    QCOMPARE(a.quality, 85);
    QCOMPARE(a.preserveDate, true);
    QCOMPARE(a.warnoverwrite, true);
    QCOMPARE(a.watermark, false);
    QVERIFY(a.watermarkimage.isNull());
    QCOMPARE(a.watermarkhalign, 0);
    QCOMPARE(a.watermarkvalign, 0);
}

// Each row stores one key as text and gives what Event_Open then holds. A stored 0 falls back to
// the default while negatives are kept. A leading number counts ("70abc" gives 70). Fractions
// round to the nearest: "49.5" gives 50, and "0.4" gives 0, which then falls back to 100.
void tst_app::storedTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("quality");
    QTest::newRow("scale 0") << "scale" << "0" << 0 << 100 << 85;
    QTest::newRow("quality 0") << "quality" << "0" << 0 << 100 << 85;
    QTest::newRow("negative scale stays") << "scale" << "-5" << 0 << -5 << 85;
    QTest::newRow("negative quality stays") << "quality" << "-1" << 0 << 100 << -1;
    QTest::newRow("fit to size") << "scalemode" << "1" << 1 << 100 << 85;
    QTest::newRow("scale 640") << "scale" << "640" << 0 << 640 << 85;
    QTest::newRow("leading number") << "quality" << "70abc" << 0 << 100 << 70;
    QTest::newRow("not a number") << "scale" << "abc" << 0 << 100 << 85;
    QTest::newRow("fraction rounds") << "scale" << "49.5" << 0 << 50 << 85;
    QTest::newRow("fraction below half gives 0, then 100") << "scale" << "0.4" << 0 << 100 << 85;
}

void tst_app::storedTexts()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(int, mode);
    QFETCH(int, scale);
    QFETCH(int, quality);
    Preferences::initprefs("Kestrova");
    QVERIFY(Preferences::prefaddstringvalue(key, text));
    app_->Event_Open();
    QCOMPARE(app_->mode, ScaleMode(mode));
    QCOMPARE(app_->scale(), scale);
    QCOMPARE(app_->quality, quality);
}

// Event_Close writes only the settings that differ from what Event_Open read; with no difference
// it does not even create the file. Quality is stored as the text "70", the watermark switch as a
// JSON bool.
void tst_app::closeWritesOnlyChangedSettings()
{
    // Nothing changed since the settings were read: nothing is written.
    app_->Event_Open();
    QVERIFY(app_->Event_Close());
    QVERIFY(!QFile::exists(Preferences::storePath()));

    app_->quality = 70;
    app_->watermark = true;
    QVERIFY(app_->Event_Close());
    QStringList keys = store().keys();
    keys.sort();
    QCOMPARE(keys, QStringList({"quality", "watermark"}));
    QCOMPARE(store().value("quality").toObject().value("value").toString(), QStringLiteral("70"));
    QCOMPARE(store().value("watermark").toObject().value("value").toBool(), true);

    // A second close writes only what changed after the first.
    QFile::remove(Preferences::storePath());
    // With the file removed, a store holding scale alone shows that the first close made its
    // written values the new baseline.
    app_->setScale(640);
    QVERIFY(app_->Event_Close());
    QCOMPARE(store().keys(), QStringList{"scale"});
}

// With no Event_Open there is nothing to compare against, so all eight setting keys are written,
// but not the watermark picture, which is unset.
void tst_app::closeWithoutOpenWritesEveryKeyButThePicture()
{
    app_->Event_Close();
    QStringList keys = store().keys();
    keys.sort();
    QCOMPARE(keys, QStringList({"preservedate", "quality", "scale", "scalemode", "warnoverwrite",
                                "watermark", "watermarkhalign", "watermarkvalign"}));
}

// Since each close writes only its own changes, this App's later close does not put back the
// quality 50 it read. The other App's quality 90 and picture survive beside the scale 800.
void tst_app::twoProgramsKeepEachOthersChanges()
{
    Preferences::initprefs("Kestrova");
    QVERIFY(Preferences::prefaddstringvalue("quality", "50"));
    QVERIFY(Preferences::prefaddstringvalue("scale", "300"));
    // Two programs read the same store at start.
    App other;
    other.Event_Open();
    app_->Event_Open();
    QCOMPARE(app_->quality, 50);

    // The other one changes the quality and quits first; this one changes the scale.
    other.quality = 90;
    QImage wm(2, 2, QImage::Format_RGB32);
    wm.fill(Qt::red);
    other.watermarkimage = wm;
    QVERIFY(other.Event_Close());
    app_->setScale(800);
    QVERIFY(app_->Event_Close());

    App next;
    next.Event_Open();
    QCOMPARE(next.quality, 90);
    QCOMPARE(next.scale(), 800);
    QCOMPARE(next.watermarkimage, wm);
}

void tst_app::closeReportsSettingsNotSaved()
{
    app_->Event_Open();
    app_->quality = 33;
    Preferences::initprefs("Kestrova");
    // The store's lock file is held without waiting, and the lock wait is cut to 50 ms so the
    // close gives up quickly. The close then reports false and writes nothing but keeps the change
    // pending.
    QLockFile lock(Preferences::storePath() + ".lock");
    QVERIFY(lock.tryLock(0));
    Preferences::setLockWait(50);
    const bool saved = app_->Event_Close();
    Preferences::setLockWait(-1);
    lock.unlock();
    QVERIFY(!saved);
    QVERIFY(!QFile::exists(Preferences::storePath()));
    // Still a change: the next close writes it.
    QVERIFY(app_->Event_Close());
    QCOMPARE(Preferences::prefgetstringvalue("quality"), QStringLiteral("33"));
}

// A null watermark picture at close leaves the stored picture in place rather than erasing it.
void tst_app::closeKeepsStoredPictureWhenNoneSet()
{
    Preferences::initprefs("Kestrova");
    QImage wm(4, 4, QImage::Format_RGB32);
    wm.fill(Qt::green);
    QVERIFY(Preferences::prefaddpicturevalue("watermarkimage", wm));
    app_->Event_Open();
    QCOMPARE(app_->watermarkimage, wm);
    app_->watermarkimage = QImage();  // the user emptied the well
    app_->Event_Close();
    QCOMPARE(Preferences::prefgetpicturevalue("watermarkimage"), wm);
}

// Every setting comes back in a fresh App. The read picture is converted to ARGB32 first, so only
// its size and pixels count.
void tst_app::settingsRoundTrip()
{
    app_->Event_Open();
    app_->mode = ScaleMode::FitLongestSide;
    app_->setScale(640);
    app_->quality = 42;
    app_->preserveDate = false;
    app_->warnoverwrite = false;
    app_->watermark = true;
    QImage wm(3, 2, QImage::Format_ARGB32);
    wm.fill(qRgba(10, 20, 30, 128));
    app_->watermarkimage = wm;
    app_->watermarkhalign = 2;
    app_->watermarkvalign = 1;
    app_->Event_Close();
    app_.reset();

    App again;
    again.Event_Open();
    QCOMPARE(again.mode, ScaleMode::FitLongestSide);
    QCOMPARE(again.scale(), 640);
    QCOMPARE(again.quality, 42);
    QCOMPARE(again.preserveDate, false);
    QCOMPARE(again.warnoverwrite, false);
    QCOMPARE(again.watermark, true);
    QCOMPARE(again.watermarkimage.convertToFormat(QImage::Format_ARGB32), wm);
    QCOMPARE(again.watermarkhalign, 2);
    QCOMPARE(again.watermarkvalign, 1);
}

// An unreadable store reads as the defaults, and a close with no changes leaves its bytes
// untouched, with no other file beside it.
void tst_app::untouchedCorruptStoreStaysAsItIs()
{
    Preferences::initprefs("Kestrova");
    const QByteArray garbage("{ this is not a store");
    QFile f(Preferences::storePath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(garbage);
    f.close();

    app_->Event_Open();
    QCOMPARE(app_->scale(), 100);
    QCOMPARE(app_->quality, 85);
    app_->Event_Close();

    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), garbage);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), QStringList{"invalid.kestrova.Kestrova.json"});
}

// A change over an unreadable store writes a new store holding only that change. The old file is
// moved aside under a *.corrupt-* name with its bytes intact.
void tst_app::changedSettingOnCorruptStoreIsWritten()
{
    Preferences::initprefs("Kestrova");
    const QByteArray garbage("{ this is not a store");
    QFile f(Preferences::storePath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(garbage);
    f.close();

    app_->Event_Open();
    app_->quality = 60;
    app_->Event_Close();

    QCOMPARE(store().keys(), QStringList{"quality"});
    QCOMPARE(Preferences::prefgetstringvalue("quality"), QStringLiteral("60"));
    // The unreadable file was kept aside, not overwritten.
    const QStringList aside = QDir(dir_->path()).entryList({"*.corrupt-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QFile kept(QDir(dir_->path()).filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), garbage);

    App again;
    again.Event_Open();
    QCOMPARE(again.quality, 60);
    QCOMPARE(again.scale(), 100);
}

// A newly made editor goes to the front before any window is shown, and editors() lists front to
// back. Activation arrives through events, so the QTRY_ forms wait for the front to follow.
void tst_app::frontOrderFollowsActivation()
{
    QCOMPARE(app_->getfront(), nullptr);
    FakeEditor *a = static_cast<FakeEditor *>(app_->newEditor());
    FakeEditor *b = static_cast<FakeEditor *>(app_->newEditor());
    QCOMPARE(app_->getfront(), b);  // the newest window opens in front
    QCOMPARE(app_->editors(), (QList<EditorBase *>{b, a}));

    a->show();
    b->show();
    QApplication::setActiveWindow(a);
    QTRY_COMPARE(app_->getfront(), a);
    QApplication::setActiveWindow(b);
    QTRY_COMPARE(app_->getfront(), b);
    QCOMPARE(app_->editors(), (QList<EditorBase *>{b, a}));
}

// Closing or deleting an editor takes it out of the order, and showing a closed one again puts it
// back in front. With all deleted there is no front editor.
void tst_app::closedAndDeletedEditorsLeaveTheOrder()
{
    FakeEditor *a = static_cast<FakeEditor *>(app_->newEditor());
    FakeEditor *b = static_cast<FakeEditor *>(app_->newEditor());
    FakeEditor *c = static_cast<FakeEditor *>(app_->newEditor());
    b->show();
    c->show();
    QVERIFY(c->close());
    QCOMPARE(app_->editors(), (QList<EditorBase *>{b, a}));
    delete b;
    QCOMPARE(app_->getfront(), a);
    c->show();  // shown again: back in front
    QCOMPARE(app_->getfront(), c);
    delete a;
    delete c;
    QCOMPARE(app_->getfront(), nullptr);
}

// With a non-editor window active, documents still go to the front editor and no new one is made.
// Each call, for a file or a folder, queues the path and runs the loader once.
void tst_app::documentGoesToFrontEditorPastOtherWindows()
{
    FakeEditor *a = static_cast<FakeEditor *>(app_->newEditor());
    a->show();
    QWidget about;  // another kind of window in front
    about.show();
    QApplication::setActiveWindow(&about);
    app_->Event_OpenDocument("/tmp/one.jpg");
    app_->Event_OpenDocument("/tmp/folder");
    QCOMPARE(made_.size(), 1);
    QCOMPARE(a->queued, QStringList({"/tmp/one.jpg", "/tmp/folder"}));
    QCOMPARE(a->loaderRuns, 2);
}

// With no editor open, a document makes one, which queues the path, runs the loader once and
// stands in front.
void tst_app::documentWithoutEditorOpensOne()
{
    app_->Event_OpenDocument("/tmp/one.jpg");
    QCOMPARE(made_.size(), 1);
    QCOMPARE(made_[0]->queued, QStringList{"/tmp/one.jpg"});
    QCOMPARE(made_[0]->loaderRuns, 1);
    QCOMPARE(app_->getfront(), made_[0].data());
}

void tst_app::fileOpenCancelledCreatesNothing()
{
    // The empty string stands for a cancelled open dialog: the action still returns true and makes
    // no editor.
    ScriptedDialogs dialogs;
    dialogs.openFiles << "";
    QCOMPARE(app_->_FileOpen_Action(), true);
    QCOMPARE(made_.size(), 0);
}

// A chosen file always gets a new editor, which handles it at once through handleFile; the editor
// already open gets nothing.
void tst_app::fileOpenCreatesNewEditorEvenWithOthersOpen()
{
    ScriptedDialogs dialogs;
    dialogs.openFiles << "/tmp/chosen.png";
    app_->newEditor();
    QCOMPARE(app_->_FileOpen_Action(), true);
    QCOMPARE(made_.size(), 2);
    QCOMPARE(made_[1]->handled, QStringList{"/tmp/chosen.png"});
    QVERIFY(made_[0]->handled.isEmpty());
}

// The About action calls the showAbout hook once. Each New Editor action makes one empty editor
// that goes to the front, and both actions return false.
void tst_app::aboutAndNewEditorReturnFalse()
{
    int abouts = 0;
    app_->showAbout = [&] { ++abouts; };
    QCOMPARE(app_->_FileAbout_Action(), false);
    QCOMPARE(abouts, 1);
    QCOMPARE(app_->_FileNewEditor_Action(), false);
    QCOMPARE(app_->_FileNewEditor_Action(), false);
    QCOMPARE(made_.size(), 2);
    QVERIFY(made_[0]->queued.isEmpty());
    QCOMPARE(app_->getfront(), made_[1].data());
}

// With no watermark picture set, watermarkit leaves the image alone: an unchanged cacheKey shows
// it was neither detached nor converted.
void tst_app::watermarkitWithoutPictureKeepsSameObject()
{
    QImage pic(10, 10, QImage::Format_ARGB32);
    pic.fill(Qt::transparent);
    const qint64 key = pic.cacheKey();
    app_->watermarkit(pic);
    QCOMPARE(pic.cacheKey(), key);
    QCOMPARE(pic.format(), QImage::Format_ARGB32);
}

QTEST_MAIN(tst_app)
#include "tst_app.moc"
