#pragma once

#include "KdrFormat.h"
#include "LasHeader.h"
#include "PassBuffers.h"

#include <QIODevice>
#include <QVector>

#include <atomic>
#include <functional>
#include <limits>

class PointOutput;
class PreviewSample;

namespace motion {
class MotionModel;
}

enum class PassResult { Done, Stopped, DamagedSource, TargetFailed, PointLimit };

// The task's integer for a pass result: 1 done, 0 stopped, -1 damaged source,
// -2 target failed, -3 point limit reached.
int passResultCode(PassResult result);

// One conversion of the indexed frames of an open recording into an output.
// During run() a thread of the pass's own reads the source and encodes ahead
// of the writes, so nothing else may use the source until run() returns.
class ConversionPass {
public:
    // The pass writes no more records than `pointLimit` and the output's own
    // limit allow; by default the output's limit alone counts.
    ConversionPass(QIODevice& source, const PassBuffers& buffers, const std::atomic<bool>& running,
                   std::function<void(int)> progress, quint64 pointLimit = std::numeric_limits<quint64>::max());

    // Runs from now on judge the points by `model` (finished, alive for the
    // runs): with `drop` the moving ones are left out, else withheld. Each
    // run starts `moving` (when given) afresh and gives it the records of the
    // moving points.
    void judgeBy(const motion::MotionModel* model, bool drop, PreviewSample* moving = nullptr);
    // Runs from now on also feed every point read to `model`'s study (alive
    // for the runs, its study not finished), done when run() returns.
    void studyBy(motion::MotionModel* model) { student = model; }

    // `opened`: the caller has opened the output already.
    PassResult run(const QVector<FrameIndexEntry>& frames, PointOutput& output, bool opened = false);

    quint64 pointCount() const { return values.pointCount; }
    const LasHeaderValues& headerValues() const { return values; }
    const LasHeaderBlock& header() const { return lasHeader; }
    // The points judged moving among those of the frames written.
    quint64 movingPoints() const { return moving; }

private:
    PassResult walk(const QVector<FrameIndexEntry>& frames, PointOutput& output);

    QIODevice& source;
    const PassBuffers& buffers;
    const std::atomic<bool>& running;
    std::function<void(int)> progress;
    quint64 pointLimit;

    const motion::MotionModel* judge = nullptr;
    motion::MotionModel* student = nullptr;
    bool dropMoving = false;
    PreviewSample* movingSample = nullptr;

    LasHeaderValues values;
    quint64 moving = 0;
    LasHeaderBlock lasHeader{};
};
