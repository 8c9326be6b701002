#include "core/PictureMemory.h"

#include "imaging/Imaging.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <unistd.h>

struct PictureMemory::Lease::Share {
    PictureMemory *owner = nullptr;
    quint64 id = 0;
    qint64 bytes = 0;
    Need need = Need::Wanted;
    bool inFlight = true;       // the work it was granted for still runs
    bool askedToGiveUp = false;  // Optional: its give-up callback has been sent
    QPointer<QObject> context;   // Optional: where giveUp runs
    std::shared_ptr<const std::function<void()>> giveUp;
    ~Share() { owner->giveBack(this); }
};

namespace {
// Moves the requests that match out of list into out (erasing in place would destroy them where
// they stand, under the lock); a request moved out is left with id 0.
template <class Request, class Match>
void moveOut(std::vector<Request> *list, std::vector<Request> *out, Match match)
{
    for (Request &r : *list) {
        if (r.id != 0 && match(r)) {
            out->push_back(std::move(r));
            r.id = 0;
        }
    }
    std::erase_if(*list, [](const Request &r) { return r.id == 0; });
}
}  // namespace

struct PictureMemory::Leftovers {
    std::vector<Request> requests;
    std::vector<std::shared_ptr<const std::function<void()>>> calls;
};

// ---- leases ------------------------------------------------------------------------------------

qint64 PictureMemory::Lease::bytes() const
{
    if (!share_)
        return 0;
    std::lock_guard lock(share_->owner->mutex_);
    return share_->bytes;
}

void PictureMemory::Lease::resize(qint64 bytes)
{
    if (!share_)
        return;
    PictureMemory *owner = share_->owner;
    {
        std::lock_guard lock(owner->mutex_);
        bytes = std::max<qint64>(bytes, 1);
        owner->inUse_ += bytes - share_->bytes;
        share_->bytes = bytes;
    }
    owner->changed();
}

void PictureMemory::Lease::settle()
{
    if (!share_)
        return;
    PictureMemory *owner = share_->owner;
    {
        std::lock_guard lock(owner->mutex_);
        share_->inFlight = false;
        // A holding that kept its memory when asked (its work still ran) is asked again.
        share_->askedToGiveUp = false;
    }
    owner->changed();
}

void PictureMemory::Lease::setOptional(QObject *context, std::function<void()> giveUp)
{
    if (!share_)
        return;
    PictureMemory *owner = share_->owner;
    auto call = giveUp ? std::make_shared<const std::function<void()>>(std::move(giveUp)) : nullptr;
    {
        std::lock_guard lock(owner->mutex_);
        if (share_->need != Need::Optional)
            share_->askedToGiveUp = false;
        share_->need = Need::Optional;
        share_->context = context;
        share_->giveUp.swap(call);
    }
    call.reset();  // the callback it replaced goes with the lock let go
    owner->changed();
}

void PictureMemory::Lease::setWanted()
{
    if (!share_)
        return;
    PictureMemory *owner = share_->owner;
    std::shared_ptr<const std::function<void()>> call;
    {
        std::lock_guard lock(owner->mutex_);
        share_->need = Need::Wanted;
        share_->giveUp.swap(call);
        share_->context = nullptr;
        share_->askedToGiveUp = false;
    }
    call.reset();
    // A request that waited for this holding to give way looks again: nothing else would
    // wake it until some other lease changes.
    owner->changed();
}

// ---- queued requests -----------------------------------------------------------------------------

PictureMemory::Pending::Pending(Pending &&other) noexcept
    : id_(other.id_), withdrawn_(std::move(other.withdrawn_))
{
    other.id_ = 0;
}

PictureMemory::Pending &PictureMemory::Pending::operator=(Pending &&other) noexcept
{
    if (this != &other) {
        withdraw();
        id_ = other.id_;
        withdrawn_ = std::move(other.withdrawn_);
        other.id_ = 0;
    }
    return *this;
}

void PictureMemory::Pending::withdraw()
{
    if (!withdrawn_)
        return;
    withdrawn_->store(true);
    withdrawn_.reset();
    const quint64 id = id_;
    id_ = 0;
    PictureMemory &owner = PictureMemory::instance();
    {
        Leftovers out;  // destroyed after the lock is let go
        std::lock_guard lock(owner.mutex_);
        owner.takeOut(id, &out);
    }
    owner.changed();  // a Wanted request that leaves may let Optional ones in
}

// ---- the owner -------------------------------------------------------------------------------------

PictureMemory::PictureMemory() : limit_(defaultLimit())
{
    imaging::KeptMemoryHooks hooks;
    hooks.mayKeep = [this](qint64 bytes) { return allocatorMayKeep(bytes); };
    hooks.letGo = [this](qint64 bytes) { allocatorLetGo(bytes); };
    imaging::setKeptMemoryHooks(std::move(hooks));
    // What it sends itself runs on the GUI thread's event loop, whichever thread made it first.
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
}

