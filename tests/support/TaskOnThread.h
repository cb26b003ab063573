#pragma once

#include "KdrToLasTask.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <condition_variable>
#include <functional>
#include <mutex>

// One signal of a run: a progress value, or the outcome when `outcome` is set.
struct TaskSignal {
    bool outcome = false;
    int value = 0;
};

using TaskRun = QVector<TaskSignal>;

// "5 10 20 -> 6": a run's signals, for failure messages.
QString describe(const TaskRun& run);

// The run as lines "progress 5" ... "outcome 0", for comparing with a table.
QStringList eventLines(const TaskRun& run);

// Receives the task's signals on the test thread, through queued connections.
class SignalRecorder : public QObject {
    Q_OBJECT

public:
    TaskRun received;
    int outcomes = 0;

    // The signals split into runs, each ending with its outcome; signals of a
    // run still going on are left out.
    QVector<TaskRun> runs() const;

public slots:
    void percent(int value);
    void outcome(int code);
};

class StartRequester : public QObject {
    Q_OBJECT

signals:
    void MsgStartConvert();
    void holdWorker();
};

// Holds the worker inside the emission of one chosen progress value of a run
// until the test thread lets it go. Standard-library locking, so that
// ThreadSanitizer sees the hand-over; Qt's own locks are invisible to it.
class Pacer {
public:
    // Test thread, while no run is going on: the next run holds at its
    // progress value number `index` (0 is the 5 sent after indexing).
    void holdAt(int index);
    // True once the worker is held; false after a very long time, so that a
    // run that never gets there fails instead of hanging.
    bool awaitHeld();
    void release();
    // Lets the worker go now and never holds it again.
    void shutDown();

    // Worker side, on every progress value.
    void onProgress();
    // Worker side: held here at once, until released.
    void holdHere();

private:
    std::mutex mutex;
    std::condition_variable changed;
    int seen = 0;
    int holdIndex = -1;
    bool held = false;
    bool over = false;
};

// A task on its own worker thread, wired as the window wires it. Everything
// the worker reads is set up before its thread starts or handed over through
// the pacer.
class TaskOnThread {
public:
    TaskOnThread(const QString& source, const QString& target);
    ~TaskOnThread();
    TaskOnThread(const TaskOnThread&) = delete;
    TaskOnThread& operator=(const TaskOnThread&) = delete;

    void start() { emit requester.MsgStartConvert(); }
    // Holds the worker between two slot calls: every request made before has
    // returned when this does. False when the worker does not get there.
    bool holdIdle();
    // Processes the test thread's events until `count` outcomes in all have
    // arrived. False only when they do not come in minutes: a hang.
    bool awaitOutcomes(int count);
    // Processes the test thread's events until `condition` holds, waking at
    // each event that arrives. False only when it does not hold in minutes.
    static bool waitUntil(const std::function<bool()>& condition);

    KdrToLasTask* task;
    SignalRecorder recorder;
    Pacer pacer;

private:
    QThread thread;
    StartRequester requester;
};

// One run of `task` on the calling thread: its signals.
TaskRun runTask(KdrToLasTask& task);

// One run of a fresh task on the calling thread: its signals.
TaskRun runTaskHere(const QString& source, const QString& target);
