/*
 * Creates a named pipe, keeps its read end open and gathers what comes out in `received`. Reading
 * happens on the caller's thread or, after takeToEndInBackground, on a second one. `received` has
 * no lock, so joinBackground comes before any other read or look at the bytes.
 */
#include "FifoTarget.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

FifoTarget::FifoTarget(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkfifo(name.constData(), 0600) != 0)
        return;
    // Non-blocking, so that opening needs no writer yet; the writer's open then
    // finds a reader and does not block.
    fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
}

FifoTarget::~FifoTarget()
{
    // The thread polls `fd`, so it must end before the descriptor is closed.
    joinBackground();
    if (fd >= 0)
        ::close(fd);
}

qint64 FifoTarget::capacity() const
{
#ifdef F_GETPIPE_SZ
    return ::fcntl(fd, F_GETPIPE_SZ);
#else
    return 65536;
#endif
}

qint64 FifoTarget::readOnce(qint64 limit)
{
    char chunk[4096];
    const auto wanted = static_cast<size_t>(qMin<qint64>(limit, sizeof chunk));
    const ssize_t got = ::read(fd, chunk, wanted);
    if (got > 0)
        received.append(chunk, static_cast<int>(got));
    return got;
}

void FifoTarget::take(qint64 limit)
{
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 10) > 0 && (waiting.revents & POLLIN))
        readOnce(limit);
}

bool FifoTarget::writerClosed() const
{
    // POLLHUP only shows once a writer has come and gone.
    pollfd waiting{fd, POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLHUP);
}

bool FifoTarget::takeToEnd()
{
    // Asked before reading: once the writer has closed nothing can be added, so a read of 0
    // afterwards means the end.
    const bool closed = writerClosed();
    qint64 got = 0;
    while ((got = readOnce(4096)) > 0) {}
    return closed && got == 0;
}

void FifoTarget::takeToEndInBackground()
{
    background = std::thread([this] {
        for (;;) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, -1) < 0 && errno != EINTR)
                return;
            // A read of 0 may also mean that no writer has come yet; POLLHUP tells the two apart.
            if (readOnce(4096) == 0 && (waiting.revents & POLLHUP))
                return;
        }
    });
}

void FifoTarget::joinBackground()
{
    if (background.joinable())
        background.join();
}
