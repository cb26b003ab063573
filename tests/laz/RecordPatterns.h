#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

// Sequences of points for the LAZ codec tests, over any record type with x,
// y, z, intensity, red, green and blue members; the other fields keep the
// record's defaults.
namespace patterns {

// A scan line across a room: small steps, colour from intensity.
template <typename Record> Record sweep(std::size_t i)
{
    Record r;
    const auto n = static_cast<std::int32_t>(i);
    r.x = 1000 + n * 7 + (n * 37) % 11;
    r.y = -5000 + (n % 360) * 13;
    r.z = 2500 + (n * 17) % 300;
    r.intensity = static_cast<std::uint16_t>((n * 3) % 256);
    r.red = static_cast<std::uint16_t>(r.intensity * 256);
    r.green = static_cast<std::uint16_t>((255 - r.intensity) * 256);
    r.blue = static_cast<std::uint16_t>((n % 4) * 0x4000);
    return r;
}

// Coordinates at the 32-bit limits, so that the differences between
// neighbours overflow 32 bits in both directions.
template <typename Record> Record limits(std::size_t i)
{
    constexpr std::int32_t values[]
        = {std::numeric_limits<std::int32_t>::min(),     std::numeric_limits<std::int32_t>::max(),    0, -1, 1,
           std::numeric_limits<std::int32_t>::min() + 1, std::numeric_limits<std::int32_t>::max() - 1};
    constexpr std::size_t n = sizeof values / sizeof values[0];
    Record r;
    r.x = values[i % n];
    r.y = values[(i / n) % n];
    r.z = values[(i / (n * n)) % n];
    r.intensity = (i % 2) ? 0xFFFF : 0;
    r.red = r.green = r.blue = (i % 3) ? 0xFFFF : 0;
    return r;
}

template <typename Record> Record constant(std::size_t)
{
    Record r;
    r.x = 123456;
    r.y = -654321;
    r.z = 777;
    r.intensity = 200;
    r.red = r.green = r.blue = 0x8080;
    return r;
}

// Grey points (red = green = blue) between coloured ones, byte by byte
// changes in the high and the low halves, and blue predicted out of range.
template <typename Record> Record colours(std::size_t i)
{
    Record r = sweep<Record>(i);
    const std::uint16_t shades[] = {0x0000, 0x00FF, 0xFF00, 0xFFFF, 0x1234, 0x00FE, 0xFE01};
    r.red = shades[i % 7];
    if (i % 5 == 0) {
        r.green = r.blue = r.red;
    } else {
        r.green = shades[(i / 7) % 7];
        r.blue = shades[(i / 49) % 7];
    }
    return r;
}

} // namespace patterns
