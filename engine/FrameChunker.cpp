#include "FrameChunker.h"

#include "PointEncoder.h"

#include <algorithm>

namespace {

qint64 readFully(QIODevice& file, unsigned char* into, qint64 length)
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

} // namespace

FrameChunker::FrameChunker(QIODevice& recording, qint64 recordingSize, const QVector<FrameIndexEntry>& index,
                           unsigned char* pieces, quint32 limit)
    : source(recording)
    , sourceSize(recordingSize)
    , frames(index)
    , pieceBuffer(pieces)
    , pointLimit(limit)
    , ended(index.isEmpty())
{
}

// The frame must start inside the recording, and the bytes one read of its
// whole size would return must hold all of its packets.
bool FrameChunker::frameFits(const FrameIndexEntry& frame) const
{
    if (frame.offset > sourceSize || frame.offset <= 0 || frame.size <= 0)
        return false;
    if (frame.packetCount > 0) {
        const qint64 needed = kdr::kFrameHeaderSize + qint64{kdr::kPacketSize} * frame.packetCount;
        const qint64 available = std::min(frame.size, sourceSize - frame.offset);
        if (available < needed)
            return false;
    }
    return true;
}

void FrameChunker::openFrame(const FrameIndexEntry& frame)
{
    frameOpen = true;
    packetsLeft = std::max<qint32>(frame.packetCount, 0);
    piecePoints = 0;
    pieceEncoded = 0;
    if (packetsLeft > 0)
        source.seek(frame.offset + kdr::kFrameHeaderSize);
}

bool FrameChunker::readPiece()
{
    const qint64 packets = std::min(pass::kPacketsPerRead, packetsLeft);
    const qint64 wanted = packets * kdr::kPacketSize;
    if (readFully(source, pieceBuffer, wanted) != wanted)
        return false;
    packetsLeft -= packets;
    piecePoints = packets * kdr::kPointsPerPacket;
    pieceEncoded = 0;
    return true;
}

int FrameChunker::fill(unsigned char* staging, PassEvent* events, int capacity)
{
    int count = 0;
    qint64 staged = 0;
    qint64 writeStart = 0;
    const auto add = [&](PassEvent::Kind kind) { events[count++].kind = kind; };
    const auto addRecords = [&] {
        if (staged == writeStart)
            return;
        PassEvent& e = events[count++];
        e.kind = PassEvent::Kind::Records;
        e.first = writeStart;
        e.count = staged - writeStart;
        e.extents = extents;
        writeStart = staged;
    };

    while (!ended) {
        if (!frameOpen) {
            // A frame gives at most two events before it ends or the buffer is full.
            if (count + 2 > capacity)
                break;
            const FrameIndexEntry& frame = frames[frameNumber];
            if (!frameFits(frame)) {
                add(PassEvent::Kind::FrameFailsCheck);
                ended = true;
                break;
            }
            openFrame(frame);
        }
        if (pieceEncoded == piecePoints) {
            if (packetsLeft == 0) {
                addRecords();
                add(PassEvent::Kind::FrameEnd);
                frameOpen = false;
                ended = ++frameNumber == frames.size();
                // Only frames without records share a batch, so that the
                // read-ahead stays a few frames ahead of the writes.
                if (staged > 0)
                    break;
                continue;
            }
            if (!readPiece()) {
                add(PassEvent::Kind::FrameCameShort);
                ended = true;
                break;
            }
        }
        if (staged == pass::kStagingCapacity) {
            addRecords();
            break;
        }
        const qint64 n = std::min(
            {piecePoints - pieceEncoded, pass::kStagingCapacity - staged, qint64{pointLimit} - pointCount});
        encodePoints(pieceBuffer + pieceEncoded / kdr::kPointsPerPacket * kdr::kPacketSize,
                     static_cast<int>(pieceEncoded % kdr::kPointsPerPacket), n,
                     staging + staged * las::kPointRecordSize, extents);
        staged += n;
        pieceEncoded += n;
        pointCount += n;
        if (pointCount == pointLimit) {
            addRecords();
            add(PassEvent::Kind::LimitReached);
            ended = true;
        }
    }
    return count;
}
