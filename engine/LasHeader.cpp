/*
 * Translates between header values and the little-endian header bytes. encodeHeaderStart and
 * decodeHeaderStart handle the fields that LAS 1.2 and 1.4 share, driven by the same offset tables
 * so that both sides agree; the LAS 1.2 functions add the 32-bit counts around them. Encoding
 * stores only the non-zero fields and so relies on a zeroed buffer. Decoding is strict: a checked
 * field that differs gives nothing.
 */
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
// The order matches the array headerExtents returns, as encodeHeaderStart pairs the two by index.
constexpr ExtentField kExtentFields[6] = {
    {las::kMaxXField, &PointExtents::maxX}, {las::kMinXField, &PointExtents::minX},
    {las::kMaxYField, &PointExtents::maxY}, {las::kMinYField, &PointExtents::minY},
    {las::kMaxZField, &PointExtents::maxZ}, {las::kMinZField, &PointExtents::minZ},
};

// These stay zero: file source id, project id, system and software
// identifiers, creation day and year, and the three offsets.
struct ZeroField {
    int offset;
    int size;
};
// Only decoding uses this table; encoding gets these zeros from the buffer it is given.
constexpr ZeroField kZeroFields[] = {
    {las::kFileSourceIdField, 2},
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

std::array<double, 6> headerExtents(std::uint64_t pointCount, const PointExtents& extents)
{
    std::array<double, 6> fields{};
    // Without this, the members of an empty extent would reach the file as if they were
    // coordinates.
    if (pointCount == 0 || extents.isEmpty())
        return fields;
    // A double holds each 32-bit integer exactly, so nothing is lost before scaling.
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i] = extents.*kExtentFields[i].member;
    return fields;
}

std::array<double, 6> headerExtents(const LasHeaderValues& values)
{
    return headerExtents(values.pointCount, values.extents);
}

void encodeHeaderStart(unsigned char* h, const las::PointFormat& format, std::uint32_t pointDataOffset,
                       std::uint32_t vlrCount, const std::array<double, 6>& extents)
{
    std::memcpy(h + las::kSignatureField, kSignature, sizeof kSignature);
    h[las::kVersionMajorField] = 1;
    h[las::kVersionMinorField] = static_cast<unsigned char>(format.versionMinor);
    le::storeU16(h + las::kHeaderSizeField, static_cast<std::uint16_t>(format.headerSize));
    le::storeU32(h + las::kPointDataOffsetField, pointDataOffset);
    le::storeU32(h + las::kVlrCountField, vlrCount);
    h[las::kPointFormatField] = static_cast<unsigned char>(format.id);
    le::storeU16(h + las::kRecordLengthField, static_cast<std::uint16_t>(format.recordLength));
    for (int field : kScaleFields)
        le::storeF64(h + field, las::kScale);
    // Stored in scaled units: 1234 becomes about 1.234.
    for (std::size_t i = 0; i < extents.size(); ++i)
        le::storeF64(h + kExtentFields[i].offset, extents[i] * las::kScale);
}

std::optional<HeaderStart> decodeHeaderStart(const unsigned char* h, const las::PointFormat& format,
                                             std::uint16_t globalEncoding, std::uint64_t pointCount,
                                             PointExtents& extents)
{
    // A compressed file sets the format's top bit and has records behind its VLRs.
    HeaderStart start;
    start.pointDataOffset = le::loadU32(h + las::kPointDataOffsetField);
    start.vlrCount = le::loadU32(h + las::kVlrCountField);
    // The mask drops the compression bit, so 0x82 passes as format 2. The offset only has a lower
    // bound here because VLRs may lie in between; a caller that needs an exact offset checks the
    // one returned.
    if (std::memcmp(h + las::kSignatureField, kSignature, sizeof kSignature) != 0
        || h[las::kVersionMajorField] != 1 || h[las::kVersionMinorField] != format.versionMinor
        || le::loadU16(h + las::kHeaderSizeField) != format.headerSize
        || start.pointDataOffset < static_cast<std::uint32_t>(format.headerSize)
        || (h[las::kPointFormatField] & 0x7F) != format.id
        || le::loadU16(h + las::kRecordLengthField) != format.recordLength
        || le::loadU16(h + las::kGlobalEncodingField) != globalEncoding)
        return std::nullopt;
    for (const ZeroField& zero : kZeroFields) {
        if (std::any_of(h + zero.offset, h + zero.offset + zero.size, [](unsigned char b) { return b != 0; }))
            return std::nullopt;
    }
    for (int field : kScaleFields) {
        // An exact comparison works, as the stored bytes are those of this very constant.
        if (le::loadF64(h + field) != las::kScale)
            return std::nullopt;
    }
    // The caller's extents are overwritten from here on, so after a failure they may be partly
    // filled and must not be used.
    extents = PointExtents{};
    for (const ExtentField& extent : kExtentFields) {
        // Neither the product nor this quotient need be exact in binary; rounding brings a value
        // such as 1233.9999999 back to 1234.
        const double units = std::round(le::loadF64(h + extent.offset) / las::kScale);
        if (pointCount == 0) {
            // NaN differs from 0 too, so it is refused here as well.
            if (units != 0)
                return std::nullopt;
            continue;
        }
        // Written as a negated range so that NaN, which fails both comparisons, is refused. The
        // range must be tested before the cast, which is undefined for a value that does not fit.
        if (!(units >= std::numeric_limits<std::int32_t>::min()
              && units <= std::numeric_limits<std::int32_t>::max()))
            return std::nullopt;
        extents.*extent.member = static_cast<std::int32_t>(units);
    }
    return start;
}

void encodeLasHeader(LasHeaderBlock& header, const LasHeaderValues& values)
{
    unsigned char* h = header.data();
    // No VLRs, so the records start right behind the 227 bytes. The global encoding stays 0, which
    // is what decodeLasHeader asks for.
    encodeHeaderStart(h, las::kFormat2, las::kHeaderSize, 0, headerExtents(values));
    // The pass writes no more records than a 32-bit count holds into a 1.2 file.
    const auto count = static_cast<std::uint32_t>(values.pointCount);
    le::storeU32(h + las::kPointCountField, count);
    // Every record is return 1 of 1, so all are counted as first returns.
    le::storeU32(h + las::kPointsByReturnField, count);
}

std::optional<LasHeaderValues> decodeLasHeader(const LasHeaderBlock& header)
{
    const unsigned char* h = header.data();
    LasHeaderValues values;
    // Read first, because decodeHeaderStart needs the count to choose how it treats the extents.
    values.pointCount = le::loadU32(h + las::kPointCountField);
    // The returned offset and VLR count are only tested for presence and then dropped, which is
    // what lets a compressed file's header through.
    if (!decodeHeaderStart(h, las::kFormat2, 0, values.pointCount, values.extents))
        return std::nullopt;
    if (le::loadU32(h + las::kPointsByReturnField) != values.pointCount)
        return std::nullopt;
    // Returns 2 to 5 must be 0, since the first return already accounts for each record.
    for (int i = 1; i < las::kReturnCountFields; ++i) {
        if (le::loadU32(h + las::kPointsByReturnField + 4 * i) != 0)
            return std::nullopt;
    }
    return values;
}
