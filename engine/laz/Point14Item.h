#pragma once

#include "AdaptiveModels.h"
#include "ArithmeticDecoder.h"
#include "ArithmeticEncoder.h"
#include "IntegerCompressor.h"
#include "LazItems.h"
#include "ModelsByContext.h"
#include "Point10Compressor.h"

#include "LittleEndian.h"

#include <cstddef>
#include <cstdint>

// The point14 item, version 3: the first 30 bytes of a LAS 1.4 point record
// (formats 6 to 10), coded against the previous point of the chunk with each
// field group in a layer of its own, so that a reader can skip the groups it
// does not want and a group that never changes in a chunk costs no bytes.
// Written for single-scanner files: every record's scanner channel is 0.
namespace laz {

constexpr int kPoint14Size = kPoint14Item.size;

// The layers in the order the chunk stores their sizes and bytes.
enum Point14Layer : int {
    kXyLayer,
    kZLayer,
    kClassificationLayer,
    kFlagsLayer,
    kIntensityLayer,
    kScanAngleLayer,
    kUserDataLayer,
    kPointSourceLayer,
    kGpsTimeLayer,
    kPoint14Layers
};

struct Point14 {
    std::int32_t x, y, z;
    std::uint16_t intensity;
    // Return number in the low four bits, number of returns in the high four.
    std::uint8_t returns;
    // Classification flags (bits 0-3), scanner channel (4-5), scan direction
    // flag (6), edge of flight line (7).
    std::uint8_t flags;
    std::uint8_t classification, userData;
    std::int16_t scanAngle;
    std::uint16_t pointSource;
    // The GPS time's bits: the coder works on the double's integer image.
    std::uint64_t gpsTime;

    std::uint32_t returnNumber() const { return returns & 15u; }
    std::uint32_t returnCount() const { return returns >> 4; }
    std::uint32_t scannerChannel() const { return (flags >> 4) & 3u; }
    // The flags without the scanner channel, as the flags layer codes them:
    // edge of flight line, scan direction, then the four classification flags.
    std::uint32_t codedFlags() const { return ((flags >> 2) & 0x30u) | (flags & 0x0Fu); }

    static Point14 load(const unsigned char* p)
    {
        return {le::loadI32(p),
                le::loadI32(p + 4),
                le::loadI32(p + 8),
                le::loadU16(p + 12),
                p[14],
                p[15],
                p[16],
                p[17],
                static_cast<std::int16_t>(le::loadU16(p + 18)),
                le::loadU16(p + 20),
                le::loadU64(p + 22)};
    }

    void store(unsigned char* p) const
    {
        le::storeI32(p, x);
        le::storeI32(p + 4, y);
        le::storeI32(p + 8, z);
        le::storeU16(p + 12, intensity);
        p[14] = returns;
        p[15] = flags;
        p[16] = classification;
        p[17] = userData;
        le::storeU16(p + 18, static_cast<std::uint16_t>(scanAngle));
        le::storeU16(p + 20, pointSource);
        le::storeU64(p + 22, gpsTime);
    }
};

namespace point14 {

// Context of a (number of returns, return number) pair for the coordinates.
constexpr std::uint8_t kReturnMap[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5}, {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3}, {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
};

// Context of the pair for the height: how far the return number is from the
// number of returns, at most 7.
constexpr std::uint32_t returnLevel(std::uint32_t count, std::uint32_t number)
{
    const std::uint32_t distance = count > number ? count - number : number - count;
    return distance < 7 ? distance : 7;
}

// First return (2) and last return (1) of a point, 3 for a single return.
constexpr std::uint32_t returnPosition(std::uint32_t count, std::uint32_t number)
{
    return (number == 1 ? 2u : 0u) | (number >= count ? 1u : 0u);
}

// Symbols of the GPS time's multiplier model: multiples 1 to 499 of the last
// difference, 500 for larger ones, 501 to 510 for negative ones, 511 for a
// time coded in full and 512 to 514 for a switch to another time sequence.
constexpr std::int32_t kGpsTimeMulti = 500;
constexpr std::int32_t kGpsTimeMultiMinus = -10;
constexpr std::uint32_t kGpsTimeCodedInFull = static_cast<std::uint32_t>(kGpsTimeMulti - kGpsTimeMultiMinus + 1);
constexpr std::uint32_t kGpsTimeMultiSymbols = kGpsTimeCodedInFull + 4;

inline bool fitsIn32(std::int64_t v)
{
    return v == static_cast<std::int32_t>(v);
}

inline std::int32_t times(std::int32_t multiple, std::int32_t v)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(multiple) * static_cast<std::uint32_t>(v));
}

