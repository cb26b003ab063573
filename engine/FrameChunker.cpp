#include "FrameChunker.h"

#include "PointEncoder.h"
#include "ReadFully.h"
#include "motion/JudgedEncoding.h"
#include "motion/MotionModel.h"
#include "motion/WorkCrew.h"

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

FrameChunker::~FrameChunker() = default;

void FrameChunker::judgeBy(const motion::MotionModel* model, bool drop, PreviewSample* moving)
{
    judge = model;
    dropMoving = drop;
    movingSample = judge ? moving : nullptr;
    movingRecords.resize(movingSample && drop ? static_cast<std::size_t>(pass::kStagingBufferSize) : 0);
    const auto flags = static_cast<std::size_t>(pass::kPacketsPerRead * kdr::kPointsPerPacket);
    movingFlags.resize(judge ? flags : 0);
    ownFlags.resize(judge ? flags : 0);
    crew.reset(judge || student ? new motion::WorkCrew(motion::WorkCrew::helpersForThisMachine()) : nullptr);
}

void FrameChunker::studyBy(motion::MotionModel* model)
{
    student = model;
    if (student && !crew)
        crew = std::make_unique<motion::WorkCrew>(motion::WorkCrew::helpersForThisMachine());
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

// Every packet of the frames that the window just read holds, as the walk
// will take them: the rest of the open frame, then the frames after it as far
// as the window holds their packets.
void FrameChunker::listWindowPieces()
{
    windowPieces.clear();
    qint64 flagsAt = 0;
    qint64 position = packetPosition;
    qint64 left = packetsLeft;
    for (int f = frameNumber;;) {
        const qint64 into = position - windowStart;
        if (left > 0) {
            if (into < 0 || into >= windowLength)
                break;
            const qint64 fit = std::min(left, (windowLength - into) / kdr::kPacketSize);
            if (fit == 0)
                break;
            windowPieces.push_back({into, fit, flagsAt, f, 0});
            flagsAt += fit * kdr::kPointsPerPacket;
            if (fit < left)
                break;
        }
        if (++f == frames.size() || !frameFits(frames[f]))
            break;
        position = frames[f].offset + kdr::kFrameHeaderSize;
        left = std::max<qint32>(frames[f].packetCount, 0);
    }
}

// The study of the window's pieces, a slice to a part, as the frames of one
// slice are studied by one thread at a time; the crew studies on while the
// walk encodes, until the next read.
void FrameChunker::studyWindow()
{
    studyParts.clear();
    int lastSlice = -1;
    for (const WindowPiece& p : windowPieces) {
        if (p.frame < student->firstStudiedFrame())
            continue;
        const int slice = student->sliceOfFrame(p.frame);
        if (slice != lastSlice)
            studyParts.emplace_back();
        lastSlice = slice;
        studyParts.back().push_back(p);
    }
    crew->begin(static_cast<int>(studyParts.size()), [this](int part) {
        for (const WindowPiece& p : studyParts[static_cast<std::size_t>(part)])
            student->studyPackets(p.frame, pieceBuffer + p.into, 0, p.packets * kdr::kPointsPerPacket);
    });
}

// The flags of every packet of the window's pieces.
void FrameChunker::judgeWindow()
{
    // Runs of about 10,000 points keep the crew busy without a hand-over dearer than the work.
    constexpr qint64 kRunPackets = 100;
    windowRuns.clear();
    for (WindowPiece& p : windowPieces) {
        for (qint64 done = 0; done < p.packets; done += kRunPackets)
            windowRuns.push_back({p.into + done * kdr::kPacketSize, std::min(kRunPackets, p.packets - done),
                                  p.flagsAt + done * kdr::kPointsPerPacket, p.frame, 0});
        p.runsEnd = static_cast<int>(windowRuns.size());
    }
    // The crew judges on while the pieces judged first are encoded.
    crew->begin(static_cast<int>(windowRuns.size()), [this](int r) {
        const WindowPiece& run = windowRuns[static_cast<std::size_t>(r)];
        judge->markPackets(pieceBuffer + run.into, 0, run.packets * kdr::kPointsPerPacket,
                           movingFlags.data() + run.flagsAt);
    });
    nextWindowPiece = 0;
}

// The flags of the piece of `packets` packets at `into` of the window: those
// judgeWindow found, or else judged now.
const unsigned char* FrameChunker::flagsOfPiece(qint64 into, qint64 packets)
{
    while (nextWindowPiece < windowPieces.size() && windowPieces[nextWindowPiece].into < into)
        ++nextWindowPiece;
    if (nextWindowPiece < windowPieces.size() && windowPieces[nextWindowPiece].into == into
        && windowPieces[nextWindowPiece].packets == packets) {
        crew->awaitParts(windowPieces[nextWindowPiece].runsEnd);
        return movingFlags.data() + windowPieces[nextWindowPiece].flagsAt;
    }
    judge->markPackets(pieceBuffer + into, 0, packets * kdr::kPointsPerPacket, ownFlags.data());
    return ownFlags.data();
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
        // The crew may still be judging the packets the read replaces.
        if (crew)
            crew->finish();
        if (source.pos() != packetPosition)
            source.seek(packetPosition);
        windowStart = packetPosition;
        // Judged points come a buffer full at a time, so that the crew has enough to share.
        const qint64 wanted = judge || student
            ? pass::kPieceBufferSize
            : std::clamp(packetsLeft * kdr::kPacketSize, pass::kSmallestRead, pass::kPieceBufferSize);
        windowLength = readFully(source, pieceBuffer, wanted);
        held = windowLength / kdr::kPacketSize;
        if (held < std::min(packetsLeft, pass::kPacketsPerRead)) {
            windowLength = 0;
            return false;
        }
        if (judge || student)
            listWindowPieces();
        if (student)
            studyWindow();
        else if (judge)
            judgeWindow();
    }
    const qint64 packets = std::min(held, packetsLeft);
    piece = pieceBuffer + (packetPosition - windowStart);
    packetPosition += packets * kdr::kPacketSize;
    packetsLeft -= packets;
    piecePoints = packets * kdr::kPointsPerPacket;
    pieceEncoded = 0;
    if (judge)
        pieceFlags = flagsOfPiece(piece - pieceBuffer, packets);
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
        if (judge) {
            made = motion::encodeJudgedPoints(dropMoving, packet, firstPoint, n, pieceFlags + pieceEncoded, out,
                                              extents, movingCount);
            if (movingSample)
                motion::sampleMovingPoints(dropMoving, packet, firstPoint, n, pieceFlags + pieceEncoded, out,
                                           movingRecords.data(), *movingSample);
        } else {
            encodePoints(packet, firstPoint, n, out, extents);
        }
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
