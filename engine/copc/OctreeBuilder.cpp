#include "OctreeBuilder.h"

#include "LargeBuffer.h"
#include "LittleEndian.h"
#include "SpillFile.h"
#include "laz/ChunkPool.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace copc {

namespace {

constexpr int kChildren = 8;
constexpr int kCellBits = OctreeCube::kGridBits;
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

// The cell of the deepest level that holds a record's point: every level's
// cell is a shift of it, which spares a division per axis and level. The
// division of OctreeCube::cellAt is done as a multiplication by the side's
// reciprocal, then corrected to the exact quotient.
class FinestCells {
public:
    explicit FinestCells(const OctreeCube& cube)
        : low(cube.minimum())
        , side(static_cast<std::uint64_t>(cube.side()))
        , reciprocal(static_cast<double>(kCells) / static_cast<double>(cube.side()))
    {
    }

    FinestCell of(const unsigned char* record) const
    {
        const std::array<std::int32_t, 3> at{le::loadI32(record), le::loadI32(record + 4),
                                             le::loadI32(record + 8)};
        FinestCell cell{};
        for (std::size_t axis = 0; axis < 3; ++axis) {
            const auto offset = static_cast<std::uint64_t>(at[axis] - low[axis]);
            const std::uint64_t scaled = offset << kShift;
            auto q = static_cast<std::uint64_t>(static_cast<double>(offset) * reciprocal);
            while (q > 0 && q * side > scaled)
                --q;
            while ((q + 1) * side <= scaled)
                ++q;
            cell[axis] = static_cast<std::uint32_t>(std::min<std::uint64_t>(q, kCells - 1));
        }
        return cell;
    }

private:
    static constexpr int kShift = OctreeCube::kGridBits + OctreeCube::kMaxLevel;
    static constexpr std::uint64_t kCells = std::uint64_t{1} << kShift;

    std::array<std::int64_t, 3> low;
    std::uint64_t side;
    double reciprocal;
};

Placement place(const FinestCell& finest, int level)
{
    const int shift = OctreeCube::kMaxLevel - level;
    std::uint32_t cell = 0;
    unsigned child = 0;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const std::uint32_t local = (finest[axis] >> shift) & kCellMask;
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
    std::uint64_t count = 0;
    // Room for the records of one flush, made when the first comes.
    std::unique_ptr<unsigned char[]> pending;
    std::size_t pendingCount = 0;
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

// A node of a region divided in memory: where its own records lie once the
// division is done, and its children.
struct Arranged {
    explicit Arranged(const OctreeKey& k)
        : key(k)
    {
    }
    OctreeKey key;
    std::size_t side = 0;
    std::size_t first = 0;
    std::size_t count = 0;
    std::array<std::unique_ptr<Arranged>, kChildren> children;
};

// Division jobs handed to the pool, and the wait for all of them.
class JobGroup {
public:
    void add()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ++pending;
    }
    void done()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            --pending;
        }
        finished.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [this] { return pending == 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t pending = 0;
};

// Regions smaller than this are divided by the job that reached them rather
// than handed on: a job's cost should outweigh its handing over.
constexpr std::size_t kJobRecords = 65536;

// Each thread's cells of the node it is dividing: one node at a time.
CellSet& threadCells()
{
    thread_local CellSet cells;
    return cells;
}

} // namespace

class OctreeBuild {
public:
    OctreeBuild(const OctreeCube& c, int size, const OctreeLimits& l, NodeSink& s)
        : cube(c)
        , finder(c)
        , recordSize(static_cast<std::size_t>(size))
        , maxNodePoints(std::max<std::size_t>(l.maxNodePoints, 1))
        , memoryPoints(std::max(l.memoryPoints, maxNodePoints))
        , flushRecords(std::clamp<std::size_t>(memoryPoints / 16, 1, 65536))
        , folder(l.spillFolder.isEmpty() ? QDir::tempPath() : l.spillFolder)
        , sink(s)
        , pool(laz::ChunkPool::shared())
    {
    }

