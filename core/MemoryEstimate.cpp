#include "core/MemoryEstimate.h"

#include "core/PictureStuff.h"
#include "imaging/Imaging.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

constexpr qint64 kHeadBytes = qint64(128) << 10;  // every fixed header, and a JPEG's EXIF
constexpr int kMaxSegments = 100000;              // a JPEG's markers walked before its frame

quint32 be16(const uchar *p) { return quint32(p[0]) << 8 | p[1]; }
quint32 le16(const uchar *p) { return quint32(p[1]) << 8 | p[0]; }
quint32 be32(const uchar *p) { return be16(p) << 16 | be16(p + 2); }
quint32 le32(const uchar *p) { return le16(p + 2) << 16 | le16(p); }
quint32 le24(const uchar *p) { return quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0]; }

// Bytes at offset of the file (fewer at its end).
QByteArray readAt(QFile &f, qint64 offset, qint64 n)
{
    if (offset < 0 || !f.seek(offset))
        return QByteArray();
    return f.read(n);
}

// A JPEG's frame header, found by walking its segments from the start, however far after its
// metadata it sits; stops at the first scan.
void readJpegFrame(QFile &f, PictureHeader *h)
{
    qint64 pos = 2;
    for (int i = 0; i < kMaxSegments && pos + 4 <= h->fileBytes; ++i) {
        const QByteArray m = readAt(f, pos, 10);
        if (m.size() < 4)
            return;
        const auto *p = reinterpret_cast<const uchar *>(m.constData());
        if (p[0] != 0xFF)
            return;
        const uchar marker = p[1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return;  // no frame before the image data
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (m.size() < 10)
                return;
            h->height = be16(p + 5);
            h->width = be16(p + 7);
            h->components = std::max(1, int(p[9]));
            h->progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            return;
        }
        pos += 2 + be16(p + 2);
    }
}

// A TIFF's first picture: ImageWidth and ImageLength of its first directory.
void readTiffSize(QFile &f, const QByteArray &head, PictureHeader *h)
{
    if (head.size() < 8)
        return;
    const auto *p = reinterpret_cast<const uchar *>(head.constData());
    const bool little = p[0] == 'I';
    const auto u16 = [little](const uchar *q) { return little ? le16(q) : be16(q); };
    const auto u32 = [little](const uchar *q) { return little ? le32(q) : be32(q); };
    const qint64 ifd = u32(p + 4);
    const QByteArray countBytes = readAt(f, ifd, 2);
    if (countBytes.size() < 2)
        return;
    const int count = int(u16(reinterpret_cast<const uchar *>(countBytes.constData())));
    const QByteArray entries = readAt(f, ifd + 2, qint64(count) * 12);
    for (int i = 0; i + 1 <= count && (i + 1) * 12 <= entries.size(); ++i) {
        const auto *e = reinterpret_cast<const uchar *>(entries.constData()) + i * 12;
        const quint32 tag = u16(e), type = u16(e + 2);
        const qint64 value = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : 0;
        if (tag == 256)
            h->width = value;
        else if (tag == 257)
            h->height = value;
    }
}

void readWebpSize(const QByteArray &head, PictureHeader *h)
{
    if (head.size() < 30)
        return;
    const auto *p = reinterpret_cast<const uchar *>(head.constData());
    const QByteArray chunk = head.mid(12, 4);
    if (chunk == "VP8 ") {
        h->width = le16(p + 26) & 0x3FFF;
        h->height = le16(p + 28) & 0x3FFF;
    } else if (chunk == "VP8L") {
        const quint32 bits = le32(p + 21);
        h->width = (bits & 0x3FFF) + 1;
        h->height = ((bits >> 14) & 0x3FFF) + 1;
    } else if (chunk == "VP8X") {
        h->width = le24(p + 24) + 1;
        h->height = le24(p + 27) + 1;
    }
}

// PNM: "Pn", then width and height as decimal tokens (comments skipped); P7 names them.
void readPnmSize(const QByteArray &head, PictureHeader *h)
{
    if (head.size() < 3)
        return;
    if (head.at(1) == '7') {
        for (const QByteArray &line : head.split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() >= 2 && words[0] == "WIDTH")
                h->width = words[1].toLongLong();
            else if (words.size() >= 2 && words[0] == "HEIGHT")
                h->height = words[1].toLongLong();
            else if (words[0] == "ENDHDR")
                break;
        }
        return;
    }
    qint64 numbers[2] = {0, 0};
    int found = 0;
    qsizetype i = 2;
    while (found < 2 && i < head.size()) {
        const char c = head.at(i);
        if (c == '#') {
            while (i < head.size() && head.at(i) != '\n')
                ++i;
        } else if (c >= '0' && c <= '9') {
            qint64 v = 0;
            while (i < head.size() && head.at(i) >= '0' && head.at(i) <= '9' && v < (qint64(1) << 40))
                v = v * 10 + (head.at(i++) - '0');
            numbers[found++] = v;
            continue;
        }
        ++i;
    }
    if (found == 2) {
        h->width = numbers[0];
        h->height = numbers[1];
    }
}

}  // namespace