// The multiple of the last difference nearest to the current one, in single
// precision as LAZ computes it; ratios past the 32-bit range saturate.
inline std::int32_t nearestMultiple(std::int32_t difference, std::int32_t lastDifference)
{
    const float ratio = static_cast<float>(difference) / static_cast<float>(lastDifference);
    const float rounded = ratio >= 0 ? ratio + 0.5f : ratio - 0.5f;
    if (rounded >= 2147483647.0f)
        return 2147483647;
    if (rounded <= -2147483648.0f)
        return -2147483647 - 1;
    return static_cast<std::int32_t>(rounded);
}

// The context of the changed-values symbol: whether the last point was the
// first and whether the last of its pulse, and whether its GPS time changed.
inline std::uint32_t changedValuesContext(std::uint32_t lastNumber, std::uint32_t lastCount, bool gpsTimeChanged)
{
    return (lastNumber == 1 ? 1u : 0u) | (lastNumber >= lastCount ? 2u : 0u) | (gpsTimeChanged ? 4u : 0u);
}

} // namespace point14

// Up to four interleaved sequences of GPS times (as pulses of several
// scanners in one file have), each with its last time and difference.
struct GpsTimeHistory {
    std::uint32_t last = 0;
    std::uint32_t next = 0;
    std::uint64_t time[4] = {};
    std::int32_t difference[4] = {};
    std::int32_t extremes[4] = {};
};

// The models of a chunk's point14 items over the integer coder of the side
// that uses them, as for point10.
template <template <std::uint32_t, std::uint32_t> class IntegerCoder> struct Point14ModelsFor {
    SymbolModel<128> changedValues[8];
    ModelsByContext<16, 16> returnCount, returnNumber;
    SymbolModel<13> returnNumberGpsSame;
    IntegerCoder<32, 2> dx;
    IntegerCoder<32, 22> dy;
    IntegerCoder<32, 20> z;
    ModelsByContext<64, 256> classification;
    ModelsByContext<64, 64> flags;
    ModelsByContext<64, 256> userData;
    IntegerCoder<16, 4> intensity;
    IntegerCoder<16, 2> scanAngle;
    IntegerCoder<16, 1> pointSource;
    SymbolModel<point14::kGpsTimeMultiSymbols> gpsTimeMulti;
    SymbolModel<5> gpsTimeZeroDifference;
    IntegerCoder<32, 9> gpsTime;
    StreamingMedian5 xDiffMedian[12], yDiffMedian[12];
    std::int32_t lastHeight[8];
    std::uint16_t lastIntensity[8];
    GpsTimeHistory gps;
    // Whether the previous point's GPS time differed from the one before.
    bool lastGpsTimeChanged = false;

    // Starts a chunk whose first point is `first`.
    void reset(const Point14& first)
    {
        for (auto& model : changedValues)
            model.reset(128);
        returnCount.reset();
        returnNumber.reset();
        returnNumberGpsSame.reset(13);
        dx.reset();
        dy.reset();
        z.reset();
        classification.reset();
        flags.reset();
        userData.reset();
        intensity.reset();
        scanAngle.reset();
        pointSource.reset();
        gpsTimeMulti.reset(point14::kGpsTimeMultiSymbols);
        gpsTimeZeroDifference.reset(5);
        gpsTime.reset();
        for (auto& m : xDiffMedian)
            m = StreamingMedian5();
        for (auto& m : yDiffMedian)
            m = StreamingMedian5();
        for (auto& h : lastHeight)
            h = first.z;
        for (auto& i : lastIntensity)
            i = first.intensity;
        gps = GpsTimeHistory();
        gps.time[0] = first.gpsTime;
        lastGpsTimeChanged = false;
    }
};

using Point14Models = Point14ModelsFor<IntegerCompressor>;
using Point14DecoderModels = Point14ModelsFor<IntegerDecompressor>;

// The writing side: one encoder per layer and whether the layer is kept. The
// classification, flags and user data layers are coded only from the first
// point where their field changes, the points before replayed then; a layer
// whose field never changes in the chunk is never coded.
struct Point14Layers {
    ArithmeticEncoder layer[kPoint14Layers];
    bool changed[kPoint14Layers] = {};
};

// The chunk's records before the one being coded, for the replay.
struct EarlierRecords {
    const unsigned char* first;
    std::size_t count;
    std::size_t stride;

