/*
 * Keeps a running bounding box in integer record units. Each minimum starts at the largest value
 * and each maximum at the smallest, so the first point replaces both without a special case.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

// Smallest and largest record values seen, per axis. Empty until the first
// point widens it.
struct PointExtents {
    std::int32_t minX = std::numeric_limits<std::int32_t>::max();
    std::int32_t minY = std::numeric_limits<std::int32_t>::max();
    std::int32_t minZ = std::numeric_limits<std::int32_t>::max();
    std::int32_t maxX = std::numeric_limits<std::int32_t>::min();
    std::int32_t maxY = std::numeric_limits<std::int32_t>::min();
    std::int32_t maxZ = std::numeric_limits<std::int32_t>::min();

    // One axis is enough, because widen updates all three together. After a single point with x 5,
    // minX and maxX are both 5 and the box is no longer empty.
    bool isEmpty() const { return minX > maxX; }

    void widen(std::int32_t x, std::int32_t y, std::int32_t z)
    {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
        minZ = std::min(minZ, z);
        maxZ = std::max(maxZ, z);
    }

    bool operator==(const PointExtents& o) const
    {
        return minX == o.minX && minY == o.minY && minZ == o.minZ && maxX == o.maxX && maxY == o.maxY
            && maxZ == o.maxZ;
    }
    bool operator!=(const PointExtents& o) const { return !(*this == o); }
};
