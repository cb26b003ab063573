/*
 * Converts between RecordHeader and the bytes of VLR and EVLR headers. Both layouts agree up to
 * the length field, so one encoder and one decoder handle the shared fields and are told where the
 * description starts. The public functions add what differs, the width of the length. The caller
 * provides a buffer that holds the whole header.
 */
#include "RecordHeaders.h"

#include "LasFormat.h"
#include "LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace copc {

namespace {

constexpr int kReservedField = las::kVlrReservedField;
constexpr int kUserIdField = las::kVlrUserIdField;
constexpr int kRecordIdField = las::kVlrRecordIdField;
constexpr int kLengthField = las::kVlrLengthField;
// The description follows the length, which is 2 bytes in a VLR, 8 in an EVLR.
constexpr int kVlrDescriptionField = las::kVlrDescriptionField;
constexpr int kEvlrDescriptionField = kLengthField + 8;

// encodeCommon clears everything up to the end of the description, so these sums must equal the
// header sizes for it to cover the whole header and nothing behind it.
static_assert(kVlrDescriptionField + kDescriptionSize == kVlrHeaderSize, "a VLR header is 54 bytes");
static_assert(kEvlrDescriptionField + kDescriptionSize == kEvlrHeaderSize, "an EVLR header is 60 bytes");

void encodeCommon(unsigned char* p, const RecordHeader& header, int descriptionField)
{
    // Zeroing first supplies the padding of both texts and the reserved field, which decodeCommon
    // requires to be 0. It clears the length too, so callers store that afterwards.
    std::memset(p, 0, static_cast<std::size_t>(descriptionField) + kDescriptionSize);
    // Null-padded, not null-terminated: a text as long as its field fills it.
    std::copy_n(header.userId.begin(), std::min<std::size_t>(header.userId.size(), kUserIdSize), p + kUserIdField);
    le::storeU16(p + kRecordIdField, header.recordId);
    std::copy_n(header.description.begin(), std::min<std::size_t>(header.description.size(), kDescriptionSize),
                p + descriptionField);
}

std::string textOf(const unsigned char* field, int size)
{
    const char* text = reinterpret_cast<const char*>(field);
    // strnlen stops at the first null or at the field's end, so a text that fills its field does
    // not run on into the next one.
    return std::string(text, strnlen(text, static_cast<std::size_t>(size)));
}

std::optional<RecordHeader> decodeCommon(const unsigned char* p, std::uint64_t length, int descriptionField)
{
    if (le::loadU16(p + kReservedField) != 0)
        return std::nullopt;
    RecordHeader header;
    header.userId = textOf(p + kUserIdField, kUserIdSize);
    header.recordId = le::loadU16(p + kRecordIdField);
    header.length = length;
    header.description = textOf(p + descriptionField, kDescriptionSize);
    return header;
}

} // namespace

void encodeVlrHeader(unsigned char* p, const RecordHeader& header)
{
    encodeCommon(p, header, kVlrDescriptionField);
    // The cast keeps the low 16 bits, so 65535 is the largest length that survives.
    le::storeU16(p + kLengthField, static_cast<std::uint16_t>(header.length));
}

void encodeEvlrHeader(unsigned char* p, const RecordHeader& header)
{
    encodeCommon(p, header, kEvlrDescriptionField);
    le::storeU64(p + kLengthField, header.length);
}

std::optional<RecordHeader> decodeVlrHeader(const unsigned char* p)
{
    return decodeCommon(p, le::loadU16(p + kLengthField), kVlrDescriptionField);
}

std::optional<RecordHeader> decodeEvlrHeader(const unsigned char* p)
{
    return decodeCommon(p, le::loadU64(p + kLengthField), kEvlrDescriptionField);
}

} // namespace copc
