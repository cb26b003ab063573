#include "LasPointCount.h"

#include "LasHeader.h"

#include <QFile>

std::optional<quint32> readLasPointCount(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    LasHeaderBlock header{};
    if (file.read(reinterpret_cast<char*>(header.data()), las::kHeaderSize) != las::kHeaderSize)
        return std::nullopt;
    const std::optional<LasHeaderValues> values = decodeLasHeader(header);
    if (!values)
        return std::nullopt;
    return values->pointCount;
}
