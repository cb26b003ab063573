#pragma once

#include <cstdint>

// The generator's random numbers: splitmix64, fast, and a good stream from any state.
namespace synth {

inline std::uint64_t mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

struct Random {
    std::uint64_t state;
    std::uint64_t next() { return mix(state += 0x9e3779b97f4a7c15ULL); }
};

inline double unitInterval(std::uint64_t r)
{
    return static_cast<double>(r >> 11) * 0x1p-53;
}

} // namespace synth
