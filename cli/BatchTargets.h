#pragma once

#include "RecordingTail.h"

#include <QString>
#include <QStringList>

// Where each recording of a batch goes: DIR/NAME.las (or .laz), NAME being the
// source's file name without a final ".kdr".
QString batchTarget(const QString& source, const QString& folder, bool laz);

// Why the batch cannot start, naming the files: two sources that would write
// the same target, or a target that is one of the sources. Empty when none.
QString batchClash(const QStringList& sources, const QStringList& targets);

// What a recording's index says before it is converted; `indexed` is false
// when it cannot be opened or is not a recording (its run will say why).
struct RecordingSummary {
    bool indexed = false;
    quint64 points = 0;
    RecordingTail tail;
};
RecordingSummary summarizeRecording(const QString& source);
