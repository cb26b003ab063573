#include "StudyRecording.h"

#include "MotionModel.h"
#include "ReadFully.h"

#include <algorithm>

namespace motion {

qint64 pointsFrom(const QVector<FrameIndexEntry>& frames, qint64 first)
{
    qint64 points = 0;
    for (qint64 f = std::max<qint64>(first, 0); f < frames.size(); ++f)
        points += qint64{std::max(frames[static_cast<int>(f)].packetCount, 0)} * kdr::kPointsPerPacket;
    return points;
}

StudyResult studyRecording(QIODevice& source, const QVector<FrameIndexEntry>& frames, MotionModel& model,
                           unsigned char* buffer, qint64 bufferPackets, const std::atomic<bool>& running,
                           const std::function<void(qint64 studied, qint64 total)>& progress)
{
    const qint64 total = pointsFrom(frames, model.firstStudiedFrame());
    const qint64 size = source.size();
    qint64 studied = 0;
    for (qint64 f = model.firstStudiedFrame(); f < frames.size(); ++f) {
        const FrameIndexEntry& frame = frames[static_cast<int>(f)];
        const qint64 packets = std::max(frame.packetCount, 0);
        const qint64 first = frame.offset + kdr::kFrameHeaderSize;
        if (frame.offset <= 0 || first + packets * kdr::kPacketSize > std::min(size, frame.offset + frame.size))
            break;
        bool whole = true;
        for (qint64 p = 0; whole && p < packets; p += bufferPackets) {
            if (!running.load())
                return StudyResult::Stopped;
            const qint64 run = std::min(bufferPackets, packets - p);
            const qint64 bytes = run * kdr::kPacketSize;
            whole = source.seek(first + p * kdr::kPacketSize) && readFully(source, buffer, bytes) == bytes;
            if (whole) {
                model.studyPackets(f, buffer, 0, run * kdr::kPointsPerPacket);
                studied += run * kdr::kPointsPerPacket;
            }
        }
        if (!whole)
            break;
        if (progress)
            progress(studied, total);
    }
    if (!running.load())
        return StudyResult::Stopped;
    model.finishStudy();
    return StudyResult::Done;
}

} // namespace motion
