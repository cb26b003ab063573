#pragma once

#include "RecordingWriter.h"

#include <QByteArray>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// The LAS bytes a recording's points must turn into, worked out here from the
// file formats alone so that the engine never produces its own expectation.
namespace reference {

inline void putU16(QByteArray& b, int at, std::uint32_t v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline void putU32(QByteArray& b, int at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void putF64(QByteArray& b, int at, double v)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// Single-precision product, cut toward zero; NaN and out-of-range products
// become the smallest 32-bit value.
inline std::int32_t recordUnits(float coordinate)
{
    const float product = coordinate * 1000.0f;
    if (std::isnan(product) || product >= 2147483648.0f || product < -2147483648.0f)
        return INT32_MIN;
    return static_cast<std::int32_t>(std::trunc(product));
}

struct Colour {
    int red, green, blue;
};

inline Colour ramp(int r)
{
    if (r <= 29)
        return {0, 255 * r / 30, 255};
    if (r <= 89)
        return {0, 255, 255 * (90 - r) / 60};
    if (r <= 149)
        return {255 * (r - 90) / 60, 255, 0};
    return {255, 255 * (255 - r) / 106, 0};
}

inline QByteArray record(std::int32_t x, std::int32_t y, std::int32_t z, int reflectivity, Colour c)
{
    QByteArray b(26, '\0');
    putU32(b, 0, static_cast<std::uint32_t>(x));
    putU32(b, 4, static_cast<std::uint32_t>(y));
    putU32(b, 8, static_cast<std::uint32_t>(z));
    putU16(b, 12, static_cast<std::uint32_t>(reflectivity));
    b[14] = static_cast<char>(0x49);
    putU16(b, 20, static_cast<std::uint32_t>(c.red));
    putU16(b, 22, static_cast<std::uint32_t>(c.green));
    putU16(b, 24, static_cast<std::uint32_t>(c.blue));
    return b;
}

inline QByteArray record(const TestPoint& p)
{
    return record(recordUnits(p.x), recordUnits(p.y), recordUnits(p.z), p.reflectivity, ramp(p.reflectivity));
}

inline QByteArray records(const QVector<TestPoint>& points, int first = 0, int count = -1)
{
    if (count < 0)
        count = static_cast<int>(points.size()) - first;
    QByteArray b;
    b.reserve(26 * count);
    for (int i = first; i < first + count; ++i)
        b += record(points[i]);
    return b;
}

struct Extents {
    double maxX = 0, minX = 0, maxY = 0, minY = 0, maxZ = 0, minZ = 0;
};

// The header the file must end with, extents given in the recording's unit.
inline QByteArray header(std::uint32_t pointCount, const Extents& e)
{
    QByteArray b(227, '\0');
    b[0] = 'L';
    b[1] = 'A';
    b[2] = 'S';
    b[3] = 'F';
    b[24] = 1;
    b[25] = 2;
    putU16(b, 94, 227);
    putU32(b, 96, 227);
    b[104] = 2;
    putU16(b, 105, 26);
    putU32(b, 107, pointCount);
    // Points by return: every record is the first of one return.
    putU32(b, 111, pointCount);
    putF64(b, 131, 0.001);
    putF64(b, 139, 0.001);
    putF64(b, 147, 0.001);
    putF64(b, 179, e.maxX);
    putF64(b, 187, e.minX);
    putF64(b, 195, e.maxY);
    putF64(b, 203, e.minY);
    putF64(b, 211, e.maxZ);
    putF64(b, 219, e.minZ);
    return b;
}

inline Extents extentsOf(const QVector<TestPoint>& points, int first, int count)
{
    Extents e;
    for (int i = first; i < first + count; ++i) {
        const double x = recordUnits(points[i].x);
        const double y = recordUnits(points[i].y);
        const double z = recordUnits(points[i].z);
        if (i == first) {
            e.maxX = e.minX = x;
            e.maxY = e.minY = y;
            e.maxZ = e.minZ = z;
            continue;
        }
        e.maxX = std::max(e.maxX, x);
        e.minX = std::min(e.minX, x);
        e.maxY = std::max(e.maxY, y);
        e.minY = std::min(e.minY, y);
        e.maxZ = std::max(e.maxZ, z);
        e.minZ = std::min(e.minZ, z);
    }
    e.maxX *= 0.001;
    e.minX *= 0.001;
    e.maxY *= 0.001;
    e.minY *= 0.001;
    e.maxZ *= 0.001;
    e.minZ *= 0.001;
    return e;
}

// A finished file holding points [first, first + count).
inline QByteArray lasFile(const QVector<TestPoint>& points, int first = 0, int count = -1)
{
    if (count < 0)
        count = static_cast<int>(points.size()) - first;
    return header(static_cast<std::uint32_t>(count), extentsOf(points, first, count))
        + records(points, first, count);
}

// What a run that ended before finalising leaves: the zero placeholder and
// the records written so far.
inline QByteArray unfinishedFile(const QVector<TestPoint>& points, int count)
{
    return QByteArray(227, '\0') + records(points, 0, count);
}

} // namespace reference
