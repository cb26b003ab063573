#pragma once

#include <cstdint>
#include <tuple>

namespace copc {

// A node of the octree as COPC names it: its level (0 is the root) and its
// position among the 2^level nodes along each axis.
struct OctreeKey {
    std::int32_t level = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t z = 0;

    // Children are numbered by the low bit of their x, y and z (x first).
    OctreeKey child(int index) const
    {
        return {level + 1, 2 * x + (index & 1), 2 * y + ((index >> 1) & 1), 2 * z + ((index >> 2) & 1)};
    }
    OctreeKey parent() const { return {level - 1, x >> 1, y >> 1, z >> 1}; }

    bool operator==(const OctreeKey& o) const { return level == o.level && x == o.x && y == o.y && z == o.z; }
    bool operator!=(const OctreeKey& o) const { return !(*this == o); }
    bool operator<(const OctreeKey& o) const
    {
        return std::tie(level, x, y, z) < std::tie(o.level, o.x, o.y, o.z);
    }
};

} // namespace copc
