/*
 * Decodes a chunk whose fields are split into separately coded layers, each with its own byte
 * range and arithmetic decoder. The frame's size list is turned into ranges first, then every
 * record draws on all the present layers in step, predicted from the record before it.
 */
#include "LayeredChunkDecompressor.h"

#include "ArithmeticDecoder.h"
#include "LayeredChunk.h"
#include "LittleEndian.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace laz {

namespace {

struct DecoderModels {
    Point14DecoderModels point;
    Rgb14Models colour;
};

} // namespace

bool decompressLayeredChunk(const unsigned char* bytes, std::size_t size, std::size_t count,
                            unsigned char* records)
{
    if (count == 0)
        return true;
    // The stored count may exceed the one asked for, which lets a caller decode just the beginning
    // of a chunk.
    if (size < kLayeredChunkFrameSize || le::loadU32(bytes + kFormat7RecordSize) < count)
        return false;
    const unsigned char* layerStart[kFormat7Layers];
    const unsigned char* layerEnd[kFormat7Layers];
    std::size_t at = kLayeredChunkFrameSize;
    for (int i = 0; i < kFormat7Layers; ++i) {
        const std::uint32_t layerSize = le::loadU32(bytes + kFormat7RecordSize + 4 + 4 * i);
        // Checked before advancing, so the position stays within the chunk and the subtraction
        // cannot wrap.
        if (layerSize > size - at)
            return false;
        layerStart[i] = bytes + at;
        at += layerSize;
        layerEnd[i] = bytes + at;
    }
    std::memcpy(records, bytes, kFormat7RecordSize);
    Point14 point = Point14::load(bytes);
    Rgb14 colour = Rgb14::load(bytes + kPoint14Size);
    if (point.scannerChannel() != 0)
        return false;
    auto models = std::make_unique<DecoderModels>();
    models->point.reset(point);
    models->colour.reset();
    const auto reader = [&](int i) { return ArithmeticDecoder(layerStart[i], layerEnd[i]); };
    Point14Readers layers{{reader(kXyLayer), reader(kZLayer), reader(kClassificationLayer), reader(kFlagsLayer),
                           reader(kIntensityLayer), reader(kScanAngleLayer), reader(kUserDataLayer),
                           reader(kPointSourceLayer), reader(kGpsTimeLayer)},
                          {}};
    // A size of 0 marks a layer the compressor left out because its field never changed.
    for (int i = 0; i < kPoint14Layers; ++i)
        layers.present[i] = layerStart[i] != layerEnd[i];
    // The compressor always keeps the xy layer, which carries each point's change mask; a single
    // record is raw and needs no layer.
    if (count > 1 && !layers.present[kXyLayer])
        return false;
    ArithmeticDecoder colourReader = reader(kRgb14LayerIndex);
    // A null pointer tells the colour decoder that its layer is absent.
    ArithmeticDecoder* colourLayer
        = layerStart[kRgb14LayerIndex] != layerEnd[kRgb14LayerIndex] ? &colourReader : nullptr;
    for (std::size_t i = 1; i < count; ++i) {
        // A failure here leaves the earlier records already written.
        if (!decompressPoint14(layers, models->point, point))
            return false;
        decompressRgb14(colourLayer, models->colour, colour);
        unsigned char* r = records + i * kFormat7RecordSize;
        point.store(r);
        le::storeU16(r + kPoint14Size, colour.red);
        le::storeU16(r + kPoint14Size + 2, colour.green);
        le::storeU16(r + kPoint14Size + 4, colour.blue);
    }
    // Only layers that are present count towards an overrun, and they are asked after the last
    // record.
    for (int i = 0; i < kPoint14Layers; ++i)
        if (layers.present[i] && layers.layer[i].overran())
            return false;
    return !(colourLayer && colourLayer->overran());
}

} // namespace laz
