#include "LasHeader.h"

#include "LittleEndian.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

const unsigned char kSignature[4] = {'L', 'A', 'S', 'F'};

// The extent fields in file order, each with its member of PointExtents.
struct ExtentField {
    int offset;
    std::int32_t PointExtents::*member;
};
constexpr ExtentField kExtentFields[6] = {
    {las::kMaxXField, &PointExtents::maxX}, {las::kMinXField, &PointExtents::minX},
    {las::kMaxYField, &PointExtents::maxY}, {las::kMinYField, &PointExtents::minY},
    {las::kMaxZField, &PointExtents::maxZ}, {las::kMinZField, &PointExtents::minZ},
};

// These stay zero: file source id, global encoding, project id, system and
// software identifiers, creation day and year, and the three offsets.
struct ZeroField {
    int offset;
    int size;
};
constexpr ZeroField kZeroFields[] = {
    {las::kFileSourceIdField, 2},
    {las::kGlobalEncodingField, 2},
    {las::kProjectIdField, las::kProjectIdSize},
    {las::kSystemIdField, las::kIdentifierSize},
    {las::kSoftwareField, las::kIdentifierSize},
    {las::kCreationDayField, 2},
    {las::kCreationYearField, 2},
    {las::kOffsetXField, 8},
    {las::kOffsetYField, 8},
    {las::kOffsetZField, 8},
};

constexpr int kScaleFields[3] = {las::kScaleXField, las::kScaleYField, las::kScaleZField};

} // namespace

std::array<double, 6> headerExtents(const LasHeaderValues& values)
{
    std::array<double, 6> extents{};
    if (values.pointCount == 0 || values.extents.isEmpty())
        return extents;
    for (std::size_t i = 0; i < extents.size(); ++i)
        extents[i] = values.extents.*kExtentFields[i].member;
    return extents;
}

void encodeLasHeader(LasHeaderBlock& header, const LasHeaderValues& values)
{
    unsigned char* h = header.data();
    std::memcpy(h + las::kSignatureField, kSignature, sizeof kSignature);
    h[las::kVersionMajorField] = 1;
    h[las::kVersionMinorField] = 2;
    le::storeU16(h + las::kHeaderSizeField, las::kHeaderSize);
    le::storeU32(h + las::kPointDataOffsetField, las::kHeaderSize);
    le::storeU32(h + las::kVlrCountField, 0);
    h[las::kPointFormatField] = 2;
    le::storeU16(h + las::kRecordLengthField, las::kPointRecordSize);
    le::storeU32(h + las::kPointCountField, values.pointCount);
    // Every record is return 1 of 1, so all are counted as first returns.
    le::storeU32(h + las::kPointsByReturnField, values.pointCount);
    for (int field : kScaleFields)
        le::storeF64(h + field, las::kScale);
    const std::array<double, 6> extents = headerExtents(values);
    for (std::size_t i = 0; i < extents.size(); ++i)
        le::storeF64(h + kExtentFields[i].offset, extents[i] * las::kScale);
}

std::optional<LasHeaderValues> decodeLasHeader(const LasHeaderBlock& header)
{
    const unsigned char* h = header.data();
    // A compressed file sets the format's top bit and has records behind its VLRs.
    if (std::memcmp(h + las::kSignatureField, kSignature, sizeof kSignature) != 0
        || h[las::kVersionMajorField] != 1 || h[las::kVersionMinorField] != 2
        || le::loadU16(h + las::kHeaderSizeField) != las::kHeaderSize
        || le::loadU32(h + las::kPointDataOffsetField) < las::kHeaderSize
        || (h[las::kPointFormatField] & 0x7F) != 2
        || le::loadU16(h + las::kRecordLengthField) != las::kPointRecordSize)
        return std::nullopt;
    for (const ZeroField& zero : kZeroFields) {
        if (std::any_of(h + zero.offset, h + zero.offset + zero.size, [](unsigned char b) { return b != 0; }))
            return std::nullopt;
    }
    for (int field : kScaleFields) {
        if (le::loadF64(h + field) != las::kScale)
            return std::nullopt;
    }
    LasHeaderValues values;
    values.pointCount = le::loadU32(h + las::kPointCountField);
    if (le::loadU32(h + las::kPointsByReturnField) != values.pointCount)
        return std::nullopt;
    for (int i = 1; i < las::kReturnCountFields; ++i) {
        if (le::loadU32(h + las::kPointsByReturnField + 4 * i) != 0)
            return std::nullopt;
    }
    if (values.pointCount == 0)
        return values;
    for (const ExtentField& extent : kExtentFields) {
        const double units = std::round(le::loadF64(h + extent.offset) / las::kScale);
        if (!(units >= std::numeric_limits<std::int32_t>::min()
              && units <= std::numeric_limits<std::int32_t>::max()))
            return std::nullopt;
        values.extents.*extent.member = static_cast<std::int32_t>(units);
    }
    return values;
}
