#include "RecordingInfo.h"

#include "OutcomeMessage.h"
#include "RecordingReader.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

namespace {

int fail(int code, const QString& source)
{
    std::fputs(qPrintable(QStringLiteral("kdrtolas-cli: ") + outcomeMessage(code, source, QString()) + '\n'),
               stderr);
    return code;
}

} // namespace

int printRecordingInfo(const QString& source)
{
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        return fail(outcome::kSourceOpenFailed, source);
    qint32 deviceCount = 0;
    QList<DeviceRecord> deviceRecords;
    QVector<FrameIndexEntry> frameIndex;
    if (readRecordingIndex(file, deviceCount, deviceRecords, frameIndex) != IndexResult::Indexed)
        return fail(outcome::kNotARecording, source);

    quint64 packets = 0;
    for (const FrameIndexEntry& frame : frameIndex)
        packets += static_cast<quint64>(std::max<qint32>(frame.packetCount, 0));
    const quint64 points = packets * kdr::kPointsPerPacket;
    std::printf("devices: %d\nframes: %lld\npackets: %llu\npoints: %llu\n", deviceCount,
                static_cast<long long>(frameIndex.size()), static_cast<unsigned long long>(packets),
                static_cast<unsigned long long>(points));
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs("kdrtolas-cli: cannot write the counts to stdout\n", stderr);
        return outcome::kTargetFailed;
    }
    return 0;
}
