/*
 * Classifies what a descriptor or a path refers to by the type bits the system reports, and words
 * kinds and errno values for messages. Both lookups share ofMode, but only the descriptor one goes
 * on to tell a terminal from other character devices, since isatty needs an open descriptor.
 */
#include "FileKind.h"

#include "FileName.h"

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace file_kind {

namespace {

Kind ofMode(mode_t mode)
{
    if (S_ISREG(mode))
        return Kind::Regular;
    if (S_ISBLK(mode))
        return Kind::BlockDevice;
    if (S_ISCHR(mode))
        return Kind::CharacterDevice;
    if (S_ISFIFO(mode))
        return Kind::Pipe;
    if (S_ISSOCK(mode))
        return Kind::Socket;
    if (S_ISDIR(mode))
        return Kind::Folder;
    return Kind::Other;
}

} // namespace

Kind of(int fd)
{
    struct stat info {};
    // A descriptor that cannot be examined, such as a closed one, counts as Other, which
    // describe() words as "not a file".
    if (::fstat(fd, &info) != 0)
        return Kind::Other;
    const Kind kind = ofMode(info.st_mode);
    return kind == Kind::CharacterDevice && ::isatty(fd) == 1 ? Kind::Terminal : kind;
}

std::optional<Kind> ofPath(const QString& path)
{
    struct stat info {};
    // Every failure ends here, so a dangling link or a folder that may not be searched gives the
    // same nullopt as a missing name.
    if (::stat(encodeFileName(path).constData(), &info) != 0)
        return std::nullopt;
    return ofMode(info.st_mode);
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
