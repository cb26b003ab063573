#include "LasPointCount.h"

#include "LasHeader.h"
#include "OpenRecording.h"

#include <QFile>

std::optional<quint32> readLasPointCount(const QString& path)
{
    // Opened as the recording is, so that a device is never read and any
    // name the file system holds works.
    QFile file;
    QString reason;
    if (!openRecording(file, path, reason))
        return std::nullopt;
    LasHeaderBlock header{};
    if (file.read(reinterpret_cast<char*>(header.data()), las::kHeaderSize) != las::kHeaderSize)
        return std::nullopt;
    const std::optional<LasHeaderValues> values = decodeLasHeader(header);
    if (!values)
        return std::nullopt;
    return values->pointCount;
}
