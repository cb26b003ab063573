#include "LasOutput.h"

#include "OpenTarget.h"

#include <utility>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>

#include <unistd.h>
#endif

LasOutput::LasOutput(QFile& targetFile, QString targetPath, const QFile& sourceFile)
    : target(targetFile)
    , path(std::move(targetPath))
    , source(sourceFile)
{
}

bool LasOutput::open()
{
    // Refuses the recording itself, a target that cannot take the header
    // rewrite and one another conversion holds; never blocks.
    if (!openTarget(target, path, source, failure))
        return false;
    const LasHeaderBlock placeholder{};
    return write(placeholder.data(), placeholder.size());
}

bool LasOutput::append(const unsigned char* records, qint64 count)
{
    return write(records, count * las::kPointRecordSize);
}

bool LasOutput::takeBack(quint32 count)
{
    // A pipe or a device cannot be cut, and refuses every resize.
    if (target.isSequential())
        return true;
    return target.resize(las::kHeaderSize + qint64{las::kPointRecordSize} * count);
}

bool LasOutput::finish(const LasHeaderValues& values)
{
    LasHeaderBlock header{};
    encodeLasHeader(header, values);
    if (!target.flush())
        return false;
    if (target.isSequential()) {
        // QFile will not seek a character device or a pipe. A sink such as
        // /dev/null takes a positioned write; a pipe cannot, and fails here.
#ifdef Q_OS_UNIX
        const auto length = static_cast<size_t>(header.size());
        if (::pwrite(target.handle(), header.data(), length, 0) == static_cast<ssize_t>(length))
            return true;
        failure = QString::fromLocal8Bit(std::strerror(errno));
#endif
        return false;
    }
    return target.seek(0) && write(header.data(), header.size()) && target.flush();
}

QString LasOutput::errorString() const
{
    return failure.isEmpty() ? target.errorString() : failure;
}

bool LasOutput::write(const unsigned char* bytes, qint64 length)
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
