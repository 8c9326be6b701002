#include "core/ConversionPipeline.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// The names under which a path's file can be reached for reading and writing: the path with
// its folder resolved, and, when the file exists, the file it resolves to (a link followed).
QStringList fileKeys(const QString &path)
{
    QStringList keys;
    if (path.isEmpty())
        return keys;
    const QFileInfo fi(path);
    const QString folder = QFileInfo(fi.absolutePath()).canonicalFilePath();
    keys << (folder.isEmpty() ? QDir::cleanPath(fi.absoluteFilePath()) : folder + QLatin1Char('/') + fi.fileName());
    const QString resolved = fi.canonicalFilePath();
    if (!resolved.isEmpty() && resolved != keys.first())
        keys << resolved;
    return keys;
}

bool intersects(const QStringList &a, const QStringList &b)
{
    return std::any_of(a.begin(), a.end(), [&](const QString &k) { return b.contains(k); });
}

bool keepsFactorOfRowBefore(const ConvertRequest &req) { return !hasScaleRule(req.mode); }

}  // namespace

struct ConversionPipeline::Slot {
    enum class State { Waiting, Preparing, Ready };
    RowId id = 0;
    ConvertRequest request;       // what the row is (being) prepared with
    QStringList sourceKeys;
    qint64 estimate = -1;         // conversionMemoryEstimate(request), once known
    State state = State::Waiting;
    bool orphan = false;          // no longer wanted; dropped when its preparation ends
    quint64 readAfter = 0;        // the number of writes done when its preparation began
    QFutureWatcher<PreparedConversion> *watcher = nullptr;
    PreparedConversion result;
    PictureMemory::Lease lease;   // while preparing and prepared
};

QThreadPool *ConversionPipeline::pool()
{
    static QThreadPool *threads = [] {
        auto *p = new QThreadPool;  // never deleted: its threads may outlive any owner
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        return p;
    }();
    return threads;
}

ConversionPipeline::ConversionPipeline(QObject *parent)
    : QObject(parent),
      jobs_(std::max(1, pool()->maxThreadCount())),
      cancel_(std::make_shared<std::atomic_bool>(false))
{
}

ConversionPipeline::~ConversionPipeline()
{
    // Preparations still on the pool stop at their next stage; their results go nowhere (the
    // watchers are children and go with this object) and they give their budget back.
    cancel_->store(true);
}

void ConversionPipeline::setJobs(int jobs)
{
    jobs_ = std::max(1, jobs);
    schedule();
}

int ConversionPipeline::lookahead() const
{
    return 2 * jobs_ + 2;
}

int ConversionPipeline::preparedCount() const
{
    return int(std::count_if(slots_.begin(), slots_.end(), [](const std::unique_ptr<Slot> &s) {
        return !s->orphan && s->state == Slot::State::Ready;
    }));
}

void ConversionPipeline::plan(const std::vector<Row> &rows)
{
    plan_.assign(rows.begin(), rows.begin() + std::min<qsizetype>(qsizetype(rows.size()), lookahead()));
    // Let go of what is no longer wanted: rows that left the list and requests that changed.
    std::erase_if(slots_, [&](std::unique_ptr<Slot> &s) {
        if (s->orphan)
            return false;
        const auto row = std::find_if(plan_.begin(), plan_.end(), [&](const Row &r) { return r.id == s->id; });
        if (row != plan_.end() && samePreparation(s->request, row->request))
            return false;
        if (s->state != Slot::State::Preparing)
            return true;
        s->orphan = true;  // still on the pool: dropped when it ends
        return false;
    });
    schedule();
}

