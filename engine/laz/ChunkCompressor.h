#pragma once

#include "CompressionPath.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace laz {

struct ChunkModels;

// Compresses one chunk: a run of 26-byte LAS point records (format 2) into the
// bytes of a LAZ chunk, the first record raw and the rest arithmetic coded.
// One compressor is one worker's state; it is reused chunk after chunk.
class ChunkCompressor {
public:
    ChunkCompressor();
    ~ChunkCompressor();
    ChunkCompressor(const ChunkCompressor&) = delete;
    ChunkCompressor& operator=(const ChunkCompressor&) = delete;

    // Replaces `out` with the chunk's bytes. `out` keeps its capacity, so a
    // buffer reused for the next chunk is rarely reallocated. Every path the
    // processor runs writes the same bytes.
    void compress(const unsigned char* records, std::size_t count, std::vector<unsigned char>& out,
                  CompressionPath path = fastestPath());

private:
    std::unique_ptr<ChunkModels> models;
};

} // namespace laz
