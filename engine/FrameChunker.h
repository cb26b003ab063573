#pragma once

#include "KdrFormat.h"
#include "PassBuffers.h"
#include "PointExtents.h"

#include <QIODevice>
#include <QVector>

// Walks the indexed frames of an open recording: checks each frame, reads its
// packets in pieces, encodes their points into staging buffers and tells where
// the staging rule writes. A run of records is written when the buffer holds
// pass::kStagingCapacity records and another comes, when a frame ends and when
// the point limit is reached, so the records of one write are contiguous.
// A staging buffer holds the records of one frame at most; frames without
// records share one, so that the hand-off is not paid per empty frame.
class FrameChunker {
public:
    // `sourceSize` is the recording's size when the walk begins; a frame must
    // lie within it, and one that cannot be read whole after all came short.
    FrameChunker(QIODevice& source, qint64 sourceSize, const QVector<FrameIndexEntry>& frames,
                 unsigned char* pieceBuffer, quint32 pointLimit);

    // Stages records into `staging` (pass::kStagingBufferSize bytes) and lists
    // the events into `events` (room for at least two) until the buffer or the
    // list is full or the walk ends. Returns the number of events: at least
    // one until the walk has ended, none after.
    int fill(unsigned char* staging, PassEvent* events, int capacity);

    bool walkEnded() const { return ended; }

private:
    bool frameFits(const FrameIndexEntry& frame) const;
    void openFrame(const FrameIndexEntry& frame);
    bool readPiece();

    QIODevice& source;
    const qint64 sourceSize;
    const QVector<FrameIndexEntry>& frames;
    unsigned char* const pieceBuffer;
    const quint32 pointLimit;

    int frameNumber = 0;
    bool frameOpen = false;
    qint64 packetsLeft = 0;
    qint64 piecePoints = 0;
    qint64 pieceEncoded = 0;
    qint64 pointCount = 0;
    PointExtents extents;
    bool ended = false;
};
