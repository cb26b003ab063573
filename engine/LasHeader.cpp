#include "LasFormat.h"

#include "LittleEndian.h"

#include <cstring>

void encodeLasHeader(LasHeaderBlock& header, const LasHeaderValues& values)
{
    unsigned char* h = header.data();
    const unsigned char signature[4] = {'L', 'A', 'S', 'F'};
    std::memcpy(h + las::kSignatureField, signature, sizeof signature);
    h[las::kVersionMajorField] = 1;
    h[las::kVersionMinorField] = 2;
    le::storeU16(h + las::kHeaderSizeField, las::kHeaderSize);
    le::storeU32(h + las::kPointDataOffsetField, las::kHeaderSize);
    le::storeU32(h + las::kVlrCountField, 0);
    h[las::kPointFormatField] = 2;
    le::storeU16(h + las::kRecordLengthField, las::kPointRecordSize);
    le::storeU32(h + las::kPointCountField, values.pointCount);
    le::storeF64(h + las::kScaleXField, las::kScale);
    le::storeF64(h + las::kScaleYField, las::kScale);
    le::storeF64(h + las::kScaleZField, las::kScale);
    le::storeF64(h + las::kMaxXField, values.maxX * las::kScale);
    le::storeF64(h + las::kMinXField, values.minX * las::kScale);
    le::storeF64(h + las::kMaxYField, values.maxY * las::kScale);
    le::storeF64(h + las::kMinYField, values.minY * las::kScale);
    le::storeF64(h + las::kMaxZField, values.maxZ * las::kScale);
    le::storeF64(h + las::kMinZField, values.minZ * las::kScale);
}
