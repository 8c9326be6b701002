#include "Preferences.h"

#include "Logging.h"
#include "Util.h"
#include "imaging/Imaging.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Preferences {
namespace {

QString g_appname;
QString g_folderOverride;

// Our own reverse-domain prefix, under the reserved ".invalid" top-level domain.
const char kIdentifierPrefix[] = "invalid.kestrova.";
// How long a writer waits for another program's write to finish.
constexpr int kLockWaitMs = 30000;
int g_lockWaitMs = kLockWaitMs;

const QString kKind = QStringLiteral("kind");
const QString kValue = QStringLiteral("value");
const QString kPng = QStringLiteral("png");    // base64 PNG inside the JSON (older stores)
const QString kFile = QStringLiteral("file");  // the PNG file beside the JSON
const QString kText = QStringLiteral("text");
const QString kBool = QStringLiteral("bool");
const QString kPicture = QStringLiteral("picture");

enum class StoreState { Missing, Ok, Corrupt, Unreadable };

StoreState loadStore(const QString &path, QJsonObject *out)
{
    *out = QJsonObject();
    QFile f(path);
    if (!f.exists())
        return StoreState::Missing;
    if (!f.open(QIODevice::ReadOnly))
        return StoreState::Unreadable;
    if (f.size() == 0)
        return StoreState::Missing;  // nothing to keep
    if (f.size() > kMaxStoreBytes)
        return StoreState::Corrupt;
    QByteArray data;
    try {
        data = f.readAll();
    } catch (const std::bad_alloc &) {
        return StoreState::Unreadable;
    }
    if (f.error() != QFileDevice::NoError)
        return StoreState::Unreadable;
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return StoreState::Corrupt;
    *out = doc.object();
    return StoreState::Ok;
}

// The store as this program last read or wrote it: read once, by the first read after
// initprefs, and replaced by what each write stores.
struct Snapshot {
    QString path;  // the store file it is of; empty: nothing read yet
    StoreState state = StoreState::Missing;
    QJsonObject store;
};
Snapshot g_snapshot;

const Snapshot &snapshot()
{
    const QString path = storePath();
    if (g_snapshot.path != path) {
        g_snapshot = Snapshot();
        if (!path.isEmpty()) {
            g_snapshot.state = loadStore(path, &g_snapshot.store);
            g_snapshot.path = path;
        }
    }
    return g_snapshot;
}

// The entry stored under key when it is of the given kind; an empty object otherwise.
QJsonObject readEntry(const QString &key, const QString &kind)
{
    const Snapshot &read = snapshot();
    if (read.state != StoreState::Ok)
        return QJsonObject();
    const QJsonValue v = read.store.value(key);
    if (!v.isObject())
        return QJsonObject();
    const QJsonObject entry = v.toObject();
    if (entry.value(kKind).toString() != kind)
        return QJsonObject();
    return entry;
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Moves a store that cannot be parsed out of the way, keeping its bytes.
bool setCorruptStoreAside(const QString &path)
{
    const QString base = path + QStringLiteral(".corrupt-")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString target = base;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    return QFile::rename(path, target);
}

// The key as part of a file name: percent-encoded ("/" and every other character beyond
// letters, digits and "-._~"), or its SHA-1 when that is long.
QString keyFilePart(const QString &key)
{
    const QByteArray encoded = QUrl::toPercentEncoding(key);
    if (!encoded.isEmpty() && encoded.size() <= 100 && encoded != "." && encoded != "..")
        return QString::fromLatin1(encoded);
    return QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// A picture file name as an entry names it: one plain name in the store's folder, of the
// form picturePath gives ("<identifier>.<key>.png"), so that no other file is read or removed.
bool isPictureFileName(const QString &name)
{
    const QString prefix = QFileInfo(storePath()).completeBaseName() + QLatin1Char('.');
    return name.size() > prefix.size() + 4 && name.startsWith(prefix) && name.endsWith(QLatin1String(".png"))
           && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// The picture file that a stored entry names; empty when it names none (or a file not ours).
QString storedPictureFile(const QJsonValue &v)
{
    if (!v.isObject())
        return QString();
    const QJsonObject entry = v.toObject();
    if (entry.value(kKind).toString() != kPicture)
        return QString();
    const QString file = entry.value(kFile).toString();
    return isPictureFileName(file) ? file : QString();
}

// The store's lock, shared with every other running copy of the program: flock(2) on
// "<store>.lock" (Qt's QLockFile holds the same lock on the same file). Nothing is written to
// the lock file, so a full disk cannot stop the lock: the store's own write then says what
// failed. The holder removes the file when it lets go; a waiter that locked a file removed
// meanwhile takes the new one.
class StoreLock {
public:
    explicit StoreLock(const QString &path) : path_(QFile::encodeName(path)) {}
    ~StoreLock()
    {
        if (fd_ >= 0) {
            ::unlink(path_.constData());
            ::close(fd_);  // lets go
        }
    }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;

    // Waits up to waitMs for the lock; false with the reason in *error.
    bool lock(int waitMs, QString *error)
    {
        QElapsedTimer waited;
        waited.start();
        for (int pause = 1;; pause = std::min(pause * 2, 50)) {
            const int fd = ::open(path_.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0) {
                *error = QStringLiteral("the lock file %1 cannot be opened: %2")
                             .arg(QFile::decodeName(path_), qt_error_string(errno));
                return false;
            }
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                struct stat held, named;
                if (::fstat(fd, &held) == 0 && ::stat(path_.constData(), &named) == 0 && held.st_dev == named.st_dev
                    && held.st_ino == named.st_ino) {
                    fd_ = fd;
                    return true;
                }
                ::close(fd);  // the holder before us removed it: take the one there now
                continue;
            }
            const int err = errno;
            ::close(fd);
            if (err != EWOULDBLOCK && err != EINTR) {
                *error = QStringLiteral("the lock file %1 cannot be locked: %2")
                             .arg(QFile::decodeName(path_), qt_error_string(err));
                return false;
            }
            if (waited.elapsed() >= waitMs) {
                *error = QStringLiteral("the store is locked by another program (waited %1 ms)").arg(waited.elapsed());
                return false;
            }
            QThread::msleep(ulong(pause));
        }
    }

private:
    QByteArray path_;
    int fd_ = -1;
};

QString defaultFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/kestrova");
}

}  // namespace

void Changes::addString(const QString &key, const QString &value)
{
    Entry e;
    e.key = key;
    e.kind = kText;
    e.text = value;
    entries_ << e;
}

void Changes::addBoolean(const QString &key, bool value)
{
    Entry e;
    e.key = key;
    e.kind = kBool;
    e.boolean = value;
    entries_ << e;
}

bool Changes::addPicture(const QString &key, const QImage &pic)
{
    if (pic.isNull())
        return false;
    // The reader decodes with the decoders' limits: a picture beyond them would never come back.
    if (pic.width() > imaging::kMaxSide || pic.height() > imaging::kMaxSide
        || qint64(pic.width()) * pic.height() > imaging::kMaxPixels) {
        qCWarning(lcCore) << "the picture for" << key << "is too large to be stored:" << pic.size();
        return false;
    }
    Entry e;
    e.key = key;
    e.kind = kPicture;
    try {
        QBuffer buffer(&e.png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(pic)) {
            qCWarning(lcCore) << "the picture for" << key << "cannot be encoded:" << writer.errorString();
            return false;
        }
    } catch (const std::bad_alloc &) {
        qCWarning(lcCore) << "no memory to encode the picture for" << key;
        return false;
    }
    if (e.png.size() > kMaxStoreBytes) {
        qCWarning(lcCore) << "the picture for" << key << "is too large to be stored:" << e.png.size() << "bytes";
        return false;
    }
    entries_ << e;
    return true;
}

bool Changes::commit() const
{
    if (entries_.isEmpty())
        return true;
    const QString path = storePath();
    if (path.isEmpty())
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        qCWarning(lcCore) << "cannot make the settings folder" << folder;
        return false;
    }

