#include "SameFile.h"

#include "FileName.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

bool isSameFile(const QFile& open, const QString& path)
{
    if (path.isEmpty() || !open.isOpen())
        return false;
#ifdef Q_OS_UNIX
    struct stat openStat {};
    struct stat pathStat {};
    const int fd = const_cast<QFile&>(open).handle();
    if (fd < 0 || ::fstat(fd, &openStat) != 0)
        return false;
    if (::stat(encodeFileName(path).constData(), &pathStat) != 0)
        return false;
    return openStat.st_dev == pathStat.st_dev && openStat.st_ino == pathStat.st_ino;
#else
    const QString a = QFileInfo(open.fileName()).canonicalFilePath();
    const QString b = QFileInfo(path).canonicalFilePath();
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
#endif
}
