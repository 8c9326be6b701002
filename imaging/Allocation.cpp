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
//   in the pages without writing to them, so the helpers never race a decoder for a pixel. A
//   buffer freed while its helpers run is handed to them: they stop at their next page and the
//   last one frees it, so that whoever frees a picture (the GUI thread too) never waits for them.
// - The lock of the kept memory guards its lists alone: the hooks are called and the buffers
//   freed after it is let go.
// - The memory a large file is read into is faulted in the same way (faultIn), with huge pages
//   where whole ones fit, before the read fills it.

#include "Internal.h"
#include "Logging.h"

#include <algorithm>
#include <atomic>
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

// Test hook (Internal.h): while closed, helpers wait before their first page.
std::mutex gateMutex;
std::condition_variable gateOpened;
bool gateClosed = false;
std::atomic<int> buffersLeftToHelpers{0};

void passGate()
{
    std::unique_lock<std::mutex> lock(gateMutex);
    gateOpened.wait(lock, [] { return !gateClosed; });
}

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
                    passGate();
                    for (size_t i = size_t(t); i < spans && !state->abandoned_.load(std::memory_order_relaxed);
                         i += size_t(threads)) {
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

    // Waits for the helpers (only for memory whose user needs it faulted in before it goes on).
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return running_ == 0; });
    }

    // The memory is no longer wanted: the helpers stop at their next page, and the last one
    // frees p. Returns false when none runs any more: the caller frees p itself.
    bool handOver(void *p)
    {
        abandoned_.store(true, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ == 0)
            return false;
        toFree_ = p;
        ++buffersLeftToHelpers;
        return true;
    }

    void add()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++running_;
    }

    void finished()
    {
        void *p = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (--running_ == 0)
                std::swap(p, toFree_);
            done_.notify_all();
        }
        if (p) {
            std::free(p);
            --buffersLeftToHelpers;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    int running_ = 0;
    void *toFree_ = nullptr;  // handed over by its owner while helpers ran
    std::atomic<bool> abandoned_{false};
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

// Never waits: a buffer whose helpers still run is freed by the last of them.
void freeBuffer(const Buffer &b)
{
    if (b.prefault && b.prefault->handOver(b.p))
        return;
    std::free(b.p);
}

bool fits(const Buffer &b, size_t bytes) { return b.bytes >= bytes && b.bytes - bytes <= bytes / 4; }

size_t roundedBytes(int width, int height)
{
    const size_t bytes = size_t(width) * 4 * size_t(height);
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// The memory kept for the next large pictures, newest first. Every byte kept or on its way is
// accounted through the hooks, which are called with the lock let go (the owner they call may
// call back in): a buffer is allowed before it is kept and told let go after it left, so the
// owner never counts less than is kept.
class BufferCache {
public:
    void setHooks(KeptMemoryHooks hooks)
    {
        auto shared = std::make_shared<const KeptMemoryHooks>(std::move(hooks));
        std::lock_guard<std::mutex> lock(mutex_);
        hooks_.swap(shared);
    }

    // A kept buffer of at least bytes and at most a quarter more. When none fits, every kept
    // buffer is let go (so that they never add to the peak that new memory reaches) and the
    // result is empty.
    Buffer take(size_t bytes)
    {
        Out out;
        Buffer b;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            out.hooks = hooks_;
            auto it = std::find_if(kept_.begin(), kept_.end(), [bytes](const Buffer &k) { return fits(k, bytes); });
            if (it != kept_.end()) {
                b = std::move(*it);
                kept_.erase(it);
                out.letGo = b.bytes;
            } else {
                out.dropped.swap(kept_);
                out.letGo = sum(out.dropped);
            }
        }
        out.finish();
        return b;
    }

    // Keeps b as the newest; the oldest buffers go when the kept ones pass the limits.
    void give(Buffer b)
    {
        Out out;
        quint64 generation;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            out.hooks = hooks_;
            generation = generation_;
        }
        if (b.bytes > kMaxKeptBytes || !out.mayKeep(b.bytes)) {
            out.dropped.push_back(std::move(b));
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            if (generation == generation_) {
                keep(std::move(b), &out);
            } else {  // let go since it was allowed: it goes too
                out.letGo += b.bytes;
                out.dropped.push_back(std::move(b));
            }
        }
        out.finish();
    }

    // Notes that count buffers of bytes are to be made ahead, less those that are kept or on
    // their way already; returns how many the caller is to make and hand to arrive() with
    // *generation.
    int reserve(size_t bytes, int count, quint64 *generation)
    {
        Out out;
        int make = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            out.hooks = hooks_;
            make = count - have(bytes);
            *generation = generation_;
        }
        if (make <= 0 || !out.mayKeep(bytes * size_t(make)))
            return 0;
        int surplus = make;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (*generation == generation_) {
                // Others may have asked for the same meanwhile.
                make = std::clamp(count - have(bytes), 0, make);
                coming_.insert(coming_.end(), size_t(make), bytes);
                surplus -= make;
            }
        }
        out.letGo = bytes * size_t(surplus);
        out.finish();
        return make;
    }

    // A buffer made ahead (empty when it could not be made). It is kept unless the kept memory
    // was let go since it was asked for.
    void arrive(size_t bytes, Buffer b, quint64 generation)
    {
        Out out;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            out.hooks = hooks_;
            if (generation == generation_) {
                const auto it = std::find(coming_.begin(), coming_.end(), bytes);
                if (it != coming_.end())
                    coming_.erase(it);
                if (b.p)
                    keep(std::move(b), &out);
                else
                    out.letGo += bytes;
            } else if (b.p) {
                out.dropped.push_back(std::move(b));
            }
        }
        out.finish();
    }

    // Lets every kept buffer go, and those on their way as they arrive.
    void clear()
    {
        Out out;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            out.hooks = hooks_;
            out.dropped.swap(kept_);
            out.letGo = sum(out.dropped) + sum(coming_);
            coming_.clear();
            ++generation_;
        }
        out.finish();
    }

    size_t keptBytes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return sum(kept_);
    }

