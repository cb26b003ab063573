#pragma once

#include "ConversionPass.h"
#include "KdrFormat.h"
#include "LasHeader.h"
#include "OutputOptions.h"
#include "PassBuffers.h"

#include <QFile>
#include <QString>
#include <QVector>

#include <atomic>
#include <cstddef>
#include <functional>

class PreviewSample;

namespace motion {
class MotionModel;
}

// A COPC target written from a recording read twice: first for the extents
// of its points, which lay out the octree's cube (and for the study of moving
// points, when they are judged), then the conversion, whose
// records go into the octree, which is then built and written. The progress
// runs from 5 through the three phases (about a third each) to 99, and a stop
// takes effect within a frame or a node in any of them. The target is opened
// (and emptied) before the first reading and holds no valid signature until
// the whole file is written; the octree's temporary files have no name.
class CopcConversion {
public:
    // The records held in memory at once when the options name none: about
    // 620 MB while they are divided (77 bytes each).
    static constexpr std::size_t kDefaultMemoryPoints = 8000000;

    // `source` is the open recording; `sample`, when given, gets the records
    // of the second reading.
    CopcConversion(QFile& source, const PassBuffers& buffers, const std::atomic<bool>& running,
                   std::function<void(int)> progress, QFile& target, QString targetPath,
                   const OutputOptions& options, PreviewSample* sample);

    // The first reading also studies `model` (alive for the run, its study
    // not begun), which then judges the points of the second, as
    // ConversionPass::judgeBy does: the cube holds every point of the
    // recording, the octree and the header only the points kept with `drop`.
    void studyAndJudgeBy(motion::MotionModel* model, bool drop, PreviewSample* moving = nullptr);

    PassResult run(const QVector<FrameIndexEntry>& frames);

    // Why the target could not be opened or written.
    QString errorString() const { return failure; }
    // Of the second reading.
    quint64 pointCount() const { return values.pointCount; }
    const LasHeaderValues& headerValues() const { return values; }
    const LasHeaderBlock& header() const { return lasHeader; }
    // The points of the second reading judged moving.
    quint64 movingPoints() const { return moving; }

private:
    QString spillFolder() const;
    void report(int percent);
    // What reports a phase that runs from `first` to `last` on the progress
    // scale: given how far through the phase the run is, in per cent.
    std::function<void(int)> phase(int first, int last);

    QFile& source;
    const PassBuffers& buffers;
    const std::atomic<bool>& running;
    std::function<void(int)> progress;
    QFile& target;
    const QString targetPath;
    const OutputOptions options;
    PreviewSample* sample;

    int lastPercent = 5;
    QString failure;
    LasHeaderValues values;
    LasHeaderBlock lasHeader{};
    motion::MotionModel* judge = nullptr;
    bool dropMoving = false;
    PreviewSample* movingSample = nullptr;
    quint64 moving = 0;
};
