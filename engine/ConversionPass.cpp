#include "ConversionPass.h"

#include "PointOutput.h"

#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace {

// The frame must start inside the recording, and the bytes one read of its
// whole size would return must hold all of its packets.
int checkFrame(QFile& source, const FrameIndexEntry& frame)
{
    const qint64 fileSize = source.size();
    if (frame.offset > fileSize || frame.offset <= 0 || frame.size <= 0)
        return pass::DamagedSource;
    if (frame.packetCount > 0) {
        const qint64 needed = kdr::kFrameHeaderSize + qint64{kdr::kPacketSize} * frame.packetCount;
        const qint64 available = std::min(frame.size, fileSize - frame.offset);
        if (available < needed)
            return pass::DamagedSource;
    }
    return pass::Done;
}

qint64 readFully(QFile& file, unsigned char* into, qint64 length)
{
    qint64 total = 0;
    while (total < length) {
        const qint64 got = file.read(reinterpret_cast<char*>(into) + total, length - total);
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}

constexpr int kChunkBuffers = pass::kStagingBufferCount;

} // namespace

// What one write of the staging rule carries: the records staged when the
// buffer is full and another record comes, when a frame ends, or when the
// point limit is reached. A frame that fails its check, or whose packets come
// short, ends the chunks instead.
struct RecordChunk {
    enum Kind { Records, FrameFailsCheck, FrameCameShort };
    Kind kind = Records;
    // Records staged: in `data` for a Records chunk; never written for a frame that came short.
    qint64 records = 0;
    bool endsFrame = false;
    bool reachesLimit = false;
    // The extents with every record staged so far.
    PointExtents extents;
    const unsigned char* data = nullptr;
};

// Reads the frames and encodes their records into chunks, in the order and
// with the boundaries of a plain loop that reads a piece, stages its records
// and writes when the staging rule says so. A thread of its own works ahead of
// the pass, so that reading and encoding overlap writing; the pass takes the
// chunks in order and makes every write itself, and work done ahead that the
// pass never takes has no effect. While the thread runs, it is the only user
// of the source file and of the frame buffer.
class RecordChunks {
public:
    RecordChunks(QFile& source, const QVector<FrameIndexEntry>& frames, unsigned char* frameBuffer,
                 unsigned char* stagingBuffer, unsigned char* spareStaging, quint32 pointLimit)
        : file(source)
        , index(frames)
        , pieceBuffer(frameBuffer)
        , limit(pointLimit)
    {
        chunkBuffers[0] = stagingBuffer;
        if (!spareStaging) {
            ownSpares.reset(new (std::nothrow) unsigned char[pass::kSpareStagingSize]);
            spareStaging = ownSpares.get();
            if (!spareStaging)
                return;
        }
        for (int i = 1; i < kChunkBuffers; ++i)
            chunkBuffers[i] = spareStaging + (i - 1) * pass::kStagingBufferSize;
        worker.reset(QThread::create([this] { workAhead(); }));
        worker->start();
        // Without a thread the chunks are made when they are asked for.
        if (!worker->isRunning() && !worker->isFinished())
            worker.reset();
    }

    RecordChunks(const RecordChunks&) = delete;
    RecordChunks& operator=(const RecordChunks&) = delete;

    ~RecordChunks()
    {
        if (!worker)
            return;
        {
            std::unique_lock<std::mutex> lock(mutex);
            cancelled = true;
            changed.notify_all();
            changed.wait(lock, [this] { return workerDone; });
        }
        worker->wait();
    }

