#include "OpenTarget.h"

#include "FileName.h"
#include "SameFile.h"

#ifdef Q_OS_UNIX
#include "FileKind.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

QString targetIsSourceReason()
{
    return QStringLiteral("the target is the recording itself");
}

QString targetInUseReason()
{
    return QStringLiteral("the target is in use by another conversion");
}

#ifdef Q_OS_UNIX
namespace {

QString refusedKind(file_kind::Kind kind)
{
    return QStringLiteral("%1 cannot take the LAS header, which is written last at the start of the file")
        .arg(file_kind::describe(kind));
}

bool refuses(file_kind::Kind kind)
{
    return kind == file_kind::Kind::Pipe || kind == file_kind::Kind::Socket || kind == file_kind::Kind::Terminal
        || kind == file_kind::Kind::Other;
}

bool fail(int fd, QString& reason, const QString& why)
{
    reason = why;
    if (fd >= 0)
        ::close(fd);
    return false;
}

} // namespace
#endif

bool openTarget(QFile& file, const QString& path, const QFile& source, QString& reason)
{
    if (file.isOpen())
        file.close();
    reason.clear();
    // Opening the recording itself for writing would empty it.
    if (isSameFile(source, path)) {
        reason = targetIsSourceReason();
        return false;
    }
#ifdef Q_OS_UNIX
    const QByteArray name = encodeFileName(path);
    // A FIFO or socket on the path is refused without opening it: opening a
    // FIFO for writing waits for a reader.
    struct stat existing {};
    if (::stat(name.constData(), &existing) == 0) {
        if (S_ISFIFO(existing.st_mode))
            return fail(-1, reason, refusedKind(file_kind::Kind::Pipe));
        if (S_ISSOCK(existing.st_mode))
            return fail(-1, reason, refusedKind(file_kind::Kind::Socket));
    }
    // Not truncated yet: a file another run holds must stay as it is.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(-1, reason, file_kind::systemReason(errno));
    const file_kind::Kind kind = file_kind::of(fd);
    if (refuses(kind))
        return fail(fd, reason, refusedKind(kind));
    if (kind == file_kind::Kind::Regular) {
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            // A file system without locks still converts; only a held lock refuses.
            if (error == EWOULDBLOCK)
                return fail(fd, reason, targetInUseReason());
            if (error != ENOLCK && error != EINVAL && error != EOPNOTSUPP)
                return fail(fd, reason, file_kind::systemReason(error));
        }
        // Only a file that holds bytes is cut: on ext4 a cut to zero makes
        // the close push every byte written since to the disk.
        struct stat opened {};
        if (::fstat(fd, &opened) != 0)
            return fail(fd, reason, file_kind::systemReason(errno));
        if (opened.st_size > 0 && ::ftruncate(fd, 0) != 0)
            return fail(fd, reason, file_kind::systemReason(errno));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(fd, reason, file_kind::systemReason(errno));
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle))
        return fail(fd, reason, file.errorString());
    return true;
#else
    file.setFileName(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return true;
    reason = file.errorString();
    return false;
#endif
}
