/*
 * Sorts a stream of point records into octree nodes and delivers each node with points to a sink,
 * parents before their children. Records gather in memory first; if they stay within the limit,
 * processInMemory() and divide() sort them there. Beyond it the root becomes a Split that keeps
 * some records and sends the rest to eight buckets, which spill to temporary files, and
 * finishSplit() then treats each bucket as a node of its own, in memory or by streaming again.
 * Both ways keep records by the same rule and preserve their order. No node is delivered before
 * finish(), and the one CellSet serves one node at a time.
 */
#include "OctreeBuilder.h"

#include "LittleEndian.h"
#include "SpillFile.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace copc {

namespace {

constexpr int kChildren = 8;
constexpr int kCellBits = OctreeCube::kGridBits;
// This works as a mask only while kGridCells is a power of two.
constexpr std::uint64_t kCellMask = OctreeCube::kGridCells - 1;
constexpr std::uint32_t kCellsPerNode = std::uint32_t{1} << (3 * kCellBits);
// A point's destination within a node: one of its children, or the node itself.
constexpr std::uint8_t kKept = kChildren;

// Where a point lies within the node of `level` that holds it: its grid cell
// and its child.
struct Placement {
    std::uint32_t cell;
    std::uint8_t child;
};

using FinestCell = std::array<std::uint32_t, 3>;

// The cell of the deepest level that holds the record's point: every level's
// cell is a shift of it, which spares a division per axis and level.
FinestCell finestCellOf(const OctreeCube& cube, const unsigned char* record)
{
    // Whatever the record's size, its first 12 bytes must be x, y and z as 32-bit integers.
    const std::array<std::uint64_t, 3> offsets
        = cube.offsets(le::loadI32(record), le::loadI32(record + 4), le::loadI32(record + 8));
    FinestCell cell{};
    for (std::size_t axis = 0; axis < 3; ++axis)
        cell[axis] = static_cast<std::uint32_t>(cube.cellAt(offsets[axis], OctreeCube::kMaxLevel));
    return cell;
}

Placement place(const FinestCell& finest, int level)
{
    // The shift goes from the deepest level's cells to this level's, and the mask then drops the
    // bits that tell which node it is. Nothing checks that the point lies in the node; the caller
    // sees to that.
    const int shift = OctreeCube::kMaxLevel - level;
    std::uint32_t cell = 0;
    unsigned child = 0;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const std::uint32_t local = (finest[axis] >> shift) & kCellMask;
        // The cell packs the three local indexes, and the top bit of each tells the half of the
        // node, hence the child. On a grid of 3 bits, x 5, y 2 and z 7 give cell 5 + 16 + 448 =
        // 469 and child 1 + 0 + 4 = 5. The order of the child's bits has to agree with
        // OctreeKey::child().
        cell |= local << (kCellBits * axis);
        child |= (local >> (kCellBits - 1)) << axis;
    }
    return {cell, static_cast<std::uint8_t>(child)};
}

// The cells of one node that hold a point it keeps.
class CellSet {
public:
    CellSet()
        : words(kCellsPerNode / 64, 0)
    {
    }

    // True when `cell` held no point; it holds one now.
    bool claim(std::uint32_t cell)
    {
        // One bit per cell, 64 to a word: cell 130 is bit 2 of word 2.
        std::uint64_t& word = words[cell >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (cell & 63);
        if ((word & bit) != 0)
            return false;
        word |= bit;
        claimed.push_back(cell);
        return true;
    }

    void clear()
    {
        // Only words with a claimed cell are reset, so clearing costs as much as the node kept,
        // not as much as the whole grid. Zeroing whole words is right because every set bit is in
        // the list.
        for (const std::uint32_t cell : claimed)
            words[cell >> 6] = 0;
        claimed.clear();
    }

private:
    std::vector<std::uint64_t> words;
    std::vector<std::uint32_t> claimed;
};

// The records bound for one child of a node being divided, in the order they
// came: in memory while few, then in a temporary file of their own.
struct Bucket {
    // All the records added, those in the file and those still pending.
    std::uint64_t count = 0;
    std::vector<unsigned char> pending;
    std::unique_ptr<SpillFile> file;
};

// A node divided while its records stream past.
struct Split {
    explicit Split(const OctreeKey& k)
        : key(k)
    {
    }
    OctreeKey key;
    std::vector<unsigned char> kept;
    std::size_t keptCount = 0;
    std::array<Bucket, kChildren> children;
};

} // namespace

