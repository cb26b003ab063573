#pragma once

#include "ArithmeticEncoder.h"

#include <cstdint>

namespace laz {

// Codes an integer as its difference from a prediction. The difference's bit
// length k is coded with the model of the caller's context; the difference
// within its k-bit interval follows with the model for k, and for k above 8
// only its top 8 bits are modelled, the rest written raw.
template <std::uint32_t Bits, std::uint32_t Contexts> class IntegerCompressor {
    static_assert(Bits == 16 || Bits == 32, "LAZ uses 16- and 32-bit integer compressors");

public:
    void reset()
    {
        for (auto& model : bitLength)
            model.reset(Bits + 1);
        corrector0.reset();
        for (std::uint32_t k = 1; k <= Bits; ++k)
            corrector[k - 1].reset(k <= kModelledBits ? 1u << k : 1u << kModelledBits);
        lastK = 0;
    }

    // Bit length of the last difference coded.
    std::uint32_t k() const { return lastK; }

    LAZ_INLINE void compress(ArithmeticEncoder& encoder, std::int32_t predicted, std::int32_t real,
                             std::uint32_t context)
    {
        // Differences wrap: for 32 bits every value is reachable from every prediction.
        std::uint32_t c = static_cast<std::uint32_t>(real) - static_cast<std::uint32_t>(predicted);
        if (Bits < 32) {
            constexpr std::int32_t range = std::int32_t(1) << (Bits & 31);
            constexpr std::int32_t lowest = -(range / 2);
            const std::int32_t signedC = static_cast<std::int32_t>(c);
            if (signedC < lowest)
                c += static_cast<std::uint32_t>(range);
            else if (signedC > lowest + range - 1)
                c -= static_cast<std::uint32_t>(range);
        }
        const bool negative = static_cast<std::int32_t>(c) <= 0;
        const std::uint32_t magnitude = negative ? 0u - c : c - 1;
        const std::uint32_t k = magnitude == 0 ? 0 : 32 - static_cast<std::uint32_t>(__builtin_clz(magnitude));
        lastK = k;
        encoder.encodeSymbol(bitLength[context], k);
        if (k == 0) {
            encoder.encodeBit(corrector0, c);
            return;
        }
        // k == 32 is INT32_MIN alone: k says it all.
        if (k == 32)
            return;
        // Map the difference to 0 .. 2^k - 1: negatives below 2^(k-1), positives above.
        if (static_cast<std::int32_t>(c) < 0)
            c += (1u << k) - 1;
        else
            c -= 1;
        if (k <= kModelledBits) {
            encoder.encodeSymbol(corrector[k - 1], c);
        } else {
            const std::uint32_t rawBits = k - kModelledBits;
            encoder.encodeSymbol(corrector[k - 1], c >> rawBits);
            encoder.writeBits(rawBits, c & ((1u << rawBits) - 1));
        }
    }

private:
    static constexpr std::uint32_t kModelledBits = 8;

    SymbolModel<Bits + 1> bitLength[Contexts];
    BitModel corrector0;
    SymbolModel<256> corrector[Bits];
    std::uint32_t lastK = 0;
};

} // namespace laz
