#pragma once

#include "ArithmeticDecoder.h"
#include "ArithmeticEncoder.h"
#include "IntegerCompressor.h"
#include "ModelsByContext.h"

#include "LittleEndian.h"

#include <algorithm>
#include <cstdint>

// The point10 item, version 2: the first 20 bytes of a LAS point record (x, y,
// z, intensity, return bits, classification, scan angle, user data, point
// source), coded against the previous point of the chunk. Its encode and its
// decode.
namespace laz {

constexpr int kPoint10Size = 20;

struct Point10 {
    std::int32_t x, y, z;
    std::uint16_t intensity;
    std::uint8_t returnBits, classification, scanAngle, userData;
    std::uint16_t pointSource;

    static Point10 load(const unsigned char* p)
    {
        return {static_cast<std::int32_t>(le::loadU32(p)),
                static_cast<std::int32_t>(le::loadU32(p + 4)),
                static_cast<std::int32_t>(le::loadU32(p + 8)),
                le::loadU16(p + 12),
                p[14],
                p[15],
                p[16],
                p[17],
                le::loadU16(p + 18)};
    }
};

// The median of five values kept sorted: a new value displaces the largest
// while `high` is set and the smallest otherwise, and where it falls against
// the median sets `high` for the next, as LAZ defines it. Written without
// branches, which these data-dependent comparisons would mispredict.
struct StreamingMedian5 {
    std::int32_t values[5] = {0, 0, 0, 0, 0};
    bool high = true;

    std::int32_t get() const { return values[2]; }

    void add(std::int32_t v)
    {
        std::int32_t* s = values;
        // The four that stay, still sorted.
        const std::int32_t a0 = high ? s[0] : s[1];
        const std::int32_t a1 = high ? s[1] : s[2];
        const std::int32_t a2 = high ? s[2] : s[3];
        const std::int32_t a3 = high ? s[3] : s[4];
        const bool nextHigh = high ? v < s[2] : v <= s[2];
        s[0] = std::min(a0, v);
        s[1] = std::min(a1, std::max(a0, v));
        s[2] = std::min(a2, std::max(a1, v));
        s[3] = std::min(a3, std::max(a2, v));
        s[4] = std::max(a3, v);
        high = nextHigh;
    }
};

// 256 byte models, one per previous byte value.
using ByteModelsByContext = ModelsByContext<256, 256>;

// The models of a chunk's point10 items, over the integer coder of the side
// that uses them: IntegerCompressor where chunks are written and
// IntegerDecompressor where they are read, so that both start every chunk
// from the same models.
template <template <std::uint32_t, std::uint32_t> class IntegerCoder> struct Point10ModelsFor {
    SymbolModel<64> changedValues;
    SymbolModel<256> scanAngle[2];
    ByteModelsByContext returnBits, classification, userData;
    IntegerCoder<16, 4> intensity;
    IntegerCoder<16, 1> pointSource;
    IntegerCoder<32, 2> dx;
    IntegerCoder<32, 22> dy;
    IntegerCoder<32, 20> z;
    std::uint16_t lastIntensity[16];
    StreamingMedian5 xDiffMedian[16], yDiffMedian[16];
    std::int32_t lastHeight[8];

    void reset()
    {
        changedValues.reset(64);
        scanAngle[0].reset(256);
        scanAngle[1].reset(256);
        returnBits.reset();
        classification.reset();
        userData.reset();
        intensity.reset();
        pointSource.reset();
        dx.reset();
        dy.reset();
        z.reset();
        for (auto& v : lastIntensity)
            v = 0;
        for (auto& m : xDiffMedian)
            m = StreamingMedian5();
        for (auto& m : yDiffMedian)
            m = StreamingMedian5();
        for (auto& h : lastHeight)
            h = 0;
    }
};

using Point10Models = Point10ModelsFor<IntegerCompressor>;
using Point10DecoderModels = Point10ModelsFor<IntegerDecompressor>;

namespace point10 {

// Context of a (number of returns, return number) pair, completed for files
// that number their returns from 0 or swap the two.
constexpr std::uint8_t kReturnMap[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},    {13, 1, 2, 4, 7, 11, 11, 10},
    {12, 3, 4, 5, 8, 12, 12, 11},    {11, 6, 7, 8, 9, 13, 13, 12},   {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15},
};

// How far the return number is from the number of returns.
constexpr std::uint8_t kReturnLevel[8][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 1, 2, 3, 4, 5, 6}, {2, 1, 0, 1, 2, 3, 4, 5}, {3, 2, 1, 0, 1, 2, 3, 4},
    {4, 3, 2, 1, 0, 1, 2, 3}, {5, 4, 3, 2, 1, 0, 1, 2}, {6, 5, 4, 3, 2, 1, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0},
};

} // namespace point10

// The coordinates as the point10 and point14 items code them: x and y as
// differences from the median of the last differences in context `m`, z
// against `lastHeight`; the bit lengths of the x and y differences choose the
// contexts of y and z. Point14 codes z in an encoder of its own.
template <typename Models, typename Point>
LAZ_INLINE void compressCoordinates(ArithmeticEncoder& xy, ArithmeticEncoder& zEncoder, Models& models,
                                    const Point& last, const Point& point, std::uint32_t m,
                                    std::int32_t& lastHeight, std::uint32_t singleReturn)
{
    const auto dx
        = static_cast<std::int32_t>(static_cast<std::uint32_t>(point.x) - static_cast<std::uint32_t>(last.x));
    models.dx.compress(xy, models.xDiffMedian[m].get(), dx, singleReturn);
    models.xDiffMedian[m].add(dx);

    std::uint32_t kBits = models.dx.k();
    const auto dy
        = static_cast<std::int32_t>(static_cast<std::uint32_t>(point.y) - static_cast<std::uint32_t>(last.y));
    models.dy.compress(xy, models.yDiffMedian[m].get(), dy, singleReturn + (kBits < 20 ? (kBits & ~1u) : 20));
    models.yDiffMedian[m].add(dy);

    kBits = (models.dx.k() + models.dy.k()) / 2;
    models.z.compress(zEncoder, lastHeight, point.z, singleReturn + (kBits < 18 ? (kBits & ~1u) : 18));
    lastHeight = point.z;
}

