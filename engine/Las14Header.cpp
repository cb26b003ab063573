/*
 * Lays out and checks the bytes in front of the first record of a LAS 1.4 file, in a buffer the
 * caller owns. Encoding zeroes the head, has encodeHeaderStart fill the part shared with LAS 1.2,
 * then adds the encoding bit, the 64-bit counts and, for a non-empty text, one WKT record.
 * Decoding checks the same layout and gives nothing on a mismatch. Both sides tie the offset of
 * the first record to the text's length, so a change to the layout has to be made in both.
 */
#include "Las14Header.h"

#include "LasHeader.h"
#include "LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kHeaderSize = las::kFormat7.headerSize;
constexpr char kWktDescription[] = "OGC WKT coordinate system";

// The copy leaves out the literal's null, so an id may fill all 16 bytes; the + 1 makes room for
// that null in sizeof.
static_assert(sizeof las::kProjectionUserId <= las::kVlrUserIdSize + 1, "user id fits its field");
static_assert(sizeof kWktDescription <= las::kVlrDescriptionSize, "description fits its field");

bool allZero(const unsigned char* bytes, std::int64_t length)
{
    return std::all_of(bytes, bytes + length, [](unsigned char b) { return b == 0; });
}

} // namespace

std::int64_t las14HeadSize(const QByteArray& wkt)
{
    // The final 1 is the text's terminating null: 100 bytes of WKT give 375 + 54 + 100 + 1 = 530.
    return wkt.isEmpty() ? kHeaderSize : kHeaderSize + las::kVlrHeaderSize + wkt.size() + 1;
}

void encodeLas14Head(unsigned char* head, const Las14HeaderValues& values)
{
    const std::int64_t headSize = las14HeadSize(values.wkt);
    // Supplies what is not stored below: returns 2 to 15, the padding behind the user id and
    // description, and the null that ends the text.
    std::memset(head, 0, static_cast<std::size_t>(headSize));
    encodeHeaderStart(head, las::kFormat7, static_cast<std::uint32_t>(headSize), values.wkt.isEmpty() ? 0 : 1,
                      headerExtents(values.pointCount, values.extents));
    le::storeU16(head + las::kGlobalEncodingField, las::kWktEncodingBit);
    // The legacy counts stay 0: a format 7 file has its counts in 64 bits only.
    le::storeU64(head + las::kPointCount64Field, values.pointCount);
    // Every record is return 1 of 1, so all are counted as first returns.
    le::storeU64(head + las::kPointsByReturn64Field, values.pointCount);
    if (values.wkt.isEmpty())
        return;
    unsigned char* vlr = head + kHeaderSize;
    std::memcpy(vlr + las::kVlrUserIdField, las::kProjectionUserId, sizeof las::kProjectionUserId - 1);
    le::storeU16(vlr + las::kVlrRecordIdField, las::kWktRecordId);
    // The longest text allowed, 65534 bytes, gives 65535; one byte more would wrap to 0.
    le::storeU16(vlr + las::kVlrLengthField, static_cast<std::uint16_t>(values.wkt.size() + 1));
    std::memcpy(vlr + las::kVlrDescriptionField, kWktDescription, sizeof kWktDescription - 1);
    std::memcpy(vlr + las::kVlrHeaderSize, values.wkt.constData(), static_cast<std::size_t>(values.wkt.size()));
}

std::optional<Las14HeaderValues> decodeLas14Head(const unsigned char* head, std::int64_t length)
{
    if (length < kHeaderSize)
        return std::nullopt;
    Las14HeaderValues values;
    values.pointCount = le::loadU64(head + las::kPointCount64Field);
    const std::optional<HeaderStart> start
        = decodeHeaderStart(head, las::kFormat7, las::kWktEncodingBit, values.pointCount, values.extents);
    // The zero runs are the 24 bytes of legacy counts at 107, the 20 bytes from 227 up to the
    // 64-bit count, and the 112 bytes of returns 2 to 15.
    if (!start || start->vlrCount > 1 || !allZero(head + las::kPointCountField, 4 + 4 * las::kReturnCountFields)
        || !allZero(head + las::kWaveformOffsetField, las::kPointCount64Field - las::kWaveformOffsetField)
        || le::loadU64(head + las::kPointsByReturn64Field) != values.pointCount
        || !allZero(head + las::kPointsByReturn64Field + 8, 8 * (las::kReturnCount64Fields - 1)))
        return std::nullopt;
    if (start->vlrCount == 0)
        return start->pointDataOffset == kHeaderSize ? std::optional<Las14HeaderValues>(values) : std::nullopt;

    const unsigned char* vlr = head + kHeaderSize;
    // The record's length field may be read only once its 54-byte header is known to lie in the
    // buffer.
    if (length < kHeaderSize + las::kVlrHeaderSize)
        return std::nullopt;
    const int textLength = le::loadU16(vlr + las::kVlrLengthField);
    char userId[las::kVlrUserIdSize] = {};
    std::memcpy(userId, las::kProjectionUserId, sizeof las::kProjectionUserId - 1);
    // A length of 1 would be an empty text, which is encoded as no record. The last two tests keep
    // the reads of the text inside `length`.
    if (le::loadU16(vlr + las::kVlrReservedField) != 0
        || std::memcmp(vlr + las::kVlrUserIdField, userId, las::kVlrUserIdSize) != 0
        || le::loadU16(vlr + las::kVlrRecordIdField) != las::kWktRecordId || textLength < 2
        || start->pointDataOffset != static_cast<std::uint32_t>(kHeaderSize + las::kVlrHeaderSize + textLength)
        || length < start->pointDataOffset)
        return std::nullopt;
    const unsigned char* text = vlr + las::kVlrHeaderSize;
    // Null-terminated, and nothing but the terminating null is one.
    if (text[textLength - 1] != 0 || std::memchr(text, 0, static_cast<std::size_t>(textLength - 1)) != nullptr)
        return std::nullopt;
    values.wkt = QByteArray(reinterpret_cast<const char*>(text), textLength - 1);
    return values;
}
