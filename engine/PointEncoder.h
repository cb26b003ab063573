#pragma once

#include "LasFormat.h"
#include "PointExtents.h"

#include <cstdint>

// Turning recording points into LAS point records: coordinates to record units,
// reflectivity to intensity and colour, and the running extents.

// A coordinate times 1000 in single precision, truncated toward zero. A product
// that is NaN or outside the signed 32-bit range becomes INT32_MIN.
std::int32_t toRecordUnits(float coordinate);

struct RampColour {
    std::uint16_t red, green, blue;
};

// The four-band ramp from blue through cyan, green and yellow to red.
RampColour rampColour(std::uint8_t reflectivity);

// Encodes `count` consecutive points as records at `out`, starting with point
// `firstPoint` of the packet at `packet` and running on into the packets that
// follow it, and widens `extents` by them.
void encodePoints(const unsigned char* packet, int firstPoint, std::int64_t count, unsigned char* out,
                  PointExtents& extents);

// The encoder's code paths. encodePoints takes the fastest this machine runs;
// encodePointsOn takes the one asked for, so that each can be checked.
enum class EncoderPath { Sse41, Sse2, Portable };

bool encoderPathRuns(EncoderPath path);

// As encodePoints, on `path`; does nothing when this machine cannot run it.
void encodePointsOn(EncoderPath path, const unsigned char* packet, int firstPoint, std::int64_t count,
                    unsigned char* out, PointExtents& extents);
