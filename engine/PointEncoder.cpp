/*
 * Turns runs of recording points into LAS records and widens the caller's extents by them. X, Y
 * and Z are computed for each point, while the rest of the record comes from a table indexed by
 * reflectivity. One vectorised body is compiled for both SSE2 and SSE4.1, and a scalar loop serves
 * builds without them or a caller that asks for it by name. Each path skips the packet header when
 * a run crosses into the next packet. The extents are input as well as output, so successive calls
 * accumulate.
 */
#include "PointEncoder.h"

#include "KdrFormat.h"
#include "LittleEndian.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#if defined(__SSE2__) && defined(__GNUC__)
#include <emmintrin.h>
// Both conditions matter: the vector path uses GNU vector types, target attributes and
// __builtin_cpu_supports besides the SSE2 intrinsics.
#define KDRTOLAS_HAVE_SSE2 1
#endif

namespace {

std::int32_t toRecordUnitsPortable(float coordinate)
{
    const float product = coordinate * 1000.0f;
    // Both bounds are exact floats. The upper one is exclusive because 2147483648 does not fit,
    // and NaN fails both comparisons. Casting an out-of-range float would be undefined, so the
    // test must come first: 1.5 gives 1500, while 3000000 gives a product of 3e9 and so INT32_MIN.
    if (product >= -2147483648.0f && product < 2147483648.0f)
        return static_cast<std::int32_t>(product);
    return std::numeric_limits<std::int32_t>::min();
}

} // namespace

std::int32_t toRecordUnits(float coordinate)
{
#ifdef KDRTOLAS_HAVE_SSE2
    // cvttss2si truncates toward zero and yields INT32_MIN for NaN and for
    // products outside the 32-bit range, which is exactly the rule.
    return _mm_cvtt_ss2si(_mm_set_ss(coordinate * 1000.0f));
#else
    return toRecordUnitsPortable(coordinate);
#endif
}

RampColour rampColour(std::uint8_t reflectivity)
{
    const int r = reflectivity;
    // The divisions truncate: reflectivity 15 gives green 255 * 15 / 30 = 127.
    if (r < 30)
        return {0, static_cast<std::uint16_t>(255 * r / 30), 255};
    if (r < 90)
        return {0, 255, static_cast<std::uint16_t>(255 * (90 - r) / 60)};
    if (r < 150)
        return {static_cast<std::uint16_t>(255 * (r - 90) / 60), 255, 0};
    // Red stays full while green falls from 252 at reflectivity 150 to 0 at 255.
    return {255, static_cast<std::uint16_t>(255 * (255 - r) / 106), 0};
}

namespace {

// Bytes 12 to 25 of a record depend only on the reflectivity.
constexpr int kTailOffset = las::kRecordIntensityField;
constexpr int kTailSize = las::kPointRecordSize - kTailOffset;

// One ready-made tail per reflectivity value. An entry has 16 bytes although a record uses 14 of
// them, so that a full vector load stays inside the entry. Bytes the constructor does not set
// remain zero.
struct RecordTails {
    std::array<std::array<unsigned char, 16>, 256> tail{};

    RecordTails()
    {
        for (int r = 0; r < 256; ++r) {
            unsigned char* t = tail[static_cast<std::size_t>(r)].data();
            const RampColour c = rampColour(static_cast<std::uint8_t>(r));
            // Record field offsets count from the start of the record, so kTailOffset is
            // subtracted to index the tail.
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
    // Built on the first call; the language makes this initialisation happen once even when
    // several threads arrive together.
    static const RecordTails tails;
    return tails;
}

#ifdef KDRTOLAS_HAVE_SSE2

// Four signed 32-bit lanes; the compiler picks pminsd and pmaxsd for the
// comparisons below where SSE4.1 is available and compare-and-blend elsewhere.
using Lanes = std::int32_t __attribute__((vector_size(16)));

// The same product and truncation as toRecordUnits, four lanes at once; the
// fourth lane is cleared so that stray bytes never reach the multiplier.
inline __m128i recordUnits(__m128i coordinates)
{
    const __m128 xyz = _mm_and_ps(_mm_castsi128_ps(coordinates), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
    return _mm_cvttps_epi32(_mm_mul_ps(xyz, _mm_set1_ps(1000.0f)));
}

inline __m128i recordTail(const unsigned char* point, const RecordTails& tails)
{
    // The reflectivity is a single unsigned byte, so the index cannot leave the 256 entries.
    const auto& tail = tails.tail[point[kdr::kPointReflectivityField]];
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail.data()));
}

inline __m128i loadPoint(const unsigned char* point)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(point));
}