class OctreeBuild {
public:
    // The limits build on one another in the order the members are declared. A node keeps at least
    // one point, and memory holds at least a full node. A bucket is flushed at a sixteenth of the
    // memory limit, so that the eight of one split hold at most half of it: 100000 points give
    // 6250 records, while 10 million give the cap of 65536.
    OctreeBuild(const OctreeCube& c, int size, const OctreeLimits& l, NodeSink& s)
        : cube(c)
        , recordSize(static_cast<std::size_t>(size))
        , maxNodePoints(std::max<std::size_t>(l.maxNodePoints, 1))
        , memoryPoints(std::max(l.memoryPoints, maxNodePoints))
        , flushRecords(std::clamp<std::size_t>(memoryPoints / 16, 1, 65536))
        , folder(l.spillFolder.isEmpty() ? QDir::tempPath() : l.spillFolder)
        , sink(s)
    {
    }

    bool append(const unsigned char* records, std::size_t count);
    bool finish();

    QString error;
    std::uint64_t spilled = 0;

private:
    bool take(Split& split, const unsigned char* record);
    bool add(Bucket& bucket, const unsigned char* record);
    bool flush(Bucket& bucket);
    bool finishSplit(Split& split);
    bool processBucket(const OctreeKey& key, Bucket& bucket);
    bool processInMemory(const OctreeKey& key, std::vector<unsigned char>& records);
    bool divide(const OctreeKey& key, std::size_t begin, std::size_t end, std::size_t side);
    bool deliver(const OctreeKey& key, const unsigned char* records, std::size_t count);

    const OctreeCube cube;
    const std::size_t recordSize;
    const std::size_t maxNodePoints;
    const std::size_t memoryPoints;
    const std::size_t flushRecords;
    const QString folder;
    NodeSink& sink;

    // Must be empty whenever a node starts to be divided; finishSplit() and divide() clear it
    // before they go on to the children.
    CellSet cells;
    std::vector<unsigned char> rootRecords;
    // Null while the records still fit in memory. Once set, append() sends every record through
    // it.
    std::unique_ptr<Split> rootSplit;

    // The region being divided in memory: its records and their finest cells,
    // on two sides that each division moves them between, so that every
    // node's records lie together, in the order they came.
    struct Side {
        unsigned char* records;
        FinestCell* finest;
    };
    std::array<Side, 2> sides{};
    std::vector<unsigned char> scratch;
    std::vector<FinestCell> finest;
    std::vector<FinestCell> finestScratch;
    // For each record of the region, its child's number or kKept. It is used only until the
    // records are moved, so the recursion can overwrite it.
    std::vector<std::uint8_t> destination;
};

bool OctreeBuild::append(const unsigned char* records, std::size_t count)
{
    // The root is already being divided, so the records stream straight through.
    if (rootSplit) {
        for (std::size_t i = 0; i < count; ++i) {
            if (!take(*rootSplit, records + i * recordSize))
                return false;
        }
        return true;
    }
    // Room for all the records memory may hold, so that they are not copied
    // at every doubling; untouched pages cost nothing.
    if (rootRecords.capacity() == 0)
        rootRecords.reserve((memoryPoints + 1) * recordSize);
    rootRecords.insert(rootRecords.end(), records, records + count * recordSize);
    // A cube that cannot be split leaves no choice but to hold everything in memory, however much
    // it is.
    if (rootRecords.size() / recordSize <= memoryPoints || !cube.canSplit(0))
        return true;
    rootSplit = std::make_unique<Split>(OctreeKey{});
    std::vector<unsigned char> held;
    // Swapped out so that rootRecords is left without storage and the held records are freed on
    // return. The call below takes the streaming branch, as rootSplit is set by then, so it goes
    // no deeper.
    held.swap(rootRecords);
    return append(held.data(), held.size() / recordSize);
}

bool OctreeBuild::finish()
{
    // With no records at all this delivers nothing, not even an empty root.
    if (!rootSplit)
        return processInMemory(OctreeKey{}, rootRecords);
    const std::unique_ptr<Split> split = std::move(rootSplit);
    return finishSplit(*split);
}

