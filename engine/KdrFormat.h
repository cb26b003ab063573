#pragma once

#include <QtGlobal>

#include <array>
#include <cstdint>

// Layout of a .kdr recording: a 24-byte signature field, a device count byte,
// that many 58-byte device records, then a chain of frames. Each frame is a
// 32-byte header followed by packets of 1319 bytes (a 19-byte packet header and
// 100 points of 13 bytes); up to 1318 unused bytes may follow the packets.
namespace kdr {

constexpr char kSignature[] = "ardun_tech";
constexpr int kSignatureFieldSize = 24;
constexpr qint64 kDeviceCountOffset = 24;
constexpr qint64 kDeviceRecordsOffset = 25;
constexpr int kDeviceRecordSize = 58;

constexpr int kFrameHeaderSize = 32;
constexpr int kFrameOffsetField = 0;
constexpr int kNextOffsetField = 8;
constexpr int kPacketCountField = 24;

constexpr int kPacketSize = 1319;
constexpr int kPacketHeaderSize = 19;
constexpr int kPointsPerPacket = 100;
constexpr int kPointSize = 13;
constexpr int kPointReflectivityField = 12;

} // namespace kdr

// One indexed frame: where it starts, its length including the frame header,
// and its packet count (the low 32 bits of the header's count).
struct FrameIndexEntry {
    qint64 offset = 0;
    qint64 size = 0;
    qint32 packetCount = 0;
};

// A device record, kept byte for byte and never interpreted.
using DeviceRecord = std::array<unsigned char, kdr::kDeviceRecordSize>;
