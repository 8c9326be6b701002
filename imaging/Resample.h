#pragma once
// Resampling whole pictures, and the opaque copy over white that it starts from. The contract
// of Imaging.h holds: any thread, never throws, a failure is a null picture.

#include <QImage>

namespace imaging {

// img as an opaque RGB32 picture: an RGB32 picture is shared as it is, one without alpha is
// converted, and transparency is composited over white, as drawing onto a new (white) picture
// does. Null for a null picture or when the memory is not there.
QImage opaqueOverWhite(const QImage &img);

// The picture resampled to exactly width by height (separable Lanczos-3, multi-threaded),
// opaque RGB32 (transparency over white, as opaqueOverWhite); opaqueOverWhite(picture) when the
// size does not change. Null when a side is below 1, the size is beyond the decoders' limits
// (kMaxSide, kMaxPixels) or the memory is not there.
QImage resamplePicture(const QImage &picture, int width, int height);

}  // namespace imaging
