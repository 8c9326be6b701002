#pragma once
// One process-wide memory budget for every decode that runs on the thread pool: the loader,
// the neighbours of the selection, the batch sheet, Export All and the watermark well.
//
// A decode asks for its estimated peak before it starts (tryAcquire, from any thread, usually
// the GUI thread's step machine before it hands the work to the pool) and holds the Lease until
// the work and its pictures are done with. A request that does not fit is refused at once:
// the caller waits for released() and asks again. A request larger than the whole budget is
// granted only when nothing else is held, so such a file runs alone.

#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class DecodeBudget : public QObject {
    Q_OBJECT
public:
    // A share of the budget, given back when the last copy is destroyed (on any thread).
    class Lease {
    public:
        Lease() = default;
        bool isValid() const { return bool(share_); }
        explicit operator bool() const { return isValid(); }
        qint64 bytes() const;
        void release() { share_.reset(); }

    private:
        friend class DecodeBudget;
        struct Share;
        std::shared_ptr<Share> share_;
    };

    static DecodeBudget &instance();

    // Takes bytes from the budget when they fit, or when nothing is held at all; an invalid
    // Lease otherwise. A request of 0 or less is taken as 1 byte. Any thread.
    Lease tryAcquire(qint64 bytes);
    // The same, waiting until the bytes can be taken; an invalid Lease once *cancel is set
    // (polled while waiting). Blocks: for work already on the pool, never the GUI thread.
    Lease acquire(qint64 bytes, const std::atomic_bool *cancel = nullptr);

    qint64 limit() const;
    // Sets the budget (at least 64 MiB); what is held stays held.
    void setLimit(qint64 bytes);
    qint64 inUse() const;

    // The default budget: a quarter of the machine's physical memory, between 512 MiB and
    // 1.5 GiB.
    static qint64 defaultLimit();

signals:
    // Emitted (from the thread that gave a lease back) after every release; connect with a
    // context object so that the slot runs on its own thread.
    void released();

private:
    DecodeBudget();
    // Takes bytes for a new lease; the caller holds mutex_ and has seen that they may be taken.
    Lease grant(qint64 bytes);
    void giveBack(qint64 bytes);

    mutable std::mutex mutex_;
    std::condition_variable givenBack_;
    qint64 limit_ = 0;
    qint64 inUse_ = 0;
    int held_ = 0;
};

// The first megabyte of the file at path (where every header we read sits) and the file's
// size; false when it cannot be opened.
bool readFileHead(const QString &path, QByteArray *head, qint64 *fileBytes);

// The size of a w by h JPEG decoded with the largest DCT reduction (1/2, 1/4, 1/8) that keeps
// both sides at least minWidth by minHeight; the full size when none does.
QSize jpegReducedSize(qint64 w, qint64 h, qint64 minWidth, qint64 minHeight);

// A rough upper bound, in bytes, of the memory that decoding the picture file at path to a
// full-size picture takes at its peak, from its header alone (the size of the file and of the
// decoded picture, the decoder's working copies). Files whose size cannot be read from the
// header count as large. 0 for a file that cannot be opened.
qint64 decodeMemoryEstimate(const QString &path);

// The same for a thumbnail (the loader's reduced decode): a JPEG is decoded at the smallest DCT
// scale that keeps both sides at least minSide; other files count as a full decode.
qint64 thumbnailMemoryEstimate(const QString &path, int minSide = 120);
