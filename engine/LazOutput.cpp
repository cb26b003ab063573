#include "LazOutput.h"

#include "OpenRecording.h"
#include "laz/ChunkCompressor.h"
#include "laz/ChunkDecompressor.h"
#include "laz/LazFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Each slot holds a chunk's records (1.3 MB) and its compressed bytes (about a
// fifth of that): sixteen keep fifteen workers busy while the caller fills one,
// in about 30 MiB, however many cores the machine has.
constexpr std::size_t kMaxSlots = 16;
constexpr std::size_t kChunkRecordBytes = std::size_t{laz::kChunkSize} * las::kPointRecordSize;
constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

} // namespace

struct LazOutput::Slot {
    // Left uninitialised: a slot's pages are touched only when records reach it.
    std::unique_ptr<unsigned char[]> records{new unsigned char[kChunkRecordBytes]};
    std::size_t count = 0;
    std::vector<unsigned char> bytes;
    bool compressed = false;
};

LazOutput::LazOutput(QFile& targetFile, QString targetPath, const QFile& sourceFile, int workerThreads)
    : target(targetFile, std::move(targetPath), sourceFile)
{
    if (workerThreads <= 0)
        workerThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    workerCount = std::min(workerThreads, static_cast<int>(kMaxSlots) - 1);
}

LazOutput::~LazOutput()
{
    stopWorkers();
}

bool LazOutput::open()
{
    if (!target.open())
        return false;
    startWorkers();
    const laz::LazPreamble placeholder{};
    position = 0;
    return write(placeholder.data(), placeholder.size());
}

bool LazOutput::append(const unsigned char* records, qint64 count)
{
    auto left = static_cast<std::size_t>(count);
    while (left > 0) {
        const std::size_t n = std::min(left, std::size_t{laz::kChunkSize} - filling->count);
        std::memcpy(filling->records.get() + filling->count * las::kPointRecordSize, records,
                    n * las::kPointRecordSize);
        filling->count += n;
        records += n * las::kPointRecordSize;
        left -= n;
        if (filling->count == laz::kChunkSize && !submit(true))
            return false;
    }
    // Whatever is done goes out now, so the file grows with the conversion.
    return writeCompressed(0);
}

bool LazOutput::takeBack(quint64 count)
{
    if (!writeCompressed(kAll))
        return false;
    const std::uint64_t inFile = std::uint64_t{chunkBytes.size()} * laz::kChunkSize;
    if (count >= inFile) {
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
    if (filling->count > 0 && !submit(false))
        return false;
    if (!writeCompressed(kAll))
        return false;
    std::vector<unsigned char> table;
    laz::encodeChunkTable(chunkBytes, table);
    const std::uint64_t tableOffset = position;
    if (!write(table.data(), static_cast<qint64>(table.size())))
        return false;
    laz::LazPreamble preamble{};
    laz::encodePreamble(preamble, values, tableOffset);
    return target.rewriteStart(preamble.data(), static_cast<qint64>(preamble.size()));
}

QString LazOutput::errorString() const
{
    return target.errorString();
}

void LazOutput::startWorkers()
{
    stopWorkers();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = false;
        queue.clear();
    }
    const std::size_t slotCount = std::min(kMaxSlots, static_cast<std::size_t>(workerCount) + 1);
    if (ring.size() != slotCount) {
        ring.clear();
        for (std::size_t i = 0; i < slotCount; ++i)
            ring.push_back(std::make_unique<Slot>());
    }
    for (auto& slot : ring) {
        slot->count = 0;
        slot->compressed = false;
    }
    oldest = 0;
    inFlight = 0;
    filling = ring[0].get();
    chunkBytes.clear();
    failed = false;
    for (int i = 0; i < workerCount; ++i)
        workers.emplace_back([this] { work(); });
}

void LazOutput::stopWorkers()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    jobQueued.notify_all();
    for (auto& worker : workers)
        worker.join();
    workers.clear();
}

void LazOutput::work()
{
    laz::ChunkCompressor compressor;
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            jobQueued.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            slot = queue.front();
            queue.pop_front();
        }
        compressor.compress(slot->records.get(), slot->count, slot->bytes);
        {
            const std::lock_guard<std::mutex> lock(mutex);
            slot->compressed = true;
        }
        jobDone.notify_all();
    }
}

bool LazOutput::submit(bool refill)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(filling);
    }
    jobQueued.notify_one();
    ++inFlight;
    filling = nullptr;
    if (!refill)
        return true;
    if (inFlight == ring.size() && !writeCompressed(1))
        return false;
    filling = ring[(oldest + inFlight) % ring.size()].get();
    filling->count = 0;
    return true;
}

bool LazOutput::writeCompressed(std::size_t wanted)
{
    std::size_t done = 0;
    while (inFlight > 0) {
        Slot& slot = *ring[oldest];
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!slot.compressed) {
                if (done >= wanted)
                    return !failed;
                jobDone.wait(lock, [&slot] { return slot.compressed; });
            }
            slot.compressed = false;
        }
        if (!failed && !write(slot.bytes.data(), static_cast<qint64>(slot.bytes.size())))
            failed = true;
        chunkBytes.push_back(static_cast<std::uint32_t>(slot.bytes.size()));
        oldest = (oldest + 1) % ring.size();
        --inFlight;
        ++done;
    }
    return !failed;
}

bool LazOutput::write(const unsigned char* bytes, qint64 length)
{
    position += static_cast<std::uint64_t>(length);
    return target.write(bytes, length);
}

// The first `count` records end inside a chunk already written: read that
// chunk back, keep its first records as the filling chunk and cut the file
// where it began.
bool LazOutput::cutInto(quint64 count)
{
    const std::size_t chunk = count / laz::kChunkSize;
    const std::size_t kept = count % laz::kChunkSize;
    std::uint64_t start = laz::kPreambleSize;
    for (std::size_t i = 0; i < chunk; ++i)
        start += chunkBytes[i];
    if (kept > 0) {
        QFile reader;
        QString reason;
        std::vector<unsigned char> bytes(chunkBytes[chunk]);
        if (!openRecording(reader, target.path(), reason) || !reader.seek(static_cast<qint64>(start))
            || reader.read(reinterpret_cast<char*>(bytes.data()), static_cast<qint64>(bytes.size()))
                != static_cast<qint64>(bytes.size()))
            return false;
        if (!laz::decompressChunk(bytes.data(), bytes.size(), kept, filling->records.get()))
            return false;
    }
    filling->count = kept;
    chunkBytes.resize(chunk);
    position = start;
    return target.file().resize(static_cast<qint64>(start)) && target.file().seek(static_cast<qint64>(start));
}