PictureMemory &PictureMemory::instance()
{
    static PictureMemory *owner = new PictureMemory;  // lives as long as the process
    return *owner;
}

qint64 PictureMemory::defaultLimit()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const qint64 physical = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : qint64(4) << 30;
    return std::clamp(physical / 4, qint64(512) << 20, qint64(1536) << 20);
}

qint64 PictureMemory::limit() const
{
    std::lock_guard lock(mutex_);
    return limit_;
}

void PictureMemory::setLimit(qint64 bytes)
{
    {
        std::lock_guard lock(mutex_);
        limit_ = std::max<qint64>(bytes, qint64(64) << 20);
    }
    changed();
}

qint64 PictureMemory::inUse() const
{
    std::lock_guard lock(mutex_);
    return held();
}

int PictureMemory::waiting() const
{
    std::lock_guard lock(mutex_);
    return int(queue_.size());
}

qint64 PictureMemory::keptBeyondWork() const
{
    qint64 work = 0;
    for (const Lease::Share *s : shares_) {
        if (s->inFlight)
            work += s->bytes;
    }
    return std::max<qint64>(0, keptByAllocator_ - work);
}

bool PictureMemory::fits(qint64 bytes) const
{
    return held() + bytes <= limit_ || (shares_.empty() && keptByAllocator_ == 0);
}

bool PictureMemory::wantedWaiting() const
{
    return std::any_of(queue_.begin(), queue_.end(), [](const Request &r) { return r.need == Need::Wanted; });
}

PictureMemory::Lease PictureMemory::grant(qint64 bytes, Need need)
{
    Lease lease;
    lease.share_ = std::make_shared<Lease::Share>();
    lease.share_->owner = this;
    lease.share_->id = ++nextId_;
    lease.share_->bytes = bytes;
    lease.share_->need = need;
    inUse_ += bytes;
    shares_.push_back(lease.share_.get());
    return lease;
}

void PictureMemory::giveBack(Lease::Share *share)
{
    {
        std::lock_guard lock(mutex_);
        inUse_ -= share->bytes;
        std::erase(shares_, share);
    }
    changed();
}

PictureMemory::Lease PictureMemory::tryAcquire(qint64 bytes, Need need)
{
    bytes = std::max<qint64>(bytes, 1);
    std::lock_guard lock(mutex_);
    if (!fits(bytes) || (need == Need::Optional && wantedWaiting()))
        return Lease();
    return grant(bytes, need);
}

PictureMemory::Lease PictureMemory::take(qint64 bytes)
{
    Lease lease;
    {
        std::lock_guard lock(mutex_);
        lease = grant(std::max<qint64>(bytes, 1), Need::Wanted);
    }
    changed();  // past the limit: Optional holdings give way
    return lease;
}

PictureMemory::Lease PictureMemory::ask(qint64 bytes, Need need, QObject *context, Granted granted, Pending *pending)
{
    bytes = std::max<qint64>(bytes, 1);
    {
        Leftovers out;  // what pending asked for before, destroyed after the lock is let go
        std::lock_guard lock(mutex_);
        // Queued requests go first: a new one is granted at once only when none waits before it.
        const bool behind = need == Need::Wanted ? wantedWaiting() : !queue_.empty();
        if (!behind && fits(bytes))
            return grant(bytes, need);
        Request r;
        r.id = ++nextId_;
        r.bytes = bytes;
        r.need = need;
        r.context = context;
        r.granted = std::move(granted);
        r.withdrawn = std::make_shared<std::atomic_bool>(false);
        // What pending asked for before is withdrawn here, under the same lock, without a
        // call out of the owner: the queue is looked at again below.
        if (pending->withdrawn_) {
            pending->withdrawn_->store(true);
            takeOut(pending->id_, &out);
        }
        pending->id_ = r.id;
        pending->withdrawn_ = r.withdrawn;
        queue_.push_back(std::move(r));
    }
    changed();  // a Wanted request may have Optional holdings give way
    return Lease();
}

void PictureMemory::takeOut(quint64 id, Leftovers *out)
{
    if (id == 0)
        return;
    for (std::vector<Request> *list : {&queue_, &granted_})
        moveOut(list, &out->requests, [id](const Request &r) { return r.id == id; });
}

void PictureMemory::changed()
{
    Leftovers out;  // destroyed last, after the lock is let go
    bool letAllocatorGo = false;
    {
        std::lock_guard lock(mutex_);
        pump(&out);
        // The allocator's kept memory gives way first, at once, whenever something is over.
        const bool over = held() > limit_ || (wantedWaiting() && keptBeyondWork() > 0);
        letAllocatorGo = over && keptBeyondWork() > 0;
    }
    // The allocator calls its hooks (and so this owner) with its own lock let go.
    if (letAllocatorGo)
        imaging::releaseKeptPictureMemory();
}

