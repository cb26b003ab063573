/*
 * Opens the recording, reads its index and adds up the packets of the indexed frames; a step that
 * fails ends the work early, with the flags showing how far it got.
 */
#include "RecordingSummary.h"

#include "KdrFormat.h"
#include "OpenRecording.h"
#include "RecordingReader.h"

#include <QFile>

#include <algorithm>

RecordingSummary summarizeRecording(const QString& source)
{
    RecordingSummary summary;
    QFile file;
    if (!openRecording(file, source, summary.reason))
        return summary;
    summary.opened = true;
    QList<DeviceRecord> deviceRecords;
    QVector<FrameIndexEntry> frameIndex;
    if (readRecordingIndex(file, summary.deviceCount, deviceRecords, frameIndex, &summary.tail)
        != IndexResult::Indexed)
        return summary;
    summary.indexed = true;
    summary.frames = frameIndex.size();
    // A negative count adds nothing instead of wrapping to a huge unsigned value: 3, -1 and 2 give
    // 5.
    for (const FrameIndexEntry& frame : frameIndex)
        summary.packets += static_cast<quint64>(std::max<qint32>(frame.packetCount, 0));
    summary.points = summary.packets * kdr::kPointsPerPacket;
    return summary;
}
