#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace laz {

struct LayeredChunkState;

// Compresses one chunk of 36-byte LAS 1.4 point records (format 7) as LAZ's
// layered compressor does with the point14 and rgb14 items: the first record
// raw, the point count, the byte size of every layer, then the layers. One
// compressor is one worker's state; it is reused chunk after chunk.
class LayeredChunkCompressor {
public:
    LayeredChunkCompressor();
    ~LayeredChunkCompressor();
    LayeredChunkCompressor(const LayeredChunkCompressor&) = delete;
    LayeredChunkCompressor& operator=(const LayeredChunkCompressor&) = delete;

    // Replaces `out` with the chunk's bytes; `out` keeps its capacity. False,
    // with `out` not a chunk, when a record's scanner channel is not 0.
    bool compress(const unsigned char* records, std::size_t count, std::vector<unsigned char>& out);

private:
    std::unique_ptr<LayeredChunkState> state;
};

} // namespace laz
