// Embedded colour profiles: every decoder hands back sRGB. Pictures tagged with a wide-gamut or
// Adobe-RGB-like profile are converted; untagged and sRGB-tagged ones come out bit for bit as
// before; broken, incomplete or unfitting profiles leave the picture as decoded. The fixtures are
// written by Qt with a colour space (PNG iCCP, JPEG APP2) or put together here.

#include "TestSupport.h"
#include "core/PictureStuff.h"
#include "core/Conversion.h"
#include "imaging/ColorProfile.h"
#include "imaging/Imaging.h"

#include <QBuffer>
#include <QColorSpace>
#include <QColorTransform>
#include <QTemporaryDir>
#include <QtTest>

#include <Magick++.h>
#include <lcms2.h>
#include <array>

using namespace imaging;

namespace {

// Patches of flat colour, 16 by 16 pixels each (whole JPEG blocks), laid out in a row.
const QList<QRgb> kPatches = {qRgb(200, 60, 50), qRgb(60, 160, 70), qRgb(50, 80, 190), qRgb(230, 190, 150),
                              qRgb(128, 128, 128), qRgb(20, 30, 25), qRgb(250, 250, 245), qRgb(255, 0, 0)};
// The patch size is a multiple of 8, so no JPEG block holds two colours. patchAt samples at offset
// 8 inside a patch, so the blur at a patch's edge does not reach the sample.
constexpr int kPatch = 16;

// Builds a 128 by 16 RGB32 picture from the 8 patches. Patch i fills columns i*16 to i*16+15 on
// every row, so a sample in the middle of that span reads kPatches[i] exactly.
QImage patchPicture()
{
    QImage img(kPatch * int(kPatches.size()), kPatch, QImage::Format_RGB32);
    for (int i = 0; i < kPatches.size(); ++i)
        for (int y = 0; y < kPatch; ++y)
            for (int x = 0; x < kPatch; ++x)
                img.setPixel(i * kPatch + x, y, kPatches[i]);
    return img;
}

// Reads the centre of patch i. For example, i = 2 reads x = 2*16 + 8 = 40 and y = 8. Use it only
// on pictures at the source's size; scaled decodes need their own proportional x.
QRgb patchAt(const QImage &img, int i) { return img.pixel(i * kPatch + kPatch / 2, kPatch / 2); }

// img is taken by value, so the colour space set here never reaches the caller's picture. An
// invalid QColorSpace() leaves the picture untagged. Quality 100 keeps JPEG loss small enough for
// the tolerances below. The result of save() is not checked, so callers see a failure only as
// empty or undecodable bytes.
QByteArray qtWrite(QImage img, const char *format, const QColorSpace &space)
{
    if (space.isValid())
        img.setColorSpace(space);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, format, 100);
    return bytes;
}

// Returns the largest absolute difference over red, green and blue, ignoring alpha. For example,
// (200,60,50) against (196,62,50) gives 4.
int maxChannelDifference(QRgb a, QRgb b)
{
    return qMax(qAbs(qRed(a) - qRed(b)), qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))));
}

// A JPEG segment (marker, length, payload).
QByteArray segment(uchar marker, const QByteArray &payload)
{
    // The 16-bit big-endian length counts its own two bytes but not the marker. A 100-byte payload
    // therefore gets 0x00 0x66, and payloads are limited to what 16 bits can count.
    QByteArray s;
    s += char(0xFF);
    s += char(marker);
    s += char((payload.size() + 2) >> 8);
    s += char((payload.size() + 2) & 0xFF);
    return s + payload;
}

// Builds an APP2 ICC segment. Its payload is the identifier, then the sequence number (counted
// from 1), the total count, and this part of the profile. Sequence and count are one byte each.
QByteArray iccSegment(const QByteArray &part, int seq, int count)
{
    // The length 12 takes in the terminating NUL, so the identifier occupies 12 bytes, as the
    // ICC-in-JPEG layout expects.
    QByteArray payload("ICC_PROFILE", 12);
    payload += char(seq);
    payload += char(count);
    return segment(0xE2, payload + part);
}

// jpeg's bytes with every APP2 segment removed.
QByteArray withoutApp2(const QByteArray &jpeg)
{
    // Keeps SOI, then walks whole segments while each starts with 0xFF and is not SOS (0xDA). It
    // drops those whose marker is 0xE2. From SOS on, or at anything it cannot read as a segment,
    // the rest is copied unchanged, so the scan data is never altered.
    QByteArray out = jpeg.left(2);
    int p = 2;
    while (p + 4 <= jpeg.size() && uchar(jpeg[p]) == 0xFF && uchar(jpeg[p + 1]) != 0xDA) {
        // The length includes its own two bytes, so the segment spans len + 2 bytes from p,
        // counting the marker.
        const int len = (uchar(jpeg[p + 2]) << 8) | uchar(jpeg[p + 3]);
        if (uchar(jpeg[p + 1]) != 0xE2)
            out += jpeg.mid(p, len + 2);
        p += len + 2;
    }
    return out + jpeg.mid(p);
}