    Point14 at(std::size_t i) const { return Point14::load(first + i * stride); }
};

namespace point14 {

inline std::uint32_t classificationContext(const Point14& last, std::uint32_t position)
{
    return ((last.classification & 0x1Fu) << 1) | (position == 3 ? 1u : 0u);
}

// Codes the classification of points 1 .. count-1, none of which changed it.
inline void replayClassification(ArithmeticEncoder& encoder, Point14Models& models, const EarlierRecords& earlier)
{
    const Point14 first = earlier.at(0);
    for (std::size_t i = 1; i < earlier.count; ++i) {
        const Point14 p = earlier.at(i);
        const std::uint32_t position = returnPosition(p.returnCount(), p.returnNumber());
        encoder.encodeSymbol(models.classification.at(classificationContext(first, position)),
                             first.classification);
    }
}

// How many sequences on from the last one the first is that `time` is within
// 32 bits of, 4 when none is.
inline std::uint32_t otherSequence(const GpsTimeHistory& h, std::uint64_t time)
{
    std::uint32_t other = 1;
    while (other < 4 && !fitsIn32(static_cast<std::int64_t>(time - h.time[(h.last + other) & 3])))
        ++other;
    return other;
}

inline void compressGpsTime(ArithmeticEncoder& encoder, Point14Models& models, std::uint64_t time)
{
    GpsTimeHistory& h = models.gps;
    for (;;) {
        const auto difference = static_cast<std::int64_t>(time - h.time[h.last]);
        if (h.difference[h.last] == 0) {
            if (fitsIn32(difference)) {
                encoder.encodeSymbol(models.gpsTimeZeroDifference, 0);
                models.gpsTime.compress(encoder, 0, static_cast<std::int32_t>(difference), 0);
                h.difference[h.last] = static_cast<std::int32_t>(difference);
                h.extremes[h.last] = 0;
                h.time[h.last] = time;
                return;
            }
            const std::uint32_t other = otherSequence(h, time);
            if (other < 4) {
                encoder.encodeSymbol(models.gpsTimeZeroDifference, other + 1);
                h.last = (h.last + other) & 3;
                continue;
            }
            encoder.encodeSymbol(models.gpsTimeZeroDifference, 1);
        } else {
            if (fitsIn32(difference)) {
                const auto d = static_cast<std::int32_t>(difference);
                const std::int32_t lastDifference = h.difference[h.last];
                const std::int32_t multi = nearestMultiple(d, lastDifference);
                bool extreme = false;
                if (multi == 1) {
                    encoder.encodeSymbol(models.gpsTimeMulti, 1);
                    models.gpsTime.compress(encoder, lastDifference, d, 1);
                    h.extremes[h.last] = 0;
                } else if (multi > 0 && multi < kGpsTimeMulti) {
                    encoder.encodeSymbol(models.gpsTimeMulti, static_cast<std::uint32_t>(multi));
                    models.gpsTime.compress(encoder, times(multi, lastDifference), d, multi < 10 ? 2 : 3);
                } else if (multi >= kGpsTimeMulti) {
                    encoder.encodeSymbol(models.gpsTimeMulti, static_cast<std::uint32_t>(kGpsTimeMulti));
                    models.gpsTime.compress(encoder, times(kGpsTimeMulti, lastDifference), d, 4);
                    extreme = true;
                } else if (multi < 0 && multi > kGpsTimeMultiMinus) {
                    encoder.encodeSymbol(models.gpsTimeMulti, static_cast<std::uint32_t>(kGpsTimeMulti - multi));
                    models.gpsTime.compress(encoder, times(multi, lastDifference), d, 5);
                } else if (multi < 0) {
                    encoder.encodeSymbol(models.gpsTimeMulti,
                                         static_cast<std::uint32_t>(kGpsTimeMulti - kGpsTimeMultiMinus));
                    models.gpsTime.compress(encoder, times(kGpsTimeMultiMinus, lastDifference), d, 6);
                    extreme = true;
                } else {
                    encoder.encodeSymbol(models.gpsTimeMulti, 0);
                    models.gpsTime.compress(encoder, 0, d, 7);
                    extreme = true;
                }
                // A difference far from the last one several times in a row
                // becomes the new one to predict from.
                if (extreme && ++h.extremes[h.last] > 3) {
                    h.difference[h.last] = d;
                    h.extremes[h.last] = 0;
                }
                h.time[h.last] = time;
                return;
            }
            const std::uint32_t other = otherSequence(h, time);
            if (other < 4) {
                encoder.encodeSymbol(models.gpsTimeMulti, kGpsTimeCodedInFull + other);
                h.last = (h.last + other) & 3;
                continue;
            }
            encoder.encodeSymbol(models.gpsTimeMulti, kGpsTimeCodedInFull);
        }
        // A new sequence: the high half against the last time's, the low half raw.
        models.gpsTime.compress(encoder, static_cast<std::int32_t>(h.time[h.last] >> 32),
                                static_cast<std::int32_t>(time >> 32), 8);
        encoder.writeShort(static_cast<std::uint16_t>(time));
        encoder.writeShort(static_cast<std::uint16_t>(time >> 16));
        h.next = (h.next + 1) & 3;
        h.last = h.next;
        h.difference[h.last] = 0;
        h.extremes[h.last] = 0;
        h.time[h.last] = time;
        return;
    }
}

inline std::uint64_t decompressGpsTime(ArithmeticDecoder& decoder, Point14DecoderModels& models)
{
    GpsTimeHistory& h = models.gps;
    for (;;) {
        if (h.difference[h.last] == 0) {
            const std::uint32_t symbol = decoder.decodeSymbol(models.gpsTimeZeroDifference);
            if (symbol == 0) {
                const std::int32_t d = models.gpsTime.decompress(decoder, 0, 0);
                h.difference[h.last] = d;
                h.time[h.last] += static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
                h.extremes[h.last] = 0;
                return h.time[h.last];
            }
            if (symbol > 1) {
                h.last = (h.last + symbol - 1) & 3;
                continue;
            }
        } else {
            const std::uint32_t symbol = decoder.decodeSymbol(models.gpsTimeMulti);
            const std::int32_t lastDifference = h.difference[h.last];
            if (symbol < kGpsTimeCodedInFull) {
                std::int32_t d;
                bool extreme = false;
                if (symbol == 1) {
                    d = models.gpsTime.decompress(decoder, lastDifference, 1);
                    h.extremes[h.last] = 0;
                } else if (symbol == 0) {
                    d = models.gpsTime.decompress(decoder, 0, 7);
                    extreme = true;
                } else if (symbol < static_cast<std::uint32_t>(kGpsTimeMulti)) {
                    const auto multi = static_cast<std::int32_t>(symbol);
                    d = models.gpsTime.decompress(decoder, times(multi, lastDifference), multi < 10 ? 2 : 3);
                } else if (symbol == static_cast<std::uint32_t>(kGpsTimeMulti)) {
                    d = models.gpsTime.decompress(decoder, times(kGpsTimeMulti, lastDifference), 4);
                    extreme = true;
                } else {
                    const std::int32_t multi = kGpsTimeMulti - static_cast<std::int32_t>(symbol);
                    if (multi > kGpsTimeMultiMinus) {
                        d = models.gpsTime.decompress(decoder, times(multi, lastDifference), 5);
                    } else {
                        d = models.gpsTime.decompress(decoder, times(kGpsTimeMultiMinus, lastDifference), 6);
                        extreme = true;
                    }
                }
                if (extreme && ++h.extremes[h.last] > 3) {
                    h.difference[h.last] = d;
                    h.extremes[h.last] = 0;
                }
                h.time[h.last] += static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
                return h.time[h.last];
            }
            if (symbol > kGpsTimeCodedInFull) {
                h.last = (h.last + symbol - kGpsTimeCodedInFull) & 3;
                continue;
            }
        }
        const auto high = static_cast<std::uint32_t>(
            models.gpsTime.decompress(decoder, static_cast<std::int32_t>(h.time[h.last] >> 32), 8));
        const std::uint32_t low = decoder.readShort();
        const std::uint32_t time = low | (decoder.readShort() << 16);
        h.next = (h.next + 1) & 3;
        h.last = h.next;
        h.time[h.last] = (std::uint64_t{high} << 32) | time;
        h.difference[h.last] = 0;
        h.extremes[h.last] = 0;
        return h.time[h.last];
    }
}

} // namespace point14

