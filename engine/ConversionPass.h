#pragma once

#include "KdrFormat.h"
#include "LasFormat.h"
#include "PointEncoder.h"

#include <QFile>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <limits>

namespace pass {

constexpr qint64 kStagingBufferSize = 1048576;
// Records staged before the next one forces a write: 40329 records, 1048554 bytes.
constexpr qint64 kStagingCapacity = (kStagingBufferSize - 1) / las::kPointRecordSize;
// Frames are read in pieces of whole packets so that memory stays bounded
// whatever a frame's size.
constexpr qint64 kPacketsPerRead = 1590;
constexpr qint64 kFrameBufferSize = kPacketsPerRead * kdr::kPacketSize;
// The staging buffer and two more, so that the records of the next chunks can
// be made while one is written.
constexpr int kStagingBufferCount = 3;
constexpr qint64 kSpareStagingSize = (kStagingBufferCount - 1) * kStagingBufferSize;
constexpr quint32 kMaxPointCount = std::numeric_limits<quint32>::max();

enum Result { Stopped = 0, Done = 1, DamagedSource = -1, TargetFailed = -2, PointLimit = -3 };

} // namespace pass

class PointOutput;
class RecordChunks;

// One conversion of the indexed frames of an open recording into a LAS file.
// During run() a thread of the pass's own reads the source and encodes ahead
// of the writes, so nothing else may use the source file until run() returns.
class ConversionPass {
public:
    ConversionPass(QFile& source, unsigned char* stagingBuffer, unsigned char* frameBuffer,
                   const std::atomic<bool>& running, std::function<void(int)> progress,
                   quint32 pointLimit = pass::kMaxPointCount, unsigned char* spareStaging = nullptr);

    // `spareStaging` holds pass::kSpareStagingSize bytes for the records made
    // ahead; without it the pass allocates them itself.
    // Returns a pass::Result.
    int run(const QVector<FrameIndexEntry>& frames, PointOutput& output);

    quint32 pointCount() const { return values.pointCount; }
    const LasHeaderValues& headerValues() const { return values; }
    const LasHeaderBlock& header() const { return lasHeader; }

private:
    int convertFrame(RecordChunks& chunks, PointOutput& output);
    void publishExtents();

    QFile& source;
    unsigned char* staging;
    unsigned char* frameBuffer;
    unsigned char* spareStaging;
    const std::atomic<bool>& running;
    std::function<void(int)> progress;
    quint32 pointLimit;

    PointExtents extents;
    LasHeaderValues values;
    LasHeaderBlock lasHeader{};
};