    // Serialises the read-change-write against every other writer of this store.
    StoreLock lock(path + QStringLiteral(".lock"));
    QString lockError;
    if (!lock.lock(g_lockWaitMs, &lockError)) {
        qCWarning(lcCore).noquote() << "settings not saved:" << lockError;
        return false;
    }

    QJsonObject store;
    bool corrupt = false;
    switch (loadStore(path, &store)) {
    case StoreState::Missing:
    case StoreState::Ok:
        break;
    case StoreState::Corrupt:
        corrupt = true;  // set aside below, just before the new store is written
        store = QJsonObject();
        break;
    case StoreState::Unreadable:
        qCWarning(lcCore) << "settings not saved: the store cannot be read";
        return false;  // writing would lose what we cannot read
    }

    QStringList superseded;  // picture files that no entry names any more
    QList<const Entry *> pictures;
    for (const Entry &e : entries_) {
        const QString oldFile = storedPictureFile(store.value(e.key));
        QJsonObject entry{{kKind, e.kind}};
        if (e.kind == kPicture) {
            const QString file = QFileInfo(picturePath(e.key)).fileName();
            entry.insert(kFile, file);
            pictures << &e;
            if (!oldFile.isEmpty() && oldFile != file)
                superseded << oldFile;
        } else {
            entry.insert(kValue, e.kind == kBool ? QJsonValue(e.boolean) : QJsonValue(e.text));
            if (!oldFile.isEmpty())
                superseded << oldFile;
        }
        store.insert(e.key, entry);
    }
    const QByteArray bytes = QJsonDocument(store).toJson(QJsonDocument::Indented);
    if (bytes.size() > kMaxStoreBytes) {
        qCWarning(lcCore) << "settings not saved: the store would be larger than the reader takes";
        return false;
    }

