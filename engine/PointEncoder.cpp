#include "PointEncoder.h"

#include "KdrFormat.h"
#include "LittleEndian.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define KDRTOLAS_HAVE_SSE 1
#endif

std::int32_t toRecordUnits(float coordinate)
{
    const float product = coordinate * 1000.0f;
#ifdef KDRTOLAS_HAVE_SSE
    // cvttss2si truncates toward zero and yields INT32_MIN for NaN and for
    // products outside the 32-bit range, which is exactly the rule.
    return _mm_cvtt_ss2si(_mm_set_ss(product));
#else
    if (product >= -2147483648.0f && product < 2147483648.0f)
        return static_cast<std::int32_t>(product);
    return std::numeric_limits<std::int32_t>::min();
#endif
}

RampColour rampColour(std::uint8_t reflectivity)
{
    const int r = reflectivity;
    if (r < 30)
        return {0, static_cast<std::uint16_t>(255 * r / 30), 255};
    if (r < 90)
        return {0, 255, static_cast<std::uint16_t>(255 * (90 - r) / 60)};
    if (r < 150)
        return {static_cast<std::uint16_t>(255 * (r - 90) / 60), 255, 0};
    return {255, static_cast<std::uint16_t>(255 * (255 - r) / 106), 0};
}

namespace {

// Bytes 12 to 25 of a record depend only on the reflectivity.
constexpr int kTailOffset = las::kRecordIntensityField;
constexpr int kTailSize = las::kPointRecordSize - kTailOffset;

struct RecordTails {
    std::array<std::array<unsigned char, 16>, 256> tail{};

    RecordTails()
    {
        for (int r = 0; r < 256; ++r) {
            unsigned char* t = tail[static_cast<std::size_t>(r)].data();
            const RampColour c = rampColour(static_cast<std::uint8_t>(r));
            le::storeU16(t + las::kRecordIntensityField - kTailOffset, static_cast<std::uint16_t>(r));
            t[las::kRecordReturnByteField - kTailOffset] = las::kReturnByte;
            le::storeU16(t + las::kRecordRedField - kTailOffset, c.red);
            le::storeU16(t + las::kRecordGreenField - kTailOffset, c.green);
            le::storeU16(t + las::kRecordBlueField - kTailOffset, c.blue);
        }
    }
};

const RecordTails& recordTails()
{
    static const RecordTails tails;
    return tails;
}

inline void encodeOne(const unsigned char* point, unsigned char* out, const RecordTails& tails, PointExtents& e)
{
    const std::int32_t x = toRecordUnits(le::loadF32(point));
    const std::int32_t y = toRecordUnits(le::loadF32(point + 4));
    const std::int32_t z = toRecordUnits(le::loadF32(point + 8));
    le::storeI32(out + las::kRecordXField, x);
    le::storeI32(out + las::kRecordYField, y);
    le::storeI32(out + las::kRecordZField, z);
    std::memcpy(out + kTailOffset, tails.tail[point[kdr::kPointReflectivityField]].data(), kTailSize);
    e.minX = std::min(e.minX, x);
    e.maxX = std::max(e.maxX, x);
    e.minY = std::min(e.minY, y);
    e.maxY = std::max(e.maxY, y);
    e.minZ = std::min(e.minZ, z);
    e.maxZ = std::max(e.maxZ, z);
}

} // namespace

void encodePoints(const unsigned char* packet, int firstPoint, std::int64_t count, unsigned char* out,
                  PointExtents& extents)
{
    const RecordTails& tails = recordTails();
    PointExtents e = extents;
    int k = firstPoint;
    while (count > 0) {
        const int run = static_cast<int>(std::min<std::int64_t>(count, kdr::kPointsPerPacket - k));
        const unsigned char* point = packet + kdr::kPacketHeaderSize + kdr::kPointSize * k;
        for (int j = 0; j < run; ++j) {
            encodeOne(point, out, tails, e);
            point += kdr::kPointSize;
            out += las::kPointRecordSize;
        }
        count -= run;
        packet += kdr::kPacketSize;
        k = 0;
    }
    extents = e;
}
