#include "LasFormat.h"
#include "laz/ChunkCompressor.h"
#include "laz/ChunkPool.h"
#include "laz/LazFile.h"

#include <QtTest>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct PoolCase {
    int workers = 1;
    int streams = 1;
    int chunks = 1;
    // Slots each stream takes and fills before it submits them.
    int heldAtOnce = 1;
    // Stream 0's write of this chunk fails; -1 none.
    int failingChunk = -1;
    // Stream 0 is destroyed after submitting this many chunks; -1 never.
    int droppedAfter = -1;
};

// The records of chunk `chunk` of stream `stream`: a walk whose steps differ
// per stream, the last chunk of each stream a short one.
Bytes chunkRecords(int stream, int chunk, int chunks)
{
    const std::size_t count = chunk + 1 == chunks ? 12345 : laz::kChunkSize;
    Bytes records(count * las::kPointRecordSize);
    std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(stream * 1000 + chunk + 1);
    for (unsigned char& byte : records) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<unsigned char>(state >> 27);
    }
    return records;
}

struct Written {
    Bytes bytes;
    int writes = 0;
    int failAt = -1;
};

} // namespace

Q_DECLARE_METATYPE(PoolCase)

class ChunkPoolTest : public QObject {
    Q_OBJECT

private slots:
    void streams_data();
    void streams();
};

void ChunkPoolTest::streams_data()
{
    QTest::addColumn<PoolCase>("shape");
    auto shape = [](int workers, int streams, int chunks, int held) {
        PoolCase c;
        c.workers = workers;
        c.streams = streams;
        c.chunks = chunks;
        c.heldAtOnce = held;
        return c;
    };
    QTest::newRow("one stream, one worker") << shape(1, 1, 4, 1);
    QTest::newRow("one stream, more workers than chunks") << shape(8, 1, 3, 1);
    QTest::newRow("four streams in turn on two workers") << shape(2, 4, 5, 1);
    QTest::newRow("four streams each holding its share on one worker") << shape(1, 4, 6, 3);
    PoolCase failing = shape(3, 3, 5, 2);
    failing.failingChunk = 1;
    QTest::newRow("a write fails: that stream writes nothing after it") << failing;
    PoolCase dropped = shape(2, 3, 6, 1);
    dropped.droppedAfter = 2;
    QTest::newRow("a stream dropped on the way: the others are whole") << dropped;
}

// Streams fed in turn from one thread, as runs of a batch share the pool:
// each file gets its chunks in order, each byte for byte the chunk compressed
// alone.
void ChunkPoolTest::streams()
{
    QFETCH(PoolCase, shape);
    laz::ChunkPool pool(shape.workers);
    std::vector<Written> written(static_cast<std::size_t>(shape.streams));
    std::vector<std::unique_ptr<laz::ChunkStream>> streams;
    streams.reserve(written.size());
    for (Written& w : written) {
        streams.push_back(std::make_unique<laz::ChunkStream>(
            pool, static_cast<std::size_t>(shape.heldAtOnce), [&w](const unsigned char* bytes, std::size_t size) {
                if (w.writes++ == w.failAt)
                    return false;
                w.bytes.insert(w.bytes.end(), bytes, bytes + size);
                return true;
            }));
    }
    written[0].failAt = shape.failingChunk;

    // Every stream takes its slots before any submits: the streams hold all
    // their shares at once.
    for (int first = 0; first < shape.chunks; first += shape.heldAtOnce) {
        std::vector<std::vector<laz::ChunkSlot*>> held(streams.size());
        for (int s = 0; s < shape.streams; ++s) {
            for (int c = first; streams[s] && c < std::min(shape.chunks, first + shape.heldAtOnce); ++c) {
                laz::ChunkSlot* slot = streams[s]->take();
                const Bytes records = chunkRecords(s, c, shape.chunks);
                std::memcpy(slot->records.get(), records.data(), records.size());
                slot->count = records.size() / las::kPointRecordSize;
                held[s].push_back(slot);
            }
        }
        for (int s = 0; s < shape.streams; ++s) {
            for (laz::ChunkSlot* slot : held[s])
                streams[s]->submit(slot);
            if (s == 0 && shape.droppedAfter >= 0 && first + shape.heldAtOnce > shape.droppedAfter)
                streams[s].reset();
        }
    }

    laz::ChunkCompressor compressor;
    for (int s = 0; s < shape.streams; ++s) {
        Bytes expected;
        std::vector<std::uint32_t> sizes;
        const int failing = s == 0 ? shape.failingChunk : -1;
        for (int c = 0; c < shape.chunks; ++c) {
            Bytes chunk;
            const Bytes records = chunkRecords(s, c, shape.chunks);
            compressor.compress(records.data(), records.size() / las::kPointRecordSize, chunk);
            sizes.push_back(static_cast<std::uint32_t>(chunk.size()));
            if (failing < 0 || c < failing)
                expected.insert(expected.end(), chunk.begin(), chunk.end());
        }
        const QByteArray name = QByteArray("stream ") + QByteArray::number(s);
        if (!streams[s]) {
            // Dropped: what reached the file is the start of the stream.
            const Bytes& got = written[s].bytes;
            QVERIFY2(got.size() <= expected.size() && std::equal(got.begin(), got.end(), expected.begin()),
                     name.constData());
            continue;
        }
        QCOMPARE(streams[s]->drain(), failing < 0);
        QCOMPARE(streams[s]->failed(), failing >= 0);
        QVERIFY2(written[s].bytes == expected, name.constData());
        QVERIFY2(streams[s]->chunkBytes() == sizes, name.constData());
        QCOMPARE(written[s].writes, failing < 0 ? shape.chunks : failing + 1);
    }
}

QTEST_GUILESS_MAIN(ChunkPoolTest)
#include "test_chunk_pool.moc"
