#pragma once

#include "OctreeKey.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The COPC hierarchy: pages of 32-byte entries, each a node's key, where its
// chunk lies, its byte size and its point count; or, with a point count of -1,
// where the page lies that holds the node and the nodes below it.
namespace copc {

constexpr int kEntrySize = 32;
constexpr std::int32_t kChildPageCount = -1;
// A page stays within this many entries where it can (32 KiB).
constexpr std::size_t kMaxPageEntries = 1024;

struct HierarchyEntry {
    OctreeKey key;
    // From the start of the file: the node's chunk, or the child page.
    std::uint64_t offset = 0;
    std::int32_t byteSize = 0;
    std::int32_t pointCount = 0;

    bool operator==(const HierarchyEntry& o) const
    {
        return key == o.key && offset == o.offset && byteSize == o.byteSize && pointCount == o.pointCount;
    }
};

void encodeEntry(unsigned char* p, const HierarchyEntry& entry);
HierarchyEntry decodeEntry(const unsigned char* p);

// A page is its entries one after another.
std::vector<unsigned char> encodePage(const std::vector<HierarchyEntry>& entries);
// Nothing when `length` is not a whole number of entries or a point count is
// below -1.
std::optional<std::vector<HierarchyEntry>> decodePage(const unsigned char* page, std::size_t length);

// Every page of a hierarchy, to be written from file offset `start` on, the
// root page first.
struct HierarchyPages {
    std::vector<unsigned char> bytes;
    std::uint64_t rootPageSize = 0;
};

// Pages the entries of `nodes` (any order; every node's parent among them,
// down from the root at level 0). A page holds its top node and the nodes
// below it level by level, breadth first, while the page and the nodes still
// waiting fit `maxPageEntries` (at least 9: a node and its children); a
// waiting node with children of its own is then given a child page. Nothing
// when the nodes are not such a tree.
std::optional<HierarchyPages> pageHierarchy(const std::vector<HierarchyEntry>& nodes, std::uint64_t start,
                                            std::size_t maxPageEntries = kMaxPageEntries);

// The node entries of the hierarchy whose root page lies at `rootOffset` in
// `file`, child pages followed, in the order met. Nothing when a page lies
// outside the file, does not decode, or is reached twice.
std::optional<std::vector<HierarchyEntry>> walkHierarchy(const unsigned char* file, std::size_t fileLength,
                                                         std::uint64_t rootOffset, std::uint64_t rootSize);

} // namespace copc
