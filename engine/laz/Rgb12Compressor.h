/*
 * Codes a colour as a seven-bit mask of what changed, followed by a correction for each byte that
 * needs one. compressRgb12 and decompressRgb12 mirror each other: mask, red low, red high, then,
 * unless the colour is grey, green low, blue low, green high, blue high. Each side rebuilds the
 * same predictions from the previous colour and the bytes already coded, so a change to order,
 * rounding or clamping on one side must be made on the other. Both must also start from the same
 * colour and from models reset at the same point.
 */
#pragma once

#include "ArithmeticDecoder.h"
#include "ArithmeticEncoder.h"

#include "LittleEndian.h"

#include <cstdint>

// The rgb12 item, version 2: the red, green and blue words of a LAS point
// record, coded byte by byte against the previous point's, green and blue as
// corrections of what red's change predicts. Its encode and its decode.
namespace laz {

constexpr int kRgb12Size = 6;

struct Rgb12 {
    std::uint16_t red, green, blue;

    static Rgb12 load(const unsigned char* p) { return {le::loadU16(p), le::loadU16(p + 2), le::loadU16(p + 4)}; }
};

struct Rgb12Models {
    SymbolModel<128> bytesUsed;
    // Indexed by mask bit: 0 and 1 are red's low and high byte, 2 and 3 green's, 4 and 5 blue's.
    // The coding order differs, as slot 4 is used before slot 3.
    SymbolModel<256> difference[6];

