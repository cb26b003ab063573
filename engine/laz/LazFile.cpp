/*
 * Writes the fixed parts of a LAZ file around its compressed chunks and, in encodeLazFile, puts a
 * whole file together. The preamble is the LAS header, its records, the laszip VLR and the offset
 * of the chunk table; the table itself goes after the last chunk. Since the preamble holds that
 * offset, it can be encoded only once the size of all the chunks is known. The functions share no
 * state: each writes into a buffer of its caller.
 */
#include "LazFile.h"

#include "ArithmeticEncoder.h"
#include "ChunkCompressor.h"
#include "IntegerCompressor.h"
#include "Las14Header.h"
#include "LittleEndian.h"

#include <cstring>
#include <memory>

namespace laz {

namespace {

constexpr std::uint16_t kArithmeticCoder = 0;
// Contexts of the table's integer coder. Byte sizes use context 1 even in a table without point
// counts, where context 0 stays unused.
constexpr std::uint32_t kPointCountContext = 0;
constexpr std::uint32_t kByteSizeContext = 1;

// A chunk table; with `chunkPoints`, one whose entries also give the chunks'
// point counts.
void encodeTable(const std::vector<std::uint32_t>* chunkPoints, const std::vector<std::uint32_t>& chunkBytes,
                 std::vector<unsigned char>& out)
{
    // Each value costs at most three coding calls.
    const std::size_t values = chunkBytes.size() * (chunkPoints ? 2 : 1);
    out.assign(8 + values * 3 * kMaxBytesPerCall + 8, 0);
    le::storeU32(out.data(), 0);
    le::storeU32(out.data() + 4, static_cast<std::uint32_t>(chunkBytes.size()));
    if (chunkBytes.empty()) {
        out.resize(8);
        return;
    }
    // The encoder writes through a raw pointer into `out`, so the vector keeps its worst-case size
    // until the coding has finished.
    ArithmeticEncoder encoder(out.data() + 8);
    auto coder = std::make_unique<IntegerCompressor<32, 2>>();
    coder->reset();
    // The first entry is coded against 0. Byte sizes 900 and 950 are thus coded as 900 predicted
    // from 0, then 950 predicted from 900.
    std::uint32_t previousPoints = 0;
    std::uint32_t previousBytes = 0;
    for (std::size_t i = 0; i < chunkBytes.size(); ++i) {
        if (chunkPoints) {
            const std::uint32_t points = (*chunkPoints)[i];
            coder->compress(encoder, static_cast<std::int32_t>(previousPoints), static_cast<std::int32_t>(points),
                            kPointCountContext);
            previousPoints = points;
        }
        coder->compress(encoder, static_cast<std::int32_t>(previousBytes),
                        static_cast<std::int32_t>(chunkBytes[i]), kByteSizeContext);
        previousBytes = chunkBytes[i];
    }
    encoder.finish();
    // next() marks the end of the coded bytes only after finish(); the unused room behind it is
    // cut off.
    out.resize(static_cast<std::size_t>(encoder.next() - out.data()));
}

} // namespace

void encodeLaszipVlr(unsigned char* v, const LazItemList& list, std::uint32_t chunkSize)
{
    // Clearing all 100 bytes first also pads the two text fields with zeros, as their copies leave
    // out the terminator.
    std::memset(v, 0, kVlrSize);
    const char userId[] = "laszip encoded";
    std::memcpy(v + 2, userId, sizeof userId - 1);
    le::storeU16(v + 18, kVlrRecordId);
    le::storeU16(v + 20, kVlrPayloadSize);
    const char description[] = "KdrToLas";
    std::memcpy(v + 22, description, sizeof description - 1);

    unsigned char* p = v + kVlrHeaderSize;
    le::storeU16(p + 0, list.compressor);
    le::storeU16(p + 2, kArithmeticCoder);
    // The LASzip version whose format this is: 3.4 revision 3.
    p[4] = 3;
    p[5] = 4;
    le::storeU16(p + 6, 3);
    le::storeU32(p + 8, 0);
    le::storeU32(p + 12, chunkSize);
    // No special extended VLRs: count and offset are -1.
    le::storeI64(p + 16, -1);
    le::storeI64(p + 24, -1);
    le::storeU16(p + 32, kVlrItemCount);
    // Each item takes six bytes: the first starts at payload offset 34, the second at 40, and the
    // payload ends at 46.
    for (int i = 0; i < kVlrItemCount; ++i) {
        const LazItem& item = list.items[static_cast<std::size_t>(i)];
        le::storeU16(p + 34 + 6 * i, item.type);
        le::storeU16(p + 36 + 6 * i, item.size);
        le::storeU16(p + 38 + 6 * i, item.version);
    }
}

std::size_t preambleSize(const LazItemList& list, const QByteArray& wkt)
{
    const std::int64_t head = list.format->versionMinor == 4 ? las14HeadSize(wkt) : list.format->headerSize;
    return static_cast<std::size_t>(head) + kVlrSize + kChunkTableOffsetSize;
}

void encodePreamble(unsigned char* preamble, const LazItemList& list, const LasHeaderValues& values,
                    const QByteArray& wkt, std::uint64_t chunkTableOffset)
{
    // Taken back from preambleSize, so that the VLR's position and the size callers reserve cannot
    // drift apart.
    const std::size_t head = preambleSize(list, wkt) - kVlrSize - kChunkTableOffsetSize;
    if (list.format->versionMinor == 4) {
        Las14HeaderValues head14;
        head14.pointCount = values.pointCount;
        head14.extents = values.extents;
        head14.wkt = wkt;
        encodeLas14Head(preamble, head14);
    } else {
        LasHeaderBlock header{};
        encodeLasHeader(header, values);
        std::memcpy(preamble, header.data(), header.size());
    }
    // The laszip VLR follows the head's own records.
    le::storeU32(preamble + las::kPointDataOffsetField, static_cast<std::uint32_t>(head + kVlrSize));
    // Adds the laszip VLR to the count the head encoder has just stored, so this must come after
    // the head is written.
    le::storeU32(preamble + las::kVlrCountField, le::loadU32(preamble + las::kVlrCountField) + 1);
    // Setting only the top bit keeps the format number readable: 2 becomes 0x82 and 7 becomes
    // 0x87.
    preamble[las::kPointFormatField] |= kCompressedFormatBit;
    encodeLaszipVlr(preamble + head, list);
    le::storeU64(preamble + head + kVlrSize, chunkTableOffset);
}

void encodePreamble(LazPreamble& preamble, const LasHeaderValues& values, std::uint64_t chunkTableOffset)
{
    encodePreamble(preamble.data(), kFormat2Items, values, QByteArray(), chunkTableOffset);
}

void encodeChunkTable(const std::vector<std::uint32_t>& chunkBytes, std::vector<unsigned char>& out)
{
    encodeTable(nullptr, chunkBytes, out);
}

// Both vectors need the same length, as one index runs through them.
void encodeVariableChunkTable(const std::vector<std::uint32_t>& chunkPoints,
                              const std::vector<std::uint32_t>& chunkBytes, std::vector<unsigned char>& out)
{
    encodeTable(&chunkPoints, chunkBytes, out);
}

std::vector<unsigned char> encodeLazFile(const unsigned char* records, std::size_t count,
                                         const LasHeaderValues& values, CompressionPath path)
{
    // Room for the preamble comes first, so that file.size() is a true file offset from the start.
    std::vector<unsigned char> file(kPreambleSize);
    std::vector<std::uint32_t> chunkBytes;
    std::vector<unsigned char> chunk;
    ChunkCompressor compressor;
    for (std::size_t first = 0; first < count; first += kChunkSize) {
        // The last chunk takes what is left: 120000 records give chunks of 50000, 50000 and 20000.
        const std::size_t n = count - first < kChunkSize ? count - first : kChunkSize;
        compressor.compress(records + first * las::kPointRecordSize, n, chunk, path);
        file.insert(file.end(), chunk.begin(), chunk.end());
        chunkBytes.push_back(static_cast<std::uint32_t>(chunk.size()));
    }
    LazPreamble preamble;
    // The size is read before the table is appended, which makes it the table's offset. With no
    // records it equals kPreambleSize, and an eight-byte table follows.
    encodePreamble(preamble, values, file.size());
    std::memcpy(file.data(), preamble.data(), preamble.size());
    std::vector<unsigned char> table;
    encodeChunkTable(chunkBytes, table);
    file.insert(file.end(), table.begin(), table.end());
    return file;
}

} // namespace laz
