/*
 * Number conversions with one rounding rule, decimal parsing and pattern formatting, white-picture
 * allocation, nanosecond file dates read with stat and written with utimensat, and atomic file
 * writing. writeFileAtomically first calls removeLeftoverTempFiles on the target's folder, then
 * makes its own temporary file. Both sides rely on the same name test (isTempNameBytes) and the
 * same lock rule: a writer holds an exclusive flock on its temporary file from creation until the
 * rename, and a cleaner removes only files whose lock it can take at once.
 */
#include "Util.h"

#include "Logging.h"
#include "imaging/Imaging.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

int Int(double v)
{
    if (std::isnan(v))
        return 0;
    const double r = std::round(v);  // halves go away from zero
    // INT_MAX and INT_MIN are exact as doubles, so 3e9 gives INT_MAX instead of an int conversion
    // out of range.
    if (r >= double(INT_MAX))
        return INT_MAX;
    if (r <= double(INT_MIN))
        return INT_MIN;
    return int(r);
}

double Val(const QString &text)
{
    const int n = int(text.size());
    int i = 0;
    while (i < n && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    const int start = i;
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    int digits = 0;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && text[i] >= u'0' && text[i] <= u'9') {
            ++i;
            ++digits;
        }
    }
    // A lone sign or dot has no digits and gives 0, while ".5" has one digit and parses as 0.5.
    if (digits == 0)
        return 0;
    // An exponent counts only when digits follow it ("2e" is 2, "2e3" is 2000).
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        int j = i + 1;
        if (j < n && (text[j] == u'+' || text[j] == u'-'))
            ++j;
        int expDigits = 0;
        while (j < n && text[j] >= u'0' && text[j] <= u'9') {
            ++j;
            ++expDigits;
        }
        if (expDigits > 0)
            i = j;
    }
    bool ok = false;
    // Only the scanned span is converted: for " 2e3x", start is 1 and i stops at 4, so "2e3" gives
    // 2000.
    const double v = text.mid(start, i - start).toDouble(&ok);
    return ok ? v : 0;
}

QString Str(qint64 v)
{
    return QString::number(v);
}

QString Format(double v, const QString &pattern)
{
    if (!std::isfinite(v))
        return QString::number(v);
    const qsizetype dot = pattern.indexOf(u'.');
    const QString intPart = dot < 0 ? pattern : pattern.left(dot);
    const QString fracPart = dot < 0 ? QString() : pattern.mid(dot + 1);
    const bool group = intPart.contains(u',');
    // Every '#' or '0' after the dot allows one more decimal, and a '0' makes all decimals up to
    // it compulsory: "##" gives at most 2 and at least 0, "0.00" gives 2 and 2.
    int maxDecimals = 0, minDecimals = 0;
    for (QChar c : fracPart) {
        if (c == u'#') {
            ++maxDecimals;
        } else if (c == u'0') {
            ++maxDecimals;
            minDecimals = maxDecimals;
        }
    }

    // Format(1269.531, "###,###.##") gives "1269.53" here. Trailing zeros beyond the minimum are
    // then chopped, so 2.5 with "#.##" goes from "2.50" to "2.5".
    QString text = QString::number(std::fabs(v), 'f', maxDecimals);
    QString whole = text, frac;
    if (const qsizetype p = text.indexOf(u'.'); p >= 0) {
        whole = text.left(p);
        frac = text.mid(p + 1);
    }
    while (frac.size() > minDecimals && frac.endsWith(u'0'))
        frac.chop(1);
    if (group) {
        // Commas go in from the right: "1234567" becomes "1234,567" at p=4, then "1,234,567" at
        // p=1.
        for (qsizetype p = whole.size() - 3; p > 0; p -= 3)
            whole.insert(p, u',');
    }
    QString out = whole;
    if (!frac.isEmpty())
        out += u'.' + frac;
    // A minus sign is shown only when a non-zero digit is: Format(-0.004, "#.##") rounds to
    // "0.00", is trimmed to "0", and stays unsigned.
    const bool zero = std::none_of(out.cbegin(), out.cend(), [](QChar c) { return c >= u'1' && c <= u'9'; });
    if (v < 0 && !zero)
        out.prepend(u'-');
    return out;
}

