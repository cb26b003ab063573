#include "RecordingInfo.h"

#include "FileName.h"
#include "OpenRecording.h"
#include "OutcomeMessage.h"
#include "RecordingReader.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

namespace {

int fail(int code, const QString& source, const QString& reason = QString())
{
    std::fputs(encodeFileName(QStringLiteral("kdrtolas-cli: ")
                              + outcomeMessage(code, source, QString(), {}, reason) + QLatin1Char('\n'))
                   .constData(),
               stderr);
    return code;
}

} // namespace

int printRecordingInfo(const QString& source, bool strict)
{
    QFile file;
    QString reason;
    if (!openRecording(file, source, reason))
        return fail(outcome::kSourceOpenFailed, source, reason);
    qint32 deviceCount = 0;
    QList<DeviceRecord> deviceRecords;
    QVector<FrameIndexEntry> frameIndex;
    RecordingTail tail;
    if (readRecordingIndex(file, deviceCount, deviceRecords, frameIndex, &tail) != IndexResult::Indexed)
        return fail(outcome::kNotARecording, source);

    quint64 packets = 0;
    for (const FrameIndexEntry& frame : frameIndex)
        packets += static_cast<quint64>(std::max<qint32>(frame.packetCount, 0));
    const quint64 points = packets * kdr::kPointsPerPacket;
    std::printf("devices: %d\nframes: %lld\npackets: %llu\npoints: %llu\n", deviceCount,
                static_cast<long long>(frameIndex.size()), static_cast<unsigned long long>(packets),
                static_cast<unsigned long long>(points));
    if (tail.bytes > 0)
        std::printf("unconverted: %lld bytes at offset %lld: %s\n", static_cast<long long>(tail.bytes),
                    static_cast<long long>(tail.offset), walkEndText(tail.walkEnd).toUtf8().constData());
    else
        std::printf("unconverted: 0 bytes\n");
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("kdrtolas-cli: cannot write the counts to stdout\n", stderr);
        return outcome::kTargetFailed;
    }
    return strict && tail.bytes > 0 ? outcome::kSourceDamaged : 0;
}