bool readPictureHeader(const QString &path, PictureHeader *h)
{
    // What the loader never reads is not opened either: a pipe or a device would block or never
    // end, and a file over the per-file limit is refused before any byte is read.
    if (!QFileInfo(path).isFile())
        return false;
    // Unbuffered: only the bytes the walk looks at are read, however many segments it passes.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    *h = PictureHeader();
    h->fileBytes = f.size();
    if (h->fileBytes > PictureStuff::kMaxFileBytes)
        return false;
    const QByteArray head = f.read(kHeadBytes);
    h->format = imaging::rasterFormat(head);
    const auto *p = reinterpret_cast<const uchar *>(head.constData());
    if (h->format == QLatin1String("JPEG")) {
        h->orientation = imaging::jpegExifOrientation(head);
        readJpegFrame(f, h);
    } else if (h->format == QLatin1String("PNG") && head.size() >= 24) {
        h->width = be32(p + 16);
        h->height = be32(p + 20);
    } else if (h->format == QLatin1String("GIF") && head.size() >= 10) {
        h->width = le16(p + 6);
        h->height = le16(p + 8);
    } else if (h->format == QLatin1String("BMP") && head.size() >= 26) {
        if (le32(p + 14) == 12) {  // the old core header: 16-bit sides
            h->width = le16(p + 18);
            h->height = le16(p + 20);
        } else {
            h->width = qint32(le32(p + 18));
            h->height = std::abs(qint64(qint32(le32(p + 22))));
        }
    } else if (h->format == QLatin1String("TIFF")) {
        readTiffSize(f, head, h);
    } else if (h->format == QLatin1String("WEBP")) {
        readWebpSize(head, h);
    } else if (h->format == QLatin1String("PNM")) {
        readPnmSize(head, h);
    }
    if (h->width < 0 || h->height < 0)
        h->width = h->height = 0;
    return true;
}

QSize jpegReducedSize(qint64 w, qint64 h, qint64 minWidth, qint64 minHeight)
{
    qint64 dw = w, dh = h;
    for (int d = 2; d <= 8; d *= 2) {
        const qint64 sw = (w + d - 1) / d, sh = (h + d - 1) / d;
        if (sw >= minWidth && sh >= minHeight) {
            dw = sw;
            dh = sh;
        }
    }
    return QSize(int(dw), int(dh));
}

qint64 decodeMemoryEstimate(const PictureHeader &h)
{
    constexpr qint64 kMargin = qint64(8) << 20;
    // No decoder takes more than kMaxDecodeBytes beside the file's bytes: it refuses first.
    const qint64 most = h.fileBytes * 2 + imaging::kMaxDecodeBytes + kMargin;
    if (!h.sizeKnown())
        return most;  // counts as large, and still runs
    // Sides read from a header can be anything: compared by division, so that no product overflows.
    if (h.width > imaging::kMaxPixels * 4 / h.height)
        return h.fileBytes + kMargin;  // refused from the header at once
    const qint64 px = h.width * h.height;
    qint64 bytes = 0;
    if (h.format == QLatin1String("JPEG")) {
        // The bytes and one 32-bit picture; a progressive file keeps its coefficients too.
        bytes = h.fileBytes + px * 4 + (h.progressive ? px * 2 * h.components : 0);
    } else if (h.format == QLatin1String("PNG")) {
        bytes = h.fileBytes + px * 4;  // libpng writes into the picture
    } else {
        // GraphicsMagick: the bytes and its copy, its 16-bit pixel cache and our picture.
        bytes = h.fileBytes * 2 + px * 12;
    }
    return std::min(bytes + kMargin, most);
}

qint64 decodeMemoryEstimate(const QString &path)
{
    PictureHeader h;
    if (!readPictureHeader(path, &h))
        return 0;
    return decodeMemoryEstimate(h);
}

qint64 thumbnailMemoryEstimate(const QString &path, int minSide)
{
    constexpr qint64 kMargin = qint64(4) << 20;
    PictureHeader h;
    if (!readPictureHeader(path, &h))
        return 0;
    if (h.format == QLatin1String("JPEG") && h.sizeKnown() && !h.progressive) {
        const int side = std::max(1, minSide);
        const QSize d = jpegReducedSize(h.width, h.height, side, side);
        // The bytes, the reduced picture and its upright copy.
        return h.fileBytes + qint64(d.width()) * d.height() * 4 * 2 + kMargin;
    }
    return decodeMemoryEstimate(h);
}
