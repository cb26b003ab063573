#include "StudyRecording.h"

#include "MotionModel.h"
#include "ReadFully.h"
#include "WorkCrew.h"

#include <QFile>

#include <algorithm>
#include <thread>
#include <vector>

#include <unistd.h>

namespace motion {

namespace {

// The frames from `first` on before the first one that does not lie whole
// within the recording's `size` bytes.
qint64 wholeFramesEnd(const QVector<FrameIndexEntry>& frames, qint64 first, qint64 size)
{
    for (qint64 f = first; f < frames.size(); ++f) {
        const FrameIndexEntry& frame = frames[static_cast<int>(f)];
        const qint64 packets = std::max(frame.packetCount, 0);
        const qint64 start = frame.offset + kdr::kFrameHeaderSize;
        if (frame.offset <= 0 || start + packets * kdr::kPacketSize > std::min(size, frame.offset + frame.size))
            return f;
    }
    return frames.size();
}

// `length` bytes at `offset` of the open file `fd`, without moving its position.
bool readAt(int fd, unsigned char* into, qint64 length, qint64 offset)
{
    qint64 total = 0;
    while (total < length) {
        const ssize_t got = ::pread(fd, into + total, static_cast<std::size_t>(length - total),
                                    static_cast<off_t>(offset + total));
        if (got <= 0)
            return false;
        total += got;
    }
    return true;
}

} // namespace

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
    const qint64 first = model.firstStudiedFrame();
    const qint64 end = wholeFramesEnd(frames, first, source.size());
    const qint64 total = pointsFrom(frames, first);
    auto* file = qobject_cast<QFile*>(&source);
    const int fd = file ? file->handle() : -1;
    std::atomic<qint64> studied{0};
    const std::thread::id caller = std::this_thread::get_id();

    // Each part studies the frames of one slice, from its own buffer (the
    // caller's for the caller) and, where the recording is a file, with reads
    // at an offset that leave its position alone, so that the slices are read
    // at once. A frame that cannot be read after all ends its part.
    const auto studySlices = [&](int firstSlice, int lastSlice, unsigned char* into, QIODevice* device) {
        for (qint64 f = first; f < end; ++f) {
            const int slice = model.sliceOfFrame(f);
            if (slice < firstSlice)
                continue;
            if (slice >= lastSlice)
                return;
            const FrameIndexEntry& frame = frames[static_cast<int>(f)];
            const qint64 packets = std::max(frame.packetCount, 0);
            const qint64 start = frame.offset + kdr::kFrameHeaderSize;
            for (qint64 p = 0; p < packets; p += bufferPackets) {
                if (!running.load())
                    return;
                const qint64 run = std::min(bufferPackets, packets - p);
                const qint64 bytes = run * kdr::kPacketSize;
                const qint64 at = start + p * kdr::kPacketSize;
                const bool read = device ? device->seek(at) && readFully(*device, into, bytes) == bytes
                                         : readAt(fd, into, bytes, at);
                if (!read)
                    return;
                model.studyPackets(f, into, 0, run * kdr::kPointsPerPacket);
                studied += run * kdr::kPointsPerPacket;
            }
            if (progress && std::this_thread::get_id() == caller)
                progress(studied.load(), total);
        }
    };

    WorkCrew crew(WorkCrew::helpersForThisMachine());
    if (fd < 0) {
        studySlices(0, model.sliceCount(), buffer, &source);
    } else {
        std::vector<std::vector<unsigned char>> buffers(static_cast<std::size_t>(model.sliceCount()));
        crew.forEach(model.sliceCount(), [&](int slice) {
            unsigned char* into = buffer;
            if (std::this_thread::get_id() != caller) {
                auto& own = buffers[static_cast<std::size_t>(slice)];
                own.resize(static_cast<std::size_t>(bufferPackets * kdr::kPacketSize));
                into = own.data();
            }
            studySlices(slice, slice + 1, into, nullptr);
            buffers[static_cast<std::size_t>(slice)] = {};
        });
    }
    if (!running.load())
        return StudyResult::Stopped;
    model.finishStudy(&crew);
    return StudyResult::Done;
}

} // namespace motion
