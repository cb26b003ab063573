#pragma once

#include "FrameChunker.h"
#include "PassBuffers.h"
#include "PointOutput.h"

#include <QThread>

#include <QtGlobal>

#include <condition_variable>
#include <memory>
#include <mutex>

// Runs a chunker on a thread of its own, ahead of the pass, behind a queue of
// pass::kStagingBufferCount staging buffers: the pass takes the batches in
// order while the thread fills the free buffers. Work done ahead that the pass
// never takes has no effect. While the thread runs, it is the only user of the
// source and of the buffers it fills. Where the output lends room for the
// records (PointOutput::lendRoom), they are staged there instead.
class ReadAhead {
public:
    ReadAhead(FrameChunker& chunker, const PassBuffers& buffers, PointOutput& output);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead();

    // The next batch; the one taken before is given back. Only called while
    // the walk owes events.
    StagedBatch next();

private:
    void fillAhead();
    StagedBatch fillBuffer(int buffer);

    FrameChunker& chunker;
    const PassBuffers& buffers;
    PointOutput& output;
    // Records staged by the last fill, for the output that lent their room.
    qint64 lastStaged = 0;
    StagedBatch batches[pass::kStagingBufferCount];
    std::unique_ptr<QThread> worker;

    std::mutex mutex;
    std::condition_variable changed;
    // Counted from the start of the walk; the pass holds batch number
    // batchesReturned while passHoldsBatch.
    qint64 batchesFilled = 0;
    qint64 batchesReturned = 0;
    bool passHoldsBatch = false;
    bool cancelled = false;
    bool workerDone = false;
};
