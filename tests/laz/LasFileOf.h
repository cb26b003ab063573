#pragma once

#include "LasHeader.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vector>

// A LAS file of `records` under the header `values` describe, for laz-perf to
// compare a LAZ file against.
inline QByteArray lasFileOf(const std::vector<unsigned char>& records, const LasHeaderValues& values)
{
    LasHeaderBlock header{};
    encodeLasHeader(header, values);
    QByteArray file(reinterpret_cast<const char*>(header.data()), las::kHeaderSize);
    file.append(reinterpret_cast<const char*>(records.data()), static_cast<int>(records.size()));
    return file;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
