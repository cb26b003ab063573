#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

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
        // tan(angle) at the middle of cells -1 to side of a face's edge, one
        // past the face on either side: the exact inverse of the arctangent
        // cell() approximates.
        for (int c = -1; c <= side; ++c) {
            const double quarterTurns = (c + 0.5) / halfSide - 1.0;
            tangents.push_back(static_cast<float>(std::tan(quarterTurns * 0.78539816339744831)));
        }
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

    // The bins next to `bin` across its edges and corners, also where they lie
    // on another face, into `around`; returns how many (8, fewer where a
    // corner of the cube folds two of them into one).
    int neighbours(int bin, int* around) const
    {
        const int face = bin / (side * side);
        const int row = bin / side % side;
        const int column = bin % side;
        int count = 0;
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                if (dr == 0 && dc == 0)
                    continue;
                const float a = tangents[static_cast<std::size_t>(column + dc + 1)];
                const float b = tangents[static_cast<std::size_t>(row + dr + 1)];
                const float sign = face % 2 == 0 ? 1.0f : -1.0f;
                int n;
                if (face < 2)
                    n = of(sign, a, b);
                else if (face < 4)
                    n = of(a, sign, b);
                else
                    n = of(a, b, sign);
                if (n != bin && std::find(around, around + count, n) == around + count)
                    around[count++] = n;
            }
        }
        return count;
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
    std::vector<float> tangents;
};

} // namespace motion
