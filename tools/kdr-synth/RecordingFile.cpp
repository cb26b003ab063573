/*
 * Writes a synthetic recording as a file start followed by equally sized frames, each a frame
 * header and its packets, and on request a second file with one truth byte per point. Because the
 * sizes are fixed, a packet's place follows from its number alone, so several threads can fill one
 * chunk of whole frames without locks. Two chunk buffers alternate: while one is being built, a
 * writer thread saves the other, and joining that thread hands back its buffer and its result.
 * Both files are finally flushed and closed, and an error there fails the whole call.
 */
#include "RecordingFile.h"

#include "SweepGenerator.h"

#include "KdrFormat.h"
#include "LittleEndian.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr unsigned char kPacketVersion = 1;
// Whole frames are built into chunks of about this size and each chunk is
// written with one call while the next one is being built.
constexpr std::int64_t kChunkBytes = std::int64_t{32} << 20;
constexpr unsigned kMaxThreads = 8;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// `packets` counts the packets of one frame; the other two are in bytes. Frame n starts at
// firstFrameOffset + n * frameSize.
struct Layout {
    std::int64_t packets;
    std::int64_t frameSize;
    std::int64_t firstFrameOffset;
};

// The buffer starts out zeroed, so whatever is not set below stays zero. With no devices it ends
// where the records would begin, and the first frame follows there.
std::vector<unsigned char> fileStart(int devices, std::uint64_t seed)
{
    std::vector<unsigned char> bytes(
        static_cast<std::size_t>(kdr::kDeviceRecordsOffset + qint64{kdr::kDeviceRecordSize} * devices), 0);
    std::memcpy(bytes.data(), kdr::kSignature, std::strlen(kdr::kSignature));
    // The count has a single byte, so `devices` must lie in 0 to 255, as the option parser
    // ensures.
    bytes[kdr::kDeviceCountOffset] = static_cast<unsigned char>(devices);
    for (int d = 0; d < devices; ++d) {
        // A name and a serial number, zero padded; nothing reads them.
        char* record
            = reinterpret_cast<char*>(bytes.data()) + kdr::kDeviceRecordsOffset + d * kdr::kDeviceRecordSize;
        const unsigned number = static_cast<unsigned>(d) % 256U;
        std::snprintf(record, 32, "kdr-synth virtual sensor %u", number);
        // Seed 1 and device 0 give SYN00000001000: the low 32 bits of the seed as eight hex
        // digits, then three digits of device number.
        std::snprintf(record + 32, 26, "SYN%08llX%03u", static_cast<unsigned long long>(seed & 0xffffffffU),
                      number);
    }
    return bytes;
}

void fillFrameHeader(unsigned char* header, const Layout& layout, std::int64_t frame)
{
    const std::int64_t offset = layout.firstFrameOffset + frame * layout.frameSize;
    le::storeI64(header + kdr::kFrameOffsetField, offset);
    // The last frame's next offset is the size of the finished file, since nothing follows the
    // frames.
    le::storeI64(header + kdr::kNextOffsetField, offset + layout.frameSize);
    le::storeU64(header + 16, static_cast<std::uint64_t>(frame) * kFramePeriodNs);
    le::storeU64(header + kdr::kPacketCountField, static_cast<std::uint64_t>(layout.packets));
}

void fillPacketHeader(unsigned char* header, const Layout& layout, std::int64_t frame, std::int64_t packet)
{
    // Multiplying before dividing keeps the rounding error below 1 ns: packet 3 of 200 lies 3 *
    // 100000000 / 200 = 1500000 ns into its frame.
    const auto time = static_cast<std::uint64_t>(frame) * kFramePeriodNs
        + static_cast<std::uint64_t>(packet) * kFramePeriodNs / static_cast<std::uint64_t>(layout.packets);
    std::memset(header, 0, kdr::kPacketHeaderSize);
    header[0] = kPacketVersion;
    le::storeU16(header + 2, kdr::kPointsPerPacket);
    le::storeU64(header + 4, time);
    // Packets are numbered through the whole recording; the cast keeps the low 32 bits, so the
    // number wraps to 0 after 4294967295.
    le::storeU32(header + 12, static_cast<std::uint32_t>(frame * layout.packets + packet));
}

// The chunk's bytes, and its truth bytes when asked for (else null).
struct ChunkBuffers {
    unsigned char* recording;
    unsigned char* truth;
};

// Builds packets [begin, end) of the chunk, counted over all its frames.
void fillPackets(ChunkBuffers chunk, const Layout& layout, std::int64_t firstFrame, std::int64_t begin,
                 std::int64_t end, SweepGenerator& sweep)
{
    for (std::int64_t p = begin; p < end; ++p) {
        // With 200 packets per frame, p = 450 is packet 50 of the chunk's frame 2.
        const std::int64_t frameInChunk = p / layout.packets;
        const std::int64_t packet = p % layout.packets;
        unsigned char* at = chunk.recording + frameInChunk * layout.frameSize + kdr::kFrameHeaderSize
            + packet * kdr::kPacketSize;
        fillPacketHeader(at, layout, firstFrame + frameInChunk, packet);
        // The truth file has no headers, so p alone gives the place of the truth bytes.
        sweep.writePacket(firstFrame + frameInChunk, packet, at + kdr::kPacketHeaderSize,
                          chunk.truth ? chunk.truth + p * kdr::kPointsPerPacket : nullptr);
    }
}

