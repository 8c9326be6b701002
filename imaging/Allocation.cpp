// New pictures for the decoders and the pixel maps.
//
// A fresh 24-megapixel picture is 96 MB that the system hands out page by page on first write;
// with 4 KiB pages that first touch can cost more than the decoding itself. Large pictures
// therefore get 2 MiB-aligned memory marked for transparent huge pages, which cuts the page
// faults by a factor of 512 where the system offers huge pages (and changes nothing elsewhere).
//
// Even huge pages are not free on first touch: the kernel may have to find, zero and (in a
// virtual machine) have the host back them, and a cold 72 MB picture can then take longer to
// fill than to decode. So:
// - The memory of large pictures that are freed is kept (a few buffers, kMaxKeptBytes in all)
//   and handed to the next picture of a size that fits it: photos of one camera share a size,
//   and moving through a list frees a picture for each one it decodes. A picture that fits
//   none of them lets them all go first, so the kept memory never adds to the peak that pictures
//   of a new size reach.
// - What is kept (freed buffers and memory made ready ahead) is accounted by the program's owner
//   of picture memory through KeptMemoryHooks: kept only while it allows, let go when it asks.
// - A caller that knows what comes next (the editor, once its preview has settled) has buffers
//   of a size made ready ahead, so that the next selection decodes into warm memory.
// - A buffer new to the process is faulted in by a few helper threads, a huge page each at a
//   time from the top down, while its first user already fills its first rows. The kernel fills
//   in the pages without writing to them, so the helpers never race a decoder for a pixel; a
//   buffer is freed only once its helpers are done with it.
// - The memory a large file is read into is faulted in the same way (faultIn), with huge pages
//   where whole ones fit, before the read fills it.

#include "Internal.h"
#include "Logging.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace imaging {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
constexpr qsizetype kLargePicture = qsizetype(4) << 20;  // from 1 megapixel on
constexpr size_t kMaxKeptBuffers = 3;
constexpr size_t kMaxKeptBytes = size_t(256) << 20;
constexpr int kFaultThreads = 4;

// The helper threads faulting in the pages of one range of memory.
class Prefault {
public:
    // Faults [begin, end) in, a huge page's span at a time per thread; begin and end lie on
    // page boundaries. Null when no helper could be started.
    static std::shared_ptr<Prefault> start(char *begin, char *end) noexcept
    {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
        const int threads = std::clamp(int(std::thread::hardware_concurrency()) - 1, 0, kFaultThreads);
        if (threads == 0 || end <= begin)
            return nullptr;
        std::shared_ptr<Prefault> state;
        try {
            state = std::make_shared<Prefault>();
        } catch (...) {
            return nullptr;  // the pages fault on first write as usual
        }
        // Spans end on huge-page boundaries, so that no two threads fault one huge page.
        const auto base = reinterpret_cast<quintptr>(begin) / kHugePage * kHugePage;
        const size_t spans = (reinterpret_cast<quintptr>(end) - base + kHugePage - 1) / kHugePage;
        for (int t = 0; t < threads && size_t(t) < spans; ++t) {
            state->add();
            try {
                std::thread([state, begin, end, base, spans, t, threads] {
                    for (size_t i = size_t(t); i < spans; i += size_t(threads)) {
                        char *from = std::max(begin, reinterpret_cast<char *>(base + i * kHugePage));
                        char *to = std::min(end, reinterpret_cast<char *>(base + (i + 1) * kHugePage));
                        if (madvise(from, size_t(to - from), MADV_POPULATE_WRITE) != 0)
                            break;  // not offered here, or no memory: the first write faults instead
                    }
                    state->finished();
                }).detach();
            } catch (...) {
                state->finished();
                break;  // no thread: the pages fault on first write as usual
            }
        }
        return state;
#else
        (void)begin;
        (void)end;
        return nullptr;
#endif
    }

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return running_ == 0; });
    }

    void add()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++running_;
    }

    void finished()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        done_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int running_ = 0;
};

struct Buffer {
    void *p = nullptr;
    size_t bytes = 0;
    std::shared_ptr<Prefault> prefault;  // the helpers still faulting it in, if any
};

// New huge-page memory of bytes (a multiple of kHugePage), being faulted in; empty when the
// memory is not there.
Buffer newBuffer(size_t bytes)
{
    Buffer b;
    b.p = std::aligned_alloc(kHugePage, bytes);
    if (!b.p)
        return b;
    b.bytes = bytes;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(b.p, bytes, MADV_HUGEPAGE);  // a hint: failure only costs speed
#endif
    b.prefault = Prefault::start(static_cast<char *>(b.p), static_cast<char *>(b.p) + bytes);
    return b;
}

