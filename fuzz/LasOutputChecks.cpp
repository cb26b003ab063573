/*
 * Judges the bytes of a LAS file held in memory and describes the first deviation it meets, or
 * returns an empty string. checkFinalised() and checkRecords() start with checkLength(), whose
 * record count bounds their loops to whole records. checkPlaceholder() looks at the header alone.
 * The checks share no state and can be called in any order.
 */
#include "LasOutputChecks.h"

#include "LasFormat.h"
#include "LasHeader.h"
#include "LittleEndian.h"
#include "PointEncoder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

namespace las_checks {

namespace {

const unsigned char* bytesOf(const QByteArray& file)
{
    return reinterpret_cast<const unsigned char*>(file.constData());
}

// std::to_string prints a double with six decimals, so a count of 5 reads "5.000000".
std::string mismatch(const char* field, double found, double expected)
{
    return std::string(field) + " is " + std::to_string(found) + ", expected " + std::to_string(expected);
}

} // namespace

std::string checkLength(const QByteArray& file, std::uint32_t& records)
{
    const qint64 size = file.size();
    // The lower bound is tested on its own because the remainder can miss a short file: 201 bytes
    // give -26, which divides evenly and would count as -1 records.
    if (size < las::kHeaderSize || (size - las::kHeaderSize) % las::kPointRecordSize != 0)
        return "length " + std::to_string(size) + " is not 227 + 26 * n";
    const qint64 count = (size - las::kHeaderSize) / las::kPointRecordSize;
    // Must come before the cast below, which would turn 2^32 records into 0.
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
    LasHeaderBlock header{};
    std::memcpy(header.data(), h, header.size());
    const std::optional<LasHeaderValues> values = decodeLasHeader(header);
    if (!values)
        return "the header does not decode as a LAS 1.2 header of point format 2";
    if (le::loadU32(h + las::kPointDataOffsetField) != las::kHeaderSize
        || le::loadU32(h + las::kVlrCountField) != 0 || h[las::kPointFormatField] != 2)
        return "variable length records or a compressed format announced";
    if (values->pointCount != records)
        return mismatch("point count", static_cast<double>(values->pointCount), records);

    // Widened from the stored integers of every record. With no records the loop does not run, and
    // the header has to hold the extents of a fresh PointExtents.
    PointExtents extents;
    for (std::uint32_t i = 0; i < records; ++i) {
        const unsigned char* record = h + las::kHeaderSize + std::size_t{i} * las::kPointRecordSize;
        extents.widen(le::loadI32(record + las::kRecordXField), le::loadI32(record + las::kRecordYField),
                      le::loadI32(record + las::kRecordZField));
    }
    if (values->extents != extents)
        return "header extents are not the extents of the records";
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
        // The ramp is looked up with a byte, so without this test an intensity of 256 would be
        // compared with the colour of 0.
        if (intensity > 255)
            return which + "intensity above 255";
        if (record[las::kRecordReturnByteField] != las::kReturnByte)
            return which + "return byte is not 0x49";
        // Covers bytes 15 to 19, between the return byte and the colour; the end pointer is
        // exclusive.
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
