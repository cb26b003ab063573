#pragma once

#include <cstdint>

// The adaptive probability models of LAZ's arithmetic coder. Both keep counts
// of what was coded and recompute their probabilities on a schedule that starts
// often and slows down, so encoder and decoder stay in step without coding the
// models themselves.
namespace laz {

constexpr std::uint32_t kBitLengthShift = 13;
constexpr std::uint32_t kBitMaxCount = 1u << kBitLengthShift;
constexpr std::uint32_t kSymbolLengthShift = 15;
constexpr std::uint32_t kSymbolMaxCount = 1u << kSymbolLengthShift;

struct BitModel {
    std::uint32_t updateCycle = 4;
    std::uint32_t bitsUntilUpdate = 4;
    std::uint32_t bit0Probability = 1u << (kBitLengthShift - 1);
    std::uint32_t bit0Count = 1;
    std::uint32_t bitCount = 2;

    void reset() { *this = BitModel(); }

    void update()
    {
        bitCount += updateCycle;
        if (bitCount > kBitMaxCount) {
            bitCount = (bitCount + 1) >> 1;
            bit0Count = (bit0Count + 1) >> 1;
            if (bit0Count == bitCount)
                ++bitCount;
        }
        const std::uint32_t scale = 0x80000000u / bitCount;
        bit0Probability = (bit0Count * scale) >> (31 - kBitLengthShift);
        updateCycle = (5 * updateCycle) >> 2;
        if (updateCycle > 64)
            updateCycle = 64;
        bitsUntilUpdate = updateCycle;
    }
};

// A model of up to `Capacity` symbols; reset() chooses how many are in use.
template <std::uint32_t Capacity> struct SymbolModel {
    std::uint32_t symbols = 0;
    std::uint32_t lastSymbol = 0;
    std::uint32_t totalCount = 0;
    std::uint32_t updateCycle = 0;
    std::uint32_t symbolsUntilUpdate = 0;
    // One more than the symbols, so that the entry after the last one is readable.
    std::uint32_t distribution[Capacity + 1] = {};
    std::uint32_t count[Capacity];

    void reset(std::uint32_t symbolCount)
    {
        symbols = symbolCount;
        lastSymbol = symbolCount - 1;
        for (std::uint32_t k = 0; k < symbols; ++k)
            count[k] = 1;
        totalCount = 0;
        updateCycle = symbols;
        update();
        symbolsUntilUpdate = updateCycle = (symbols + 6) >> 1;
    }

    void update()
    {
        totalCount += updateCycle;
        if (totalCount > kSymbolMaxCount) {
            totalCount = 0;
            for (std::uint32_t k = 0; k < symbols; ++k) {
                count[k] = (count[k] + 1) >> 1;
                totalCount += count[k];
            }
        }
        // totalCount equals the sum of the counts, so scale * sum stays below 2^31.
        const std::uint32_t scale = 0x80000000u / totalCount;
        std::uint32_t sum = 0;
        for (std::uint32_t k = 0; k < symbols; ++k) {
            distribution[k] = (scale * sum) >> (31 - kSymbolLengthShift);
            sum += count[k];
        }
        updateCycle = (5 * updateCycle) >> 2;
        const std::uint32_t maxCycle = (symbols + 6) << 3;
        if (updateCycle > maxCycle)
            updateCycle = maxCycle;
        symbolsUntilUpdate = updateCycle;
    }
};

} // namespace laz