    void reset()
    {
        bytesUsed.reset(128);
        for (auto& model : difference)
            model.reset(256);
    }
};

namespace rgb12 {

inline std::int32_t clampToByte(std::int32_t v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Keeps a difference modulo 256, which is enough for plus() to undo it: going from 10 to 7 gives
// -3, folded to 253, and 253 + 10 = 263 wraps back to 7.
inline std::uint32_t byteFold(std::int32_t v)
{
    return static_cast<std::uint8_t>(v);
}

inline std::uint32_t lowByte(std::uint16_t v)
{
    return v & 0xFFu;
}

inline std::uint32_t highByte(std::uint16_t v)
{
    return v >> 8;
}

inline std::uint32_t plus(std::uint32_t symbol, std::int32_t base)
{
    return static_cast<std::uint8_t>(symbol + static_cast<std::uint32_t>(base));
}

} // namespace rgb12

LAZ_INLINE void compressRgb12(ArithmeticEncoder& encoder, Rgb12Models& models, const Rgb12& last,
                              const Rgb12& colour)
{
    using rgb12::byteFold;
    using rgb12::clampToByte;
    // Bits 0 to 5 flag the bytes that differ from the last colour, and bit 6 a colour that is not
    // grey. From (10, 20, 30) to (12, 12, 12) bits 0, 2 and 4 are set, so the mask is 21 and red's
    // low difference is the only byte that follows.
    const std::uint32_t used = (std::uint32_t((last.red ^ colour.red) & 0x00FF) != 0)
        | (std::uint32_t(((last.red ^ colour.red) & 0xFF00) != 0) << 1)
        | (std::uint32_t(((last.green ^ colour.green) & 0x00FF) != 0) << 2)
        | (std::uint32_t(((last.green ^ colour.green) & 0xFF00) != 0) << 3)
        | (std::uint32_t(((last.blue ^ colour.blue) & 0x00FF) != 0) << 4)
        | (std::uint32_t(((last.blue ^ colour.blue) & 0xFF00) != 0) << 5)
        | (std::uint32_t(colour.red != colour.green || colour.red != colour.blue) << 6);
    encoder.encodeSymbol(models.bytesUsed, used);

    // Both stay 0 when red's byte is unchanged, so green is then predicted to keep its old byte.
    std::int32_t lowDiff = 0;
    std::int32_t highDiff = 0;
    if (used & (1u << 0)) {
        lowDiff = (colour.red & 0xFF) - (last.red & 0xFF);
        encoder.encodeSymbol(models.difference[0], byteFold(lowDiff));
    }
    if (used & (1u << 1)) {
        highDiff = (colour.red >> 8) - (last.red >> 8);
        encoder.encodeSymbol(models.difference[1], byteFold(highDiff));
    }
    if ((used & (1u << 6)) == 0)
        return;
    if (used & (1u << 2)) {
        const std::int32_t corr = (colour.green & 0xFF) - clampToByte(lowDiff + (last.green & 0xFF));
        encoder.encodeSymbol(models.difference[2], byteFold(corr));
    }
    if (used & (1u << 4)) {
        // Blue is predicted from the mean of red's and green's changes, truncated toward zero. For
        // low bytes going from (100, 250, 50) to (110, 255, 58), green's prediction of 260 is
        // clamped to 255 and its correction is 0; blue's change is (10 + 5) / 2 = 7, its
        // prediction 57 and its correction 1.
        lowDiff = (lowDiff + (colour.green & 0xFF) - (last.green & 0xFF)) / 2;
        const std::int32_t corr = (colour.blue & 0xFF) - clampToByte(lowDiff + (last.blue & 0xFF));
        encoder.encodeSymbol(models.difference[4], byteFold(corr));
    }
    if (used & (1u << 3)) {
        const std::int32_t corr = (colour.green >> 8) - clampToByte(highDiff + (last.green >> 8));
        encoder.encodeSymbol(models.difference[3], byteFold(corr));
    }
    if (used & (1u << 5)) {
        highDiff = (highDiff + (colour.green >> 8) - (last.green >> 8)) / 2;
        const std::int32_t corr = (colour.blue >> 8) - clampToByte(highDiff + (last.blue >> 8));
        encoder.encodeSymbol(models.difference[5], byteFold(corr));
    }
}

// Replaces `c`, the previous point's colour, with the next one.
inline void decompressRgb12(ArithmeticDecoder& decoder, Rgb12Models& models, Rgb12& c)
{
    using rgb12::clampToByte;
    using rgb12::highByte;
    using rgb12::lowByte;
    using rgb12::plus;
    // A copy is needed because c.red is overwritten before the later predictions have used the
    // previous red.
    const Rgb12 last = c;
    const std::uint32_t used = decoder.decodeSymbol(models.bytesUsed);
    std::uint32_t red = lowByte(last.red);
    if (used & (1u << 0))
        red = plus(decoder.decodeSymbol(models.difference[0]), static_cast<std::int32_t>(lowByte(last.red)));
    std::uint32_t redHigh = highByte(last.red);
    if (used & (1u << 1))
        redHigh = plus(decoder.decodeSymbol(models.difference[1]), static_cast<std::int32_t>(highByte(last.red)));
    c.red = static_cast<std::uint16_t>(red | (redHigh << 8));
    if ((used & (1u << 6)) == 0) {
        c.green = c.blue = c.red;
        return;
    }
    std::int32_t diff = static_cast<std::int32_t>(red) - static_cast<std::int32_t>(lowByte(last.red));
    std::uint32_t green = lowByte(last.green);
    if (used & (1u << 2))
        green = plus(decoder.decodeSymbol(models.difference[2]),
                     clampToByte(diff + static_cast<std::int32_t>(lowByte(last.green))));
    std::uint32_t blue = lowByte(last.blue);
    if (used & (1u << 4)) {
        const std::uint32_t symbol = decoder.decodeSymbol(models.difference[4]);
        diff = (diff + static_cast<std::int32_t>(green) - static_cast<std::int32_t>(lowByte(last.green))) / 2;
        blue = plus(symbol, clampToByte(diff + static_cast<std::int32_t>(lowByte(last.blue))));
    }
    // Starts afresh from red's high byte, since diff may by now hold the mean change of the low
    // bytes.
    diff = static_cast<std::int32_t>(redHigh) - static_cast<std::int32_t>(highByte(last.red));
    std::uint32_t greenHigh = highByte(last.green);
    if (used & (1u << 3))
        greenHigh = plus(decoder.decodeSymbol(models.difference[3]),
                         clampToByte(diff + static_cast<std::int32_t>(highByte(last.green))));
    std::uint32_t blueHigh = highByte(last.blue);
    if (used & (1u << 5)) {
        const std::uint32_t symbol = decoder.decodeSymbol(models.difference[5]);
        diff = (diff + static_cast<std::int32_t>(greenHigh) - static_cast<std::int32_t>(highByte(last.green))) / 2;
        blueHigh = plus(symbol, clampToByte(diff + static_cast<std::int32_t>(highByte(last.blue))));
    }
    c.green = static_cast<std::uint16_t>(green | (greenHigh << 8));
    c.blue = static_cast<std::uint16_t>(blue | (blueHigh << 8));
}

} // namespace laz
