#pragma once

#include <QString>

#include <optional>

// Outcome codes of a run, as the task reports them.
namespace outcome {
constexpr int kComplete = 0;
constexpr int kSourceOpenFailed = 1;
constexpr int kTargetFailed = 2;
constexpr int kNotARecording = 3;
constexpr int kSourceDamaged = 4;
constexpr int kTooManyPoints = 5;
constexpr int kStopped = 6;

// The outcomes that report a failure; a stop is what the user asked for.
inline bool isFailure(int code)
{
    return code >= kSourceOpenFailed && code <= kTooManyPoints;
}
} // namespace outcome

// The line that tells in plain words how a run ended. `points` is the point
// count of a finished target, when it could be read back.
QString outcomeMessage(int code, const QString& source, const QString& target, std::optional<quint32> points = {});
