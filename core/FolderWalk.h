#pragma once
// The folder walk that the editor's loading and the batch sheet share. Depth first, in name
// order, hidden entries listed: a folder is walked unless its name is hidden (starts with ".")
// or it is reached again through a link inside its own tree (a link cycle is cut there); every
// other entry, the items queued included, goes to the caller's filter, which decides whether
// its path is in the results. The walk runs in steps, so that a long one can share the GUI
// thread's event loop; it touches nothing but the file system and its own queue.

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>

class FolderWalk {
public:
    // accept: for an entry that is not a folder, whether its absolute path is a result.
    explicit FolderWalk(std::function<bool(const QFileInfo &)> accept);

    // Queues a file or folder after everything queued so far (an empty path queues nothing).
    void add(const QString &path);
    // True when nothing is left to walk.
    bool done() const { return queue_.empty(); }
    // Takes up to maxEntries entries off the queue (a folder counts once, when its entries are
    // listed), stopping before the next one once maxMs milliseconds have passed when maxMs is
    // not negative. Returns the accepted paths in walk order.
    QStringList step(int maxEntries, qint64 maxMs = -1);
    // Walks to the end; the accepted paths in walk order.
    QStringList run();
    // Forgets everything still queued.
    void clear() { queue_.clear(); }

private:
    struct Item {
        QString path;
        std::shared_ptr<const QStringList> ancestors;  // canonical paths of the folders above
    };
    void walkOne(const Item &item, QStringList &found);

    std::function<bool(const QFileInfo &)> accept_;
    std::deque<Item> queue_;
};
