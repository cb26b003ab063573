/*
 * Turns the pass's 26-byte records into 36-byte ones and streams them behind space reserved for
 * the head. Records travel through the writer's buffers while the head goes straight to the
 * target, so cutting and finishing drain the writer first. The target must be opened before
 * records are appended.
 */
#include "Las14Output.h"

#include "Format7Records.h"
#include "Las14Header.h"
#include "PassBuffers.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Room for a whole staging buffer's records in one write, so that each batch
// the pass appends is handed over once; three writes in hand.
constexpr qint64 kRecordsPerWrite = pass::kStagingCapacity;
constexpr int kWritesInHand = 3;

} // namespace

// The head size is computed from the member, because wktText has already been moved from.
Las14Output::Las14Output(QFile& targetFile, QString targetPath, const QFile& source, QByteArray wktText)
    : target(targetFile, std::move(targetPath), source)
    , wkt(std::move(wktText))
    , headSize(las14HeadSize(wkt))
    , writer(target, kWritesInHand, kRecordsPerWrite * las::kFormat7.recordLength)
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
        unsigned char* encoded = writer.buffer();
        if (!encoded)
            return false;
        // A batch larger than one buffer is split, and a count of 0 writes nothing.
        const qint64 part = std::min(count, kRecordsPerWrite);
        encodeFormat7Records(records, part, encoded);
        if (!writer.hand(part * las::kFormat7.recordLength))
            return false;
        records += part * las::kPointRecordSize;
        count -= part;
    }
    return true;
}

bool Las14Output::takeBack(quint64 count)
{
    // Writes still in hand must land before the cut. Without WKT, keeping 1000 records cuts at 375
    // + 36 * 1000 = 36375 bytes.
    return writer.drain() && target.cutTo(headSize + qint64{las::kFormat7.recordLength} * count);
}

bool Las14Output::finish(const LasHeaderValues& values)
{
    Las14HeaderValues head;
    head.pointCount = values.pointCount;
    head.extents = values.extents;
    head.wkt = wkt;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(headSize));
    encodeLas14Head(bytes.data(), head);
    // When the drain fails, the head is not written and the zero placeholder stays.
    return writer.drain() && target.rewriteStart(bytes.data(), headSize);
}

bool Las14Output::flush()
{
    return writer.drain();
}

QString Las14Output::errorString() const
{
    return target.errorString();
}
