// The full pictures behind the preview: the selected entry's, decoded on the thread pool when
// it is not at hand, and those kept beside it (its two neighbours, decoded ahead, and the entry
// just left), each with the last rendering shown for it, so that moving through the list and
// straight back seldom waits; and the pictures of entries that a waiting command was given
// for, kept until it has run. Each holds its memory from PictureMemory: the selected entry's
// and those commands wait for as memory a person waits for, the others' as memory kept for
// speed, given up when asked.

#include "editor/Editor.h"

#include "core/MemoryEstimate.h"
#include "core/PictureStuff.h"
#include "core/Render.h"
#include "editor/mytext.h"
#include "imaging/Imaging.h"
#include "imaging/Threads.h"

#include <QFileInfo>
#include <QtConcurrent>

#include <algorithm>

namespace {

bool fileBacked(const pictureItem &item) { return item.pimage.isNull() && !item.file.isEmpty(); }

}  // namespace

int Editor::keptIndex(const std::shared_ptr<pictureItem> &item) const
{
    for (size_t i = 0; i < kept_.size(); ++i) {
        if (kept_[i].item.lock() != item)
            continue;
        // A decoded picture stands for the file only while the file is unchanged.
        if (fileBacked(*item) && !kept_[i].watcher && !kept_[i].pending.isActive()) {
            const QFileInfo fi(item->file);
            if (fi.lastModified() != kept_[i].modified || fi.size() != kept_[i].size)
                return -1;
        }
        return int(i);
    }
    return -1;
}

void Editor::dropKept(const std::function<bool(const KeptPicture &)> &match)
{
    // Taken out of the list first and what still shows of them counted, and only then let go:
    // memory given back before that would be handed to a waiting request while the window
    // still holds those pictures.
    std::vector<KeptPicture> gone;
    for (auto it = kept_.begin(); it != kept_.end();) {
        if (match(*it)) {
            gone.push_back(std::move(*it));
            it = kept_.erase(it);
        } else {
            ++it;
        }
    }
    countShownPictures();
}

int Editor::addKept(const std::shared_ptr<pictureItem> &item)
{
    dropKept([&](const KeptPicture &k) { return k.item.lock() == item; });
    KeptPicture k;
    k.id = ++keptSerial_;
    k.item = item;
    if (fileBacked(*item)) {
        const QFileInfo fi(item->file);
        k.modified = fi.lastModified();
        k.size = fi.size();
    }
    kept_.push_back(std::move(k));
    return int(kept_.size()) - 1;
}

void Editor::startDecode(int index, DecodeFor why)
{
    KeptPicture &k = kept_[size_t(index)];
    const auto item = k.item.lock();
    if (!item || k.watcher)
        return;
    const QString file = item->file;
    if (!k.lease) {
        // Asked for first: a neighbour's decode only where it fits, the selected entry's
        // making what is kept for speed give way (and alone over the limit if it must).
        const PictureMemory::Need need =
            why == DecodeFor::Neighbour ? PictureMemory::Need::Optional : PictureMemory::Need::Wanted;
        if (k.pending.isActive() && k.pendingNeed == need)
            return;  // memoryForDecode follows
        const quint64 id = k.id;
        k.lease = PictureMemory::instance().ask(
            decodeMemoryEstimate(file), need, this,
            [this, id](PictureMemory::Lease lease) { memoryForDecode(id, std::move(lease)); }, &k.pending);
        if (!k.lease) {
            k.pendingNeed = need;
            if (need == PictureMemory::Need::Optional)
                imaging::releaseKeptPictureMemory();  // memory kept ahead gives way to a wanted picture
            return;
        }
    }
    k.pending.withdraw();
    // The decode holds the memory until it ends, even when the entry is no longer kept. One
    // given up before a pool thread took it up never runs, and its memory goes back at once;
    // so does a finished picture nobody handled.
    struct Job {
        std::atomic_bool claimed{false};  // by the pool thread that runs it, or by giving it up
        PictureMemory::Lease lease;
    };
    auto job = std::make_shared<Job>();
    job->lease = k.lease;
    std::shared_ptr<QFutureWatcher<QImage>> w(new QFutureWatcher<QImage>(), [job](QFutureWatcher<QImage> *p) {
        if (!job->claimed.exchange(true))
            job->lease.release();
        p->disconnect();
        p->setFuture(QFuture<QImage>());
        p->deleteLater();
    });
    QFutureWatcher<QImage> *raw = w.get();
    connect(raw, &QFutureWatcherBase::finished, this, [this, raw] { decodeFinished(raw); }, Qt::QueuedConnection);
    w->setFuture(QtConcurrent::run(imaging::workPool(), [file, job] {
        if (job->claimed.exchange(true))
            return QImage();  // given up before it started
        return PictureStuff::GetAsCorrectedPicture(file);
    }));
    k.watcher = std::move(w);
}

