#include "CopcHead.h"

#include "Las14Header.h"
#include "LasFormat.h"
#include "LittleEndian.h"
#include "laz/LazItems.h"

#include <cstring>
#include <vector>

namespace copc {

namespace {

// The LAS 1.4 header of point format 7 as that format's own encoder writes it,
// with what a COPC file has beyond it: its VLRs ahead of the points, the
// compression bit, and the hierarchy as the only extended VLR. The WKT record,
// when there is one, is that encoder's too, moved behind the laszip VLR, as
// the info VLR must come first.
void encodeHeader(unsigned char* h, const CopcHeadValues& values)
{
    Las14HeaderValues plain;
    plain.pointCount = values.pointCount;
    plain.extents = values.extents;
    plain.wkt = values.wkt;
    std::vector<unsigned char> las14(static_cast<std::size_t>(las14HeadSize(values.wkt)));
    encodeLas14Head(las14.data(), plain);
    std::memcpy(h, las14.data(), kLas14HeaderSize);
    std::memcpy(h + kPointDataOffset, las14.data() + kLas14HeaderSize, las14.size() - kLas14HeaderSize);
    const auto headSize = static_cast<std::uint32_t>(copcHeadSize(values.wkt));
    le::storeU32(h + las::kPointDataOffsetField, headSize - laz::kChunkTableOffsetSize);
    le::storeU32(h + las::kVlrCountField, kHeadVlrCount + (values.wkt.isEmpty() ? 0 : 1));
    h[las::kPointFormatField] |= laz::kCompressedFormatBit;
    le::storeU64(h + las::kEvlrOffsetField, values.evlrOffset);
    le::storeU32(h + las::kEvlrCountField, 1);
}

} // namespace

std::int64_t copcHeadSize(const QByteArray& wkt)
{
    return kHeadSize + las14HeadSize(wkt) - kLas14HeaderSize;
}

void encodeCopcHead(unsigned char* head, const CopcHeadValues& values)
{
    encodeHeader(head, values);
    encodeCopcInfoVlr(head + kInfoVlrOffset, values.info);
    laz::encodeLaszipVlr(head + kLaszipVlrOffset, laz::kFormat7Items, laz::kVariableChunkSize);
    le::storeU64(head + copcHeadSize(values.wkt) - laz::kChunkTableOffsetSize, values.chunkTableOffset);
}

} // namespace copc
