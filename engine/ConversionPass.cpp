#include "ConversionPass.h"

#include "LasOutput.h"

#include <algorithm>
#include <utility>

ConversionPass::ConversionPass(QFile& sourceFile, QFile& targetFile, unsigned char* stagingBuffer,
                               unsigned char* frameReadBuffer, const std::atomic<bool>& runFlag,
                               std::function<void(int)> onProgress, quint32 maxPoints)
    : source(sourceFile)
    , target(targetFile)
    , staging(stagingBuffer)
    , frameBuffer(frameReadBuffer)
    , running(runFlag)
    , progress(std::move(onProgress))
    , pointLimit(maxPoints)
{
}

int ConversionPass::run(const QVector<FrameIndexEntry>& frames, const QString& targetPath)
{
    lasHeader.fill(0);
    values = LasHeaderValues{};
    extents = PointExtents{};
    stagedRecords = 0;
    int lastPercent = 0;
    bool limitReached = false;

    if (!las_output::begin(target, targetPath, source))
        return pass::TargetFailed;

    const auto frameCount = static_cast<quint32>(frames.size());
    for (quint32 i = 0; i < frameCount; ++i) {
        if (!running.load())
            return pass::Stopped;
        const FrameIndexEntry& frame = frames[static_cast<int>(i)];
        if (const int check = checkFrame(frame); check != pass::Done)
            return check;
        const int result = convertFrame(frame);
        publishExtents();
        if (result == pass::PointLimit) {
            limitReached = true;
            break;
        }
        if (result != pass::Done)
            return result;
        const int percent = static_cast<int>(100ULL * i / frameCount);
        if (percent > lastPercent) {
            lastPercent = percent;
            progress(percent);
        }
    }

    encodeLasHeader(lasHeader, values);
    if (!las_output::finalise(target, lasHeader))
        return pass::TargetFailed;
    return limitReached ? pass::PointLimit : pass::Done;
}

// The frame must start inside the recording, and the bytes one read of its
// whole size would return must hold all of its packets.
int ConversionPass::checkFrame(const FrameIndexEntry& frame) const
{
    const qint64 fileSize = source.size();
    if (frame.offset > fileSize || frame.offset <= 0 || frame.size <= 0)
        return pass::DamagedSource;
    if (frame.packetCount > 0) {
        const qint64 needed = kdr::kFrameHeaderSize + qint64{kdr::kPacketSize} * frame.packetCount;
        const qint64 available = std::min(frame.size, fileSize - frame.offset);
        if (available < needed)
            return pass::DamagedSource;
    }
    return pass::Done;
}

namespace {

qint64 readFully(QFile& file, unsigned char* into, qint64 length)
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

int ConversionPass::convertFrame(const FrameIndexEntry& frame)
{
    stagedRecords = 0;
    const qint64 targetLengthBefore = target.pos();
    const qint64 packetCount = std::max<qint32>(frame.packetCount, 0);
    if (packetCount > 0)
        source.seek(frame.offset + kdr::kFrameHeaderSize);

    for (qint64 firstPacket = 0; firstPacket < packetCount; firstPacket += pass::kPacketsPerRead) {
        const qint64 packets = std::min(pass::kPacketsPerRead, packetCount - firstPacket);
        const qint64 bytes = packets * kdr::kPacketSize;
        if (readFully(source, frameBuffer, bytes) != bytes) {
            // The recording shrank after the frame was checked: take back what
            // this frame already wrote, so the target ends with whole frames.
            if (!target.resize(targetLengthBefore))
                return pass::TargetFailed;
            return pass::DamagedSource;
        }
        const qint64 points = packets * kdr::kPointsPerPacket;
        for (qint64 done = 0; done < points;) {
            if (stagedRecords == pass::kStagingCapacity && !flushStaged())
                return pass::TargetFailed;
            const qint64 room = pass::kStagingCapacity - stagedRecords;
            const qint64 left = qint64{pointLimit} - values.pointCount;
            const qint64 n = std::min({points - done, room, left});
            encodePoints(frameBuffer + done / kdr::kPointsPerPacket * kdr::kPacketSize,
                         static_cast<int>(done % kdr::kPointsPerPacket), n,
                         staging + stagedRecords * las::kPointRecordSize, extents);
            stagedRecords += n;
            done += n;
            values.pointCount += static_cast<quint32>(n);
            if (values.pointCount == pointLimit)
                return flushStaged() ? pass::PointLimit : pass::TargetFailed;
        }
    }
    return flushStaged() ? pass::Done : pass::TargetFailed;
}

bool ConversionPass::flushStaged()
{
    const qint64 length = stagedRecords * las::kPointRecordSize;
    stagedRecords = 0;
    return length == 0 || las_output::append(target, staging, length);
}

void ConversionPass::publishExtents()
{
    if (values.pointCount == 0)
        return;
    values.maxX = extents.maxX;
    values.minX = extents.minX;
    values.maxY = extents.maxY;
    values.minY = extents.minY;
    values.maxZ = extents.maxZ;
    values.minZ = extents.minZ;
}