void PictureMemory::pump(Leftovers *out)
{
    // Requesters that died or withdrew leave the queue, and grants whose requester died.
    for (std::vector<Request> *list : {&queue_, &granted_})
        moveOut(list, &out->requests, [](const Request &r) { return !r.context || r.withdrawn->load(); });
    // Posted under the lock: a requester withdraws (and a holder lets go) under the same lock
    // before its context dies, so nothing is posted to a context that is going. What is posted
    // is an id that owns nothing; Qt's queue runs none of our code under its own lock.
    auto sendGrant = [&](std::vector<Request>::iterator it) {
        Request r = std::move(*it);
        queue_.erase(it);
        r.lease = grant(r.bytes, r.need);
        if (QObject *context = r.context.data())
            QMetaObject::invokeMethod(context, [this, id = r.id] { deliverGrant(id); }, Qt::QueuedConnection);
        granted_.push_back(std::move(r));
    };
    auto sendGiveUp = [&](Lease::Share *s) {
        s->askedToGiveUp = true;
        if (QObject *context = s->context.data())
            QMetaObject::invokeMethod(context, [this, id = s->id] { deliverGiveUp(id); }, Qt::QueuedConnection);
    };
    for (;;) {
        // Wanted requests first, each kind in the order asked.
        auto it = std::find_if(queue_.begin(), queue_.end(), [](const Request &r) { return r.need == Need::Wanted; });
        const bool wanted = it != queue_.end();
        if (!wanted)
            it = queue_.begin();
        if (it == queue_.end())
            break;
        if (fits(it->bytes)) {
            sendGrant(it);
            continue;
        }
        if (!wanted)
            break;  // Optional requests wait until they fit
        // What is only kept for speed gives way: as much as the request is short of.
        qint64 short_ = held() + it->bytes - limit_;
        bool optionalLeft = keptBeyondWork() > 0;
        for (Lease::Share *s : shares_) {
            if (s->need != Need::Optional)
                continue;
            if (s->askedToGiveUp) {
                short_ -= s->bytes;
                optionalLeft = true;  // on its way back
            }
        }
        short_ -= keptBeyondWork();
        for (Lease::Share *s : shares_) {
            if (short_ <= 0)
                break;
            if (s->need != Need::Optional || s->askedToGiveUp || s->inFlight || !s->giveUp)
                continue;
            sendGiveUp(s);
            short_ -= s->bytes;
            optionalLeft = true;
        }
        if (optionalLeft)
            break;  // granted once they are given back
        const bool inFlight = std::any_of(shares_.begin(), shares_.end(), [](const Lease::Share *s) { return s->inFlight; });
        if (inFlight)
            break;  // work in flight ends by itself; then this one runs
        // Nothing left to give way and nothing that ends by itself: it runs over the limit.
        sendGrant(it);
    }
    // Past the limit (a lease that grew, a request granted over it): Optional holdings give way.
    qint64 over = held() - limit_;
    for (Lease::Share *s : shares_) {
        if (over <= 0)
            break;
        if (s->need != Need::Optional || s->inFlight || !s->giveUp)
            continue;
        if (!s->askedToGiveUp)
            sendGiveUp(s);
        over -= s->bytes;
    }
}

void PictureMemory::deliverGrant(quint64 id)
{
    Request r;  // destroyed after the lock is let go
    bool call = false;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(granted_.begin(), granted_.end(), [id](const Request &g) { return g.id == id; });
        if (it == granted_.end())
            return;  // withdrawn meanwhile: its lease went back then
        r = std::move(*it);
        granted_.erase(it);
        // No longer pending from here on; withdrawn meanwhile, it goes back.
        call = !r.withdrawn->exchange(true);
    }
    if (call && r.granted)
        r.granted(std::move(r.lease));
}

void PictureMemory::deliverGiveUp(quint64 shareId)
{
    std::shared_ptr<const std::function<void()>> call;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(shares_.begin(), shares_.end(), [shareId](const Lease::Share *s) { return s->id == shareId; });
        // Given back or waited for meanwhile: nothing to give up.
        if (it == shares_.end() || (*it)->need != Need::Optional)
            return;
        call = (*it)->giveUp;
    }
    if (call && *call)
        (*call)();
}

// ---- the allocator's kept memory -----------------------------------------------------------------

bool PictureMemory::allocatorMayKeep(qint64 bytes)
{
    // Kept only where it fits beside what is held, the work in flight aside (it reuses it).
    std::lock_guard lock(mutex_);
    qint64 settled = 0;
    for (const Lease::Share *s : shares_) {
        if (!s->inFlight)
            settled += s->bytes;
    }
    if (settled + keptByAllocator_ + bytes > limit_)
        return false;
    keptByAllocator_ += bytes;
    return true;
}

void PictureMemory::allocatorLetGo(qint64 bytes)
{
    {
        std::lock_guard lock(mutex_);
        keptByAllocator_ = std::max<qint64>(0, keptByAllocator_ - bytes);
    }
    changed();
}
