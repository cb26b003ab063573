#pragma once

#include "KdrFormat.h"

#include <QIODevice>
#include <QVector>

#include <functional>

namespace motion {

class MotionModel;

// Both passes of the model over the indexed frames of the open recording
// `source`, reading whole packets in pieces of about a megabyte: the study of
// the frames it needs, then the marking of every frame. `flags` receives the
// transient flags (1 or 0 per point) of each piece in file order. Returns
// false when a frame cannot be read whole: the study ends before it, and the
// flags of the frames before it have been given.
bool markRecording(QIODevice& source, const QVector<FrameIndexEntry>& frames, MotionModel& model,
                   const std::function<void(const unsigned char* flags, qint64 count)>& flags);

} // namespace motion