// The last point of a packet ends three bytes before a 16-byte load from it
// would, possibly past the end of the buffer: load from three bytes earlier.
inline __m128i loadLastPointOfPacket(const unsigned char* point)
{
    // The shift drops the three leading bytes, which belong to the data before the point, and
    // moves the point to the lowest lanes as loadPoint would.
    return _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(point - 3)), 3);
}

// A record is written with two overlapping 16-byte stores: X, Y, Z and four
// spare bytes, then the tail over those spare bytes. The tail store reaches two
// bytes into the next record, which that record's first store overwrites, so
// only the last record of a call takes exact stores.
__attribute__((always_inline)) inline void encodeVectorised(const unsigned char* packet, int firstPoint,
                                                            std::int64_t count, unsigned char* out,
                                                            PointExtents& extents)
{
    // Requires count to be at least 1, because the last record is written outside the loop
    // unconditionally; both public entry points check this. The function is always inlined so that
    // its body is compiled for the instruction set of the wrapper calling it.
    const RecordTails& tails = recordTails();
    // Starting from the caller's extents carries earlier calls forward. The fourth lane stays 0,
    // since recordUnits clears it too.
    Lanes low{extents.minX, extents.minY, extents.minZ, 0};
    Lanes high{extents.maxX, extents.maxY, extents.maxZ, 0};
    const auto widen = [&low, &high](__m128i units) {
        const Lanes u = reinterpret_cast<Lanes>(units);
        low = u < low ? u : low;
        high = u > high ? u : high;
    };
    const auto put = [&](__m128i coordinates, const unsigned char* point) {
        const __m128i units = recordUnits(coordinates);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units);
        // This must follow the store of the coordinates, whose last four bytes land on the start
        // of the tail.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + kTailOffset), recordTail(point, tails));
        widen(units);
        out += las::kPointRecordSize;
    };

    constexpr int kLast = kdr::kPointsPerPacket - 1;
    int k = firstPoint;
    const unsigned char* point = packet + kdr::kPacketHeaderSize + kdr::kPointSize * k;
    // Each round handles the points left in the current packet, holding back the final record of
    // the call.
    for (std::int64_t left = count - 1; left > 0;) {
        const int run = static_cast<int>(std::min<std::int64_t>(left, kdr::kPointsPerPacket - k));
        // A run that reaches the packet's last point leaves that point to the shifted load. With
        // firstPoint at kLast and count 2, run is 1 and plain is 0: the point goes through the
        // branch below, and the final record then takes point 0 of the next packet.
        const int plain = k + run > kLast ? run - 1 : run;
        // Unrolled, the loop overhead no longer rivals the work of a point.
#pragma GCC unroll 4
        for (int j = 0; j < plain; ++j, point += kdr::kPointSize)
            put(loadPoint(point), point);
        if (plain < run) {
            // The point pointer is reset past the next packet's header here, as stepping by
            // kPointSize would run into packet framing.
            put(loadLastPointOfPacket(point), point);
            packet += kdr::kPacketSize;
            point = packet + kdr::kPacketHeaderSize;
            k = 0;
        } else {
            k += run;
        }
        left -= run;
    }

    // The held-back point may itself be the last of its packet, so it needs the same choice of
    // load.
    const __m128i units = recordUnits(k == kLast ? loadLastPointOfPacket(point) : loadPoint(point));
    const __m128i tail = recordTail(point, tails);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units);
    // Two 8-byte stores cover the 14 tail bytes exactly: record bytes 12 to 19, then 18 to 25.
    // Bytes 18 and 19 are written twice with the same values, and nothing lands beyond the record.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kTailOffset), tail);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + kTailOffset + kTailSize - 8),
                     _mm_srli_si128(tail, kTailSize - 8));
    widen(units);

    extents.minX = low[0];
    extents.minY = low[1];
    extents.minZ = low[2];
    extents.maxX = high[0];
    extents.maxY = high[1];
    extents.maxZ = high[2];
}

