#include "TerminalWidth.h"

#include <QSocketNotifier>

#include <cerrno>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int kDefaultColumns = 80;

volatile sig_atomic_t resizePipeFd = -1;

extern "C" void onResize(int)
{
    const int savedErrno = errno;
    const char byte = 'w';
    // A full pipe already says that the width changed.
    const ssize_t written = ::write(resizePipeFd, &byte, 1);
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

} // namespace

TerminalWidth::TerminalWidth(int fd, QObject* parent)
    : QObject(parent)
    , terminalFd(fd)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    readFd = fds[0];
    writeFd = fds[1];
    if (!makeNonBlockingAndCloseOnExec(readFd) || !makeNonBlockingAndCloseOnExec(writeFd))
        return;
    resizePipeFd = writeFd;
    struct sigaction action {};
    action.sa_handler = onResize;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGWINCH, &action, &previous) != 0)
        return;
    handlerInstalled = true;
    notifier = new QSocketNotifier(readFd, QSocketNotifier::Read, this);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    connect(notifier, &QSocketNotifier::activated, this, &TerminalWidth::takeSignal);
#else
    // Qt 5 overloads activated, so the pointer form would be ambiguous.
    connect(notifier, SIGNAL(activated(int)), this, SLOT(takeSignal()));
#endif
}

TerminalWidth::~TerminalWidth()
{
    if (handlerInstalled)
        ::sigaction(SIGWINCH, &previous, nullptr);
    resizePipeFd = -1;
    if (readFd >= 0)
        ::close(readFd);
    if (writeFd >= 0)
        ::close(writeFd);
}

int TerminalWidth::columns() const
{
    winsize size{};
    if (::ioctl(terminalFd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return kDefaultColumns;
    return size.ws_col;
}

void TerminalWidth::takeSignal()
{
    char bytes[64];
    while (::read(readFd, bytes, sizeof bytes) > 0) {}
    emit changed(columns());
}
