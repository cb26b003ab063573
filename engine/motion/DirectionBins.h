#pragma once

#include <algorithm>
#include <cmath>

namespace motion {

// Directions from the sensor quantised on an equi-angular cube map: each of
// the six faces of a cube round the sensor is cut into side x side cells of
// equal angle. Unlike azimuth and elevation it has no crowding at the poles
// and needs no trigonometric call per point.
class DirectionBins {
public:
    explicit DirectionBins(int cellsPerSide)
        : side(cellsPerSide)
        , halfSide(0.5f * static_cast<float>(cellsPerSide))
    {
    }

    int count() const { return 6 * side * side; }

    // The bin of the direction of (x, y, z), which must not be the origin.
    int of(float x, float y, float z) const
    {
        const float ax = std::fabs(x);
        const float ay = std::fabs(y);
        const float az = std::fabs(z);
        int face;
        float major;
        float a;
        float b;
        if (ax >= ay && ax >= az) {
            face = x > 0 ? 0 : 1;
            major = ax;
            a = y;
            b = z;
        } else if (ay >= az) {
            face = y > 0 ? 2 : 3;
            major = ay;
            a = x;
            b = z;
        } else {
            face = z > 0 ? 4 : 5;
            major = az;
            a = x;
            b = y;
        }
        return (face * side + cell(b / major)) * side + cell(a / major);
    }

private:
    // The cell of tan(angle) = t, t in [-1, 1], by a polynomial arctangent
    // good to 0.1 degree; a cell boundary may move by as much, which only
    // reshapes the cells a little.
    int cell(float t) const
    {
        const float at = std::fabs(t);
        const float quarterTurns = t - t * (at - 1.0f) * (0.3115f + 0.0844f * at);
        const int c = static_cast<int>((quarterTurns + 1.0f) * halfSide);
        return std::min(std::max(c, 0), side - 1);
    }

    int side;
    float halfSide;
};

} // namespace motion
