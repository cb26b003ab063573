/*
 * Parses the command line into options, then either answers at once with help, version or a usage
 * error, or hands the options to the recording writer.
 */
#include "RecordingFile.h"
#include "SynthOptions.h"

#include <cstdio>
#include <string>

namespace {

// The exit status sysexits.h calls EX_USAGE.
constexpr int kUsageError = 64;

} // namespace

int main(int argc, char** argv)
{
    SynthOptions options;
    std::string error;
    switch (parseSynthOptions(argc, argv, options, error)) {
    case SynthCommand::Help:
        std::fputs(synthUsage(), stdout);
        return 0;
    case SynthCommand::Version:
        std::printf("kdr-synth %s\n", KDRTOLAS_VERSION);
        return 0;
    case SynthCommand::Usage:
        std::fprintf(stderr, "kdr-synth: %s\n%s", error.c_str(), synthUsage());
        return kUsageError;
    // The one case that leaves the switch; the others return before anything is written.
    case SynthCommand::Write:
        break;
    }
    if (!writeRecording(options, error)) {
        std::fprintf(stderr, "kdr-synth: cannot write %s: %s\n", options.output.c_str(), error.c_str());
        // Differs from kUsageError, so a script can tell a failed write from a bad command line.
        return 1;
    }
    return 0;
}