std::optional<PreparedConversion> ConversionPipeline::take(RowId id, const ConvertRequest &request)
{
    if (isCancelled())
        return std::nullopt;
    const auto it = std::find_if(slots_.begin(), slots_.end(),
                                 [&](const std::unique_ptr<Slot> &s) { return !s->orphan && s->id == id; });
    if (it != slots_.end()) {
        Slot &s = **it;
        const bool same = samePreparation(s.request, request);
        const bool sourceWritten =
            std::any_of(s.sourceKeys.begin(), s.sourceKeys.end(),
                        [&](const QString &k) { return lastWrite_.value(k, 0) > s.readAfter; });
        // A source changed or replaced since it was read (while a question was open) is read again.
        const bool sourceChanged = s.state == Slot::State::Ready && !sourceUnchanged(s.request, s.result);
        if (same && !sourceWritten && !sourceChanged && s.state == Slot::State::Ready) {
            PreparedConversion result = std::move(s.result);
            slots_.erase(it);
            std::erase_if(plan_, [&](const Row &r) { return r.id == id; });
            return result;
        }
        if (same && !sourceWritten && s.state == Slot::State::Preparing)
            return std::nullopt;  // on its way: rowReady follows
        if (s.state == Slot::State::Preparing)
            s.orphan = true;
        else
            slots_.erase(it);
    }
    // Prepared first of all, with the request as it is now.
    std::erase_if(plan_, [&](const Row &r) { return r.id == id; });
    plan_.insert(plan_.begin(), Row{id, request});
    if (int(plan_.size()) > lookahead())
        plan_.resize(size_t(lookahead()));
    schedule();
    return std::nullopt;
}

ConvertResult ConversionPipeline::commit(const ConvertRequest &request, PreparedConversion prepared)
{
    ConvertRequest req = request;
    req.cancel = cancel_.get();
    // The names the write reaches, taken before it (a link at the target may be replaced).
    const QStringList written = fileKeys(req.target);
    ConvertResult r = commitConversion(req, std::move(prepared));
    if (r.status != ConvertStatus::Done)
        return r;
    ++writes_;
    for (const QString &k : written)
        lastWrite_.insert(k, writes_);
    // Rows prepared from what was there before are prepared again.
    std::erase_if(slots_, [&](std::unique_ptr<Slot> &s) {
        if (s->orphan || s->state == Slot::State::Waiting || !intersects(s->sourceKeys, written))
            return false;
        if (s->state == Slot::State::Ready)
            return true;
        s->orphan = true;
        return false;
    });
    schedule();
    return r;
}

void ConversionPipeline::cancel()
{
    cancel_->store(true);
    asking_.withdraw();
    plan_.clear();
    std::erase_if(slots_, [](std::unique_ptr<Slot> &s) {
        if (s->state != Slot::State::Preparing)
            return true;
        s->orphan = true;
        return false;
    });
}

void ConversionPipeline::schedule()
{
    if (isCancelled())
        return;
    // The targets of the rows before each row, for the rule that a source written by an
    // earlier pending row is read only after that write.
    QStringList earlierTargets;
    for (size_t i = 0; i < plan_.size() && running_ < jobs_; ++i) {
        const Row &row = plan_[i];
        const QStringList targets = fileKeys(row.request.target);
        const auto guard = qScopeGuard([&] { earlierTargets += targets; });
        auto it = std::find_if(slots_.begin(), slots_.end(),
                               [&](const std::unique_ptr<Slot> &s) { return !s->orphan && s->id == row.id; });
        if (it != slots_.end() && (*it)->state != Slot::State::Waiting)
            continue;  // preparing or prepared
        if (i > 0 && keepsFactorOfRowBefore(row.request))
            continue;  // its factor is known only once the row before has been converted
        const QStringList sourceKeys = row.request.picture.isNull() ? fileKeys(row.request.source) : QStringList();
        if (intersects(sourceKeys, earlierTargets))
            continue;  // an earlier row writes its source first
        if (it == slots_.end()) {
            auto slot = std::make_unique<Slot>();
            slot->id = row.id;
            slot->request = row.request;
            slot->sourceKeys = sourceKeys;
            slots_.push_back(std::move(slot));
            it = slots_.end() - 1;
        }
        if (!startPreparation(**it, i == 0))
            break;  // rows are started in list order: the later ones wait for this one
    }
    markNeeds();
}