// jpeg's bytes with segments inserted after SOI.
QByteArray withSegments(const QByteArray &jpeg, const QByteArray &segments)
{
    // Inserts right after the two SOI bytes, so the new segments come before every segment the
    // writer produced, such as APP0 or EXIF.
    return jpeg.left(2) + segments + jpeg.mid(2);
}

// Measures the profile with a null buffer first, then serialises it into a buffer of that size.
// The profile is closed here, so callers pass a freshly created handle and must not use or close
// it afterwards.
QByteArray saveProfile(cmsHPROFILE p)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(p, nullptr, &size);
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    cmsSaveProfileToMem(p, bytes.data(), &size);
    cmsCloseProfile(p);
    return bytes;
}

// A grey profile with a D50 white point and a pure power curve. Gamma 1.0 makes it linear light.
// The curve is freed only after the profile has been saved.
QByteArray greyProfile(double gamma)
{
    cmsToneCurve *curve = cmsBuildGamma(nullptr, gamma);
    const QByteArray bytes = saveProfile(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

// A CMYK profile that maps inks as the plain formula does, but with red and blue exchanged, so
// that a picture converted through it cannot be mistaken for one converted without it.
int cmykSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void *cargo)
{
    // Called once per grid node by cmsStageSampleCLut16bit, with inks scaled from 0..65535 to
    // 0..1. Cyan drives blue and yellow drives red. For example, full cyan (65535,0,0,0) gives k =
    // 1 and rgb = (1,1,0), which is yellow, where the plain formula gives cyan. Returning 1 lets
    // sampling go on.
    const auto toLab = static_cast<cmsHTRANSFORM>(cargo);
    float ink[4];
    for (int i = 0; i < 4; ++i)
        ink[i] = in[i] / 65535.0f;
    const float k = 1 - ink[3];
    const float rgb[3] = {(1 - ink[2]) * k, (1 - ink[1]) * k, (1 - ink[0]) * k};  // swapped
    cmsCIELab lab;
    cmsDoTransform(toLab, rgb, &lab, 1);
    cmsFloat2LabEncoded(out, &lab);
    return 1;
}

QByteArray swappingCmykProfile()
{
    // The sRGB-float to Lab transform feeds the sampler. The two profiles are closed once the
    // transform exists, and the transform is kept until all nodes are sampled.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_FLT, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    // A version 4.3 output-class profile from CMYK to Lab, built by hand so its only colour data
    // is the A-to-B table below.
    cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigOutputClass);
    cmsSetColorSpace(p, cmsSigCmykData);
    cmsSetPCS(p, cmsSigLabData);
    cmsPipeline *pipe = cmsPipelineAlloc(nullptr, 4, 3);  // curves, table, curves: an 'mAB ' tag
    // 9 grid points per ink over 4 inks give 9^4 = 6561 nodes, each filled by cmykSampler with
    // toLab as its cargo.
    cmsStage *clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
    cmsStageSampleCLut16bit(clut, cmykSampler, toLab, 0);
    cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
    cmsPipelineInsertStage(pipe, cmsAT_END, clut);
    cmsPipelineInsertStage(pipe, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    // The media white point is written as D50, the same white the Lab side uses. The pipeline is
    // freed only after it has been written as the A-to-B tag.
    cmsWriteTag(p, cmsSigAToB0Tag, pipe);
    cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipelineFree(pipe);
    cmsDeleteTransform(toLab);
    return saveProfile(p);
}

// A TIFF of img (RGB, 8 bits) carrying the ICC profile icc, written by GraphicsMagick.
QByteArray magickTiff(const QImage &img, const QByteArray &icc)
{
    // Converting to RGB888 and copying width*3 bytes per row drops any scanline padding. The
    // buffer is then tightly packed, as the "RGB" CharPixel constructor reads it. For example, a
    // width of 1 gives 3 bytes per row where the scanline holds 4.
    const QImage rgb = img.convertToFormat(QImage::Format_RGB888);
    QByteArray packed;
    for (int y = 0; y < rgb.height(); ++y)
        packed.append(reinterpret_cast<const char *>(rgb.constScanLine(y)), rgb.width() * 3);
    Magick::Image tiff(uint(rgb.width()), uint(rgb.height()), "RGB", Magick::CharPixel, packed.constData());
    tiff.depth(8);
    tiff.iccColorProfile(Magick::Blob(icc.constData(), size_t(icc.size())));
    tiff.magick("TIFF");
    Magick::Blob out;
    tiff.write(&out);
    return QByteArray(static_cast<const char *>(out.data()), qsizetype(out.length()));
}

using Decoder = QImage (*)(const QByteArray &);

// Each wrapper gives one decode entry point the Decoder signature, so it can be stored in a test
// row.
QImage loaderDecode(const QByteArray &b) { return PictureStuff::decodeBytes(b); }
// Asking for at least 1 by 1 pixels lets the decoder return a picture smaller than the source.
// taggedPicturesAreConverted spots this by its width.
QImage scaledDecode(const QByteArray &b) { return decodeJpegAtLeast(b, 1, 1); }
QImage uprightDecode(const QByteArray &b) { return decodeJpegUpright(b); }
QImage magickDecode(const QByteArray &b) { return decodeWithMagick(b).image; }

}  // namespace

