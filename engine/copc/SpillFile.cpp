/*
 * Keeps records on disk in a file without a name, through one descriptor that create() opens and
 * the destructor closes. Data goes in and out with pwrite and pread at offsets the caller gives,
 * so no shared file position exists and threads can work on separate ranges at once. create() must
 * have succeeded before the first transfer. writeAt() and readAt() report an error through the
 * caller's string, while create() and read() store it in the object.
 */
#include "SpillFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace copc {

SpillFile::~SpillFile()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

bool SpillFile::fail(const QString& what)
{
    // Reads errno, so it must still hold the failed call's code on entry.
    failure = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
}

bool SpillFile::create(const QString& folder)
{
    const QByteArray path = QFile::encodeName(QDir(folder).absolutePath());
#ifdef O_TMPFILE
    descriptor = ::open(path.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor >= 0)
        return true;
    // Some file systems have no unnamed files; a named one unlinked at once
    // leaves the same trace behind, nothing, unless the process dies between.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return fail(QStringLiteral("cannot create a temporary file in ") + folder);
#endif
    QByteArray pattern = path + "/.kdrtolas-spill-XXXXXX";
    // Replaces the X's in place, so `pattern` then holds the real name that unlink() needs.
    descriptor = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (descriptor < 0)
        return fail(QStringLiteral("cannot create a temporary file in ") + folder);
    ::unlink(pattern.constData());
    return true;
}

bool SpillFile::writeAt(std::uint64_t offset, const unsigned char* bytes, std::size_t length, QString* why) const
{
    while (length > 0) {
        const ssize_t n = ::pwrite(descriptor, bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A count of 0 sets no errno, so one is supplied for the message.
            if (n == 0)
                errno = EIO;
            *why
                = QStringLiteral("cannot write a temporary file: ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        // A call may transfer less than asked: if 6 of 10 bytes went out, the next round writes 4
        // at offset + 6.
        bytes += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool SpillFile::readAt(std::uint64_t offset, unsigned char* bytes, std::size_t length, QString* why) const
{
    while (length > 0) {
        const ssize_t n = ::pread(descriptor, bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Here 0 means the file ends before the range does, which counts as a failure.
            if (n == 0)
                errno = EIO;
            *why = QStringLiteral("cannot read a temporary file: ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Sets the shared `failure` on error, so threads reading at once need readAt().
bool SpillFile::read(std::uint64_t offset, unsigned char* bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = ::pread(descriptor, bytes, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return fail(QStringLiteral("cannot read a temporary file"));
        }
        bytes += n;
        length -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace copc
