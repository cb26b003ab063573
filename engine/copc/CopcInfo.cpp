/*
 * Converts a CopcInfo to and from its fixed-size little-endian body, alone or behind a VLR header.
 * One table of member pointers drives the encoder, the decoder and the comparison, so the order of
 * its entries is the byte layout of the leading doubles. The VLR functions handle the header and
 * leave the body to the plain ones.
 */
#include "CopcInfo.h"

#include "LittleEndian.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace copc {

namespace {

// The last field starts at 64 and takes 8 bytes, so the bytes from 72 up to kInfoSize are unused
// and must be zero.
constexpr int kReservedField = 72;
constexpr char kInfoDescription[] = "COPC info";

// The doubles in the order of the body, each 8 bytes from the one before,
// with the two offsets between the spacing and the GPS times.
constexpr std::array<double CopcInfo::*, 5> kLeadingDoubles{
    &CopcInfo::centreX, &CopcInfo::centreY, &CopcInfo::centreZ, &CopcInfo::halfSize, &CopcInfo::spacing};
// Five leading doubles of 8 bytes end at 40; another entry in the table would run into this field.
constexpr int kRootOffsetField = 40;
constexpr int kRootSizeField = 48;
constexpr int kGpsMinimumField = 56;
constexpr int kGpsMaximumField = 64;

// Bit for bit, so that a -0.0 or a NaN read back is the value written.
bool sameBits(double a, double b)
{
    std::uint64_t bitsA = 0;
    std::uint64_t bitsB = 0;
    // Copying the bytes into integers gives the raw bits; == on the doubles would find a NaN
    // unequal to itself and -0.0 equal to 0.0.
    std::memcpy(&bitsA, &a, sizeof a);
    std::memcpy(&bitsB, &b, sizeof b);
    return bitsA == bitsB;
}

} // namespace

bool CopcInfo::operator==(const CopcInfo& o) const
{
    return std::all_of(kLeadingDoubles.begin(), kLeadingDoubles.end(),
                       [&](double CopcInfo::*field) { return sameBits(this->*field, o.*field); })
        && rootHierarchyOffset == o.rootHierarchyOffset && rootHierarchySize == o.rootHierarchySize
        && sameBits(gpsTimeMinimum, o.gpsTimeMinimum) && sameBits(gpsTimeMaximum, o.gpsTimeMaximum);
}

void encodeCopcInfo(unsigned char* body, const CopcInfo& info)
{
    // Zeroes the reserved bytes too, without which decodeCopcInfo() would reject the result.
    std::memset(body, 0, kInfoSize);
    // Entry 3, halfSize, lands at byte 24.
    for (std::size_t i = 0; i < kLeadingDoubles.size(); ++i)
        le::storeF64(body + 8 * i, info.*kLeadingDoubles[i]);
    le::storeU64(body + kRootOffsetField, info.rootHierarchyOffset);
    le::storeU64(body + kRootSizeField, info.rootHierarchySize);
    le::storeF64(body + kGpsMinimumField, info.gpsTimeMinimum);
    le::storeF64(body + kGpsMaximumField, info.gpsTimeMaximum);
}

std::optional<CopcInfo> decodeCopcInfo(const unsigned char* body)
{
    // One nonzero reserved byte rejects the whole body; the fields themselves are taken as they
    // stand.
    if (!std::all_of(body + kReservedField, body + kInfoSize, [](unsigned char b) { return b == 0; }))
        return std::nullopt;
    CopcInfo info;
    for (std::size_t i = 0; i < kLeadingDoubles.size(); ++i)
        info.*kLeadingDoubles[i] = le::loadF64(body + 8 * i);
    info.rootHierarchyOffset = le::loadU64(body + kRootOffsetField);
    info.rootHierarchySize = le::loadU64(body + kRootSizeField);
    info.gpsTimeMinimum = le::loadF64(body + kGpsMinimumField);
    info.gpsTimeMaximum = le::loadF64(body + kGpsMaximumField);
    return info;
}

void encodeCopcInfoVlr(unsigned char* vlr, const CopcInfo& info)
{
    // The caller provides kVlrHeaderSize + kInfoSize bytes at `vlr`, as no length is passed.
    encodeVlrHeader(vlr, {kCopcUserId, kInfoRecordId, kInfoSize, kInfoDescription});
    encodeCopcInfo(vlr + kVlrHeaderSize, info);
}

std::optional<CopcInfo> decodeCopcInfoVlr(const unsigned char* vlr)
{
    const std::optional<RecordHeader> header = decodeVlrHeader(vlr);
    // The missing header is tested before it is dereferenced, and a length other than kInfoSize is
    // refused because the body decoder reads exactly that many bytes.
    if (!header || header->userId != kCopcUserId || header->recordId != kInfoRecordId
        || header->length != kInfoSize)
        return std::nullopt;
    return decodeCopcInfo(vlr + kVlrHeaderSize);
}

} // namespace copc
