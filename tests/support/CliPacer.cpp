/*
 * Holds another process at agreed stops over a socket pair. The order is prepare(), process start,
 * started(), then a wait and letGo() for each stop: the process sends a byte naming the stop and
 * gets one back to go on. If the pair cannot be made, both ends stay -1 and every wait fails at
 * once.
 */
#include "CliPacer.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

CliPacer::CliPacer()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    testFd = fds[0];
    childFd = fds[1];
    ::fcntl(testFd, F_SETFD, FD_CLOEXEC);
}

CliPacer::~CliPacer()
{
    release();
    if (childFd >= 0)
        ::close(childFd);
}

void CliPacer::prepare(QProcess& process, bool beforeIndexing)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KDRTOLAS_PACE_FD"), QString::number(childFd));
    if (beforeIndexing)
        environment.insert(QStringLiteral("KDRTOLAS_PACE_INDEXING"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
}

void CliPacer::started()
{
    // While this copy stayed open, the end of the child would not show as end of stream, and a
    // wait would last the full minute.
    if (childFd >= 0)
        ::close(childFd);
    childFd = -1;
}

bool CliPacer::awaitReached()
{
    return awaitStop('p');
}

bool CliPacer::awaitIndexing()
{
    return awaitStop('i');
}

bool CliPacer::awaitStop(char stop)
{
    pollfd ready{testFd, POLLIN, 0};
    if (testFd < 0 || ::poll(&ready, 1, 60000) <= 0)
        return false;
    char byte = 0;
    return ::read(testFd, &byte, 1) == 1 && byte == stop;
}

void CliPacer::letGo()
{
    const char byte = 'g';
    if (testFd >= 0 && ::write(testFd, &byte, 1) != 1)
        release();
}

void CliPacer::release()
{
    if (testFd >= 0)
        ::close(testFd);
    testFd = -1;
}