private:
    // What a call did under the lock and finishes without it: tell the owner what was let go,
    // then free the buffers.
    struct Out {
        std::shared_ptr<const KeptMemoryHooks> hooks;
        std::vector<Buffer> dropped;
        size_t letGo = 0;
        bool mayKeep(size_t bytes) const { return !hooks || !hooks->mayKeep || hooks->mayKeep(qint64(bytes)); }
        void finish()
        {
            if (letGo > 0 && hooks && hooks->letGo)
                hooks->letGo(qint64(letGo));
            letGo = 0;
            for (const Buffer &d : dropped)
                freeBuffer(d);
            dropped.clear();
        }
    };

    // With mutex_ held: how many buffers for bytes are kept or on their way.
    int have(size_t bytes) const
    {
        return int(std::count_if(kept_.begin(), kept_.end(), [bytes](const Buffer &b) { return fits(b, bytes); })
                   + std::count(coming_.begin(), coming_.end(), bytes));
    }

    // With mutex_ held: b (allowed already) as the newest, the oldest moved out beyond the limits.
    void keep(Buffer b, Out *out)
    {
        kept_.insert(kept_.begin(), std::move(b));
        size_t total = 0, count = 0;
        auto it = kept_.begin();
        for (; it != kept_.end(); ++it) {
            if (count + 1 > kMaxKeptBuffers || total + it->bytes > kMaxKeptBytes)
                break;
            total += it->bytes;
            ++count;
        }
        for (auto t = it; t != kept_.end(); ++t) {
            out->letGo += t->bytes;
            out->dropped.push_back(std::move(*t));
        }
        kept_.erase(it, kept_.end());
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
    std::shared_ptr<const KeptMemoryHooks> hooks_;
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

namespace detail {
void holdFaultHelpers(bool hold)
{
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        gateClosed = hold;
    }
    gateOpened.notify_all();
}

int buffersLeftToFaultHelpers()
{
    return buffersLeftToHelpers.load();
}
}  // namespace detail

}  // namespace imaging