void freeBuffer(const Buffer &b)
{
    if (b.prefault)
        b.prefault->wait();
    std::free(b.p);
}

bool fits(const Buffer &b, size_t bytes) { return b.bytes >= bytes && b.bytes - bytes <= bytes / 4; }

size_t roundedBytes(int width, int height)
{
    const size_t bytes = size_t(width) * 4 * size_t(height);
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// The memory kept for the next large pictures, newest first. Every byte kept or on its way is
// accounted through the hooks.
class BufferCache {
public:
    void setHooks(KeptMemoryHooks hooks)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hooks_ = std::move(hooks);
    }

    // A kept buffer of at least bytes and at most a quarter more. When none fits, every kept
    // buffer is let go (so that they never add to the peak that new memory reaches) and the
    // result is empty.
    Buffer take(size_t bytes)
    {
        std::vector<Buffer> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = kept_.begin(); it != kept_.end(); ++it) {
                if (fits(*it, bytes)) {
                    Buffer b = std::move(*it);
                    kept_.erase(it);
                    letGo(b.bytes);
                    return b;
                }
            }
            dropped.swap(kept_);
            letGo(sum(dropped));
        }
        for (const Buffer &d : dropped)
            freeBuffer(d);
        return Buffer();
    }

    // Keeps b as the newest; the oldest buffers go when the kept ones pass the limits.
    void give(Buffer b)
    {
        std::vector<Buffer> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            keep(std::move(b), &dropped);
        }
        for (const Buffer &d : dropped)
            freeBuffer(d);
    }

    // Notes that count buffers of bytes are to be made ahead, less those that are kept or on
    // their way already; returns how many the caller is to make and hand to arrive() with
    // *generation.
    int reserve(size_t bytes, int count, quint64 *generation)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto have = std::count_if(kept_.begin(), kept_.end(), [bytes](const Buffer &b) { return fits(b, bytes); })
            + std::count(coming_.begin(), coming_.end(), bytes);
        int make = std::max(0, count - int(have));
        if (make > 0 && hooks_.mayKeep && !hooks_.mayKeep(qint64(bytes) * make))
            make = 0;
        coming_.insert(coming_.end(), size_t(make), bytes);
        *generation = generation_;
        return make;
    }

    // A buffer made ahead (empty when it could not be made). It is kept unless the kept memory
    // was let go since it was asked for.
    void arrive(size_t bytes, Buffer b, quint64 generation)
    {
        std::vector<Buffer> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (generation == generation_) {
                const auto it = std::find(coming_.begin(), coming_.end(), bytes);
                if (it != coming_.end())
                    coming_.erase(it);
                if (b.p)
                    keep(std::move(b), &dropped, /*accounted=*/true);
                else
                    letGo(bytes);
            } else if (b.p) {
                dropped.push_back(std::move(b));
            }
        }
        for (const Buffer &d : dropped)
            freeBuffer(d);
    }

    // Lets every kept buffer go, and those on their way as they arrive.
    void clear()
    {
        std::vector<Buffer> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dropped.swap(kept_);
            letGo(sum(dropped) + sum(coming_));
            coming_.clear();
            ++generation_;
        }
        for (const Buffer &b : dropped)
            freeBuffer(b);
    }

    size_t keptBytes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (const Buffer &b : kept_)
            n += b.bytes;
        return n;
    }

private:
    // With mutex_ held: b as the newest, the oldest moved to *dropped beyond the limits.
    // accounted: b's bytes were allowed already (memory made ready ahead).
    void keep(Buffer b, std::vector<Buffer> *dropped, bool accounted = false)
    {
        if (b.bytes > kMaxKeptBytes || (!accounted && hooks_.mayKeep && !hooks_.mayKeep(qint64(b.bytes)))) {
            if (accounted)
                letGo(b.bytes);
            dropped->push_back(std::move(b));
            return;
        }
        kept_.insert(kept_.begin(), std::move(b));
        size_t total = 0, count = 0;
        auto it = kept_.begin();
        for (; it != kept_.end(); ++it) {
            if (count + 1 > kMaxKeptBuffers || total + it->bytes > kMaxKeptBytes)
                break;
            total += it->bytes;
            ++count;
        }
        size_t trimmed = 0;
        for (auto t = it; t != kept_.end(); ++t)
            trimmed += t->bytes;
        letGo(trimmed);
        dropped->insert(dropped->end(), std::make_move_iterator(it), std::make_move_iterator(kept_.end()));
        kept_.erase(it, kept_.end());
    }

    // With mutex_ held.
    void letGo(size_t bytes)
    {
        if (bytes > 0 && hooks_.letGo)
            hooks_.letGo(qint64(bytes));
    }
    static size_t sum(const std::vector<Buffer> &buffers)
    {
        size_t n = 0;
        for (const Buffer &b : buffers)
            n += b.bytes;
        return n;
    }
    static size_t sum(const std::vector<size_t> &sizes)
    {
        size_t n = 0;
        for (size_t b : sizes)
            n += b;
        return n;
    }

    std::mutex mutex_;
    std::vector<Buffer> kept_;
    std::vector<size_t> coming_;  // the sizes of the buffers being made ahead
    KeptMemoryHooks hooks_;
    quint64 generation_ = 0;      // counts the times the kept memory was let go
};

