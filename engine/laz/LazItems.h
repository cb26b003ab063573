#pragma once

#include "LasFormat.h"

#include <array>
#include <cstdint>

// The items a LAZ point record is made of, as the laszip VLR lists them: the
// VLR writer, the chunk encoders and their decoders read these rows, so that
// an item's type, size and version are stated once.
namespace laz {

struct LazItem {
    std::uint16_t type;
    std::uint16_t size;
    std::uint16_t version;
};

// A point format's compressor and its items, in record order, and the LAS
// point format the file's header describes.
struct LazItemList {
    const las::PointFormat* format;
    std::uint16_t compressor;
    std::array<LazItem, 2> items;

    constexpr int recordSize() const { return items[0].size + items[1].size; }
};

// Compressor 2 codes every item of a point in one arithmetic stream; 3 codes
// each field group of a chunk in a layer of its own.
constexpr std::uint16_t kPointwiseChunked = 2;
constexpr std::uint16_t kLayeredChunked = 3;

constexpr LazItem kPoint10Item{6, 20, 2};
constexpr LazItem kRgb12Item{8, 6, 2};
constexpr LazItem kPoint14Item{10, 30, 3};
constexpr LazItem kRgb14Item{11, 6, 3};

// Point format 2: point10 and rgb12.
constexpr LazItemList kFormat2Items{&las::kFormat2, kPointwiseChunked, {kPoint10Item, kRgb12Item}};
// Point format 7: point14 and rgb14.
constexpr LazItemList kFormat7Items{&las::kFormat7, kLayeredChunked, {kPoint14Item, kRgb14Item}};

} // namespace laz
