#include "LasOutput.h"

#include "SameFile.h"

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
    return target.seek(0) && append(target, placeholder.data(), placeholder.size());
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
    const qint64 end = target.pos();
    if (!target.seek(0) || !append(target, header.data(), header.size()))
        return false;
    return target.flush() && target.seek(end);
}

} // namespace las_output
