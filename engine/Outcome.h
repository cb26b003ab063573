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
} // namespace outcome
