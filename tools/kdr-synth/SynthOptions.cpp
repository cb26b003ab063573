/*
 * Reads the command line in one pass and then checks the options against each other. Each argument
 * is a flag, an option with a value, or the output path, and the first wrong one ends the parse
 * with a message. Rules that involve two options wait until the loop is over, so the order of the
 * arguments does not affect them. The options are complete only when the result is Write; with any
 * other result they may be partly filled.
 */
#include "SynthOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::int64_t kMaxPackets = 100000;
// Together with kMaxPackets this keeps file offsets within 64 bits: 1e9 frames of 1e5 packets with
// 100 points of 13 bytes are about 1.3e17 bytes.
constexpr std::int64_t kMaxFrames = 1000000000;
// Has to equal kdr::kPointsPerPacket, by which the packets are written, or --points would give the
// wrong number of frames.
constexpr std::int64_t kPointsPerPacket = 100;
constexpr std::uint64_t kMaxWalkers = 64;
constexpr double kMaxRangeLimit = 100000;

// Accepts plain decimal digits up to `max` and leaves `value` alone on failure. A null text, from
// an option at the end of the line, fails as well.
bool parseNumber(const char* text, std::uint64_t max, std::uint64_t& value)
{
    // strtoull itself would skip leading spaces and accept a sign, turning -1 into a huge number.
    if (!text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    // errno reports numbers too large for 64 bits, and the end check refuses trailing text such as
    // 10x.
    if (errno != 0 || *end != '\0' || parsed > max)
        return false;
    value = parsed;
    return true;
}

// Takes fractions and exponents, so 1e3 is 1000. A plain 0 is refused: having no limit is
// expressed by leaving the option out.
bool parseMetres(const char* text, float& value)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !(parsed > 0 && parsed <= kMaxRangeLimit))
        return false;
    value = static_cast<float>(parsed);
    return true;
}

// Returns whether `arg` was a flag. The whole argument has to match, so --door=1 is not taken here
// and ends as an unknown option.
bool setFlag(const std::string& arg, MoverOptions& movers)
{
    bool* flag = arg == "--door" ? &movers.door
        : arg == "--stopper"     ? &movers.stopper
        : arg == "--leaver"      ? &movers.leaver
        : arg == "--wall-walker" ? &movers.wallWalker
                                 : nullptr;
    if (flag)
        *flag = true;
    return flag != nullptr;
}

} // namespace

// The defaults and limits in this text repeat those in SynthOptions and the constants above, so
// they have to be changed together.
const char* synthUsage()
{
    return "Usage: kdr-synth [--frames N] [--packets N] [--devices N] [--seed N] [--points N]\n"
           "                 [--walkers N] [--door] [--stopper] [--leaver] [--wall-walker]\n"
           "                 [--max-range M] [--truth FILE] OUTPUT\n"
           "Writes a synthetic .kdr recording: a room with a few objects, scanned from\n"
           "a stationary sensor at the origin, one sweep per frame (10 per second).\n"
           "\n"
           "  --frames N     number of frames, default 100\n"
           "  --packets N    packets of 100 points per frame, 0 to 100000, default 200\n"
           "  --devices N    device records, 0 to 255, default 1\n"
           "  --seed N       seed of the measurement noise and of the walkers' paths,\n"
           "                 default 1\n"
           "  --points N     as many frames as it takes to hold at least N points\n"
           "                 (instead of --frames)\n"
           "\n"
           "Moving objects (none by default):\n"
           "  --walkers N    N people, 0 to 64, walking round the room on paths of their own\n"
           "  --door         a door swinging open and shut again every 20 s\n"
           "  --stopper      a person who walks 5.5 m, stops at 40% of the recording\n"
           "                 and stays\n"
           "  --leaver       a person standing still for the first 30%, who then walks out\n"
           "  --wall-walker  a person walking up and down 0.45 m in front of a wall\n"
           "  --max-range M  surfaces farther than M metres give no return, a point\n"
           "                 (0, 0, 0) of reflectivity 0; over the last tenth of M\n"
           "                 returns fail ever more often\n"
           "  --truth FILE   also write FILE: one byte per point, in the recording's order:\n"
           "                 0 the static room (or no return), 1 a moving object, 2 a\n"
           "                 moving object that has stopped where it stays\n"
           "\n"
           "  --help         show this text\n"
           "  --version      show the version\n";
}

