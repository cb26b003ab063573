/*
 * Marks the moving points of a recording in two passes over the same source: the model first
 * studies the frames, then each frame is read again in pieces and the flags of its points go to
 * the caller.
 */
#include "MarkRecording.h"

#include "MotionModel.h"
#include "StudyRecording.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <vector>

namespace motion {

namespace {

// The division rounds down, so a piece is a number of whole packets within 1 MiB; the read buffer
// and `marks` are both sized from it.
constexpr qint64 kPiecePackets = 1048576 / kdr::kPacketSize;

// Calls `piece` with each run of whole packets of each frame from `first` on.
template <typename PieceFunction>
bool forEachPiece(QIODevice& source, const QVector<FrameIndexEntry>& frames, qint64 first, QByteArray& buffer,
                  PieceFunction&& piece)
{
    for (qint64 f = first; f < frames.size(); ++f) {
        const FrameIndexEntry& frame = frames[static_cast<int>(f)];
        // A negative packet count is taken as 0, so such a frame is passed over without a read.
        const qint64 packets = std::max(frame.packetCount, 0);
        for (qint64 p = 0; p < packets; p += kPiecePackets) {
            const qint64 run = std::min(kPiecePackets, packets - p);
            const qint64 bytes = run * kdr::kPacketSize;
            // A failed seek or a short read ends the walk with false, but the pieces before it
            // have already been passed on.
            if (!source.seek(frame.offset + kdr::kFrameHeaderSize + p * kdr::kPacketSize)
                || source.read(buffer.data(), bytes) != bytes)
                return false;
            piece(f, reinterpret_cast<const unsigned char*>(buffer.constData()), run * kdr::kPointsPerPacket);
        }
    }
    return true;
}

} // namespace

bool markRecording(QIODevice& source, const QVector<FrameIndexEntry>& frames, MotionModel& model,
                   const std::function<void(const unsigned char* flags, qint64 count)>& flags)
{
    QByteArray buffer(static_cast<int>(kPiecePackets * kdr::kPacketSize), Qt::Uninitialized);
    const std::atomic<bool> running{true};
    studyRecording(source, frames, model, reinterpret_cast<unsigned char*>(buffer.data()), kPiecePackets, running);
    std::vector<unsigned char> marks(static_cast<std::size_t>(kPiecePackets * kdr::kPointsPerPacket));
    return forEachPiece(source, frames, 0, buffer,
                        [&model, &marks, &flags](qint64, const unsigned char* packets, qint64 points) {
                            // `marks` is reused for the next piece, so the callback must use or
                            // copy the flags before it returns.
                            model.markPackets(packets, 0, points, marks.data());
                            flags(marks.data(), points);
                        });
}

} // namespace motion
