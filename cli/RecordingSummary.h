#pragma once

#include "RecordingTail.h"

#include <QString>

// What a recording's index says, read before it is converted or instead of
// converting it. Only headers are read.
struct RecordingSummary {
    // False when the file cannot be opened; `reason` then says why.
    bool opened = false;
    QString reason;
    // False as well when the file is opened but holds no recording.
    bool indexed = false;
    qint32 deviceCount = 0;
    qint64 frames = 0;
    quint64 packets = 0;
    quint64 points = 0;
    // Set when indexed: what lies behind the last indexed frame.
    RecordingTail tail;
};
RecordingSummary summarizeRecording(const QString& source);