SynthCommand parseSynthOptions(int argc, char** argv, SynthOptions& options, std::string& error)
{
    bool haveFrames = false;
    bool havePoints = false;
    std::uint64_t points = 0;
    bool haveOutput = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes effect at once: later arguments are not looked at, but a mistake before it is
        // reported instead.
        if (arg == "--help" || arg == "-h")
            return SynthCommand::Help;
        if (arg == "--version")
            return SynthCommand::Version;
        // A lone "-" is not an option and is taken as the output path.
        if (arg.size() > 1 && arg[0] == '-') {
            if (arg.compare(0, 2, "--") != 0) {
                error = "unknown option " + arg;
                return SynthCommand::Usage;
            }
            // Has to come before the value handling, which would swallow the argument after a
            // flag.
            if (setFlag(arg, options.movers))
                continue;
            std::string name = arg;
            const char* value = nullptr;
            const std::size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = argv[i] + equals + 1;
            } else if (i + 1 < argc) {
                // The next argument is the value whatever it looks like, so "--seed --door" is a
                // bad value for --seed. At the end of the line `value` stays null, which the
                // checks below refuse.
                value = argv[++i];
            }
            std::uint64_t number = 0;
            bool ok = true;
            if (name == "--frames") {
                ok = parseNumber(value, kMaxFrames, number);
                // A failed parse stores 0 here, but the check of `ok` below then returns Usage.
                options.frames = static_cast<std::int64_t>(number);
                haveFrames = true;
            } else if (name == "--packets") {
                ok = parseNumber(value, kMaxPackets, number);
                options.packets = static_cast<std::int64_t>(number);
            } else if (name == "--devices") {
                ok = parseNumber(value, 255, number);
                options.devices = static_cast<int>(number);
            } else if (name == "--seed") {
                // The whole 64-bit range is allowed; larger numbers fail through errno in
                // parseNumber.
                ok = parseNumber(value, UINT64_MAX, number);
                options.seed = number;
            } else if (name == "--points") {
                ok = parseNumber(value, UINT64_MAX, points);
                havePoints = true;
            } else if (name == "--walkers") {
                ok = parseNumber(value, kMaxWalkers, number);
                options.movers.walkers = static_cast<int>(number);
            } else if (name == "--max-range") {
                ok = parseMetres(value, options.maxRange);
            } else if (name == "--truth") {
                // Both a missing and an empty file name are refused, since an empty `truth` means
                // that no truth file is wanted.
                ok = value && *value;
                options.truth = ok ? value : "";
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
    if (!options.truth.empty() && options.truth == options.output) {
        error = "the truth file and the recording are the same file";
        return SynthCommand::Usage;
    }
    if (haveFrames && havePoints) {
        error = "--frames and --points exclude each other";
        return SynthCommand::Usage;
    }
    // Worked out after the loop because --packets may follow --points.
    if (havePoints) {
        // Keeps the division below from dividing by zero. Zero points with zero packets is allowed
        // and gives zero frames.
        if (options.packets == 0 && points > 0) {
            error = "--points needs at least one packet per frame";
            return SynthCommand::Usage;
        }
        const std::uint64_t perFrame = static_cast<std::uint64_t>(options.packets * kPointsPerPacket);
        // Rounds up without adding to `points`, which could overflow: 20001 points at 20000 per
        // frame give 1 + 1 = 2 frames.
        const std::uint64_t frames = points == 0 ? 0 : points / perFrame + (points % perFrame != 0);
        // Compared while still unsigned, so the cast below cannot change the value.
        if (frames > static_cast<std::uint64_t>(kMaxFrames)) {
            error = "--points asks for too many frames";
            return SynthCommand::Usage;
        }
        options.frames = static_cast<std::int64_t>(frames);
    }
    return SynthCommand::Write;
}
