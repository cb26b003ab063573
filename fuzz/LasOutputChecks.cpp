#include "LasOutputChecks.h"

#include "LasFormat.h"
#include "LittleEndian.h"
#include "PointEncoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace las_checks {

namespace {

const unsigned char* bytesOf(const QByteArray& file)
{
    return reinterpret_cast<const unsigned char*>(file.constData());
}

std::string mismatch(const char* field, double found, double expected)
{
    return std::string(field) + " is " + std::to_string(found) + ", expected " + std::to_string(expected);
}

} // namespace

std::string checkLength(const QByteArray& file, std::uint32_t& records)
{
    const qint64 size = file.size();
    if (size < las::kHeaderSize || (size - las::kHeaderSize) % las::kPointRecordSize != 0)
        return "length " + std::to_string(size) + " is not 227 + 26 * n";
    const qint64 count = (size - las::kHeaderSize) / las::kPointRecordSize;
    if (count > std::numeric_limits<std::uint32_t>::max())
        return "more records than a LAS 1.2 header can count";
    records = static_cast<std::uint32_t>(count);
    return {};
}

std::string checkFinalised(const QByteArray& file)
{
    std::uint32_t records = 0;
    if (std::string problem = checkLength(file, records); !problem.empty())
        return problem;
    const unsigned char* h = bytesOf(file);
    if (std::memcmp(h + las::kSignatureField, "LASF", 4) != 0)
        return "no LASF signature";
    if (h[las::kVersionMajorField] != 1 || h[las::kVersionMinorField] != 2)
        return "version is not 1.2";
    if (le::loadU16(h + las::kHeaderSizeField) != las::kHeaderSize
        || le::loadU32(h + las::kPointDataOffsetField) != las::kHeaderSize)
        return "header size or point data offset is not 227";
    if (le::loadU32(h + las::kVlrCountField) != 0)
        return "variable length records announced";
    if (h[las::kPointFormatField] != 2 || le::loadU16(h + las::kRecordLengthField) != las::kPointRecordSize)
        return "not point format 2 with 26-byte records";
    if (le::loadU32(h + las::kPointCountField) != records)
        return mismatch("point count", le::loadU32(h + las::kPointCountField), records);
    for (int field : {las::kScaleXField, las::kScaleYField, las::kScaleZField}) {
        if (le::loadF64(h + field) != las::kScale)
            return mismatch("scale factor", le::loadF64(h + field), las::kScale);
    }

    // With no record every extent is 0.
    std::int32_t minimum[3] = {0, 0, 0};
    std::int32_t maximum[3] = {0, 0, 0};
    for (std::uint32_t i = 0; i < records; ++i) {
        const unsigned char* record = h + las::kHeaderSize + std::size_t{i} * las::kPointRecordSize;
        for (int axis = 0; axis < 3; ++axis) {
            const auto value = static_cast<std::int32_t>(le::loadU32(record + las::kRecordXField + 4 * axis));
            minimum[axis] = i == 0 ? value : std::min(minimum[axis], value);
            maximum[axis] = i == 0 ? value : std::max(maximum[axis], value);
        }
    }
    const struct {
        const char* name;
        int field;
        std::int32_t recordValue;
    } extents[] = {
        {"max X", las::kMaxXField, maximum[0]}, {"min X", las::kMinXField, minimum[0]},
        {"max Y", las::kMaxYField, maximum[1]}, {"min Y", las::kMinYField, minimum[1]},
        {"max Z", las::kMaxZField, maximum[2]}, {"min Z", las::kMinZField, minimum[2]},
    };
    for (const auto& extent : extents) {
        const double expected = static_cast<double>(extent.recordValue) * las::kScale;
        if (le::loadF64(h + extent.field) != expected)
            return mismatch(extent.name, le::loadF64(h + extent.field), expected);
    }
    return {};
}

std::string checkPlaceholder(const QByteArray& file)
{
    if (file.size() < las::kHeaderSize)
        return "shorter than the header";
    const unsigned char* h = bytesOf(file);
    if (std::any_of(h, h + las::kHeaderSize, [](unsigned char b) { return b != 0; }))
        return "header of an unfinished pass is not the zero placeholder";
    return {};
}

std::string checkRecords(const QByteArray& file)
{
    std::uint32_t records = 0;
    if (std::string problem = checkLength(file, records); !problem.empty())
        return problem;
    for (std::uint32_t i = 0; i < records; ++i) {
        const unsigned char* record = bytesOf(file) + las::kHeaderSize + std::size_t{i} * las::kPointRecordSize;
        const std::string which = "record " + std::to_string(i) + ": ";
        const std::uint16_t intensity = le::loadU16(record + las::kRecordIntensityField);
        if (intensity > 255)
            return which + "intensity above 255";
        if (record[las::kRecordReturnByteField] != las::kReturnByte)
            return which + "return byte is not 0x49";
        if (std::any_of(record + 15, record + 20, [](unsigned char b) { return b != 0; }))
            return which + "classification, scan angle, user data or source id not 0";
        const RampColour colour = rampColour(static_cast<std::uint8_t>(intensity));
        if (le::loadU16(record + las::kRecordRedField) != colour.red
            || le::loadU16(record + las::kRecordGreenField) != colour.green
            || le::loadU16(record + las::kRecordBlueField) != colour.blue)
            return which + "colour is not the ramp colour of its intensity";
    }
    return {};
}

} // namespace las_checks
