#include "ChunkPool.h"

#include "ChunkCompressor.h"
#include "Format7Records.h"
#include "LasFormat.h"
#include "LayeredChunkCompressor.h"
#include "LazFile.h"

#include <QThread>

#include <algorithm>

namespace laz {

namespace {

// Slots for the whole process beyond the streams' shares: one per worker and
// two more, so that a worker finds the next chunk queued when it finishes one.
constexpr std::size_t kSpareSlots = 2;
constexpr std::size_t kChunkRecordBytes = std::size_t{kChunkSize} * las::kPointRecordSize;

// A worker's compressors, one per kind of stream; the layered one's format 7
// records are made when its first chunk of format 2 records comes, as large
// as the largest.
class WorkerCompressors {
public:
    // False when the chunk cannot be compressed.
    bool compress(const LazItemList& items, const ChunkSlot& slot, std::vector<unsigned char>& out)
    {
        const unsigned char* records = slot.given != nullptr ? slot.given : slot.records.get();
        if (items.compressor != kLayeredChunked) {
            pointwise.compress(records, slot.count, out);
            return true;
        }
        if (slot.given != nullptr && slot.givenLength == las::kFormat7.recordLength)
            return layered.compress(records, slot.count, out);
        const std::size_t bytes = slot.count * las::kFormat7.recordLength;
        if (bytes > format7Size) {
            format7.reset(new unsigned char[bytes]);
            format7Size = bytes;
        }
        encodeFormat7Records(records, static_cast<qint64>(slot.count), format7.get());
        return layered.compress(format7.get(), slot.count, out);
    }

private:
    ChunkCompressor pointwise;
    LayeredChunkCompressor layered;
    std::unique_ptr<unsigned char[]> format7;
    std::size_t format7Size = 0;
};

} // namespace

ChunkPool& ChunkPool::shared()
{
    static ChunkPool pool(std::max(1, QThread::idealThreadCount() - 1));
    return pool;
}

ChunkPool::ChunkPool(int workerThreads)
    : workers(std::max(1, workerThreads))
{
}

ChunkPool::~ChunkPool()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    jobQueued.notify_all();
    for (auto& thread : threads)
        thread.join();
}

// The threads start with the first stream, so that a program that never
// compresses never runs them.
void ChunkPool::startWorkers()
{
    if (!threads.empty())
        return;
    for (int i = 0; i < workers; ++i)
        threads.emplace_back([this] { work(); });
}

std::size_t ChunkPool::capacity() const
{
    return streamShares == 0 ? 0 : static_cast<std::size_t>(workers) + kSpareSlots + streamShares;
}

std::vector<std::unique_ptr<ChunkSlot>> ChunkPool::trimFree()
{
    std::vector<std::unique_ptr<ChunkSlot>> unused;
    while (slotCount > capacity() && !freeSlots.empty()) {
        unused.push_back(std::move(freeSlots.back()));
        freeSlots.pop_back();
        --slotCount;
    }
    return unused;
}

ChunkSlot* ChunkPool::take(ChunkStream& stream)
{
    std::unique_lock<std::mutex> lock(mutex);
    slotFreed.wait(lock, [this] { return !freeSlots.empty() || slotCount < capacity(); });
    ChunkSlot* slot = nullptr;
    if (!freeSlots.empty()) {
        slot = freeSlots.back().release();
        freeSlots.pop_back();
    } else {
        slot = new ChunkSlot;
        slot->records.reset(new unsigned char[kChunkRecordBytes]);
        ++slotCount;
    }
    slot->count = 0;
    slot->given = nullptr;
    slot->compressed = false;
    slot->stream = &stream;
    return slot;
}

void ChunkPool::run(std::function<void()> job)
{
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        startWorkers();
        jobs.push_back(std::move(job));
        wake = idleWorkers > 0;
    }
    if (wake)
        jobQueued.notify_one();
}

void ChunkPool::release(ChunkSlot* slot)
{
    // A slot made for records a writer keeps has no room of its own to lend again.
    if (!slot->records) {
        delete slot;
        return;
    }
    slot->stream = nullptr;
    freeSlots.emplace_back(slot);
}

