#pragma once

#include "LasFormat.h"

#include <cstdint>
#include <optional>
#include <string>

// The headers of LAS variable length records: the 54-byte one of a VLR behind
// the file header, whose length field is 16 bits, and the 60-byte one of an
// extended VLR behind the points, whose length field is 64 bits. The user id
// (16 bytes) and the description (32) are null-padded text.
namespace copc {

constexpr int kVlrHeaderSize = las::kVlrHeaderSize;
constexpr int kEvlrHeaderSize = 60;
constexpr int kUserIdSize = las::kVlrUserIdSize;
constexpr int kDescriptionSize = las::kVlrDescriptionSize;

struct RecordHeader {
    std::string userId;
    std::uint16_t recordId = 0;
    // Bytes of the record after its header.
    std::uint64_t length = 0;
    std::string description;

    bool operator==(const RecordHeader& o) const
    {
        return userId == o.userId && recordId == o.recordId && length == o.length && description == o.description;
    }
};

// Write the header's bytes at `p`. The texts must fit their fields; a VLR's
// length must fit 16 bits.
void encodeVlrHeader(unsigned char* p, const RecordHeader& header);
void encodeEvlrHeader(unsigned char* p, const RecordHeader& header);

// The header at `p`, or nothing when its reserved field is not 0.
std::optional<RecordHeader> decodeVlrHeader(const unsigned char* p);
std::optional<RecordHeader> decodeEvlrHeader(const unsigned char* p);

} // namespace copc
