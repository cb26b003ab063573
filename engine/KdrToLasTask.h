#pragma once

#include "ConversionPass.h"
#include "KdrFormat.h"
#include "LasFormat.h"
#include "OutputOptions.h"
#include "PassBuffers.h"
#include "RecordingTail.h"
#include "TargetFormat.h"

#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The conversion worker. It lives on a worker thread and runs one whole
// conversion inside each call of MsgStartConvertHandle. The GUI thread may call
// SetSourceFile, SetDstFile and StopConvert at any time, also during a run.
//
// Outcome codes carried by MsgConvertError, one per run and always its last signal:
// 0 complete, 1 source cannot be opened, 2 target cannot be opened or written,
// 3 not a recording, 4 recording damaged, 5 point limit reached, 6 stopped.
class PreviewSample;

namespace motion {
class MotionModel;
}

class KdrToLasTask : public QObject {
    Q_OBJECT

public:
    KdrToLasTask();
    ~KdrToLasTask() override;

    void SetSourceFile(QString path);
    // `otherNames`: the format of a target whose name ends in none of ".las",
    // ".laz" and ".copc.laz" (targetFormatOf).
    void SetDstFile(QString path, TargetFormat otherNames = TargetFormat::Las);
    void StopConvert();
    // Runs from now on also keep a sample of their records in `sample` (none
    // with nullptr), which belongs to the caller and must outlive them. Read
    // it once the run's outcome has arrived. Runs that judge moving points
    // keep a sample of those withheld or left out in `moving` too.
    void SetPreviewSample(PreviewSample* sample, PreviewSample* moving = nullptr);
    // Runs from now on write the LAS version and coordinate system that
    // `options` give; the target (SetDstFile) still chooses LAS or LAZ.
    void SetOutputOptions(const OutputOptions& options);
    // Runs from now on treat the points of moving objects as `moving` says,
    // whatever SetOutputOptions gave for them.
    void SetMovingPoints(OutputOptions::MovingPoints moving);

    // Read-only reports of the last run, safe to call from any thread; the
    // values are in place before the run's MsgConvertError is emitted.
    // FailureReason: why the source could not be opened (outcome 1) or the
    // target could not be opened or written (outcome 2), in the system's
    // words where it has them ("Permission denied"); empty otherwise.
    QString FailureReason() const;
    // TrailingBytes: where and why the recording's frame walk ended, and how
    // many bytes behind the last indexed frame were not converted. Set once
    // the recording is indexed; zero bytes for a run that did not get there.
    RecordingTail TrailingBytes() const;
    // PointsWritten: the points of the last run's target, all of them once
    // it is complete; 0 for a run that did not reach the pass.
    quint64 PointsWritten() const;
    // MovingPoints: for a run asked to withhold or drop moving points,
    // whether the recording was long enough to tell them (judged) and how
    // many of the frames written were withheld or left out.
    struct MovingReport {
        bool judged = false;
        quint64 points = 0;
    };
    MovingReport MovingPoints() const;

    // The two steps of a run, each returning 1 on success, 0 for a stop and a
    // negative value per failure. Called by MsgStartConvertHandle on the worker.
    int ParseSourceFile();
    int ConvertToLas();

signals:
    void MsgConvertPercent(int);
    void MsgConvertError(int);

public slots:
    void MsgStartConvertHandle();

private:
    enum class ParseResult { Indexed, SourceOpenFailed, NotARecording };
    ParseResult parse();
    PassResult convert();
    // A COPC target: the recording read twice, then the octree built.
    PassResult convertToCopc(const QString& path);
    // The task's record of the run's header values.
    void keepRecord(const LasHeaderValues& values, const LasHeaderBlock& header);
    // The motion model studied from the open recording, or none when it is
    // too short to tell or the run was stopped; `show` gets the progress and
    // `studyShare` the share of it the study takes.
    std::unique_ptr<motion::MotionModel> studyMovingPoints(const std::function<void(int)>& show, int& studyShare);
    // The outcome code of a run whose pass ended with `result`; sends the
    // progress value -1 before a failure's code.
    int outcomeOf(PassResult result);
    QString sourcePathCopy();
    struct Target {
        QString path;
        TargetFormat otherNames = TargetFormat::Las;
    };
    Target dstCopy();
    PreviewSample* previewSampleCopy();
    // The sample of the points a run takes out, cleared when it judges none.
    PreviewSample* movingSampleFor(bool judged);
    OutputOptions outputOptionsCopy();
    void report(const QString& reason, const RecordingTail& tail);
    void reportPoints(quint64 points);
    void reportMoving(const MovingReport& moving);

    std::atomic<bool> running{false};
    QString sourcePath;
    QString dstPath;
    TargetFormat dstOtherNames = TargetFormat::Las;
    PreviewSample* previewSample = nullptr;
    PreviewSample* movingSample = nullptr;
    OutputOptions outputOptions;
    QFile sourceFile;
    QFile dstFile;
    QVector<FrameIndexEntry> frameIndex;

    // The task's record of its last run, kept as its contract describes it;
    // written by every run, read by nothing in the program.
    qint32 deviceCount = 0;
    QList<DeviceRecord> deviceRecords;
    quint32 frameCount = 0;
    quint64 pointCount = 0;
    double maxX = 0, minX = 0, maxY = 0, minY = 0, maxZ = 0, minZ = 0;
    LasHeaderBlock lasHeader{};

    // Guards sourcePath, dstPath, dstOtherNames, previewSample and
    // outputOptions between the setters and the worker. A standard mutex, so
    // that thread checkers see the locking.
    std::mutex pathMutex;
    // Guards failureReason, trailingBytes, pointsWritten and movingPoints, written by the
    // worker and read by anyone.
    mutable std::mutex reportMutex;
    QString failureReason;
    RecordingTail trailingBytes;
    quint64 pointsWritten = 0;
    MovingReport movingPoints;
    // The staging buffers, the first of them the write buffer, and the buffer
    // a frame's packets are read through in bounded pieces.
    PassBuffers buffers;
};
