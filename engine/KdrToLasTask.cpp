/*
 * Turns one recording into a point file: indexes its frames, picks the writing path for the
 * target's format, runs the conversion and signals progress and a final outcome code. Settings go
 * in under pathMutex and are copied out as the run needs them, while results are published under
 * reportMutex, so neither lock is held during the conversion itself. A run goes through
 * MsgStartConvertHandle: parse opens the source and fills frameIndex, convert reads both, and
 * outcomeOf maps the result. Parsing must therefore succeed before convert is called. Judging
 * moving points adds a study of the recording, done beforehand for plain targets and within the
 * conversion for COPC.
 */
#include "KdrToLasTask.h"

#include "ConversionPass.h"
#include "CopcConversion.h"
#include "LasHeader.h"
#include "OpenRecording.h"
#include "Outcome.h"
#include "PointOutput.h"
#include "PreviewOutput.h"
#include "PreviewSample.h"
#include "RecordingReader.h"
#include "motion/MotionModel.h"
#include "motion/StudyRecording.h"

namespace {

// The progress shown once the recording is indexed.
constexpr int kIndexedPercent = 5;

// The motion model of a recording of these frames, or nullptr when it is too
// short to tell moving points from static ones.
std::unique_ptr<motion::MotionModel> motionModelOf(const QVector<FrameIndexEntry>& frames)
{
    auto model = std::make_unique<motion::MotionModel>(frames.size(), motion::pointsFrom(frames, 0));
    // The explicit move is needed because the conditional expression would otherwise try to copy
    // the unique_ptr.
    return model->canTell() ? std::move(model) : nullptr;
}

} // namespace

KdrToLasTask::KdrToLasTask()
    : QObject(nullptr)
{
}

KdrToLasTask::~KdrToLasTask() = default;

void KdrToLasTask::SetSourceFile(QString path)
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    sourcePath = std::move(path);
}

// Path and format change under one lock, so dstCopy can't pair a new path with the format of an
// earlier call.
void KdrToLasTask::SetDstFile(QString path, TargetFormat otherNames)
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    dstPath = std::move(path);
    dstOtherNames = otherNames;
}

void KdrToLasTask::SetPreviewSample(PreviewSample* sample, PreviewSample* moving)
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    previewSample = sample;
    movingSample = moving;
}

void KdrToLasTask::SetOutputOptions(const OutputOptions& options)
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    outputOptions = options;
}

// Replaces this one option and keeps the rest; a later SetOutputOptions overwrites it again.
void KdrToLasTask::SetMovingPoints(OutputOptions::MovingPoints moving)
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    outputOptions.moving = moving;
}

// Needs no lock, as the flag is atomic. The study and the conversion hold a reference to it, and a
// pass that ends as Stopped becomes outcome::kStopped.
void KdrToLasTask::StopConvert()
{
    running.store(false);
}

QString KdrToLasTask::sourcePathCopy()
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    return sourcePath;
}

KdrToLasTask::Target KdrToLasTask::dstCopy()
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    return {dstPath, dstOtherNames};
}

PreviewSample* KdrToLasTask::previewSampleCopy()
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    return previewSample;
}

// Without a preview sample the result is nullptr, even when a moving sample is set. When nothing
// is judged, the moving sample is emptied, so that points of an earlier run don't stay in it.
PreviewSample* KdrToLasTask::movingSampleFor(bool judged)
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    // The points taken out are drawn only beside a picture of the run.
    PreviewSample* moving = previewSample ? movingSample : nullptr;
    if (moving && !judged)
        moving->clear();
    return moving;
}

OutputOptions KdrToLasTask::outputOptionsCopy()
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    return outputOptions;
}

QString KdrToLasTask::FailureReason() const
{
    const std::lock_guard<std::mutex> lock(reportMutex);
    return failureReason;
}

RecordingTail KdrToLasTask::TrailingBytes() const
{
    const std::lock_guard<std::mutex> lock(reportMutex);
    return trailingBytes;
}

quint64 KdrToLasTask::PointsWritten() const
{
    const std::lock_guard<std::mutex> lock(reportMutex);
    return pointsWritten;
}

KdrToLasTask::MovingReport KdrToLasTask::MovingPoints() const
{
    const std::lock_guard<std::mutex> lock(reportMutex);
    return movingPoints;
}

void KdrToLasTask::reportMoving(const MovingReport& moving)
{
    const std::lock_guard<std::mutex> lock(reportMutex);
    movingPoints = moving;
}

void KdrToLasTask::report(const QString& reason, const RecordingTail& tail)
{
    const std::lock_guard<std::mutex> lock(reportMutex);
    failureReason = reason;
    trailingBytes = tail;
}

