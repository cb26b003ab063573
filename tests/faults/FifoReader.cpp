/*
 * Creates a named pipe of a chosen capacity and collects what a writer sends, in steps the caller
 * controls, so a test can decide when the writer finds the pipe full. Reads go through takeSome,
 * which waits for data and appends it to the shared buffer; the other two methods repeat it up to
 * a byte count or to the end.
 */
#include "FifoReader.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kHangLimitMs = 120000;

} // namespace

FifoReader::FifoReader(const QString& path, int capacity)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkfifo(name.constData(), 0600) != 0)
        return;
    // Non-blocking, so that opening does not wait for the writer.
    fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0 && ::fcntl(fd, F_SETPIPE_SZ, capacity) < 0) {
        ::close(fd);
        fd = -1;
    }
}

FifoReader::~FifoReader()
{
    if (fd >= 0)
        ::close(fd);
}

qint64 FifoReader::capacity() const
{
    return fd >= 0 ? ::fcntl(fd, F_GETPIPE_SZ) : -1;
}

// Returns the number of bytes taken, 0 at the end of the stream, and -1 on an error or when
// nothing arrives within the time limit.
qint64 FifoReader::takeSome(qint64 limit)
{
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kHangLimitMs);
        if (polled == 0)
            return -1;
        if (polled < 0 && errno != EINTR)
            return -1;
        char buffer[4096];
        const auto wanted = static_cast<size_t>(std::min<qint64>(limit, sizeof buffer));
        const ssize_t got = ::read(fd, buffer, wanted);
        if (got > 0) {
            bytes.append(buffer, static_cast<int>(got));
            return got;
        }
        if (got == 0)
            return 0;
        if (errno != EAGAIN && errno != EINTR)
            return -1;
    }
}

bool FifoReader::takeUntil(qint64 count)
{
    while (bytes.size() < count) {
        // Asks only for what is missing, so the buffer never grows past count and the rest stays
        // in the pipe.
        if (takeSome(count - bytes.size()) <= 0)
            return false;
    }
    return true;
}

bool FifoReader::takeToEnd()
{
    for (;;) {
        const qint64 got = takeSome(4096);
        if (got == 0)
            return true;
        if (got < 0)
            return false;
    }
}
