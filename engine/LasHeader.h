#pragma once

#include "LasFormat.h"
#include "PointExtents.h"

#include <cstdint>
#include <optional>

// What a header carries beyond its constant fields: the number of records and
// their extents in record units (thousandths of the recording's unit).
struct LasHeaderValues {
    std::uint32_t pointCount = 0;
    PointExtents extents;

    bool operator==(const LasHeaderValues& o) const { return pointCount == o.pointCount && extents == o.extents; }
};

// The six extents in the header's order (max X, min X, max Y, min Y, max Z,
// min Z) in record units; all 0 when no record was written.
std::array<double, 6> headerExtents(const LasHeaderValues& values);

// Fills a zeroed header image with the constant fields and `values`.
void encodeLasHeader(LasHeaderBlock& header, const LasHeaderValues& values);

// The values of a header as encodeLasHeader writes it, or nothing when a
// constant field differs (another signature, version, format or scale). The
// header of a compressed file, with its VLRs and format bit, decodes too.
std::optional<LasHeaderValues> decodeLasHeader(const LasHeaderBlock& header);