QImage newPicture(int w, int h)
{
    // The limits are checked before any allocation, and the product is taken in 64 bits so that
    // two large sides cannot overflow.
    if (w < 1 || h < 1 || w > imaging::kMaxSide || h > imaging::kMaxSide
        || qint64(w) * h > imaging::kMaxPixels)
        return QImage();
    try {
        QImage img = imaging::allocateImage(w, h, QImage::Format_RGB32);
        if (img.isNull())
            return QImage();
        img.fill(Qt::white);
        return img;
    } catch (const std::bad_alloc &) {
        return QImage();
    }
}

FileDate::FileDate(const QDateTime &date)
{
    if (!date.isValid())
        return;
    const qint64 ms = date.toMSecsSinceEpoch();
    // The division rounds down for dates before the epoch: ms = -1 gives seconds (-1 - 999) / 1000
    // = -1, leaving 999 ms, that is 999000000 ns.
    const qint64 seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;  // rounded down
    *this = fromTime(seconds, int((ms - seconds * 1000) * 1000000));
}

FileDate FileDate::fromTime(qint64 seconds, int nanoseconds)
{
    FileDate d;
    d.valid_ = true;
    // Nanoseconds are brought into 0..999999999: fromTime(10, -1) gives 10 seconds and -1 ns, then
    // 9 seconds and 999999999 ns.
    d.seconds_ = seconds + nanoseconds / 1000000000;
    d.nanoseconds_ = nanoseconds % 1000000000;
    if (d.nanoseconds_ < 0) {
        d.nanoseconds_ += 1000000000;
        --d.seconds_;
    }
    return d;
}

QDateTime FileDate::toDateTime() const
{
    if (!valid_)
        return QDateTime();
    // Nanoseconds below the millisecond are dropped.
    return QDateTime::fromMSecsSinceEpoch(seconds_ * 1000 + nanoseconds_ / 1000000);
}

FileDate fileCreationDate(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return FileDate();
    return FileDate::fromTime(qint64(st.st_mtim.tv_sec), int(st.st_mtim.tv_nsec));
}

bool setFileCreationDate(const QString &path, const FileDate &date)
{
    if (!date.isValid())
        return false;
    struct timespec times[2];
    // With UTIME_OMIT the tv_sec value is ignored.
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = time_t(date.seconds());
    times[1].tv_nsec = long(date.nanoseconds());
    if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        qCWarning(lcCore).noquote() << "cannot set the date of" << path << ":" << qt_error_string(errno);
        return false;
    }
    return true;
}

QString safeFileName(const QString &name)
{
    QString out = name;
    out.replace(u'/', u'_');
    out.replace(QChar(0), u'_');
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        return QString();
    return out;
}

namespace {

const char kTempMark[] = ".kestrova-";
constexpr int kTempRandom = 6;
// A file name may have this many bytes (NAME_MAX on Linux file systems).
constexpr int kMaxNameBytes = 255;

bool isTempChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ".<something>.kestrova-XXXXXX", on the file name's bytes.
bool isTempNameBytes(const char *name)
{
    const size_t n = std::strlen(name);
    const size_t mark = sizeof(kTempMark) - 1;
    // The shortest match is a dot, one name byte, the mark (its length excludes the literal's NUL)
    // and the six random characters.
    if (n < 1 + 1 + mark + kTempRandom || name[0] != '.')
        return false;
    const char *tail = name + n - kTempRandom;
    if (std::memcmp(tail - mark, kTempMark, mark) != 0)
        return false;
    return std::all_of(tail, tail + kTempRandom, isTempChar);
}

QString errnoText(int err)
{
    return qt_error_string(err);
}

}  // namespace

bool isKestrovaTempName(const QString &name)
{
    return isTempNameBytes(QFile::encodeName(name).constData());
}

int removeLeftoverTempFiles(const QString &folder)
{
    const QByteArray dirPath = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
    const int dirFd = ::open(dirPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    while (const dirent *e = ::readdir(dir)) {
        // Names are compared as raw bytes, so names not valid in the local encoding are still
        // matched.
        if (!isTempNameBytes(e->d_name))
            continue;
        // Only a regular file (never a link or a folder) that no writer holds locked: a writer
        // keeps its temporary file locked from its creation until the rename.
        const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened, named;
        // The lock is tried without waiting, so a held lock means a live writer and the file is
        // skipped. fstatat then checks that the name still points at the opened file (same device
        // and inode) before unlinking, so a file put under that name in between is not removed.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(dirFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == opened.st_dev
            && named.st_ino == opened.st_ino && ::unlinkat(dirFd, e->d_name, 0) == 0) {
            ++removed;
            qCDebug(lcCore).noquote() << "removed a leftover temporary file" << QFile::decodeName(e->d_name)
                                      << "in" << folder;
        }
        ::close(fd);  // releases the lock
    }
    ::closedir(dir);  // closes dirFd
    return removed;
}

bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        qCWarning(lcCore).noquote() << "cannot write" << path << ":" << reason;
        return false;
    };
    if (target.fileName().isEmpty())
        return fail(QStringLiteral("No file name."));

    removeLeftoverTempFiles(folder);

    // The temporary name carries the target's name, cut to fit a file name (at a character).
    QByteArray name = QFile::encodeName(target.fileName());
    // With the 10-byte mark and 6 random characters this leaves 255 - 1 - 10 - 6 = 238 bytes for
    // the name.
    const int room = kMaxNameBytes - 1 - int(sizeof(kTempMark) - 1) - kTempRandom;
    if (name.size() > room) {
        int cut = room;
        // The cut steps back over UTF-8 continuation bytes (10xxxxxx), so it lands on the first
        // byte of a character and truncate drops that character whole.
        while (cut > 0 && (uchar(name[cut]) & 0xC0) == 0x80)
            --cut;  // not inside a UTF-8 sequence
        name.truncate(cut);
    }
    const QByteArray folderBytes = QFile::encodeName(folder) + '/';
    const QByteArray finalPath = QFile::encodeName(target.absoluteFilePath());

    // An existing regular file keeps its permissions; a link is not followed for them.
    mode_t mode = 0666;
    struct stat old;
    // lstat reads the link itself, so a link at the target leaves keepMode false and the new file
    // gets 0666.
    const bool keepMode = ::lstat(finalPath.constData(), &old) == 0 && S_ISREG(old.st_mode);

    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray tempPath;
    int fd = -1;
    // Up to 100 random names are tried: EEXIST moves on to another name, any other open error
    // fails at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        QByteArray random(kTempRandom, 'x');
        for (char &c : random)
            c = kChars[QRandomGenerator::global()->bounded(int(sizeof(kChars) - 1))];
        tempPath = folderBytes + '.' + name + kTempMark + random;
        // O_EXCL: never an existing file or link. The mode is filtered by the umask.
        fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(errnoText(errno));
        }
        // Locked before anything is written, so that a cleaner elsewhere leaves it alone; a
        // cleaner that came between the creation and the lock has unlinked it: take another.
        struct stat st;
        // A link count of 0 means a cleaner unlinked the file between open and flock, so the
        // descriptor is closed and another name is tried.
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return fail(QStringLiteral("No temporary file could be made."));

    // The temporary name is unlinked before its descriptor is closed, so no partial file is left
    // behind.
    auto abandon = [&](int err) {
        ::unlink(tempPath.constData());
        ::close(fd);
        return fail(errnoText(err));
    };
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    if (keepMode && ::fchmod(fd, old.st_mode & 07777) != 0)
        return abandon(errno);

    // Plain write(2) calls: a short write (full disk, file size limit) is seen at once.
    const char *p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        // Each call writes at most 1 GiB.
        const ssize_t n = ::write(fd, p, size_t(std::min<qint64>(left, qint64(1) << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon(errno);
        }
        // A write of zero bytes is treated as EIO, so the loop cannot spin forever without
        // progress.
        if (n == 0)
            return abandon(EIO);
        p += n;
        left -= n;
    }
    // The data is synced before the rename, so the name never points at a file whose data is not
    // yet on disk.
    if (::fsync(fd) != 0)
        return abandon(errno);
    // rename(2) replaces the name itself: a link at the target is replaced, never followed.
    if (::rename(tempPath.constData(), finalPath.constData()) != 0)
        return abandon(errno);
    ::close(fd);  // releases the lock
    return true;
}

void ignoreFileSizeSignal()
{
    struct sigaction sa;
    // The old disposition is not kept (nullptr), and the empty mask blocks no other signal during
    // the handler.
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGXFSZ, &sa, nullptr);
}