    // The next chunk; the one taken before is given back. Only called while
    // the frames still owe a chunk.
    RecordChunk next()
    {
        if (!worker) {
            produce(made[0], chunkBuffers[0]);
            return made[0];
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (holding) {
            ++taken;
            holding = false;
            changed.notify_all();
        }
        changed.wait(lock, [this] { return produced > taken || workerDone; });
        if (produced == taken)
            return RecordChunk{RecordChunk::FrameFailsCheck, 0, false, false, PointExtents{}, nullptr};
        holding = true;
        return made[taken % kChunkBuffers];
    }

private:
    // Stages records into `buffer` until the staging rule ends the chunk.
    void produce(RecordChunk& chunk, unsigned char* buffer)
    {
        chunk = RecordChunk{};
        chunk.data = buffer;
        for (;;) {
            const FrameIndexEntry& frame = index[frameNumber];
            if (!frameOpen) {
                if (checkFrame(file, frame) != pass::Done) {
                    chunk.kind = RecordChunk::FrameFailsCheck;
                    finished = true;
                    return;
                }
                frameOpen = true;
                packetsLeft = std::max<qint32>(frame.packetCount, 0);
                if (packetsLeft > 0)
                    file.seek(frame.offset + kdr::kFrameHeaderSize);
            }
            if (pieceDone == piecePoints) {
                if (packetsLeft == 0) {
                    endChunk(chunk);
                    chunk.endsFrame = true;
                    frameOpen = false;
                    finished = ++frameNumber == index.size();
                    return;
                }
                const qint64 packets = std::min(pass::kPacketsPerRead, packetsLeft);
                const qint64 wanted = packets * kdr::kPacketSize;
                if (readFully(file, pieceBuffer, wanted) != wanted) {
                    endChunk(chunk);
                    chunk.kind = RecordChunk::FrameCameShort;
                    finished = true;
                    return;
                }
                packetsLeft -= packets;
                piecePoints = packets * kdr::kPointsPerPacket;
                pieceDone = 0;
            }
            if (staged == pass::kStagingCapacity) {
                endChunk(chunk);
                return;
            }
            const qint64 n
                = std::min({piecePoints - pieceDone, pass::kStagingCapacity - staged, qint64{limit} - pointCount});
            encodePoints(pieceBuffer + pieceDone / kdr::kPointsPerPacket * kdr::kPacketSize,
                         static_cast<int>(pieceDone % kdr::kPointsPerPacket), n,
                         buffer + staged * las::kPointRecordSize, extents);
            staged += n;
            pieceDone += n;
            pointCount += n;
            if (pointCount == limit) {
                endChunk(chunk);
                chunk.reachesLimit = true;
                finished = true;
                return;
            }
        }
    }

    void endChunk(RecordChunk& chunk)
    {
        chunk.records = staged;
        chunk.extents = extents;
        staged = 0;
    }

    void workAhead()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!cancelled && !finished) {
            changed.wait(lock, [this] { return cancelled || produced - taken < kChunkBuffers; });
            if (cancelled)
                break;
            const auto slot = static_cast<int>(produced % kChunkBuffers);
            lock.unlock();
            produce(made[slot], chunkBuffers[slot]);
            lock.lock();
            ++produced;
            changed.notify_all();
        }
        workerDone = true;
        changed.notify_all();
    }

    QFile& file;
    const QVector<FrameIndexEntry>& index;
    unsigned char* pieceBuffer;
    const quint32 limit;
    std::unique_ptr<unsigned char[]> ownSpares;
    unsigned char* chunkBuffers[kChunkBuffers] = {};
    RecordChunk made[kChunkBuffers];
    std::unique_ptr<QThread> worker;

    // Where the reading and staging stand; only the producing side touches these.
    int frameNumber = 0;
    bool frameOpen = false;
    qint64 packetsLeft = 0;
    qint64 piecePoints = 0;
    qint64 pieceDone = 0;
    qint64 staged = 0;
    qint64 pointCount = 0;
    PointExtents extents;
    bool finished = false;

    std::mutex mutex;
    std::condition_variable changed;
    qint64 produced = 0;
    qint64 taken = 0;
    bool holding = false;
    bool cancelled = false;
    bool workerDone = false;
};

ConversionPass::ConversionPass(QFile& sourceFile, unsigned char* stagingBuffer,
                               unsigned char* frameReadBuffer, const std::atomic<bool>& runFlag,
                               std::function<void(int)> onProgress, quint32 maxPoints,
                               unsigned char* spareStagingBuffers)
    : source(sourceFile)
    , staging(stagingBuffer)
    , frameBuffer(frameReadBuffer)
    , spareStaging(spareStagingBuffers)
    , running(runFlag)
    , progress(std::move(onProgress))
    , pointLimit(maxPoints)
{
}

int ConversionPass::run(const QVector<FrameIndexEntry>& frames, PointOutput& output)
{
    lasHeader.fill(0);
    values = LasHeaderValues{};
    extents = PointExtents{};
    bool limitReached = false;

    if (!output.open())
        return pass::TargetFailed;

    const auto frameCount = static_cast<quint32>(frames.size());
    if (frameCount > 0) {
        RecordChunks chunks(source, frames, frameBuffer, staging, spareStaging, pointLimit);
        int lastPercent = 0;
        for (quint32 i = 0; i < frameCount; ++i) {
            if (!running.load())
                return pass::Stopped;
            const int result = convertFrame(chunks, output);
            publishExtents();
            if (result == pass::PointLimit) {
                limitReached = true;
                break;
            }
            if (result != pass::Done)
                return result;
            const int percent = static_cast<int>(100ULL * i / frameCount);
            if (percent > lastPercent) {
                lastPercent = percent;
                progress(percent);
            }
        }
    }

    encodeLasHeader(lasHeader, values);
    if (!output.finish(values))
        return pass::TargetFailed;
    return limitReached ? pass::PointLimit : pass::Done;
}

// Writes one frame's chunks; the records are counted as staged before each write.
int ConversionPass::convertFrame(RecordChunks& chunks, PointOutput& output)
{
    const quint32 pointsBefore = values.pointCount;
    const PointExtents extentsBefore = extents;
    for (;;) {
        const RecordChunk chunk = chunks.next();
        if (chunk.kind == RecordChunk::FrameFailsCheck)
            return pass::DamagedSource;
        if (chunk.kind == RecordChunk::FrameCameShort) {
            // The recording shrank after the frame was checked: take back what
            // this frame already wrote, so the target ends with whole frames.
            if (!output.takeBack(pointsBefore))
                return pass::TargetFailed;
            values.pointCount = pointsBefore;
            extents = extentsBefore;
            return pass::DamagedSource;
        }
        values.pointCount += static_cast<quint32>(chunk.records);
        extents = chunk.extents;
        if (chunk.records > 0 && !output.append(chunk.data, chunk.records))
            return pass::TargetFailed;
        if (chunk.reachesLimit)
            return pass::PointLimit;
        if (chunk.endsFrame)
            return pass::Done;
    }
}

void ConversionPass::publishExtents()
{
    if (values.pointCount == 0)
        return;
    values.maxX = extents.maxX;
    values.minX = extents.minX;
    values.maxY = extents.maxY;
    values.minY = extents.minY;
    values.maxZ = extents.maxZ;
    values.minZ = extents.minZ;
}