void encodeSse2(const unsigned char* packet, int firstPoint, std::int64_t count, unsigned char* out,
                PointExtents& extents)
{
    encodeVectorised(packet, firstPoint, count, out, extents);
}

__attribute__((target("sse4.1"))) void encodeSse41(const unsigned char* packet, int firstPoint, std::int64_t count,
                                                   unsigned char* out, PointExtents& extents)
{
    encodeVectorised(packet, firstPoint, count, out, extents);
}

#endif

inline void encodeOne(const unsigned char* point, unsigned char* out, const RecordTails& tails, PointExtents& e)
{
    const std::int32_t x = toRecordUnitsPortable(le::loadF32(point));
    const std::int32_t y = toRecordUnitsPortable(le::loadF32(point + 4));
    const std::int32_t z = toRecordUnitsPortable(le::loadF32(point + 8));
    le::storeI32(out + las::kRecordXField, x);
    le::storeI32(out + las::kRecordYField, y);
    le::storeI32(out + las::kRecordZField, z);
    // Copies only kTailSize bytes, leaving out the entry's padding, so no byte past this record is
    // touched.
    std::memcpy(out + kTailOffset, tails.tail[point[kdr::kPointReflectivityField]].data(), kTailSize);
    e.widen(x, y, z);
}

void encodePortable(const unsigned char* packet, int firstPoint, std::int64_t count, unsigned char* out,
                    PointExtents& extents)
{
    const RecordTails& tails = recordTails();
    // Works on a local copy, which the byte stores through out cannot alias, and writes it back
    // once at the end.
    PointExtents e = extents;
    int k = firstPoint;
    while (count > 0) {
        // Limits the run to the current packet; only the first packet starts at firstPoint, later
        // ones at point 0.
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

} // namespace

bool encoderPathRuns(EncoderPath path)
{
    switch (path) {
#ifdef KDRTOLAS_HAVE_SSE2
    case EncoderPath::Portable:
    case EncoderPath::Sse2:
        return true;
    case EncoderPath::Sse41:
        // SSE2 is settled when the program is built, but SSE4.1 has to be asked of the processor
        // at run time.
        return __builtin_cpu_supports("sse4.1");
#else
    case EncoderPath::Portable:
        return true;
    case EncoderPath::Sse2:
    case EncoderPath::Sse41:
        return false;
#endif
    }
    return false;
}

void encodePointsOn(EncoderPath path, const unsigned char* packet, int firstPoint, std::int64_t count,
                    unsigned char* out, PointExtents& extents)
{
    // A refused path leaves both the output and the extents untouched, so a caller should ask
    // encoderPathRuns first to tell this from success.
    if (count <= 0 || !encoderPathRuns(path))
        return;
#ifdef KDRTOLAS_HAVE_SSE2
    if (path == EncoderPath::Sse41)
        return encodeSse41(packet, firstPoint, count, out, extents);
    if (path == EncoderPath::Sse2)
        return encodeSse2(packet, firstPoint, count, out, extents);
#endif
    encodePortable(packet, firstPoint, count, out, extents);
}

#ifdef KDRTOLAS_HAVE_SSE2

void encodePoints(const unsigned char* packet, int firstPoint, std::int64_t count, unsigned char* out,
                  PointExtents& extents)
{
    // The processor is queried on the first call only; later calls go through the stored function
    // pointer.
    static const auto encode = __builtin_cpu_supports("sse4.1") ? encodeSse41 : encodeSse2;
    if (count > 0)
        encode(packet, firstPoint, count, out, extents);
}

#else

void encodePoints(const unsigned char* packet, int firstPoint, std::int64_t count, unsigned char* out,
                  PointExtents& extents)
{
    // No check of count is needed, as the scalar loop does not run for zero or a negative value.
    encodePortable(packet, firstPoint, count, out, extents);
}

#endif
