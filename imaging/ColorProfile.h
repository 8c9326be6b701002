#pragma once
// Embedded colour profiles: every decoder hands back its pixels in sRGB. A picture whose file
// carries an ICC profile other than sRGB is converted through Little CMS (perceptual intent,
// 8 bits a channel); a picture without a profile, or with an sRGB one, is left exactly as
// decoded. A profile that does not parse, or does not fit the picture, or a transform that
// cannot be made, leaves the pixels as decoded too, with a debug line in "kestrova.imaging".
//
// Like the rest of imaging/: any thread, never throws. Large pictures are converted in bands
// over the program's thread pool (Threads.h); the calling thread takes part.

#include <QByteArray>
#include <QImage>

namespace imaging {

// What the decoder knows of the picture's own colours, to check the profile against it.
enum class ProfileSource {
    Rgb,   // a colour picture: the profile must be an RGB one
    Grey,  // a grey picture (R = G = B): the profile must be a grey one
    Any,   // the decoder cannot tell: an RGB profile converts the pixels, a grey one their green
};

// The ICC profile of a JPEG, put together from its APP2 "ICC_PROFILE" segments in their
// sequence order. Empty when there is none, or when segments are missing or repeated.
QByteArray jpegIccProfile(const QByteArray &bytes);
// The ICC profile of a PNG's iCCP chunk, inflated. Empty when there is none, when an sRGB chunk
// says the picture is sRGB, or when the chunk does not inflate.
QByteArray pngIccProfile(const QByteArray &bytes);

// True when icc describes sRGB (or a grey with sRGB's tone curve) closely enough that a
// conversion would change no 8-bit value to speak of: same primaries and tone curves, or, for
// a profile made of tables only, a description naming sRGB. False for one that does not parse.
bool isSrgbProfile(const QByteArray &icc);

// Converts the 32-bit pixels of img (RGB32 or ARGB32, alpha kept) in place from the colours
// that icc describes to sRGB. Nothing changes when icc is empty or sRGB, or when the profile
// does not parse or fit source (a debug line then). True when the pixels were converted.
bool convertToSrgb(QImage &img, const QByteArray &icc, ProfileSource source);

// img holds four CMYK bytes a pixel as the JPEG decoder wrote them (inverted: 255 is no ink,
// as Adobe's applications write them); converts them in place to RGB32 through the CMYK
// profile icc. False, img untouched, when icc is empty or no usable CMYK profile.
bool convertCmykToSrgb(QImage &img, const QByteArray &icc, bool inverted);

}  // namespace imaging
