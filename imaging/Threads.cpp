#include "Threads.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace imaging {

namespace {

// Bands a step is split in, shared by the caller and its helpers. A band is taken by whoever
// counts it first; the caller waits only until the bands taken by others have ended.
struct BandRun {
    int n = 0;
    int bands = 0;
    const std::function<void(int, int)> *f = nullptr;  // valid while a band is not finished
    std::atomic<int> next{0};
    // Set before the helpers are queued and read as each starts: what the caller wrote before
    // is seen by them through this atomic too (Qt's pool orders it with locks of its own, which
    // ThreadSanitizer cannot see).
    std::atomic<bool> handedOut{false};
    std::mutex mutex;
    std::condition_variable cv;
    int finished = 0;
    std::exception_ptr error;

    // Takes bands until none is left.
    void work()
    {
        if (!handedOut.load(std::memory_order_acquire))
            return;  // never: set before any helper is queued
        for (;;) {
            const int b = next.fetch_add(1, std::memory_order_relaxed);
            if (b >= bands)
                return;
            std::exception_ptr failed;
            try {
                (*f)(int(qint64(n) * b / bands), int(qint64(n) * (b + 1) / bands));
            } catch (...) {
                failed = std::current_exception();
            }
            const std::lock_guard<std::mutex> lock(mutex);
            if (failed && !error)
                error = failed;
            if (++finished == bands)
                cv.notify_all();
        }
    }
};

// Helpers go before queued decodes and renderings: the step they help is already running.
constexpr int kHelperPriority = 1;

}  // namespace

QThreadPool *workPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;  // never deleted: its threads may outlive any owner
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        p->setObjectName(QStringLiteral("kestrova work"));
        return p;
    }();
    return pool;
}

int bandThreads()
{
    return std::max(1, workPool()->maxThreadCount());
}

void runBands(int n, int bands, const std::function<void(int, int)> &f)
{
    bands = std::clamp(bands, 1, std::max(1, n));
    const int helpers = std::min(bands, bandThreads()) - 1;
    if (helpers <= 0) {
        f(0, n);
        return;
    }
    auto run = std::make_shared<BandRun>();
    run->n = n;
    run->bands = bands;
    run->f = &f;
    QThreadPool *pool = workPool();
    run->handedOut.store(true, std::memory_order_release);
    for (int i = 0; i < helpers; ++i)
        pool->start([run] { run->work(); }, kHelperPriority);
    run->work();
    std::unique_lock<std::mutex> lock(run->mutex);
    run->cv.wait(lock, [&] { return run->finished == bands; });
    if (run->error)
        std::rethrow_exception(run->error);
}

}  // namespace imaging
