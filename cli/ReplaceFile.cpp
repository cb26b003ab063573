#include "ReplaceFile.h"

#include "FileKind.h"
#include "FileName.h"

#include <QByteArray>
#include <QRandomGenerator>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As many links as the system follows itself before it gives up (ELOOP).
constexpr int kMaxLinks = 40;
// Room in a file name (255 bytes) for the hidden temporary name's dot and suffix.
constexpr int kMaxTemporaryStem = 200;

// The file the link chain from `name` ends on, dangling or not.
QByteArray followLinks(QByteArray name)
{
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        char buffer[4096];
        const ssize_t length = ::readlink(name.constData(), buffer, sizeof buffer);
        if (length < 0 || length == static_cast<ssize_t>(sizeof buffer))
            break;
        const QByteArray target(buffer, static_cast<int>(length));
        const auto slash = name.lastIndexOf('/');
        name = target.startsWith('/') || slash < 0 ? target : name.left(slash + 1) + target;
    }
    return name;
}

// A new, hidden file in the folder of `name`, so that the rename stays on one
// file system; the permissions are those a new file gets, before the umask.
int createBeside(const QByteArray& name, QByteArray& temporary)
{
    const auto slash = name.lastIndexOf('/');
    const QByteArray folder = name.left(slash + 1);
    const QByteArray stem = '.' + name.mid(slash + 1).left(kMaxTemporaryStem) + '.';
    for (;;) {
        temporary = folder + stem + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
}

bool writeAll(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        if (written == 0) {
            errno = EIO;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

bool replaceFile(const QString& path, const unsigned char* data, std::size_t size, QString& error)
{
    const QByteArray name = followLinks(encodeFileName(path));
    QByteArray temporary;
    const int fd = createBeside(name, temporary);
    if (fd < 0) {
        error = file_kind::systemReason(errno);
        return false;
    }
    struct stat existing {};
    if (::stat(name.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd, existing.st_mode & 07777);
    bool written = writeAll(fd, data, size);
    int failure = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (written && ::rename(temporary.constData(), name.constData()) != 0) {
        written = false;
        failure = errno;
    }
    if (!written) {
        ::unlink(temporary.constData());
        error = file_kind::systemReason(failure);
    }
    return written;
}
