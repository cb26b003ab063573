#pragma once

#include <QObject>

#include <csignal>

class SignalPipe;

// Turns SIGINT and SIGTERM into the Qt signal stopRequested on the thread that
// created the bridge. The handler only writes a byte to a pipe, which a socket
// notifier reads in the event loop. After the first request has been passed
// on, both signals get their previous action back (normally the default), so a
// second one ends the program at once. A signal that was ignored when the
// program started (a background job of a script) stays ignored. One bridge per
// process.
class StopSignalBridge : public QObject {
    Q_OBJECT

public:
    explicit StopSignalBridge(QObject* parent = nullptr);

signals:
    void stopRequested();

private:
    void takeSignal();

    SignalPipe* pipe;
};

// Blocks SIGINT and SIGTERM in the calling thread for its lifetime. Threads
// started meanwhile inherit the mask, so the signals always land on the main
// thread and never interrupt a system call of a worker.
class StopSignalsBlocked {
public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

private:
    sigset_t previousMask;
};