void KdrToLasTask::reportPoints(quint64 points)
{
    const std::lock_guard<std::mutex> lock(reportMutex);
    pointsWritten = points;
}

int KdrToLasTask::ParseSourceFile()
{
    switch (parse()) {
    case ParseResult::Indexed:
        return 1;
    case ParseResult::SourceOpenFailed:
        return -2;
    case ParseResult::NotARecording:
        return -1;
    }
    // Every result returns from the switch, so a new ParseResult needs its own case here and in
    // MsgStartConvertHandle.
    Q_UNREACHABLE();
}

// On success sourceFile stays open, because the study and the conversion read their frames through
// it.
KdrToLasTask::ParseResult KdrToLasTask::parse()
{
    QString reason;
    if (!openRecording(sourceFile, sourcePathCopy(), reason)) {
        report(reason, RecordingTail{});
        return ParseResult::SourceOpenFailed;
    }
    RecordingTail tail;
    if (readRecordingIndex(sourceFile, deviceCount, deviceRecords, frameIndex, &tail) != IndexResult::Indexed)
        return ParseResult::NotARecording;
    // Also clears the reason left by an earlier failure.
    report(QString(), tail);
    frameCount = static_cast<quint32>(frameIndex.size());
    return ParseResult::Indexed;
}

int KdrToLasTask::ConvertToLas()
{
    return passResultCode(convert());
}

// Returns a finished model, or nullptr when the recording is too short or the study did not
// complete. `studyShare` is set before the study starts, since the progress callback copies it.
std::unique_ptr<motion::MotionModel> KdrToLasTask::studyMovingPoints(const std::function<void(int)>& show,
                                                                     int& studyShare)
{
    std::unique_ptr<motion::MotionModel> model = motionModelOf(frameIndex);
    if (!model)
        return nullptr;
    const qint64 points = motion::pointsFrom(frameIndex, 0);
    const qint64 studied = motion::pointsFrom(frameIndex, model->firstStudiedFrame());
    // The study's part of all points read, in whole per cent. With 900 points in the recording and
    // 300 of them studied, it is 100 * 300 / 1200 = 25. The lower bound of 1 avoids dividing by
    // zero when there are no points.
    studyShare = static_cast<int>(100 * studied / std::max<qint64>(points + studied, 1));
    const motion::StudyResult study
        = motion::studyRecording(sourceFile, frameIndex, *model, buffers.piece(), pass::kPacketsPerRead, running,
                                 [&show, studyShare](qint64 done, qint64 total) {
                                     // With a share of 25, a study half done shows 25 * 1 / 2 =
                                     // 12.
                                     show(static_cast<int>(studyShare * done / std::max<qint64>(total, 1)));
                                 });
    // A stop leaves the model unfinished; the pass then stops before its first frame.
    return study == motion::StudyResult::Done ? std::move(model) : nullptr;
}

PassResult KdrToLasTask::convert()
{
    const Target target = dstCopy();
    if (targetFormatOf(target.path, target.otherNames) == TargetFormat::Copc)
        return convertToCopc(target.path);
    const OutputOptions options = outputOptionsCopy();
    std::unique_ptr<PointOutput> output
        = makePointOutput(dstFile, target.path, sourceFile, target.otherNames, options);
    // The wrapper takes ownership of the real output, so the code below handles both cases through
    // the same pointer.
    if (PreviewSample* sample = previewSampleCopy())
        output = std::make_unique<PreviewOutput>(std::move(output), *sample);
    // With moving points to judge, the recording is read twice: the model's
    // study of its window, then the conversion, which judges every point.
    // The target is opened first, as a plain run opens it, so that a target
    // that cannot be written fails before the study. The progress rises
    // across both readings, each taking its share of the points read.
    const bool judging = options.moving != OutputOptions::MovingPoints::Keep;
    if (judging && !output->open()) {
        // TrailingBytes() has released reportMutex by the time report takes it, and passing its
        // value back keeps the tail that parse found while the reason changes.
        report(output->errorString(), TrailingBytes());
        reportPoints(0);
        return PassResult::TargetFailed;
    }
    int studyShare = 0;
    int shown = kIndexedPercent;
    const auto show = [this, &shown](int percent) {
        // Lets through rising values only, so the change from study to conversion can't move the
        // progress back, and values that rounding repeats are not sent twice.
        if (percent > shown && percent < 100) {
            shown = percent;
            emit MsgConvertPercent(percent);
        }
    };
    // Declared before the conversion, so that the model outlives the pass that judges by it.
    const std::unique_ptr<motion::MotionModel> model = judging ? studyMovingPoints(show, studyShare) : nullptr;
    const bool judged = model != nullptr;
    // Must be created after the study, as it copies `judged` and `studyShare`. With a share of 25,
    // 40 per cent of the conversion shows as 25 + 40 * 75 / 100 = 55. Unjudged runs emit the
    // pass's own figures unchanged.
    ConversionPass conversion(sourceFile, buffers, running, [this, &show, judged, studyShare](int percent) {
        if (judged)
            show(studyShare + percent * (100 - studyShare) / 100);
        else
            emit MsgConvertPercent(percent);
    });
    PreviewSample* moving = movingSampleFor(judged);
    conversion.judgeBy(model.get(), options.moving == OutputOptions::MovingPoints::Drop, moving);
    // The last argument is true exactly when the target has already been opened above.
    const PassResult result = conversion.run(frameIndex, *output, judging);
    if (result == PassResult::TargetFailed)
        report(output->errorString(), TrailingBytes());
    // Kept whatever the result, so a stopped or failed run also reports its point count.
    keepRecord(conversion.headerValues(), conversion.header());
    // The flag tells a run that judged and found no moving points from one that did not judge.
    reportMoving({judged, conversion.movingPoints()});
    return result;
}

