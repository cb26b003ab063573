#include "ChunkCompressor.h"

#include "LasFormat.h"
#include "Point10Compressor.h"
#include "Rgb12Compressor.h"

#include <cstring>

namespace laz {

struct ChunkModels {
    Point10Models point;
    Rgb12Models colour;
};

namespace {

// Coding calls for one record: point10 at most 23, rgb12 at most 7.
constexpr std::size_t kMaxPointBytes = 30 * kMaxBytesPerCall;
constexpr std::size_t kFinishBytes = 8;
static_assert(las::kPointRecordSize == kPoint10Size + kRgb12Size, "format 2 is point10 then rgb12");

// The chunk loop, inlined into one function per instruction set. Whatever it
// does not inline it calls in its plain build, which runs everywhere.
LAZ_INLINE void compressRecords(ChunkModels& m, const unsigned char* records, std::size_t count,
                                std::vector<unsigned char>& out)
{
    // Most chunks shrink to a fifth; the buffer grows between points when
    // they do not, up to past the raw size for noise.
    out.resize(count * las::kPointRecordSize / 4 + las::kPointRecordSize + kMaxPointBytes + kFinishBytes);
    std::memcpy(out.data(), records, las::kPointRecordSize);

    m.point.reset();
    m.colour.reset();
    Point10 lastPoint = Point10::load(records);
    Rgb12 lastColour = Rgb12::load(records + kPoint10Size);

    ArithmeticEncoder encoder(out.data() + las::kPointRecordSize);
    const unsigned char* record = records + las::kPointRecordSize;
    for (std::size_t i = 1; i < count; ++i, record += las::kPointRecordSize) {
        const std::size_t used = static_cast<std::size_t>(encoder.next() - out.data());
        if (out.size() - used < kMaxPointBytes + kFinishBytes) {
            out.resize(out.size() + out.size() / 2);
            encoder.moveTo(out.data() + las::kPointRecordSize);
        }
        const Point10 point = Point10::load(record);
        const Rgb12 colour = Rgb12::load(record + kPoint10Size);
        compressPoint10(encoder, m.point, lastPoint, point);
        compressRgb12(encoder, m.colour, lastColour, colour);
        lastPoint = point;
        lastColour = colour;
    }
    encoder.finish();
    out.resize(static_cast<std::size_t>(encoder.next() - out.data()));
}

void compressPlain(ChunkModels& m, const unsigned char* records, std::size_t count,
                   std::vector<unsigned char>& out)
{
    compressRecords(m, records, count, out);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define LAZ_HAS_V3_PATH 1
__attribute__((target("arch=x86-64-v3"))) void compressV3(ChunkModels& m, const unsigned char* records,
                                                          std::size_t count, std::vector<unsigned char>& out)
{
    compressRecords(m, records, count, out);
}
#endif

} // namespace

ChunkCompressor::ChunkCompressor()
    : models(std::make_unique<ChunkModels>())
{
}

ChunkCompressor::~ChunkCompressor() = default;

void ChunkCompressor::compress(const unsigned char* records, std::size_t count, std::vector<unsigned char>& out,
                               CompressionPath path)
{
    out.clear();
    if (count == 0)
        return;
#ifdef LAZ_HAS_V3_PATH
    if (path == CompressionPath::X86_64_V3 && processorRuns(path)) {
        compressV3(*models, records, count, out);
        return;
    }
#endif
    compressPlain(*models, records, count, out);
}

} // namespace laz
