#pragma once

class QProcess;

// The test's side of the pacing socket of the paced converter
// (kdrtolas-cli-paced, tests/cli/SocketRunPacer.cpp): prepare() gives the
// process the other end, after which every progress value of its runs waits
// for the test, and with `beforeIndexing` every run's start, before its
// recording is indexed, too.
class CliPacer {
public:
    CliPacer();
    ~CliPacer();
    CliPacer(const CliPacer&) = delete;
    CliPacer& operator=(const CliPacer&) = delete;

    bool isOpen() const { return testFd >= 0; }
    // Before the process starts.
    void prepare(QProcess& process, bool beforeIndexing = false);
    // After it has started: the child holds its end now.
    void started();

    // Waits until the run stands at its next progress value; false when the
    // process ends, the run stands elsewhere or a minute passes first.
    bool awaitReached();
    // The same, for a run that stands before its indexing.
    bool awaitIndexing();
    // Lets the run go on from the value it stands at.
    void letGo();
    // Lets it go and never holds it again.
    void release();

private:
    bool awaitStop(char stop);

    int testFd = -1;
    int childFd = -1;
};
