#pragma once

#include "MovingObjects.h"

#include <cstdint>
#include <vector>

// The points of one sweep of the room: 64 channels from 45 degrees below to 30
// degrees above the horizon, columns evenly spread over a full turn. Each
// frame shifts the whole grid by a fraction of a step, so successive sweeps
// sample new places of the same scene.
class SweepGenerator {
public:
    // `movers` (may be null) walk through the room; surfaces farther than
    // `maxRange` (0: no limit) give no return, written as a point (0, 0, 0)
    // with reflectivity 0, and those a little nearer fail now and then.
    SweepGenerator(std::int64_t packetsPerFrame, std::uint64_t seed, const MovingObjects* movers = nullptr,
                   float maxRange = 0);

    // Writes the points of packet `packet` of frame `frame` as 13-byte point
    // records at `out`, and when `truth` is not null one TruthClass byte per
    // point there. They depend only on the seed, the options, the frame and
    // the packet, so packets may be made in any order, by any generator.
    void writePacket(std::int64_t frame, std::int64_t packet, unsigned char* out, unsigned char* truth = nullptr);

private:
    void aimFrame(std::int64_t frame);

    std::uint64_t seed;
    std::int64_t packetsPerFrame;
    const MovingObjects* movers;
    float maxRange;
    std::vector<MoverPose> poses;
    std::int64_t columns;
    std::int64_t aimedFrame = -1;
    std::vector<float> cosAzimuth;
    std::vector<float> sinAzimuth;
    std::vector<float> cosElevation;
    std::vector<float> sinElevation;
    double azimuthStart;
    double elevationStart;
};