bool OctreeBuild::take(Split& split, const unsigned char* record)
{
    const Placement where = place(finestCellOf(cube, record), split.key.level);
    // The count is tested first, because claim() marks the cell and a full node must not claim
    // more. The first point in a cell is kept and later ones go down to a child. A node is
    // streamed only when it has more than maxNodePoints records, the same condition under which
    // divide() splits one, so the memory limit does not change the resulting nodes.
    if (split.keptCount < maxNodePoints && cells.claim(where.cell)) {
        split.kept.insert(split.kept.end(), record, record + recordSize);
        ++split.keptCount;
        return true;
    }
    return add(split.children[where.child], record);
}

bool OctreeBuild::add(Bucket& bucket, const unsigned char* record)
{
    bucket.pending.insert(bucket.pending.end(), record, record + recordSize);
    ++bucket.count;
    // Flushes as soon as flushRecords records are pending, so a bucket never holds more than that.
    return bucket.pending.size() < flushRecords * recordSize || flush(bucket);
}

bool OctreeBuild::flush(Bucket& bucket)
{
    // The file is made at the first flush, so a small bucket never has one.
    if (!bucket.file) {
        bucket.file = std::make_unique<SpillFile>();
        if (!bucket.file->create(folder)) {
            error = bucket.file->errorString();
            return false;
        }
    }
    if (!bucket.file->append(bucket.pending.data(), bucket.pending.size())) {
        error = bucket.file->errorString();
        return false;
    }
    // Counts bytes written, so a record spilled again at a deeper level counts again.
    spilled += bucket.pending.size();
    bucket.pending.clear();
    return true;
}

bool OctreeBuild::finishSplit(Split& split)
{
    // The children are divided with the same set, so this node's cells have to go first.
    cells.clear();
    if (!deliver(split.key, split.kept.data(), split.keptCount))
        return false;
    // The swap gives the memory back, which clear() would not, before the children need it.
    std::vector<unsigned char>().swap(split.kept);
    // A child with a file has all of its records there, so that the others'
    // buffers are all that waits in memory.
    for (Bucket& bucket : split.children) {
        if (bucket.file && !bucket.pending.empty() && !flush(bucket))
            return false;
        if (bucket.file)
            std::vector<unsigned char>().swap(bucket.pending);
    }
    for (int child = 0; child < kChildren; ++child) {
        // Moved out so that the bucket's buffer and file are gone before the next child is begun.
        Bucket bucket = std::move(split.children[static_cast<std::size_t>(child)]);
        if (!processBucket(split.key.child(child), bucket))
            return false;
    }
    return true;
}

bool OctreeBuild::processBucket(const OctreeKey& key, Bucket& bucket)
{
    if (bucket.count == 0)
        return true;
    // Never flushed, so all its records are still pending.
    if (!bucket.file)
        return processInMemory(key, bucket.pending);
    // A node that cannot be divided is read whole even above the memory limit, since it has to be
    // delivered in one piece.
    if (bucket.count <= memoryPoints || !cube.canSplit(key.level)) {
        std::vector<unsigned char> records(bucket.file->size());
        if (!bucket.file->read(0, records.data(), records.size())) {
            error = bucket.file->errorString();
            return false;
        }
        // The records are in memory now, so the file is let go before the work on them starts.
        bucket.file.reset();
        return processInMemory(key, records);
    }
    Split split(key);
    std::vector<unsigned char> block(flushRecords * recordSize);
    // Blocks and file both hold whole records, so no record straddles two blocks. With 100 records
    // of 36 bytes to a block, 250 records are read as 3600, 3600 and 1800 bytes.
    for (std::uint64_t at = 0; at < bucket.file->size(); at += block.size()) {
        const std::size_t length
            = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bucket.file->size() - at));
        if (!bucket.file->read(at, block.data(), length)) {
            error = bucket.file->errorString();
            return false;
        }
        for (std::size_t offset = 0; offset < length; offset += recordSize) {
            if (!take(split, block.data() + offset))
                return false;
        }
    }
    // Every record has moved on to the children's buckets, so this file goes before theirs are
    // worked through.
    bucket.file.reset();
    return finishSplit(split);
}

