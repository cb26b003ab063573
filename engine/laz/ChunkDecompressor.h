#pragma once

#include <cstddef>
#include <vector>

// Reading back what ChunkCompressor writes: LAZ point format 2 with the point10
// and rgb12 items (version 2). The LAZ output uses it to cut a file inside a
// chunk; the fuzz target and the tests use it to check whole files.
namespace laz {

// Decodes the first `count` records of the chunk in `bytes` into `records`
// (26 bytes each). False when the chunk ends before them.
bool decompressChunk(const unsigned char* bytes, std::size_t size, std::size_t count, unsigned char* records);

// Decodes every record of a LAZ file as LazFile writes it: its chunk table
// found through the offset at the start of the point data, 50,000 points a
// chunk. False when the file is not laid out so or a chunk does not decode.
bool decodeLazFile(const unsigned char* file, std::size_t size, std::vector<unsigned char>& records);

} // namespace laz