// Codes `point` against `last`, the chunk's previous point. `earlier` are the
// chunk's records before `point`, read when a lazily coded layer starts.
LAZ_INLINE void compressPoint14(Point14Layers& layers, Point14Models& models, const Point14& last,
                                const Point14& point, const EarlierRecords& earlier)
{
    using namespace point14;
    ArithmeticEncoder& xy = layers.layer[kXyLayer];
    const std::uint32_t lastNumber = last.returnNumber();
    const std::uint32_t lastCount = last.returnCount();
    const std::uint32_t lastPosition = changedValuesContext(lastNumber, lastCount, models.lastGpsTimeChanged);

    // Bit for bit, where LASzip compares the doubles: the same for every time
    // but -0.0 after 0.0, which comes back as itself, and NaN after the same NaN.
    const bool gpsTimeChanged = point.gpsTime != last.gpsTime;
    const bool scanAngleChanged = point.scanAngle != last.scanAngle;
    const bool pointSourceChanged = point.pointSource != last.pointSource;
    const std::uint32_t n = point.returnCount();
    const std::uint32_t r = point.returnNumber();
    std::uint32_t returnChange = 0;
    if (r != lastNumber)
        returnChange = r == ((lastNumber + 1) & 15u) ? 1u : (r == ((lastNumber + 15) & 15u) ? 2u : 3u);
    const std::uint32_t changed = (std::uint32_t(pointSourceChanged) << 5) | (std::uint32_t(gpsTimeChanged) << 4)
        | (std::uint32_t(scanAngleChanged) << 3) | (std::uint32_t(n != lastCount) << 2) | returnChange;
    xy.encodeSymbol(models.changedValues[lastPosition], changed);
    if (n != lastCount)
        xy.encodeSymbol(models.returnCount.at(lastCount), n);
    if (returnChange == 3) {
        if (gpsTimeChanged)
            xy.encodeSymbol(models.returnNumber.at(lastNumber), r);
        else
            xy.encodeSymbol(models.returnNumberGpsSame, (r - lastNumber - 2) & 15u);
    }

    const std::uint32_t m = (std::uint32_t{kReturnMap[n][r]} << 1) | std::uint32_t(gpsTimeChanged);
    compressCoordinates(xy, layers.layer[kZLayer], models, last, point, m, models.lastHeight[returnLevel(n, r)],
                        n == 1 ? 1 : 0);

    const std::uint32_t position = returnPosition(n, r);
    if (layers.changed[kClassificationLayer] || point.classification != last.classification) {
        if (!layers.changed[kClassificationLayer]) {
            replayClassification(layers.layer[kClassificationLayer], models, earlier);
            layers.changed[kClassificationLayer] = true;
        }
        layers.layer[kClassificationLayer].encodeSymbol(
            models.classification.at(classificationContext(last, position)), point.classification);
    }

    const std::uint32_t lastFlags = last.codedFlags();
    if (layers.changed[kFlagsLayer] || point.codedFlags() != lastFlags) {
        if (!layers.changed[kFlagsLayer]) {
            for (std::size_t i = 1; i < earlier.count; ++i)
                layers.layer[kFlagsLayer].encodeSymbol(models.flags.at(lastFlags), lastFlags);
            layers.changed[kFlagsLayer] = true;
        }
        layers.layer[kFlagsLayer].encodeSymbol(models.flags.at(lastFlags), point.codedFlags());
    }

    const std::uint32_t intensityContext = (position << 1) | std::uint32_t(gpsTimeChanged);
    layers.changed[kIntensityLayer] |= point.intensity != last.intensity;
    models.intensity.compress(layers.layer[kIntensityLayer], models.lastIntensity[intensityContext],
                              point.intensity, position);
    models.lastIntensity[intensityContext] = point.intensity;

    if (scanAngleChanged) {
        layers.changed[kScanAngleLayer] = true;
        models.scanAngle.compress(layers.layer[kScanAngleLayer], last.scanAngle, point.scanAngle,
                                  std::uint32_t(gpsTimeChanged));
    }

    const std::uint32_t userDataContext = last.userData / 4u;
    if (layers.changed[kUserDataLayer] || point.userData != last.userData) {
        if (!layers.changed[kUserDataLayer]) {
            for (std::size_t i = 1; i < earlier.count; ++i)
                layers.layer[kUserDataLayer].encodeSymbol(models.userData.at(userDataContext), last.userData);
            layers.changed[kUserDataLayer] = true;
        }
        layers.layer[kUserDataLayer].encodeSymbol(models.userData.at(userDataContext), point.userData);
    }

    if (pointSourceChanged) {
        layers.changed[kPointSourceLayer] = true;
        models.pointSource.compress(layers.layer[kPointSourceLayer], last.pointSource, point.pointSource, 0);
    }

    if (gpsTimeChanged) {
        layers.changed[kGpsTimeLayer] = true;
        compressGpsTime(layers.layer[kGpsTimeLayer], models, point.gpsTime);
    }
    models.lastGpsTimeChanged = gpsTimeChanged;
}

