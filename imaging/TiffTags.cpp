// The tags of the first IFD of a TIFF structure (a TIFF file, the EXIF block of a JPEG or WebP),
// read without libtiff: every offset and count is checked against the bytes there are.

#include "Internal.h"

namespace imaging::detail {

int tiffTag(const uchar *t, qsizetype len, quint16 tag, quint32 *values, int maxValues)
{
    if (!t || len < 8)
        return 0;
    bool little;
    if (t[0] == 'I' && t[1] == 'I')
        little = true;
    else if (t[0] == 'M' && t[1] == 'M')
        little = false;
    else
        return 0;
    auto u16 = [&](qsizetype at) -> quint32 {
        return little ? quint32(t[at] | (t[at + 1] << 8)) : quint32((t[at] << 8) | t[at + 1]);
    };
    auto u32 = [&](qsizetype at) -> quint32 {
        return little ? (u16(at) | (u16(at + 2) << 16)) : ((u16(at) << 16) | u16(at + 2));
    };
    auto u64 = [&](qsizetype at) -> quint64 {
        return little ? (quint64(u32(at)) | (quint64(u32(at + 4)) << 32)) : ((quint64(u32(at)) << 32) | u32(at + 4));
    };
    const bool big = u16(2) == 43;
    if (!big && u16(2) != 42)
        return 0;
    if (big && (len < 16 || u16(4) != 8))
        return 0;
    const quint64 ifd = big ? u64(8) : u32(4);
    const qsizetype countSize = big ? 8 : 2, entrySize = big ? 20 : 12, inlineSize = big ? 8 : 4;
    if (ifd < 8 || ifd > quint64(len) || quint64(len) - ifd < quint64(countSize))
        return 0;
    const quint64 entries = big ? u64(qsizetype(ifd)) : u16(qsizetype(ifd));
    for (quint64 i = 0; i < entries; ++i) {
        const quint64 e = ifd + quint64(countSize) + i * quint64(entrySize);
        if (e > quint64(len) || quint64(len) - e < quint64(entrySize))
            return 0;
        const qsizetype at = qsizetype(e);
        if (u16(at) != tag)
            continue;
        const quint32 type = u16(at + 2);
        const quint64 count = big ? u64(at + 4) : u32(at + 4);
        const int size = type == 1 ? 1 : type == 3 ? 2 : type == 4 ? 4 : 0;  // BYTE, SHORT, LONG
        if (size == 0 || count == 0)
            return 0;
        const int n = int(std::min<quint64>(count, quint64(std::max(maxValues, 0))));
        quint64 from = quint64(at) + (big ? 12 : 8);
        if (count > quint64(inlineSize / size)) {  // the values lie elsewhere
            from = big ? u64(at + 12) : u32(at + 8);
            if (from > quint64(len) || (quint64(len) - from) / quint64(size) < quint64(n))
                return 0;
        }
        for (int k = 0; k < n; ++k) {
            const qsizetype v = qsizetype(from) + k * size;
            values[k] = size == 1 ? t[v] : size == 2 ? u16(v) : u32(v);
        }
        return n;
    }
    return 0;
}

int tiffOrientation(const uchar *t, qsizetype len)
{
    quint32 v = 0;
    if (tiffTag(t, len, 0x0112, &v, 1) != 1)
        return 0;
    return (v >= 1 && v <= 8) ? int(v) : 0;
}

}  // namespace imaging::detail
