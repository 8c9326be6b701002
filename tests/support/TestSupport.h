#pragma once
// Shared helpers for the tests: scripted dialogs, pictures and files made on the fly.

#include "core/Dialogs.h"

#include <memory>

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
// The application object as the program starts it, with its settings kept in storeFolder.
std::unique_ptr<App> startApp(const QString &storeFolder);
// Waits for the thread pool, ends the application object and forgets the store folder.
void stopApp(std::unique_ptr<App> &app);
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

// Ends the test process with a message when it is still alive after seconds: a step that
// would block the GUI thread for good then fails the test quickly instead of hanging it.
class Watchdog {
public:
    Watchdog(int seconds, const char *what);
    ~Watchdog();

private:
    struct State;
    std::shared_ptr<State> state_;
};
}
