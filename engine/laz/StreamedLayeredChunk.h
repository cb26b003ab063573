#pragma once

#include "LayeredChunk.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace laz {

// What a first reading of a layered chunk's format 7 records finds, run after
// run: which of the layers coded only from a point that changes them on
// (classification, flags, user data) some point changes, and whether every
// record is of scanner channel 0.
class LayerChanges {
public:
    void note(const unsigned char* records, std::size_t count);
    bool compressible() const { return channels == 0; }

private:
    friend struct StreamedChunkState;

    bool started = false;
    unsigned char classification = 0;
    std::uint32_t flags = 0;
    unsigned char userData = 0;
    bool classificationChanges = false;
    bool flagsChange = false;
    bool userDataChanges = false;
    std::uint32_t channels = 0;
};

struct StreamedChunkState;

// The layered chunk LayeredChunkCompressor makes, byte for byte, of records
// too many to hold at once: given run after run, in the order of the chunk,
// after a first reading of them all (LayerChanges), so that a layer coded
// from the point that changes it on is coded from the first point instead,
// which gives the same bytes without reading the earlier records again. Each
// layer's final bytes are handed to `out` as its buffer fills, its last ones
// by finish(); the chunk is then the frame, then the layers in order.
class StreamedLayeredChunk {
public:
    // False from `out` ends the chunk: add() and finish() return false.
    using LayerOut = std::function<bool(int layer, const unsigned char* bytes, std::size_t size)>;

    // `flushBytes`: how much of a layer is held before it is handed on.
    StreamedLayeredChunk(const LayerChanges& changes, LayerOut out, std::size_t flushBytes = std::size_t{1} << 20);
    ~StreamedLayeredChunk();
    StreamedLayeredChunk(const StreamedLayeredChunk&) = delete;
    StreamedLayeredChunk& operator=(const StreamedLayeredChunk&) = delete;

    bool add(const unsigned char* records, std::size_t count);
    // Hands on the layers' last bytes and fills `frame` (kLayeredChunkFrameSize
    // bytes): the first record, the point count, each layer's size. False
    // when no record came or `out` failed.
    bool finish(unsigned char* frame);
    // The chunk's size, frame included, once finished.
    std::uint64_t chunkBytes() const;

private:
    std::unique_ptr<StreamedChunkState> state;
};

} // namespace laz
