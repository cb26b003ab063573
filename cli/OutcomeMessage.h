#pragma once

#include "Outcome.h"
#include "OutputOptions.h"
#include "RecordingTail.h"

#include <QString>

// A file name as every message shows it: quoted, so that an empty name or one
// with spaces still reads as a name.
QString quoted(const QString& path);

// The line that tells in plain words how a run ended. `points` is the point
// count of a finished target; `reason` is why the source or the target could
// not be opened or written, when one is known.
QString outcomeMessage(int code, const QString& source, const QString& target, quint64 points = 0,
                       const QString& reason = {});

// Why the frame walk ended before the end of the file, in plain words.
QString walkEndText(RecordingTail::WalkEnd end);

// The warning for bytes of `source` behind its last indexed frame, or an empty
// string when there are none.
QString tailWarning(const RecordingTail& tail, const QString& source);

// The line of a run of a batch that was stopped before it began.
QString notBegunMessage(const QString& source, const QString& target);

// What --moving (`mode`) did in a run that completed its target: how many
// points were withheld or left out of those `judged`, or, for a recording too
// short to tell them, that none were.
QString movingMessage(OutputOptions::MovingPoints mode, bool judged, quint64 moving, const QString& target);

// The line of a --strict run refused for those bytes.
QString strictRefusal(const QString& source, const QString& target);
