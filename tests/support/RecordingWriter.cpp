/*
 * Builds a recording in memory as one growing byte array and can save it to a file. The
 * constructor lays down the signature, device count and device records; each later call adds to
 * the end, overwrites the signature field or cuts the tail. Frames go through shared helpers that
 * write a header, whole packets and trailing bytes, so offsets are taken from the array's current
 * size before anything is appended. Points written by addFrame are also kept in a second list,
 * whose length numbers the next point. Impossible arguments end the process through qFatal, while
 * file errors come back as false.
 */
#include "RecordingWriter.h"

#include "KdrFormat.h"
#include "LittleEndian.h"

#include <QFile>
#include <QtGlobal>

#include <cstring>
#include <limits>

namespace {

// int in Qt 5, qsizetype in Qt 6.
using ByteCount = decltype(QByteArray().size());

ByteCount byteCount(qint64 n)
{
    return static_cast<ByteCount>(n);
}

// data() detaches a shared array first, so copies handed out earlier by bytes() keep their
// contents. The pointer holds only until the array is next resized, so callers fetch it after
// resizing.
unsigned char* bytesAt(QByteArray& data, qint64 offset)
{
    return reinterpret_cast<unsigned char*>(data.data()) + offset;
}

// Packet header bytes depend on the packet's place in its frame, so a reader
// that mistook them for points would see the shift.
void fillPacketHeader(unsigned char* header, int packetInFrame)
{
    // The value wraps at 256: packet 0 starts at 0xc0, packet 1 at 0xc0 + kPacketHeaderSize, and
    // so on.
    for (int i = 0; i < kdr::kPacketHeaderSize; ++i)
        header[i] = static_cast<unsigned char>(0xc0 + packetInFrame * kdr::kPacketHeaderSize + i);
}

void storePoint(unsigned char* p, const TestPoint& point)
{
    le::storeF32(p, point.x);
    le::storeF32(p + 4, point.y);
    le::storeF32(p + 8, point.z);
    p[kdr::kPointReflectivityField] = point.reflectivity;
}

void appendFrameHeader(QByteArray& data, std::int64_t frameOffset, std::int64_t nextOffset,
                       std::uint64_t packetCount)
{
    // Built apart, then appended: after a resize GCC cannot rule out
    // QByteArray's shared empty block, and warns of a store past its 24 bytes.
    unsigned char header[kdr::kFrameHeaderSize];
    le::storeI64(header + kdr::kFrameOffsetField, frameOffset);
    le::storeI64(header + kdr::kNextOffsetField, nextOffset);
    // The unnamed field is never read; non-zero bytes make sure of that.
    for (int i = 16; i < kdr::kPacketCountField; ++i)
        header[i] = static_cast<unsigned char>(0xe0 + i);
    le::storeU64(header + kdr::kPacketCountField, packetCount);
    data.append(reinterpret_cast<const char*>(header), kdr::kFrameHeaderSize);
}

// Steps of 7 from 0x33 give 0x33, 0x3a, 0x41 and so on, repeating only after 256 bytes. A count of
// zero leaves the array as it was.
void appendTrailing(QByteArray& data, qint64 count)
{
    const qint64 at = data.size();
    data.resize(byteCount(at + count));
    unsigned char* p = bytesAt(data, at);
    for (qint64 i = 0; i < count; ++i)
        p[i] = static_cast<unsigned char>(0x33 + i * 7);
}

// Builds `packets` whole packets at the end of `data`, taking point i of the
// frame from pointAt(i).
template <typename PointAt> void appendPackets(QByteArray& data, int packets, PointAt pointAt)
{
    // The whole block is sized once, before any pointer is taken. pointAt may grow other
    // containers but must not touch `data`, or `packet` would dangle.
    const qint64 at = data.size();
    data.resize(byteCount(at + qint64{packets} * kdr::kPacketSize));
    for (int k = 0; k < packets; ++k) {
        unsigned char* packet = bytesAt(data, at + qint64{k} * kdr::kPacketSize);
        fillPacketHeader(packet, k);
        for (int j = 0; j < kdr::kPointsPerPacket; ++j)
            storePoint(packet + kdr::kPacketHeaderSize + j * kdr::kPointSize,
                       pointAt(qint64{k} * kdr::kPointsPerPacket + j));
    }
}

// Sizes are added up in 64 bits and checked here before byteCount narrows them, since the narrow
// type may be int. The margin of 64 stays below the type's maximum.
void checkSize(qint64 size)
{
    if (size > qint64{std::numeric_limits<ByteCount>::max()} - 64)
        qFatal("RecordingWriter: a recording of %lld bytes does not fit in memory", static_cast<long long>(size));
}

} // namespace

RecordingWriter::RecordingWriter(int deviceCount)
{
    if (deviceCount < 0 || deviceCount > 255)
        qFatal("RecordingWriter: device count %d is not 0 to 255", deviceCount);
    // Zero filling supplies the rest of the signature field, because the copy below leaves out the
    // string's terminator.
    data = QByteArray(byteCount(kdr::kDeviceRecordsOffset + qint64{kdr::kDeviceRecordSize} * deviceCount), '\0');
    std::memcpy(data.data(), kdr::kSignature, std::strlen(kdr::kSignature));
    data[byteCount(kdr::kDeviceCountOffset)] = static_cast<char>(deviceCount);
    for (int r = 0; r < deviceCount; ++r) {
        unsigned char* record = bytesAt(data, kdr::kDeviceRecordsOffset + qint64{r} * kdr::kDeviceRecordSize);
        // The pattern runs on from one record to the next and wraps at 256, so a record read from
        // the wrong place shows different bytes.
        for (int i = 0; i < kdr::kDeviceRecordSize; ++i)
            record[i] = static_cast<unsigned char>(r * kdr::kDeviceRecordSize + i);
    }
}

