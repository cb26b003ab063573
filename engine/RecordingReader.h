#pragma once

#include "KdrFormat.h"

#include <QIODevice>
#include <QList>
#include <QVector>

// Tests the file header of the open recording `file`, takes in its device
// records and walks its frame chain into `frameIndex`. Returns 1 when the
// recording is valid (the index may be empty) and -1 when it is not. Only
// headers are read; the walk stops, keeping what it has, at the first frame
// header that fails a test.
int readRecordingIndex(QIODevice& file, qint32& deviceCount, QList<DeviceRecord>& deviceRecords,
                       QVector<FrameIndexEntry>& frameIndex);