    bool append(const unsigned char* records, std::size_t count);
    bool finish();

    QString error;
    std::uint64_t spilled = 0;

private:
    bool take(Split& split, const unsigned char* records, std::size_t count);
    bool flush(Bucket& bucket);
    bool finishSplit(Split& split);
    bool processBucket(const OctreeKey& key, Bucket& bucket);
    bool processInMemory(const OctreeKey& key, unsigned char* records, std::size_t count);
    bool noMemory();
    void findCells(const unsigned char* records, std::size_t count, FinestCell* cells);
    void arrange(Arranged& node, std::size_t begin, std::size_t end, std::size_t side);
    bool deliverArranged(const Arranged& node);
    bool deliver(const OctreeKey& key, const unsigned char* records, std::size_t count);

    const OctreeCube cube;
    const FinestCells finder;
    const std::size_t recordSize;
    const std::size_t maxNodePoints;
    const std::size_t memoryPoints;
    const std::size_t flushRecords;
    const QString folder;
    NodeSink& sink;
    laz::ChunkPool& pool;
    JobGroup jobs;

    CellSet cells;
    // The records of the block being divided while streaming, and their cells.
    std::vector<FinestCell> blockCells;
    std::size_t rootCount = 0;
    std::unique_ptr<Split> rootSplit;

    // The region being divided in memory: its records and their finest cells,
    // on two sides that each division moves them between, so that every
    // node's records lie together, in the order they came. Jobs on the pool
    // divide the children of a node at once, each in its own range.
    struct Side {
        unsigned char* records;
        FinestCell* finest;
    };
    std::array<Side, 2> sides{};
    // The region's memory, kept from one region to the next: the records
    // (the root's as they come in, a spilled region's as read back) and the
    // second side, each side's cells, and each record's destination.
    std::array<LargeBuffer, 2> regionRecords;
    std::array<LargeBuffer, 2> regionCells;
    LargeBuffer destinations;
    std::uint8_t* destination = nullptr;
};

bool OctreeBuild::noMemory()
{
    error = QStringLiteral("no memory for the octree's records");
    return false;
}

bool OctreeBuild::append(const unsigned char* records, std::size_t count)
{
    if (rootSplit)
        return take(*rootSplit, records, count);
    // The root's records go where its region will be divided, so that they
    // are not copied; untouched pages cost nothing.
    if (rootCount + count <= memoryPoints || !cube.canSplit(0)) {
        LargeBuffer& held = regionRecords[0];
        const std::size_t needed = (rootCount + count) * recordSize;
        if (needed > held.capacity()) {
            LargeBuffer grown;
            if (!grown.reserve(std::max(needed, std::max(held.capacity() * 2, (memoryPoints + 1) * recordSize))))
                return noMemory();
            if (rootCount > 0)
                std::memcpy(grown.data(), held.data(), rootCount * recordSize);
            held.swap(grown);
        }
        std::memcpy(held.data() + rootCount * recordSize, records, count * recordSize);
        rootCount += count;
        return true;
    }
    rootSplit = std::make_unique<Split>(OctreeKey{});
    const std::size_t heldCount = std::exchange(rootCount, 0);
    return take(*rootSplit, regionRecords[0].data(), heldCount) && take(*rootSplit, records, count);
}

bool OctreeBuild::finish()
{
    if (!rootSplit)
        return processInMemory(OctreeKey{}, regionRecords[0].data(), rootCount);
    const std::unique_ptr<Split> split = std::move(rootSplit);
    return finishSplit(*split);
}

