#pragma once
// Small helpers shared by every layer: number conversions with one rounding rule, the
// framework-style Val/Str/Format, new white pictures, file dates and safe file writing.

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>

// Double to Integer, the one rule everywhere: round to nearest, half away from zero;
// NaN gives 0; values beyond the 32-bit range saturate.
// Despite the name it rounds: Int(2.7) is 3, never the truncated 2.
int Int(double v);

// The leading decimal number of a text: "12ab" -> 12, " -5" -> -5, "3.5" -> 3.5, "abc" -> 0.
double Val(const QString &text);
// Decimal text of an integer.
QString Str(qint64 v);
// Formats a number with a pattern of the "###,###.##" kind: thousands grouped with "," when
// the pattern has a ",", at most as many decimals as the pattern has "#" after its ".",
// trailing zeros and a lone "." dropped. Format(1269.531, "###,###.##") == "1,269.53".
QString Format(double v, const QString &pattern);

// A new picture of w by h, Format_RGB32, filled white; a null image when w or h < 1, when it
// is larger than the decoders' limits (imaging::kMaxSide, imaging::kMaxPixels) or the memory
// cannot be had.
QImage newPicture(int w, int h);

// A file's date to the nanosecond, as the file system keeps it (stat's st_mtim). Made from a
// QDateTime (a date the program makes, such as now) it is to the millisecond. Invalid dates
// order before every valid one.
class FileDate {
public:
    FileDate() = default;  // invalid
    FileDate(const QDateTime &date);  // NOLINT: implicit, dates the program makes are QDateTimes
    static FileDate fromTime(qint64 seconds, int nanoseconds);

    bool isValid() const { return valid_; }
    qint64 seconds() const { return seconds_; }
    int nanoseconds() const { return nanoseconds_; }  // 0..999999999
    // The date to the millisecond (what QDateTime holds); invalid for an invalid date.
    QDateTime toDateTime() const;

    friend bool operator==(const FileDate &, const FileDate &) = default;
    friend auto operator<=>(const FileDate &, const FileDate &) = default;

private:
    bool valid_ = false;
    qint64 seconds_ = 0;
    int nanoseconds_ = 0;
};

// The date a written file takes from its source ("creation date"): the file's modification
// time to the nanosecond, the date that file managers show and the one setFileCreationDate
// writes (Linux keeps no settable birth time; reading one while writing the other would lose
// the date the user sees). Invalid when the file does not exist.
FileDate fileCreationDate(const QString &path);
// Sets the date, to the nanosecond, as the file's modification time; the access time stays. A
// link at path is never followed. False on failure (with a warning in the core log).
bool setFileCreationDate(const QString &path, const FileDate &date);

// Turns an entry's name into one path component: "/" and NUL become "_"; "." and ".." and
// the empty name give an empty result (refused).
QString safeFileName(const QString &name);

// Writes data to path: a temporary file in the same folder, written unbuffered and synced, is
// renamed over path. On any failure (no permission, a full disk, a file size limit) the old
// file is untouched, no partial file stays, false is returned with the reason in *error, and a
// warning goes to the core log.
// - A symbolic link at path is replaced by the new file; its target is never written.
// - An existing regular file's permissions are kept; a new file gets 0666 less the umask.
// - The temporary file is named ".<name>.kestrova-XXXXXX" (hidden, six letters or digits) and
//   is locked while it is written. Before writing, such files left in the folder by a writer
//   that was killed (none holds their lock) are removed; nothing else is touched.
// Any thread.
bool writeFileAtomically(const QString &path, const QByteArray &data, QString *error = nullptr);

// True when name has the form of the temporary files above.
bool isKestrovaTempName(const QString &name);
// Removes the leftover temporary files of writeFileAtomically from folder (see above);
// returns how many were removed.
int removeLeftoverTempFiles(const QString &folder);

// Makes a file size limit (RLIMIT_FSIZE) end a write with an error instead of the process:
// ignores SIGXFSZ, so that write() returns EFBIG. The program calls it at start-up, after the
// decoders' initialisation (GraphicsMagick installs a handler that ends the process, and
// keeps a disposition already set to "ignore").
void ignoreFileSizeSignal();
