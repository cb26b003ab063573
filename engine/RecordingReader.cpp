#include "RecordingReader.h"

#include "LittleEndian.h"

#include <cstring>
#include <limits>

namespace {

bool signatureMatches(const unsigned char (&field)[kdr::kSignatureFieldSize])
{
    const void* zero = std::memchr(field, 0, sizeof field);
    if (!zero)
        return false;
    const auto length = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - field);
    return length == std::strlen(kdr::kSignature) && std::memcmp(field, kdr::kSignature, length) == 0;
}

// The frame described by the header read at `headerPos`, or false when the
// header fails a test and the walk must stop.
bool frameFromHeader(const unsigned char* header, qint64 headerPos, qint64 fileSize, FrameIndexEntry& entry)
{
    const qint64 frameOffset = le::loadI64(header + kdr::kFrameOffsetField);
    const qint64 nextOffset = le::loadI64(header + kdr::kNextOffsetField);
    const quint64 packetCount = le::loadU64(header + kdr::kPacketCountField);
    if (nextOffset < 0 || frameOffset >= fileSize || nextOffset > fileSize)
        return false;
    // nextOffset is not negative here, so only a negative frameOffset can
    // push the difference past the signed 64-bit range.
    if (frameOffset < 0 && nextOffset > std::numeric_limits<qint64>::max() + frameOffset)
        return false;
    const qint64 size = nextOffset - frameOffset;
    if (size < kdr::kFrameHeaderSize)
        return false;
    if (static_cast<quint64>(size - kdr::kFrameHeaderSize) / kdr::kPacketSize != packetCount)
        return false;
    // A chain that does not move forwards would loop for ever.
    if (nextOffset <= headerPos)
        return false;
    entry.offset = frameOffset;
    entry.size = size;
    entry.packetCount = static_cast<qint32>(static_cast<quint32>(packetCount));
    return true;
}

} // namespace

IndexResult readRecordingIndex(QIODevice& file, qint32& deviceCount, QList<DeviceRecord>& deviceRecords,
                       QVector<FrameIndexEntry>& frameIndex)
{
    unsigned char signature[kdr::kSignatureFieldSize] = {};
    file.seek(0);
    file.read(reinterpret_cast<char*>(signature), sizeof signature);
    if (!signatureMatches(signature))
        return IndexResult::NotARecording;

    char countByte = 0;
    if (file.read(&countByte, 1) != 1)
        return IndexResult::NotARecording;
    deviceCount = static_cast<unsigned char>(countByte);

    deviceRecords.clear();
    for (qint32 i = 0; i < deviceCount; ++i) {
        DeviceRecord record;
        if (file.read(reinterpret_cast<char*>(record.data()), kdr::kDeviceRecordSize) != kdr::kDeviceRecordSize)
            return IndexResult::NotARecording;
        deviceRecords.append(record);
    }

    frameIndex.clear();
    const qint64 fileSize = file.size();
    qint64 pos = kdr::kDeviceRecordsOffset + qint64{kdr::kDeviceRecordSize} * deviceCount;
    if (!file.seek(pos))
        return IndexResult::Indexed;
    while (pos < fileSize) {
        unsigned char header[kdr::kFrameHeaderSize] = {};
        if (file.read(reinterpret_cast<char*>(header), sizeof header) != kdr::kFrameHeaderSize)
            break;
        FrameIndexEntry entry;
        if (!frameFromHeader(header, pos, fileSize, entry))
            break;
        frameIndex.append(entry);
        pos = entry.offset + entry.size;
        // Behind a frame without packets the next header follows at once.
        if (file.pos() != pos && !file.seek(pos))
            break;
    }
    return IndexResult::Indexed;
}
