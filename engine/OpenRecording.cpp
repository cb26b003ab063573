/*
 * On Unix this opens a descriptor first, checks what kind of file it refers to, returns it to
 * blocking mode and only then hands it to the QFile; elsewhere the QFile opens the path directly.
 */
#include "OpenRecording.h"

#include "FileName.h"

#ifdef Q_OS_UNIX
#include "FileKind.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#endif

bool openRecording(QFile& file, const QString& path, QString& reason)
{
    if (file.isOpen())
        file.close();
    reason.clear();
#ifdef Q_OS_UNIX
    // Non-blocking, so that a FIFO without a writer or a slow device cannot
    // hold the open; the kind is checked before anything is read.
    const int fd = ::open(encodeFileName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = file_kind::systemReason(errno);
        return false;
    }
    // The kind is taken from the open descriptor, not the path, so it describes the very file that
    // will be read.
    const file_kind::Kind kind = file_kind::of(fd);
    if (kind != file_kind::Kind::Regular && kind != file_kind::Kind::BlockDevice) {
        reason = kind == file_kind::Kind::Folder
            ? file_kind::systemReason(EISDIR)
            : QStringLiteral("%1, not a regular file").arg(file_kind::describe(kind));
        ::close(fd);
        return false;
    }
    // O_NONBLOCK was needed only for the open; clearing that one flag keeps the others and lets
    // reads wait for data.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        reason = file_kind::systemReason(errno);
        ::close(fd);
        return false;
    }
    // Only after this succeeds does closing the QFile close the descriptor; every earlier exit
    // must close it here.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        reason = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
#else
    file.setFileName(path);
    if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return true;
    reason = file.errorString();
    return false;
#endif
}
