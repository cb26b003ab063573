/*
 * Provides a small file system that can be filled up or turned read-only. The constructor tries
 * the mount and records either success or a reason; the remount and the destructor act only after
 * success. Filling is a separate function that needs just a folder.
 */
#include "TmpfsMount.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

TmpfsMount::TmpfsMount(const QString& folder, const QByteArray& options)
    : path(QFile::encodeName(folder))
    , mountOptions(options)
{
    if (::geteuid() != 0) {
        reason = QStringLiteral("mounting a tmpfs needs root");
        return;
    }
    if (::mount("tmpfs", path.constData(), "tmpfs", 0, mountOptions.constData()) != 0) {
        reason
            = QStringLiteral("mount(2) of a tmpfs refused: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mounted = true;
}

TmpfsMount::~TmpfsMount()
{
    if (!mounted)
        return;
    // Busy only if a failed check left a file open; never leave the mount behind.
    if (::umount2(path.constData(), 0) != 0)
        ::umount2(path.constData(), MNT_DETACH);
}

bool TmpfsMount::remountReadOnly()
{
    return mounted
        && ::mount("tmpfs", path.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY, mountOptions.constData()) == 0;
}

bool fillFileSystem(const QString& folder, const QString& name, qint64 leave)
{
    const QByteArray file = QFile::encodeName(QDir(folder).filePath(name));
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'f');
    qint64 size = 0;
    for (;;) {
        const ssize_t written = ::write(fd, block.constData(), static_cast<size_t>(block.size()));
        if (written <= 0)
            break;
        size += written;
    }
    // Tests errno before ftruncate or close can change it; a write that failed for another reason
    // than lack of space counts as failure.
    const bool full = errno == ENOSPC && size >= leave;
    // With 524288 bytes written and 8192 to leave, the file is cut to 516096.
    const bool shrunk = full && ::ftruncate(fd, size - leave) == 0;
    // close stands first in the condition so that the descriptor is released even when filling
    // failed.
    return ::close(fd) == 0 && shrunk;
}