void Editor::memoryForDecode(quint64 id, PictureMemory::Lease lease)
{
    const auto it = std::find_if(kept_.begin(), kept_.end(),
                                 [&](const KeptPicture &k) { return k.id == id && !k.watcher && !k.lease; });
    if (it == kept_.end() || closing_ || it->item.expired())
        return;  // no longer wanted: the lease goes back
    it->lease = std::move(lease);
    startDecode(int(it - kept_.begin()), keptWanted(it->item.lock()) ? DecodeFor::Selection : DecodeFor::Neighbour);
    markKeptNeeds();
}

void Editor::decodeFinished(QFutureWatcher<QImage> *w)
{
    const auto it = std::find_if(kept_.begin(), kept_.end(),
                                 [w](const KeptPicture &k) { return k.watcher.get() == w; });
    if (it == kept_.end()) {
        runWaitingCommands();  // a command may have waited for this entry's decode
        return;  // handled already, or no longer kept
    }
    it->picture = w->result();
    it->watcher.reset();
    it->decoded = true;
    if (it->picture.isNull()) {
        it->lease.release();
    } else {
        it->lease.resize(it->picture.sizeInBytes());  // what it holds from now on
        it->lease.settle();
    }
    markKeptNeeds();
    const auto item = it->item.lock();
    if (item && awaitedDecode_.lock() == item) {
        awaitedDecode_.reset();
        if (selected >= 0 && selected < int(images.size()) && images[size_t(selected)] == item)
            showSelected();
        if (prefetchDeferred_ && !renderingPending())
            prefetchNeighbours();
    }
    prepareMemoryAhead();
    runWaitingCommands();
}

bool Editor::keptWanted(const std::shared_ptr<pictureItem> &item) const
{
    return item && (isSelected(item) || waitedForByCommand(item));
}

void Editor::markKeptNeeds()
{
    for (size_t i = 0; i < kept_.size(); ++i) {
        KeptPicture &k = kept_[i];
        const bool wanted = keptWanted(k.item.lock());
        if (k.lease) {
            if (wanted) {
                k.lease.setWanted();
            } else {
                const quint64 id = k.id;
                k.lease.setOptional(this, [this, id] { giveUpKept(id); });
            }
        } else if (k.pending.isActive() && !k.watcher &&
                   k.pendingNeed != (wanted ? PictureMemory::Need::Wanted : PictureMemory::Need::Optional)) {
            // Asked again with its new need: the entry just left no longer makes the new
            // selection wait behind it, and an entry a command waits for is waited for.
            startDecode(int(i), wanted ? DecodeFor::Selection : DecodeFor::Neighbour);
        }
    }
}

void Editor::giveUpKept(quint64 id)
{
    // Answered for the holding it was sent to, even when its entry is gone.
    const auto it = std::find_if(kept_.begin(), kept_.end(), [id](const KeptPicture &k) { return k.id == id; });
    if (it == kept_.end())
        return;  // dropped already: its lease went with it
    if (it->watcher || keptWanted(it->item.lock())) {
        markKeptNeeds();  // selected or waited for meanwhile, or decoding again: not given up
        return;
    }
    dropKept([id](const KeptPicture &k) { return k.id == id; });
}