// The reading side of compressCoordinates, over `p` the previous point; z is
// left as it is when `zDecoder` is null (a chunk without the z layer).
template <typename Models, typename Point>
inline void decompressCoordinates(ArithmeticDecoder& xy, ArithmeticDecoder* zDecoder, Models& models, Point& p,
                                  std::uint32_t m, std::int32_t& lastHeight, std::uint32_t singleReturn)
{
    const std::int32_t dx = models.dx.decompress(xy, models.xDiffMedian[m].get(), singleReturn);
    p.x = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.x) + static_cast<std::uint32_t>(dx));
    models.xDiffMedian[m].add(dx);
    std::uint32_t kBits = models.dx.k();
    const std::int32_t dy
        = models.dy.decompress(xy, models.yDiffMedian[m].get(), singleReturn + (kBits < 20 ? (kBits & ~1u) : 20));
    p.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(p.y) + static_cast<std::uint32_t>(dy));
    models.yDiffMedian[m].add(dy);
    if (!zDecoder)
        return;
    kBits = (models.dx.k() + models.dy.k()) / 2;
    p.z = models.z.decompress(*zDecoder, lastHeight, singleReturn + (kBits < 18 ? (kBits & ~1u) : 18));
    lastHeight = p.z;
}

LAZ_INLINE void compressPoint10(ArithmeticEncoder& encoder, Point10Models& models, const Point10& last,
                                const Point10& point)
{
    const std::uint32_t returnNumber = point.returnBits & 7u;
    const std::uint32_t returnCount = (point.returnBits >> 3) & 7u;
    const std::uint32_t m = point10::kReturnMap[returnCount][returnNumber];
    const std::uint32_t l = point10::kReturnLevel[returnCount][returnNumber];
    const std::uint32_t singleReturn = returnCount == 1 ? 1 : 0;

    const std::uint32_t changed = (std::uint32_t(last.returnBits != point.returnBits) << 5)
        | (std::uint32_t(models.lastIntensity[m] != point.intensity) << 4)
        | (std::uint32_t(last.classification != point.classification) << 3)
        | (std::uint32_t(last.scanAngle != point.scanAngle) << 2)
        | (std::uint32_t(last.userData != point.userData) << 1)
        | std::uint32_t(last.pointSource != point.pointSource);
    encoder.encodeSymbol(models.changedValues, changed);
    if (changed != 0) {
        if (changed & (1u << 5))
            encoder.encodeSymbol(models.returnBits.at(last.returnBits), point.returnBits);
        if (changed & (1u << 4)) {
            models.intensity.compress(encoder, models.lastIntensity[m], point.intensity, m < 3 ? m : 3);
            models.lastIntensity[m] = point.intensity;
        }
        if (changed & (1u << 3))
            encoder.encodeSymbol(models.classification.at(last.classification), point.classification);
        if (changed & (1u << 2))
            encoder.encodeSymbol(models.scanAngle[(point.returnBits >> 6) & 1u],
                                 static_cast<std::uint8_t>(point.scanAngle - last.scanAngle));
        if (changed & (1u << 1))
            encoder.encodeSymbol(models.userData.at(last.userData), point.userData);
        if (changed & 1u)
            models.pointSource.compress(encoder, last.pointSource, point.pointSource, 0);
    }

    compressCoordinates(encoder, encoder, models, last, point, m, models.lastHeight[l], singleReturn);
}

// Replaces `p`, the chunk's previous point, with the next one.
inline void decompressPoint10(ArithmeticDecoder& decoder, Point10DecoderModels& models, Point10& p)
{
    const std::uint32_t changed = decoder.decodeSymbol(models.changedValues);
    if (changed & (1u << 5))
        p.returnBits = static_cast<std::uint8_t>(decoder.decodeSymbol(models.returnBits.at(p.returnBits)));
    const std::uint32_t returnNumber = p.returnBits & 7u;
    const std::uint32_t returnCount = (p.returnBits >> 3) & 7u;
    const std::uint32_t m = point10::kReturnMap[returnCount][returnNumber];
    const std::uint32_t l = point10::kReturnLevel[returnCount][returnNumber];
    const std::uint32_t singleReturn = returnCount == 1 ? 1 : 0;
    if (changed & (1u << 4)) {
        models.lastIntensity[m] = static_cast<std::uint16_t>(
            models.intensity.decompress(decoder, models.lastIntensity[m], m < 3 ? m : 3));
    }
    p.intensity = models.lastIntensity[m];
    if (changed & (1u << 3))
        p.classification
            = static_cast<std::uint8_t>(decoder.decodeSymbol(models.classification.at(p.classification)));
    if (changed & (1u << 2))
        p.scanAngle = static_cast<std::uint8_t>(
            p.scanAngle + decoder.decodeSymbol(models.scanAngle[(p.returnBits >> 6) & 1u]));
    if (changed & (1u << 1))
        p.userData = static_cast<std::uint8_t>(decoder.decodeSymbol(models.userData.at(p.userData)));
    if (changed & 1u)
        p.pointSource = static_cast<std::uint16_t>(models.pointSource.decompress(decoder, p.pointSource, 0));

    decompressCoordinates(decoder, &decoder, models, p, m, models.lastHeight[l], singleReturn);
}

} // namespace laz
