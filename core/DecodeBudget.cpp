/*
 * Keeps one process-wide count of bytes granted to decodes, under a mutex, and estimates a
 * decode's peak from a file's first megabyte. grant hands out a Lease whose shared Share gives the
 * bytes back in its destructor when the last copy goes; that wakes acquire's waiters and emits
 * released. tryAcquire refuses at once when the bytes do not fit, while acquire waits, polling its
 * cancel flag.
 */
#include "core/DecodeBudget.h"

#include "imaging/Imaging.h"

#include <QFile>
#include <QImageReader>
#include <QBuffer>

#include <algorithm>
#include <chrono>
#include <unistd.h>

struct DecodeBudget::Lease::Share {
    DecodeBudget *budget = nullptr;
    qint64 bytes = 0;
    // Runs on whichever thread drops the last Lease copy; budget is set by grant before any copy
    // exists.
    ~Share() { budget->giveBack(bytes); }
};

qint64 DecodeBudget::Lease::bytes() const
{
    return share_ ? share_->bytes : 0;
}

DecodeBudget::DecodeBudget() : limit_(defaultLimit()) {}

DecodeBudget &DecodeBudget::instance()
{
    static DecodeBudget *budget = new DecodeBudget;  // lives as long as the process
    return *budget;
}

qint64 DecodeBudget::defaultLimit()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // With 16 GiB physical a quarter is 4 GiB, clamped to 1.5 GiB; with 1 GiB it is 256 MiB,
    // raised to 512 MiB; when sysconf fails, 4 GiB is assumed, giving 1 GiB.
    const qint64 physical = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : qint64(4) << 30;
    return std::clamp(physical / 4, qint64(512) << 20, qint64(1536) << 20);
}

DecodeBudget::Lease DecodeBudget::grant(qint64 bytes)
{
    inUse_ += bytes;
    ++held_;
    Lease lease;
    lease.share_ = std::make_shared<Lease::Share>();
    lease.share_->budget = this;
    lease.share_->bytes = bytes;
    return lease;
}

DecodeBudget::Lease DecodeBudget::tryAcquire(qint64 bytes)
{
    bytes = std::max<qint64>(bytes, 1);
    std::lock_guard<std::mutex> lock(mutex_);
    // With nothing held any size is granted, so a request over the limit runs alone rather than
    // never.
    if (held_ > 0 && inUse_ + bytes > limit_)
        return Lease();
    return grant(bytes);
}

DecodeBudget::Lease DecodeBudget::acquire(qint64 bytes, const std::atomic_bool *cancel)
{
    bytes = std::max<qint64>(bytes, 1);
    std::unique_lock<std::mutex> lock(mutex_);
    while (held_ > 0 && inUse_ + bytes > limit_) {
        if (cancel && cancel->load())
            return Lease();
        // A timed wait, so the cancel flag is looked at every 50 ms even when no lease is given
        // back.
        givenBack_.wait_for(lock, std::chrono::milliseconds(50));
    }
    return grant(bytes);
}

void DecodeBudget::giveBack(qint64 bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inUse_ -= bytes;
        --held_;
    }
    // Notified after the lock is let go, so a woken waiter can take the mutex at once.
    givenBack_.notify_all();
    emit released();
}

qint64 DecodeBudget::limit() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return limit_;
}

void DecodeBudget::setLimit(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = std::max<qint64>(bytes, qint64(64) << 20);
}

qint64 DecodeBudget::inUse() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return inUse_;
}

bool readFileHead(const QString &path, QByteArray *head, qint64 *fileBytes)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    *fileBytes = f.size();
    *head = f.read(qint64(1) << 20);
    return true;
}

QSize jpegReducedSize(qint64 w, qint64 h, qint64 minWidth, qint64 minHeight)
{
    qint64 dw = w, dh = h;
    // Ceiling division per factor; the last factor that fits wins. For 4000 by 3000 with minimum
    // 120, all three fit and the result is 500 by 375.
    for (int d = 2; d <= 8; d *= 2) {
        const qint64 sw = (w + d - 1) / d, sh = (h + d - 1) / d;
        if (sw >= minWidth && sh >= minHeight) {
            dw = sw;
            dh = sh;
        }
    }
    return QSize(int(dw), int(dh));
}

qint64 thumbnailMemoryEstimate(const QString &path, int minSide)
{
    constexpr qint64 kMargin = qint64(4) << 20;
    QByteArray head;
    qint64 fileBytes = 0;
    if (!readFileHead(path, &head, &fileBytes))
        return 0;
    int w = 0, h = 0;
    if (imaging::rasterFormat(head) == QLatin1String("JPEG") && imaging::jpegSize(head, &w, &h)) {
        const int side = std::max(1, minSide);
        const QSize d = jpegReducedSize(w, h, side, side);
        // The bytes, the reduced picture and its upright copy.
        return fileBytes + qint64(d.width()) * d.height() * 4 * 2 + kMargin;
    }
    return decodeMemoryEstimate(path);
}

qint64 decodeMemoryEstimate(const QString &path)
{
    constexpr qint64 kMargin = qint64(8) << 20;
    QByteArray head;
    qint64 fileBytes = 0;
    if (!readFileHead(path, &head, &fileBytes))
        return 0;
    int w = 0, h = 0;
    if (imaging::rasterFormat(head) == QLatin1String("JPEG") && imaging::jpegSize(head, &w, &h))
        return fileBytes + qint64(w) * h * 4 + kMargin;  // the bytes and one 32-bit picture
    QBuffer buffer(&head);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize s = reader.size();
    // QImageReader reads only the buffered header here; an invalid size means the format or header
    // gave none.
    if (s.width() < 1 || s.height() < 1) {
        // Unknown from the header: assume the largest picture the decoders make.
        return fileBytes * 2 + imaging::kMaxPixels * 4 + kMargin;
    }
    // The other decoders may hold a working copy next to the 32-bit picture.
    const qint64 px = std::min<qint64>(qint64(s.width()) * s.height(), imaging::kMaxPixels);
    return fileBytes * 2 + px * 8 + kMargin;
}
