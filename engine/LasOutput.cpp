/*
 * Passes records to the target file unchanged, as they already have the format 2 layout, and keeps
 * the header's space at zero until finish() knows the final values.
 */
#include "LasOutput.h"

#include <utility>

LasOutput::LasOutput(QFile& targetFile, QString targetPath, const QFile& source)
    : target(targetFile, std::move(targetPath), source)
{
}

bool LasOutput::open()
{
    const LasHeaderBlock placeholder{};
    return target.open() && target.write(placeholder.data(), placeholder.size());
}

bool LasOutput::append(const unsigned char* records, qint64 count)
{
    return target.write(records, count * las::kPointRecordSize);
}

bool LasOutput::takeBack(quint64 count)
{
    // `count` records stay: 100 of them end at 227 + 2600 = 2827.
    return target.cutTo(las::kHeaderSize + qint64{las::kPointRecordSize} * count);
}

bool LasOutput::finish(const LasHeaderValues& values)
{
    // Zeroed because encodeLasHeader leaves the zero fields unwritten.
    LasHeaderBlock header{};
    encodeLasHeader(header, values);
    return target.rewriteStart(header.data(), header.size());
}

QString LasOutput::errorString() const
{
    return target.errorString();
}