// For each slot named X, the slot named X_data fills the table that QTest runs X over, row by row.
class tst_colorprofile : public QObject {
    Q_OBJECT
private slots:
    void taggedPicturesAreConverted_data();
    void taggedPicturesAreConverted();
    void untaggedAndSrgbUnchanged_data();
    void untaggedAndSrgbUnchanged();
    void brokenProfilesLeavePicture_data();
    void brokenProfilesLeavePicture();
    void profileAcrossSegments();
    void thumbnailAndBatchConverted();
    void greyWithGreyProfile();
    void cmykThroughProfile_data();
    void cmykThroughProfile();
    void cmykTiffThroughProfile();
    void largePictureInBands();
    void sameAsLittleCms_data();
    void sameAsLittleCms();
    void srgbRecognised();
};

// Three tagged spaces times eight decoders give 24 rows. A decoder is stored as void * so the
// column uses a type QTest already knows; the test casts it back. Lossless PNG and TIFF allow a
// step of 1. JPEG allows 4, and the scaled JPEG allows 6 because it averages pixels.
void tst_colorprofile::taggedPicturesAreConverted_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QColorSpace>("space");
    QTest::addColumn<void *>("decoder");
    QTest::addColumn<int>("tolerance");
    initialize();  // GraphicsMagick writes the TIFFs
    const QImage src = patchPicture();
    const QImage turned = rotateLeft(src);  // stored turned, with orientation 6 to set it upright
    const struct {
        const char *name;
        QColorSpace space;
    } spaces[] = {{"adobe", QColorSpace(QColorSpace::AdobeRgb)},
                  {"p3", QColorSpace(QColorSpace::DisplayP3)},
                  {"prophoto", QColorSpace(QColorSpace::ProPhotoRgb)}};
    for (const auto &s : spaces) {
        const QByteArray png = qtWrite(src, "png", s.space);
        const QByteArray jpeg = qtWrite(src, "jpeg", s.space);
        // jpegWithOrientation writes the turned picture with no profile, so the next line adds the
        // profile of the space being tested.
        const QByteArray jpegTurned = testsupport::jpegWithOrientation(turned, 6);
        // Qt's writer with a colour space and EXIF: put the profile of the tagged file into it.
        const QByteArray profiled = withSegments(jpegTurned, iccSegment(s.space.iccProfile(), 1, 1));
        // Row names join space and case, as in "adobe jpeg plain".
        auto row = [&](const char *what, const QByteArray &b, Decoder d, int tol) {
            QTest::newRow(qPrintable(QString::fromLatin1(s.name) + ' ' + QLatin1String(what)))
                << b << s.space << reinterpret_cast<void *>(d) << tol;
        };
        row("jpeg loader", jpeg, loaderDecode, 4);
        row("jpeg plain", jpeg, decodeJpeg, 4);
        row("jpeg scaled", jpeg, scaledDecode, 6);
        row("jpeg upright", profiled, uprightDecode, 4);
        row("png loader", png, loaderDecode, 1);
        row("png libpng", png, decodePng, 1);
        row("png magick", png, magickDecode, 1);
        row("tiff magick", magickTiff(src, s.space.iccProfile()), magickDecode, 1);
    }
}

// Each patch centre is compared with Qt's own mapping of the source colour into sRGB. On a scaled
// decode, the x of a patch centre is mapped proportionally. For example, with a 16-pixel-wide
// result, patch 3's centre 56 becomes 56*16/128 = 7.
void tst_colorprofile::taggedPicturesAreConverted()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QColorSpace, space);
    QFETCH(void *, decoder);
    QFETCH(int, tolerance);
    QVERIFY(!bytes.isEmpty());
    const QImage img = reinterpret_cast<Decoder>(decoder)(bytes);
    QVERIFY(!img.isNull());
    const QImage src = patchPicture();
    const bool scaled = img.width() < src.width();
    const QColorTransform toSrgb = space.transformationToColorSpace(QColorSpace::SRgb);
    int moved = 0;
    for (int i = 0; i < kPatches.size(); ++i) {
        const QRgb got = scaled ? img.pixel((i * kPatch + kPatch / 2) * img.width() / src.width(), img.height() / 2)
                                : patchAt(img, i);
        const QRgb want = toSrgb.map(kPatches[i]);
        QVERIFY2(maxChannelDifference(got, want) <= tolerance,
                 qPrintable(QStringLiteral("patch %1: got %2, want %3").arg(i).arg(QColor(got).name(), QColor(want).name())));
        // moved records how far the expected colours lie from the source. If it stays at 10 or
        // less, a decoder that ignored the profile could pass as well.
        moved = qMax(moved, maxChannelDifference(kPatches[i], want));
    }
    QVERIFY(moved > 10);  // the conversion shows
    // The result must be untagged or tagged as sRGB, so that nothing downstream converts it a
    // second time.
    QVERIFY(!img.colorSpace().isValid() || img.colorSpace() == QColorSpace(QColorSpace::SRgb));
}

