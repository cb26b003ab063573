#pragma once

#include "OctreeKey.h"
#include "PointExtents.h"

#include <array>
#include <cstdint>

namespace copc {

// The cube the octree divides, in record units: its lowest corner and its
// side, the largest extent of the points (at least 1), with the other axes
// centred on the points. Every division is done in integers, so a point's node
// and cell never depend on rounding. A point on the face between two nodes (or
// cells) belongs to the upper one; one on an upper face of the cube itself, to
// the last node along that axis.
class OctreeCube {
public:
    // A node's sampling grid has this many cells along each axis; the root's
    // spacing is the side over it.
    static constexpr int kGridCells = 128;
    static constexpr int kGridBits = 7;
    // Deeper levels would overflow the 64-bit cell arithmetic for the widest
    // cube (a side just under 2^32 units).
    static constexpr int kMaxLevel = 23;

    OctreeCube() = default;
    // The cube around `extents`; a unit cube at the origin when they are empty.
    explicit OctreeCube(const PointExtents& extents);

    const std::array<std::int64_t, 3>& minimum() const { return low; }
    std::int64_t side() const { return length; }

    // A node may have children while they are at least one record unit wide
    // and their cells stay within the cell arithmetic.
    bool canSplit(int level) const { return level < kMaxLevel && (length >> (level + 1)) >= 1; }

    // The point's offset from the lowest corner along each axis.
    std::array<std::uint64_t, 3> offsets(std::int32_t x, std::int32_t y, std::int32_t z) const
    {
        return {static_cast<std::uint64_t>(x - low[0]), static_cast<std::uint64_t>(y - low[1]),
                static_cast<std::uint64_t>(z - low[2])};
    }

    // The index along one axis of the level's cell (cells being kGridCells per
    // node side) that holds `offset`; the upper face falls in the last cell.
    std::uint64_t cellAt(std::uint64_t offset, int level) const
    {
        const std::uint64_t cells = std::uint64_t{kGridCells} << level;
        const std::uint64_t cell = (offset << (kGridBits + level)) / static_cast<std::uint64_t>(length);
        return cell < cells ? cell : cells - 1;
    }

    // The node of `level` that holds the point at `offsets`.
    OctreeKey nodeAt(const std::array<std::uint64_t, 3>& offsets, int level) const
    {
        return {level, static_cast<std::int32_t>(cellAt(offsets[0], level) >> kGridBits),
                static_cast<std::int32_t>(cellAt(offsets[1], level) >> kGridBits),
                static_cast<std::int32_t>(cellAt(offsets[2], level) >> kGridBits)};
    }

    // In record units: the centre, the half side, and the root's spacing.
    std::array<double, 3> centre() const;
    double halfSize() const { return static_cast<double>(length) / 2; }
    double rootSpacing() const { return static_cast<double>(length) / kGridCells; }

    // The node's cube, lowest corner then highest, in record units.
    std::array<double, 6> bounds(const OctreeKey& key) const;

private:
    std::array<std::int64_t, 3> low{0, 0, 0};
    std::int64_t length = 1;
};

} // namespace copc
