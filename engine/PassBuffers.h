#pragma once

#include "KdrFormat.h"
#include "LasFormat.h"
#include "PointExtents.h"

#include <QtGlobal>

#include <cstdint>
#include <limits>
#include <memory>

namespace pass {

constexpr qint64 kStagingBufferSize = 1048576;
// Records staged before the next one forces a write: 40329 records, 1048554 bytes.
constexpr qint64 kStagingCapacity = (kStagingBufferSize - 1) / las::kPointRecordSize;
// Frames are read in pieces of whole packets so that memory stays bounded
// whatever a frame's size.
constexpr qint64 kPacketsPerRead = 1590;
constexpr qint64 kPieceBufferSize = kPacketsPerRead * kdr::kPacketSize;
// A read brings at least this much, so that small frames lying one behind the
// other come many to a read, while the piece buffer is filled whole only for
// a frame that needs it.
constexpr qint64 kSmallestRead = 262144;
// One staging buffer is written while the others are filled ahead.
constexpr int kStagingBufferCount = 3;
// What one staging buffer's events can tell: enough for a buffer full of
// one-packet frames, two events each, so that the records fill the buffer.
constexpr int kEventsPerBatch = 1024;
static_assert(2 * (kStagingCapacity / kdr::kPointsPerPacket + 1) <= kEventsPerBatch);
constexpr quint32 kMaxPointCount = std::numeric_limits<quint32>::max();

} // namespace pass

// What the walk of the frames reports, in order.
struct PassEvent {
    enum class Kind : std::uint8_t {
        // Records to write at once, as the staging rule says.
        Records,
        FrameEnd,
        // The last record the point limit allows was among the records before.
        LimitReached,
        FrameFailsCheck,
        // The frame's packets could not all be read; its records are not given.
        FrameCameShort,
    };
    Kind kind = Kind::Records;
    // For Records: the first record within the batch's staging buffer and
    // the number of records.
    qint64 first = 0;
    qint64 count = 0;
    // For Records: the extents of every record of the pass up to these.
    PointExtents extents;
    // For Records: the points of the pass up to these judged moving (withheld
    // or left out).
    qint64 moving = 0;
};

// One staging buffer's share of the walk: its records and the events about them.
struct StagedBatch {
    const unsigned char* records = nullptr;
    const PassEvent* events = nullptr;
    int eventCount = 0;
};

// The buffers of a pass, allocated once by their owner and reused by every
// run: the staging buffers with their event lists, and the buffer a frame's
// pieces are read into.
class PassBuffers {
public:
    PassBuffers();

    unsigned char* staging(int buffer) const { return stagingBytes.get() + buffer * pass::kStagingBufferSize; }
    PassEvent* events(int buffer) const { return eventLists.get() + buffer * pass::kEventsPerBatch; }
    unsigned char* piece() const { return pieceBytes.get(); }

private:
    std::unique_ptr<unsigned char[]> stagingBytes;
    std::unique_ptr<PassEvent[]> eventLists;
    std::unique_ptr<unsigned char[]> pieceBytes;
};