// Each tagged file is paired with the same picture carrying no profile. The two decodes must be
// identical, because an sRGB tag calls for no conversion. The "jpeg untagged" rows decode the same
// bytes twice.
void tst_colorprofile::untaggedAndSrgbUnchanged_data()
{
    QTest::addColumn<QByteArray>("tagged");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<void *>("decoder");
    const QImage src = patchPicture();
    const QByteArray srgbIcc = saveProfile(cmsCreate_sRGBProfile());
    // APP2 is stripped so that the baseline carries no profile, whatever the writer put in.
    const QByteArray jpeg = withoutApp2(qtWrite(src, "jpeg", QColorSpace()));
    const QByteArray qtSrgbJpeg = qtWrite(src, "jpeg", QColorSpace(QColorSpace::SRgb));
    // Little CMS's sRGB profile differs in its bytes from Qt's, so this row checks that sRGB is
    // recognised by content rather than by matching one profile.
    const QByteArray lcmsSrgbJpeg = withSegments(jpeg, iccSegment(srgbIcc, 1, 1));
    const QByteArray png = qtWrite(src, "png", QColorSpace());
    const QByteArray srgbPng = qtWrite(src, "png", QColorSpace(QColorSpace::SRgb));
    const struct {
        const char *name;
        Decoder d;
    } jpegDecoders[] = {{"loader", loaderDecode}, {"plain", decodeJpeg}, {"scaled", scaledDecode}},
      pngDecoders[] = {{"loader", loaderDecode}, {"libpng", decodePng}, {"magick", magickDecode}};
    for (const auto &d : jpegDecoders) {
        QTest::newRow(qPrintable(QStringLiteral("jpeg untagged %1").arg(d.name)))
            << jpeg << jpeg << reinterpret_cast<void *>(d.d);
        QTest::newRow(qPrintable(QStringLiteral("jpeg qt srgb %1").arg(d.name)))
            << qtSrgbJpeg << withoutApp2(qtSrgbJpeg) << reinterpret_cast<void *>(d.d);
        QTest::newRow(qPrintable(QStringLiteral("jpeg lcms srgb %1").arg(d.name)))
            << lcmsSrgbJpeg << jpeg << reinterpret_cast<void *>(d.d);
    }
    for (const auto &d : pngDecoders) {
        QTest::newRow(qPrintable(QStringLiteral("png untagged %1").arg(d.name))) << png << png
                                                                                 << reinterpret_cast<void *>(d.d);
        QTest::newRow(qPrintable(QStringLiteral("png srgb %1").arg(d.name))) << srgbPng << png
                                                                             << reinterpret_cast<void *>(d.d);
    }
}

// Compared with the same picture decoded without its profile (and, untagged, with the source).
void tst_colorprofile::untaggedAndSrgbUnchanged()
{
    QFETCH(QByteArray, tagged);
    QFETCH(QByteArray, plain);
    QFETCH(void *, decoder);
    const auto d = reinterpret_cast<Decoder>(decoder);
    const QImage a = d(tagged), b = d(plain);
    QVERIFY(!a.isNull());
    // Formats are compared first, so a mismatch is reported as such rather than as a bare pixel
    // inequality.
    QCOMPARE(a.format(), b.format());
    QVERIFY(a == b);
    // Only PNG decodes are held to the source itself; a JPEG decode differs from its source by
    // compression loss.
    if (plain.startsWith("\x89PNG"))
        QVERIFY(a == patchPicture());
}

