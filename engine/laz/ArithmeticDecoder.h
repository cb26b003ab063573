/*
 * Turns an arithmetic-coded byte stream back into bits, symbols, raw bits and integers. The
 * decoder keeps the width of the current interval in `length` and the code's distance from its
 * bottom in `value`. Each call finds the part of the interval that holds value, makes it the new
 * interval, and pulls in bytes once length drops below 2^24. IntegerDecompressor builds on these
 * calls to decode a correction to a predicted number. Calls and models must follow the encoder's
 * order exactly, since each step changes the state the next one relies on.
 */
#pragma once

#include "AdaptiveModels.h"
#include "ArithmeticEncoder.h"

#include <cstdint>

// The reading side of ArithmeticEncoder and IntegerCompressor, over a byte range
// that may end early: reads past the end give zeros and are remembered.
namespace laz {

class ArithmeticDecoder {
public:
    ArithmeticDecoder(const unsigned char* bytes, const unsigned char* end)
        : next(bytes)
        , last(end)
    {
        for (int i = 0; i < 4; ++i)
            value = (value << 8) | byte();
    }

    // True once the decoder wanted bytes beyond the end.
    bool overran() const { return overrun; }

    std::uint32_t decodeBit(BitModel& model)
    {
        // The part of the interval that stands for 0. A fresh model has probability 4096 of 8192,
        // so at first x = 4096 * 524287 = 2147479552, about half.
        const std::uint32_t x = model.bit0Probability * (length >> kBitLengthShift);
        std::uint32_t bit;
        if (value < x) {
            bit = 0;
            length = x;
            ++model.bit0Count;
        } else {
            bit = 1;
            value -= x;
            length -= x;
        }
        if (length < kMinLength)
            renormalise();
        if (--model.bitsUntilUpdate == 0)
            model.update();
        return bit;
    }

    template <std::uint32_t Capacity> std::uint32_t decodeSymbol(SymbolModel<Capacity>& model)
    {
        std::uint32_t low = 0;
        // Taken before length is scaled down, so that the last symbol's interval includes the low
        // bits the shift drops.
        std::uint32_t high = length;
        std::uint32_t symbol = 0;
        std::uint32_t beyond = model.symbols;
        length >>= kSymbolLengthShift;
        // Bisection over the cumulative distribution; the last symbol's
        // interval runs to the top of the old one.
        std::uint32_t k = beyond >> 1;
        // The start of `symbol` is at or below value, and `beyond` is either past the last symbol
        // or starts above value. The search ends when they are neighbours. With 4 symbols and
        // value in the third, k goes 2, 3, 2 and symbol is 2.
        do {
            const std::uint32_t z = length * model.distribution[k];
            if (z > value) {
                beyond = k;
                high = z;
            } else {
                symbol = k;
                low = z;
            }
            k = (symbol + beyond) >> 1;
        } while (k != symbol);
        value -= low;
        length = high - low;
        if (length < kMinLength)
            renormalise();
        ++model.count[symbol];
        if (--model.symbolsUntilUpdate == 0)
            model.update();
        return symbol;
    }

    std::uint32_t readBits(std::uint32_t bits)
    {
        // length is at least 2^24 on entry, so taking 19 bits still leaves 2^5 to divide by.
        // Longer values come low half first: 24 bits are read as 16, then 8.
        if (bits > 19) {
            const std::uint32_t lower = readShort();
            return lower | (readBits(bits - 16) << 16);
        }
        length >>= bits;
        const std::uint32_t v = value / length;
        value -= v * length;
        if (length < kMinLength)
            renormalise();
        // When value lies in the remainder the shift dropped, the quotient reaches 2^bits; the
        // mask keeps the result in range.
        return v & ((1u << bits) - 1);
    }

    std::uint32_t readShort()
    {
        length >>= 16;
        const std::uint32_t v = value / length;
        value -= v * length;
        if (length < kMinLength)
            renormalise();
        return v & 0xFFFFu;
    }

private:
    std::uint32_t byte()
    {
        if (next < last)
            return *next++;
        overrun = true;
        return 0;
    }

    void renormalise()
    {
        do {
            value = (value << 8) | byte();
            length <<= 8;
        } while (length < kMinLength);
    }

    const unsigned char* next;
    const unsigned char* last;
    bool overrun = false;
    std::uint32_t value = 0;
    std::uint32_t length = kMaxLength;
};

// Decodes an integer as a prediction plus a corrector. First comes the corrector's class k, from 0
// to Bits, through a model chosen by context; then the corrector itself, through a model for that
// class shared by all contexts. reset() must come before the first decompress(), as a symbol model
// starts out with no symbols.
template <std::uint32_t Bits, std::uint32_t Contexts> class IntegerDecompressor {
public:
    void reset()
    {
        for (auto& model : bitLength)
            model.reset(Bits + 1);
        corrector0.reset();
        for (std::uint32_t k = 1; k <= Bits; ++k)
            corrector[k - 1].reset(k <= 8 ? 1u << k : 256u);
        lastK = 0;
    }

    std::uint32_t k() const { return lastK; }

    std::int32_t decompress(ArithmeticDecoder& decoder, std::int32_t predicted, std::uint32_t context)
    {
        const std::uint32_t k = decoder.decodeSymbol(bitLength[context]);
        lastK = k;
        std::uint32_t c;
        if (k == 0) {
            c = decoder.decodeBit(corrector0);
        } else if (k == 32) {
            // Class 32 has a single corrector, so nothing more is read for it.
            c = 0x80000000u;
        } else {
            if (k <= 8) {
                c = decoder.decodeSymbol(corrector[k - 1]);
            } else {
                // Only the top 8 bits are modelled. For k = 10 the symbol is shifted up by 2 and
                // two raw bits fill the gap.
                const std::uint32_t rawBits = k - 8;
                c = decoder.decodeSymbol(corrector[k - 1]) << rawBits;
                c |= decoder.readBits(rawBits);
            }
            // Maps the code to the class's two runs of correctors, leaving out the smaller ones
            // that lower classes cover. For k = 2, codes 0 and 1 become -3 and -2, codes 2 and 3
            // become 3 and 4. Negative values rely on unsigned wraparound.
            if (c >= (1u << (k - 1)))
                c += 1;
            else
                c -= (1u << k) - 1;
        }
        std::uint32_t real = static_cast<std::uint32_t>(predicted) + c;
        // Narrower integers wrap around at 2^Bits: with Bits 16, a prediction of 65530 and a
        // corrector of 10 give 65540, which becomes 4. The mask on the shift keeps the constant
        // valid when Bits is 32, where this block is still compiled.
        if (Bits < 32) {
            constexpr std::uint32_t range = 1u << (Bits & 31);
            const auto signedReal = static_cast<std::int32_t>(real);
            if (signedReal < 0)
                real += range;
            else if (static_cast<std::uint32_t>(signedReal) >= range)
                real -= range;
        }
        return static_cast<std::int32_t>(real);
    }

private:
    SymbolModel<Bits + 1> bitLength[Contexts];
    BitModel corrector0;
    SymbolModel<256> corrector[Bits];
    std::uint32_t lastK = 0;
};

} // namespace laz
