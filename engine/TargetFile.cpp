#include "TargetFile.h"

#include "OpenTarget.h"

#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>

#include <unistd.h>
#endif

TargetFile::TargetFile(QFile& targetFile, QString path, const QFile& sourceFile)
    : target(targetFile)
    , targetPath(std::move(path))
    , source(sourceFile)
{
}

bool TargetFile::open()
{
    // Refuses the recording itself, a target that cannot take the header
    // rewrite and one another conversion holds; never blocks.
    return openTarget(target, targetPath, source, failure);
}

bool TargetFile::write(const unsigned char* bytes, qint64 length)
{
    while (length > 0) {
        const qint64 written = target.write(reinterpret_cast<const char*>(bytes), length);
        if (written <= 0)
            return false;
        bytes += written;
        length -= written;
    }
    return true;
}

bool TargetFile::rewriteStart(const unsigned char* bytes, qint64 length)
{
    if (!target.flush())
        return false;
    if (target.isSequential()) {
        // QFile will not seek a character device or a pipe. A sink such as
        // /dev/null takes a positioned write; a pipe cannot, and fails here.
#ifdef Q_OS_UNIX
        if (::pwrite(target.handle(), bytes, static_cast<size_t>(length), 0) == static_cast<ssize_t>(length))
            return true;
        failure = QString::fromLocal8Bit(std::strerror(errno));
#endif
        return false;
    }
    return target.seek(0) && write(bytes, length) && target.flush();
}

bool TargetFile::cutTo(qint64 length)
{
    // A pipe or a device refuses every resize.
    if (target.isSequential())
        return true;
    return target.resize(length);
}

QString TargetFile::errorString() const
{
    return failure.isEmpty() ? target.errorString() : failure;
}
