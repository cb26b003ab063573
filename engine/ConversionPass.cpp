#include "ConversionPass.h"

#include "FrameChunker.h"
#include "PointOutput.h"
#include "PreviewSample.h"
#include "ReadAhead.h"

#include <algorithm>
#include <utility>

int passResultCode(PassResult result)
{
    switch (result) {
    case PassResult::Done:
        return 1;
    case PassResult::Stopped:
        return 0;
    case PassResult::DamagedSource:
        return -1;
    case PassResult::TargetFailed:
        return -2;
    case PassResult::PointLimit:
        return -3;
    }
    Q_UNREACHABLE();
}

ConversionPass::ConversionPass(QIODevice& recording, const PassBuffers& passBuffers,
                               const std::atomic<bool>& runFlag, std::function<void(int)> onProgress,
                               quint64 maxPoints)
    : source(recording)
    , buffers(passBuffers)
    , running(runFlag)
    , progress(std::move(onProgress))
    , pointLimit(maxPoints)
{
}

void ConversionPass::judgeBy(const motion::MotionModel* model, bool drop, PreviewSample* sample)
{
    judge = model;
    dropMoving = drop;
    movingSample = sample;
}

PassResult ConversionPass::run(const QVector<FrameIndexEntry>& frames, PointOutput& output, bool opened)
{
    lasHeader.fill(0);
    values = LasHeaderValues{};
    moving = 0;
    if (!opened && !output.open())
        return PassResult::TargetFailed;
    const PassResult result = frames.isEmpty() ? PassResult::Done : walk(frames, output);
    if (result == PassResult::TargetFailed)
        return result;
    if (result != PassResult::Done && result != PassResult::PointLimit)
        return output.flush() ? result : PassResult::TargetFailed;
    encodeLasHeader(lasHeader, values);
    if (!output.finish(values))
        return PassResult::TargetFailed;
    return result;
}

// Writes the records of every frame as the walk reports them, in file order,
// with a stop test before each frame and progress after it. The records of a
// staging buffer are written together: before the buffer goes back to the
// walk, before a progress report and when the pass ends. A frame too large
// for one staging buffer is also tested for a stop before each further buffer
// of it, so that a stop does not wait for the end of a frame of any size; what
// went out of that frame is then taken back.
PassResult ConversionPass::walk(const QVector<FrameIndexEntry>& frames, PointOutput& output)
{
    FrameChunker chunker(source, source.size(), frames, buffers.piece(),
                         std::min(pointLimit, output.pointLimit()));
    if (judge && movingSample)
        movingSample->clear();
    chunker.judgeBy(judge, dropMoving, movingSample);
    chunker.studyBy(student);
    ReadAhead ahead(chunker, buffers, output);
    const auto frameCount = static_cast<quint64>(frames.size());
    quint64 frame = 0;
    int lastPercent = 0;
    bool frameStarts = true;
    LasHeaderValues beforeFrame;
    quint64 movingBeforeFrame = 0;
    StagedBatch batch;
    int next = 0;
    // Records of the batch in hand: those written, those given so far, and
    // where the current frame's begin.
    qint64 written = 0;
    qint64 given = 0;
    qint64 frameFirst = 0;
    bool frameIsLarge = false;
    const auto writeUpTo = [&](qint64 end) {
        const qint64 from = std::exchange(written, end);
        return end == from || output.append(batch.records + from * las::kPointRecordSize, end - from);
    };
    // Leaves the target with the records of the frames before the current one.
    const auto dropFrame = [&] {
        if (!writeUpTo(frameFirst) || !output.takeBack(beforeFrame.pointCount))
            return false;
        values = beforeFrame;
        moving = movingBeforeFrame;
        return true;
    };
    const auto ending = [&](PassResult result) { return writeUpTo(given) ? result : PassResult::TargetFailed; };
    for (;;) {
        if (frameStarts) {
            if (!running.load())
                return ending(PassResult::Stopped);
            frameStarts = false;
            beforeFrame = values;
            movingBeforeFrame = moving;
            frameFirst = given;
            frameIsLarge = qint64{frames[static_cast<int>(frame)].packetCount} * kdr::kPointsPerPacket
                > pass::kStagingCapacity;
        }
        if (next == batch.eventCount) {
            if (frameIsLarge && !running.load())
                return dropFrame() ? PassResult::Stopped : PassResult::TargetFailed;
            if (!writeUpTo(given))
                return PassResult::TargetFailed;
            batch = ahead.next();
            next = 0;
            written = given = frameFirst = 0;
        }
        const PassEvent& event = batch.events[next++];
        switch (event.kind) {
        case PassEvent::Kind::Records:
            values.pointCount += static_cast<quint64>(event.count);
            values.extents = event.extents;
            moving = static_cast<quint64>(event.moving);
            given = event.first + event.count;
            break;
        case PassEvent::Kind::FrameEnd: {
            const auto percent = static_cast<int>(100 * frame / frameCount);
            if (percent > lastPercent) {
                if (!writeUpTo(given))
                    return PassResult::TargetFailed;
                lastPercent = percent;
                progress(percent);
            }
            if (++frame == frameCount)
                return ending(PassResult::Done);
            frameStarts = true;
            break;
        }
        case PassEvent::Kind::LimitReached:
            return ending(PassResult::PointLimit);
        case PassEvent::Kind::FrameFailsCheck:
            return ending(PassResult::DamagedSource);
        case PassEvent::Kind::FrameCameShort:
            // The recording shrank after the frame was checked: take back what
            // this frame already wrote, so the target ends with whole frames.
            return dropFrame() ? PassResult::DamagedSource : PassResult::TargetFailed;
        }
    }
}
