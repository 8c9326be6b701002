#pragma once
// Converting a list of pictures ahead of their writes: the rows still to be written go in, in
// list order; their preparations (decode, scale, watermark, encode: prepareConversion) run on
// the thread pool several at once, within a number of jobs and what PictureMemory grants
// (the row written next as memory a person waits for, the rows after it as memory kept for
// speed, given up when something a person waits for needs it); the prepared results come out row by row, in list
// order, for the owner to write (commit) one after another. The batch sheet and Export All
// drive it from their step machines on the GUI thread.
//
// The owner keeps its rows, their order and their questions; the pipeline keeps only plain
// values: a row is an id that the owner gives it (its identity, kept while the row is listed)
// and the request it would be converted with now. Preparing touches no file. A result is
// handed out only when it was prepared with the very request the owner is about to write
// (settings changed since: prepared again), no file this pipeline wrote since its
// preparation began is its source (it must read what that earlier row wrote), and its source
// file is unchanged since it was read (size, modification time and the file itself:
// sourceUnchanged; else it is prepared again). A row whose
// source is the target of an earlier row still pending is not prepared before that row has
// been written; a row whose mode keeps the factor of the row before is prepared only when it is
// the next to write.
//
// GUI thread only (the object lives there); the preparations run on a thread pool of their
// own (pool()) and never touch the object. Destroying it, or cancel(), stops them at their
// next stage. They keep to their own pool because the resampler splits its work over the
// global pool and waits for it: were every global thread a preparation waiting so, none
// would be left to do that work.

#include "core/Conversion.h"
#include "core/PictureMemory.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

template <typename T>
class QFutureWatcher;
class QThreadPool;

class ConversionPipeline : public QObject {
    Q_OBJECT
public:
    using RowId = quint64;
    struct Row {
        RowId id = 0;            // the owner's identity of the row
        ConvertRequest request;  // source (or picture), target and settings as they are now
    };

    explicit ConversionPipeline(QObject *parent = nullptr);
    ~ConversionPipeline() override;

    // The process-wide pool the preparations run on (as many threads as the machine has
    // cores); lives as long as the process.
    static QThreadPool *pool();

    // Preparations running at once (at least 1); the pool's thread count by default.
    void setJobs(int jobs);
    int jobs() const { return jobs_; }
    // How many rows, counted from the next to write, plan() looks at.
    int lookahead() const;

    // The rows still to be written, in list order; the first is the next to write (at most
    // lookahead() of them are looked at). Starts preparing them from the front, as far as the
    // jobs and the memory allow; what was prepared for rows no longer listed, or for a request
    // that has changed, is let go.
    void plan(const std::vector<Row> &rows);

    // The prepared result of row id when it is ready for request (see above); empty otherwise,
    // and the row is then prepared first of all: wait for rowReady(id) and ask again.
    std::optional<PreparedConversion> take(RowId id, const ConvertRequest &request);

    // Writes a prepared result (commitConversion) on the calling thread and remembers the
    // target, so that a row whose source it is is prepared again after it.
    ConvertResult commit(const ConvertRequest &request, PreparedConversion prepared);

    // Stops the preparations at their next stage; nothing more is prepared or written.
    void cancel();
    bool isCancelled() const { return cancel_->load(); }

    // Preparations on the pool right now.
    int preparing() const { return running_; }
    // Rows prepared and not yet taken.
    int preparedCount() const;

signals:
    // The preparation of a row listed in the plan has ended (its result is ready to take).
    void rowReady(ConversionPipeline::RowId id);

private:
    struct Slot;
    void schedule();
    bool startPreparation(Slot &slot, bool front);
    void launch(Slot &slot, PictureMemory::Lease lease);
    void memoryGranted(RowId id, PictureMemory::Lease lease);
    void markNeeds();
    void preparationEnded(RowId id, QFutureWatcher<PreparedConversion> *watcher);

    int jobs_ = 1;
    int running_ = 0;
    // The one row whose memory is asked for and not granted yet, and how.
    PictureMemory::Pending asking_;
    RowId askedFor_ = 0;
    PictureMemory::Need askedNeed_ = PictureMemory::Need::Optional;
    qint64 askedBytes_ = 0;
    std::shared_ptr<std::atomic_bool> cancel_;
    std::vector<Row> plan_;
    std::vector<std::unique_ptr<Slot>> slots_;
    quint64 writes_ = 0;                  // files written so far
    QHash<QString, quint64> lastWrite_;   // file key -> the number of the write that made it
};
