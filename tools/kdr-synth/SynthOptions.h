#pragma once

#include <cstdint>
#include <string>

struct SynthOptions {
    std::int64_t frames = 100;
    std::int64_t packets = 200;
    int devices = 1;
    std::uint64_t seed = 1;
    std::string output;
};

enum class SynthCommand { Write, Help, Version, Usage };

// Reads the command line into `options`. Usage means the arguments are wrong;
// `error` then says why.
SynthCommand parseSynthOptions(int argc, char** argv, SynthOptions& options, std::string& error);

const char* synthUsage();
