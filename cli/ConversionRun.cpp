#include "ConversionRun.h"

#include "KdrToLasTask.h"
#include "RunReport.h"
#include "StopSignalBridge.h"

#ifdef KDRTOLAS_PACED_RUNS
#include "RunPacing.h"
#endif

ConversionRun::ConversionRun(const QString& source, const QString& target, RunReport* runReport,
                             PreviewSample* sample)
    : report(runReport)
    , task(new KdrToLasTask)
{
    task->SetSourceFile(source);
    task->SetDstFile(target);
    task->SetPreviewSample(sample);
#ifdef KDRTOLAS_PACED_RUNS
    // The converter the tests build to hold a run where they choose.
    attachRunPacing(task);
#endif
    task->moveToThread(&worker);
    connect(&worker, &QThread::finished, task, &QObject::deleteLater);
    connect(task, &KdrToLasTask::MsgConvertPercent, this, &ConversionRun::MsgConvertPercentHandle,
            Qt::QueuedConnection);
    connect(task, &KdrToLasTask::MsgConvertError, this, &ConversionRun::MsgConvertErrorHandle,
            Qt::QueuedConnection);
    connect(this, &ConversionRun::MsgStartConvert, task, &KdrToLasTask::MsgStartConvertHandle,
            Qt::QueuedConnection);
    const StopSignalsBlocked blocked;
    worker.start();
}

ConversionRun::~ConversionRun()
{
    task->StopConvert();
    worker.quit();
    worker.wait();
}

int ConversionRun::exec()
{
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
    loop.exit(error_code);
    emit finished(error_code);
}
