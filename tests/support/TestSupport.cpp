/*
 * Supplies the shared test helpers: scripted dialog answers, application start and stop, pool
 * sizing, a hang watchdog, synthetic pictures and files, file times, log capture and a picture
 * memory limit. ScriptedDialogs pops each answer from the queue the test filled and records what
 * was asked. startApp and stopApp bracket a test's App, and stopApp drains every pool through
 * waitForPools before the App goes. PoolThreads, Watchdog, LogCapture and MemoryLimit are scope
 * guards: the constructor saves the old state and changes it, and the destructor puts it back.
 * Watchdog's timer thread shares its state with the object through a shared_ptr, so it can outlive
 * the object it was armed by.
 */
#include "TestSupport.h"

#include "core/App.h"
#include "core/ConversionPipeline.h"
#include "core/FileTypes1.h"
#include "core/PictureMemory.h"
#include "core/Preferences.h"
#include "imaging/Imaging.h"
#include "imaging/Threads.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

// An empty queue gives an empty string, which the dialog callers read as a cancel.
static QString takeFirstOr(QStringList &l) { return l.isEmpty() ? QString() : l.takeFirst(); }

QString ScriptedDialogs::openFile(QWidget *, const QString &) { return takeFirstOr(openFiles); }
QString ScriptedDialogs::selectFolder(QWidget *, const QString &title, const QString &startFolder,
                                      const QString &acceptText)
{
    // Kept as "title|start|accept" so a test can compare one string per request.
    folderRequests << title + QLatin1Char('|') + startFolder + QLatin1Char('|') + acceptText;
    return takeFirstOr(folders);
}
QString ScriptedDialogs::saveFile(QWidget *, const QString &, const QString &suggestedName, const QString &)
{
    saveSuggestions << suggestedName;
    return takeFirstOr(saveFiles);
}
int ScriptedDialogs::question(QWidget *, const QString &message, const QString &explanation,
                              const QString &, const QString &, const QString &, int defaultButton)
{
    // The explanation goes on its own line only when there is one; an empty answers queue falls
    // back to defaultButton.
    asked << (explanation.isEmpty() ? message : message + "\n" + explanation);
    return answers.isEmpty() ? defaultButton : answers.takeFirst();
}
int ScriptedDialogs::cautionQuestion(QWidget *parent, const QString &message, const QString &explanation,
                                     const QString &action, const QString &cancel, const QString &alternate,
                                     int defaultButton)
{
    cautioned << (explanation.isEmpty() ? message : message + "\n" + explanation);
    // Delegating means a caution question appears in both cautioned and asked, and it takes its
    // answer from the same answers queue.
    return question(parent, message, explanation, action, cancel, alternate, defaultButton);
}
void ScriptedDialogs::message(QWidget *, const QString &text) { asked << text; }
void ScriptedDialogs::showUrl(const QString &url) { urls << url; }

namespace testsupport {

std::unique_ptr<App> startApp(const QString &storeFolder)
{
    imaging::initialize();
    FileTypes1::_Initialize();
    // Set before the App is constructed, so the App made on the next line finds its store folder
    // already in place.
    Preferences::setStoreFolder(storeFolder);
    auto app = std::make_unique<App>();
    app->Event_Open();
    return app;
}

void stopApp(std::unique_ptr<App> &app)
{
    // Pool work is drained before the App is destroyed, so no queued task runs after it is gone.
    waitForPools();
    app.reset();
    Preferences::setStoreFolder(QString());
}

void waitForPools()
{
    ConversionPipeline::pool()->waitForDone();
    imaging::workPool()->waitForDone();
    QThreadPool::globalInstance()->waitForDone();
}

PoolThreads::PoolThreads(int n)
    : work_(imaging::workPool()->maxThreadCount()), pipeline_(ConversionPipeline::pool()->maxThreadCount())
{
    // The old counts were saved in the initializer list before these calls overwrite them.
    imaging::workPool()->setMaxThreadCount(n);
    ConversionPipeline::pool()->setMaxThreadCount(n);
}

PoolThreads::~PoolThreads()
{
    // Work queued while the pools had n threads finishes before the counts change back.
    waitForPools();
    imaging::workPool()->setMaxThreadCount(work_);
    ConversionPipeline::pool()->setMaxThreadCount(pipeline_);
}

struct Watchdog::State {
    std::mutex mutex;
    std::condition_variable cv;
    bool disarmed = false;
};

Watchdog::Watchdog(int seconds, const char *what) : state_(std::make_shared<State>())
{
    // The lambda holds its own copy of state_, so the mutex and flag stay alive after the Watchdog
    // is destroyed. The thread is detached and ends on its own.
    std::thread([state = state_, seconds, what] {
        std::unique_lock<std::mutex> lock(state->mutex);
        // wait_for with a predicate returns false only when the time runs out and disarmed is
        // still false. If the destructor ran first, the predicate is already true and the thread
        // ends at once.
        if (!state->cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return state->disarmed; })) {
            std::fprintf(stderr, "FAIL! still waiting after %d s: %s\n", seconds, what);
            std::fflush(stderr);
            std::abort();
        }
    }).detach();
}