void Editor::forgetKeptPicture(const std::shared_ptr<pictureItem> &entry)
{
    dropKept([&](const KeptPicture &k) { return k.item.lock() == entry; });
}

bool Editor::pictureAtHand(const std::shared_ptr<pictureItem> &entry)
{
    if (!entry || !fileBacked(*entry))
        return true;
    int k = keptIndex(entry);
    if (k < 0)
        k = addKept(entry);  // not kept (or its file changed since): decoded now
    const KeptPicture &kp = kept_[size_t(k)];
    if (kp.decoded && !kp.watcher)
        return true;
    if (!kp.watcher && !kp.pending.isActive())
        startDecode(k, DecodeFor::Selection);
    return false;
}

void Editor::countShownPictures()
{
    // What the window holds for the preview (the selected entry's picture, the scaled picture
    // and the preview itself) is counted here, unless a kept entry's lease counts it already:
    // the entry it came from may have been given up while it still shows.
    std::vector<qint64> counted, seen;
    for (const KeptPicture &k : kept_) {
        if (!k.lease)
            continue;
        for (const QImage *p : {&k.picture, &k.scaled, &k.compressed}) {
            if (!p->isNull())
                counted.push_back(p->cacheKey());
        }
    }
    qint64 bytes = 0;
    for (const QImage *p : {&original, &scaled, &compressed}) {
        const qint64 key = p->cacheKey();
        if (p->isNull() || std::ranges::find(counted, key) != counted.end() || std::ranges::find(seen, key) != seen.end())
            continue;
        seen.push_back(key);
        bytes += p->sizeInBytes();
    }
    if (bytes == 0) {
        shownMemory_.release();
    } else if (!shownMemory_) {
        // Held already: counted at once, over the limit if it must (what is kept gives way).
        shownMemory_ = PictureMemory::instance().take(bytes);
        shownMemory_.settle();
    } else if (bytes != shownMemory_.bytes()) {
        shownMemory_.resize(bytes);
    }
}

void Editor::showSelected()
{
    awaitedDecode_.reset();
    if (selected < 0 || selected >= int(images.size())) {
        wakeWaitingCommands();
        return;
    }
    const std::shared_ptr<pictureItem> item = images[size_t(selected)];
    if (fileBacked(*item)) {
        int k = keptIndex(item);
        if (k < 0) {
            k = addKept(item);
            startDecode(k, DecodeFor::Selection);
        } else if (kept_[size_t(k)].pending.isActive()) {
            startDecode(k, DecodeFor::Selection);
        }
        markKeptNeeds();
        // A decode already running for it (a neighbour's) is joined, not started again.
        if (kept_[size_t(k)].watcher || kept_[size_t(k)].pending.isActive()) {
            awaitedDecode_ = item;
            UpdatePreview();
            return;
        }
        original = kept_[size_t(k)].picture;
    } else {
        original = item->image();
    }
    if (!showKeptRendering(item))
        rerender(RenderStage::Scale);
}

bool Editor::showKeptRendering(const std::shared_ptr<pictureItem> &item)
{
    const int k = keptIndex(item);
    if (k < 0 || suspendUpdate)
        return false;
    const KeptPicture &kp = kept_[size_t(k)];
    if (!kp.rendered || kp.key != currentKey())
        return false;
    supersedeRenderings();
    Rendering r;
    r.key = kp.key;
    r.fromScale = true;
    r.scaled = kp.scaled;
    r.factor = getscale();  // its key is the values in force
    r.encoded = true;
    r.compressed = kp.compressed;
    r.bytes = kp.bytes;
    applyRendering(r);
    return true;
}

