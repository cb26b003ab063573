#include "SynthOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::int64_t kMaxPackets = 100000;
constexpr std::int64_t kMaxFrames = 1000000000;
constexpr std::int64_t kPointsPerPacket = 100;

bool parseNumber(const char* text, std::uint64_t max, std::uint64_t& value)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed > max)
        return false;
    value = parsed;
    return true;
}

} // namespace

const char* synthUsage()
{
    return "Usage: kdr-synth [--frames N] [--packets N] [--devices N] [--seed N] [--points N] OUTPUT\n"
           "Writes a synthetic .kdr recording: a room with a few objects, scanned from\n"
           "a stationary sensor at the origin, one sweep per frame.\n"
           "\n"
           "  --frames N    number of frames, default 100\n"
           "  --packets N   packets of 100 points per frame, 0 to 100000, default 200\n"
           "  --devices N   device records, 0 to 255, default 1\n"
           "  --seed N      seed of the measurement noise, default 1\n"
           "  --points N    as many frames as it takes to hold at least N points\n"
           "                (instead of --frames)\n"
           "  --help        show this text\n"
           "  --version     show the version\n";
}

SynthCommand parseSynthOptions(int argc, char** argv, SynthOptions& options, std::string& error)
{
    bool haveFrames = false;
    bool havePoints = false;
    std::uint64_t points = 0;
    bool haveOutput = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return SynthCommand::Help;
        if (arg == "--version")
            return SynthCommand::Version;
        if (arg.size() > 1 && arg[0] == '-') {
            if (arg.compare(0, 2, "--") != 0) {
                error = "unknown option " + arg;
                return SynthCommand::Usage;
            }
            std::string name = arg;
            const char* value = nullptr;
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = argv[i] + equals + 1;
            } else if (i + 1 < argc) {
                value = argv[++i];
            }
            std::uint64_t number = 0;
            bool ok = true;
            if (name == "--frames") {
                ok = parseNumber(value, kMaxFrames, number);
                options.frames = static_cast<std::int64_t>(number);
                haveFrames = true;
            } else if (name == "--packets") {
                ok = parseNumber(value, kMaxPackets, number);
                options.packets = static_cast<std::int64_t>(number);
            } else if (name == "--devices") {
                ok = parseNumber(value, 255, number);
                options.devices = static_cast<int>(number);
            } else if (name == "--seed") {
                ok = parseNumber(value, UINT64_MAX, number);
                options.seed = number;
            } else if (name == "--points") {
                ok = parseNumber(value, UINT64_MAX, points);
                havePoints = true;
            } else {
                error = "unknown option " + name;
                return SynthCommand::Usage;
            }
            if (!ok) {
                error = "bad value for " + name;
                return SynthCommand::Usage;
            }
            continue;
        }
        if (haveOutput || arg.empty()) {
            error = arg.empty() ? "empty output path" : "more than one output path";
            return SynthCommand::Usage;
        }
        options.output = arg;
        haveOutput = true;
    }

    if (!haveOutput) {
        error = "no output path";
        return SynthCommand::Usage;
    }
    if (haveFrames && havePoints) {
        error = "--frames and --points exclude each other";
        return SynthCommand::Usage;
    }
    if (havePoints) {
        if (options.packets == 0 && points > 0) {
            error = "--points needs at least one packet per frame";
            return SynthCommand::Usage;
        }
        const std::uint64_t perFrame = static_cast<std::uint64_t>(options.packets * kPointsPerPacket);
        const std::uint64_t frames = points == 0 ? 0 : points / perFrame + (points % perFrame != 0);
        if (frames > static_cast<std::uint64_t>(kMaxFrames)) {
            error = "--points asks for too many frames";
            return SynthCommand::Usage;
        }
        options.frames = static_cast<std::int64_t>(frames);
    }
    return SynthCommand::Write;
}