Watchdog::~Watchdog()
{
    // The flag is set under the mutex, so the timer thread cannot check it and start waiting
    // between the write and the notify.
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->disarmed = true;
    state_->cv.notify_all();
}

QImage gradient(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb((x * 255) / qMax(1, w - 1), (y * 255) / qMax(1, h - 1), 128));
    return img;
}

double meanDifference(const QImage &a, const QImage &b)
{
    // A null a with a matching size also gets the sentinel, so a failed decode never passes as a
    // match.
    if (a.size() != b.size() || a.isNull())
        return 1e9;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int j = 0; j < x.height(); ++j) {
        const QRgb *p = reinterpret_cast<const QRgb *>(x.constScanLine(j));
        const QRgb *q = reinterpret_cast<const QRgb *>(y.constScanLine(j));
        for (int i = 0; i < x.width(); ++i)
            sum += std::abs(qRed(p[i]) - qRed(q[i])) + std::abs(qGreen(p[i]) - qGreen(q[i])) +
                   std::abs(qBlue(p[i]) - qBlue(q[i]));
    }
    // This is the average over all three channels of every pixel. Two 2×1 pictures that differ by
    // 6 in red in one pixel only give 6 / 6 = 1.
    return sum / (3.0 * x.width() * x.height());
}

QImage photoLike(int w, int h)
{
    QImage img = gradient(w, h);
    // For 1600×1200 the blue block covers x 200..532 and y 300..599, which gives the gradient
    // sharp edges.
    for (int y = h / 4; y < h / 2; ++y)
        for (int x = w / 8; x < w / 3; ++x)
            img.setPixel(x, y, qRgb(20, 30, 200));
    return img;
}

QByteArray jpegWithOrientation(const QImage &src, int orientation)
{
    QImage img = src.convertToFormat(QImage::Format_RGB32);
    tjhandle h = tjInitCompress();
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    // RGB32 pixels lie in memory as B, G, R, X on a little-endian machine, hence TJPF_BGRX and the
    // scanline pitch from bytesPerLine.
    tjCompress2(h, img.constBits(), img.width(), int(img.bytesPerLine()), img.height(), TJPF_BGRX, &buf,
                &size, TJSAMP_444, 95, TJFLAG_ACCURATEDCT);
    QByteArray jpeg(reinterpret_cast<const char *>(buf), int(size));
    tjFree(buf);
    tjDestroy(h);
    if (orientation <= 0)
        return jpeg;
    // APP1 "Exif\0\0", little-endian TIFF with one IFD entry: Orientation (0x0112), SHORT, 1.
    QByteArray tiff;
    tiff += QByteArray("II\x2a\x00\x08\x00\x00\x00", 8);
    tiff += QByteArray("\x01\x00", 2);                    // one entry
    tiff += QByteArray("\x12\x01\x03\x00\x01\x00\x00\x00", 8);
    tiff += char(orientation);
    tiff += QByteArray("\x00\x00\x00", 3);
    tiff += QByteArray("\x00\x00\x00\x00", 4);            // no next IFD
    QByteArray app1 = QByteArray("Exif\x00\x00", 6) + tiff;
    // The JPEG segment length counts its own two length bytes but not the marker.
    const int len = app1.size() + 2;
    QByteArray seg;
    seg += char(0xFF);
    seg += char(0xE1);
    seg += char((len >> 8) & 0xFF);
    seg += char(len & 0xFF);
    seg += app1;
    // The APP1 segment goes right after the 2-byte SOI marker, ahead of every other segment.
    return jpeg.left(2) + seg + jpeg.mid(2);
}

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // The path is returned whether or not the file could be opened.
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QImage solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

QByteArray qtWrite(const QImage &img, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, format);
    return bytes;
}

QByteArray cmykJpeg(int w, int h, uchar c, uchar m, uchar y, uchar k)
{
    QByteArray pixels;
    const char px[4] = {char(c), char(m), char(y), char(k)};
    for (int i = 0; i < w * h; ++i)
        pixels += QByteArray(px, 4);
    tjhandle t = tjInitCompress();
    unsigned char *buf = nullptr;
    unsigned long size = 0;
    // No flags and quality 100, with one 4-byte ink tuple repeated w*h times, so the pitch is w *
    // 4.
    tjCompress2(t, reinterpret_cast<const uchar *>(pixels.constData()), w, w * 4, h, TJPF_CMYK, &buf, &size,
                TJSAMP_444, 100, 0);
    QByteArray out(reinterpret_cast<const char *>(buf), int(size));
    tjFree(buf);
    tjDestroy(t);
    return out;
}