BufferCache &cache()
{
    static BufferCache *c = new BufferCache();  // never destroyed: pictures may outlive statics
    return *c;
}

void releaseBuffer(void *info)
{
    auto *b = static_cast<Buffer *>(info);
    cache().give(std::move(*b));
    delete b;
}

bool large32(int width, int height, QImage::Format format)
{
    const bool is32 = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32
        || format == QImage::Format_ARGB32_Premultiplied;
    return is32 && qsizetype(width) * 4 * height >= kLargePicture;
}
}  // namespace

QImage allocateImage(int width, int height, QImage::Format format)
{
    try {
        if (!detail::sizeAllowed(width, height))
            return QImage();
        if (!large32(width, height, format)) {
            QImage img(width, height, format);
            return img.isNull() ? QImage() : img;
        }
        const size_t rounded = roundedBytes(width, height);
        // A kept buffer may be larger than asked for: it goes back with its own size.
        auto *info = new Buffer(cache().take(rounded));
        if (!info->p)
            *info = newBuffer(rounded);
        if (!info->p) {
            delete info;
            return QImage();
        }
        QImage img(static_cast<uchar *>(info->p), width, height, qsizetype(width) * 4, format, releaseBuffer, info);
        if (img.isNull()) {  // Qt took no ownership
            releaseBuffer(info);
            return QImage();
        }
        return img;
    } catch (...) {
        qCDebug(lcImaging) << "no picture of" << width << "x" << height << ": exception";
        return QImage();
    }
}

void preparePictureMemory(int width, int height, int count)
{
    try {
        if (!detail::sizeAllowed(width, height) || !large32(width, height, QImage::Format_RGB32))
            return;
        const size_t rounded = roundedBytes(width, height);
        if (rounded > kMaxKeptBytes)
            return;
        count = std::min(count, int(std::min(kMaxKeptBuffers, kMaxKeptBytes / rounded)));
        quint64 generation = 0;
        const int make = cache().reserve(rounded, count, &generation);
        if (make == 0)
            return;
        // Made on a thread of their own: mapping memory waits for the faults running elsewhere.
        try {
            std::thread([rounded, make, generation] {
                for (int i = 0; i < make; ++i) {
                    Buffer b;
                    try {
                        b = newBuffer(rounded);
                    } catch (...) {
                        // no memory: nothing is kept ahead
                    }
                    cache().arrive(rounded, std::move(b), generation);
                }
            }).detach();
        } catch (...) {
            for (int i = 0; i < make; ++i)
                cache().arrive(rounded, Buffer(), generation);
        }
    } catch (...) {
        qCDebug(lcImaging) << "no memory prepared for" << width << "x" << height;
    }
}

void faultIn(void *p, size_t bytes)
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (!p || qsizetype(bytes) < kLargePicture)
        return;
    const auto page = quintptr(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<quintptr>(p), to = from + bytes;
    // Huge pages where whole ones fit in the range (a hint: failure only costs speed).
    const quintptr hugeFrom = (from + kHugePage - 1) / kHugePage * kHugePage, hugeTo = to / kHugePage * kHugePage;
    if (hugeTo > hugeFrom)
        madvise(reinterpret_cast<void *>(hugeFrom), size_t(hugeTo - hugeFrom), MADV_HUGEPAGE);
    const auto begin = reinterpret_cast<char *>(from / page * page);
    const auto end = reinterpret_cast<char *>((to + page - 1) / page * page);
    if (const auto prefault = Prefault::start(begin, end))
        prefault->wait();
#else
    (void)p;
    (void)bytes;
#endif
}

void releaseKeptPictureMemory()
{
    cache().clear();
}

void setKeptMemoryHooks(KeptMemoryHooks hooks)
{
    cache().setHooks(std::move(hooks));
}

size_t keptPictureMemory()
{
    return cache().keptBytes();
}

}  // namespace imaging
