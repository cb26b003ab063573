#pragma once

#include <cstddef>

// Reading back what LayeredChunkCompressor writes: LAZ point format 7 with the
// point14 and rgb14 items (version 3), single-scanner.
namespace laz {

// Decodes the first `count` records of the chunk in `bytes` into `records`
// (36 bytes each). False when the chunk holds fewer, ends before them or
// switches scanner channel.
bool decompressLayeredChunk(const unsigned char* bytes, std::size_t size, std::size_t count,
                            unsigned char* records);

} // namespace laz
