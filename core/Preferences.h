#pragma once
// The user's settings between runs: one JSON file per user under the XDG config folder,
// ~/.config/kestrova/<identifier>.json, the identifier being "invalid.kestrova." followed by
// the name given to initprefs (a reverse-domain prefix under the reserved ".invalid" domain).
//
// Every value is stored with its kind (text, Boolean, picture); reading a key as another kind
// gives the fallback. Nothing is cached: every read reads the file, every write reads it,
// changes one key and replaces the file atomically (temporary file, sync, rename, folder sync).
//
// A store file that cannot be parsed reads as empty (every read gives its fallback) and is
// never replaced silently: before the first write it is renamed aside to
// "<file>.corrupt-<yyyyMMdd-hhmmss>", so its bytes are kept. A store that cannot be written
// loses the write without a message.
//
// Main thread only.

#include <QImage>
#include <QString>

namespace Preferences {

// Opens the store for the application name (replaces an earlier one).
void initprefs(const QString &name);
// The application identifier, empty until initprefs.
QString appname();

// The folder that holds the store files; empty restores the default (the XDG config folder's
// "kestrova" folder). For tests.
void setStoreFolder(const QString &folder);
QString storeFolder();
// The store file in use; empty until initprefs.
QString storePath();
// True when the store file exists but cannot be read as a store.
bool isCorrupt();

// Writes return true when the value is durably stored; callers may ignore the result.
bool prefaddstringvalue(const QString &key, const QString &value);
QString prefgetstringvalue(const QString &key);            // "" when missing or not a text
bool prefaddbooleanvalue(const QString &key, bool value);
bool prefgetbooleanvalue(const QString &key, bool defaultValue);
// A null picture writes nothing and leaves the stored value.
bool prefaddpicturevalue(const QString &key, const QImage &pic);
QImage prefgetpicturevalue(const QString &key);            // null when missing, not a picture or undecodable

}  // namespace Preferences
