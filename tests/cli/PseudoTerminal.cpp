/*
 * Opens a pseudo-terminal pair through the POSIX calls and collects what a child process writes to
 * it. The constructor stores the slave descriptor only after the whole setup has worked, so isOpen
 * and setColumns can take it as the sign of a usable terminal.
 */
#include "PseudoTerminal.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal()
{
    masterFd = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (masterFd < 0 || ::grantpt(masterFd) != 0 || ::unlockpt(masterFd) != 0)
        return;
    const char* name = ::ptsname(masterFd);
    if (!name)
        return;
    // Held open by the test too, so the terminal never hangs up under the reader.
    const int fd = ::open(name, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return;
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) {
        ::close(fd);
        return;
    }
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    // A read with nothing waiting must return at once, or readUntilFinished could block past its
    // deadline.
    if (::tcsetattr(fd, TCSANOW, &settings) != 0 || ::fcntl(masterFd, F_SETFL, O_NONBLOCK) != 0) {
        ::close(fd);
        return;
    }
    slaveFd = fd;
    slaveName = QFile::decodeName(name);
}

bool PseudoTerminal::setColumns(int columns)
{
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    return slaveFd >= 0 && ::ioctl(slaveFd, TIOCSWINSZ, &size) == 0;
}

PseudoTerminal::~PseudoTerminal()
{
    if (slaveFd >= 0)
        ::close(slaveFd);
    if (masterFd >= 0)
        ::close(masterFd);
}

QByteArray PseudoTerminal::readUntilFinished(QProcess& process, const QByteArray& terminator)
{
    QByteArray shown;
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        // The 20 ms limit lets the loop check the process and the deadline even while nothing
        // arrives.
        pollfd ready{masterFd, POLLIN, 0};
        if (::poll(&ready, 1, 20) > 0) {
            char bytes[4096];
            const ssize_t got = ::read(masterFd, bytes, sizeof bytes);
            if (got > 0)
                shown.append(bytes, static_cast<int>(got));
        }
        // waitForFinished(0) lets QProcess notice the exit, as no event loop runs here.
        if (process.state() == QProcess::NotRunning || process.waitForFinished(0)) {
            if (shown.endsWith(terminator))
                break;
        }
    }
    return shown;
}
