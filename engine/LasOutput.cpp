#include "LasOutput.h"

#include "SameFile.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace las_output {

bool begin(QFile& target, const QString& path, const QFile& source)
{
    if (target.isOpen())
        target.close();
    // Opening the recording itself for writing would truncate it.
    if (isSameFile(source, path))
        return false;
    target.setFileName(path);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    const LasHeaderBlock placeholder{};
    return append(target, placeholder.data(), placeholder.size());
}

bool append(QFile& target, const unsigned char* bytes, qint64 length)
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

bool finalise(QFile& target, const LasHeaderBlock& header)
{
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
    return target.seek(0) && append(target, header.data(), header.size()) && target.flush();
}

} // namespace las_output
