#pragma once

#include "LittleEndian.h"
#include "PointExtents.h"
#include "copc/OctreeBuilder.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <random>
#include <vector>

// Point clouds the COPC tests build octrees of, in record units (millimetres),
// their extents, and the builder's limits a case sets.
namespace scenes {

struct Point {
    std::int32_t x, y, z;
};

// A table column's points.
struct Scene {
    std::vector<Point> points;
};

inline std::uint32_t draw(std::mt19937& random, std::uint32_t range)
{
    return static_cast<std::uint32_t>(random() % range);
}

inline std::vector<Point> room(std::size_t count, std::uint32_t seed)
{
    // Walls, floor and ceiling of an 8 x 6 x 3 m room, in millimetres, seen in
    // sweeps as a sensor in its middle sees them.
    std::mt19937 random(seed);
    std::vector<Point> points;
    for (std::size_t i = 0; i < count; ++i) {
        const auto a = static_cast<std::int32_t>(draw(random, 8000)) - 4000;
        const auto b = static_cast<std::int32_t>(draw(random, 6000)) - 3000;
        const auto c = static_cast<std::int32_t>(draw(random, 3000)) - 1200;
        switch (i % 6) {
        case 0:
            points.push_back({-4000, b, c});
            break;
        case 1:
            points.push_back({4000, b, c});
            break;
        case 2:
            points.push_back({a, -3000, c});
            break;
        case 3:
            points.push_back({a, 3000, c});
            break;
        case 4:
            points.push_back({a, b, -1200});
            break;
        default:
            points.push_back({a, b, 1800});
            break;
        }
    }
    return points;
}

inline std::vector<Point> flat(std::size_t count)
{
    std::mt19937 random(7);
    std::vector<Point> points;
    for (std::size_t i = 0; i < count; ++i)
        points.push_back(
            {static_cast<std::int32_t>(draw(random, 50000)), static_cast<std::int32_t>(draw(random, 30000)), 250});
    return points;
}

// A grid over the six faces of a 1 m cube, its edges and corners included.
inline std::vector<Point> faces()
{
    std::vector<Point> points;
    for (int a = 0; a <= 1000; a += 50) {
        for (int b = 0; b <= 1000; b += 50) {
            for (const int face : {0, 1000}) {
                points.push_back({face, a, b});
                points.push_back({a, face, b});
                points.push_back({a, b, face});
            }
        }
    }
    return points;
}

// Many points on one spot inside a wider scene: the nodes around the spot
// narrow down to a record unit and the last one keeps the rest.
inline std::vector<Point> clusterInScene()
{
    std::vector<Point> points = room(600, 3);
    for (int i = 0; i < 3000; ++i)
        points.push_back({1234, -567, 89});
    return points;
}

constexpr int kRecordSize = 36;
constexpr int kGpsTimeField = 22;

// Format 7 records of the points with every other field varying, as the
// layered compressor must carry them: intensity, classification, user data,
// scan angle, point source and colour. The GPS time tells the point's index,
// so that a record can be traced to the point it came from.
inline std::vector<unsigned char> recordsOf(const std::vector<Point>& points)
{
    std::vector<unsigned char> bytes(points.size() * kRecordSize);
    for (std::size_t i = 0; i < points.size(); ++i) {
        unsigned char* r = bytes.data() + i * kRecordSize;
        le::storeI32(r, points[i].x);
        le::storeI32(r + 4, points[i].y);
        le::storeI32(r + 8, points[i].z);
        le::storeU16(r + 12, static_cast<std::uint16_t>(i * 13));
        r[14] = 0x11;
        r[15] = 0x40;
        r[16] = static_cast<unsigned char>(i % 5);
        r[17] = static_cast<unsigned char>(i >> 3);
        le::storeU16(r + 18, static_cast<std::uint16_t>(i % 300));
        le::storeU16(r + 20, static_cast<std::uint16_t>(i / 1000));
        le::storeF64(r + kGpsTimeField, 1000.0 + 0.25 * static_cast<double>(i));
        le::storeU16(r + 30, static_cast<std::uint16_t>(i * 3));
        le::storeU16(r + 32, static_cast<std::uint16_t>(i * 5));
        le::storeU16(r + 34, static_cast<std::uint16_t>(i * 7));
    }
    return bytes;
}

inline std::uint64_t indexOf(const unsigned char* record)
{
    return static_cast<std::uint64_t>((le::loadF64(record + kGpsTimeField) - 1000.0) * 4);
}

inline PointExtents extentsOf(const std::vector<Point>& points)
{
    PointExtents extents;
    for (const Point& p : points)
        extents.widen(p.x, p.y, p.z);
    return extents;
}

inline copc::OctreeLimits limits(std::size_t maxNodePoints, std::size_t memoryPoints,
                                 const QString& folder = QString())
{
    copc::OctreeLimits l;
    l.maxNodePoints = maxNodePoints;
    l.memoryPoints = memoryPoints;
    l.spillFolder = folder;
    return l;
}

} // namespace scenes

Q_DECLARE_METATYPE(scenes::Scene)
