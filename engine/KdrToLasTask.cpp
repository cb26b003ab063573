#include "KdrToLasTask.h"

#include "ConversionPass.h"
#include "Outcome.h"
#include "PointOutput.h"
#include "RecordingReader.h"

KdrToLasTask::KdrToLasTask()
    : QObject(nullptr)
    , writeBuffer(new unsigned char[pass::kStagingBufferSize])
    , frameBuffer(new unsigned char[pass::kFrameBufferSize])
    , spareStaging(new unsigned char[pass::kSpareStagingSize])
{
}

KdrToLasTask::~KdrToLasTask()
{
    writeBuffer.reset();
}

void KdrToLasTask::SetSourceFile(QString path)
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    sourcePath = std::move(path);
}

void KdrToLasTask::SetDstFile(QString path)
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    dstPath = std::move(path);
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

QString KdrToLasTask::dstPathCopy()
{
    const std::lock_guard<std::mutex> lock(pathMutex);
    return dstPath;
}

int KdrToLasTask::ParseSourceFile()
{
    if (sourceFile.isOpen())
        sourceFile.close();
    sourceFile.setFileName(sourcePathCopy());
    if (!sourceFile.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return -2;
    const int result = readRecordingIndex(sourceFile, deviceCount, deviceRecords, frameIndex);
    if (result < 0)
        return result;
    frameCount = static_cast<quint32>(frameIndex.size());
    return 1;
}

int KdrToLasTask::ConvertToLas()
{
    ConversionPass conversion(
        sourceFile, writeBuffer.get(), frameBuffer.get(), running,
        [this](int percent) { emit MsgConvertPercent(percent); }, pass::kMaxPointCount, spareStaging.get());
    const std::unique_ptr<PointOutput> output = makePointOutput(dstFile, dstPathCopy(), sourceFile);
    const int result = conversion.run(frameIndex, *output);
    const LasHeaderValues& values = conversion.headerValues();
    pointCount = values.pointCount;
    maxX = values.maxX;
    minX = values.minX;
    maxY = values.maxY;
    minY = values.minY;
    maxZ = values.maxZ;
    minZ = values.minZ;
    lasHeader = conversion.header();
    return result;
}

void KdrToLasTask::MsgStartConvertHandle()
{
    running.store(true);
    int code = outcome::kComplete;
    const int parsed = ParseSourceFile();
    if (parsed < 0) {
        code = parsed == -2 ? outcome::kSourceOpenFailed : outcome::kNotARecording;
    } else {
        emit MsgConvertPercent(5);
        switch (ConvertToLas()) {
        case pass::Stopped:
            code = outcome::kStopped;
            break;
        case pass::TargetFailed:
            emit MsgConvertPercent(-1);
            code = outcome::kTargetFailed;
            break;
        case pass::DamagedSource:
            emit MsgConvertPercent(-1);
            code = outcome::kSourceDamaged;
            break;
        case pass::PointLimit:
            emit MsgConvertPercent(-1);
            code = outcome::kTooManyPoints;
            break;
        default:
            code = outcome::kComplete;
            break;
        }
    }
    emit MsgConvertError(code);
    running.store(false);
    sourceFile.close();
    dstFile.close();
}
