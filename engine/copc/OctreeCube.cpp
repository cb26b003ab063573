/*
 * Fits the octree's cube around a set of extents and turns node indices back into positions. The
 * fitting is done in integers; centres and bounds come out as doubles.
 */
#include "OctreeCube.h"

#include <algorithm>

namespace copc {

OctreeCube::OctreeCube(const PointExtents& extents)
{
    if (extents.isEmpty())
        return;
    const std::array<std::int64_t, 3> lows{extents.minX, extents.minY, extents.minZ};
    const std::array<std::int64_t, 3> highs{extents.maxX, extents.maxY, extents.maxZ};
    length = 1;
    for (std::size_t axis = 0; axis < 3; ++axis)
        length = std::max(length, highs[axis] - lows[axis]);
    // The slack on a shorter axis is split between both sides, an odd unit going above. With
    // length 10 and an axis from 0 to 3, low becomes 0 - 7 / 2 = -3, so the cube spans -3 to 7.
    for (std::size_t axis = 0; axis < 3; ++axis)
        low[axis] = lows[axis] - (length - (highs[axis] - lows[axis])) / 2;
}

std::array<double, 3> OctreeCube::centre() const
{
    const double half = halfSize();
    return {static_cast<double>(low[0]) + half, static_cast<double>(low[1]) + half,
            static_cast<double>(low[2]) + half};
}

std::array<double, 6> OctreeCube::bounds(const OctreeKey& key) const
{
    const double nodeSide = static_cast<double>(length) / static_cast<double>(std::int64_t{1} << key.level);
    const std::array<std::int32_t, 3> index{key.x, key.y, key.z};
    std::array<double, 6> b{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        b[axis] = static_cast<double>(low[axis]) + nodeSide * index[axis];
        b[axis + 3] = static_cast<double>(low[axis]) + nodeSide * (index[axis] + 1);
    }
    return b;
}

} // namespace copc
