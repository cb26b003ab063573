#include "StopSignalBridge.h"

#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// Written before the handlers are installed, read only by them.
volatile sig_atomic_t signalPipeFd = -1;

extern "C" void onStopSignal(int signalNumber)
{
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    // A full pipe already holds a pending request; dropping the byte is fine.
    const ssize_t written = ::write(signalPipeFd, &byte, 1);
    static_cast<void>(written);
    errno = savedErrno;
}

bool makeNonBlockingAndCloseOnExec(int fd)
{
    const int statusFlags = ::fcntl(fd, F_GETFL);
    const int descriptorFlags = ::fcntl(fd, F_GETFD);
    return statusFlags >= 0 && descriptorFlags >= 0 && ::fcntl(fd, F_SETFL, statusFlags | O_NONBLOCK) == 0
        && ::fcntl(fd, F_SETFD, descriptorFlags | FD_CLOEXEC) == 0;
}

bool isIgnored(int signalNumber)
{
    struct sigaction current {};
    return ::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Installs the handler for `signalNumber` unless the signal is ignored.
bool catchSignal(int signalNumber, struct sigaction& previous)
{
    if (::sigaction(signalNumber, nullptr, &previous) != 0)
        return false;
    if (previous.sa_handler == SIG_IGN)
        return true;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(signalNumber, &action, nullptr) == 0;
}

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

StopSignalBridge::StopSignalBridge(QObject* parent)
    : QObject(parent)
{
    if (isIgnored(SIGINT) && isIgnored(SIGTERM))
        return;
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    readFd = fds[0];
    writeFd = fds[1];
    if (!makeNonBlockingAndCloseOnExec(readFd) || !makeNonBlockingAndCloseOnExec(writeFd))
        return;
    signalPipeFd = writeFd;

    handlersInstalled = true;
    if (!catchSignal(SIGINT, previousInt) || !catchSignal(SIGTERM, previousTerm)) {
        restorePreviousActions();
        return;
    }
    notifier = new QSocketNotifier(readFd, QSocketNotifier::Read, this);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    connect(notifier, &QSocketNotifier::activated, this, &StopSignalBridge::takeSignal);
#else
    // Qt 5 overloads activated, so the pointer form would be ambiguous.
    connect(notifier, SIGNAL(activated(int)), this, SLOT(takeSignal()));
#endif
}

StopSignalBridge::~StopSignalBridge()
{
    restorePreviousActions();
    signalPipeFd = -1;
    if (readFd >= 0)
        ::close(readFd);
    if (writeFd >= 0)
        ::close(writeFd);
}

void StopSignalBridge::takeSignal()
{
    char bytes[64];
    while (::read(readFd, bytes, sizeof bytes) > 0) {}
    if (!handlersInstalled)
        return;
    emit stopRequested();
    // Only now that the stop has been passed on may a second signal kill.
    restorePreviousActions();
}

void StopSignalBridge::restorePreviousActions()
{
    if (!handlersInstalled)
        return;
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    handlersInstalled = false;
}

StopSignalsBlocked::StopSignalsBlocked()
{
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, &previousMask);
}

StopSignalsBlocked::~StopSignalsBlocked()
{
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}
