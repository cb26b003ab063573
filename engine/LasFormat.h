#pragma once

#include <array>
#include <cstdint>

// ASPRS LAS 1.2, point data record format 2, as this tool writes it: a 227-byte
// public header block, no variable length records, 26-byte point records.
namespace las {

constexpr int kHeaderSize = 227;
constexpr int kPointRecordSize = 26;
constexpr double kScale = 0.001;

// Header field offsets.
constexpr int kSignatureField = 0;
constexpr int kFileSourceIdField = 4;
constexpr int kGlobalEncodingField = 6;
constexpr int kProjectIdField = 8;
constexpr int kProjectIdSize = 16;
constexpr int kVersionMajorField = 24;
constexpr int kVersionMinorField = 25;
constexpr int kSystemIdField = 26;
constexpr int kSoftwareField = 58;
constexpr int kIdentifierSize = 32;
constexpr int kCreationDayField = 90;
constexpr int kCreationYearField = 92;
constexpr int kHeaderSizeField = 94;
constexpr int kPointDataOffsetField = 96;
constexpr int kVlrCountField = 100;
constexpr int kPointFormatField = 104;
constexpr int kRecordLengthField = 105;
constexpr int kPointCountField = 107;
constexpr int kPointsByReturnField = 111;
constexpr int kReturnCountFields = 5;
constexpr int kScaleXField = 131;
constexpr int kScaleYField = 139;
constexpr int kScaleZField = 147;
constexpr int kOffsetXField = 155;
constexpr int kOffsetYField = 163;
constexpr int kOffsetZField = 171;
constexpr int kMaxXField = 179;
constexpr int kMinXField = 187;
constexpr int kMaxYField = 195;
constexpr int kMinYField = 203;
constexpr int kMaxZField = 211;
constexpr int kMinZField = 219;

// Point record field offsets.
constexpr int kRecordXField = 0;
constexpr int kRecordYField = 4;
constexpr int kRecordZField = 8;
constexpr int kRecordIntensityField = 12;
constexpr int kRecordReturnByteField = 14;
constexpr int kRecordRedField = 20;
constexpr int kRecordGreenField = 22;
constexpr int kRecordBlueField = 24;

// Return number 1, number of returns 1, scan direction flag set.
constexpr unsigned char kReturnByte = 0x49;

} // namespace las

using LasHeaderBlock = std::array<unsigned char, las::kHeaderSize>;
