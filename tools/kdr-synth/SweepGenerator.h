#pragma once

#include <cstdint>
#include <vector>

// The points of one sweep of the room: 64 channels from 45 degrees below to 30
// degrees above the horizon, columns evenly spread over a full turn. Each
// frame shifts the whole grid by a fraction of a step, so successive sweeps
// sample new places of the same scene.
class SweepGenerator {
public:
    SweepGenerator(std::int64_t packetsPerFrame, std::uint64_t seed);

    // Writes the points of packet `packet` of frame `frame` as 13-byte point
    // records at `out`. They depend only on the seed, the frame and the
    // packet, so packets may be made in any order, by any generator.
    void writePacket(std::int64_t frame, std::int64_t packet, unsigned char* out);

private:
    void aimFrame(std::int64_t frame);

    std::uint64_t seed;
    std::int64_t packetsPerFrame;
    std::int64_t columns;
    std::int64_t aimedFrame = -1;
    std::vector<float> cosAzimuth;
    std::vector<float> sinAzimuth;
    std::vector<float> cosElevation;
    std::vector<float> sinElevation;
    double azimuthStart;
    double elevationStart;
};
