#pragma once
// The one owner of the program's picture memory. Everything that holds decoded pictures or is
// about to make one asks it first: decodes in flight (their estimated peak), the shown picture
// with its renderings, the neighbours kept beside it and the entry just left, the batch sheet's
// and Export All's prepared pictures, the watermark well, and the memory the allocator keeps
// for later (freed buffers and memory made ready ahead, through imaging's hook).
//
// The policy, all of it in PictureMemory.cpp:
// - A request is Wanted when a person waits for it (the selected entry, a load, the well, the
//   file Export All or the batch writes next) and Optional when it is only kept for speed
//   (neighbours, the entry just left, pictures prepared ahead that nobody waits for yet, the
//   allocator's kept memory).
// - A request that fits under the limit is granted at once. One that does not is queued inside
//   the owner (ask(): no gap between asking and listening) and its callback runs on the
//   requester's thread, through a context object, once it is granted; never after the
//   requester withdrew it or its context died.
// - A Wanted request that does not fit makes Optional holdings give way: the allocator's kept
//   memory at once, the others through their give-up callbacks. When nothing Optional is left
//   and no work is in flight (work in flight ends by itself), it is granted over the limit and
//   so runs alone. Optional requests are granted only where they fit, and never while a Wanted
//   one waits.
// - Nothing that holds memory waits for memory: a holder's give-up callback lets go at once.
// - No thread blocks here: every call returns at once.
// - Its lock guards its own numbers and queues only. Callbacks, the allocator's functions and
//   the destruction of callbacks and leases all run after it is let go; what it posts to a
//   context under the lock (so that the context cannot go between the look and the post) is
//   an id that owns nothing. The allocator calls its hooks without its own lock, so the two
//   locks are never held together.
//
// Any thread; the callbacks run on their context object's thread.

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class PictureMemory : public QObject {
    Q_OBJECT
public:
    enum class Need { Optional, Wanted };

    // A share of the memory, given back when the last copy is destroyed (on any thread).
    class Lease {
    public:
        Lease() = default;
        bool isValid() const { return bool(share_); }
        explicit operator bool() const { return isValid(); }
        qint64 bytes() const;
        void release() { share_.reset(); }
        // The holding now has bytes (a picture decoded, a rendering kept with it). Growing
        // never waits; past the limit, Optional holdings give way.
        void resize(qint64 bytes);
        // The work it was asked for has ended; what it holds now stays until released. Work
        // in flight ends by itself, so a Wanted request that does not fit waits for it;
        // what is settled never makes anyone wait.
        void settle();
        // Kept for speed from now on: when the memory is needed, giveUp runs on context's
        // thread, and the holder lets the lease go there (a holder that has since changed its
        // mind calls setWanted() instead).
        void setOptional(QObject *context, std::function<void()> giveUp);
        // A person waits for it (as every lease is granted, unless asked for as Optional).
        void setWanted();

    private:
        friend class PictureMemory;
        struct Share;
        std::shared_ptr<Share> share_;
    };

    // A request queued inside the owner; withdrawn when destroyed or withdraw()n. Move-only.
    class Pending {
    public:
        Pending() = default;
        Pending(Pending &&other) noexcept;
        Pending &operator=(Pending &&other) noexcept;
        Pending(const Pending &) = delete;
        Pending &operator=(const Pending &) = delete;
        ~Pending() { withdraw(); }
        bool isActive() const { return withdrawn_ && !withdrawn_->load(); }
        void withdraw();

    private:
        friend class PictureMemory;
        quint64 id_ = 0;
        std::shared_ptr<std::atomic_bool> withdrawn_;
    };

    using Granted = std::function<void(Lease)>;

    static PictureMemory &instance();

    // Asks for bytes. Granted at once: the lease is returned and granted is never called.
    // Otherwise *pending is set and the request queued; granted(lease) runs later on
    // context's thread, unless *pending was withdrawn (destroyed) or context died first.
    Lease ask(qint64 bytes, Need need, QObject *context, Granted granted, Pending *pending);
    // Granted at once when it fits (Optional: and no Wanted request waits); invalid otherwise.
    // Never queues.
    Lease tryAcquire(qint64 bytes, Need need = Need::Optional);
    // Granted at once, over the limit when it must, for what cannot wait (pictures already on
    // screen, a picture or rendering a command needs now); Optional holdings give way.
    Lease take(qint64 bytes);

    qint64 limit() const;
    // Sets the limit (at least 64 MiB); what is held stays held.
    void setLimit(qint64 bytes);
    qint64 inUse() const;
    // Requests queued.
    int waiting() const;

    // The default limit: a quarter of the machine's physical memory, between 512 MiB and
    // 1.5 GiB.
    static qint64 defaultLimit();

private:
    PictureMemory();
    struct Request {
        quint64 id = 0;  // 0: moved out
        qint64 bytes = 0;
        Need need = Need::Wanted;
        QPointer<QObject> context;
        Granted granted;
        std::shared_ptr<std::atomic_bool> withdrawn;
        Lease lease;  // granted, on its way to the requester's thread
    };
    // What a call under the lock leaves behind: destroyed once the lock is let go (a request's
    // callback or a lease may hold pictures, and a lease gives its memory back through the lock).
    struct Leftovers;
    Lease grant(qint64 bytes, Need need);
    void giveBack(Lease::Share *share);
    void changed();  // runs the queue and what it calls for; the mutex not held
    void pump(Leftovers *out);  // mutex held
    // Moves the requests of pending's id out of the queue and of the grants on their way.
    void takeOut(quint64 id, Leftovers *out);  // mutex held
    // Run on the requester's or holder's thread, by what pump posted there.
    void deliverGrant(quint64 id);
    void deliverGiveUp(quint64 shareId);
    bool fits(qint64 bytes) const;
    // What is held: the leases, and what the allocator keeps beyond the work in flight (work
    // in flight takes its pictures from the allocator's kept memory first, and a picture that
    // fits none of it lets it all go before new memory is taken).
    qint64 held() const { return inUse_ + keptBeyondWork(); }
    qint64 keptBeyondWork() const;
    bool wantedWaiting() const;
    // The allocator's hooks (called with none of its locks held).
    bool allocatorMayKeep(qint64 bytes);
    void allocatorLetGo(qint64 bytes);

    // Guards the fields below and nothing else: no callback, hook, lease or picture is run,
    // called or destroyed while it is held (see Leftovers).
    mutable std::mutex mutex_;
    qint64 limit_ = 0;
    qint64 inUse_ = 0;            // leases
    qint64 keptByAllocator_ = 0;  // freed buffers and memory made ready ahead
    quint64 nextId_ = 0;
    std::vector<Lease::Share *> shares_;
    std::vector<Request> queue_;
    std::vector<Request> granted_;  // granted, not yet handed to the requester
};
