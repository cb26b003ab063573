#pragma once

#include <array>
#include <cstdint>

// The ASPRS LAS files this tool writes: LAS 1.2 with point data record format
// 2 (a 227-byte header, 26-byte records), the records every pass produces, and
// LAS 1.4 with format 7 (a 375-byte header, 36-byte records).
namespace las {

// A point data record format, the header it goes with and where each field of
// a record lies. A field the format lacks is at -1.
struct PointFormat {
    int id;
    // The header is LAS 1.<versionMinor>.
    int versionMinor;
    int headerSize;
    int recordLength;
    int x, y, z, intensity;
    // Format 2 keeps the return numbers and the flags in one byte, format 7 in two.
    int returns;
    int flags;
    int classification;
    int scanAngle;
    int userData;
    int pointSourceId;
    int gpsTime;
    int red, green, blue;
};

constexpr PointFormat kFormat2{2, 2, 227, 26, 0, 4, 8, 12, 14, 14, 15, 16, 17, 18, -1, 20, 22, 24};
constexpr PointFormat kFormat7{7, 4, 375, 36, 0, 4, 8, 12, 14, 15, 16, 18, 17, 20, 22, 30, 32, 34};

constexpr int kHeaderSize = kFormat2.headerSize;
constexpr int kPointRecordSize = kFormat2.recordLength;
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

// Field offsets of the pass's records (format 2).
constexpr int kRecordXField = kFormat2.x;
constexpr int kRecordYField = kFormat2.y;
constexpr int kRecordZField = kFormat2.z;
constexpr int kRecordIntensityField = kFormat2.intensity;
constexpr int kRecordReturnByteField = kFormat2.returns;
constexpr int kRecordRedField = kFormat2.red;
constexpr int kRecordGreenField = kFormat2.green;
constexpr int kRecordBlueField = kFormat2.blue;

// Return number 1, number of returns 1, scan direction flag set.
constexpr unsigned char kReturnByte = 0x49;

// What a LAS 1.4 header adds behind the fields of a 1.2 one.
constexpr int kWaveformOffsetField = 227;
constexpr int kEvlrOffsetField = 235;
constexpr int kEvlrCountField = 243;
constexpr int kPointCount64Field = 247;
constexpr int kPointsByReturn64Field = 255;
constexpr int kReturnCount64Fields = 15;
// Global encoding: the coordinate system, if any, is OGC WKT. Required with
// formats 6 to 10, whether or not a WKT record is present.
constexpr std::uint16_t kWktEncodingBit = 0x10;

// A variable length record's header, 54 bytes.
constexpr int kVlrHeaderSize = 54;
constexpr int kVlrReservedField = 0;
constexpr int kVlrUserIdField = 2;
constexpr int kVlrUserIdSize = 16;
constexpr int kVlrRecordIdField = 18;
constexpr int kVlrLengthField = 20;
constexpr int kVlrDescriptionField = 22;
constexpr int kVlrDescriptionSize = 32;
// The OGC WKT coordinate system record.
constexpr char kProjectionUserId[] = "LASF_Projection";
constexpr std::uint16_t kWktRecordId = 2112;
// A VLR's length field is 16 bits; the text also needs its terminating null.
constexpr int kMaxWktBytes = 65535 - 1;

} // namespace las

using LasHeaderBlock = std::array<unsigned char, las::kHeaderSize>;
using Las14HeaderBlock = std::array<unsigned char, las::kFormat7.headerSize>;
