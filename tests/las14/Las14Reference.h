/*
 * Builds the bytes of whole LAS 1.4 files by hand, so that tests can compare a run's output with
 * them byte for byte. A TestPoint becomes a Record7 and that becomes 36 bytes; lasFile() puts the
 * result of head() before the joined records, and unfinishedFile() puts zeros of the same length
 * there. Both sides take the length of the head from headSize(), so the records start at the same
 * place in either file.
 */
#pragma once

#include "LasReference.h"

#include <QByteArray>
#include <QVector>

#include <cstdint>

// The LAS 1.4 bytes (point format 7) a recording's points must turn into,
// worked out here from the LAS 1.4 standard alone.
namespace reference14 {

// Low byte first: 2^32 becomes a 1 in byte at + 4 and zeros in the other seven.
inline void putU64(QByteArray& b, int at, std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A format 7 record, every field given.
struct Record7 {
    // The defaults, return 1 of 1 with the scan direction set, are what a record made from a
    // TestPoint keeps.
    std::int32_t x = 0, y = 0, z = 0;
    int intensity = 0;
    int returnNumber = 1, returnCount = 1;
    // Synthetic, key-point, withheld, overlap (bits 0 to 3).
    int classFlags = 0;
    int scanDirection = 1, edge = 0;
    int classification = 0, userData = 0, scanAngle = 0, pointSourceId = 0;
    int red = 0, green = 0, blue = 0;
};

inline QByteArray record(const Record7& r)
{
    QByteArray b(36, '\0');
    reference::putU32(b, 0, static_cast<std::uint32_t>(r.x));
    reference::putU32(b, 4, static_cast<std::uint32_t>(r.y));
    reference::putU32(b, 8, static_cast<std::uint32_t>(r.z));
    reference::putU16(b, 12, static_cast<std::uint32_t>(r.intensity));
    // Four bits each: return 3 of 5 gives 3 | 5 << 4 = 0x53. A return number above 15 would spill
    // into the count.
    b[14] = static_cast<char>(r.returnNumber | (r.returnCount << 4));
    b[15] = static_cast<char>(r.classFlags | (r.scanDirection << 6) | (r.edge << 7));
    b[16] = static_cast<char>(r.classification);
    b[17] = static_cast<char>(r.userData);
    // Through int16 first, so a negative angle keeps its two's complement bits: -15000 is stored
    // as 0xC568.
    reference::putU16(b, 18, static_cast<std::uint16_t>(static_cast<std::int16_t>(r.scanAngle)));
    reference::putU16(b, 20, static_cast<std::uint32_t>(r.pointSourceId));
    // GPS time 0.0 at 22.
    reference::putU16(b, 30, static_cast<std::uint32_t>(r.red));
    reference::putU16(b, 32, static_cast<std::uint32_t>(r.green));
    reference::putU16(b, 34, static_cast<std::uint32_t>(r.blue));
    return b;
}

inline QByteArray record(const TestPoint& p)
{
    const reference::Colour c = reference::ramp(p.reflectivity);
    Record7 r;
    r.x = reference::recordUnits(p.x);
    r.y = reference::recordUnits(p.y);
    r.z = reference::recordUnits(p.z);
    r.intensity = p.reflectivity;
    r.red = c.red;
    r.green = c.green;
    r.blue = c.blue;
    return record(r);
}

inline QByteArray records(const QVector<TestPoint>& points, int first = 0, int count = -1)
{
    // A negative count means all points from `first` on.
    if (count < 0)
        count = static_cast<int>(points.size()) - first;
    QByteArray b;
    for (int i = first; i < first + count; ++i)
        b += record(points[i]);
    return b;
}

inline int headSize(const QByteArray& wkt)
{
    // 54 bytes lead the WKT and a null ends it: one character gives 375 + 54 + 1 + 1 = 431.
    return wkt.isEmpty() ? 375 : 375 + 54 + static_cast<int>(wkt.size()) + 1;
}

// The 375-byte header and, with `wkt`, the coordinate system record behind it.
inline QByteArray head(std::uint64_t pointCount, const reference::Extents& e, const QByteArray& wkt = {})
{
    QByteArray b(headSize(wkt), '\0');
    b[0] = 'L';
    b[1] = 'A';
    b[2] = 'S';
    b[3] = 'F';
    // The WKT bit is set even when no WKT follows.
    reference::putU16(b, 6, 0x10);
    b[24] = 1;
    b[25] = 4;
    reference::putU16(b, 94, 375);
    reference::putU32(b, 96, static_cast<std::uint32_t>(headSize(wkt)));
    reference::putU32(b, 100, wkt.isEmpty() ? 0 : 1);
    b[104] = 7;
    reference::putU16(b, 105, 36);
    // The legacy point counts at 107 to 130 stay 0.
    reference::putF64(b, 131, 0.001);
    reference::putF64(b, 139, 0.001);
    reference::putF64(b, 147, 0.001);
    reference::putF64(b, 179, e.maxX);
    reference::putF64(b, 187, e.minX);
    reference::putF64(b, 195, e.maxY);
    reference::putF64(b, 203, e.minY);
    reference::putF64(b, 211, e.maxZ);
    reference::putF64(b, 219, e.minZ);
    // No waveform data, no extended VLR (227 to 246).
    putU64(b, 247, pointCount);
    // Each point is a single return, so the count of first returns equals the total and those of
    // returns 2 to 15 stay 0.
    putU64(b, 255, pointCount);
    if (wkt.isEmpty())
        return b;
    const QByteArray userId("LASF_Projection");
    b.replace(375 + 2, userId.size(), userId);
    reference::putU16(b, 375 + 18, 2112);
    // The length includes the closing null, which the zero fill of `b` has already put there.
    reference::putU16(b, 375 + 20, static_cast<std::uint32_t>(wkt.size() + 1));
    const QByteArray description("OGC WKT coordinate system");
    b.replace(375 + 22, description.size(), description);
    b.replace(375 + 54, wkt.size(), wkt);
    return b;
}

// The file a run over `points` must leave.
inline QByteArray lasFile(const QVector<TestPoint>& points, const QByteArray& wkt = {})
{
    const int n = static_cast<int>(points.size());
    const reference::Extents e = n == 0 ? reference::Extents{} : reference::extentsOf(points, 0, n);
    return head(static_cast<std::uint64_t>(n), e, wkt) + records(points);
}

// A run that ended before its header: a zero head, then `count` records.
inline QByteArray unfinishedFile(const QVector<TestPoint>& points, int count, const QByteArray& wkt = {})
{
    return QByteArray(headSize(wkt), '\0') + records(points, 0, count);
}

} // namespace reference14
