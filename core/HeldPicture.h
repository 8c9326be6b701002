#pragma once
// A picture that is kept as a setting (the watermark picture, the one in the settings sheet's
// well) counts in PictureMemory for as long as anything holds it: the lease travels with the
// picture's pixels, shared by every copy (the well, App, a rendering's settings), and goes back
// when the last copy is destroyed, on whatever thread that is. A picture held in several places
// counts once.

#include "core/PictureMemory.h"

#include <QImage>

// picture, carrying lease from now on: the lease is resized to the picture's bytes and settled
// (what it holds stays until the last copy goes). A null picture comes back as it is and the
// lease goes back at once. Pass the only copy of picture (another copy would be duplicated).
// Any thread.
QImage heldPicture(QImage picture, PictureMemory::Lease lease);

// The same with memory taken for it at once (the picture exists already: it only counts).
QImage heldPicture(QImage picture);