// The reading side: one decoder per layer, and whether the chunk has the
// layer; a field whose layer is empty keeps the previous point's value.
struct Point14Readers {
    ArithmeticDecoder layer[kPoint14Layers];
    bool present[kPoint14Layers];
};

// Replaces `p`, the chunk's previous point, with the next one. False when the
// point switches scanner channel, which single-scanner files never do, or
// changes a field whose layer the chunk lacks.
inline bool decompressPoint14(Point14Readers& layers, Point14DecoderModels& models, Point14& p)
{
    using namespace point14;
    ArithmeticDecoder& xy = layers.layer[kXyLayer];
    const std::uint32_t lastNumber = p.returnNumber();
    const std::uint32_t lastCount = p.returnCount();
    const std::uint32_t lastPosition = changedValuesContext(lastNumber, lastCount, models.lastGpsTimeChanged);
    const std::uint32_t changed = xy.decodeSymbol(models.changedValues[lastPosition]);
    if (changed & (1u << 6))
        return false;
    // A field the mask says changed needs its layer.
    if (((changed & (1u << 3)) && !layers.present[kScanAngleLayer])
        || ((changed & (1u << 4)) && !layers.present[kGpsTimeLayer])
        || ((changed & (1u << 5)) && !layers.present[kPointSourceLayer]))
        return false;
    const bool gpsTimeChanged = (changed >> 4) & 1u;
    std::uint32_t n = lastCount;
    if (changed & (1u << 2))
        n = xy.decodeSymbol(models.returnCount.at(lastCount));
    std::uint32_t r = lastNumber;
    switch (changed & 3u) {
    case 1:
        r = (r + 1) & 15u;
        break;
    case 2:
        r = (r + 15) & 15u;
        break;
    case 3:
        if (gpsTimeChanged)
            r = xy.decodeSymbol(models.returnNumber.at(lastNumber));
        else
            r = (r + xy.decodeSymbol(models.returnNumberGpsSame) + 2) & 15u;
        break;
    default:
        break;
    }
    p.returns = static_cast<std::uint8_t>(r | (n << 4));

    const std::uint32_t m = (std::uint32_t{kReturnMap[n][r]} << 1) | std::uint32_t(gpsTimeChanged);
    decompressCoordinates(xy, layers.present[kZLayer] ? &layers.layer[kZLayer] : nullptr, models, p, m,
                          models.lastHeight[returnLevel(n, r)], n == 1 ? 1 : 0);

    const std::uint32_t position = returnPosition(n, r);
    if (layers.present[kClassificationLayer])
        p.classification = static_cast<std::uint8_t>(layers.layer[kClassificationLayer].decodeSymbol(
            models.classification.at(classificationContext(p, position))));

    if (layers.present[kFlagsLayer]) {
        const std::uint32_t flags = layers.layer[kFlagsLayer].decodeSymbol(models.flags.at(p.codedFlags()));
        p.flags = static_cast<std::uint8_t>(((flags & 0x30u) << 2) | (p.flags & 0x30u) | (flags & 0x0Fu));
    }

    if (layers.present[kIntensityLayer]) {
        const std::uint32_t context = (position << 1) | std::uint32_t(gpsTimeChanged);
        p.intensity = static_cast<std::uint16_t>(
            models.intensity.decompress(layers.layer[kIntensityLayer], models.lastIntensity[context], position));
        models.lastIntensity[context] = p.intensity;
    }

    if (changed & (1u << 3))
        p.scanAngle = static_cast<std::int16_t>(models.scanAngle.decompress(
            layers.layer[kScanAngleLayer], p.scanAngle, std::uint32_t(gpsTimeChanged)));

    if (layers.present[kUserDataLayer])
        p.userData = static_cast<std::uint8_t>(
            layers.layer[kUserDataLayer].decodeSymbol(models.userData.at(p.userData / 4u)));

    if (changed & (1u << 5))
        p.pointSource = static_cast<std::uint16_t>(
            models.pointSource.decompress(layers.layer[kPointSourceLayer], p.pointSource, 0));

    if (gpsTimeChanged)
        p.gpsTime = decompressGpsTime(layers.layer[kGpsTimeLayer], models);
    models.lastGpsTimeChanged = gpsTimeChanged;
    return true;
}

} // namespace laz
