#include "LasPointCount.h"

#include "LasFormat.h"
#include "LittleEndian.h"

#include <QFile>

#include <cstring>

std::optional<quint32> readLasPointCount(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    unsigned char header[las::kPointCountField + 4] = {};
    if (file.read(reinterpret_cast<char*>(header), sizeof header) != static_cast<qint64>(sizeof header))
        return std::nullopt;
    if (std::memcmp(header + las::kSignatureField, "LASF", 4) != 0)
        return std::nullopt;
    return le::loadU32(header + las::kPointCountField);
}
