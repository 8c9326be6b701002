#pragma once
// Shared helpers for the tests: scripted dialogs, pictures and files made on the fly.

#include "core/Dialogs.h"

#include <memory>
#include <utility>

class App;

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

// Answers every dialog from queues the test fills; records what was asked.
class ScriptedDialogs : public Dialogs {
public:
    ScriptedDialogs() { Dialogs::install(this); }
    ~ScriptedDialogs() override { Dialogs::install(nullptr); }

    QStringList openFiles;      // answers of openFile, in order ("" = cancel)
    QStringList folders;        // answers of selectFolder
    QStringList saveFiles;      // answers of saveFile
    QList<int> answers;         // answers of question (button index); default button when empty

    QStringList asked;          // every question's message and every message(), in order
    QStringList saveSuggestions;
    QStringList urls;

    QString openFile(QWidget *, const QString &) override;
    QString selectFolder(QWidget *, const QString &title, const QString &startFolder = QString(),
                         const QString &acceptText = QString()) override;
    QStringList folderRequests;  // title, start folder and button caption of each selectFolder
    QString saveFile(QWidget *, const QString &, const QString &suggestedName, const QString &) override;
    int question(QWidget *, const QString &message, const QString &explanation, const QString &,
                 const QString &, const QString &, int defaultButton) override;
    // Recorded in cautioned as well, then answered as question() (which is in asked).
    int cautionQuestion(QWidget *parent, const QString &message, const QString &explanation, const QString &action,
                        const QString &cancel, const QString &alternate, int defaultButton) override;
    QStringList cautioned;      // the questions asked under the caution sign
    void message(QWidget *, const QString &text) override;
    void showUrl(const QString &url) override;
};

namespace testsupport {
// Turns on every kestrova logging category (as QT_LOGGING_RULES="kestrova.*=true" does) and
// collects their messages, "<category>: <message>", from any thread while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    QStringList lines() const;
    // The lines that contain every one of parts.
    QStringList linesWith(const QStringList &parts) const;
};

// The application object as the program starts it, with its settings kept in storeFolder.
std::unique_ptr<App> startApp(const QString &storeFolder);
// Waits for the thread pools, ends the application object and forgets the store folder.
void stopApp(std::unique_ptr<App> &app);
// Waits until the program's pools (and Qt's global one) have no work left.
void waitForPools();
// Gives the program's pools (the work pool and the conversion pipeline's) n threads each, as on
// a machine of n cores, until the object goes; then their thread counts are put back.
class PoolThreads {
public:
    explicit PoolThreads(int n);
    ~PoolThreads();
    PoolThreads(const PoolThreads &) = delete;
    PoolThreads &operator=(const PoolThreads &) = delete;

private:
    int work_, pipeline_;
};
// Ends the test process with a message when it is still alive after `seconds`, so that a test
// whose threads wait for each other fails instead of hanging (also when the GUI thread itself is
// the one stuck). Disarmed when the object goes.
class Watchdog {
public:
    Watchdog(int seconds, const char *what);
    ~Watchdog();
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
};
// A picture w by h whose pixel (x, y) has a colour unique to its position (for orientation checks).
QImage gradient(int w, int h);
// JPEG bytes of img at quality 95 through libjpeg-turbo, optionally with an EXIF Orientation tag.
QByteArray jpegWithOrientation(const QImage &img, int orientation);
// Writes bytes to a file, creating folders; returns the path.
QString writeFile(const QString &path, const QByteArray &bytes);
// The whole content of a file; empty when it cannot be read.
QByteArray readFile(const QString &path);
// A w by h RGB32 picture of one colour.
QImage solid(int w, int h, QColor c);
// Mean absolute difference per channel of two pictures of the same size (1e9 when they differ
// in size or are null).
double meanDifference(const QImage &a, const QImage &b);
// A picture with smooth gradients and a few sharp edges, distinct in every corner.
QImage photoLike(int w, int h);
// img written in format by Qt's own writer, at its default quality.
QByteArray qtWrite(const QImage &img, const char *format);
// A w by h CMYK JPEG of one ink value (libjpeg writes the Adobe marker with it: inks stored
// inverted).
QByteArray cmykJpeg(int w, int h, uchar c, uchar m, uchar y, uchar k);
// Sets a file's modification time to the nanosecond; false when it cannot.
bool setModificationTime(const QString &path, qint64 seconds, long nanoseconds);
// A file's modification time as stat gives it, {seconds, nanoseconds}; {-1, -1} when missing.
std::pair<qint64, long> modificationTime(const QString &path);
// An uncompressed 8-bit grey TIFF of w by h, one strip, of a grey level.
QByteArray greyTiff(int w, int h, uchar level);
// jpeg with at least metadataBytes of APP13 segments between its start and everything else,
// so that its frame header sits past them (as after a photo editor's large metadata).
QByteArray withLeadingMetadata(const QByteArray &jpeg, int metadataBytes);

// Sets the limit of the program's picture memory for a test; puts the old one back.
class MemoryLimit {
public:
    explicit MemoryLimit(qint64 bytes);
    ~MemoryLimit();

private:
    qint64 old_;
};
}
