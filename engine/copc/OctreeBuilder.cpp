#include "OctreeBuilder.h"

#include "LargeBuffer.h"
#include "LittleEndian.h"
#include "SpillFile.h"
#include "laz/ChunkPool.h"

#include <QDir>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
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

// Whether every record given to a temporary file lies on the spot of its
// first (the same x, y and z), as the flushes find: records on one spot need
// no division.
class Spot {
public:
    explicit Spot(const unsigned char* record) { std::memcpy(at, record, sizeof at); }

    void check(const unsigned char* records, std::size_t count, std::size_t recordSize)
    {
        if (mixed.load(std::memory_order_relaxed))
            return;
        for (std::size_t i = 0; i < count; ++i) {
            if (std::memcmp(records + i * recordSize, at, sizeof at) != 0) {
                mixed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    }
    // Read once every flush is done.
    bool isOne() const { return !mixed.load(std::memory_order_relaxed); }

private:
    unsigned char at[12];
    std::atomic<bool> mixed{false};
};

// The records bound for one child of a node being divided, in the order they
// came: in memory while few, then in a temporary file of their own.
struct Bucket {
    std::uint64_t count = 0;
    // Room for the records of one flush, made when the first comes.
    std::unique_ptr<unsigned char[]> pending;
    std::size_t pendingCount = 0;
    std::unique_ptr<SpillFile> file;
    // Bytes given to the file, written or on their way.
    std::uint64_t fileBytes = 0;
    std::unique_ptr<Spot> spot;
};

// The flushes of buckets to their files, written by jobs on the pool while
// the division goes on; a few at a time, each with a buffer of its own, which
// comes back for the next flush.
class Flushes {
public:
    static constexpr int kMostAtOnce = 8;

    // A buffer of `bytes`, reused where one has come back.
    std::unique_ptr<unsigned char[]> buffer(std::size_t bytes)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (spare.empty())
            return std::unique_ptr<unsigned char[]>(new unsigned char[bytes]);
        std::unique_ptr<unsigned char[]> b = std::move(spare.back());
        spare.pop_back();
        return b;
    }
    // Waits while kMostAtOnce flushes are on their way; then one more is.
    void begin()
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [this] { return writing < kMostAtOnce; });
        ++writing;
    }
    void end(std::unique_ptr<unsigned char[]> used, const QString& why)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            spare.push_back(std::move(used));
            if (failure.isEmpty())
                failure = why;
            --writing;
        }
        done.notify_all();
    }
    // The first failure's reason so far, empty when none.
    QString failed()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return failure;
    }
    // Waits for every flush; the first failure's reason, empty when none.
    QString wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [this] { return writing == 0; });
        return failure;
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    int writing = 0;
    QString failure;
    std::vector<std::unique_ptr<unsigned char[]>> spare;
};

// A thread of its own that divides the batches of a node streaming in, one
// after another in the order given, while the next batch is gathered.
class StreamDivider {
public:
    using Work = std::function<bool(const unsigned char* records, const FinestCell* cells, std::size_t count)>;

    explicit StreamDivider(Work w)
        : work(std::move(w))
        , thread([this] { run(); })
    {
    }
    ~StreamDivider() { stop(); }
    StreamDivider(const StreamDivider&) = delete;
    StreamDivider& operator=(const StreamDivider&) = delete;

    // Hands a batch over once the one before is divided; the batch stays
    // untouched until the next is handed over or stop() returns. False once
    // a division failed.
    bool give(const unsigned char* records, const FinestCell* cells, std::size_t count)
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            idle.wait(lock, [this] { return !busy; });
            if (failed)
                return false;
            batch = {records, cells, count};
            busy = true;
        }
        wake.notify_one();
        return true;
    }

    // Waits for the last batch and ends the thread. False when a division failed.
    bool stop()
    {
        {
            std::unique_lock<std::mutex> lock(mutex);
            idle.wait(lock, [this] { return !busy; });
            stopping = true;
        }
        wake.notify_one();
        if (thread.joinable())
            thread.join();
        return !failed;
    }

private:
    struct Batch {
        const unsigned char* records = nullptr;
        const FinestCell* cells = nullptr;
        std::size_t count = 0;
    };

    void run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return busy || stopping; });
            if (!busy)
                return;
            const Batch given = batch;
            lock.unlock();
            const bool divided = work(given.records, given.cells, given.count);
            lock.lock();
            failed = failed || !divided;
            busy = false;
            idle.notify_all();
        }
    }

    const Work work;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    Batch batch;
    bool busy = false;
    bool stopping = false;
    bool failed = false;
    std::thread thread;
};

