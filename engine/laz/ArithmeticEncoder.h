#pragma once

#include "AdaptiveModels.h"

#include <cstdint>

// The coding calls of one record are inlined into the chunk loop, where the
// encoder is a local the compiler keeps in registers; a call it did not inline
// would force base and length through memory after every model update.
#if defined(__GNUC__)
#define LAZ_INLINE inline __attribute__((always_inline))
#else
#define LAZ_INLINE inline
#endif

namespace laz {

constexpr std::uint32_t kMinLength = 0x01000000u;
constexpr std::uint32_t kMaxLength = 0xFFFFFFFFu;
// The most bytes the encoder writes for one coding call: every call leaves at
// least 2^5 of the interval, and renormalisation restores 2^24 a byte at a
// time, storing four bytes whatever it emits.
constexpr int kMaxBytesPerCall = 4;

// LAZ's 32-bit arithmetic encoder, writing into a caller's buffer. The caller
// keeps room ahead of next(): a carry only ever rewrites bytes already written
// since the encoder started.
class ArithmeticEncoder {
public:
    explicit ArithmeticEncoder(unsigned char* out)
        : start(out)
        , cursor(out)
    {
    }

    unsigned char* next() const { return cursor; }

    // After the caller moved the buffer, continue in the copy at `out`.
    void moveTo(unsigned char* out)
    {
        cursor = out + (cursor - start);
        start = out;
    }

    // The first byte a carry may still change: every byte before it is final
    // (the interval's upper end lies below that byte plus one), so a caller
    // that writes the output in parts may hand those bytes on.
    unsigned char* firstUnsettled() const
    {
        unsigned char* byte = cursor;
        while (byte != start) {
            --byte;
            if (*byte != 0xFF)
                return byte;
        }
        return start;
    }

    // After the caller copied the bytes from `from` on to `out`, continue
    // there, the bytes before `from` being handed on.
    void restartAt(unsigned char* out, const unsigned char* from)
    {
        cursor = out + (cursor - from);
        start = out;
    }

    LAZ_INLINE void encodeBit(BitModel& model, std::uint32_t bit)
    {
        const std::uint32_t x = model.bit0Probability * (length >> kBitLengthShift);
        if (bit == 0) {
            length = x;
            ++model.bit0Count;
        } else {
            addToBase(x);
            length -= x;
        }
        settle();
        if (--model.bitsUntilUpdate == 0)
            model.update();
    }

    template <std::uint32_t Capacity>
    LAZ_INLINE void encodeSymbol(SymbolModel<Capacity>& model, std::uint32_t symbol)
    {
        // The last symbol's interval runs to the top of the old one; both ends
        // are computed and one chosen, as a branch here would be mispredicted.
        const std::uint32_t unit = length >> kSymbolLengthShift;
        const std::uint32_t x = model.distribution[symbol] * unit;
        const std::uint32_t top = symbol == model.lastSymbol ? length : model.distribution[symbol + 1] * unit;
        addToBase(x);
        length = top - x;
        settle();
        ++model.count[symbol];
        if (--model.symbolsUntilUpdate == 0)
            model.update();
    }

    // `bits` from 1 to 32 raw bits of `value`, uniformly distributed.
    LAZ_INLINE void writeBits(std::uint32_t bits, std::uint32_t value)
    {
        if (bits > 19) {
            writeShort(static_cast<std::uint16_t>(value));
            value >>= 16;
            bits -= 16;
        }
        length >>= bits;
        addToBase(value * length);
        settle();
    }

    LAZ_INLINE void writeShort(std::uint16_t value)
    {
        length >>= 16;
        addToBase(value * length);
        settle();
    }

    // Emits the bytes that pin the final interval, then the two or three zero
    // bytes a decoder reads ahead.
    void finish()
    {
        bool anotherByte = true;
        if (length > 2 * kMinLength) {
            addToBase(kMinLength);
            length = kMinLength >> 1;
        } else {
            addToBase(kMinLength >> 1);
            length = kMinLength >> 9;
            anotherByte = false;
        }
        renormalise();
        *cursor++ = 0;
        *cursor++ = 0;
        if (anotherByte)
            *cursor++ = 0;
    }

private:
    LAZ_INLINE void addToBase(std::uint32_t x)
    {
        const std::uint32_t before = base;
        base += x;
        if (base < before)
            propagateCarry(start, cursor);
    }

    // Static, so that the encoder's address never leaves the inlined code.
    static void propagateCarry(unsigned char* first, unsigned char* end)
    {
        unsigned char* byte = end - 1;
        while (*byte == 0xFF && byte != first) {
            *byte = 0;
            --byte;
        }
        ++*byte;
    }

    // Renormalisation without a branch, which the coding calls would mispredict
    // about every third time: emits as many top bytes of base as length has
    // leading zero bytes (0 to 3). It stores four bytes; those beyond the ones
    // emitted are written over by the next.
    LAZ_INLINE void settle()
    {
        const auto shift = static_cast<std::uint32_t>(__builtin_clz(length)) & ~7u;
        cursor[0] = static_cast<unsigned char>(base >> 24);
        cursor[1] = static_cast<unsigned char>(base >> 16);
        cursor[2] = static_cast<unsigned char>(base >> 8);
        cursor[3] = static_cast<unsigned char>(base);
        cursor += shift >> 3;
        base <<= shift;
        length <<= shift;
    }

    LAZ_INLINE void renormalise()
    {
        do {
            *cursor++ = static_cast<unsigned char>(base >> 24);
            base <<= 8;
            length <<= 8;
        } while (length < kMinLength);
    }

    unsigned char* start;
    unsigned char* cursor;
    std::uint32_t base = 0;
    std::uint32_t length = kMaxLength;
};

} // namespace laz
