#pragma once

#include "PointExtents.h"

#include <QtGlobal>

class PreviewSample;

namespace motion {

// As encodePoints, for points the model has judged, `flags` holding 1 for
// each moving one and 0 for the others (MotionModel::markPackets): with
// `drop` the moving points are left out, and the extents widen by the records
// written only; without it every point is written and the moving ones get the
// LAS withheld flag (bit 7 of format 2's classification byte, which format 7
// carries as its withheld flag). Returns the records written and adds the
// moving points to `moving`.
qint64 encodeJudgedPoints(bool drop, const unsigned char* packet, int firstPoint, qint64 count,
                          const unsigned char* flags, unsigned char* out, PointExtents& extents, qint64& moving);

// Gives `sample` the records of the moving points of such a run, for a
// picture of what was taken out: with `drop` encoded anew into `scratch`
// (room for `count` records), else taken from the records written at `out`.
void sampleMovingPoints(bool drop, const unsigned char* packet, int firstPoint, qint64 count,
                        const unsigned char* flags, const unsigned char* out, unsigned char* scratch,
                        PreviewSample& sample);

} // namespace motion
