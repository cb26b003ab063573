#include "LayeredChunkCompressor.h"

#include "ArithmeticEncoder.h"
#include "LayeredChunk.h"
#include "LittleEndian.h"

#include <cstdint>
#include <cstring>

namespace laz {

namespace {

// The most coding calls a point makes in each layer, in the layers' order:
// the change mask, return count and number, then x and y at up to four calls
// each; z; classification; flags; intensity; scan angle; user data; point
// source; a GPS time switching sequence and then coded in full; rgb.
constexpr std::size_t kMaxCallsPerPoint[kFormat7Layers] = {12, 4, 1, 1, 3, 3, 1, 3, 8, 7};
constexpr std::size_t kFinishBytes = 8;

// A layer's buffer, sized for the worst case of the chunk so that coding
// never checks for room; its pages are touched only as far as it is written.
struct LayerBuffer {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t capacity = 0;

    unsigned char* reserve(std::size_t size)
    {
        if (size > capacity) {
            bytes.reset(new unsigned char[size]);
            capacity = size;
        }
        return bytes.get();
    }
};

} // namespace

struct LayeredChunkState {
    Point14Models point;
    Rgb14Models colour;
    LayerBuffer buffers[kFormat7Layers];
};

LayeredChunkCompressor::LayeredChunkCompressor()
    : state(std::make_unique<LayeredChunkState>())
{
}

LayeredChunkCompressor::~LayeredChunkCompressor() = default;

bool LayeredChunkCompressor::compress(const unsigned char* records, std::size_t count,
                                      std::vector<unsigned char>& out)
{
    out.clear();
    if (count == 0)
        return true;
    LayeredChunkState& s = *state;
    unsigned char* start[kFormat7Layers];
    for (int i = 0; i < kFormat7Layers; ++i)
        start[i] = s.buffers[i].reserve(count * kMaxCallsPerPoint[i] * kMaxBytesPerCall + kFinishBytes);

    Point14 last = Point14::load(records);
    Rgb14 lastColour = Rgb14::load(records + kPoint14Size);
    s.point.reset(last);
    s.colour.reset();
    Point14Layers layers{{ArithmeticEncoder(start[kXyLayer]), ArithmeticEncoder(start[kZLayer]),
                          ArithmeticEncoder(start[kClassificationLayer]), ArithmeticEncoder(start[kFlagsLayer]),
                          ArithmeticEncoder(start[kIntensityLayer]), ArithmeticEncoder(start[kScanAngleLayer]),
                          ArithmeticEncoder(start[kUserDataLayer]), ArithmeticEncoder(start[kPointSourceLayer]),
                          ArithmeticEncoder(start[kGpsTimeLayer])}};
    layers.changed[kXyLayer] = layers.changed[kZLayer] = true;
    Rgb14Layer colourLayer{ArithmeticEncoder(start[kRgb14LayerIndex])};

    std::uint32_t channels = last.scannerChannel();
    const unsigned char* record = records + kFormat7RecordSize;
    for (std::size_t i = 1; i < count; ++i, record += kFormat7RecordSize) {
        const Point14 point = Point14::load(record);
        const Rgb14 colour = Rgb14::load(record + kPoint14Size);
        compressPoint14(layers, s.point, last, point, EarlierRecords{records, i, kFormat7RecordSize});
        compressRgb14(colourLayer, s.colour, lastColour, colour);
        channels |= point.scannerChannel();
        last = point;
        lastColour = colour;
    }
    if (channels != 0)
        return false;

    std::uint32_t sizes[kFormat7Layers] = {};
    std::size_t total = kLayeredChunkFrameSize;
    for (int i = 0; i < kFormat7Layers; ++i) {
        ArithmeticEncoder& encoder = i == kRgb14LayerIndex ? colourLayer.layer : layers.layer[i];
        const bool kept = i == kRgb14LayerIndex ? colourLayer.changed : layers.changed[i];
        if (!kept)
            continue;
        encoder.finish();
        sizes[i] = static_cast<std::uint32_t>(encoder.next() - start[i]);
        total += sizes[i];
    }
    out.resize(total);
    unsigned char* p = out.data();
    std::memcpy(p, records, kFormat7RecordSize);
    le::storeU32(p + kFormat7RecordSize, static_cast<std::uint32_t>(count));
    p += kFormat7RecordSize + 4;
    for (const std::uint32_t size : sizes) {
        le::storeU32(p, size);
        p += 4;
    }
    for (int i = 0; i < kFormat7Layers; ++i) {
        if (sizes[i] != 0)
            std::memcpy(p, start[i], sizes[i]);
        p += sizes[i];
    }
    return true;
}

} // namespace laz
