#pragma once

#include "ArithmeticDecoder.h"
#include "ArithmeticEncoder.h"
#include "LazItems.h"
#include "Rgb12Compressor.h"

// The rgb14 item, version 3: the colour of a LAS 1.4 record in one layer of
// its own, coded as rgb12 codes it. The layer is kept only if some point's
// colour is not the previous one's or not a grey; without it, every point has
// the first point's colour.
namespace laz {

constexpr int kRgb14Size = kRgb14Item.size;
static_assert(kRgb14Size == kRgb12Size, "rgb14 holds the words rgb12 holds");

using Rgb14 = Rgb12;
using Rgb14Models = Rgb12Models;

struct Rgb14Layer {
    ArithmeticEncoder layer;
    bool changed = false;
};

LAZ_INLINE void compressRgb14(Rgb14Layer& layer, Rgb14Models& models, const Rgb14& last, const Rgb14& colour)
{
    layer.changed |= colour.red != last.red || colour.green != last.green || colour.blue != last.blue
        || colour.red != colour.green || colour.red != colour.blue;
    compressRgb12(layer.layer, models, last, colour);
}

// Replaces `c`, the previous point's colour, with the next one; `layer` is
// null when the chunk has no colour layer.
inline void decompressRgb14(ArithmeticDecoder* layer, Rgb14Models& models, Rgb14& c)
{
    if (layer)
        decompressRgb12(*layer, models, c);
}

} // namespace laz
