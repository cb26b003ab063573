#include "KdrToLasTask.h"

#include "ConversionPass.h"
#include "CopcConversion.h"
#include "LasHeader.h"
#include "OpenRecording.h"
#include "Outcome.h"
#include "PointOutput.h"
#include "PreviewOutput.h"
#include "RecordingReader.h"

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

void KdrToLasTask::SetDstFile(QString path, TargetFormat otherNames)
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    dstPath = std::move(path);
    dstOtherNames = otherNames;
}

void KdrToLasTask::SetPreviewSample(PreviewSample* sample)
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    previewSample = sample;
}

void KdrToLasTask::SetOutputOptions(const OutputOptions& options)
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    outputOptions = options;
}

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
    Q_UNREACHABLE();
}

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
    report(QString(), tail);
    frameCount = static_cast<quint32>(frameIndex.size());
    return ParseResult::Indexed;
}

int KdrToLasTask::ConvertToLas()
{
    return passResultCode(convert());
}

PassResult KdrToLasTask::convert()
{
    const Target copc = dstCopy();
    if (targetFormatOf(copc.path, copc.otherNames) == TargetFormat::Copc)
        return convertToCopc(copc.path);
    ConversionPass conversion(sourceFile, buffers, running,
                              [this](int percent) { emit MsgConvertPercent(percent); });
    const Target target = dstCopy();
    std::unique_ptr<PointOutput> output
        = makePointOutput(dstFile, target.path, sourceFile, target.otherNames, outputOptionsCopy());
    if (PreviewSample* sample = previewSampleCopy())
        output = std::make_unique<PreviewOutput>(std::move(output), *sample);
    const PassResult result = conversion.run(frameIndex, *output);
    if (result == PassResult::TargetFailed)
        report(output->errorString(), TrailingBytes());
    keepRecord(conversion.headerValues(), conversion.header());
    return result;
}

PassResult KdrToLasTask::convertToCopc(const QString& path)
{
    CopcConversion conversion(
        sourceFile, buffers, running, [this](int percent) { emit MsgConvertPercent(percent); }, dstFile, path,
        outputOptionsCopy(), previewSampleCopy());
    const PassResult result = conversion.run(frameIndex);
    if (result == PassResult::TargetFailed)
        report(conversion.errorString(), TrailingBytes());
    keepRecord(conversion.headerValues(), conversion.header());
    return result;
}

void KdrToLasTask::keepRecord(const LasHeaderValues& values, const LasHeaderBlock& header)
{
    pointCount = values.pointCount;
    reportPoints(pointCount);
    const std::array<double, 6> extents = headerExtents(values);
    maxX = extents[0];
    minX = extents[1];
    maxY = extents[2];
    minY = extents[3];
    maxZ = extents[4];
    minZ = extents[5];
    lasHeader = header;
}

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
    running.store(true);
    report(QString(), RecordingTail{});
    reportPoints(0);
    int code = outcome::kComplete;
    switch (parse()) {
    case ParseResult::SourceOpenFailed:
        code = outcome::kSourceOpenFailed;
        break;
    case ParseResult::NotARecording:
        code = outcome::kNotARecording;
        break;
    case ParseResult::Indexed:
        emit MsgConvertPercent(5);
        code = outcomeOf(convert());
        break;
    }
    emit MsgConvertError(code);
    running.store(false);
    sourceFile.close();
    dstFile.close();
}