void ChunkPool::work()
{
    WorkerCompressors compressors;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        ++idleWorkers;
        jobQueued.wait(lock, [this] { return stopping || !queue.empty() || !jobs.empty(); });
        --idleWorkers;
        if (!jobs.empty()) {
            const std::function<void()> job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
            continue;
        }
        if (queue.empty())
            return;
        ChunkSlot* slot = queue.front();
        queue.pop_front();
        ChunkStream& stream = *slot->stream;
        if (!stream.dropped) {
            lock.unlock();
            const bool compressed = compressors.compress(stream.items, *slot, slot->bytes);
            lock.lock();
            if (!compressed)
                stream.writeFailed.store(true);
        }
        slot->compressed = true;
        writeInOrder(stream, lock);
    }
}

// Whoever finds the stream's oldest chunk compressed and nobody writing
// writes it and every compressed one behind it; the mutex is let go during
// each write.
void ChunkPool::writeInOrder(ChunkStream& stream, std::unique_lock<std::mutex>& lock)
{
    if (stream.writing)
        return;
    stream.writing = true;
    while (!stream.inOrder.empty() && stream.inOrder.front()->compressed) {
        ChunkSlot* slot = stream.inOrder.front();
        stream.inOrder.pop_front();
        if (!stream.dropped) {
            const auto size = static_cast<std::uint32_t>(slot->bytes.size());
            if (!stream.writeFailed.load()) {
                lock.unlock();
                const bool written = stream.write(slot->bytes.data(), slot->bytes.size());
                lock.lock();
                if (!written)
                    stream.writeFailed.store(true);
            }
            stream.sizes.push_back(size);
        }
        release(slot);
    }
    stream.writing = false;
    std::vector<std::unique_ptr<ChunkSlot>> unused = trimFree();
    // Told with the mutex let go, so that whoever wakes need not wait for it.
    lock.unlock();
    unused.clear();
    slotFreed.notify_all();
    streamMoved.notify_all();
    lock.lock();
}

ChunkStream::ChunkStream(ChunkPool& chunkPool, std::size_t holds, WriteChunk writeChunk,
                         const LazItemList& itemList)
    : pool(chunkPool)
    , share(holds)
    , write(std::move(writeChunk))
    , items(itemList)
{
    const std::lock_guard<std::mutex> lock(pool.mutex);
    pool.startWorkers();
    pool.streamShares += share;
}

ChunkStream::~ChunkStream()
{
    std::unique_lock<std::mutex> lock(pool.mutex);
    dropped = true;
    pool.streamMoved.wait(lock, [this] { return inOrder.empty() && !writing; });
    pool.streamShares -= share;
    const std::vector<std::unique_ptr<ChunkSlot>> unused = pool.trimFree();
    lock.unlock();
}

ChunkSlot* ChunkStream::take()
{
    return pool.take(*this);
}

void ChunkStream::submit(ChunkSlot* slot)
{
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(pool.mutex);
        slot->compressed = false;
        inOrder.push_back(slot);
        pool.queue.push_back(slot);
        // A busy worker takes the next job when it is done without being told.
        wake = pool.idleWorkers > 0;
    }
    if (wake)
        pool.jobQueued.notify_one();
}

// The slot is one of its own, beyond the pool's bounded set: it holds no
// records, so that the writer goes on at once; what it holds, the compressed
// bytes, waits for the write only while earlier chunks are compressed.
void ChunkStream::submitRecords(const unsigned char* records, std::size_t count, int recordLength)
{
    auto* slot = new ChunkSlot;
    slot->stream = this;
    slot->given = records;
    slot->givenLength = recordLength;
    slot->count = count;
    submit(slot);
}

void ChunkStream::giveBack(ChunkSlot* slot)
{
    {
        const std::lock_guard<std::mutex> lock(pool.mutex);
        pool.release(slot);
    }
    pool.slotFreed.notify_all();
}

bool ChunkStream::awaitWritten(std::size_t chunks)
{
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.streamMoved.wait(lock, [this, chunks] { return sizes.size() >= chunks || writeFailed.load(); });
    if (writeFailed.load())
        pool.streamMoved.wait(lock, [this] { return inOrder.empty() && !writing; });
    return !writeFailed.load();
}

void ChunkStream::addWrittenChunk(std::uint32_t bytes)
{
    {
        const std::lock_guard<std::mutex> lock(pool.mutex);
        sizes.push_back(bytes);
    }
    pool.streamMoved.notify_all();
}

bool ChunkStream::drain()
{
    std::unique_lock<std::mutex> lock(pool.mutex);
    pool.streamMoved.wait(lock, [this] { return inOrder.empty() && !writing; });
    return !writeFailed.load();
}

} // namespace laz
