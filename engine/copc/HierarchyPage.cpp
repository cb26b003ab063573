/*
 * Lays an octree's node entries out as linked pages of fixed-size entries, and reads such pages
 * back. For writing, pageHierarchy() has treeOf() check the nodes and link parents to children,
 * splits the tree into pages breadth first, and encodes them once every page's offset is known.
 * For reading, walkHierarchy() starts at the root page, decodes it with decodePage() and queues
 * the pages its links name. The two directions share the entry layout of encodeEntry() and
 * decodeEntry(), which must change together.
 */
#include "HierarchyPage.h"

#include "LittleEndian.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

namespace copc {

namespace {

// A node and its eight children. With a smaller limit a page's top node might not fit its own
// page, and would be given a link to a further page with the same top, without end.
constexpr std::size_t kSmallestPage = 9;

// One entry of a page being laid out: a node, or a link to the page of a node.
struct PageItem {
    // An index into the `nodes` given to pageHierarchy().
    std::size_t node;
    // The page the item links to; none for a node's own entry.
    std::optional<std::size_t> page;
};

// The children of each node, as indexes into the same list the nodes came in.
struct Tree {
    std::vector<std::vector<std::size_t>> children;
    std::size_t root = 0;
};

std::optional<Tree> treeOf(const std::vector<HierarchyEntry>& nodes)
{
    std::map<OctreeKey, std::size_t> index;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // A key may occur once only, since children find their parent by key.
        if (nodes[i].key.level < 0 || !index.emplace(nodes[i].key, i).second)
            return std::nullopt;
    }
    Tree tree;
    tree.children.resize(nodes.size());
    bool rooted = false;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const OctreeKey& key = nodes[i].key;
        if (key.level == 0) {
            rooted = key == OctreeKey{};
            tree.root = i;
            continue;
        }
        // Every node below level 0 needs its parent in the list, or no page could lead to it.
        const auto parent = index.find(key.parent());
        if (parent == index.end())
            return std::nullopt;
        tree.children[parent->second].push_back(i);
    }
    if (!rooted)
        return std::nullopt;
    // Siblings go in key order, so their order in the pages does not depend on the order they were
    // given in.
    for (std::vector<std::size_t>& list : tree.children)
        std::sort(list.begin(), list.end(),
                  [&](std::size_t a, std::size_t b) { return nodes[a].key < nodes[b].key; });
    return tree;
}

} // namespace

void encodeEntry(unsigned char* p, const HierarchyEntry& entry)
{
    // The fields are stored one by one at fixed offsets, so the layout does not depend on the
    // struct's padding or the machine's byte order. The last one ends at 28 + 4 = 32, which is
    // kEntrySize.
    le::storeI32(p, entry.key.level);
    le::storeI32(p + 4, entry.key.x);
    le::storeI32(p + 8, entry.key.y);
    le::storeI32(p + 12, entry.key.z);
    le::storeU64(p + 16, entry.offset);
    le::storeI32(p + 24, entry.byteSize);
    le::storeI32(p + 28, entry.pointCount);
}

HierarchyEntry decodeEntry(const unsigned char* p)
{
    HierarchyEntry entry;
    entry.key = {le::loadI32(p), le::loadI32(p + 4), le::loadI32(p + 8), le::loadI32(p + 12)};
    entry.offset = le::loadU64(p + 16);
    entry.byteSize = le::loadI32(p + 24);
    entry.pointCount = le::loadI32(p + 28);
    return entry;
}

std::vector<unsigned char> encodePage(const std::vector<HierarchyEntry>& entries)
{
    std::vector<unsigned char> page(entries.size() * kEntrySize);
    for (std::size_t i = 0; i < entries.size(); ++i)
        encodeEntry(page.data() + i * kEntrySize, entries[i]);
    return page;
}

std::optional<std::vector<HierarchyEntry>> decodePage(const unsigned char* page, std::size_t length)
{
    if (length % kEntrySize != 0)
        return std::nullopt;
    std::vector<HierarchyEntry> entries(length / kEntrySize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i] = decodeEntry(page + i * kEntrySize);
        // A count of -1 passes, as it marks a link; 0 passes too, as a node without points. Keys,
        // offsets and sizes are left to the caller.
        if (entries[i].pointCount < kChildPageCount)
            return std::nullopt;
    }
    return entries;
}

