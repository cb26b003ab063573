#include "RecordingReader.h"

#include "LittleEndian.h"
#include "ReadFully.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace {

bool signatureMatches(const unsigned char (&field)[kdr::kSignatureFieldSize])
{
    const void* zero = std::memchr(field, 0, sizeof field);
    if (!zero)
        return false;
    const auto length = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - field);
    return length == std::strlen(kdr::kSignature) && std::memcmp(field, kdr::kSignature, length) == 0;
}

using WalkEnd = RecordingTail::WalkEnd;

// Fills `entry` with the frame described by the header read at `headerPos`
// and returns EndOfFile, or returns the test the header fails, which ends the walk.
WalkEnd frameFromHeader(const unsigned char* header, qint64 headerPos, qint64 fileSize, FrameIndexEntry& entry)
{
    const qint64 frameOffset = le::loadI64(header + kdr::kFrameOffsetField);
    const qint64 nextOffset = le::loadI64(header + kdr::kNextOffsetField);
    const quint64 packetCount = le::loadU64(header + kdr::kPacketCountField);
    if (nextOffset < 0)
        return WalkEnd::NegativeNextOffset;
    if (frameOffset >= fileSize)
        return WalkEnd::OffsetBeyondEnd;
    if (nextOffset > fileSize)
        return WalkEnd::FrameBeyondEnd;
    // nextOffset is not negative here, so only a negative frameOffset can
    // push the difference past the signed 64-bit range.
    if (frameOffset < 0 && nextOffset > std::numeric_limits<qint64>::max() + frameOffset)
        return WalkEnd::LengthMismatch;
    const qint64 size = nextOffset - frameOffset;
    if (size < kdr::kFrameHeaderSize)
        return WalkEnd::LengthMismatch;
    if (static_cast<quint64>(size - kdr::kFrameHeaderSize) / kdr::kPacketSize != packetCount)
        return WalkEnd::LengthMismatch;
    // A chain that does not move forwards would loop for ever.
    if (nextOffset <= headerPos)
        return WalkEnd::ChainGoesBack;
    entry.offset = frameOffset;
    entry.size = size;
    entry.packetCount = static_cast<qint32>(static_cast<quint32>(packetCount));
    return WalkEnd::EndOfFile;
}

// The frame headers of the walk, read from the recording. Where the frames
// are small, a block read brings the headers of many frames at once, so that
// the walk does not pay a read and a seek per frame; behind a large frame a
// header is read alone, so that no packets are read for nothing.
class FrameHeaderReader {
public:
    explicit FrameHeaderReader(QIODevice& recording)
        : file(recording)
    {
    }

    // The header at `pos`, or nullptr when the recording does not hold it whole.
    const unsigned char* at(qint64 pos)
    {
        const bool small = lastPos >= 0 && pos - lastPos < kSmallFrameStride;
        lastPos = pos;
        const qint64 intoBlock = pos - blockStart;
        if (intoBlock >= 0 && intoBlock + kdr::kFrameHeaderSize <= blockLength)
            return block.data() + intoBlock;
        if (file.pos() != pos && !file.seek(pos))
            return nullptr;
        blockStart = pos;
        blockLength = readFully(file, block.data(), small ? qint64{kBlockSize} : kdr::kFrameHeaderSize);
        return blockLength >= kdr::kFrameHeaderSize ? block.data() : nullptr;
    }

private:
    static constexpr int kBlockSize = 65536;
    // A header this close behind the one before follows a small frame.
    static constexpr qint64 kSmallFrameStride = kBlockSize / 8;

    QIODevice& file;
    std::array<unsigned char, kBlockSize> block{};
    qint64 blockStart = 0;
    qint64 blockLength = 0;
    qint64 lastPos = -1;
};

} // namespace

IndexResult readRecordingIndex(QIODevice& file, qint32& deviceCount, QList<DeviceRecord>& deviceRecords,
                               QVector<FrameIndexEntry>& frameIndex, RecordingTail* tail)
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
    WalkEnd end = WalkEnd::EndOfFile;
    if (file.seek(pos)) {
        auto headers = std::make_unique<FrameHeaderReader>(file);
        while (pos < fileSize) {
            const unsigned char* header = headers->at(pos);
            if (!header) {
                end = WalkEnd::ShortHeader;
                break;
            }
            FrameIndexEntry entry;
            end = frameFromHeader(header, pos, fileSize, entry);
            if (end != WalkEnd::EndOfFile)
                break;
            frameIndex.append(entry);
            pos = entry.offset + entry.size;
        }
    }
    if (tail) {
        tail->walkEnd = pos < fileSize ? end : WalkEnd::EndOfFile;
        tail->offset = std::min(pos, fileSize);
        tail->bytes = std::max<qint64>(fileSize - pos, 0);
    }
    return IndexResult::Indexed;
}
