/*
 * Runs the walk from a queue: add() appends roots, and step() or run() pops items one at a time
 * into walkOne. walkOne either filters a file or replaces a folder by its entries at the queue's
 * front. Each queued item carries the canonical paths of the folders above it, shared by all
 * siblings, and that list is how a link back into the walked tree is detected.
 */
#include "core/FolderWalk.h"

#include "core/Logging.h"

#include <QDir>
#include <QElapsedTimer>

#include <iterator>
#include <utility>

FolderWalk::FolderWalk(std::function<bool(const QFileInfo &)> accept) : accept_(std::move(accept)) {}

void FolderWalk::add(const QString &path)
{
    if (path.isEmpty())
        return;
    queue_.push_back(Item{QFileInfo(path).absoluteFilePath(), std::make_shared<const QStringList>()});
}

QStringList FolderWalk::step(int maxEntries, qint64 maxMs)
{
    QStringList found;
    QElapsedTimer clock;
    clock.start();
    int handled = 0;
    // The clock is checked before each item, so a maxMs of 0, like a maxEntries of 0 or less,
    // handles nothing. One slow folder listing can still run past maxMs.
    while (!queue_.empty() && handled < maxEntries && (maxMs < 0 || clock.elapsed() < maxMs)) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        walkOne(item, found);
        ++handled;
    }
    return found;
}

QStringList FolderWalk::run()
{
    QStringList found;
    while (!queue_.empty()) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        walkOne(item, found);
    }
    return found;
}

void FolderWalk::walkOne(const Item &item, QStringList &found)
{
    const QFileInfo fi(item.path);
    if (!fi.isDir()) {
        // With no filter set, nothing is ever accepted.
        if (accept_ && accept_(fi))
            found.append(fi.absoluteFilePath());
        return;
    }
    // Invisible: a name that starts with ".".
    if (fi.isHidden() || fi.fileName().startsWith(QLatin1Char('.'))) {
        qCDebug(lcCore).noquote() << "skipped the folder" << item.path << ": hidden";
        return;
    }
    const QString canonical = fi.canonicalFilePath();
    if (canonical.isEmpty() || item.ancestors->contains(canonical)) {
        qCDebug(lcCore).noquote() << "skipped the folder" << item.path
                                  << (canonical.isEmpty() ? ": it is gone" : ": a link back into a folder being walked");
        return;
    }
    // Only logged: the listing below still runs, and the folder is still recorded as an ancestor
    // of its entries.
    if (!fi.isReadable() || !fi.isExecutable())
        qCDebug(lcCore).noquote() << "cannot list the folder" << item.path << ": no permission";
    // One copy of the chain per folder, shared by every child queued from it.
    auto chain = std::make_shared<QStringList>(*item.ancestors);
    chain->append(canonical);
    std::shared_ptr<const QStringList> ancestors = std::move(chain);
    const QFileInfoList entries = QDir(fi.absoluteFilePath())
                                      .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                         QDir::NoDotAndDotDot,
                                                     QDir::Name);
    // Depth first: the folder's entries go before everything queued after it.
    std::deque<Item> children;
    for (const QFileInfo &entry : entries)
        children.push_back(Item{entry.absoluteFilePath(), ancestors});
    // Inserted as one block, so the children keep their name order ahead of the siblings queued
    // earlier.
    queue_.insert(queue_.begin(), std::make_move_iterator(children.begin()), std::make_move_iterator(children.end()));
}
