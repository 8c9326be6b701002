#pragma once
// The watermark blend on plain values, for the editor, the batch worker and the benchmarks: the
// alignments, the settings a rendering takes, and the blend itself.

#include <QImage>

// Where the watermark sits across the picture: 5 pixels in from the left, centred, or 5 pixels
// in from the right.
enum class HAlign { Left, Center, Right };
// Where it sits down the picture: 5 pixels in from the top, centred, or 5 pixels in from the
// bottom.
enum class VAlign { Top, Middle, Bottom };

// The alignment that a stored setting (App.watermarkhalign, App.watermarkvalign: the settings
// sheet's pop-up index) stands for: 0 the first, 1 the middle one, any other number the last.
HAlign horizontalAlignment(int setting);
VAlign verticalAlignment(int setting);

struct WatermarkSettings {
    bool enabled = false;  // App.watermark
    QImage image;          // App.watermarkimage (null: nothing to stamp)
    HAlign halign = HAlign::Left;
    VAlign valign = VAlign::Top;
};

// Returns a 32-bit copy of pic (transparent parts over white) with wm blended at the given
// alignment: each channel moves by 0.8 times the watermark pixel's difference from the
// watermark's top-left pixel, the sum clamped to 0..255; only the part over the picture counts
// (transparent parts of wm count as white). pic unchanged (same object) when wm is null; a
// null image when memory for the copy cannot be had.
QImage watermarkBlend(const QImage &pic, const QImage &wm, HAlign halign, VAlign valign);
// The same for a picture the caller gives up: blended in place when nothing else holds it.
QImage watermarkBlend(QImage &&pic, const QImage &wm, HAlign halign, VAlign valign);

// pic with the watermark stamped when wm.enabled and wm.image is not null; pic otherwise (a
// null picture when the blend fails).
QImage applyWatermark(QImage pic, const WatermarkSettings &wm);
