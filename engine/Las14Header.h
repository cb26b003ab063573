#pragma once

#include "LasFormat.h"
#include "PointExtents.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

// The head of a LAS 1.4 file with point format 7: the 375-byte header, then
// the OGC WKT coordinate system record when there is one, then the records.
struct Las14HeaderValues {
    std::uint64_t pointCount = 0;
    // In record units; ignored (and written as 0) without a point.
    PointExtents extents;
    // The WKT text, without its terminating null; empty for no record.
    QByteArray wkt;

    bool operator==(const Las14HeaderValues& o) const
    {
        return pointCount == o.pointCount && (pointCount == 0 || extents == o.extents) && wkt == o.wkt;
    }
};

// Bytes from the start of the file to the first record.
std::int64_t las14HeadSize(const QByteArray& wkt);

// Writes the head that `values` describe into `head`, which holds
// las14HeadSize(values.wkt) bytes. The WKT text must not be longer than
// las::kMaxWktBytes nor hold a null.
void encodeLas14Head(unsigned char* head, const Las14HeaderValues& values);

// The values of a head as encodeLas14Head writes it, or nothing when a field
// differs from what it writes. `head` holds `length` bytes from the start of
// the file: the header, and the WKT record when the header announces one.
std::optional<Las14HeaderValues> decodeLas14Head(const unsigned char* head, std::int64_t length);
