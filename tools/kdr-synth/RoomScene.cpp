/*
 * Finds what a ray from the sensor meets first in a fixed room, and with which material and angle.
 * The ray is first given the wall, floor or ceiling it would reach in an empty room; boxes and
 * then cylinders replace that hit when they are nearer. The order of the objects therefore does
 * not matter, but the room has to come first, because its range bounds the later tests.
 */
#include "RoomScene.h"

#include <algorithm>
#include <cmath>

namespace {

struct Material {
    float reflectivity;
    float diffuse;
};

constexpr Material kConcrete{95, 0.6f};
constexpr Material kFloorPaint{230, 0.5f};
constexpr Material kPlaster{140, 0.7f};
constexpr Material kCeilingTile{110, 0.7f};
constexpr Material kCardboard{170, 0.7f};
constexpr Material kDarkMetal{45, 0.5f};
constexpr Material kWood{150, 0.7f};
constexpr Material kRetroTape{250, 0.0f};
constexpr Material kPaintedSteel{200, 0.6f};

constexpr float kFloorZ = -1.6f;
constexpr float kCeilingZ = 2.4f;
constexpr float kRoomMin[3] = {-9.0f, -7.0f, kFloorZ};
constexpr float kRoomMax[3] = {13.0f, 8.0f, kCeilingZ};
// A painted line across the floor.
constexpr float kStripeMinY = 1.9f;
constexpr float kStripeMaxY = 2.1f;

struct Box {
    float min[3];
    float max[3];
    Material material;
};

constexpr Box kBoxes[] = {
    {{4.0f, 1.0f, kFloorZ}, {5.2f, 1.8f, -0.6f}, kCardboard},
    {{4.2f, 1.1f, -0.6f}, {4.9f, 1.7f, -0.1f}, kCardboard},
    {{-3.5f, -4.5f, kFloorZ}, {-1.5f, -3.5f, -0.85f}, kWood},
    {{-9.0f, 3.0f, kFloorZ}, {-8.4f, 5.0f, 0.4f}, kDarkMetal},
    {{7.0f, -3.0f, kFloorZ}, {7.5f, -2.5f, kCeilingZ}, kPlaster},
};

// Upright cylinders standing on the floor.
struct Cylinder {
    float x, y, radius, top;
    Material material;
};

constexpr Cylinder kCylinders[] = {
    {2.5f, -2.0f, 0.08f, 1.4f, kRetroTape},
    {-5.0f, 2.5f, 0.3f, -0.7f, kPaintedSteel},
};

// A zero component becomes a huge finite inverse instead of infinity, which would turn into NaN
// when multiplied by zero.
float safeInverse(float d)
{
    return 1.0f / (d == 0.0f ? 1e-20f : d);
}

// Overwrites without comparing, so callers must first check that `t` is nearer than best.range.
void take(SurfaceHit& best, float t, const Material& material, float cosIncidence)
{
    best.range = t;
    best.reflectivity = material.reflectivity;
    best.diffuse = material.diffuse;
    best.cosIncidence = cosIncidence;
}

} // namespace

SurfaceHit castRay(float dx, float dy, float dz)
{
    const float d[3] = {dx, dy, dz};
    const float inv[3] = {safeInverse(dx), safeInverse(dy), safeInverse(dz)};

    // From inside the room the ray leaves through the nearest bounding plane.
    SurfaceHit best;
    int axis = 0;
    float t = 1e30f;
    for (int a = 0; a < 3; ++a) {
        // The sign picks the plane ahead of the ray. For (0.6, 0, -0.8) the x wall is 13 / 0.6 =
        // 21.7 m away and the floor 1.6 / 0.8 = 2 m, so the floor is hit.
        const float ta = (inv[a] > 0 ? kRoomMax[a] : kRoomMin[a]) * inv[a];
        if (ta < t) {
            t = ta;
            axis = a;
        }
    }
    if (axis < 2) {
        take(best, t, kPlaster, std::fabs(d[axis]));
    } else if (inv[2] > 0) {
        take(best, t, kCeilingTile, dz);
    } else {
        const float y = t * dy;
        take(best, t, y > kStripeMinY && y < kStripeMaxY ? kFloorPaint : kConcrete, -dz);
    }

    // Slab test, written with min and max so the compiler needs no branches.
    for (const Box& box : kBoxes) {
        float lo[3];
        float hi[3];
        for (int a = 0; a < 3; ++a) {
            const float t0 = box.min[a] * inv[a];
            const float t1 = box.max[a] * inv[a];
            lo[a] = std::min(t0, t1);
            hi[a] = std::max(t0, t1);
        }
        // The ray is inside the box only between the last entry and the first exit. Including
        // best.range in the exit also drops boxes hidden behind a nearer hit.
        const float tNear = std::max(std::max(lo[0], lo[1]), lo[2]);
        const float tFar = std::min(std::min(hi[0], hi[1]), std::min(hi[2], best.range));
        if (tNear > 0 && tNear < tFar) {
            // The axis entered last is the face that was hit, and its direction component is the
            // cosine of incidence.
            const int a = tNear == lo[0] ? 0 : (tNear == lo[1] ? 1 : 2);
            take(best, tNear, box.material, std::fabs(d[a]));
        }
    }

    const float a = dx * dx + dy * dy;
    for (const Cylinder& c : kCylinders) {
        // Side: |t (dx, dy) - (x, y)| = radius, nearer root.
        const float b = dx * c.x + dy * c.y;
        const float q = b * b - a * (c.x * c.x + c.y * c.y - c.radius * c.radius);
        // No side hit if the ray passes beside the cylinder or, with `a` zero, runs parallel to
        // its axis.
        if (q > 0 && a > 0) {
            const float ts = (b - std::sqrt(q)) / a;
            const float z = ts * dz;
            if (ts > 0 && ts < best.range && z >= kFloorZ && z <= c.top) {
                const float nx = (ts * dx - c.x) / c.radius;
                const float ny = (ts * dy - c.y) / c.radius;
                // The side's normal is horizontal, so dz does not contribute to the cosine.
                take(best, ts, c.material, std::fabs(nx * dx + ny * dy));
            }
        }
        // Top, seen from above.
        if (dz < 0 && c.top < 0) {
            const float tt = c.top * inv[2];
            const float px = tt * dx - c.x;
            const float py = tt * dy - c.y;
            if (tt < best.range && px * px + py * py <= c.radius * c.radius)
                take(best, tt, c.material, -dz);
        }
    }
    return best;
}
