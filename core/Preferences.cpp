#include "Preferences.h"

#include "Util.h"
#include "imaging/Imaging.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLockFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <unistd.h>

namespace Preferences {
namespace {

QString g_appname;
QString g_folderOverride;

// Our own reverse-domain prefix, under the reserved ".invalid" top-level domain.
const char kIdentifierPrefix[] = "invalid.kestrova.";
// A store larger than this is not ours.
constexpr qint64 kMaxStoreBytes = qint64(256) * 1024 * 1024;

const QString kKind = QStringLiteral("kind");
const QString kValue = QStringLiteral("value");
const QString kPng = QStringLiteral("png");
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

// The entry stored under key when it is of the given kind; an empty object otherwise.
QJsonObject readEntry(const QString &key, const QString &kind)
{
    const QString path = storePath();
    if (path.isEmpty())
        return QJsonObject();
    QJsonObject store;
    if (loadStore(path, &store) != StoreState::Ok)
        return QJsonObject();
    const QJsonValue v = store.value(key);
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

bool writeEntry(const QString &key, const QJsonObject &entry)
{
    const QString path = storePath();
    if (path.isEmpty())
        return false;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return false;

    // Serialises the read-change-write against another running copy of the program.
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    const bool locked = lock.tryLock(2000);
    Q_UNUSED(locked);  // without the lock the write still goes ahead

    QJsonObject store;
    switch (loadStore(path, &store)) {
    case StoreState::Missing:
    case StoreState::Ok:
        break;
    case StoreState::Corrupt:
        if (!setCorruptStoreAside(path))
            return false;
        store = QJsonObject();
        break;
    case StoreState::Unreadable:
        return false;  // writing would lose what we cannot read
    }
    store.insert(key, entry);
    const QByteArray bytes = QJsonDocument(store).toJson(QJsonDocument::Indented);
    if (!writeFileAtomically(path, bytes))
        return false;
    syncFolder(folder);
    return true;
}

QString defaultFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/kestrova");
}

}  // namespace

void initprefs(const QString &name)
{
    g_appname = QLatin1String(kIdentifierPrefix) + name;
}

QString appname()
{
    return g_appname;
}

void setStoreFolder(const QString &folder)
{
    g_folderOverride = folder;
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
    const QString path = storePath();
    if (path.isEmpty())
        return false;
    QJsonObject store;
    const StoreState s = loadStore(path, &store);
    return s == StoreState::Corrupt || s == StoreState::Unreadable;
}

bool prefaddstringvalue(const QString &key, const QString &value)
{
    return writeEntry(key, QJsonObject{{kKind, kText}, {kValue, value}});
}

QString prefgetstringvalue(const QString &key)
{
    const QJsonValue v = readEntry(key, kText).value(kValue);
    return v.isString() ? v.toString() : QString();
}

bool prefaddbooleanvalue(const QString &key, bool value)
{
    return writeEntry(key, QJsonObject{{kKind, kBool}, {kValue, value}});
}

bool prefgetbooleanvalue(const QString &key, bool defaultValue)
{
    const QJsonValue v = readEntry(key, kBool).value(kValue);
    return v.isBool() ? v.toBool() : defaultValue;
}

bool prefaddpicturevalue(const QString &key, const QImage &pic)
{
    if (pic.isNull())
        return false;
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(pic))
            return false;
    }
    return writeEntry(key, QJsonObject{{kKind, kPicture}, {kPng, QString::fromLatin1(png.toBase64())}});
}

QImage prefgetpicturevalue(const QString &key)
{
    const QJsonValue v = readEntry(key, kPicture).value(kPng);
    if (!v.isString())
        return QImage();
    const auto decoded = QByteArray::fromBase64Encoding(v.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QImage();
    QImage img = imaging::decodePng(*decoded);
    if (img.isNull())
        return QImage();
    const QImage::Format want = img.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    return img.format() == want ? img : img.convertToFormat(want);
}

}  // namespace Preferences
