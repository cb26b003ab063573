// The in-memory work of a conversion on one core: the frame chunker reading a
// frame's packets from memory, converting and staging their records, keeping
// the extents. No file I/O: the staging buffer is simply reused.

#include "FrameChunker.h"
#include "KdrFormat.h"
#include "LittleEndian.h"
#include "PassBuffers.h"

#include <QBuffer>
#include <QByteArray>
#include <QVector>

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr qint64 kFrameOffset = 64;

// A recording holding one frame at kFrameOffset: whole packets of scattered
// points around a sensor, with every reflectivity value. Only the bytes the
// chunker reads are filled in.
QByteArray makeRecording(qint64 packets)
{
    QByteArray bytes(static_cast<int>(kFrameOffset + kdr::kFrameHeaderSize + packets * kdr::kPacketSize), '\0');
    auto* packet = reinterpret_cast<unsigned char*>(bytes.data()) + kFrameOffset + kdr::kFrameHeaderSize;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-150.0f, 150.0f);
    std::uniform_int_distribution<int> reflectivity(0, 255);
    for (qint64 p = 0; p < packets; ++p, packet += kdr::kPacketSize) {
        unsigned char* point = packet + kdr::kPacketHeaderSize;
        for (int k = 0; k < kdr::kPointsPerPacket; ++k, point += kdr::kPointSize) {
            le::storeF32(point, coordinate(random));
            le::storeF32(point + 4, coordinate(random));
            le::storeF32(point + 8, coordinate(random) / 10.0f);
            point[kdr::kPointReflectivityField] = static_cast<unsigned char>(reflectivity(random));
        }
    }
    return bytes;
}

void BM_ChunkFrame(benchmark::State& state)
{
    const qint64 packets = state.range(0);
    QByteArray recording = makeRecording(packets);
    QBuffer source(&recording);
    source.open(QIODevice::ReadOnly);
    FrameIndexEntry frame;
    frame.offset = kFrameOffset;
    frame.size = kdr::kFrameHeaderSize + packets * kdr::kPacketSize;
    frame.packetCount = static_cast<qint32>(packets);
    const QVector<FrameIndexEntry> frames{frame};
    const PassBuffers buffers;
    for (auto _ : state) {
        FrameChunker chunker(source, recording.size(), frames, buffers.piece(), pass::kMaxPointCount);
        while (chunker.fill(buffers.staging(0), buffers.events(0), pass::kEventsPerBatch) > 0)
            benchmark::DoNotOptimize(buffers.staging(0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * packets * kdr::kPointsPerPacket);
}

} // namespace

// The chunker reads frames in pieces of this many packets; 250 is a typical frame.
BENCHMARK(BM_ChunkFrame)->Arg(pass::kPacketsPerRead)->Arg(250);

BENCHMARK_MAIN();
