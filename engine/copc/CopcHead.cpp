#include "CopcHead.h"

#include "Las14Header.h"
#include "LasFormat.h"
#include "LittleEndian.h"
#include "laz/LazItems.h"

namespace copc {

namespace {

// The LAS 1.4 header of point format 7 as that format's own encoder writes it,
// with what a COPC file has beyond it: two VLRs ahead of the points, the
// compression bit, and the hierarchy as the only extended VLR.
void encodeHeader(unsigned char* h, const CopcHeadValues& values)
{
    Las14HeaderValues plain;
    plain.pointCount = values.pointCount;
    plain.extents = values.extents;
    encodeLas14Head(h, plain);
    le::storeU32(h + las::kPointDataOffsetField, kPointDataOffset);
    le::storeU32(h + las::kVlrCountField, kHeadVlrCount);
    h[las::kPointFormatField] |= laz::kCompressedFormatBit;
    le::storeU64(h + las::kEvlrOffsetField, values.evlrOffset);
    le::storeU32(h + las::kEvlrCountField, 1);
}

} // namespace

void encodeCopcHead(unsigned char* head, const CopcHeadValues& values)
{
    encodeHeader(head, values);
    encodeCopcInfoVlr(head + kInfoVlrOffset, values.info);
    laz::encodeLaszipVlr(head + kLaszipVlrOffset, laz::kFormat7Items, laz::kVariableChunkSize);
    le::storeU64(head + kPointDataOffset, values.chunkTableOffset);
}

} // namespace copc
