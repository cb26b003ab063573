#include "JudgedEncoding.h"

#include "KdrFormat.h"
#include "LasFormat.h"
#include "PointEncoder.h"
#include "PreviewSample.h"

#include <algorithm>

namespace motion {

namespace {

constexpr unsigned char kWithheldBit = 0x80;

} // namespace

qint64 encodeJudgedPoints(bool drop, const unsigned char* packet, int firstPoint, qint64 count,
                          const unsigned char* flags, unsigned char* out, PointExtents& extents, qint64& moving)
{
    const auto found = static_cast<qint64>(std::count(flags, flags + count, 1));
    moving += found;
    if (!drop || found == 0) {
        encodePoints(packet, firstPoint, count, out, extents);
        for (qint64 i = 0; found > 0 && i < count; ++i) {
            if (flags[i])
                out[i * las::kPointRecordSize + las::kFormat2.classification] |= kWithheldBit;
        }
        return count;
    }
    // The runs of static points between the moving ones, each encoded in one call.
    qint64 written = 0;
    qint64 i = 0;
    while (i < count) {
        while (i < count && flags[i])
            ++i;
        const qint64 start = i;
        while (i < count && !flags[i])
            ++i;
        if (i == start)
            continue;
        const qint64 point = firstPoint + start;
        encodePoints(packet + point / kdr::kPointsPerPacket * kdr::kPacketSize,
                     static_cast<int>(point % kdr::kPointsPerPacket), i - start,
                     out + written * las::kPointRecordSize, extents);
        written += i - start;
    }
    return written;
}

void sampleMovingPoints(bool drop, const unsigned char* packet, int firstPoint, qint64 count,
                        const unsigned char* flags, const unsigned char* out, unsigned char* scratch,
                        PreviewSample& sample)
{
    qint64 i = 0;
    while (i < count) {
        while (i < count && !flags[i])
            ++i;
        const qint64 start = i;
        while (i < count && flags[i])
            ++i;
        if (i == start)
            continue;
        if (!drop) {
            sample.add(out + start * las::kPointRecordSize, i - start);
            continue;
        }
        const qint64 point = firstPoint + start;
        PointExtents unused;
        encodePoints(packet + point / kdr::kPointsPerPacket * kdr::kPacketSize,
                     static_cast<int>(point % kdr::kPointsPerPacket), i - start, scratch, unused);
        sample.add(scratch, i - start);
    }
}

} // namespace motion
