#include "CopcConversion.h"

#include "LasFormat.h"
#include "PointOutput.h"
#include "PreviewOutput.h"
#include "TargetFile.h"
#include "copc/CopcWriter.h"
#include "copc/SpillFile.h"
#include "motion/MotionModel.h"
#include "motion/WorkCrew.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

namespace {

// Where the phases end on the progress scale: the extents, the conversion
// into the octree, the octree's build and write.
constexpr int kExtentsEnd = 30;
constexpr int kConversionEnd = 60;
constexpr int kBuildEnd = 99;

// The first reading's output: it keeps nothing, as the pass itself tracks the
// extents of the records.
class ExtentsOutput : public PointOutput {
public:
    bool open() override { return true; }
    bool append(const unsigned char*, qint64) override { return true; }
    bool takeBack(quint64) override { return true; }
    bool finish(const LasHeaderValues&) override { return true; }
    QString errorString() const override { return {}; }
    quint64 pointLimit() const override { return std::numeric_limits<quint64>::max(); }
};

// The second reading's output: the records go into the octree as they are,
// to be turned into format 7 as their nodes are compressed. A run that does
// not finish writes no file, so what a frame gave before a stop or damage
// need not be taken back.
class OctreeOutput : public PointOutput {
public:
    explicit OctreeOutput(copc::CopcWriter& w)
        : writer(w)
    {
    }

    bool open() override { return true; }
    bool append(const unsigned char* records, qint64 count) override
    {
        return writer.append(records, static_cast<std::size_t>(count));
    }
    bool takeBack(quint64) override { return true; }
    bool finish(const LasHeaderValues&) override { return true; }
    QString errorString() const override { return writer.errorString(); }
    quint64 pointLimit() const override { return std::numeric_limits<quint64>::max(); }

private:
    copc::CopcWriter& writer;
};

} // namespace

CopcConversion::CopcConversion(QFile& recording, const PassBuffers& passBuffers, const std::atomic<bool>& runFlag,
                               std::function<void(int)> onProgress, QFile& targetFile, QString path,
                               const OutputOptions& outputOptions, PreviewSample* previewSample)
    : source(recording)
    , buffers(passBuffers)
    , running(runFlag)
    , progress(std::move(onProgress))
    , target(targetFile)
    , targetPath(std::move(path))
    , options(outputOptions)
    , sample(previewSample)
{
}

void CopcConversion::report(int percent)
{
    if (percent <= lastPercent)
        return;
    lastPercent = percent;
    progress(percent);
}

std::function<void(int)> CopcConversion::phase(int first, int last)
{
    return [this, first, last](int through) { report(first + (last - first) * through / 100); };
}

// The target's own folder, unless the options name one; the system's
// temporary folder for a target that is no file (a device such as /dev/null).
QString CopcConversion::spillFolder() const
{
    if (!options.temporaryFolder.isEmpty())
        return options.temporaryFolder;
    const QFileInfo info(targetPath);
    return info.isFile() ? info.absolutePath() : QDir::tempPath();
}

void CopcConversion::studyAndJudgeBy(motion::MotionModel* model, bool drop, PreviewSample* sampleOfMoving)
{
    judge = model;
    dropMoving = drop;
    movingSample = sampleOfMoving;
}

PassResult CopcConversion::run(const QVector<FrameIndexEntry>& frames)
{
    TargetFile file(target, targetPath, source);
    if (!file.open()) {
        failure = file.errorString();
        return PassResult::TargetFailed;
    }
    copc::OctreeLimits limits;
    limits.memoryPoints = options.octreeMemoryPoints > 0 ? options.octreeMemoryPoints : kDefaultMemoryPoints;
    limits.spillFolder = spillFolder();
    // A folder that cannot take the temporary files fails the run now, not
    // after the first reading.
    copc::SpillFile probe;
    if (!probe.create(limits.spillFolder)) {
        failure = probe.errorString();
        return PassResult::TargetFailed;
    }

    ConversionPass extents(source, buffers, running, phase(lastPercent, kExtentsEnd));
    extents.studyBy(judge);
    ExtentsOutput nothing;
    const PassResult first = extents.run(frames, nothing);
    if (first != PassResult::Done)
        return first;
    if (judge) {
        motion::WorkCrew crew(motion::WorkCrew::helpersForThisMachine());
        judge->finishStudy(&crew);
    }

    limits.pointsToCome = extents.pointCount();
    copc::CopcWriter writer(target, extents.headerValues().extents, limits, options.wkt, las::kPointRecordSize);
    if (!writer.open()) {
        failure = writer.errorString();
        return PassResult::TargetFailed;
    }
    std::unique_ptr<PointOutput> output = std::make_unique<OctreeOutput>(writer);
    if (sample != nullptr)
        output = std::make_unique<PreviewOutput>(std::move(output), *sample);
    ConversionPass conversion(source, buffers, running, phase(kExtentsEnd, kConversionEnd));
    conversion.judgeBy(judge, dropMoving, movingSample);
    const PassResult second = conversion.run(frames, *output);
    moving = conversion.movingPoints();
    values = conversion.headerValues();
    lasHeader = conversion.header();
    if (second != PassResult::Done) {
        if (second == PassResult::TargetFailed)
            failure = output->errorString();
        return second;
    }

    report(kConversionEnd);
    const std::uint64_t total = values.pointCount;
    const std::function<void(int)> building = phase(kConversionEnd, kBuildEnd);
    writer.setProgress([this, total, &building](std::uint64_t placed) {
        if (!running.load())
            return false;
        if (total > 0)
            building(static_cast<int>(100 * placed / total));
        return true;
    });
    if (writer.finish()) {
        report(kBuildEnd);
        return PassResult::Done;
    }
    if (writer.stopped())
        return PassResult::Stopped;
    failure = writer.errorString();
    return PassResult::TargetFailed;
}
