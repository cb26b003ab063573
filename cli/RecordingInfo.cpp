/*
 * Prints the counts of one recording to stdout and reports failures on stderr, returning 0 or an
 * outcome code. The figures come from a single summarizeRecording() call, whose flags are checked
 * before any count is printed.
 */
#include "RecordingInfo.h"

#include "FileName.h"
#include "OutcomeMessage.h"
#include "RecordingSummary.h"

#include <cstdio>

namespace {

// Hands back the code it was given, so a caller can report and return in one statement.
int fail(int code, const QString& source, const QString& reason = QString())
{
    std::fputs(encodeFileName(QStringLiteral("kdrtolas-cli: ") + outcomeMessage(code, source, QString(), 0, reason)
                              + QLatin1Char('\n'))
                   .constData(),
               stderr);
    return code;
}

} // namespace

int printRecordingInfo(const QString& source, bool strict)
{
    const RecordingSummary summary = summarizeRecording(source);
    if (!summary.opened)
        return fail(outcome::kSourceOpenFailed, source, summary.reason);
    if (!summary.indexed)
        return fail(outcome::kNotARecording, source);

    const RecordingTail& tail = summary.tail;
    std::printf("devices: %d\nframes: %lld\npackets: %llu\npoints: %llu\n", summary.deviceCount,
                static_cast<long long>(summary.frames), static_cast<unsigned long long>(summary.packets),
                static_cast<unsigned long long>(summary.points));
    if (tail.bytes > 0)
        std::printf("unconverted: %lld bytes at offset %lld: %s\n", static_cast<long long>(tail.bytes),
                    static_cast<long long>(tail.offset), walkEndText(tail.walkEnd).toUtf8().constData());
    else
        std::printf("unconverted: 0 bytes\n");
    // Output is buffered, so a full disk may show only at the flush; ferror() also catches an
    // earlier failed write.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("kdrtolas-cli: cannot write the counts to stdout\n", stderr);
        return outcome::kTargetFailed;
    }
    // An unconverted tail is always printed but changes the result only when `strict` is set.
    return strict && tail.bytes > 0 ? outcome::kSourceDamaged : 0;
}
