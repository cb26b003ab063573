#pragma once

#include "LazItems.h"
#include "Point14Item.h"
#include "Rgb14Item.h"

#include <cstddef>

// The frame of a layered chunk of point format 7 records: the first record
// raw, its point count, then the byte size of each layer, point14's layers
// first and rgb14's last, then the layers in that order.
namespace laz {

constexpr int kFormat7RecordSize = kFormat7Items.recordSize();
static_assert(kFormat7RecordSize == 36, "point format 7 records are 36 bytes");
constexpr int kRgb14LayerIndex = kPoint14Layers;
constexpr int kFormat7Layers = kPoint14Layers + 1;
constexpr std::size_t kLayeredChunkFrameSize = kFormat7RecordSize + 4 + 4 * kFormat7Layers;

} // namespace laz