std::optional<HierarchyPages> pageHierarchy(const std::vector<HierarchyEntry>& nodes, std::uint64_t start,
                                            std::size_t maxPageEntries)
{
    HierarchyPages result;
    // No nodes give no bytes and a root page size of 0, which is not a failure.
    if (nodes.empty())
        return result;
    const std::optional<Tree> tree = treeOf(nodes);
    if (!tree)
        return std::nullopt;
    const std::size_t limit = std::max(maxPageEntries, kSmallestPage);

    // Each page's items, breadth first from its top node; pages in the order
    // their links were made.
    std::vector<std::vector<PageItem>> pages;
    std::deque<std::size_t> pageTops{tree->root};
    while (!pageTops.empty()) {
        const std::size_t top = pageTops.front();
        pageTops.pop_front();
        std::vector<PageItem> items;
        std::deque<std::size_t> waiting{top};
        while (!waiting.empty()) {
            const std::size_t node = waiting.front();
            const std::vector<std::size_t>& below = tree->children[node];
            // `waiting` still includes the node itself, so the sum is the page's size if its
            // children join. With a limit of 9, a root with 8 children gives 0 + 1 + 8 = 9 and
            // fits; a first child with one child gives 1 + 8 + 1 = 10 and ends the page. A node
            // without children adds nothing and never ends it.
            if (!below.empty() && items.size() + waiting.size() + below.size() > limit)
                break;
            waiting.pop_front();
            items.push_back({node, std::nullopt});
            waiting.insert(waiting.end(), below.begin(), below.end());
        }
        // What still waits takes one entry each, node or link, so the page keeps to the limit.
        for (const std::size_t node : waiting) {
            if (tree->children[node].empty()) {
                items.push_back({node, std::nullopt});
            } else {
                // The page being built will have index pages.size(), and the queued tops take the
                // indexes after it in turn. On the root page with two links queued, the third gets
                // 0 + 1 + 2 = 3.
                items.push_back({node, pages.size() + 1 + pageTops.size()});
                pageTops.push_back(node);
            }
        }
        pages.push_back(std::move(items));
    }

    // Links point to later pages, so all offsets are worked out before anything is encoded. With
    // `start` 1000 and a root page of 9 entries, the second page lies at 1000 + 288 = 1288.
    std::vector<std::uint64_t> offsets(pages.size());
    std::uint64_t next = start;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        offsets[i] = next;
        next += pages[i].size() * kEntrySize;
    }
    result.rootPageSize = pages[0].size() * kEntrySize;
    result.bytes.resize(static_cast<std::size_t>(next - start));
    unsigned char* p = result.bytes.data();
    for (const std::vector<PageItem>& items : pages) {
        for (const PageItem& item : items) {
            // A link keeps its node's key but gives the page's place and size. The node's own
            // entry, with its chunk, comes first in that page.
            HierarchyEntry entry = nodes[item.node];
            if (item.page) {
                entry.offset = offsets[*item.page];
                entry.byteSize = static_cast<std::int32_t>(pages[*item.page].size() * kEntrySize);
                entry.pointCount = kChildPageCount;
            }
            encodeEntry(p, entry);
            p += kEntrySize;
        }
    }
    return result;
}

std::optional<std::vector<HierarchyEntry>> walkHierarchy(const unsigned char* file, std::size_t fileLength,
                                                         std::uint64_t rootOffset, std::uint64_t rootSize)
{
    std::vector<HierarchyEntry> found;
    std::set<std::uint64_t> visited;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> pages{{rootOffset, rootSize}};
    while (!pages.empty()) {
        const auto [offset, size] = pages.front();
        pages.pop_front();
        // The offset is tested first so that the subtraction cannot wrap. Refusing an offset seen
        // before also ends the walk when links form a loop.
        if (offset > fileLength || size > fileLength - offset || !visited.insert(offset).second)
            return std::nullopt;
        const std::optional<std::vector<HierarchyEntry>> entries
            = decodePage(file + offset, static_cast<std::size_t>(size));
        if (!entries)
            return std::nullopt;
        for (const HierarchyEntry& entry : *entries) {
            if (entry.pointCount == kChildPageCount) {
                // Tested before the cast, which would turn a negative size into a huge one.
                if (entry.byteSize < 0)
                    return std::nullopt;
                pages.emplace_back(entry.offset, static_cast<std::uint64_t>(entry.byteSize));
            } else {
                found.push_back(entry);
            }
        }
    }
    return found;
}

} // namespace copc