// Every row pairs a JPEG or PNG carrying a profile that cannot be used with the same picture
// without it. The loader must return exactly the plain decode.
void tst_colorprofile::brokenProfilesLeavePicture_data()
{
    QTest::addColumn<QByteArray>("broken");
    QTest::addColumn<QByteArray>("plain");
    const QImage src = patchPicture();
    const QByteArray jpeg = withoutApp2(qtWrite(src, "jpeg", QColorSpace()));
    const QByteArray adobe = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    QByteArray garbled = adobe;
    // Everything past the 128-byte ICC header is overwritten with a pattern. The header is kept,
    // so the damage is found only in the tag data.
    for (int i = 128; i < garbled.size(); ++i)
        garbled[i] = char(i * 7);
    QTest::newRow("jpeg garbage profile") << withSegments(jpeg, iccSegment(garbled, 1, 1)) << jpeg;
    QTest::newRow("jpeg short profile") << withSegments(jpeg, iccSegment(adobe.left(100), 1, 1)) << jpeg;
    // The segment declares a count of 2, but only part 1 is present, so the profile is incomplete.
    QTest::newRow("jpeg segment missing")
        << withSegments(jpeg, iccSegment(adobe.left(200), 1, 2)) << jpeg;
    // Sequence number 1 appears twice. Reassembly must reject the profile rather than pick one of
    // the copies.
    QTest::newRow("jpeg segment twice")
        << withSegments(jpeg, iccSegment(adobe.left(200), 1, 2) + iccSegment(adobe.left(200), 1, 2) +
                                  iccSegment(adobe.mid(200), 2, 2)) << jpeg;
    QTest::newRow("jpeg grey profile on colour")
        << withSegments(jpeg, iccSegment(greyProfile(1.0), 1, 1)) << jpeg;
    QTest::newRow("jpeg cmyk profile on rgb")
        << withSegments(jpeg, iccSegment(swappingCmykProfile(), 1, 1)) << jpeg;
    // A colour space that no enumeration names, in the header's bytes 16..19: no conversion, and
    // nothing read into a type that cannot hold it (the sanitizer build sees that).
    for (const quint32 space : {0xFFFFFFFFu, 0x41424344u}) {
        QByteArray unknown = adobe;
        for (int i = 0; i < 4; ++i)
            unknown[16 + i] = char(space >> (24 - 8 * i));
        QTest::addRow("jpeg profile of colour space %08x", space) << withSegments(jpeg, iccSegment(unknown, 1, 1)) << jpeg;
    }

    // PNG: an iCCP chunk whose compressed profile is damaged.
    const QByteArray png = qtWrite(src, "png", QColorSpace());
    // Qt writes an iCCP chunk made of a name, a NUL, a compression-method byte and a zlib stream.
    // Starting 4 bytes past the NUL keeps the method byte and the zlib stream's 2-byte header. The
    // next 36 bytes of compressed data are then overwritten, which also leaves the chunk's CRC
    // wrong.
    QByteArray pngAdobe = qtWrite(src, "png", QColorSpace(QColorSpace::AdobeRgb));
    const int iccp = pngAdobe.indexOf("iCCP");
    // A failed QVERIFY in a _data slot returns at once, so the PNG row is never added.
    QVERIFY(iccp > 0);
    const int nul = pngAdobe.indexOf('\0', iccp + 4);
    for (int i = nul + 4; i < nul + 40; ++i)
        pngAdobe[i] = char(0x55);
    QTest::newRow("png damaged iccp") << pngAdobe << png;
}

void tst_colorprofile::brokenProfilesLeavePicture()
{
    QFETCH(QByteArray, broken);
    QFETCH(QByteArray, plain);
    // The baseline is tried as JPEG first and as PNG if that decode is null, so one column serves
    // both formats.
    const QImage want = decodeJpeg(plain).isNull() ? decodePng(plain) : decodeJpeg(plain);
    QVERIFY(!want.isNull());
    const QImage got = PictureStuff::decodeBytes(broken);
    QVERIFY(!got.isNull());
    QVERIFY(got == want);
    if (broken.startsWith("\x89PNG")) {
        const QImage viaLibpng = decodePng(broken);
        QVERIFY(viaLibpng.isNull() || viaLibpng == want);  // libpng may refuse the bad chunk itself
    } else {
        QVERIFY(decodeJpeg(broken) == want);
    }
}

// A profile split over several APP2 segments, in any order in the file, is put together by
// their sequence numbers.
void tst_colorprofile::profileAcrossSegments()
{
    const QImage src = patchPicture();
    const QByteArray icc = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    const QByteArray jpeg = withoutApp2(qtWrite(src, "jpeg", QColorSpace()));
    // The last part takes any remainder. For example, a 601-byte profile gives third = 200 and
    // parts 0..199, 200..399 and 400..600. They are stored in the order 3, 1, 2.
    const int third = int(icc.size() / 3);
    const QByteArray split = withSegments(jpeg, iccSegment(icc.mid(2 * third), 3, 3) + iccSegment(icc.left(third), 1, 3) +
                                                    iccSegment(icc.mid(third, third), 2, 3));
    QCOMPARE(jpegIccProfile(split), icc);
    const QImage whole = decodeJpeg(withSegments(jpeg, iccSegment(icc, 1, 1)));
    QVERIFY(decodeJpeg(split) == whole);
    // This proves the profile changes the picture, so the comparison above could not pass with the
    // profile ignored.
    QVERIFY(decodeJpeg(jpeg) != whole);
}

