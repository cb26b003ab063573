#pragma once

#include "TaskOnThread.h"

#include <QString>
#include <QVector>

// The progress values a whole pass over `frames` frames sends: each frame's
// percentage (counted from frame 0) whenever it exceeds the last one sent.
QVector<int> passProgress(int frames);

// Empty when `run` has one of the shapes a run of a valid recording of
// `frames` frames may have, else what is wrong:
//   5, the pass's values, outcome 0
//   5, a first part of the pass's values, outcome 6
//   5, a first part of the pass's values, -1, outcome 2, 4 or 5
// Exactly one outcome, as the last signal.
QString runShapeProblem(const TaskRun& run, int frames);

// The pass progress values of a run (those after the 5 and before any -1).
int passValuesIn(const TaskRun& run);
