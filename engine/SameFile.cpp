/*
 * Paths are first reduced to a FileIdentity, and identities are then compared, cheapest test
 * first: equal clean paths settle it, and otherwise both files must exist and be one to the
 * system. The overload for an open file asks the system about its handle on Unix, and elsewhere
 * falls back on its name.
 */
#include "SameFile.h"

#include "FileName.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

FileIdentity fileIdentity(const QString& path)
{
    FileIdentity identity;
    if (path.isEmpty())
        return identity;
    identity.cleanPath = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#ifdef Q_OS_UNIX
    struct stat info {};
    // stat follows symbolic links, so a link gets the device and inode of the file it leads to.
    if (::stat(encodeFileName(path).constData(), &info) == 0) {
        identity.exists = true;
        identity.device = static_cast<quint64>(info.st_dev);
        identity.inode = static_cast<quint64>(info.st_ino);
    }
#else
    identity.canonicalPath = QFileInfo(path).canonicalFilePath();
    identity.exists = !identity.canonicalPath.isEmpty();
#endif
    return identity;
}

bool isSameFile(const FileIdentity& a, const FileIdentity& b)
{
    if (a.cleanPath.isEmpty() || b.cleanPath.isEmpty())
        return false;
    // This also matches targets not yet created: "out/../a.las" and "a.las" clean to one path.
    if (a.cleanPath == b.cleanPath)
        return true;
    // Two missing files both carry device 0 and inode 0 and would otherwise pass as one.
    if (!a.exists || !b.exists)
        return false;
#ifdef Q_OS_UNIX
    return a.device == b.device && a.inode == b.inode;
#else
    return a.canonicalPath.compare(b.canonicalPath, Qt::CaseInsensitive) == 0;
#endif
}

bool isSameFile(const QString& a, const QString& b)
{
    return isSameFile(fileIdentity(a), fileIdentity(b));
}

bool isSameFile(const QFile& open, const QString& path)
{
    if (path.isEmpty() || !open.isOpen())
        return false;
#ifdef Q_OS_UNIX
    // The open file itself, not the path it was opened by: that may name
    // another file by now.
    struct stat openStat {};
    const int fd = const_cast<QFile&>(open).handle();
    if (fd < 0 || ::fstat(fd, &openStat) != 0)
        return false;
    const FileIdentity named = fileIdentity(path);
    // Existence comes first, since the numbers of a missing file are only defaults.
    return named.exists && named.device == static_cast<quint64>(openStat.st_dev)
        && named.inode == static_cast<quint64>(openStat.st_ino);
#else
    const FileIdentity named = fileIdentity(path);
    const FileIdentity opened = fileIdentity(open.fileName());
    return named.exists && opened.exists && isSameFile(opened, named);
#endif
}
