#include "CopcHead.h"

#include "LasFormat.h"
#include "LasHeader.h"
#include "LittleEndian.h"
#include "laz/LayeredChunk.h"
#include "laz/LazItems.h"

#include <cstring>

namespace copc {

namespace {

// What LAS 1.4 adds behind the fields it shares with LAS 1.2.
constexpr int kWaveformOffsetField = 227;
constexpr int kEvlrOffsetField = 235;
constexpr int kEvlrCountField = 243;
constexpr int kPointCount64Field = 247;
constexpr int kPointsByReturn64Field = 255;
constexpr int kReturnCount64Fields = 15;
static_assert(kPointsByReturn64Field + 8 * kReturnCount64Fields == kLas14HeaderSize, "the header is 375 bytes");
// Formats 6 to 10 require the WKT bit of the global encoding.
constexpr std::uint16_t kWktEncodingBit = 0x10;
constexpr unsigned char kFormat7 = 7;

// The LAS 1.4 header of point format 7: the fields it shares with LAS 1.2 as
// that header's encoder writes them (signature, scale, extents), then those
// that differ and those it adds.
void encodeHeader(unsigned char* h, const CopcHeadValues& values)
{
    LasHeaderValues shared;
    // Any count but 0 has the extents written; the legacy count is cleared below.
    shared.pointCount = values.pointCount == 0 ? 0 : 1;
    shared.extents = values.extents;
    LasHeaderBlock legacy{};
    encodeLasHeader(legacy, shared);
    std::memset(h, 0, kLas14HeaderSize);
    std::memcpy(h, legacy.data(), legacy.size());
    le::storeU16(h + las::kGlobalEncodingField, kWktEncodingBit);
    h[las::kVersionMinorField] = 4;
    le::storeU16(h + las::kHeaderSizeField, kLas14HeaderSize);
    le::storeU32(h + las::kPointDataOffsetField, kPointDataOffset);
    le::storeU32(h + las::kVlrCountField, kHeadVlrCount);
    h[las::kPointFormatField] = kFormat7 | laz::kCompressedFormatBit;
    le::storeU16(h + las::kRecordLengthField, laz::kFormat7RecordSize);
    // The legacy counts stay 0: format 7 counts in 64 bits only.
    std::memset(h + las::kPointCountField, 0, 4 + 4 * las::kReturnCountFields);
    le::storeU64(h + kWaveformOffsetField, 0);
    le::storeU64(h + kEvlrOffsetField, values.evlrOffset);
    le::storeU32(h + kEvlrCountField, 1);
    le::storeU64(h + kPointCount64Field, values.pointCount);
    // Every record is return 1 of 1.
    le::storeU64(h + kPointsByReturn64Field, values.pointCount);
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