// The thumbnail (a DCT-scaled decode) and the batch's output (written untagged) show the
// converted colours too.
void tst_colorprofile::thumbnailAndBatchConverted()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QColorSpace space(QColorSpace::AdobeRgb);
    // Scaling by 8 gives 1024 by 128. A strongly scaled thumbnail therefore still holds several
    // pixels per patch.
    const QImage src = patchPicture().scaled(patchPicture().size() * 8);  // patches 128 pixels wide
    const QString path = testsupport::writeFile(dir.filePath("adobe.jpg"), qtWrite(src, "jpeg", space));
    const QColorTransform toSrgb = space.transformationToColorSpace(QColorSpace::SRgb);
    auto check = [&](const QImage &img, const char *what) {
        QVERIFY2(!img.isNull(), what);
        for (int i = 0; i < kPatches.size(); ++i) {
            // Samples the centre of patch i as a fraction of the width, (2i+1)/16. On the
            // 1024-wide source, i = 0 reads x = 64, the middle of the first 128-pixel patch.
            const QRgb got = img.pixel((2 * i + 1) * img.width() / int(2 * kPatches.size()), img.height() / 2);
            QVERIFY2(maxChannelDifference(got, toSrgb.map(kPatches[i])) <= 6,
                     qPrintable(QStringLiteral("%1 patch %2: %3").arg(what).arg(i).arg(QColor(got).name())));
        }
    };
    const PictureStuff::ThumbnailSource thumb = PictureStuff::GetThumbnailSource(path, 32);
    QVERIFY(thumb.image.width() < src.width());  // scaled in the decoder
    check(thumb.image, "thumbnail");

    ConvertRequest req;
    req.source = path;
    req.target = dir.filePath("out.jpg");
    req.mode = ScaleMode::Percent;
    req.scale = 50;
    req.quality = 95;
    QCOMPARE(convertOneFile(req).status, ConvertStatus::Done);
    QFile out(req.target);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray written = out.readAll();
    // The output carries no ICC segment. Its colours can therefore only be right if the converter
    // changed the pixels themselves.
    QVERIFY(jpegIccProfile(written).isEmpty());
    check(decodeJpeg(written), "batch");
}

// A grey JPEG with a linear grey profile: mid-grey 128 is linear light 0.5,
// which sRGB writes as 188.
void tst_colorprofile::greyWithGreyProfile()
{
    QImage grey(32, 16, QImage::Format_Grayscale8);
    grey.fill(128);
    const QByteArray icc = greyProfile(1.0);
    // Any APP2 segment Qt wrote is removed before the linear grey profile is inserted, so that
    // profile is the only one present.
    const QByteArray jpeg = withSegments(withoutApp2(qtWrite(grey, "jpeg", QColorSpace())), iccSegment(icc, 1, 1));
    const QImage fromJpeg = PictureStuff::decodeBytes(jpeg);
    QVERIFY(!fromJpeg.isNull());
    QVERIFY2(maxChannelDifference(fromJpeg.pixel(8, 8), qRgb(188, 188, 188)) <= 2,
             qPrintable(QColor(fromJpeg.pixel(8, 8)).name()));
    QCOMPARE(qAlpha(fromJpeg.pixel(8, 8)), 255);

    // With an sRGB-like grey profile nothing changes.
    cmsToneCurve *srgbCurve = cmsBuildParametricToneCurve(nullptr, 4, std::array<double, 5>{2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}.data());
    const QByteArray srgbGrey = saveProfile(cmsCreateGrayProfile(cmsD50_xyY(), srgbCurve));
    cmsFreeToneCurve(srgbCurve);
    QVERIFY(isSrgbProfile(srgbGrey));
    const QByteArray plain = withoutApp2(qtWrite(grey, "jpeg", QColorSpace()));
    QVERIFY(decodeJpeg(withSegments(plain, iccSegment(srgbGrey, 1, 1))) == decodeJpeg(plain));

    // A grey picture with an alpha channel keeps its alpha.
    QImage greyAlpha(8, 8, QImage::Format_ARGB32);
    greyAlpha.fill(qRgba(128, 128, 128, 100));
    QImage converted = greyAlpha;
    // ProfileSource::Grey with a grey profile fits. The value 128 becomes 188, and alpha 100
    // passes through untouched.
    QVERIFY(convertToSrgb(converted, icc, ProfileSource::Grey));
    QCOMPARE(converted.pixel(3, 3), qRgba(188, 188, 188, 100));
    // An RGB profile on a grey picture does not fit it.
    QImage untouched = greyAlpha;
    // A false return also means the picture is left exactly as it was, which the next line checks.
    QVERIFY(!convertToSrgb(untouched, QColorSpace(QColorSpace::AdobeRgb).iccProfile(), ProfileSource::Grey));
    QVERIFY(untouched == greyAlpha);
}

void tst_colorprofile::cmykThroughProfile_data()
{
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("m");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("k");
    QTest::addColumn<QColor>("withProfile");
    QTest::addColumn<QColor>("without");
    // Inverted inks (the Adobe marker): 255 is no ink. The profile exchanges red and blue.
    QTest::newRow("no ink") << 255 << 255 << 255 << 255 << QColor(255, 255, 255) << QColor(255, 255, 255);
    QTest::newRow("black") << 255 << 255 << 255 << 0 << QColor(0, 0, 0) << QColor(0, 0, 0);
    // An ink value of 0 means full ink. Full cyan alone is cyan by the plain formula, but the
    // profile turns it into yellow. Neutral rows come out the same both ways, because the exchange
    // moves no grey.
    QTest::newRow("cyan") << 0 << 255 << 255 << 255 << QColor(255, 255, 0) << QColor(0, 255, 255);
    QTest::newRow("yellow") << 255 << 255 << 0 << 255 << QColor(0, 255, 255) << QColor(255, 255, 0);
}

