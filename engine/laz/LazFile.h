#pragma once

#include "CompressionPath.h"
#include "LasHeader.h"
#include "LazItems.h"

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The parts of a LAZ file around its chunks: the LAS header with the
// compression bit, the laszip VLR, the chunk table offset at the start of the
// point data and the chunk table after the last chunk.
namespace laz {

constexpr std::uint32_t kChunkSize = 50000;
constexpr int kVlrHeaderSize = 54;
constexpr int kVlrItemCount = 2;
constexpr int kVlrPayloadSize = 34 + 6 * kVlrItemCount;
constexpr int kVlrSize = kVlrHeaderSize + kVlrPayloadSize;
constexpr int kPointDataOffset = las::kHeaderSize + kVlrSize;
constexpr int kChunkTableOffsetSize = 8;
// The header, the VLR and the chunk table offset: where the first chunk starts.
constexpr int kPreambleSize = kPointDataOffset + kChunkTableOffsetSize;
constexpr unsigned char kCompressedFormatBit = 0x80;
constexpr std::uint16_t kVlrRecordId = 22204;

static_assert(kFormat2Items.items.size() == kVlrItemCount && kFormat7Items.items.size() == kVlrItemCount,
              "the VLR's size counts two items");

// The chunk size of a file whose chunks each hold as many points as the chunk
// table says (COPC's, one chunk per octree node).
constexpr std::uint32_t kVariableChunkSize = 0xFFFFFFFF;

// The laszip VLR (header and payload, kVlrSize bytes) of a file whose records
// are made of `list`'s items.
void encodeLaszipVlr(unsigned char* vlr, const LazItemList& list, std::uint32_t chunkSize = kChunkSize);

// Bytes from the start of a file of `list`'s records to its first chunk: the
// header of the list's point format, the WKT record when `wkt` is not empty
// (LAS 1.4 only), the laszip VLR and the chunk table offset.
std::size_t preambleSize(const LazItemList& list, const QByteArray& wkt = {});

// Writes the preamble of a finished file into `preamble`, which holds
// preambleSize(list, wkt) bytes.
void encodePreamble(unsigned char* preamble, const LazItemList& list, const LasHeaderValues& values,
                    const QByteArray& wkt, std::uint64_t chunkTableOffset);

using LazPreamble = std::array<unsigned char, kPreambleSize>;

// Header, VLR and chunk table offset of a finished point format 2 file.
void encodePreamble(LazPreamble& preamble, const LasHeaderValues& values, std::uint64_t chunkTableOffset);

// The table as it follows the last chunk: version 0, the chunk count, then the
// chunks' byte sizes, each coded against the one before.
void encodeChunkTable(const std::vector<std::uint32_t>& chunkBytes, std::vector<unsigned char>& out);
// The table of a file with variable chunks: each chunk's point count, coded
// against the one before, then its byte size, likewise.
void encodeVariableChunkTable(const std::vector<std::uint32_t>& chunkPoints,
                              const std::vector<std::uint32_t>& chunkBytes, std::vector<unsigned char>& out);

// A whole LAZ file of `count` records, compressed on the calling thread.
std::vector<unsigned char> encodeLazFile(const unsigned char* records, std::size_t count,
                                         const LasHeaderValues& values, CompressionPath path = fastestPath());

} // namespace laz