void ConversionPipeline::markNeeds()
{
    // The row written next is waited for; what is prepared for the rows after it is kept for
    // speed and let go when memory is wanted elsewhere (prepared again when its turn comes).
    const RowId front = plan_.empty() ? 0 : plan_.front().id;
    for (const std::unique_ptr<Slot> &s : slots_) {
        if (s->orphan || s->state != Slot::State::Ready)
            continue;
        if (!plan_.empty() && s->id == front) {
            s->lease.setWanted();
            continue;
        }
        const RowId id = s->id;
        s->lease.setOptional(this, [this, id] {
            const auto it = std::find_if(slots_.begin(), slots_.end(), [&](const std::unique_ptr<Slot> &t) {
                return !t->orphan && t->id == id && t->state == Slot::State::Ready;
            });
            if (it == slots_.end())
                return;
            if (!plan_.empty() && plan_.front().id == id) {
                (*it)->lease.setWanted();  // its turn came meanwhile
                return;
            }
            slots_.erase(it);
        });
    }
}

bool ConversionPipeline::startPreparation(Slot &slot, bool front)
{
    if (slot.estimate < 0)
        slot.estimate = conversionMemoryEstimate(slot.request);
    const PictureMemory::Need need = front ? PictureMemory::Need::Wanted : PictureMemory::Need::Optional;
    if (asking_.isActive()) {
        if (askedFor_ == slot.id && askedNeed_ == need && askedBytes_ == slot.estimate)
            return false;  // granted later: memoryGranted
        asking_.withdraw();  // another row, this one now waited for, or its request changed
    }
    const RowId id = slot.id;
    PictureMemory::Lease lease = PictureMemory::instance().ask(
        slot.estimate, need, this, [this, id](PictureMemory::Lease l) { memoryGranted(id, std::move(l)); },
        &asking_);
    if (!lease) {
        askedFor_ = id;
        askedNeed_ = need;
        askedBytes_ = slot.estimate;
        return false;
    }
    launch(slot, std::move(lease));
    return true;
}

void ConversionPipeline::memoryGranted(RowId id, PictureMemory::Lease lease)
{
    const auto it = std::find_if(slots_.begin(), slots_.end(), [&](const std::unique_ptr<Slot> &s) {
        return !s->orphan && s->id == id && s->state == Slot::State::Waiting;
    });
    if (it != slots_.end() && !isCancelled() && running_ < jobs_)
        launch(**it, std::move(lease));
    else
        lease.release();
    schedule();
}

void ConversionPipeline::launch(Slot &slot, PictureMemory::Lease lease)
{
    ConvertRequest req = slot.request;
    std::shared_ptr<std::atomic_bool> cancel = cancel_;
    req.cancel = cancel.get();
    slot.state = Slot::State::Preparing;
    slot.readAfter = writes_;
    slot.lease = lease;
    auto *watcher = new QFutureWatcher<PreparedConversion>(this);
    slot.watcher = watcher;
    ++running_;
    const RowId id = slot.id;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, id, watcher] { preparationEnded(id, watcher); });
    // The flag lives as long as the task: the pipeline may be gone when it ends. The task's
    // copy of the lease goes when it ends; the slot's when its result is taken or let go.
    watcher->setFuture(QtConcurrent::run(pool(), [req, lease = std::make_shared<PictureMemory::Lease>(lease), cancel] {
        PreparedConversion p = prepareConversion(req);
        lease->release();
        return p;
    }));
}

void ConversionPipeline::preparationEnded(RowId id, QFutureWatcher<PreparedConversion> *watcher)
{
    watcher->deleteLater();
    --running_;
    bool ready = false;
    const auto it = std::find_if(slots_.begin(), slots_.end(),
                                 [&](const std::unique_ptr<Slot> &s) { return s->watcher == watcher; });
    if (it != slots_.end()) {
        Slot &s = **it;
        if (s.orphan) {
            slots_.erase(it);
        } else {
            s.watcher = nullptr;
            s.state = Slot::State::Ready;
            s.result = watcher->result();
            // What stays is the file's bytes to write.
            s.lease.resize(s.result.jpeg.size());
            s.lease.settle();
            ready = true;
        }
    }
    schedule();
    if (ready)
        emit rowReady(id);
}

