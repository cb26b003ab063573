#pragma once

#include "LasFormat.h"
#include "LittleEndian.h"
#include "laz/LazFile.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// The chunk table offset at `pointData` and the table it points to: version
// 0, one entry per 50,000 points, after the chunks.
inline QString chunkTableFault(const QByteArray& laz, std::uint32_t pointData, std::size_t count)
{
    const auto* z = reinterpret_cast<const unsigned char*>(laz.constData());
    const std::uint64_t table = le::loadU64(z + pointData);
    if (table < pointData + 8 || table + 8 > static_cast<std::uint64_t>(laz.size()))
        return QStringLiteral("chunk table offset %1").arg(table);
    const std::uint32_t chunks = le::loadU32(z + table + 4);
    if (le::loadU32(z + table) != 0 || chunks != (count + 49999) / 50000)
        return QStringLiteral("chunk table version %1, %2 chunks").arg(le::loadU32(z + table)).arg(chunks);
    if (count == 0 && table + 8 != static_cast<std::uint64_t>(laz.size()))
        return QStringLiteral("bytes after an empty chunk table");
    return {};
}

// What the file says about itself, read without decoding any point: the header
// must be the LAS header but for the three fields that locate the points, and
// the chunk table must follow the chunks with one entry per 50,000 points.
inline QString layoutFault(const QByteArray& laz, const QByteArray& las, std::size_t count)
{
    if (laz.size() < laz::kPreambleSize + 8)
        return QStringLiteral("file of %1 bytes").arg(laz.size());
    const auto* z = reinterpret_cast<const unsigned char*>(laz.constData());
    const auto* s = reinterpret_cast<const unsigned char*>(las.constData());
    for (int at = 0; at < las::kHeaderSize; ++at) {
        const bool locating
            = (at >= las::kPointDataOffsetField && at < las::kVlrCountField + 4) || at == las::kPointFormatField;
        if (!locating && z[at] != s[at])
            return QStringLiteral("header byte %1 differs from LAS").arg(at);
    }
    if (le::loadU32(z + las::kPointDataOffsetField) != 327 || le::loadU32(z + las::kVlrCountField) != 1
        || z[las::kPointFormatField] != 0x82)
        return QStringLiteral("point data offset, VLR count or format byte");
    if (QByteArray(laz.constData() + 229, 16) != QByteArray("laszip encoded\0\0", 16)
        || le::loadU16(z + 245) != 22204 || le::loadU16(z + 247) != 46)
        return QStringLiteral("VLR header");
    const unsigned char* item = z + 227 + 54;
    if (le::loadU16(item) != 2 || le::loadU32(item + 12) != 50000 || le::loadU16(item + 32) != 2
        || le::loadU16(item + 34) != 6 || le::loadU16(item + 36) != 20 || le::loadU16(item + 38) != 2
        || le::loadU16(item + 40) != 8 || le::loadU16(item + 42) != 6 || le::loadU16(item + 44) != 2)
        return QStringLiteral("VLR items");
    return chunkTableFault(laz, 327, count);
}

// The same for a LAZ 1.4 file beside its LAS 1.4 file: the LAS file's head
// (header and WKT record) but for the fields that locate the points, then the
// laszip VLR of the layered compressor with point14 and rgb14, version 3.
inline QString layout14Fault(const QByteArray& laz, const QByteArray& las, std::size_t count)
{
    const auto* z = reinterpret_cast<const unsigned char*>(laz.constData());
    const auto* s = reinterpret_cast<const unsigned char*>(las.constData());
    if (las.size() < 375 || laz.size() < 375)
        return QStringLiteral("file of %1 bytes").arg(laz.size());
    const std::uint32_t lasOffset = le::loadU32(s + las::kPointDataOffsetField);
    const std::uint32_t offset = lasOffset + 100;
    if (static_cast<std::uint32_t>(laz.size()) < offset + 16)
        return QStringLiteral("file of %1 bytes").arg(laz.size());
    for (std::uint32_t at = 0; at < lasOffset; ++at) {
        const bool locating
            = (at >= las::kPointDataOffsetField && at < las::kVlrCountField + 4) || at == las::kPointFormatField;
        if (!locating && z[at] != s[at])
            return QStringLiteral("head byte %1 differs from LAS 1.4").arg(at);
    }
    if (le::loadU32(z + las::kPointDataOffsetField) != offset
        || le::loadU32(z + las::kVlrCountField) != le::loadU32(s + las::kVlrCountField) + 1
        || z[las::kPointFormatField] != 0x87)
        return QStringLiteral("point data offset, VLR count or format byte");
    const unsigned char* vlr = z + lasOffset;
    if (QByteArray(reinterpret_cast<const char*>(vlr) + 2, 16) != QByteArray("laszip encoded\0\0", 16)
        || le::loadU16(vlr + 18) != 22204 || le::loadU16(vlr + 20) != 46)
        return QStringLiteral("VLR header");
    const unsigned char* item = vlr + 54;
    if (le::loadU16(item) != 3 || le::loadU32(item + 12) != 50000 || le::loadU16(item + 32) != 2
        || le::loadU16(item + 34) != 10 || le::loadU16(item + 36) != 30 || le::loadU16(item + 38) != 3
        || le::loadU16(item + 40) != 11 || le::loadU16(item + 42) != 6 || le::loadU16(item + 44) != 3)
        return QStringLiteral("VLR items");
    return chunkTableFault(laz, offset, count);
}