// Decides each record's place in the node divided while streaming: its own
// records first come first, up to one per cell; the others go to a child.
bool OctreeBuild::take(Split& split, const unsigned char* records, std::size_t count)
{
    if (blockCells.size() < count)
        blockCells.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        blockCells[i] = finder.of(records + i * recordSize);
    if (split.kept.capacity() == 0)
        split.kept.reserve(maxNodePoints * recordSize);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* record = records + i * recordSize;
        const Placement where = place(blockCells[i], split.key.level);
        if (split.keptCount < maxNodePoints && cells.claim(where.cell)) {
            split.kept.insert(split.kept.end(), record, record + recordSize);
            ++split.keptCount;
            continue;
        }
        Bucket& bucket = split.children[where.child];
        if (!bucket.pending)
            bucket.pending.reset(new unsigned char[flushRecords * recordSize]);
        std::memcpy(bucket.pending.get() + bucket.pendingCount * recordSize, record, recordSize);
        ++bucket.count;
        if (++bucket.pendingCount == flushRecords && !flush(bucket))
            return false;
    }
    return true;
}

bool OctreeBuild::flush(Bucket& bucket)
{
    if (!bucket.file) {
        bucket.file = std::make_unique<SpillFile>();
        if (!bucket.file->create(folder)) {
            error = bucket.file->errorString();
            return false;
        }
    }
    const std::size_t bytes = bucket.pendingCount * recordSize;
    if (!bucket.file->append(bucket.pending.get(), bytes)) {
        error = bucket.file->errorString();
        return false;
    }
    spilled += bytes;
    bucket.pendingCount = 0;
    return true;
}

bool OctreeBuild::finishSplit(Split& split)
{
    cells.clear();
    if (!deliver(split.key, split.kept.data(), split.keptCount) || !sink.settle())
        return false;
    std::vector<unsigned char>().swap(split.kept);
    // A child with a file has all of its records there, so that the others'
    // buffers are all that waits in memory.
    for (Bucket& bucket : split.children) {
        if (bucket.file && bucket.pendingCount > 0 && !flush(bucket))
            return false;
        if (bucket.file)
            bucket.pending.reset();
    }
    for (int child = 0; child < kChildren; ++child) {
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
    if (!bucket.file)
        return processInMemory(key, bucket.pending.get(), bucket.pendingCount);
    if (bucket.count <= memoryPoints || !cube.canSplit(key.level)) {
        const auto size = static_cast<std::size_t>(bucket.file->size());
        if (!regionRecords[0].reserve(size))
            return noMemory();
        if (!bucket.file->read(0, regionRecords[0].data(), size)) {
            error = bucket.file->errorString();
            return false;
        }
        bucket.file.reset();
        return processInMemory(key, regionRecords[0].data(), size / recordSize);
    }
    Split split(key);
    std::vector<unsigned char> block(flushRecords * recordSize);
    for (std::uint64_t at = 0; at < bucket.file->size(); at += block.size()) {
        const std::size_t length
            = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bucket.file->size() - at));
        if (!sink.proceed())
            return false;
        if (!bucket.file->read(at, block.data(), length)) {
            error = bucket.file->errorString();
            return false;
        }
        if (!take(split, block.data(), length / recordSize))
            return false;
    }
    bucket.file.reset();
    return finishSplit(split);
}

// The region's cells found by jobs of about kJobRecords records each.
void OctreeBuild::findCells(const unsigned char* records, std::size_t count, FinestCell* found)
{
    const auto findRange = [this, records, found](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            found[i] = finder.of(records + i * recordSize);
    };
    for (std::size_t begin = 0; begin < count; begin += kJobRecords) {
        const std::size_t end = std::min(count, begin + kJobRecords);
        if (end == count) {
            findRange(begin, end);
            break;
        }
        jobs.add();
        pool.run([this, findRange, begin, end] {
            findRange(begin, end);
            jobs.done();
        });
    }
    jobs.wait();
}

