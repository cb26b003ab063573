#pragma once

#include "RecordHeaders.h"

#include <cstdint>
#include <optional>

// The COPC info VLR (user id "copc", record 1): where the octree's cube lies,
// its root spacing, where the hierarchy's first page is, and the range of GPS
// times. It is the file's first VLR, right behind the 375-byte header.
namespace copc {

constexpr char kCopcUserId[] = "copc";
constexpr std::uint16_t kInfoRecordId = 1;
constexpr std::uint16_t kHierarchyRecordId = 1000;
constexpr int kInfoSize = 160;
constexpr int kInfoVlrSize = kVlrHeaderSize + kInfoSize;

struct CopcInfo {
    // In the file's coordinates (scaled and offset), as are the half size
    // (centre to each face of the root's cube) and the root's spacing.
    double centreX = 0, centreY = 0, centreZ = 0;
    double halfSize = 0;
    double spacing = 0;
    // From the start of the file, and in bytes.
    std::uint64_t rootHierarchyOffset = 0;
    std::uint64_t rootHierarchySize = 0;
    double gpsTimeMinimum = 0, gpsTimeMaximum = 0;

    bool operator==(const CopcInfo& o) const;
};

// The 160 bytes of the record's body; its reserved tail is zero.
void encodeCopcInfo(unsigned char* body, const CopcInfo& info);
// The body's values, or nothing when a reserved byte is not 0.
std::optional<CopcInfo> decodeCopcInfo(const unsigned char* body);

// The whole VLR, header and body, kInfoVlrSize bytes.
void encodeCopcInfoVlr(unsigned char* vlr, const CopcInfo& info);
// Its values, or nothing when the header is not that of the info VLR.
std::optional<CopcInfo> decodeCopcInfoVlr(const unsigned char* vlr);

} // namespace copc
