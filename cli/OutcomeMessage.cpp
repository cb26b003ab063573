#include "OutcomeMessage.h"

namespace {

// Quoted, so that an empty path or one with spaces still reads as a path.
QString quoted(const QString& path)
{
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

} // namespace

QString outcomeMessage(int code, const QString& source, const QString& target, std::optional<quint32> points)
{
    switch (code) {
    case outcome::kComplete:
        if (points)
            return QStringLiteral("converted %1 points from %2 to %3")
                .arg(*points)
                .arg(quoted(source), quoted(target));
        return QStringLiteral("converted %1 to %2").arg(quoted(source), quoted(target));
    case outcome::kSourceOpenFailed:
        return QStringLiteral("cannot open the recording %1").arg(quoted(source));
    case outcome::kTargetFailed:
        return QStringLiteral("cannot open or write the target %1").arg(quoted(target));
    case outcome::kNotARecording:
        return QStringLiteral("%1 is not a .kdr recording").arg(quoted(source));
    case outcome::kSourceDamaged:
        return QStringLiteral("the recording %1 is damaged; %2 holds the frames before the damage (no LAS header)")
            .arg(quoted(source), quoted(target));
    case outcome::kTooManyPoints:
        return QStringLiteral("too many points: %1 holds the first 4294967295 points").arg(quoted(target));
    case outcome::kStopped:
        return QStringLiteral("stopped; %1 is incomplete (no LAS header)").arg(quoted(target));
    default:
        return QStringLiteral("the conversion ended with the unknown outcome %1").arg(code);
    }
}
