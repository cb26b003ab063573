#pragma once

#include <QObject>

#include <csignal>
#include <initializer_list>
#include <vector>

class QSocketNotifier;

// A self-pipe for a set of signals: their handler only writes a byte to a
// non-blocking pipe, and a socket notifier on the thread that created the
// pipe drains it and emits received in the event loop. Each signal may be
// caught by one pipe at a time; the previous actions come back when the pipe
// is destroyed or restorePreviousActions is called, after which nothing more
// is received.
class SignalPipe : public QObject {
    Q_OBJECT

public:
    // Whether a signal that is ignored when the pipe is made stays ignored
    // (and, when all of them are, no pipe is made at all) or is caught too.
    enum class Ignored { StayIgnored, Caught };

    SignalPipe(std::initializer_list<int> signalNumbers, Ignored ignored, QObject* parent = nullptr);
    ~SignalPipe() override;

    void restorePreviousActions();

signals:
    void received();

private slots:
    void takeSignal();

private:
    struct Caught {
        int signalNumber;
        struct sigaction previous;
    };

    bool catchSignals(std::initializer_list<int> signalNumbers, Ignored ignored);

    int readFd = -1;
    int writeFd = -1;
    bool handlersInstalled = false;
    std::vector<Caught> caught;
    QSocketNotifier* notifier = nullptr;
};
