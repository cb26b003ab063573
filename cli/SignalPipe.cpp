#include "SignalPipe.h"

#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end of the pipe each signal goes to. Set before the signal's
// handler is installed, read only by the handler.
volatile sig_atomic_t pipeFdOfSignal[NSIG];

extern "C" void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    if (signalNumber > 0 && signalNumber < NSIG) {
        const char byte = static_cast<char>(signalNumber);
        // A full pipe already holds a pending signal; dropping the byte is fine.
        const ssize_t written = ::write(pipeFdOfSignal[signalNumber], &byte, 1);
        static_cast<void>(written);
    }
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

} // namespace

SignalPipe::SignalPipe(std::initializer_list<int> signalNumbers, Ignored ignored, QObject* parent)
    : QObject(parent)
{
    if (ignored == Ignored::StayIgnored) {
        bool allIgnored = true;
        for (const int signalNumber : signalNumbers)
            allIgnored = allIgnored && isIgnored(signalNumber);
        if (allIgnored)
            return;
    }
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    readFd = fds[0];
    writeFd = fds[1];
    if (!makeNonBlockingAndCloseOnExec(readFd) || !makeNonBlockingAndCloseOnExec(writeFd))
        return;

    handlersInstalled = true;
    if (!catchSignals(signalNumbers, ignored)) {
        restorePreviousActions();
        return;
    }
    notifier = new QSocketNotifier(readFd, QSocketNotifier::Read, this);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    connect(notifier, &QSocketNotifier::activated, this, &SignalPipe::takeSignal);
#else
    // Qt 5 overloads activated, so the pointer form would be ambiguous.
    connect(notifier, SIGNAL(activated(int)), this, SLOT(takeSignal()));
#endif
}

SignalPipe::~SignalPipe()
{
    restorePreviousActions();
    if (readFd >= 0)
        ::close(readFd);
    if (writeFd >= 0)
        ::close(writeFd);
}

// Installs the handler for each signal (an ignored one left alone when it is
// to stay ignored), keeping the actions it replaces.
bool SignalPipe::catchSignals(std::initializer_list<int> signalNumbers, Ignored ignored)
{
    for (const int signalNumber : signalNumbers) {
        if (signalNumber <= 0 || signalNumber >= NSIG)
            return false;
        struct sigaction previous {};
        if (::sigaction(signalNumber, nullptr, &previous) != 0)
            return false;
        if (ignored == Ignored::StayIgnored && previous.sa_handler == SIG_IGN)
            continue;
        pipeFdOfSignal[signalNumber] = writeFd;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            return false;
        caught.push_back({signalNumber, previous});
    }
    return true;
}

void SignalPipe::takeSignal()
{
    char bytes[64];
    while (::read(readFd, bytes, sizeof bytes) > 0) {}
    if (handlersInstalled)
        emit received();
}

void SignalPipe::restorePreviousActions()
{
    if (!handlersInstalled)
        return;
    for (const Caught& signal : caught) {
        ::sigaction(signal.signalNumber, &signal.previous, nullptr);
        pipeFdOfSignal[signal.signalNumber] = -1;
    }
    caught.clear();
    handlersInstalled = false;
}
