#pragma once

#include <QtGlobal>

// Point data record format 7 (36 bytes) from the pass's format 2 records (26
// bytes), field for field: coordinates, intensity, return numbers, flags,
// classification, scan angle (whole degrees become steps of 0.006 degrees),
// user data, point source ID and colour carry the same values; the GPS time,
// which format 2 has not, is 0.0. `format7` holds 36 bytes per record.
void encodeFormat7Records(const unsigned char* format2, qint64 count, unsigned char* format7);

// The format 2 records encodeFormat7Records turned into `format7`: the inverse
// of it for every record it writes.
void decodeFormat7Records(const unsigned char* format7, qint64 count, unsigned char* format2);
