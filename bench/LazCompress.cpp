// LAZ compression on one core: the records of a LAS file (point format 2)
// compressed chunk after chunk on the calling thread, several times over;
// with FORMAT 7, the same points as the LAS 1.4 output's format 7 records
// through the layered compressor. Format 2 runs the fastest code path this
// processor has or, with "plain", plain x86-64.
//   kdr-laz-compress LAS_FILE [ROUNDS] [FORMAT] [plain]
// Prints "points seconds_median points_per_second compressed_bytes path".

#include "Format7Records.h"
#include "LasFormat.h"
#include "LittleEndian.h"
#include "laz/ChunkCompressor.h"
#include "laz/LayeredChunk.h"
#include "laz/LayeredChunkCompressor.h"
#include "laz/LazFile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: kdr-laz-compress LAS_FILE [ROUNDS] [FORMAT] [plain]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    bool format7 = false;
    laz::CompressionPath path = laz::fastestPath();
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "plain") == 0)
            path = laz::CompressionPath::Plain;
        else
            format7 = std::atoi(argv[i]) == 7;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> file;
    unsigned char piece[1 << 16];
    for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, in)) > 0;)
        file.insert(file.end(), piece, piece + n);
    std::fclose(in);
    if (file.size() < static_cast<std::size_t>(las::kHeaderSize) || file[las::kPointFormatField] != 2) {
        std::fprintf(stderr, "%s: not a LAS file of point format 2\n", argv[1]);
        return 1;
    }
    const std::size_t offset = le::loadU32(file.data() + las::kPointDataOffsetField);
    const std::size_t count = (file.size() - offset) / las::kPointRecordSize;
    const unsigned char* records = file.data() + offset;

    std::vector<unsigned char> layered;
    if (format7) {
        layered.assign(count * laz::kFormat7RecordSize, 0);
        encodeFormat7Records(records, static_cast<qint64>(count), layered.data());
    }

    laz::ChunkCompressor compressor;
    laz::LayeredChunkCompressor layeredCompressor;
    std::vector<unsigned char> chunk;
    std::vector<double> seconds;
    std::size_t bytes = 0;
    for (int round = 0; round < rounds; ++round) {
        bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t first = 0; first < count; first += laz::kChunkSize) {
            const std::size_t n = std::min<std::size_t>(laz::kChunkSize, count - first);
            if (format7)
                layeredCompressor.compress(layered.data() + first * laz::kFormat7RecordSize, n, chunk);
            else
                compressor.compress(records + first * las::kPointRecordSize, n, chunk, path);
            bytes += chunk.size();
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("%zu %.6f %.0f %zu %s\n", count, median, static_cast<double>(count) / median, bytes,
                format7 ? "layered" : laz::pathName(path));
    return 0;
}
