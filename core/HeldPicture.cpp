/*
 * Wraps a picture's pixels in a new QImage whose cleanup function owns both the original picture
 * and its memory lease.
 */
#include "core/HeldPicture.h"

#include <QColorSpace>

namespace {

// The picture whose pixels a held copy shows, and its lease: both go with the last copy.
struct Holding {
    QImage picture;
    PictureMemory::Lease lease;
};

void letGo(void *info)
{
    delete static_cast<Holding *>(info);
}

}  // namespace

QImage heldPicture(QImage picture, PictureMemory::Lease lease)
{
    // An empty lease has nothing to carry; a non-empty one given with a null picture is destroyed
    // on return.
    if (picture.isNull() || !lease)
        return picture;
    lease.resize(picture.sizeInBytes());
    lease.settle();
    auto *holding = new Holding{std::move(picture), std::move(lease)};
    const QImage &p = holding->picture;
    // Qt calls letGo with holding once the last copy sharing these bits is destroyed.
    QImage held(holding->picture.bits(), p.width(), p.height(), p.bytesPerLine(), p.format(), letGo, holding);
    // Set from the original so that held matches it beyond its pixels.
    held.setColorTable(p.colorTable());
    held.setColorSpace(p.colorSpace());
    held.setDevicePixelRatio(p.devicePixelRatio());
    held.setDotsPerMeterX(p.dotsPerMeterX());
    held.setDotsPerMeterY(p.dotsPerMeterY());
    return held;
}

QImage heldPicture(QImage picture)
{
    if (picture.isNull())
        return picture;
    const qint64 bytes = picture.sizeInBytes();
    return heldPicture(std::move(picture), PictureMemory::instance().take(bytes));
}
