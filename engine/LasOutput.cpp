#include "LasOutput.h"

#include "SameFile.h"

#include <utility>

#ifdef Q_OS_UNIX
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
    if (target.isOpen())
        target.close();
    // Opening the recording itself for writing would truncate it.
    targetIsSource = isSameFile(source, path);
    if (targetIsSource)
        return false;
    target.setFileName(path);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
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
        return ::pwrite(target.handle(), header.data(), length, 0) == static_cast<ssize_t>(length);
#else
        return false;
#endif
    }
    return target.seek(0) && write(header.data(), header.size()) && target.flush();
}

QString LasOutput::errorString() const
{
    if (targetIsSource)
        return QStringLiteral("the target is the recording itself");
    return target.errorString();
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
