#pragma once

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QThread>

#include "OutputOptions.h"
#include "RecordingTail.h"

class KdrToLasTask;
class PreviewSample;
class RunReport;

// One conversion on a worker thread, wired as the window wires it: the task
// lives on its own thread, started through a queued signal, and reports back
// through queued connections. The destructor ends the thread and waits for it;
// the task is deleted on that thread when it finishes.
class ConversionRun : public QObject {
    Q_OBJECT

public:
    // With a `report`, the run's progress is drawn there; with a `sample`,
    // the run keeps a sample of its records there. `output` is the kind of
    // file the target becomes.
    ConversionRun(const QString& source, const QString& target, RunReport* report, PreviewSample* sample = nullptr,
                  const OutputOptions& output = {}, PreviewSample* movingSample = nullptr);
    ~ConversionRun() override;

    // Runs the conversion and returns its outcome code.
    int exec();
    // Starts the conversion and returns at once; finished tells its outcome.
    void start();

    // The task's reports of the run, read after exec() has returned.
    QString failureReason() const;
    RecordingTail trailingBytes() const;
    quint64 pointsWritten() const;
    // Whether the points were judged for --moving, and how many moving.
    bool movingJudged() const;
    quint64 movingPoints() const;

public slots:
    void stop();

signals:
    void MsgStartConvert();
    void progressed(int percent);
    void finished(int code);

private slots:
    void MsgConvertPercentHandle(int percent);
    void MsgConvertErrorHandle(int error_code);

private:
    RunReport* report;
    QThread worker;
    KdrToLasTask* task;
    QEventLoop loop;
    bool stopRequested = false;
};