RecordingWriter RecordingWriter::empty()
{
    RecordingWriter writer;
    writer.data.clear();
    return writer;
}

RecordingWriter& RecordingWriter::setSignatureField(const QByteArray& field)
{
    // Bytes added by this resize are not initialised, but the replace below covers all of them.
    if (data.size() < kdr::kSignatureFieldSize)
        data.resize(kdr::kSignatureFieldSize);
    QByteArray padded = field.left(kdr::kSignatureFieldSize);
    padded.append(QByteArray(kdr::kSignatureFieldSize - padded.size(), '\0'));
    // Old and new lengths are equal, so the device count and everything after it stay where they
    // are.
    data.replace(0, kdr::kSignatureFieldSize, padded);
    return *this;
}

TestPoint RecordingWriter::defaultPoint(std::int64_t index)
{
    TestPoint point;
    // x climbs from -1024 to 1023.75, y falls from 256 to -1244 and z cycles from -0.375 to 0.375,
    // each with its own period. Point 100 is (-999, 206, -0.125) with reflectivity 100.
    point.x = static_cast<float>(index % 8192) * 0.25f - 1024.0f;
    point.y = 256.0f - static_cast<float>(index % 3001) * 0.5f;
    point.z = static_cast<float>(index % 7) * 0.125f - 0.375f;
    point.reflectivity = static_cast<std::uint8_t>(index & 0xff);
    return point;
}

qint64 RecordingWriter::addFrame(int packets, int trailing, const std::function<TestPoint(std::int64_t)>& point)
{
    if (packets < 0 || trailing < 0)
        qFatal("RecordingWriter: negative packet count or trailing length");
    const qint64 frameOffset = data.size();
    const qint64 nextOffset = frameOffset + kdr::kFrameHeaderSize + qint64{packets} * kdr::kPacketSize + trailing;
    checkSize(nextOffset);
    data.reserve(byteCount(nextOffset));
    written.reserve(written.size() + packets * kdr::kPointsPerPacket);

    appendFrameHeader(data, frameOffset, nextOffset, static_cast<std::uint64_t>(packets));
    // Taken before the packets are built, because the lambda grows `written` with each point.
    // Adding i to the growing size instead would skip indexes.
    const std::int64_t first = written.size();
    appendPackets(data, packets, [&](qint64 i) {
        const TestPoint p = point ? point(first + i) : defaultPoint(first + i);
        written.append(p);
        return p;
    });
    appendTrailing(data, trailing);
    return frameOffset;
}

// The points pass through the other overload, which numbers them over the whole recording.
// Subtracting the count held before the call turns that number back into a position in
// framePoints; an empty list gives a frame without packets.
qint64 RecordingWriter::addFrame(const QVector<TestPoint>& framePoints, int trailing)
{
    if (framePoints.size() % kdr::kPointsPerPacket != 0)
        qFatal("RecordingWriter: %lld points do not fill whole packets",
               static_cast<long long>(framePoints.size()));
    const std::int64_t first = written.size();
    return addFrame(static_cast<int>(framePoints.size() / kdr::kPointsPerPacket), trailing,
                    [&](std::int64_t index) { return framePoints[byteCount(index - first)]; });
}

// The header values are stored as given, without comparing them with the real position or body.
// The filler points are not added to `written`, so they do not shift the numbering of later
// addFrame calls.
qint64 RecordingWriter::addRawFrame(std::int64_t frameOffset, std::int64_t nextOffset, std::uint64_t packetCount,
                                    qint64 bodyBytes)
{
    if (bodyBytes < 0)
        qFatal("RecordingWriter: negative body length");
    const qint64 position = data.size();
    checkSize(position + kdr::kFrameHeaderSize + bodyBytes);
    appendFrameHeader(data, frameOffset, nextOffset, packetCount);

    const qint64 bodyStart = data.size();
    // Rounds up so that a partial packet is built whole and then cut: 0 bytes need no packet, 1 to
    // 1319 need one, 1320 need two.
    const int wholePackets = int((bodyBytes + kdr::kPacketSize - 1) / kdr::kPacketSize);
    appendPackets(data, wholePackets, [](qint64 i) { return defaultPoint(i); });
    data.truncate(byteCount(bodyStart + bodyBytes));
    return position;
}

RecordingWriter& RecordingWriter::append(const QByteArray& bytes)
{
    checkSize(qint64{data.size()} + bytes.size());
    data.append(bytes);
    return *this;
}

// A length at or past the end changes nothing, and is compared before being narrowed. The list
// behind points() is not shortened, so points that were cut off still count in the numbering.
RecordingWriter& RecordingWriter::truncate(qint64 length)
{
    if (length < 0)
        qFatal("RecordingWriter: negative length");
    if (length < data.size())
        data.truncate(byteCount(length));
    return *this;
}

bool RecordingWriter::writeTo(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure, and flushing brings out errors that buffering would hide.
    // The error is read once more after closing, which can fail too.
    if (file.write(data) != data.size() || !file.flush())
        return false;
    file.close();
    return file.error() == QFileDevice::NoError;
}