// A node divided while its records stream past.
struct Split {
    Split(const OctreeKey& k, Flushes& f)
        : key(k)
        , flushes(f)
    {
    }
    // Also when the division ends early: the divider ends first, then the
    // flushes on their way to the children's files, before the files go.
    ~Split()
    {
        divider.reset();
        flushes.wait();
    }
    Split(const Split&) = delete;
    Split& operator=(const Split&) = delete;
    OctreeKey key;
    Flushes& flushes;
    std::vector<unsigned char> kept;
    std::size_t keptCount = 0;
    std::array<Bucket, kChildren> children;
    // Records gathered from small appends, two batches: their cells are found
    // by jobs at once, then one batch is divided by the divider's thread
    // while the other is gathered.
    std::array<std::unique_ptr<unsigned char[]>, 2> batches;
    std::array<std::vector<FinestCell>, 2> batchCells;
    std::size_t gathering = 0;
    std::size_t batchCount = 0;
    // Declared last, so that its thread ends before what it divides goes.
    std::unique_ptr<StreamDivider> divider;
};

// Records divided while streaming at a time.
constexpr std::size_t kBatchRecords = 524288;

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
        , pointsToCome(l.pointsToCome)
        , folder(l.spillFolder.isEmpty() ? QDir::tempPath() : l.spillFolder)
        , sink(s)
        , pool(laz::ChunkPool::shared())
    {
    }

    // The root's split waits for its divider and its flushes as it goes; the
    // root's own file may still be flushed to.
    ~OctreeBuild()
    {
        rootSplit.reset();
        flushes.wait();
    }
    OctreeBuild(const OctreeBuild&) = delete;
    OctreeBuild& operator=(const OctreeBuild&) = delete;

    bool append(const unsigned char* records, std::size_t count);
    bool finish();

    QString error;
    std::uint64_t spilled = 0;

private:
    bool gather(Split& split, const unsigned char* records, std::size_t count);
    bool take(Split& split, const unsigned char* records, std::size_t count);
    bool divideStreaming(Split& split, const unsigned char* records, const FinestCell* found, std::size_t count);
    bool flush(Bucket& bucket);
    bool addToBucket(Bucket& bucket, const unsigned char* records, std::size_t count);
    bool spillRoot(const unsigned char* records, std::size_t count);
    bool finishSplit(Split& split);
    bool processBucket(const OctreeKey& key, Bucket& bucket);
    struct Region;
    Region* loadSlot(std::size_t count);
    bool processInMemory(const OctreeKey& key, Region& region, std::size_t count);
    bool settleAll();
    bool noMemory();
    void findCells(const unsigned char* records, std::size_t count, FinestCell* cells);
    bool readBack(const SpillFile& file, std::uint64_t from, unsigned char* bytes, std::size_t size);
    bool processFile(const OctreeKey& key, Bucket& bucket, std::uint64_t first);
    bool descendSpot(OctreeKey key, Bucket& bucket);
    // `onPool`: called by a job on the pool rather than the builder's thread.
    void arrange(Region& region, Arranged& node, std::size_t begin, std::size_t end, std::size_t side,
                 bool onPool);
    void scatter(Region& region, std::size_t begin, std::size_t end, std::size_t side,
                 const std::array<std::size_t, kChildren + 1>& starts, bool onPool);
    bool deliverArranged(const Region& region, const Arranged& node);
    bool deliver(const OctreeKey& key, const unsigned char* records, std::size_t count);

    const OctreeCube cube;
    const FinestCells finder;
    const std::size_t recordSize;
    const std::size_t maxNodePoints;
    const std::size_t memoryPoints;
    const std::size_t flushRecords;
    const std::uint64_t pointsToCome;
    const QString folder;
    NodeSink& sink;
    laz::ChunkPool& pool;
    JobGroup jobs;

    Flushes flushes;
    CellSet cells;
    // The records of the block being divided while streaming, and their cells.
    std::vector<FinestCell> blockCells;
    std::size_t rootCount = 0;
    std::unique_ptr<Split> rootSplit;
    // The records of a root that cannot be divided, beyond the memory.
    std::unique_ptr<Bucket> rootBucket;

    // A region divided in memory: its records and their finest cells, on two
    // sides that each division moves them between, so that every node's
    // records lie together, in the order they came. Jobs on the pool divide
    // the children of a node at once, each in its own range. There are two,
    // so that one is loaded and divided while the other's nodes are
    // compressed; their records together stay within the memory limit.
    struct Side {
        unsigned char* records;
        FinestCell* finest;
    };
    struct Region {
        // The region's memory, kept from one region to the next: the records
        // (the root's as they come in, a spilled region's as read back) and
        // the second side, each side's cells, and each record's destination.
        std::array<LargeBuffer, 2> records;
        std::array<LargeBuffer, 2> cells;
        LargeBuffer destinations;
        std::array<Side, 2> sides{};
        std::uint8_t* destination = nullptr;
        // Records whose nodes the sink may still hold, and how many nodes
        // had been given when the last of them was.
        std::size_t held = 0;
        std::size_t nodesEnd = 0;

        void release()
        {
            for (std::size_t side = 0; side < 2; ++side) {
                records[side].release();
                cells[side].release();
            }
            destinations.release();
        }
    };
    std::array<Region, 2> regions;
    // The region the next one is loaded into.
    std::size_t current = 0;
    std::size_t nodesGiven = 0;
};

