/*
 * Converts point records between LAS formats 2 and 7, one record at a time and without state
 * between records. Encoding looks up the repacked return, classification and scan angle bytes in
 * 256-entry tables, so that the bit work and the rounding are done once per byte value and not per
 * point. Decoding computes the inverse directly. Fields with the same layout in both formats are
 * copied as bytes.
 */
#include "Format7Records.h"

#include "LasFormat.h"
#include "LittleEndian.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using las::kFormat2;
using las::kFormat7;

// Format 2's return byte: return number (bits 0-2), number of returns (3-5),
// scan direction (6), edge of flight line (7). Format 7 widens the numbers to
// four bits each in one byte and moves the two flags to bits 6 and 7 of the next.
constexpr std::uint16_t returnFields(unsigned byte)
{
    // The low byte of the result is format 7's return byte, the high byte its two flags. For 0x51,
    // return 1 of 2 with the scan direction set, numbers is 0x21 and the result 0x4021.
    const unsigned numbers = (byte & 0x07U) | ((byte & 0x38U) << 1);
    const unsigned flags = byte & 0xC0U;
    return static_cast<std::uint16_t>(numbers | (flags << 8));
}

// Format 2's classification byte: the class (bits 0-4), synthetic, key-point
// and withheld (5-7). Format 7 has those three as bits 0-2 of its flag byte
// and the class in a byte of its own.
constexpr std::uint16_t classificationFields(unsigned byte)
{
    // Here the low byte holds the flags and the high byte the class: 0x22, class 2 and synthetic,
    // gives 0x0201.
    return static_cast<std::uint16_t>((byte >> 5) | ((byte & 0x1FU) << 8));
}

template <std::uint16_t (*field)(unsigned)> constexpr std::array<std::uint16_t, 256> tableOf()
{
    // One entry for each byte value, so an index taken from an unsigned char cannot run past the
    // end.
    std::array<std::uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        table[byte] = field(byte);
    return table;
}

constexpr std::array<std::uint16_t, 256> kReturnFields = tableOf<returnFields>();
constexpr std::array<std::uint16_t, 256> kClassificationFields = tableOf<classificationFields>();

std::array<std::int16_t, 256> scanAngles()
{
    std::array<std::int16_t, 256> table{};
    // The signed angle is stored under its byte pattern, so -1 is found at 255. 15 degrees gives
    // 2500, and the extremes -21333 and 21167 still fit 16 bits.
    for (int rank = -128; rank < 128; ++rank)
        table[static_cast<std::uint8_t>(rank)] = static_cast<std::int16_t>(std::lround(rank / 0.006));
    return table;
}

// The 14-byte copies in both directions rely on this: three 4-byte coordinates and the 2-byte
// intensity.
static_assert(kFormat2.x + 14 == kFormat2.returns && kFormat7.x + 14 == kFormat7.returns,
              "coordinates and intensity lead both formats alike");
static_assert(kFormat7.flags == kFormat7.returns + 1, "format 7's flags follow its return numbers");
static_assert(kFormat2.green == kFormat2.red + 2 && kFormat2.blue == kFormat2.red + 4
                  && kFormat7.green == kFormat7.red + 2 && kFormat7.blue == kFormat7.red + 4,
              "colour in one run in both formats");

} // namespace

// The two buffers must not overlap: the output records are wider than the input's, and memcpy does
// not allow overlap. A count of zero writes nothing.
void encodeFormat7Records(const unsigned char* format2, qint64 count, unsigned char* format7)
{
    static const std::array<std::int16_t, 256> kScanAngles = scanAngles();
    for (qint64 i = 0; i < count; ++i) {
        const unsigned char* in = format2 + i * kFormat2.recordLength;
        unsigned char* out = format7 + i * kFormat7.recordLength;
        std::memcpy(out + kFormat7.x, in + kFormat2.x, 14);
        const std::uint16_t returns = kReturnFields[in[kFormat2.returns]];
        const std::uint16_t classification = kClassificationFields[in[kFormat2.classification]];
        out[kFormat7.returns] = static_cast<unsigned char>(returns);
        // The two halves cannot collide: the returns table fills only bits 6 and 7, the
        // classification table only bits 0 to 2. Bits 3 to 5 stay zero.
        out[kFormat7.flags] = static_cast<unsigned char>((returns >> 8) | (classification & 0xFF));
        out[kFormat7.classification] = static_cast<unsigned char>(classification >> 8);
        out[kFormat7.userData] = in[kFormat2.userData];
        le::storeU16(out + kFormat7.scanAngle, static_cast<std::uint16_t>(kScanAngles[in[kFormat2.scanAngle]]));
        std::memcpy(out + kFormat7.pointSourceId, in + kFormat2.pointSourceId, 2);
        // Eight zero bytes are the double 0.0; they also clear whatever the output buffer held
        // before.
        std::memset(out + kFormat7.gpsTime, 0, 8);
        std::memcpy(out + kFormat7.red, in + kFormat2.red, 6);
    }
}

void decodeFormat7Records(const unsigned char* format7, qint64 count, unsigned char* format2)
{
    for (qint64 i = 0; i < count; ++i) {
        const unsigned char* in = format7 + i * kFormat7.recordLength;
        unsigned char* out = format2 + i * kFormat2.recordLength;
        std::memcpy(out + kFormat2.x, in + kFormat7.x, 14);
        const unsigned numbers = in[kFormat7.returns];
        const unsigned flags = in[kFormat7.flags];
        // Shifting right by one brings the number of returns from bits 4-6 back to 3-5: 0x21 with
        // flag 0x40 gives 0x51 again. Numbers above 7 would lose their top bit, but the encoder
        // writes none.
        out[kFormat2.returns]
            = static_cast<unsigned char>((numbers & 0x07U) | ((numbers >> 1) & 0x38U) | (flags & 0xC0U));
        out[kFormat2.classification]
            = static_cast<unsigned char>(((flags & 0x07U) << 5) | (in[kFormat7.classification] & 0x1FU));
        out[kFormat2.userData] = in[kFormat7.userData];
        const auto angle = static_cast<std::int16_t>(le::loadU16(in + kFormat7.scanAngle));
        // Rounding to the nearest step moved the angle by at most 0.003 degrees, so rounding again
        // restores the whole degree: 21167 * 0.006 is 127.002, hence 127.
        out[kFormat2.scanAngle] = static_cast<unsigned char>(static_cast<std::int8_t>(std::lround(angle * 0.006)));
        std::memcpy(out + kFormat2.pointSourceId, in + kFormat7.pointSourceId, 2);
        std::memcpy(out + kFormat2.red, in + kFormat7.red, 6);
    }
}
