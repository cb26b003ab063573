#pragma once

#include "LazItems.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace laz {

class ChunkStream;

// A chunk's records on their way to a file: filled by a writer (or staged
// into by the pass), then compressed and written by the pool.
struct ChunkSlot {
    // kChunkSize records, left uninitialised: pages are touched only when
    // records reach them.
    std::unique_ptr<unsigned char[]> records;
    std::size_t count = 0;
    // Records of any count that the writer keeps for the slot in place of
    // `records`, nullptr for none: format 2 records (26 bytes), or, for the
    // layered compressor, format 7 (36) as givenLength says.
    const unsigned char* given = nullptr;
    int givenLength = las::kPointRecordSize;

    // The pool's: the compressed bytes, the stream and whether they are ready.
    std::vector<unsigned char> bytes;
    ChunkStream* stream = nullptr;
    bool compressed = false;
};

// The process's chunk compression: one set of worker threads and one set of
// slots, shared by every file that compresses, however many are written at
// once. A writer opens a stream, takes slots, fills them and submits them;
// the workers compress them and whichever worker finishes the stream's next
// chunk writes it and those done behind it, so chunks reach each file in the
// order submitted and no writer's thread writes them. The slots are bounded:
// a few per worker for the whole process, and each stream's own share, which
// covers what it holds unsubmitted, so that a stream waiting for a slot always
// gets one once the chunks in flight are written.
class ChunkPool {
public:
    // The pool of the process, sized to the machine: one worker per core but
    // one, which is the pass's reading and encoding thread's.
    static ChunkPool& shared();

    explicit ChunkPool(int workers);
    ~ChunkPool();
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;

    int workerCount() const { return workers; }

    // Runs `job` on a worker, ahead of the chunks waiting (the octree's
    // division jobs, so that the process has one set of threads). A job never
    // waits for another.
    void run(std::function<void()> job);

private:
    friend class ChunkStream;

    void work();
    void startWorkers();
    ChunkSlot* take(ChunkStream& stream);
    // Called with the mutex held; the caller tells slotFreed.
    void release(ChunkSlot* slot);
    void writeInOrder(ChunkStream& stream, std::unique_lock<std::mutex>& lock);
    std::size_t capacity() const;
    // Takes the free slots beyond the capacity out, to be freed by the caller
    // once the mutex is let go.
    std::vector<std::unique_ptr<ChunkSlot>> trimFree();

    const int workers;
    std::mutex mutex;
    std::condition_variable jobQueued;
    std::condition_variable slotFreed;
    std::condition_variable streamMoved;
    std::deque<ChunkSlot*> queue;
    std::deque<std::function<void()>> jobs;
    std::vector<std::unique_ptr<ChunkSlot>> freeSlots;
    std::size_t slotCount = 0;
    std::size_t streamShares = 0;
    int idleWorkers = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
};

// One file's chunks through the pool, compressed as its item list says: the
// pointwise compressor on the slots' format 2 records, or the layered one on
// those records turned into format 7 by the worker. Every call but write's is made by the
// writer's own threads, one at a time; `write` runs on the pool's threads,
// one chunk at a time, in the order the chunks were submitted.
class ChunkStream {
public:
    using WriteChunk = std::function<bool(const unsigned char* bytes, std::size_t size)>;

    // `holds` is the most slots the writer keeps taken but not submitted.
    ChunkStream(ChunkPool& pool, std::size_t holds, WriteChunk write, const LazItemList& items = kFormat2Items);
    // Chunks not written yet are dropped, and the one being written is awaited.
    ~ChunkStream();
    ChunkStream(const ChunkStream&) = delete;
    ChunkStream& operator=(const ChunkStream&) = delete;

    // An empty slot; waits while the pool has none.
    ChunkSlot* take();
    void submit(ChunkSlot* slot);
    // Submits `count` records of `recordLength` bytes (ChunkSlot::given) as
    // one chunk, without waiting; they stay the caller's, untouched by it,
    // until that chunk is written.
    void submitRecords(const unsigned char* records, std::size_t count, int recordLength);
    // A slot taken and not submitted.
    void giveBack(ChunkSlot* slot);

    // Waits until every chunk submitted is written. False once a write failed;
    // the chunks after it are not written.
    bool drain();
    // Waits until the first `chunks` chunks submitted are done with: written,
    // or passed over after a failed write. False once a write failed.
    bool awaitWritten(std::size_t chunks);
    bool failed() const { return writeFailed.load(); }
    // A chunk the writer wrote to the file itself, after drain(): counted
    // in chunkBytes() behind the chunks written before it.
    void addWrittenChunk(std::uint32_t bytes);
    // The compressed size of each chunk written, in order; read after drain().
    std::vector<std::uint32_t>& chunkBytes() { return sizes; }

private:
    friend class ChunkPool;

    ChunkPool& pool;
    const std::size_t share;
    const WriteChunk write;
    const LazItemList& items;
    std::deque<ChunkSlot*> inOrder;
    bool writing = false;
    bool dropped = false;
    std::atomic<bool> writeFailed{false};
    std::vector<std::uint32_t> sizes;
};

} // namespace laz