bool OctreeBuild::processInMemory(const OctreeKey& key, unsigned char* records, std::size_t count)
{
    if (count == 0)
        return true;
    constexpr LargeBuffer::Pages touched = LargeBuffer::Pages::Touched;
    if (!regionRecords[1].reserve(count * recordSize, touched)
        || !regionCells[0].reserve(count * sizeof(FinestCell), touched)
        || !regionCells[1].reserve(count * sizeof(FinestCell), touched) || !destinations.reserve(count, touched))
        return noMemory();
    // The cells' and destinations' lifetimes begin here; being trivial, no
    // byte of them is written.
    std::array<FinestCell*, 2> cellSides{};
    for (std::size_t side = 0; side < 2; ++side)
        cellSides[side] = new (regionCells[side].data()) FinestCell[count];
    destination = new (destinations.data()) std::uint8_t[count];
    findCells(records, count, cellSides[0]);
    sides = {Side{records, cellSides[0]}, Side{regionRecords[1].data(), cellSides[1]}};
    Arranged root(key);
    arrange(root, 0, count, 0);
    jobs.wait();
    // The sink may keep the nodes' records until it settles; they lie in the
    // region's memory, which the next region reuses.
    return deliverArranged(root) && sink.settle();
}

// Divides the node's records between itself and its children, then the
// children's, on the pool where they are many.
void OctreeBuild::arrange(Arranged& node, std::size_t begin, std::size_t end, std::size_t side)
{
    const std::size_t count = end - begin;
    const Side from = sides[side];
    const Side to = sides[1 - side];
    if (count <= maxNodePoints || !cube.canSplit(node.key.level)) {
        node.side = side;
        node.first = begin;
        node.count = count;
        return;
    }
    CellSet& claimed = threadCells();
    std::array<std::size_t, kChildren + 1> counts{};
    for (std::size_t i = begin; i < end; ++i) {
        const Placement where = place(from.finest[i], node.key.level);
        const bool keep = counts[kKept] < maxNodePoints && claimed.claim(where.cell);
        destination[i] = keep ? kKept : where.child;
        ++counts[destination[i]];
    }
    claimed.clear();
    // Kept records first, then each child's, every group in the order it came.
    std::array<std::size_t, kChildren + 1> starts{};
    starts[kKept] = begin;
    std::size_t next = begin + counts[kKept];
    for (int child = 0; child < kChildren; ++child) {
        starts[static_cast<std::size_t>(child)] = next;
        next += counts[static_cast<std::size_t>(child)];
    }
    std::array<std::size_t, kChildren + 1> fill = starts;
    for (std::size_t i = begin; i < end; ++i) {
        const std::size_t at = fill[destination[i]]++;
        std::memcpy(to.records + at * recordSize, from.records + i * recordSize, recordSize);
        to.finest[at] = from.finest[i];
    }
    node.side = 1 - side;
    node.first = starts[kKept];
    node.count = counts[kKept];
    for (int child = 0; child < kChildren; ++child) {
        const auto c = static_cast<std::size_t>(child);
        if (counts[c] == 0)
            continue;
        node.children[c] = std::make_unique<Arranged>(node.key.child(child));
        Arranged* below = node.children[c].get();
        const std::size_t first = starts[c];
        const std::size_t last = first + counts[c];
        if (counts[c] <= kJobRecords) {
            arrange(*below, first, last, 1 - side);
            continue;
        }
        jobs.add();
        pool.run([this, below, first, last, side] {
            arrange(*below, first, last, 1 - side);
            jobs.done();
        });
    }
}

// Parent first, children in the order of their number.
bool OctreeBuild::deliverArranged(const Arranged& node)
{
    if (!deliver(node.key, sides[node.side].records + node.first * recordSize, node.count))
        return false;
    for (const std::unique_ptr<Arranged>& child : node.children) {
        if (child && !deliverArranged(*child))
            return false;
    }
    return true;
}

bool OctreeBuild::deliver(const OctreeKey& key, const unsigned char* records, std::size_t count)
{
    return count == 0 || sink.node(key, records, count);
}

OctreeBuilder::OctreeBuilder(const OctreeCube& cube, int recordSize, const OctreeLimits& limits, NodeSink& sink)
    : build(std::make_unique<OctreeBuild>(cube, recordSize, limits, sink))
{
}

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
