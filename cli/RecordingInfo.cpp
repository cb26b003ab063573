/*
 * Prints a recording's counts on stdout and turns each way this can end into an exit status. A
 * summary of the index comes first and decides whether there is anything to print. The count of
 * moving points, when asked for, opens the recording again and runs a motion model over its
 * frames; trouble there becomes the text of its line and leaves the exit status alone.
 */
#include "RecordingInfo.h"

#include "FileName.h"
#include "OpenRecording.h"
#include "OutcomeMessage.h"
#include "RecordingReader.h"
#include "RecordingSummary.h"
#include "motion/MarkRecording.h"
#include "motion/MotionModel.h"
#include "motion/StudyRecording.h"

#include <QFile>

#include <cstdio>

namespace {

int fail(int code, const QString& source, const QString& reason = QString())
{
    std::fputs(encodeFileName(QStringLiteral("kdrtolas-cli: ") + outcomeMessage(code, source, QString(), 0, reason)
                              + QLatin1Char('\n'))
                   .constData(),
               stderr);
    return code;
}

// "moving: N points", of the frames before any damage, or why none can be told.
QByteArray movingLine(const QString& source)
{
    QFile file;
    QString reason;
    qint32 deviceCount = 0;
    QList<DeviceRecord> devices;
    QVector<FrameIndexEntry> frames;
    // The summary gives counts but no frame list, so the index is read anew; this can fail even
    // though the summary succeeded, if the file has changed since.
    if (!openRecording(file, source, reason)
        || readRecordingIndex(file, deviceCount, devices, frames) != IndexResult::Indexed)
        return QByteArrayLiteral("moving: not told: the recording cannot be read again\n");
    motion::MotionModel model(frames.size(), motion::pointsFrom(frames, 0));
    if (!model.canTell())
        return QByteArrayLiteral("moving: not told: the recording is too short\n");
    // The callback adds the flags as numbers, so the sum is a count of points only while a set
    // flag is exactly 1: flags 0, 1, 1 add 2.
    quint64 moving = 0;
    const bool whole
        = motion::markRecording(file, frames, model, [&moving](const unsigned char* flags, qint64 count) {
              for (qint64 i = 0; i < count; ++i)
                  moving += flags[i];
          });
    return QStringLiteral("moving: %1 points%2\n")
        .arg(moving)
        .arg(whole ? QString() : QStringLiteral(" in the frames before the damage"))
        .toUtf8();
}

} // namespace

int printRecordingInfo(const QString& source, bool strict, bool moving)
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
    if (moving)
        std::fputs(movingLine(source).constData(), stdout);
    // Output is buffered, so a full disk may show only at the flush; ferror also reports an
    // earlier failed write. Checked before the strict result, so a failed write outranks damage.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("kdrtolas-cli: cannot write the counts to stdout\n", stderr);
        return outcome::kTargetFailed;
    }
    return strict && tail.bytes > 0 ? outcome::kSourceDamaged : 0;
}
