/*
 * Assembles test files in memory, so that a LAS and a LAZ file built from the same records and
 * header values can be set side by side. Both builders start from one header function and pass it
 * different point offsets, VLR counts and format bytes. The LAS builder then appends the raw
 * records; the LAZ builder appends a laszip VLR, the chunk table offset, the compressed chunks and
 * last the chunk table. No state is kept between calls.
 */
#pragma once

#include "LasFormat.h"
#include "LasHeader.h"
#include "LittleEndian.h"
#include "laz/LayeredChunk.h"
#include "laz/LayeredChunkCompressor.h"
#include "laz/LazFile.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// LAS 1.4 and LAZ 1.4 files of point format 7 records, as laz-perf reads
// them, for the codec's tests: the 375-byte header with the WKT bit of the
// global encoding set, legacy counts 0 and the 64-bit counts filled, every
// point the first of one return.
namespace las14 {

// Byte offsets past the 227 bytes of the older header. The fields adjoin: 227 + 8 = 235, 235 + 8 =
// 243, 243 + 4 = 247, 247 + 8 = 255, and 15 return counts of 8 bytes end at 375.
constexpr int kHeaderSize = 375;
constexpr int kWaveformField = 227;
constexpr int kFirstEvlrField = 235;
constexpr int kEvlrCountField = 243;
constexpr int kPointCountField = 247;
constexpr int kPointsByReturnField = 255;
constexpr std::uint16_t kWktBit = 1u << 4;

inline std::vector<unsigned char> header(const LasHeaderValues& values, std::uint64_t count,
                                         std::uint32_t pointOffset, std::uint32_t vlrCount, unsigned char format)
{
    LasHeaderBlock legacy{};
    encodeLasHeader(legacy, values);
    // The older header fills only the front; the zeros behind it stay wherever no later store
    // writes.
    std::vector<unsigned char> h(kHeaderSize, 0);
    std::copy(legacy.begin(), legacy.end(), h.begin());
    le::storeU16(h.data() + las::kGlobalEncodingField,
                 static_cast<std::uint16_t>(le::loadU16(h.data() + las::kGlobalEncodingField) | kWktBit));
    h[las::kVersionMinorField] = 4;
    le::storeU16(h.data() + las::kHeaderSizeField, kHeaderSize);
    le::storeU32(h.data() + las::kPointDataOffsetField, pointOffset);
    le::storeU32(h.data() + las::kVlrCountField, vlrCount);
    h[las::kPointFormatField] = format;
    le::storeU16(h.data() + las::kRecordLengthField, laz::kFormat7RecordSize);
    le::storeU32(h.data() + las::kPointCountField, 0);
    for (int i = 0; i < las::kReturnCountFields; ++i)
        le::storeU32(h.data() + las::kPointsByReturnField + 4 * i, 0);
    le::storeU64(h.data() + kWaveformField, 0);
    le::storeU64(h.data() + kFirstEvlrField, 0);
    le::storeU32(h.data() + kEvlrCountField, 0);
    le::storeU64(h.data() + kPointCountField, count);
    // Only the first of the 15 return counts is set, so their sum equals the point count.
    le::storeU64(h.data() + kPointsByReturnField, count);
    return h;
}

inline QByteArray bytesOf(const std::vector<unsigned char>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size()));
}

inline QByteArray lasFileOf(const std::vector<unsigned char>& records, const LasHeaderValues& values)
{
    const std::size_t count = records.size() / laz::kFormat7RecordSize;
    std::vector<unsigned char> file = header(values, count, kHeaderSize, 0, 7);
    file.insert(file.end(), records.begin(), records.end());
    return bytesOf(file);
}

// The LAZ file of the chunks, each the compressor's bytes for 50,000 records
// (the last for the rest). Empty when the compressor refuses a chunk.
inline QByteArray lazFileOf(const std::vector<unsigned char>& records, const LasHeaderValues& values,
                            std::vector<std::vector<unsigned char>>* chunksOut = nullptr)
{
    const std::size_t count = records.size() / laz::kFormat7RecordSize;
    const std::uint32_t pointOffset = kHeaderSize + laz::kVlrSize;
    std::vector<unsigned char> file = header(values, count, pointOffset, 1, 7 | laz::kCompressedFormatBit);
    // Makes room for the VLR and the table offset, whose value is known only once the chunks are
    // in place.
    file.resize(pointOffset + laz::kChunkTableOffsetSize);
    laz::encodeLaszipVlr(file.data() + kHeaderSize, laz::kFormat7Items);
    laz::LayeredChunkCompressor compressor;
    std::vector<std::uint32_t> chunkBytes;
    std::vector<unsigned char> chunk;
    // 120,000 records give chunks of 50,000, 50,000 and 20,000; with none the loop is skipped and
    // the table directly follows its offset.
    for (std::size_t first = 0; first < count; first += laz::kChunkSize) {
        const std::size_t n = std::min<std::size_t>(laz::kChunkSize, count - first);
        if (!compressor.compress(records.data() + first * laz::kFormat7RecordSize, n, chunk))
            return {};
        file.insert(file.end(), chunk.begin(), chunk.end());
        chunkBytes.push_back(static_cast<std::uint32_t>(chunk.size()));
        // Appended without clearing, so chunks before a refused one remain with the caller.
        if (chunksOut)
            chunksOut->push_back(chunk);
    }
    // Must run before the table is appended: the file's size is then the table's position.
    le::storeU64(file.data() + pointOffset, file.size());
    std::vector<unsigned char> table;
    laz::encodeChunkTable(chunkBytes, table);
    file.insert(file.end(), table.begin(), table.end());
    return bytesOf(file);
}

} // namespace las14