void Editor::keepRendering()
{
    if (compressed.isNull() || selected < 0 || selected >= int(images.size()) || shownKey_.original != original.cacheKey())
        return;
    const std::shared_ptr<pictureItem> &item = images[size_t(selected)];
    int k = keptIndex(item);
    if (k < 0) {
        if (fileBacked(*item))
            return;  // its picture is not kept: neither is its rendering
        k = addKept(item);
    }
    KeptPicture &kp = kept_[size_t(k)];
    kp.rendered = true;
    kp.key = shownKey_;
    kp.scaled = scaled;
    kp.compressed = compressed;
    kp.bytes = shownBytes_;
    // The picture and its rendering (the scaled picture may be the picture itself).
    if (kp.lease) {
        const bool own = scaled.cacheKey() != kp.picture.cacheKey();
        kp.lease.resize(kp.picture.sizeInBytes() + (own ? scaled.sizeInBytes() : 0) + compressed.sizeInBytes());
    }
}

QImage Editor::entryPicture(int k)
{
    if (k < 0 || k >= int(images.size()))
        return QImage();
    const std::shared_ptr<pictureItem> &item = images[size_t(k)];
    if (fileBacked(*item)) {
        const int j = keptIndex(item);
        if (j >= 0 && kept_[size_t(j)].decoded && !kept_[size_t(j)].watcher)
            return kept_[size_t(j)].picture;  // null when the file gave none: not read again here
    }
    return item->image();
}

namespace {

std::vector<std::shared_ptr<pictureItem>> neighboursOf(const Editor &e)
{
    std::vector<std::shared_ptr<pictureItem>> neighbours;
    for (int k : {e.selected + 1, e.selected - 1}) {
        if (k >= 0 && k < int(e.images.size()) && fileBacked(*e.images[size_t(k)]))
            neighbours.push_back(e.images[size_t(k)]);
    }
    return neighbours;
}

}  // namespace

void Editor::dropKeptPictures()
{
    const std::vector<std::shared_ptr<pictureItem>> neighbours = neighboursOf(*this);
    const std::shared_ptr<pictureItem> left = justLeft_.lock();
    // Keep the selected entry, its neighbours, the entry just left and those a command waits
    // for; drop the rest at once, also while the selected one is still on its way (moving at
    // key-repeat speed leaves a trail of pictures nobody wants).
    dropKept([&](const KeptPicture &k) {
        const auto item = k.item.lock();
        return !item || !(item == left || keptWanted(item) ||
                          std::find(neighbours.begin(), neighbours.end(), item) != neighbours.end());
    });
    // The entry just left, and the neighbours once decoded, are kept for speed: given up when
    // memory is wanted elsewhere.
    markKeptNeeds();
}

void Editor::prefetchNeighbours()
{
    if (suspendUpdate || closing_)
        return;
    dropKeptPictures();
    // The selected entry's decode and rendering go first; the neighbours follow once it shows.
    if (renderingPending()) {
        prefetchDeferred_ = true;
        return;
    }
    prefetchDeferred_ = false;
    for (const auto &item : neighboursOf(*this)) {
        if (keptIndex(item) < 0)
            startDecode(addKept(item), DecodeFor::Neighbour);
    }
}

void Editor::prepareMemoryAhead()
{
    if (suspendUpdate || closing_ || renderingPending() || original.isNull())
        return;
    for (const KeptPicture &k : kept_) {
        if (k.watcher || k.pending.isActive())
            return;  // a neighbour's decode takes its memory first
    }
    // The picture's own size for its decode, the output size for the scaled picture (unless it
    // is the picture itself) and for the decoded JPEG.
    const QSize in = original.size();
    const QSize out = scaledSize(in.width(), in.height(), getscale());
    const bool same = out == in;
    const bool hasOut = out.width() > 0 && out.height() > 0;
    // Only where PictureMemory lets the allocator keep it (asked through imaging's hook).
    if (same) {
        imaging::preparePictureMemory(in.width(), in.height(), 2);
        return;
    }
    imaging::preparePictureMemory(in.width(), in.height(), 1);
    if (hasOut)
        imaging::preparePictureMemory(out.width(), out.height(), 2);
}
