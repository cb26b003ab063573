#include "FileKind.h"

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace file_kind {

Kind of(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return Kind::Other;
    if (S_ISREG(info.st_mode))
        return Kind::Regular;
    if (S_ISBLK(info.st_mode))
        return Kind::BlockDevice;
    if (S_ISCHR(info.st_mode))
        return ::isatty(fd) == 1 ? Kind::Terminal : Kind::CharacterDevice;
    if (S_ISFIFO(info.st_mode))
        return Kind::Pipe;
    if (S_ISSOCK(info.st_mode))
        return Kind::Socket;
    if (S_ISDIR(info.st_mode))
        return Kind::Folder;
    return Kind::Other;
}

QString describe(Kind kind)
{
    switch (kind) {
    case Kind::Regular:
        return QStringLiteral("a regular file");
    case Kind::BlockDevice:
        return QStringLiteral("a block device");
    case Kind::CharacterDevice:
        return QStringLiteral("a character device");
    case Kind::Terminal:
        return QStringLiteral("a terminal");
    case Kind::Pipe:
        return QStringLiteral("a FIFO or pipe");
    case Kind::Socket:
        return QStringLiteral("a socket");
    case Kind::Folder:
        return QStringLiteral("a folder");
    case Kind::Other:
        break;
    }
    return QStringLiteral("not a file");
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace file_kind