void buildChunk(ChunkBuffers chunk, const Layout& layout, std::int64_t firstFrame, std::int64_t frames,
                std::vector<SweepGenerator>& sweeps)
{
    for (std::int64_t f = 0; f < frames; ++f)
        fillFrameHeader(chunk.recording + f * layout.frameSize, layout, firstFrame + f);

    const std::int64_t packets = frames * layout.packets;
    // No more parts than packets, so no thread gets an empty range. With zero packets per frame
    // there are no parts at all, and fillPackets, which divides by that count, is not called.
    const auto parts
        = static_cast<std::int64_t>(std::min<std::size_t>(sweeps.size(), static_cast<std::size_t>(packets)));
    std::vector<std::thread> helpers;
    // Neighbouring ranges share their bound, so no packet is skipped or built twice: 1000 packets
    // in 3 parts give 0 to 333, 333 to 666 and 666 to 1000. The calling thread takes part 0.
    for (std::int64_t t = 1; t < parts; ++t)
        helpers.emplace_back(fillPackets, chunk, std::cref(layout), firstFrame, packets * t / parts,
                             packets * (t + 1) / parts, std::ref(sweeps[static_cast<std::size_t>(t)]));
    if (parts > 0)
        fillPackets(chunk, layout, firstFrame, 0, packets / parts, sweeps[0]);
    // The helpers use references to `layout` and `sweeps`, and the chunk is complete only once
    // they have all ended.
    for (std::thread& helper : helpers)
        helper.join();
}

bool writeAll(std::FILE* file, const unsigned char* bytes, std::size_t size, int& error)
{
    if (std::fwrite(bytes, 1, size, file) == size)
        return true;
    // errno belongs to the thread that made the call, so the writer thread has to copy it for the
    // caller to see it.
    error = errno;
    return false;
}

bool closeFile(std::unique_ptr<std::FILE, FileCloser>& file, std::string& error)
{
    // Released first, so that the deleter does not close the file a second time.
    std::FILE* raw = file.release();
    // Buffered bytes may fail to reach the disk only now. The flush error is saved because fclose
    // can overwrite errno.
    const bool flushed = std::fflush(raw) == 0 && !std::ferror(raw);
    const int flushError = errno;
    if (std::fclose(raw) != 0 || !flushed) {
        error = std::strerror(flushed ? errno : flushError);
        return false;
    }
    return true;
}

} // namespace

bool writeRecording(const SynthOptions& options, std::string& error)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(options.output.c_str(), "wb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    std::unique_ptr<std::FILE, FileCloser> truthFile;
    if (!options.truth.empty()) {
        truthFile.reset(std::fopen(options.truth.c_str(), "wb"));
        if (!truthFile) {
            error = options.truth + ": " + std::strerror(errno);
            return false;
        }
    }
    int writeError = 0;
    const std::vector<unsigned char> start = fileStart(options.devices, options.seed);
    if (!writeAll(file.get(), start.data(), start.size(), writeError)) {
        error = std::strerror(writeError);
        return false;
    }

    const Layout layout{options.packets, kdr::kFrameHeaderSize + options.packets * kdr::kPacketSize,
                        static_cast<std::int64_t>(start.size())};
    // At least one frame, even if it is larger than kChunkBytes, and no more than the recording
    // has, so short recordings take little memory.
    const std::int64_t framesPerChunk
        = std::max<std::int64_t>(1, std::min(kChunkBytes / layout.frameSize, options.frames));
    const std::int64_t pointsPerFrame = options.packets * kdr::kPointsPerPacket;
    std::vector<unsigned char> chunks[2];
    std::vector<unsigned char> truths[2];
    for (int c = 0; c < 2; ++c) {
        chunks[c].resize(static_cast<std::size_t>(framesPerChunk * layout.frameSize));
        if (truthFile)
            truths[c].resize(static_cast<std::size_t>(framesPerChunk * pointsPerFrame));
    }
    // The generators keep a plain pointer to this object, so it must outlive them.
    std::unique_ptr<const MovingObjects> movers;
    if (options.movers.any())
        movers = std::make_unique<const MovingObjects>(
            options.movers, static_cast<double>(options.frames) * kFrameSeconds, options.seed);
    // hardware_concurrency may return 0 when the number is unknown.
    const unsigned threads = std::max(1U, std::min(kMaxThreads, std::thread::hardware_concurrency()));
    // One generator per thread, because writePacket changes its generator's tables and poses.
    std::vector<SweepGenerator> sweeps(
        threads, SweepGenerator(options.packets, options.seed, movers.get(), options.maxRange));

    // `written` and `writeError` are plain variables shared with the writer thread, so they may be
    // read only after joining it.
    std::thread writer;
    bool written = true;
    int current = 0;
    for (std::int64_t first = 0; first < options.frames; first += framesPerChunk) {
        const std::int64_t frames = std::min(framesPerChunk, options.frames - first);
        const ChunkBuffers chunk{chunks[current].data(), truthFile ? truths[current].data() : nullptr};
        buildChunk(chunk, layout, first, frames, sweeps);
        // Waiting here keeps the writes in file order and frees the other buffer before the next
        // round builds into it.
        if (writer.joinable())
            writer.join();
        if (!written)
            break;
        const auto size = static_cast<std::size_t>(frames * layout.frameSize);
        const auto truthSize = static_cast<std::size_t>(frames * pointsPerFrame);
        // `chunk` and the sizes are captured by value, because they go out of scope while the
        // thread may still be running.
        writer = std::thread([&file, &truthFile, chunk, size, truthSize, &written, &writeError] {
            written = writeAll(file.get(), chunk.recording, size, writeError)
                && (!chunk.truth || writeAll(truthFile.get(), chunk.truth, truthSize, writeError));
        });
        current = 1 - current;
    }
    if (writer.joinable())
        writer.join();
    if (!written) {
        error = std::strerror(writeError);
        return false;
    }
    return closeFile(file, error) && (!truthFile || closeFile(truthFile, error));
}