    // Picture files first: the JSON names them only once they are complete. (A picture file
    // written when the JSON then fails is the new picture under its key's name: a store that
    // named that file already shows it.)
    for (const Entry *e : pictures) {
        if (!writeFileAtomically(picturePath(e->key), e->png))
            return false;
    }
    if (corrupt && !setCorruptStoreAside(path)) {
        qCWarning(lcCore) << "settings not saved: the unreadable store cannot be set aside";
        return false;
    }
    if (!writeFileAtomically(path, bytes))
        return false;  // the old store stays whole; the write's warning says what failed
    syncFolder(folder);
    // What this program reads from now on: the store as written, others' keys included.
    g_snapshot.path = path;
    g_snapshot.state = StoreState::Ok;
    g_snapshot.store = store;

    for (const QString &file : superseded) {
        bool named = false;
        for (auto it = store.constBegin(); it != store.constEnd() && !named; ++it)
            named = storedPictureFile(it.value()) == file;
        if (!named)
            QFile::remove(QDir(folder).filePath(file));
    }
    return true;
}

void initprefs(const QString &name)
{
    g_appname = QLatin1String(kIdentifierPrefix) + name;
    g_snapshot = Snapshot();  // the next read reads the store
}

QString appname()
{
    return g_appname;
}

void setStoreFolder(const QString &folder)
{
    g_folderOverride = folder;
    g_snapshot = Snapshot();
}

void setLockWait(int ms)
{
    g_lockWaitMs = ms < 0 ? kLockWaitMs : ms;
}

QString storeFolder()
{
    return g_folderOverride.isEmpty() ? defaultFolder() : g_folderOverride;
}

QString storePath()
{
    if (g_appname.isEmpty())
        return QString();
    // The identifier becomes one file name.
    QString file = g_appname;
    file.replace(QLatin1Char('/'), QLatin1Char('_'));
    return storeFolder() + QLatin1Char('/') + file + QStringLiteral(".json");
}

bool isCorrupt()
{
    const StoreState s = snapshot().state;
    return s == StoreState::Corrupt || s == StoreState::Unreadable;
}

QString picturePath(const QString &key)
{
    const QString path = storePath();
    if (path.isEmpty())
        return QString();
    return path.chopped(int(sizeof(".json") - 1)) + QLatin1Char('.') + keyFilePart(key) + QStringLiteral(".png");
}

bool prefaddstringvalue(const QString &key, const QString &value)
{
    Changes c;
    c.addString(key, value);
    return c.commit();
}

QString prefgetstringvalue(const QString &key)
{
    const QJsonValue v = readEntry(key, kText).value(kValue);
    return v.isString() ? v.toString() : QString();
}

bool prefaddbooleanvalue(const QString &key, bool value)
{
    Changes c;
    c.addBoolean(key, value);
    return c.commit();
}

bool prefgetbooleanvalue(const QString &key, bool defaultValue)
{
    const QJsonValue v = readEntry(key, kBool).value(kValue);
    return v.isBool() ? v.toBool() : defaultValue;
}

bool prefaddpicturevalue(const QString &key, const QImage &pic)
{
    Changes c;
    return c.addPicture(key, pic) && c.commit();
}

QImage prefgetpicturevalue(const QString &key)
{
    const QJsonObject entry = readEntry(key, kPicture);
    QByteArray png;
    if (entry.contains(kFile)) {
        const QString file = storedPictureFile(entry);
        if (file.isEmpty())
            return QImage();
        QFile f(QDir(storeFolder()).filePath(file));
        if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxStoreBytes)
            return QImage();
        try {
            png = f.readAll();
        } catch (const std::bad_alloc &) {
            return QImage();
        }
    } else {
        // Older stores keep the PNG bytes inside the JSON, as base64.
        const QJsonValue v = entry.value(kPng);
        if (!v.isString())
            return QImage();
        const auto decoded = QByteArray::fromBase64Encoding(v.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            return QImage();
        png = *decoded;
    }
    QImage img = imaging::decodePng(png);
    if (img.isNull())
        return QImage();
    const QImage::Format want = img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    return img.format() == want ? img : img.convertToFormat(want);
}

}  // namespace Preferences
