/*
 * Streams records into a LAS 1.4 file whose head is only known at the end. The head's size is
 * fixed at construction from the WKT text, so open() can reserve it, append() can convert and
 * write behind it, and finish() can fill it in without moving a record.
 */
#include "Las14Output.h"

#include "Format7Records.h"
#include "Las14Header.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// About a megabyte per write.
constexpr qint64 kRecordsPerWrite = 1048576 / las::kFormat7.recordLength;

} // namespace

Las14Output::Las14Output(QFile& targetFile, QString targetPath, const QFile& source, QByteArray wktText)
    : target(targetFile, std::move(targetPath), source)
    , wkt(std::move(wktText))
    , headSize(las14HeadSize(wkt))
    , encoded(new unsigned char[kRecordsPerWrite * las::kFormat7.recordLength])
{
}

bool Las14Output::open()
{
    const std::vector<unsigned char> placeholder(static_cast<std::size_t>(headSize), 0);
    return target.open() && target.write(placeholder.data(), headSize);
}

bool Las14Output::append(const unsigned char* records, qint64 count)
{
    while (count > 0) {
        // 60,000 records go out as 29,127, 29,127 and 1,746, so `encoded` never has to hold more
        // than one part.
        const qint64 part = std::min(count, kRecordsPerWrite);
        encodeFormat7Records(records, part, encoded.get());
        if (!target.write(encoded.get(), part * las::kFormat7.recordLength))
            return false;
        records += part * las::kPointRecordSize;
        count -= part;
    }
    return true;
}

bool Las14Output::takeBack(quint64 count)
{
    // `count` is the number of records that stay: 100 without WKT end at 375 + 3600 = 3975.
    return target.cutTo(headSize + qint64{las::kFormat7.recordLength} * count);
}

bool Las14Output::finish(const LasHeaderValues& values)
{
    Las14HeaderValues head;
    head.pointCount = values.pointCount;
    head.extents = values.extents;
    head.wkt = wkt;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(headSize));
    encodeLas14Head(bytes.data(), head);
    return target.rewriteStart(bytes.data(), headSize);
}

QString Las14Output::errorString() const
{
    return target.errorString();
}