void tst_colorprofile::cmykThroughProfile()
{
    QFETCH(int, c);
    QFETCH(int, m);
    QFETCH(int, y);
    QFETCH(int, k);
    QFETCH(QColor, withProfile);
    QFETCH(QColor, without);
    const QByteArray plain = testsupport::cmykJpeg(32, 16, uchar(c), uchar(m), uchar(y), uchar(k));
    const QByteArray tagged = withSegments(plain, iccSegment(swappingCmykProfile(), 1, 1));
    const QImage img = PictureStuff::decodeBytes(tagged);
    QCOMPARE(img.format(), QImage::Format_RGB32);
    QVERIFY2(maxChannelDifference(img.pixel(8, 8), withProfile.rgb()) <= 6, qPrintable(QColor(img.pixel(8, 8)).name()));
    QCOMPARE(qAlpha(img.pixel(8, 8)), 255);
    // This scaled decode (at least 4 by 2) must also go through the profile. Pixel (1,1) exists
    // because both sides are at least 2.
    QVERIFY(maxChannelDifference(decodeJpegAtLeast(tagged, 4, 2).pixel(1, 1), withProfile.rgb()) <= 6);
    // Without a profile, or with one for other colours: the plain ink formula.
    QVERIFY(maxChannelDifference(decodeJpeg(plain).pixel(8, 8), without.rgb()) <= 3);
    const QByteArray rgbProfile = withSegments(plain, iccSegment(QColorSpace(QColorSpace::AdobeRgb).iccProfile(), 1, 1));
    // An RGB profile does not fit CMYK data, so the decode must match the plain one bit for bit.
    QVERIFY(decodeJpeg(rgbProfile) == decodeJpeg(plain));
}

// GraphicsMagick's CMYK pictures (a TIFF here) with a CMYK profile go through it too.
void tst_colorprofile::cmykTiffThroughProfile()
{
    initialize();
    const QByteArray icc = swappingCmykProfile();
    Magick::Image tiff(Magick::Geometry(32, 16), Magick::Color("white"));
    tiff.type(Magick::ColorSeparationType);  // CMYK, no ink
    // The image is made unshared before its pixels are written through Pixels.
    tiff.modifyImage();
    Magick::Pixels view(tiff);
    Magick::PixelPacket *px = view.get(0, 0, 32, 16);
    for (int i = 0; i < 32 * 16; ++i) {  // cyan ink: red, green, blue, opacity hold C, M, Y, K
        px[i].red = MaxRGB;
        px[i].green = px[i].blue = px[i].opacity = 0;
    }
    view.sync();
    Magick::Blob out;
    tiff.magick("TIFF");
    tiff.write(&out);
    // The plain TIFF is written before the profile is attached. The same image and blob are then
    // reused for the tagged file.
    const QByteArray plain(static_cast<const char *>(out.data()), qsizetype(out.length()));
    tiff.iccColorProfile(Magick::Blob(icc.constData(), size_t(icc.size())));
    tiff.write(&out);
    const QByteArray tagged(static_cast<const char *>(out.data()), qsizetype(out.length()));
    const QImage without = decodeWithMagick(plain).image, with = PictureStuff::decodeBytes(tagged);
    QVERIFY(!without.isNull() && !with.isNull());
    // GraphicsMagick's own reading of cyan ink, with no profile. With the profile, the exchange
    // turns it into yellow.
    QVERIFY2(maxChannelDifference(without.pixel(5, 5), qRgb(0, 255, 255)) <= 2, qPrintable(QColor(without.pixel(5, 5)).name()));
    QVERIFY2(maxChannelDifference(with.pixel(5, 5), qRgb(255, 255, 0)) <= 6, qPrintable(QColor(with.pixel(5, 5)).name()));
    QCOMPARE(with.format(), QImage::Format_RGB32);
    QCOMPARE(qAlpha(with.pixel(5, 5)), 255);
}

