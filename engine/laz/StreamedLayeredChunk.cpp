/*
 * Codes format 7 records into layers as they arrive in runs, passing the coded bytes to a callback
 * instead of keeping the whole chunk. LayerChanges::note() must have seen all the records first,
 * because start() takes from its result which lazily coded layers are kept. Then add() makes room
 * in the layers' buffers before it codes each run, and finish() closes the kept layers and fills
 * the frame last, when their sizes are known. Once the callback returns false, `failed` makes
 * later calls of add() and finish() return false too.
 */
#include "StreamedLayeredChunk.h"

#include "ArithmeticEncoder.h"
#include "LittleEndian.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace laz {

namespace {

// As LayeredChunkCompressor's: the most coding calls of a point in each layer.
constexpr std::size_t kMaxCallsPerPoint[kFormat7Layers] = {12, 4, 1, 1, 3, 3, 1, 3, 8, 7};
constexpr std::size_t kFinishBytes = 8;
// Records coded between two looks at the layers' room.
constexpr std::size_t kRunRecords = 4096;

} // namespace

void LayerChanges::note(const unsigned char* records, std::size_t count)
{
    // Each value is compared with the first record's, not the previous one's: of 2, 5, 5 the
    // second already differs, and a sequence that changes anywhere must differ from its first
    // value somewhere. `started` outlives the call, so the records may be split into runs at any
    // point.
    for (std::size_t i = 0; i < count; ++i) {
        const Point14 p = Point14::load(records + i * kFormat7RecordSize);
        if (!started) {
            started = true;
            classification = p.classification;
            flags = p.codedFlags();
            userData = p.userData;
        }
        classificationChanges |= p.classification != classification;
        flagsChange |= p.codedFlags() != flags;
        userDataChanges |= p.userData != userData;
        // The channels are ORed, so a single nonzero one is enough: 0, 2, 0 leaves 2, and
        // compressible() is false.
        channels |= p.scannerChannel();
    }
}

struct StreamedChunkState {
    StreamedChunkState(const LayerChanges& c, StreamedLayeredChunk::LayerOut o, std::size_t flush)
        : changes(c)
        , out(std::move(o))
        , flushBytes(flush)
    {
    }

    ArithmeticEncoder& encoder(int i) { return i == kRgb14LayerIndex ? colourLayer->layer : layers->layer[i]; }
    bool kept(int i) const { return i == kRgb14LayerIndex ? colourLayer->changed : layers->changed[i]; }

    void start(const unsigned char* record);
    bool makeRoom(std::size_t records);
    bool handOn(int i, unsigned char* end);

    const LayerChanges changes;
    const StreamedLayeredChunk::LayerOut out;
    const std::size_t flushBytes;
    Point14Models point;
    Rgb14Models colour;
    std::vector<unsigned char> buffers[kFormat7Layers];
    // Empty until the first record comes; add() and finish() take this as the sign that coding has
    // not begun.
    std::optional<Point14Layers> layers;
    std::optional<Rgb14Layer> colourLayer;
    unsigned char first[kFormat7RecordSize] = {};
    Point14 last{};
    Rgb14 lastColour{};
    std::uint64_t count = 0;
    std::uint64_t handed[kFormat7Layers] = {};
    std::uint32_t sizes[kFormat7Layers] = {};
    bool failed = false;
};

void StreamedChunkState::start(const unsigned char* record)
{
    std::memcpy(first, record, kFormat7RecordSize);
    last = Point14::load(record);
    lastColour = Rgb14::load(record + kPoint14Size);
    point.reset(last);
    colour.reset();
    // Every buffer gets the worst case of layer 0, whose 12 calls a point are the most, so a layer
    // holding less than flushBytes can take a full run without growing.
    for (std::vector<unsigned char>& b : buffers)
        b.resize(flushBytes + kRunRecords * kMaxCallsPerPoint[0] * kMaxBytesPerCall + kFinishBytes);
    // The encoders write straight into these buffers and stand in index order, since encoder(i)
    // and buffers[i] must mean the same layer.
    layers.emplace(Point14Layers{
        {ArithmeticEncoder(buffers[kXyLayer].data()), ArithmeticEncoder(buffers[kZLayer].data()),
         ArithmeticEncoder(buffers[kClassificationLayer].data()), ArithmeticEncoder(buffers[kFlagsLayer].data()),
         ArithmeticEncoder(buffers[kIntensityLayer].data()), ArithmeticEncoder(buffers[kScanAngleLayer].data()),
         ArithmeticEncoder(buffers[kUserDataLayer].data()), ArithmeticEncoder(buffers[kPointSourceLayer].data()),
         ArithmeticEncoder(buffers[kGpsTimeLayer].data())}});
    layers->changed[kXyLayer] = layers->changed[kZLayer] = true;
    // Coded from the first point on: the same symbols, in the same contexts,
    // as the replay of the earlier points when the first change comes.
    layers->changed[kClassificationLayer] = changes.classificationChanges;
    layers->changed[kFlagsLayer] = changes.flagsChange;
    layers->changed[kUserDataLayer] = changes.userDataChanges;
    colourLayer.emplace(Rgb14Layer{ArithmeticEncoder(buffers[kRgb14LayerIndex].data())});
    count = 1;
}

