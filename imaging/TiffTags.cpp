// The tags of the first IFD of a TIFF structure (a TIFF file, the EXIF block of a JPEG or WebP),
// read without libtiff: every offset and count is checked against the bytes there are. The one
// reader of a TIFF's header, for its size (the memory estimate) and its kind (the mends around
// GraphicsMagick) alike.

#include "Header.h"
#include "Internal.h"

#include <algorithm>

namespace imaging::detail {

namespace {

constexpr quint64 kMaxEntries = 4096;  // an IFD's entries looked at

}  // namespace

int tiffTag(HeaderSource &src, quint16 tag, quint32 *values, int maxValues)
{
    const QByteArray head = src.at(0, 16).toByteArray();
    const qint64 len = src.size();
    if (head.size() < 8)
        return 0;
    const auto *t = reinterpret_cast<const uchar *>(head.constData());
    bool little;
    if (t[0] == 'I' && t[1] == 'I')
        little = true;
    else if (t[0] == 'M' && t[1] == 'M')
        little = false;
    else
        return 0;
    auto u16 = [little](const uchar *p) -> quint32 { return little ? le16(p) : be16(p); };
    auto u32 = [little](const uchar *p) -> quint32 { return little ? le32(p) : be32(p); };
    auto u64 = [&](const uchar *p) -> quint64 {
        return little ? (quint64(u32(p)) | (quint64(u32(p + 4)) << 32)) : ((quint64(u32(p)) << 32) | u32(p + 4));
    };
    const bool big = u16(t + 2) == 43;
    if (!big && u16(t + 2) != 42)
        return 0;
    if (big && (head.size() < 16 || u16(t + 4) != 8))
        return 0;
    const quint64 ifd = big ? u64(t + 8) : u32(t + 4);
    const qsizetype countSize = big ? 8 : 2, entrySize = big ? 20 : 12, inlineSize = big ? 8 : 4;
    if (ifd < 8 || ifd > quint64(len) || quint64(len) - ifd < quint64(countSize))
        return 0;
    const QByteArray countBytes = src.at(qint64(ifd), countSize).toByteArray();
    if (countBytes.size() < countSize)
        return 0;
    const auto *c = reinterpret_cast<const uchar *>(countBytes.constData());
    const quint64 entries = std::min(big ? u64(c) : quint64(u16(c)), kMaxEntries);
    const QByteArray table = src.at(qint64(ifd) + countSize, qint64(entries) * entrySize).toByteArray();
    for (quint64 i = 0; i < entries; ++i) {
        if (qsizetype(i + 1) * entrySize > table.size())
            return 0;  // the entries run past the end
        const auto *e = reinterpret_cast<const uchar *>(table.constData()) + i * entrySize;
        if (u16(e) != tag)
            continue;
        const quint32 type = u16(e + 2);
        const quint64 count = big ? u64(e + 4) : u32(e + 4);
        const int size = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 0;  // BYTE, SHORT, LONG
        if (size == 0 || count == 0)
            return 0;
        const int n = int(std::min<quint64>(count, quint64(std::max(maxValues, 0))));
        const uchar *from = e + (big ? 12 : 8);
        QByteArray elsewhere;
        if (count > quint64(inlineSize / size)) {  // the values lie elsewhere
            const quint64 at = big ? u64(e + 12) : u32(e + 8);
            if (at > quint64(len) || (quint64(len) - at) / quint64(size) < quint64(n))
                return 0;
            elsewhere = src.at(qint64(at), qint64(n) * size).toByteArray();
            if (elsewhere.size() < qsizetype(n) * size)
                return 0;
            from = reinterpret_cast<const uchar *>(elsewhere.constData());
        }
        for (int k = 0; k < n; ++k) {
            const uchar *v = from + k * size;
            values[k] = size == 1 ? *v : size == 2 ? u16(v) : u32(v);
        }
        return n;
    }
    return 0;
}

int tiffTag(const uchar *t, qsizetype len, quint16 tag, quint32 *values, int maxValues)
{
    if (!t || len < 8)
        return 0;
    HeaderSource src(QByteArray::fromRawData(reinterpret_cast<const char *>(t), len));
    return tiffTag(src, tag, values, maxValues);
}

int tiffOrientation(const uchar *t, qsizetype len)
{
    quint32 v = 0;
    if (tiffTag(t, len, 0x0112, &v, 1) != 1)
        return 0;
    return (v >= 1 && v <= 8) ? int(v) : 0;
}

}  // namespace imaging::detail