PassResult KdrToLasTask::convertToCopc(const QString& path)
{
    const OutputOptions options = outputOptionsCopy();
    // With moving points to judge, the COPC conversion's first reading
    // studies them too, and its second judges every point.
    const bool judging = options.moving != OutputOptions::MovingPoints::Keep;
    // Unlike in convert, the model is handed over unstudied, because the conversion's first
    // reading does the study. It must stay alive until run returns.
    const std::unique_ptr<motion::MotionModel> model = judging ? motionModelOf(frameIndex) : nullptr;
    const bool judged = model != nullptr;
    CopcConversion conversion(
        sourceFile, buffers, running, [this](int percent) { emit MsgConvertPercent(percent); }, dstFile, path,
        options, previewSampleCopy());
    PreviewSample* moving = movingSampleFor(judged);
    conversion.studyAndJudgeBy(model.get(), options.moving == OutputOptions::MovingPoints::Drop, moving);
    const PassResult result = conversion.run(frameIndex);
    if (result == PassResult::TargetFailed)
        report(conversion.errorString(), TrailingBytes());
    keepRecord(conversion.headerValues(), conversion.header());
    reportMoving({judged, conversion.movingPoints()});
    return result;
}

void KdrToLasTask::keepRecord(const LasHeaderValues& values, const LasHeaderBlock& header)
{
    pointCount = values.pointCount;
    reportPoints(pointCount);
    const std::array<double, 6> extents = headerExtents(values);
    // The array follows the order of the LAS header, the maximum before the minimum for each axis.
    maxX = extents[0];
    minX = extents[1];
    maxY = extents[2];
    minY = extents[3];
    maxZ = extents[4];
    minZ = extents[5];
    lasHeader = header;
}

// The three failures send -1 as progress, ahead of the final MsgConvertError; a stop sends no -1,
// as it is not a failure.
int KdrToLasTask::outcomeOf(PassResult result)
{
    switch (result) {
    case PassResult::Done:
        return outcome::kComplete;
    case PassResult::Stopped:
        return outcome::kStopped;
    case PassResult::TargetFailed:
        emit MsgConvertPercent(-1);
        return outcome::kTargetFailed;
    case PassResult::DamagedSource:
        emit MsgConvertPercent(-1);
        return outcome::kSourceDamaged;
    case PassResult::PointLimit:
        emit MsgConvertPercent(-1);
        return outcome::kTooManyPoints;
    }
    Q_UNREACHABLE();
}

void KdrToLasTask::MsgStartConvertHandle()
{
    // Set before parsing, so that a stop requested while the recording is being indexed still
    // holds when the conversion starts.
    running.store(true);
    // Clears the previous run's results first, so that a run that ends early doesn't show old
    // counts.
    report(QString(), RecordingTail{});
    reportPoints(0);
    reportMoving({});
    int code = outcome::kComplete;
    switch (parse()) {
    case ParseResult::SourceOpenFailed:
        code = outcome::kSourceOpenFailed;
        break;
    case ParseResult::NotARecording:
        code = outcome::kNotARecording;
        break;
    case ParseResult::Indexed:
        emit MsgConvertPercent(kIndexedPercent);
        code = outcomeOf(convert());
        break;
    }
    // Sent once for every way a run can end, success and stop included, after the results have
    // been stored for the getters.
    emit MsgConvertError(code);
    running.store(false);
    sourceFile.close();
    dstFile.close();
}
