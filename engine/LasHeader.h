#pragma once

#include "LasFormat.h"
#include "PointExtents.h"

#include <array>
#include <cstdint>
#include <optional>

// What a header carries beyond its constant fields: the number of records and
// their extents in record units (thousandths of the recording's unit).
struct LasHeaderValues {
    std::uint64_t pointCount = 0;
    PointExtents extents;

    bool operator==(const LasHeaderValues& o) const { return pointCount == o.pointCount && extents == o.extents; }
};

// The six extents in the header's order (max X, min X, max Y, min Y, max Z,
// min Z) in record units; all 0 when no record was written.
std::array<double, 6> headerExtents(const LasHeaderValues& values);
std::array<double, 6> headerExtents(std::uint64_t pointCount, const PointExtents& extents);

// Fills a zeroed header image with the constant fields and `values`.
void encodeLasHeader(LasHeaderBlock& header, const LasHeaderValues& values);

// The values of a header as encodeLasHeader writes it, or nothing when a
// constant field differs (another signature, version, format or scale). The
// header of a compressed file, with its VLRs and format bit, decodes too.
std::optional<LasHeaderValues> decodeLasHeader(const LasHeaderBlock& header);

// The first 227 bytes, which a LAS 1.4 header shares with a 1.2 one: the
// fields they have alike, for records of `format` that start at
// `pointDataOffset`, behind `vlrCount` VLRs, with the `extents` headerExtents
// gives. The legacy point counts and the global encoding are left to the caller.
void encodeHeaderStart(unsigned char* header, const las::PointFormat& format, std::uint32_t pointDataOffset,
                       std::uint32_t vlrCount, const std::array<double, 6>& extents);

struct HeaderStart {
    std::uint32_t pointDataOffset = 0;
    std::uint32_t vlrCount = 0;
};

// Those fields as encodeHeaderStart writes them for `format` (a compressed
// file's format bit allowed) and `globalEncoding`, or nothing. With
// `pointCount` 0 the extents must be 0 and are left empty.
std::optional<HeaderStart> decodeHeaderStart(const unsigned char* header, const las::PointFormat& format,
                                             std::uint16_t globalEncoding, std::uint64_t pointCount,
                                             PointExtents& extents);
