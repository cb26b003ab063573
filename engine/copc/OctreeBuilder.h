#pragma once

#include "OctreeCube.h"
#include "OctreeKey.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace copc {

class SpillFile;

// Takes the octree's nodes as the builder completes them, each once, with its
// records in the order they came in. The records stay in place, untouched,
// until the builder calls settle() with a count beyond the node's, after
// which they may go. False from any call stops the build.
class NodeSink {
public:
    NodeSink() = default;
    NodeSink(const NodeSink&) = delete;
    NodeSink& operator=(const NodeSink&) = delete;
    virtual ~NodeSink() = default;
    virtual bool node(const OctreeKey& key, const unsigned char* records, std::size_t count) = 0;
    // Returns once the sink is done with the records of the first `nodes`
    // nodes given.
    virtual bool settle(std::size_t nodes)
    {
        static_cast<void>(nodes);
        return true;
    }
    // Asked between blocks of records read back from temporary files, where
    // no node is given for a while.
    virtual bool proceed() { return true; }
    // Whether the sink takes a node with more records than the memory holds
    // (points on one spot, which no node divides) from the temporary file
    // that holds them, through spilledNode(); else node() gets it whole.
    virtual bool takesSpilledNodes() const { return false; }
    // The node's `count` records lie in `file` from record `first` on, in the
    // order they came; the sink is done with them when it returns.
    virtual bool spilledNode(const OctreeKey& key, const SpillFile& file, std::uint64_t first, std::uint64_t count)
    {
        static_cast<void>(key);
        static_cast<void>(file);
        static_cast<void>(first);
        static_cast<void>(count);
        return false;
    }
};

struct OctreeLimits {
    // A node holds no more than this many points (unless it cannot be divided).
    std::size_t maxNodePoints = 100000;
    // Records held in memory at once beyond the spill buffers; a region with
    // more is divided through temporary files. At least maxNodePoints. A
    // record held costs about 50 bytes more than its size while its region is
    // divided (its copy, its cells on both sides).
    std::size_t memoryPoints = 4000000;
    // How many records will come, when it is known (0: not known). More than
    // memoryPoints, and the root is divided from the first record on rather
    // than held until it fills the memory; the nodes are the same.
    std::uint64_t pointsToCome = 0;
    // Where the temporary files go; the system's temporary folder when empty.
    QString spillFolder;
};

class OctreeBuild;

// Sorts point records into the octree of `cube`, as COPC lays it out: every
// point in exactly one node, whose cube holds it.
//
// Sampling: the points that reach a node (all of them at the root) are taken
// in the order they came in. A node reached by at most maxNodePoints points
// keeps them all and has no children. Otherwise the node lays a grid of
// 128 x 128 x 128 cells over its cube (cells as wide as its spacing, the
// root's spacing being the cube's side over 128, halved at each level) and
// keeps the first point of each cell, up to maxNodePoints; every other point
// goes on to the child whose cube holds it. A parent so holds at most one
// point per cell of its spacing, from all over its cube: the top levels show
// the whole scene evenly thinned. A node never gets a child narrower than a
// record unit; such a node keeps every point that reaches it.
//
// Nodes reach the sink parent first, children in the order of their number,
// and the result is the same whatever the memory limit: regions too large for
// memory are divided while streaming (the node's own points decided on the
// way), their children's points spilled to unnamed temporary files, one child
// after another processed in memory or divided again. In memory, the children
// of a node are divided at once by jobs on the process's pool
// (laz::ChunkPool::shared()); the nodes still reach the sink in that order.
class OctreeBuilder {
public:
    // Records are `recordSize` bytes with X, Y and Z as 32-bit integers at
    // offsets 0, 4 and 8, all inside `cube`.
    OctreeBuilder(const OctreeCube& cube, int recordSize, const OctreeLimits& limits, NodeSink& sink);
    ~OctreeBuilder();
    OctreeBuilder(const OctreeBuilder&) = delete;
    OctreeBuilder& operator=(const OctreeBuilder&) = delete;

    bool append(const unsigned char* records, std::size_t count);
    // Passes every node to the sink. False when a temporary file failed
    // (errorString() says why) or the sink refused a node.
    bool finish();
    QString errorString() const;
    // Bytes written to temporary files so far.
    std::uint64_t spilledBytes() const;

private:
    std::unique_ptr<OctreeBuild> build;
};

} // namespace copc
