#pragma once

#include "KdrFormat.h"
#include "RecordingTail.h"

#include <QIODevice>
#include <QList>
#include <QVector>

enum class IndexResult { Indexed, NotARecording };

// Tests the file header of the open recording `file`, takes in its device
// records and walks its frame chain into `frameIndex`. A valid recording is
// indexed even when the index stays empty. Only headers are read; the walk
// stops, keeping what it has, at the first frame header that fails a test.
// When the recording is indexed and `tail` is given, it is set to where and
// why the walk ended.
IndexResult readRecordingIndex(QIODevice& file, qint32& deviceCount, QList<DeviceRecord>& deviceRecords,
                               QVector<FrameIndexEntry>& frameIndex, RecordingTail* tail = nullptr);
