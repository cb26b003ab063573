#pragma once

#include "CopcInfo.h"
#include "LasFormat.h"
#include "PointExtents.h"
#include "laz/LazFile.h"

#include <QByteArray>

#include <cstdint>

// The start of a COPC file, up to its first chunk: the 375-byte LAS 1.4
// header, the info VLR, the laszip VLR (the layered compressor of point format
// 7, variable chunks), the WKT coordinate system record when there is one, and
// the offset of the chunk table.
namespace copc {

constexpr int kLas14HeaderSize = las::kFormat7.headerSize;
constexpr int kInfoVlrOffset = kLas14HeaderSize;
constexpr int kLaszipVlrOffset = kInfoVlrOffset + kInfoVlrSize;
constexpr int kPointDataOffset = kLaszipVlrOffset + laz::kVlrSize;
// Without a WKT record.
constexpr int kHeadSize = kPointDataOffset + laz::kChunkTableOffsetSize;
constexpr int kHeadVlrCount = 2;

struct CopcHeadValues {
    std::uint64_t pointCount = 0;
    // In record units; the header's extents are 0 without a point.
    PointExtents extents;
    std::uint64_t chunkTableOffset = 0;
    // Where the hierarchy's extended VLR starts; it is the only one.
    std::uint64_t evlrOffset = 0;
    CopcInfo info;
    // The WKT text, without its terminating null; empty for no record.
    QByteArray wkt;
};

// Bytes from the start of the file to the first chunk.
std::int64_t copcHeadSize(const QByteArray& wkt);

// Writes copcHeadSize(values.wkt) bytes at `head`.
void encodeCopcHead(unsigned char* head, const CopcHeadValues& values);

} // namespace copc
