/*
 * The worker loops in fillAhead() while the pass calls next(), and the two meet in a pair of
 * running counts. batchesFilled minus batchesReturned is the number of slots in use, and each
 * count's remainder by pass::kStagingBufferCount picks a slot. The mutex guards the counts and
 * flags, and one condition variable signals every change to them. Without a worker, next() fills
 * slot 0 itself.
 */
#include "ReadAhead.h"

#include <algorithm>

ReadAhead::ReadAhead(FrameChunker& walk, const PassBuffers& passBuffers, PointOutput& target)
    : chunker(walk)
    , buffers(passBuffers)
    , output(target)
{
    // Started in the body, once the mutex, the condition and the counts, which are declared after
    // the worker, exist.
    worker.reset(QThread::create([this] { fillAhead(); }));
    worker->start();
    // Without a thread the batches are filled when they are asked for.
    if (!worker->isRunning() && !worker->isFinished())
        worker.reset();
}

ReadAhead::~ReadAhead()
{
    if (!worker)
        return;
    {
        // The thread's end is awaited under the mutex as well as joined:
        // ThreadSanitizer cannot see QThread::wait order the thread's last
        // reads of the source before the pass's next use of it.
        std::unique_lock<std::mutex> lock(mutex);
        // A fill under way is completed first; the flag is looked at only between fills.
        cancelled = true;
        changed.notify_all();
        changed.wait(lock, [this] { return workerDone; });
    }
    worker->wait();
}

StagedBatch ReadAhead::next()
{
    if (!worker)
        return fillBuffer(0);
    std::unique_lock<std::mutex> lock(mutex);
    if (passHoldsBatch) {
        ++batchesReturned;
        passHoldsBatch = false;
        changed.notify_all();
    }
    // After the last batch of the walk nothing would end this wait.
    changed.wait(lock, [this] { return batchesFilled > batchesReturned; });
    passHoldsBatch = true;
    return batches[batchesReturned % pass::kStagingBufferCount];
}

StagedBatch ReadAhead::fillBuffer(int buffer)
{
    const StagingRoom room = output.lendRoom(lastStaged);
    unsigned char* staging = room.records ? room.records : buffers.staging(buffer);
    // Lent room can make a batch smaller than usual, never larger.
    const qint64 capacity
        = room.records ? std::min(room.capacity, pass::kStagingCapacity) : pass::kStagingCapacity;
    StagedBatch batch;
    batch.records = staging;
    batch.events = buffers.events(buffer);
    batch.eventCount = chunker.fill(staging, buffers.events(buffer), pass::kEventsPerBatch, capacity);
    lastStaged = 0;
    for (int i = 0; room.records != nullptr && i < batch.eventCount; ++i) {
        const PassEvent& event = batch.events[i];
        // The last Records event marks the end of the staged records: first 100 and count 20 give
        // 120.
        if (event.kind == PassEvent::Kind::Records)
            lastStaged = event.first + event.count;
    }
    return batch;
}

void ReadAhead::fillAhead()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!cancelled && !chunker.walkEnded()) {
        changed.wait(lock,
                     [this] { return cancelled || batchesFilled - batchesReturned < pass::kStagingBufferCount; });
        if (cancelled)
            break;
        const auto buffer = static_cast<int>(batchesFilled % pass::kStagingBufferCount);
        // Filling runs unlocked so that the pass can go on; it cannot reach this slot until
        // batchesFilled moves on.
        lock.unlock();
        batches[buffer] = fillBuffer(buffer);
        lock.lock();
        ++batchesFilled;
        changed.notify_all();
    }
    workerDone = true;
    changed.notify_all();
}
