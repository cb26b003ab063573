#pragma once

#include "KdrFormat.h"
#include "PassBuffers.h"
#include "PointExtents.h"

#include <QIODevice>
#include <QVector>

#include <memory>
#include <vector>

class PreviewSample;

namespace motion {
class MotionModel;
class WorkCrew;
} // namespace motion

// Walks the indexed frames of an open recording: checks each frame, reads its
// packets in pieces, encodes their points into staging buffers and tells which
// records belong to which frame. Frames share a staging buffer until it holds
// the records it has room for and another comes, or its event list is full,
// so that neither the hand-off nor a write is paid per small frame. A read
// fills the whole piece buffer, and the frames that follow are taken from it
// as far as it holds them: small frames one behind the other cost one read
// for many.
class FrameChunker {
public:
    // `sourceSize` is the recording's size when the walk begins; a frame must
    // lie within it, and one that cannot be read whole after all came short.
    FrameChunker(QIODevice& source, qint64 sourceSize, const QVector<FrameIndexEntry>& frames,
                 unsigned char* pieceBuffer, quint64 pointLimit);
    ~FrameChunker();

    // Stages records into `staging` (room for `records` records, at most
    // pass::kStagingCapacity) and lists the events into `events` (room for at
    // least two) until the buffer or the list is full or the walk ends.
    // Returns the number of events: at least one until the walk has ended,
    // none after.
    int fill(unsigned char* staging, PassEvent* events, int capacity, qint64 records = pass::kStagingCapacity);

    bool walkEnded() const { return ended; }

    // From now on the points are judged by `model` (finished, and alive for
    // the walk) as encodeJudgedPoints does: with `drop` the moving ones are
    // left out, else they are withheld. nullptr for no judging. `moving`, when
    // given, gets the records of the moving points as they are judged.
    void judgeBy(const motion::MotionModel* model, bool drop, PreviewSample* moving = nullptr);
    // From now on every packet read is also studied by `model` (alive for the
    // walk, its study not finished), on a crew of threads while the walk
    // encodes; the study is done when the chunker is gone.
    void studyBy(motion::MotionModel* model);

private:
    bool frameFits(const FrameIndexEntry& frame) const;
    void openFrame(const FrameIndexEntry& frame);
    bool nextPiece();
    void listWindowPieces();
    void judgeWindow();
    void studyWindow();
    const unsigned char* flagsOfPiece(qint64 into, qint64 packets);

    QIODevice& source;
    const qint64 sourceSize;
    const QVector<FrameIndexEntry>& frames;
    unsigned char* const pieceBuffer;
    const qint64 pointLimit;

    // The recording's bytes from windowStart on that the piece buffer holds.
    qint64 windowStart = 0;
    qint64 windowLength = 0;

    int frameNumber = 0;
    bool frameOpen = false;
    qint64 packetsLeft = 0;
    // Where the open frame's next packet starts in the recording.
    qint64 packetPosition = 0;
    const unsigned char* piece = nullptr;
    qint64 piecePoints = 0;
    qint64 pieceEncoded = 0;
    qint64 pointCount = 0;
    PointExtents extents;
    bool ended = false;

    const motion::MotionModel* judge = nullptr;
    bool dropMoving = false;
    // The model's flags of the packets of the window, judged by a crew of
    // threads when the window is read, and where each frame's piece of them lies.
    struct WindowPiece {
        qint64 into, packets, flagsAt;
        int frame;
        // The crew's runs up to the end of this piece.
        int runsEnd;
    };
    std::vector<unsigned char> movingFlags;
    std::vector<WindowPiece> windowPieces;
    // The same cut into runs for the crew.
    std::vector<WindowPiece> windowRuns;
    std::size_t nextWindowPiece = 0;
    std::vector<unsigned char> ownFlags;
    const unsigned char* pieceFlags = nullptr;
    PreviewSample* movingSample = nullptr;
    std::vector<unsigned char> movingRecords;
    motion::MotionModel* student = nullptr;
    // The window's pieces of one slice each, for the crew that studies them.
    std::vector<std::vector<WindowPiece>> studyParts;
    std::unique_ptr<motion::WorkCrew> crew;
    qint64 movingCount = 0;
    // The moving points the last Records event told.
    qint64 movingTold = 0;
};
