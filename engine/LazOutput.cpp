#include "LazOutput.h"

#include "Format7Records.h"
#include "OpenRecording.h"
#include "PassBuffers.h"
#include "laz/ChunkDecompressor.h"
#include "laz/LayeredChunkDecompressor.h"
#include "laz/LazFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Unsubmitted slots a run holds: one for each staging buffer the reading
// thread may have filled, the one the pass fills and the one a cut fills.
constexpr std::size_t kSlotsHeld = pass::kStagingBufferCount + 2;

const laz::LazItemList& itemsOf(OutputOptions::LasVersion version)
{
    return version == OutputOptions::LasVersion::V1_4 ? laz::kFormat7Items : laz::kFormat2Items;
}

} // namespace

LazOutput::LazOutput(QFile& targetFile, QString targetPath, const QFile& sourceFile, laz::ChunkPool& chunkPool,
                     const OutputOptions& options)
    : target(targetFile, std::move(targetPath), sourceFile)
    , pool(chunkPool)
    , items(itemsOf(options.version))
    , wkt(options.wkt)
    , preambleSize(laz::preambleSize(items, wkt))
{
}

// LAS 1.4 counts the points in 64 bits.
quint64 LazOutput::pointLimit() const
{
    if (items.format->versionMinor == 4)
        return std::numeric_limits<quint64>::max();
    return PointOutput::pointLimit();
}

LazOutput::~LazOutput()
{
    giveBackSlots();
    stream.reset();
}

bool LazOutput::open()
{
    if (!target.open())
        return false;
    stream = std::make_unique<laz::ChunkStream>(
        pool, kSlotsHeld, [this](const unsigned char* bytes, std::size_t length) { return write(bytes, length); },
        items);
    const std::vector<unsigned char> placeholder(preambleSize, 0);
    position = 0;
    return write(placeholder.data(), placeholder.size());
}

StagingRoom LazOutput::lendRoom(qint64 stagedBefore)
{
    lent += static_cast<std::size_t>(stagedBefore);
    if (lending == nullptr || lent == laz::kChunkSize) {
        lending = stream->take();
        lent = 0;
        const std::lock_guard<std::mutex> lock(lentMutex);
        lentSlots.push_back(lending);
    }
    StagingRoom room;
    room.records = lending->records.get() + lent * las::kPointRecordSize;
    room.capacity = static_cast<qint64>(laz::kChunkSize - lent);
    return room;
}

void LazOutput::startFilling()
{
    {
        const std::lock_guard<std::mutex> lock(lentMutex);
        if (!lentSlots.empty()) {
            filling = lentSlots.front();
            lentSlots.pop_front();
            return;
        }
    }
    filling = stream->take();
}

bool LazOutput::append(const unsigned char* records, qint64 count)
{
    auto left = static_cast<std::size_t>(count);
    while (left > 0) {
        if (filling == nullptr)
            startFilling();
        const std::size_t n = std::min(left, std::size_t{laz::kChunkSize} - filling->count);
        unsigned char* end = filling->records.get() + filling->count * las::kPointRecordSize;
        // Records staged in the room lent for them are where they belong;
        // after a cut, later records may come from a lent slot.
        if (records != end)
            std::memmove(end, records, n * las::kPointRecordSize);
        filling->count += n;
        records += n * las::kPointRecordSize;
        left -= n;
        if (filling->count == laz::kChunkSize) {
            stream->submit(filling);
            filling = nullptr;
        }
    }
    return !stream->failed();
}

bool LazOutput::takeBack(quint64 count)
{
    if (!stream->drain())
        return false;
    const std::uint64_t inFile = std::uint64_t{stream->chunkBytes().size()} * laz::kChunkSize;
    if (count >= inFile) {
        if (filling != nullptr)
            filling->count = static_cast<std::size_t>(count - inFile);
        return true;
    }
    // A pipe or a device cannot be cut, and refuses every resize.
    if (target.file().isSequential())
        return true;
    return cutInto(count);
}

bool LazOutput::finish(const LasHeaderValues& values)
{
    if (filling != nullptr && filling->count > 0) {
        stream->submit(filling);
        filling = nullptr;
    }
    giveBackSlots();
    if (!stream->drain())
        return false;
    std::vector<unsigned char> table;
    laz::encodeChunkTable(stream->chunkBytes(), table);
    const std::uint64_t tableOffset = position;
    if (!write(table.data(), table.size()))
        return false;
    std::vector<unsigned char> preamble(preambleSize);
    laz::encodePreamble(preamble.data(), items, values, wkt, tableOffset);
    return target.rewriteStart(preamble.data(), static_cast<qint64>(preamble.size()));
}

QString LazOutput::errorString() const
{
    return target.errorString();
}

// Once the walk has ended: the reading thread lends no more.
void LazOutput::giveBackSlots()
{
    if (!stream)
        return;
    if (filling != nullptr)
        stream->giveBack(filling);
    filling = nullptr;
    for (laz::ChunkSlot* slot : setAside)
        stream->giveBack(slot);
    setAside.clear();
    const std::lock_guard<std::mutex> lock(lentMutex);
    for (laz::ChunkSlot* slot : lentSlots)
        stream->giveBack(slot);
    lentSlots.clear();
    lending = nullptr;
    lent = 0;
}

bool LazOutput::write(const unsigned char* bytes, std::size_t length)
{
    position += length;
    return target.write(bytes, static_cast<qint64>(length));
}

// The first `count` records end inside a chunk already written: read that
// chunk back, keep its first records as the filling chunk and cut the file
// where it began. A stop cuts while the reading thread may still stage into
// the lent slots, so the records kept go into a slot of their own, and the
// one filled so far waits for the end of the walk to go back.
bool LazOutput::cutInto(quint64 count)
{
    std::vector<std::uint32_t>& chunkBytes = stream->chunkBytes();
    const std::size_t chunk = count / laz::kChunkSize;
    const std::size_t kept = count % laz::kChunkSize;
    std::uint64_t start = preambleSize;
    for (std::size_t i = 0; i < chunk; ++i)
        start += chunkBytes[i];
    if (filling != nullptr)
        setAside.push_back(filling);
    filling = stream->take();
    if (kept > 0) {
        QFile reader;
        QString reason;
        std::vector<unsigned char> bytes(chunkBytes[chunk]);
        if (!openRecording(reader, target.path(), reason) || !reader.seek(static_cast<qint64>(start))
            || reader.read(reinterpret_cast<char*>(bytes.data()), static_cast<qint64>(bytes.size()))
                != static_cast<qint64>(bytes.size()))
            return false;
        if (!decompressInto(bytes, kept))
            return false;
    }
    filling->count = kept;
    chunkBytes.resize(chunk);
    position = start;
    return target.file().resize(static_cast<qint64>(start)) && target.file().seek(static_cast<qint64>(start));
}

bool LazOutput::decompressInto(const std::vector<unsigned char>& bytes, std::size_t count)
{
    if (items.compressor != laz::kLayeredChunked)
        return laz::decompressChunk(bytes.data(), bytes.size(), count, filling->records.get());
    std::vector<unsigned char> format7(count * static_cast<std::size_t>(las::kFormat7.recordLength));
    if (!laz::decompressLayeredChunk(bytes.data(), bytes.size(), count, format7.data()))
        return false;
    decodeFormat7Records(format7.data(), static_cast<qint64>(count), filling->records.get());
    return true;
}