bool OctreeBuild::noMemory()
{
    error = QStringLiteral("no memory for the octree's records");
    return false;
}

bool OctreeBuild::append(const unsigned char* records, std::size_t count)
{
    if (!rootSplit && pointsToCome > memoryPoints && cube.canSplit(0))
        rootSplit = std::make_unique<Split>(OctreeKey{}, flushes);
    if (rootSplit)
        return gather(*rootSplit, records, count);
    // A root that cannot be divided and outgrows the memory is one node
    // whose records wait in a temporary file.
    if (!cube.canSplit(0) && (rootBucket || rootCount + count > memoryPoints))
        return spillRoot(records, count);
    // The root's records go where its region will be divided, so that they
    // are not copied; untouched pages cost nothing.
    if (rootCount + count <= memoryPoints || !cube.canSplit(0)) {
        LargeBuffer& held = regions[0].records[0];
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
    rootSplit = std::make_unique<Split>(OctreeKey{}, flushes);
    const std::size_t heldCount = std::exchange(rootCount, 0);
    return take(*rootSplit, regions[0].records[0].data(), heldCount) && take(*rootSplit, records, count);
}

bool OctreeBuild::spillRoot(const unsigned char* records, std::size_t count)
{
    if (!rootBucket) {
        rootBucket = std::make_unique<Bucket>();
        const std::size_t held = std::exchange(rootCount, 0);
        if (!addToBucket(*rootBucket, regions[0].records[0].data(), held))
            return false;
        regions[0].records[0].release();
    }
    return addToBucket(*rootBucket, records, count);
}

bool OctreeBuild::addToBucket(Bucket& bucket, const unsigned char* records, std::size_t count)
{
    while (count > 0) {
        if (!bucket.pending)
            bucket.pending = flushes.buffer(flushRecords * recordSize);
        const std::size_t n = std::min(count, flushRecords - bucket.pendingCount);
        std::memcpy(bucket.pending.get() + bucket.pendingCount * recordSize, records, n * recordSize);
        bucket.pendingCount += n;
        bucket.count += n;
        records += n * recordSize;
        count -= n;
        if (bucket.pendingCount == flushRecords && !flush(bucket))
            return false;
    }
    return true;
}

bool OctreeBuild::finish()
{
    if (rootBucket) {
        const std::unique_ptr<Bucket> bucket = std::move(rootBucket);
        if (bucket->pendingCount > 0 && !flush(*bucket))
            return false;
        bucket->pending.reset();
        error = flushes.wait();
        return error.isEmpty() && processBucket(OctreeKey{}, *bucket) && settleAll();
    }
    if (!rootSplit)
        return processInMemory(OctreeKey{}, regions[0], rootCount) && settleAll();
    const std::unique_ptr<Split> split = std::move(rootSplit);
    return finishSplit(*split) && settleAll();
}

bool OctreeBuild::settleAll()
{
    for (Region& region : regions)
        region.held = 0;
    return sink.settle(nodesGiven);
}

// The region the next records are loaded into, with room for `count`: the
// one loaded before the last, once the sink is done with its records; and the
// last one too, when the two would hold more than the memory limit.
OctreeBuild::Region* OctreeBuild::loadSlot(std::size_t count)
{
    Region& next = regions[current];
    Region& other = regions[1 - current];
    if (next.held > 0) {
        if (!sink.settle(next.nodesEnd))
            return nullptr;
        next.held = 0;
    }
    // The two regions' memory stays within the limit: the other one's goes
    // back, once the sink is done with it, when both would hold more.
    const std::size_t nextRoom = std::max(count, next.destinations.capacity());
    if (other.destinations.capacity() + nextRoom > memoryPoints) {
        if (other.held > 0 && !sink.settle(other.nodesEnd))
            return nullptr;
        other.held = 0;
        other.release();
    }
    if (!next.records[0].reserve(count * recordSize)) {
        noMemory();
        return nullptr;
    }
    return &next;
}

// Decides each record's place in the node divided while streaming: its own
// records first come first, up to one per cell; the others go to a child.
bool OctreeBuild::gather(Split& split, const unsigned char* records, std::size_t count)
{
    if (!split.batches[0]) {
        for (std::size_t b = 0; b < 2; ++b) {
            split.batches[b].reset(new unsigned char[kBatchRecords * recordSize]);
            split.batchCells[b].resize(kBatchRecords);
        }
    }
    while (count > 0) {
        unsigned char* batch = split.batches[split.gathering].get();
        const std::size_t n = std::min(count, kBatchRecords - split.batchCount);
        std::memcpy(batch + split.batchCount * recordSize, records, n * recordSize);
        split.batchCount += n;
        records += n * recordSize;
        count -= n;
        if (split.batchCount < kBatchRecords)
            continue;
        FinestCell* found = split.batchCells[split.gathering].data();
        findCells(batch, kBatchRecords, found);
        if (!split.divider)
            split.divider = std::make_unique<StreamDivider>(
                [this, &split](const unsigned char* r, const FinestCell* c, std::size_t k) {
                    return divideStreaming(split, r, c, k);
                });
        if (!split.divider->give(batch, found, kBatchRecords))
            return false;
        split.gathering = 1 - split.gathering;
        split.batchCount = 0;
    }
    return true;
}

bool OctreeBuild::take(Split& split, const unsigned char* records, std::size_t count)
{
    if (blockCells.size() < count)
        blockCells.resize(count);
    findCells(records, count, blockCells.data());
    return divideStreaming(split, records, blockCells.data(), count);
}

bool OctreeBuild::divideStreaming(Split& split, const unsigned char* records, const FinestCell* found,
                                  std::size_t count)
{
    if (split.kept.capacity() == 0)
        split.kept.reserve(maxNodePoints * recordSize);
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* record = records + i * recordSize;
        const Placement where = place(found[i], split.key.level);
        if (split.keptCount < maxNodePoints && cells.claim(where.cell)) {
            split.kept.insert(split.kept.end(), record, record + recordSize);
            ++split.keptCount;
            continue;
        }
        Bucket& bucket = split.children[where.child];
        if (!bucket.pending)
            bucket.pending = flushes.buffer(flushRecords * recordSize);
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
    // A flush that failed ends the division at the next one.
    error = flushes.failed();
    if (!error.isEmpty())
        return false;
    const std::size_t bytes = bucket.pendingCount * recordSize;
    const std::uint64_t offset = std::exchange(bucket.fileBytes, bucket.fileBytes + bytes);
    spilled += bytes;
    bucket.pendingCount = 0;
    flushes.begin();
    const SpillFile* file = bucket.file.get();
    unsigned char* records = bucket.pending.release();
    if (!bucket.spot)
        bucket.spot = std::make_unique<Spot>(records);
    Spot* spot = bucket.spot.get();
    pool.run([this, file, offset, records, bytes, spot] {
        std::unique_ptr<unsigned char[]> used(records);
        QString why;
        file->writeAt(offset, used.get(), bytes, &why);
        spot->check(used.get(), bytes / recordSize, recordSize);
        flushes.end(std::move(used), why);
    });
    bucket.pending = flushes.buffer(flushRecords * recordSize);
    return true;
}

bool OctreeBuild::finishSplit(Split& split)
{
    if (split.divider) {
        const bool divided = split.divider->stop();
        split.divider.reset();
        if (!divided)
            return false;
    }
    if (split.batchCount > 0
        && !take(split, split.batches[split.gathering].get(), std::exchange(split.batchCount, 0)))
        return false;
    split.batches = {};
    split.batchCells = {};
    cells.clear();
    // The kept records go with the split, also when the sink stops the build
    // at them: it is done with them first.
    if (!deliver(split.key, split.kept.data(), split.keptCount)) {
        sink.settle(nodesGiven);
        return false;
    }
    if (!settleAll())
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
    error = flushes.wait();
    if (!error.isEmpty())
        return false;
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
    if (!bucket.file) {
        Region* region = loadSlot(bucket.pendingCount);
        if (region == nullptr)
            return false;
        std::memcpy(region->records[0].data(), bucket.pending.get(), bucket.pendingCount * recordSize);
        return processInMemory(key, *region, bucket.pendingCount);
    }
    if (bucket.count > memoryPoints && cube.canSplit(key.level) && bucket.spot->isOne())
        return descendSpot(key, bucket);
    if (bucket.count <= memoryPoints || !cube.canSplit(key.level))
        return processFile(key, bucket, 0);
    Split split(key, flushes);
    std::vector<unsigned char> block(kBatchRecords * recordSize);
    for (std::uint64_t at = 0; at < bucket.fileBytes; at += block.size()) {
        const std::size_t length
            = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bucket.fileBytes - at));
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

// The records of the bucket's file from `first` on, not to be divided
// through files: as one node the sink reads from the file when they are more
// than the memory holds, else in memory.
bool OctreeBuild::processFile(const OctreeKey& key, Bucket& bucket, std::uint64_t first)
{
    const std::uint64_t count = bucket.count - first;
    if (count > memoryPoints && sink.takesSpilledNodes()) {
        ++nodesGiven;
        const bool taken = sink.spilledNode(key, *bucket.file, first, count);
        bucket.file.reset();
        return taken;
    }
    const auto size = static_cast<std::size_t>(count * recordSize);
    Region* region = loadSlot(size / recordSize);
    if (region == nullptr)
        return false;
    if (!readBack(*bucket.file, first * recordSize, region->records[0].data(), size))
        return false;
    bucket.file.reset();
    return processInMemory(key, *region, size / recordSize);
}

// Records all on one spot: each level divided through files would keep the
// first of them and pass the others on to the child that holds the spot, so
// they are passed on without being read or written again.
bool OctreeBuild::descendSpot(OctreeKey key, Bucket& bucket)
{
    std::vector<std::vector<unsigned char>> kept;
    std::uint64_t first = 0;
    while (bucket.count - first > memoryPoints && cube.canSplit(key.level)) {
        std::vector<unsigned char> record(recordSize);
        if (!bucket.file->read(first * recordSize, record.data(), recordSize)) {
            error = bucket.file->errorString();
            sink.settle(nodesGiven);
            return false;
        }
        kept.push_back(std::move(record));
        if (!deliver(key, kept.back().data(), 1)) {
            sink.settle(nodesGiven);
            return false;
        }
        key = key.child(place(finder.of(kept.back().data()), key.level).child);
        ++first;
    }
    if (!sink.settle(nodesGiven))
        return false;
    kept.clear();
    return processFile(key, bucket, first);
}

// A temporary file read back from `from` by jobs of a few megabytes each.
bool OctreeBuild::readBack(const SpillFile& file, std::uint64_t from, unsigned char* bytes, std::size_t size)
{
    constexpr std::size_t kPiece = std::size_t{8} << 20;
    std::vector<QString> failures((size + kPiece - 1) / kPiece);
    for (std::size_t piece = 0; piece < failures.size(); ++piece) {
        const std::size_t at = piece * kPiece;
        const std::size_t length = std::min(kPiece, size - at);
        QString* why = &failures[piece];
        jobs.add();
        pool.run([this, &file, from, bytes, at, length, why] {
            file.readAt(from + at, bytes + at, length, why);
            jobs.done();
        });
    }
    jobs.wait();
    for (const QString& why : failures) {
        if (!why.isEmpty()) {
            error = why;
            return false;
        }
    }
    return true;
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

// Divides the region loaded into `region` and gives its nodes to the sink,
// which may hold their records until the region is loaded again.
bool OctreeBuild::processInMemory(const OctreeKey& key, Region& region, std::size_t count)
{
    current = 1 - current;
    if (count == 0)
        return true;
    // Grown to twice the room at least, within what the other region leaves
    // of the memory limit, so that regions of growing size do not each map
    // and touch their memory anew.
    const Region& other = &region == &regions[0] ? regions[1] : regions[0];
    const std::size_t left = memoryPoints - std::min(memoryPoints, other.destinations.capacity());
    std::size_t room = count;
    if (count > region.destinations.capacity())
        room = std::max(count, std::min(left, 2 * region.destinations.capacity()));
    constexpr LargeBuffer::Pages touched = LargeBuffer::Pages::Touched;
    if (!region.records[1].reserve(room * recordSize, touched)
        || !region.cells[0].reserve(room * sizeof(FinestCell), touched)
        || !region.cells[1].reserve(room * sizeof(FinestCell), touched)
        || !region.destinations.reserve(room, touched))
        return noMemory();
    // The cells' and destinations' lifetimes begin here; being trivial, no
    // byte of them is written.
    std::array<FinestCell*, 2> cellSides{};
    for (std::size_t side = 0; side < 2; ++side)
        cellSides[side] = new (region.cells[side].data()) FinestCell[count];
    region.destination = new (region.destinations.data()) std::uint8_t[count];
    unsigned char* records = region.records[0].data();
    findCells(records, count, cellSides[0]);
    region.sides = {Side{records, cellSides[0]}, Side{region.records[1].data(), cellSides[1]}};
    Arranged root(key);
    arrange(region, root, 0, count, 0, false);
    jobs.wait();
    if (!deliverArranged(region, root))
        return false;
    region.held = count;
    region.nodesEnd = nodesGiven;
    return true;
}

// Divides the node's records between itself and its children, then the
// children's, on the pool where they are many.
// Moves the records of [begin, end) to the other side, each to where its
// destination's group starts plus those of that destination before it. The
// builder's own thread cuts a large range into pieces moved by jobs at once;
// a job on the pool moves its range itself, as it must not wait for others.
void OctreeBuild::scatter(Region& region, std::size_t begin, std::size_t end, std::size_t side,
                          const std::array<std::size_t, kChildren + 1>& starts, bool onPool)
{
    const Side from = region.sides[side];
    const Side to = region.sides[1 - side];
    const std::uint8_t* destination = region.destination;
    const auto move = [this, from, to, destination](std::size_t first, std::size_t last,
                                                    std::array<std::size_t, kChildren + 1> fill) {
        for (std::size_t i = first; i < last; ++i) {
            const std::size_t at = fill[destination[i]]++;
            std::memcpy(to.records + at * recordSize, from.records + i * recordSize, recordSize);
            to.finest[at] = from.finest[i];
        }
    };
    const std::size_t pieces = onPool ? 1 : std::min<std::size_t>(16, (end - begin) / kJobRecords);
    if (pieces <= 1) {
        move(begin, end, starts);
        return;
    }
    const std::size_t length = (end - begin + pieces - 1) / pieces;
    std::array<std::size_t, kChildren + 1> fill = starts;
    for (std::size_t first = begin; first < end; first += length) {
        const std::size_t last = std::min(end, first + length);
        jobs.add();
        pool.run([this, move, first, last, fill] {
            move(first, last, fill);
            jobs.done();
        });
        for (std::size_t i = first; i < last; ++i)
            ++fill[destination[i]];
    }
    jobs.wait();
}

void OctreeBuild::arrange(Region& region, Arranged& node, std::size_t begin, std::size_t end, std::size_t side,
                          bool onPool)
{
    const std::size_t count = end - begin;
    const Side from = region.sides[side];
    std::uint8_t* destination = region.destination;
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
    scatter(region, begin, end, side, starts, onPool);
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
            arrange(region, *below, first, last, 1 - side, onPool);
            continue;
        }
        jobs.add();
        pool.run([this, &region, below, first, last, side] {
            arrange(region, *below, first, last, 1 - side, true);
            jobs.done();
        });
    }
}

// Parent first, children in the order of their number.
bool OctreeBuild::deliverArranged(const Region& region, const Arranged& node)
{
    if (!deliver(node.key, region.sides[node.side].records + node.first * recordSize, node.count))
        return false;
    for (const std::unique_ptr<Arranged>& child : node.children) {
        if (child && !deliverArranged(region, *child))
            return false;
    }
    return true;
}

bool OctreeBuild::deliver(const OctreeKey& key, const unsigned char* records, std::size_t count)
{
    if (count == 0)
        return true;
    ++nodesGiven;
    return sink.node(key, records, count);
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