bool setModificationTime(const QString &path, qint64 seconds, long nanoseconds)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time unchanged; only the modification time is set.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = nanoseconds;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

std::pair<qint64, long> modificationTime(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {-1, -1};
    return {qint64(st.st_mtim.tv_sec), long(st.st_mtim.tv_nsec)};
}

namespace {
QMutex g_logMutex;
QStringList g_logLines;
QtMessageHandler g_previousHandler = nullptr;
}  // namespace

LogCapture::LogCapture()
{
    {
        QMutexLocker lock(&g_logMutex);
        g_logLines.clear();
    }
    // The lambda has no captures, so it converts to the plain function pointer that
    // qInstallMessageHandler takes. Messages outside the prefix are dropped, not passed on to the
    // previous handler.
    g_previousHandler = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &msg) {
        const QString category = QString::fromLatin1(context.category ? context.category : "");
        if (!category.startsWith(QLatin1String("kestrova.")))
            return;
        QMutexLocker lock(&g_logMutex);
        g_logLines << category + QStringLiteral(": ") + msg;
    });
    QLoggingCategory::setFilterRules(QStringLiteral("kestrova.*=true"));
}

LogCapture::~LogCapture()
{
    // An empty rule string drops the rules this object installed.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(g_previousHandler);
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&g_logMutex);
    return g_logLines;
}

QStringList LogCapture::linesWith(const QStringList &parts) const
{
    QStringList out;
    for (const QString &line : lines()) {
        // With an empty parts list, all_of is true for every line, so every line is returned.
        if (std::all_of(parts.begin(), parts.end(), [&](const QString &p) { return line.contains(p); }))
            out << line;
    }
    return out;
}

QByteArray greyTiff(int w, int h, uchar level)
{
    QByteArray t("II*\0", 4);
    auto put16 = [&t](quint32 v) { t.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto put32 = [&](quint32 v) { put16(v & 0xFFFF); put16(v >> 16); };
    const int entries = 9;
    // Header 8 + count 2 + 9 entries × 12 + next offset 4 = 122, where the pixel strip begins.
    const quint32 pixels = 8 + 2 + entries * 12 + 4;  // the strip follows the directory
    put32(8);
    put16(entries);
    auto entry = [&](quint32 tag, quint32 type, quint32 value) {
        put16(tag);
        put16(type);
        put32(1);
        // A SHORT value fills the first half of the 4-byte value field, padded with zero. A LONG
        // fills the whole field.
        if (type == 3) {
            put16(value);
            put16(0);
        } else {
            put32(value);
        }
    };
    // The entries go in ascending tag order, as a TIFF directory requires.
    entry(256, 4, quint32(w));                // ImageWidth
    entry(257, 4, quint32(h));                // ImageLength
    entry(258, 3, 8);                         // BitsPerSample
    entry(259, 3, 1);                         // no compression
    entry(262, 3, 1);                         // black is zero
    entry(273, 4, pixels);                    // StripOffsets
    entry(277, 3, 1);                         // SamplesPerPixel
    entry(278, 4, quint32(h));                // RowsPerStrip
    entry(279, 4, quint32(w) * quint32(h));   // StripByteCounts
    put32(0);                                 // no next directory
    t.append(QByteArray(qsizetype(w) * h, char(level)));
    return t;
}

QByteArray withLeadingMetadata(const QByteArray &jpeg, int metadataBytes)
{
    QByteArray out = jpeg.left(2);  // SOI
    const QByteArray payload(60000, 'm');
    // The whole 60000-byte payload is written each time, so the total is rounded up. For 1300 ×
    // 1024 = 1331200 bytes that is 23 segments, or 1380000 bytes. A metadataBytes of zero or less
    // writes none.
    for (int written = 0; written < metadataBytes; written += payload.size()) {
        // The length 60002 still fits the 16-bit length field of a segment.
        const int length = int(payload.size()) + 2;
        out.append(char(0xFF)).append(char(0xED)).append(char(length >> 8)).append(char(length & 0xFF));
        out.append(payload);
    }
    out.append(jpeg.mid(2));
    return out;
}

// The old limit is read before it is replaced, so the destructor can restore it.
MemoryLimit::MemoryLimit(qint64 bytes) : old_(PictureMemory::instance().limit())
{
    PictureMemory::instance().setLimit(bytes);
}

MemoryLimit::~MemoryLimit()
{
    PictureMemory::instance().setLimit(old_);
}

}  // namespace testsupport
