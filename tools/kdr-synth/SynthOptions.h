#pragma once

#include "MovingObjects.h"

#include <cstdint>
#include <string>

// A 10 Hz sensor: one sweep every 100 ms.
constexpr std::uint64_t kFramePeriodNs = 100000000;
constexpr double kFrameSeconds = 1e-9 * static_cast<double>(kFramePeriodNs);

struct SynthOptions {
    std::int64_t frames = 100;
    std::int64_t packets = 200;
    int devices = 1;
    std::uint64_t seed = 1;
    MoverOptions movers;
    // Metres; 0 for no limit.
    float maxRange = 0;
    // Where the ground truth goes, one TruthClass byte per point; empty for none.
    std::string truth;
    std::string output;
};

enum class SynthCommand { Write, Help, Version, Usage };

// Reads the command line into `options`. Usage means the arguments are wrong;
// `error` then says why.
SynthCommand parseSynthOptions(int argc, char** argv, SynthOptions& options, std::string& error);

const char* synthUsage();
