#pragma once

#include "KdrFormat.h"

#include <QIODevice>
#include <QVector>

#include <atomic>
#include <functional>

namespace motion {

class MotionModel;

enum class StudyResult { Done, Stopped };

// The model's study of the frames of the open recording `source` from
// model.firstStudiedFrame() on, read whole packets at a time into `buffer`
// (room for `bufferPackets` packets), and finishStudy(). A frame that cannot
// be read whole ends the study there: the frames before it are what the
// model knows, and the conversion that follows meets the damage itself.
// `running` is tested before each read; a stop leaves the model unfinished.
// `progress` gets the points studied so far of those the study reads.
StudyResult studyRecording(QIODevice& source, const QVector<FrameIndexEntry>& frames, MotionModel& model,
                           unsigned char* buffer, qint64 bufferPackets, const std::atomic<bool>& running,
                           const std::function<void(qint64 studied, qint64 total)>& progress = {});

// The points studyRecording reads: those of the frames from `first` on.
qint64 pointsFrom(const QVector<FrameIndexEntry>& frames, qint64 first);

} // namespace motion
