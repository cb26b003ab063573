/*
 * Puts the result of a conversion run into the one-line texts shown to the user. outcomeMessage()
 * picks the sentence for an outcome code, while tailWarning(), movingMessage(), strictRefusal()
 * and notBegunMessage() cover what the code alone doesn't tell. They share quoted() for file
 * names, and withReason() adds a cause where one is known. The functions keep no state and print
 * nothing: they return the text, and an empty string means there is nothing to say.
 */
#include "OutcomeMessage.h"

#include "TargetFormat.h"

QString quoted(const QString& path)
{
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

// Each text says "there" for the offset that tailWarning() names just before it, so the phrases
// have to read on from that sentence. The switch has no default: a value outside the enumeration
// gives an empty string.
QString walkEndText(RecordingTail::WalkEnd end)
{
    using WalkEnd = RecordingTail::WalkEnd;
    switch (end) {
    case WalkEnd::EndOfFile:
        return QStringLiteral("the walk reached the end of the file");
    case WalkEnd::ShortHeader:
        return QStringLiteral("fewer bytes than a frame header are left");
    case WalkEnd::NegativeNextOffset:
        return QStringLiteral("the frame header there gives a negative next-frame offset");
    case WalkEnd::OffsetBeyondEnd:
        return QStringLiteral("the frame header there places its frame beyond the end of the file");
    case WalkEnd::FrameBeyondEnd:
        return QStringLiteral("the frame there ends beyond the end of the file (a cut-off recording?)");
    case WalkEnd::LengthMismatch:
        return QStringLiteral("the frame header there gives a packet count that does not match its length");
    case WalkEnd::ChainGoesBack:
        return QStringLiteral("the frame header there points back to an earlier frame");
    }
    return QString();
}

QString tailWarning(const RecordingTail& tail, const QString& source)
{
    if (tail.bytes <= 0)
        return QString();
    // The numbers are filled in first and both texts by one last arg() call, so that a file name
    // holding something like %4 isn't taken for a place marker.
    return QStringLiteral("warning: %1 bytes at offset %2 of %3 were not converted: %4")
        .arg(tail.bytes)
        .arg(tail.offset)
        .arg(quoted(source), walkEndText(tail.walkEnd));
}

QString notBegunMessage(const QString& source, const QString& target)
{
    return QStringLiteral("stopped before %1 was begun; nothing was written to %2")
        .arg(quoted(source), quoted(target));
}

QString movingMessage(OutputOptions::MovingPoints mode, bool judged, quint64 moving, const QString& target)
{
    // Modes other than Drop read as withheld.
    const QString done = mode == OutputOptions::MovingPoints::Drop ? QStringLiteral("left out of")
                                                                   : QStringLiteral("withheld in");
    // `moving` is not looked at here, as a recording that was not judged has no count to report.
    if (!judged)
        return QStringLiteral("--moving: the recording is too short to tell moving objects from the scene; no "
                              "point was %1 %2")
            .arg(done, quoted(target));
    return QStringLiteral("--moving: %1 points of moving objects %2 %3").arg(moving).arg(done, quoted(target));
}

QString strictRefusal(const QString& source, const QString& target)
{
    return QStringLiteral("--strict: the recording %1 has bytes beyond its last indexed frame; nothing was "
                          "written to %2")
        .arg(quoted(source), quoted(target));
}

QString withReason(const QString& message, const QString& reason)
{
    // The reason is joined on rather than passed through arg(), so percent signs in it stay as
    // they are.
    return reason.isEmpty() ? message : message + QStringLiteral(": ") + reason;
}

QString outcomeMessage(int code, const QString& source, const QString& target, quint64 points,
                       const QString& reason)
{
    switch (code) {
    case outcome::kComplete:
        return QStringLiteral("converted %1 points from %2 to %3").arg(points).arg(quoted(source), quoted(target));
    case outcome::kSourceOpenFailed:
        return withReason(QStringLiteral("cannot open the recording %1").arg(quoted(source)), reason);
    case outcome::kTargetFailed:
        return withReason(QStringLiteral("cannot open or write the target %1").arg(quoted(target)), reason);
    case outcome::kNotARecording:
        return QStringLiteral("%1 is not a .kdr recording").arg(quoted(source));
    // The format is told from the target's name alone, and it decides whether the text may promise
    // the frames before the damage.
    case outcome::kSourceDamaged:
        // A COPC file is written whole or not at all: its octree needs every point.
        if (targetFormatOf(target) == TargetFormat::Copc)
            return QStringLiteral("the recording %1 is damaged; %2 is incomplete (no LAS header)")
                .arg(quoted(source), quoted(target));
        return QStringLiteral("the recording %1 is damaged; %2 holds the frames before the damage (no LAS header)")
            .arg(quoted(source), quoted(target));
    case outcome::kTooManyPoints:
        // 4294967295 is 2^32 - 1, the largest count an unsigned 32-bit number holds.
        return QStringLiteral("too many points: %1 holds the first 4294967295 points").arg(quoted(target));
    case outcome::kStopped:
        return QStringLiteral("stopped; %1 is incomplete (no LAS header)").arg(quoted(target));
    default:
        return QStringLiteral("the conversion ended with the unknown outcome %1").arg(code);
    }
}
