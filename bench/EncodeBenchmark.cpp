// The in-memory work of a conversion on one core: decoding the packets of a
// frame, converting and staging their records, keeping the extents. No file
// I/O: a full staging buffer is simply reused.

#include "ConversionPass.h"
#include "KdrFormat.h"
#include "LittleEndian.h"
#include "PointEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// A piece of a frame as the pass reads it: whole packets of scattered points
// around a sensor, with every reflectivity value.
std::vector<unsigned char> makePackets(qint64 packets)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(packets * kdr::kPacketSize));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-150.0f, 150.0f);
    std::uniform_int_distribution<int> reflectivity(0, 255);
    for (qint64 p = 0; p < packets; ++p) {
        unsigned char* point = bytes.data() + p * kdr::kPacketSize + kdr::kPacketHeaderSize;
        for (int k = 0; k < kdr::kPointsPerPacket; ++k, point += kdr::kPointSize) {
            le::storeF32(point, coordinate(random));
            le::storeF32(point + 4, coordinate(random));
            le::storeF32(point + 8, coordinate(random) / 10.0f);
            point[kdr::kPointReflectivityField] = static_cast<unsigned char>(reflectivity(random));
        }
    }
    return bytes;
}

void BM_EncodeFramePiece(benchmark::State& state)
{
    const qint64 packets = state.range(0);
    const std::vector<unsigned char> frame = makePackets(packets);
    std::vector<unsigned char> staging(static_cast<std::size_t>(pass::kStagingBufferSize));
    PointExtents extents;
    const qint64 points = packets * kdr::kPointsPerPacket;
    for (auto _ : state) {
        qint64 staged = 0;
        for (qint64 done = 0; done < points;) {
            if (staged == pass::kStagingCapacity)
                staged = 0;
            const qint64 n = std::min(points - done, pass::kStagingCapacity - staged);
            encodePoints(frame.data() + done / kdr::kPointsPerPacket * kdr::kPacketSize,
                         static_cast<int>(done % kdr::kPointsPerPacket), n,
                         staging.data() + staged * las::kPointRecordSize, extents);
            staged += n;
            done += n;
        }
        benchmark::DoNotOptimize(staging.data());
        benchmark::DoNotOptimize(extents);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * points);
}

} // namespace

// The pass reads frames in pieces of this many packets; 250 is a typical frame.
BENCHMARK(BM_EncodeFramePiece)->Arg(pass::kPacketsPerRead)->Arg(250);

BENCHMARK_MAIN();
