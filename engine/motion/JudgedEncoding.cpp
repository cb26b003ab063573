#include "JudgedEncoding.h"

#include "KdrFormat.h"
#include "LasFormat.h"
#include "PointEncoder.h"
#include "PreviewSample.h"

#include <algorithm>

namespace motion {

namespace {

constexpr unsigned char kWithheldBit = 0x80;

// Calls visit(start, end) for every run [start, end) of the points whose
// flag is set (`moving`) or clear, in order.
template <typename Visit> void forEachRun(const unsigned char* flags, qint64 count, bool moving, Visit visit)
{
    qint64 i = 0;
    while (i < count) {
        while (i < count && (flags[i] != 0) != moving)
            ++i;
        const qint64 start = i;
        while (i < count && (flags[i] != 0) == moving)
            ++i;
        if (i > start)
            visit(start, i);
    }
}

// Encodes points [start, end) of those from point `firstPoint` of `packet` on.
void encodeRun(const unsigned char* packet, int firstPoint, qint64 start, qint64 end, unsigned char* out,
               PointExtents& extents)
{
    const qint64 point = firstPoint + start;
    encodePoints(packet + point / kdr::kPointsPerPacket * kdr::kPacketSize,
                 static_cast<int>(point % kdr::kPointsPerPacket), end - start, out, extents);
}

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
    forEachRun(flags, count, false, [&](qint64 start, qint64 end) {
        encodeRun(packet, firstPoint, start, end, out + written * las::kPointRecordSize, extents);
        written += end - start;
    });
    return written;
}

void sampleMovingPoints(bool drop, const unsigned char* packet, int firstPoint, qint64 count,
                        const unsigned char* flags, const unsigned char* out, unsigned char* scratch,
                        PreviewSample& sample)
{
    forEachRun(flags, count, true, [&](qint64 start, qint64 end) {
        if (!drop) {
            sample.add(out + start * las::kPointRecordSize, end - start);
            return;
        }
        PointExtents unused;
        encodeRun(packet, firstPoint, start, end, scratch, unused);
        sample.add(scratch, end - start);
    });
}

} // namespace motion
