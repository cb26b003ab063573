#pragma once

#include <QApplication>
#include <QObject>

#include <condition_variable>
#include <mutex>

// Holds the window's worker inside the emission of a progress value from the
// pass, so that a test decides how far a run gets. Standard-library locking,
// so that ThreadSanitizer sees the hand-over.
class WorkerGate : public QObject {
    Q_OBJECT

public:
    // The next progress value of a pass (1 to 99) holds the worker; of the
    // next run's pass when a run is going on.
    void holdNext();
    // True once the worker is held; false at once when the run that was to
    // be held ends without a progress value from its pass, and after a very
    // long time.
    bool awaitHeld();
    // Lets the held worker go on.
    void release();
    // Releases and holds no more until holdNext.
    void shutDown();
    // Outcomes emitted so far, counted on the worker.
    int outcomes();

public slots:
    // Worker side, connected directly to the task.
    void onProgress(int percent);
    void onOutcome(int code);

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool armed = false;
    bool held = false;
    bool over = false;
    // Outcomes still to come before the run holdNext holds: the one of a run
    // going on when it was called.
    int outcomesToHold = 0;
    bool missed = false;
    // The first value of a run is the task's 5, sent before the pass.
    bool firstOfRun = true;
    int outcomeCount = 0;
};

// The window makes its task itself and keeps it to itself. The application
// sees every event, the worker's too: when a task is asked to start a run, the
// gate is connected to it, directly, before the run begins.
class GatedApplication : public QApplication {
public:
    GatedApplication(int& argc, char** argv, WorkerGate& gate);
    bool notify(QObject* receiver, QEvent* event) override;

private:
    WorkerGate& workerGate;
};