// A picture large enough to be converted in bands over the pool: every row alike.
void tst_colorprofile::largePictureInBands()
{
    const QByteArray icc = QColorSpace(QColorSpace::ProPhotoRgb).iccProfile();
    QImage small(1000, 1, QImage::Format_ARGB32);
    for (int x = 0; x < small.width(); ++x)
        small.setPixel(x, 0, qRgba(x % 256, (x * 7) % 256, (x * 13) % 256, x % 200 + 50));
    QImage large(1000, 1500, QImage::Format_ARGB32);
    for (int y = 0; y < large.height(); ++y)
        memcpy(large.scanLine(y), small.constScanLine(0), size_t(small.bytesPerLine()));
    // shared holds the same data as large through implicit sharing. The conversion must detach
    // large and leave shared alone, which the next check proves.
    const QImage shared = large;  // a copy that the conversion must not touch
    QVERIFY(convertToSrgb(small, icc, ProfileSource::Rgb));
    QVERIFY(convertToSrgb(large, icc, ProfileSource::Any));
    QVERIFY(large != shared);
    // Every row of the banded result must equal the one-row conversion byte for byte, so band
    // boundaries change nothing.
    for (int y = 0; y < large.height(); ++y)
        QVERIFY2(memcmp(large.constScanLine(y), small.constScanLine(0), size_t(small.bytesPerLine())) == 0,
                 qPrintable(QString::number(y)));
    // At x = 7, alpha was 7%200 + 50 = 57. Row 1400 lies in a late band, and the conversion must
    // carry alpha through unchanged.
    QCOMPARE(qAlpha(large.pixel(7, 1400)), 57);
}

void tst_colorprofile::sameAsLittleCms_data()
{
    QTest::addColumn<QByteArray>("icc");
    QTest::newRow("adobe") << QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    QTest::newRow("p3") << QColorSpace(QColorSpace::DisplayP3).iccProfile();
    QTest::newRow("prophoto") << QColorSpace(QColorSpace::ProPhotoRgb).iccProfile();
    QTest::newRow("linear srgb") << QColorSpace(QColorSpace::SRgbLinear).iccProfile();
    // Little CMS's own matrix-shaper with a parametric curve and a D65 white.
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.6);
    cmsToneCurve *curves[3] = {gamma, gamma, gamma};
    // These primaries and the D65 white from 6504 K are set here rather than taken from one of
    // Qt's named spaces.
    const cmsCIExyYTRIPLE primaries = {{0.68, 0.32, 1}, {0.265, 0.69, 1}, {0.15, 0.06, 1}};
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    QTest::newRow("lcms gamma 2.6") << saveProfile(cmsCreateRGBProfile(&d65, &primaries, curves));
    // All three channels share one curve object, so a single free releases it, after the profile
    // has been saved.
    cmsFreeToneCurve(gamma);
}

// Every colour of a 64-step cube comes out as Little CMS's own transform gives it (one step).
void tst_colorprofile::sameAsLittleCms()
{
    QFETCH(QByteArray, icc);
    // A 4096 by 64 picture holds 64 levels of each channel. Red is x%64, green x/64 and blue y,
    // each scaled by 255/63; level 32, for example, becomes 8160/63 = 129 in integer division.
    QImage img(64 * 64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64 * 64; ++x)
            img.setPixel(x, y, qRgb((x % 64) * 255 / 63, (x / 64) * 255 / 63, y * 255 / 63));
    // reference comes from copy(), so it owns its pixels. bits() has nothing to detach, and the
    // in-place transform reads and writes the same buffer without touching img.
    QImage reference = img.copy();
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    cmsHPROFILE out = cmsCreate_sRGBProfile();
    // On a little-endian machine, RGB32 pixels lie in memory as B, G, R, then the 0xFF byte, which
    // is the BGRA_8 layout. COPY_ALPHA carries that byte through unchanged.
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_BGRA_8, out, TYPE_BGRA_8, INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA);
    QVERIFY(t);
    cmsDoTransform(t, reference.constBits(), reference.bits(), cmsUInt32Number(reference.width() * reference.height()));
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    QVERIFY(convertToSrgb(img, icc, ProfileSource::Rgb));
    int worst = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            worst = qMax(worst, maxChannelDifference(img.pixel(x, y), reference.pixel(x, y)));
    // A difference of 1 allows rounding between the two implementations; more than that is a
    // failure.
    QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
}

void tst_colorprofile::srgbRecognised()
{
    // Little CMS's and Qt's sRGB profiles differ in their bytes, and both must be recognised.
    QVERIFY(isSrgbProfile(saveProfile(cmsCreate_sRGBProfile())));
    QVERIFY(isSrgbProfile(QColorSpace(QColorSpace::SRgb).iccProfile()));
    QVERIFY(!isSrgbProfile(QColorSpace(QColorSpace::SRgbLinear).iccProfile()));
    QVERIFY(!isSrgbProfile(QColorSpace(QColorSpace::AdobeRgb).iccProfile()));
    QVERIFY(!isSrgbProfile(QColorSpace(QColorSpace::DisplayP3).iccProfile()));  // sRGB's curve, wider primaries
    // sRGB's primaries with a 2.2 power curve are close to sRGB but not the same, so the curve
    // must be compared as well.
    QVERIFY(!isSrgbProfile(QColorSpace(QColorSpace::SRgb).withTransferFunction(QColorSpace::TransferFunction::Gamma, 2.2).iccProfile()));
    QVERIFY(!isSrgbProfile(QByteArray(200, 'x')));
    QVERIFY(!isSrgbProfile(QByteArray()));
}

// Runs the slots with a QCoreApplication only, since the tests need no windows.
QTEST_GUILESS_MAIN(tst_colorprofile)
#include "tst_colorprofile.moc"
