#pragma once
// The user's settings between runs: one JSON file per user under the XDG config folder,
// ~/.config/kestrova/<identifier>.json, the identifier being "invalid.kestrova." followed by
// the name given to initprefs (a reverse-domain prefix under the reserved ".invalid" domain).
//
// Every value is stored with its kind (text, Boolean, picture); reading a key as another kind
// gives the fallback. A picture is a PNG file beside the JSON file,
// "<identifier>.<key>.png" (the key percent-encoded), which its entry names; stores that
// still hold a picture as base64 inside the JSON are read as before.
//
// The store is read once: the first read after initprefs (or setStoreFolder) reads the file
// into memory, and every read answers from there. Every write is one read-change-write of the
// store under its lock ("<store>.lock", shared with every other running copy of the program):
// the writer waits for the lock, reads the file again (so that keys another program wrote
// meanwhile are kept), changes its keys and replaces the files atomically (temporary file,
// sync, rename, folder sync); what it wrote is then what reads answer. A write that cannot
// take the lock, cannot be written (a full disk: the old store stays whole), or whose result
// the reader would refuse (a file above kMaxStoreBytes, a picture above the decoders' limits),
// writes nothing, returns false and leaves a warning in the core log that says what failed.
//
// A store file that cannot be parsed reads as empty (every read gives its fallback) and is
// never replaced silently: before the first write it is renamed aside to
// "<file>.corrupt-<yyyyMMdd-hhmmss>", so its bytes are kept.
//
// Main thread only (the lock file also serialises writers in one process).

#include <QImage>
#include <QList>
#include <QString>

namespace Preferences {

// A store or picture file larger than this is not read, and not written.
constexpr qint64 kMaxStoreBytes = qint64(256) * 1024 * 1024;

// Opens the store for the application name (replaces an earlier one).
void initprefs(const QString &name);
// The application identifier, empty until initprefs.
QString appname();

// The folder that holds the store files; empty restores the default (the XDG config folder's
// "kestrova" folder). For tests.
void setStoreFolder(const QString &folder);
QString storeFolder();
// How long a write waits for the store's lock: ms, or the default (30 s) when negative. For
// tests.
void setLockWait(int ms);
// The store file in use; empty until initprefs.
QString storePath();
// The file that holds the picture stored under key; empty until initprefs.
QString picturePath(const QString &key);
// True when the store file exists but could not be read as a store (as read, or last written).
bool isCorrupt();

// Several writes made in one locked read-change-write of the store, so that keys another
// program wrote meanwhile are kept and no one else's write comes between them.
class Changes {
public:
    void addString(const QString &key, const QString &value);
    void addBoolean(const QString &key, bool value);
    // Encodes the picture now (outside the lock). A null picture adds nothing; a picture the
    // reader would refuse (above the decoders' limits, a PNG above kMaxStoreBytes) or that
    // cannot be encoded adds nothing and gives false.
    bool addPicture(const QString &key, const QImage &pic);
    bool isEmpty() const { return entries_.isEmpty(); }
    // Writes every change, or none: true when all are durably stored. An empty set writes
    // nothing and gives true.
    bool commit() const;

    struct Entry {
        QString key;
        QString kind;
        QString text;
        bool boolean = false;
        QByteArray png;
    };

private:
    QList<Entry> entries_;
};

// Single writes (each one a Changes of one entry); callers may ignore the result.
bool prefaddstringvalue(const QString &key, const QString &value);
QString prefgetstringvalue(const QString &key);            // "" when missing or not a text
bool prefaddbooleanvalue(const QString &key, bool value);
bool prefgetbooleanvalue(const QString &key, bool defaultValue);
// A null picture writes nothing and leaves the stored value.
bool prefaddpicturevalue(const QString &key, const QImage &pic);
QImage prefgetpicturevalue(const QString &key);            // null when missing, not a picture or undecodable

}  // namespace Preferences