bool OctreeBuild::processInMemory(const OctreeKey& key, std::vector<unsigned char>& records)
{
    const std::size_t count = records.size() / recordSize;
    // All buffers get their size before `sides` takes pointers into them, as a resize may move
    // them. They are members, reused from one region to the next, and `records` must stay alive
    // and unchanged in size until divide() returns.
    scratch.resize(records.size());
    finest.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        finest[i] = finestCellOf(cube, records.data() + i * recordSize);
    finestScratch.resize(count);
    destination.resize(count);
    sides = {Side{records.data(), finest.data()}, Side{scratch.data(), finestScratch.data()}};
    return divide(key, 0, count, 0);
}

// Divides the records [begin, end) that lie on `side`, moving them to the same range of the other
// side, where the children find them. Siblings have separate ranges, so one's recursion cannot
// disturb another's records.
bool OctreeBuild::divide(const OctreeKey& key, std::size_t begin, std::size_t end, std::size_t side)
{
    const std::size_t count = end - begin;
    const Side from = sides[side];
    const Side to = sides[1 - side];
    if (count == 0)
        return true;
    if (count <= maxNodePoints || !cube.canSplit(key.level))
        return deliver(key, from.records + begin * recordSize, count);
    std::array<std::size_t, kChildren + 1> counts{};
    for (std::size_t i = begin; i < end; ++i) {
        const Placement where = place(from.finest[i], key.level);
        // The first record always finds an empty set and room, so a divided node keeps at least
        // one point and is delivered. Every deeper node therefore has its parent among the nodes,
        // as the hierarchy needs.
        const bool keep = counts[kKept] < maxNodePoints && cells.claim(where.cell);
        destination[i] = keep ? kKept : where.child;
        ++counts[destination[i]];
    }
    // The children claim cells in the same set, so it is emptied before the recursion.
    cells.clear();
    // Kept records first, then each child's, every group in the order it came.
    std::array<std::size_t, kChildren + 1> starts{};
    // With `begin` 0, 4 records kept, 1 for child 0 and 5 for child 3, the kept ones start at 0,
    // child 0 at 4, children 1 to 3 at 5 and the rest at 10.
    starts[kKept] = begin;
    std::size_t next = begin + counts[kKept];
    for (int child = 0; child < kChildren; ++child) {
        starts[static_cast<std::size_t>(child)] = next;
        next += counts[static_cast<std::size_t>(child)];
    }
    // A copy that moves on with each record placed, as `starts` is still needed for the ranges
    // below.
    std::array<std::size_t, kChildren + 1> fill = starts;
    for (std::size_t i = begin; i < end; ++i) {
        const std::size_t at = fill[destination[i]]++;
        std::memcpy(to.records + at * recordSize, from.records + i * recordSize, recordSize);
        // The finest cell moves along with its record, so deeper levels need not work it out
        // again.
        to.finest[at] = from.finest[i];
    }
    if (!deliver(key, to.records + starts[kKept] * recordSize, counts[kKept]))
        return false;
    for (int child = 0; child < kChildren; ++child) {
        const std::size_t first = starts[static_cast<std::size_t>(child)];
        if (!divide(key.child(child), first, first + counts[static_cast<std::size_t>(child)], 1 - side))
            return false;
    }
    return true;
}

bool OctreeBuild::deliver(const OctreeKey& key, const unsigned char* records, std::size_t count)
{
    // The sink never sees an empty node. It has to use the records during the call, since their
    // buffer is overwritten or freed afterwards.
    return count == 0 || sink.node(key, records, count);
}

OctreeBuilder::OctreeBuilder(const OctreeCube& cube, int recordSize, const OctreeLimits& limits, NodeSink& sink)
    : build(std::make_unique<OctreeBuild>(cube, recordSize, limits, sink))
{
}

// Defined here, where OctreeBuild is complete, as the unique_ptr needs that to delete it.
OctreeBuilder::~OctreeBuilder() = default;

bool OctreeBuilder::append(const unsigned char* records, std::size_t count)
{
    return build->append(records, count);
}

bool OctreeBuilder::finish()
{
    return build->finish();
}

QString OctreeBuilder::errorString() const
{
    return build->error;
}

std::uint64_t OctreeBuilder::spilledBytes() const
{
    return build->spilled;
}

} // namespace copc
