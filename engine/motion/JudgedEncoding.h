#pragma once

#include "PointExtents.h"

#include <QtGlobal>

namespace motion {

class MotionModel;

// As encodePoints, for points the model has judged: with `drop` the moving
// points are left out, and the extents widen by the records written only;
// without it every point is written and the moving ones get the LAS withheld
// flag (bit 7 of format 2's classification byte, which format 7 carries as
// its withheld flag). `flags` has room for `count` bytes. Returns the records
// written and adds the moving points to `moving`.
qint64 encodeJudgedPoints(const MotionModel& model, bool drop, const unsigned char* packet, int firstPoint,
                          qint64 count, unsigned char* out, PointExtents& extents, unsigned char* flags,
                          qint64& moving);

} // namespace motion
