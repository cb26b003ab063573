#pragma once

// Outcome codes of a run, carried by KdrToLasTask::MsgConvertError: exactly one
// per run, always its last signal.
namespace outcome {
constexpr int kComplete = 0;
constexpr int kSourceOpenFailed = 1;
constexpr int kTargetFailed = 2;
constexpr int kNotARecording = 3;
constexpr int kSourceDamaged = 4;
constexpr int kTooManyPoints = 5;
constexpr int kStopped = 6;

// One outcome: its code, the status line the window shows for it, and whether
// it reports a failure (a stop is what the user asked for).
struct Description {
    int code;
    const char* status;
    bool failure;
};

// Indexed by the code.
constexpr Description kDescriptions[] = {
    {kComplete, "Conversion succeed!", false},
    {kSourceOpenFailed, "Failed to open source file!", true},
    {kTargetFailed, "Filed to open target file!", true},
    {kNotARecording, "Invalid source file!", true},
    {kSourceDamaged, "Source File may be destroyed!", true},
    {kTooManyPoints, "Too many points to convert, conveting is finished!", true},
    {kStopped, "Conversion is stopped!", false},
};
constexpr int kCount = static_cast<int>(sizeof(kDescriptions) / sizeof(kDescriptions[0]));

static_assert(kCount == kStopped + 1, "one description per outcome code");
static_assert(kDescriptions[kComplete].code == kComplete
                  && kDescriptions[kSourceOpenFailed].code == kSourceOpenFailed
                  && kDescriptions[kTargetFailed].code == kTargetFailed
                  && kDescriptions[kNotARecording].code == kNotARecording
                  && kDescriptions[kSourceDamaged].code == kSourceDamaged
                  && kDescriptions[kTooManyPoints].code == kTooManyPoints
                  && kDescriptions[kStopped].code == kStopped,
              "descriptions in code order");

// The description of `code`, or nullptr for a code no run reports.
constexpr const Description* describe(int code)
{
    return code >= 0 && code < kCount ? &kDescriptions[code] : nullptr;
}

constexpr bool isFailure(int code)
{
    return describe(code) != nullptr && describe(code)->failure;
}

} // namespace outcome
