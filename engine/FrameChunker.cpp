#include "FrameChunker.h"

#include "PointEncoder.h"
#include "ReadFully.h"
#include "motion/JudgedEncoding.h"

#include <algorithm>
#include <limits>

FrameChunker::FrameChunker(QIODevice& recording, qint64 recordingSize, const QVector<FrameIndexEntry>& index,
                           unsigned char* pieces, quint64 limit)
    : source(recording)
    , sourceSize(recordingSize)
    , frames(index)
    , pieceBuffer(pieces)
    , pointLimit(static_cast<qint64>(std::min<quint64>(limit, std::numeric_limits<qint64>::max())))
    , ended(index.isEmpty())
{
}

void FrameChunker::judgeBy(const motion::MotionModel* model, bool drop)
{
    judge = model;
    dropMoving = drop;
    movingFlags.resize(judge ? static_cast<std::size_t>(pass::kStagingCapacity) : 0);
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
    packetPosition = frame.offset + kdr::kFrameHeaderSize;
    piecePoints = 0;
    pieceEncoded = 0;
}

// The open frame's next packets: those the piece buffer holds already, else
// a read from the next packet on of the frame's remaining packets, a buffer
// full of them at most and pass::kSmallestRead bytes at least, which must
// bring the frame's remaining packets or a buffer full of them.
bool FrameChunker::nextPiece()
{
    const qint64 intoWindow = packetPosition - windowStart;
    qint64 held
        = intoWindow >= 0 && intoWindow < windowLength ? (windowLength - intoWindow) / kdr::kPacketSize : 0;
    if (held == 0) {
        if (source.pos() != packetPosition)
            source.seek(packetPosition);
        windowStart = packetPosition;
        const qint64 wanted
            = std::clamp(packetsLeft * kdr::kPacketSize, pass::kSmallestRead, pass::kPieceBufferSize);
        windowLength = readFully(source, pieceBuffer, wanted);
        held = windowLength / kdr::kPacketSize;
        if (held < std::min(packetsLeft, pass::kPacketsPerRead)) {
            windowLength = 0;
            return false;
        }
    }
    const qint64 packets = std::min(held, packetsLeft);
    piece = pieceBuffer + (packetPosition - windowStart);
    packetPosition += packets * kdr::kPacketSize;
    packetsLeft -= packets;
    piecePoints = packets * kdr::kPointsPerPacket;
    pieceEncoded = 0;
    return true;
}

int FrameChunker::fill(unsigned char* staging, PassEvent* events, int capacity, qint64 records)
{
    int count = 0;
    qint64 staged = 0;
    qint64 writeStart = 0;
    const auto add = [&](PassEvent::Kind kind) { events[count++].kind = kind; };
    const auto addRecords = [&] {
        // Moving points left out are told even when no record went with them.
        if (staged == writeStart && movingCount == movingTold)
            return;
        movingTold = movingCount;
        PassEvent& e = events[count++];
        e.kind = PassEvent::Kind::Records;
        e.first = writeStart;
        e.count = staged - writeStart;
        e.extents = extents;
        e.moving = movingCount;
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
                continue;
            }
            if (!nextPiece()) {
                add(PassEvent::Kind::FrameCameShort);
                ended = true;
                break;
            }
        }
        if (staged == records) {
            addRecords();
            break;
        }
        const qint64 n = std::min({piecePoints - pieceEncoded, records - staged, pointLimit - pointCount});
        const unsigned char* packet = piece + pieceEncoded / kdr::kPointsPerPacket * kdr::kPacketSize;
        const auto firstPoint = static_cast<int>(pieceEncoded % kdr::kPointsPerPacket);
        unsigned char* out = staging + staged * las::kPointRecordSize;
        qint64 made = n;
        if (judge)
            made = motion::encodeJudgedPoints(*judge, dropMoving, packet, firstPoint, n, out, extents,
                                              movingFlags.data(), movingCount);
        else
            encodePoints(packet, firstPoint, n, out, extents);
        staged += made;
        pieceEncoded += n;
        pointCount += made;
        if (pointCount == pointLimit) {
            addRecords();
            add(PassEvent::Kind::LimitReached);
            ended = true;
        }
    }
    return count;
}