// Hands on the layer's bytes before `end`, and moves the rest to the buffer's start.
bool StreamedChunkState::handOn(int i, unsigned char* end)
{
    ArithmeticEncoder& e = encoder(i);
    unsigned char* base = buffers[i].data();
    const auto length = static_cast<std::size_t>(end - base);
    if (length > 0 && !out(i, base, length))
        return false;
    handed[i] += length;
    // The two ranges may overlap: with 100 bytes held and 30 handed on, the other 70 move from
    // offset 30 to 0. Their number comes from the old e.next(), so restartAt() has to come after
    // the move.
    std::memmove(base, end, static_cast<std::size_t>(e.next() - end));
    e.restartAt(base, end);
    return true;
}

// Room in every layer for `records` more points: a layer held beyond the
// flush size hands its final bytes on; one whose bytes a carry may still
// change (a long run of 0xFF) grows instead.
bool StreamedChunkState::makeRoom(std::size_t records)
{
    for (int i = 0; i < kFormat7Layers; ++i) {
        ArithmeticEncoder& e = encoder(i);
        std::vector<unsigned char>& b = buffers[i];
        if (static_cast<std::size_t>(e.next() - b.data()) >= flushBytes && !handOn(i, e.firstUnsettled()))
            return false;
        const auto used = static_cast<std::size_t>(e.next() - b.data());
        const std::size_t needed = used + records * kMaxCallsPerPoint[i] * kMaxBytesPerCall + kFinishBytes;
        if (needed > b.size()) {
            // At least doubling keeps a layer that cannot be handed on from being copied at each
            // run. After the swap `grown` owns the old storage until the block ends, so the
            // encoder is moved to the new one before the old is freed.
            std::vector<unsigned char> grown(std::max(needed, 2 * b.size()));
            std::memcpy(grown.data(), b.data(), used);
            b.swap(grown);
            e.moveTo(b.data());
        }
    }
    return true;
}

StreamedLayeredChunk::StreamedLayeredChunk(const LayerChanges& changes, LayerOut out, std::size_t flushBytes)
    : state(std::make_unique<StreamedChunkState>(changes, std::move(out), std::max<std::size_t>(flushBytes, 1)))
{
}

StreamedLayeredChunk::~StreamedLayeredChunk() = default;

bool StreamedLayeredChunk::add(const unsigned char* records, std::size_t count)
{
    StreamedChunkState& s = *state;
    if (s.failed)
        return false;
    if (count == 0)
        return true;
    // The first record goes into the frame as it is and is not coded. Of 10,000 records in a first
    // call, 9,999 are coded, in runs of 4096, 4096 and 1807.
    if (!s.layers) {
        s.start(records);
        records += kFormat7RecordSize;
        --count;
    }
    // The lazily coded layers never replay: their earlier records are not read.
    const EarlierRecords none{records, 0, kFormat7RecordSize};
    while (count > 0) {
        const std::size_t run = std::min(count, kRunRecords);
        if (!s.makeRoom(run)) {
            s.failed = true;
            return false;
        }
        for (std::size_t i = 0; i < run; ++i, records += kFormat7RecordSize) {
            const Point14 point = Point14::load(records);
            const Rgb14 colour = Rgb14::load(records + kPoint14Size);
            compressPoint14(*s.layers, s.point, s.last, point, none);
            compressRgb14(*s.colourLayer, s.colour, s.lastColour, colour);
            s.last = point;
            s.lastColour = colour;
        }
        s.count += run;
        count -= run;
    }
    return true;
}

bool StreamedLayeredChunk::finish(unsigned char* frame)
{
    StreamedChunkState& s = *state;
    if (s.failed || !s.layers)
        return false;
    for (int i = 0; i < kFormat7Layers; ++i) {
        if (!s.kept(i))
            continue;
        ArithmeticEncoder& e = s.encoder(i);
        // This writes the encoder's closing bytes, for which kFinishBytes were kept free, so
        // e.next() must be read only afterwards.
        e.finish();
        if (!s.handOn(i, e.next())) {
            s.failed = true;
            return false;
        }
        s.sizes[i] = static_cast<std::uint32_t>(s.handed[i]);
    }
    std::memcpy(frame, s.first, kFormat7RecordSize);
    le::storeU32(frame + kFormat7RecordSize, static_cast<std::uint32_t>(s.count));
    // A layer that was not kept still has its slot, with size 0. The size of layer 3, for example,
    // lies 4 + 12 = 16 bytes after the first record.
    for (int i = 0; i < kFormat7Layers; ++i)
        le::storeU32(frame + kFormat7RecordSize + 4 + 4 * i, s.sizes[i]);
    return true;
}

std::uint64_t StreamedLayeredChunk::chunkBytes() const
{
    // Until finish() has filled in the sizes, this gives the frame's size alone.
    std::uint64_t total = kLayeredChunkFrameSize;
    for (const std::uint32_t size : state->sizes)
        total += size;
    return total;
}

} // namespace laz
