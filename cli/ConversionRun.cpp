/*
 * Runs one conversion on a thread of its own and brings its outcome back to the thread that owns
 * the object. The task is set up before it moves to the worker; the start request, the progress
 * and the outcome then travel as queued signals. stop() is the exception: it calls the task
 * directly, so it need not wait for the worker's event loop.
 */
#include "ConversionRun.h"

#include "KdrToLasTask.h"
#include "RunPacer.h"
#include "RunReport.h"
#include "StopSignalBridge.h"

ConversionRun::ConversionRun(const QString& source, const QString& target, RunReport* runReport,
                             PreviewSample* sample, const OutputOptions& output, PreviewSample* movingSample)
    : report(runReport)
    , task(new KdrToLasTask)
{
    task->SetSourceFile(source);
    task->SetDstFile(target);
    task->SetPreviewSample(sample, movingSample);
    task->SetOutputOptions(output);
    task->moveToThread(&worker);
    connect(&worker, &QThread::finished, task, &QObject::deleteLater);
    connect(task, &KdrToLasTask::MsgConvertPercent, this, &ConversionRun::MsgConvertPercentHandle,
            Qt::QueuedConnection);
    connect(task, &KdrToLasTask::MsgConvertError, this, &ConversionRun::MsgConvertErrorHandle,
            Qt::QueuedConnection);
    if (RunPacer* pacer = RunPacer::installed()) {
        // Connected before the start request, so that it runs first on the worker.
        connect(
            this, &ConversionRun::MsgStartConvert, task, [pacer] { pacer->beforeIndexing(); },
            Qt::QueuedConnection);
        connect(
            task, &KdrToLasTask::MsgConvertPercent, task, [pacer](int percent) { pacer->atProgress(percent); },
            Qt::DirectConnection);
    }
    connect(this, &ConversionRun::MsgStartConvert, task, &KdrToLasTask::MsgStartConvertHandle,
            Qt::QueuedConnection);
    const StopSignalsBlocked blocked;
    worker.start();
}

ConversionRun::~ConversionRun()
{
    // The stop comes first because quit() takes effect only once the worker is back in its event
    // loop, so wait() would otherwise last until the conversion is done.
    task->StopConvert();
    worker.quit();
    worker.wait();
}

int ConversionRun::exec()
{
    // Safe to send before the loop runs: the outcome comes back queued, so it is handled inside
    // loop.exec() even if the worker ends first.
    start();
    return loop.exec();
}

void ConversionRun::start()
{
    emit MsgStartConvert();
}

QString ConversionRun::failureReason() const
{
    return task->FailureReason();
}

RecordingTail ConversionRun::trailingBytes() const
{
    return task->TrailingBytes();
}

quint64 ConversionRun::pointsWritten() const
{
    return task->PointsWritten();
}

bool ConversionRun::movingJudged() const
{
    return task->MovingPoints().judged;
}

quint64 ConversionRun::movingPoints() const
{
    return task->MovingPoints().points;
}

void ConversionRun::stop()
{
    stopRequested = true;
    task->StopConvert();
}

void ConversionRun::MsgConvertPercentHandle(int percent)
{
    // The run sets its flag on entry, undoing a stop that came before it;
    // every progress value after the request repeats it.
    if (stopRequested)
        task->StopConvert();
    if (report)
        report->progress(percent);
    emit progressed(percent);
}

void ConversionRun::MsgConvertErrorHandle(int error_code)
{
    // Makes exec() return the code. After start() no loop is running and this does nothing; the
    // signal below carries the outcome.
    loop.exit(error_code);
    emit finished(error_code);
}
