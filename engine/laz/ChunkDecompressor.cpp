/*
 * Rebuilds fixed-size point records from arithmetic-coded chunks, either from one chunk or from a
 * whole file held in memory. The whole-file path checks the header, decodes the chunk size table,
 * then walks the chunks from the preamble up to that table, handing each to the single-chunk path.
 * Every chunk starts with fresh models and its own raw first record, so no state passes from one
 * chunk to the next.
 */
#include "ChunkDecompressor.h"

#include "AdaptiveModels.h"
#include "ArithmeticDecoder.h"
#include "ArithmeticEncoder.h"
#include "LasFormat.h"
#include "LazFile.h"
#include "LittleEndian.h"
#include "Point10Compressor.h"
#include "Rgb12Compressor.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace laz {

namespace {

struct DecoderModels {
    Point10DecoderModels point;
    Rgb12Models colour;
};

void store(const Point10& p, const Rgb12& c, unsigned char* r)
{
    le::storeI32(r, p.x);
    le::storeI32(r + 4, p.y);
    le::storeI32(r + 8, p.z);
    le::storeU16(r + 12, p.intensity);
    r[14] = p.returnBits;
    r[15] = p.classification;
    r[16] = p.scanAngle;
    r[17] = p.userData;
    le::storeU16(r + 18, p.pointSource);
    le::storeU16(r + 20, c.red);
    le::storeU16(r + 22, c.green);
    le::storeU16(r + 24, c.blue);
}

} // namespace

bool decompressChunk(const unsigned char* bytes, std::size_t size, std::size_t count, unsigned char* records)
{
    if (count == 0)
        return true;
    if (size < static_cast<std::size_t>(las::kPointRecordSize))
        return false;
    // The raw first record is also the starting prediction: point and colour are then updated in
    // place, each record decoded from the one before.
    std::memcpy(records, bytes, las::kPointRecordSize);
    Point10 point = Point10::load(bytes);
    Rgb12 colour = Rgb12::load(bytes + kPoint10Size);
    auto models = std::make_unique<DecoderModels>();
    models->point.reset();
    models->colour.reset();
    ArithmeticDecoder decoder(bytes + las::kPointRecordSize, bytes + size);
    for (std::size_t i = 1; i < count; ++i) {
        decompressPoint10(decoder, models->point, point);
        decompressRgb12(decoder, models->colour, colour);
        store(point, colour, records + i * las::kPointRecordSize);
    }
    // Overrun is asked about only once, after the last record, so on false the output has already
    // been written to.
    return !decoder.overran();
}

bool decodeLazFile(const unsigned char* file, std::size_t size, std::vector<unsigned char>& records)
{
    records.clear();
    if (size < static_cast<std::size_t>(kPreambleSize) || std::memcmp(file, "LASF", 4) != 0
        || file[las::kPointFormatField] != (2 | kCompressedFormatBit)
        || le::loadU32(file + las::kPointDataOffsetField) != static_cast<std::uint32_t>(kPointDataOffset))
        return false;
    const std::uint32_t count = le::loadU32(file + las::kPointCountField);
    const std::uint64_t tableOffset = le::loadU64(file + kPointDataOffset);
    // The order matters: the unsigned subtraction cannot wrap once the offset is known to be
    // within the file. The 8 bytes are the table's two leading words.
    if (tableOffset < static_cast<std::uint64_t>(kPreambleSize) || tableOffset > size || size - tableOffset < 8)
        return false;
    const std::uint32_t chunks = le::loadU32(file + tableOffset + 4);
    // Rounds up in 64 bits so a count near the 32-bit limit cannot wrap; 100,001 points need 3
    // chunks of 50,000.
    if (le::loadU32(file + tableOffset) != 0 || chunks != (std::uint64_t{count} + kChunkSize - 1) / kChunkSize)
        return false;
    records.resize(std::size_t{count} * las::kPointRecordSize);
    if (chunks == 0)
        return true;
    std::vector<std::uint32_t> chunkBytes;
    {
        ArithmeticDecoder decoder(file + tableOffset + 8, file + size);
        auto sizes = std::make_unique<IntegerDecompressor<32, 2>>();
        sizes->reset();
        // Each size is coded as a difference from the one before it, the first from 0.
        std::uint32_t previous = 0;
        for (std::uint32_t i = 0; i < chunks; ++i) {
            previous
                = static_cast<std::uint32_t>(sizes->decompress(decoder, static_cast<std::int32_t>(previous), 1));
            chunkBytes.push_back(previous);
        }
        if (decoder.overran())
            return false;
    }
    std::uint64_t at = kPreambleSize;
    for (std::uint32_t i = 0; i < chunks; ++i) {
        // The running position never passes the table, so this subtraction cannot wrap either.
        if (chunkBytes[i] > tableOffset - at)
            return false;
        const std::size_t first = std::size_t{i} * kChunkSize;
        // Only the last chunk may be short: of 120,000 points, chunk 2 starts at 100,000 and holds
        // 20,000.
        const std::size_t n = std::min<std::size_t>(kChunkSize, count - first);
        if (!decompressChunk(file + at, chunkBytes[i], n, records.data() + first * las::kPointRecordSize))
            return false;
        at += chunkBytes[i];
    }
    // The chunks must fill the space up to the table exactly; a gap fails.
    return at == tableOffset;
}

} // namespace laz
