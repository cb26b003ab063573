/*
 * Turns point records into a finished COPC file front to back, then returns to the start to fill
 * in the head. Records are checked and handed to the octree builder, which gives nodes back
 * through the NodeSink calls; a node becomes one chunk, compressed by the pool or, when it comes
 * from a temporary file, on the calling thread. The node entries, their point counts and the
 * stream's chunk sizes share one order, and the hierarchy and the chunk table are built by that
 * index. The calls must come as open, append as often as needed, then finish once.
 */
#include "CopcWriter.h"

#include "CopcHead.h"
#include "Format7Records.h"
#include "HierarchyPage.h"
#include "LasFormat.h"
#include "LittleEndian.h"
#include "RecordHeaders.h"
#include "SpillFile.h"
#include "laz/ChunkPool.h"
#include "laz/LayeredChunk.h"
#include "laz/LazFile.h"
#include "laz/StreamedLayeredChunk.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>
#include <vector>

#include <unistd.h>

namespace copc {

namespace {

// Byte offset of the 64-bit GPS time in a format 7 record; the shorter format 2 records have no
// such field.
constexpr int kGpsTimeField = 22;
constexpr char kHierarchyDescription[] = "EPT hierarchy";
// The hierarchy counts a node's points and bytes in 32 bits, signed.
constexpr std::size_t kMostInEntry = std::numeric_limits<std::int32_t>::max();
// Records of a node read back from its temporary file at a time.
constexpr std::size_t kSpilledRun = 65536;

} // namespace

// Both the owner of the builder and the sink it calls back into. The order of the fields matters,
// as members are initialised in that order: `wkt` must come before `headSize`, and `cube` before
// `builder`.
class CopcFile : public NodeSink {
public:
    CopcFile(QFile& t, const PointExtents& e, const OctreeLimits& limits, QByteArray wktText, int length)
        : target(t)
        , allowed(e)
        , cube(e)
        , wkt(std::move(wktText))
        , headSize(static_cast<std::size_t>(copcHeadSize(wkt)))
        , recordLength(length)
        , folder(limits.spillFolder.isEmpty() ? QDir::tempPath() : limits.spillFolder)
        , builder(cube, length, limits, *this)
    {
    }

    bool open();
    bool append(const unsigned char* records, std::size_t count);
    bool finish();
    bool node(const OctreeKey& key, const unsigned char* records, std::size_t count) override;
    bool settle(std::size_t nodes) override;
    bool proceed() override;
    bool takesSpilledNodes() const override { return true; }
    bool spilledNode(const OctreeKey& key, const SpillFile& records, std::uint64_t first,
                     std::uint64_t count) override;

    QString failure;
    // Tells a build ended by the progress from one that failed: proceed() returns false for it and
    // leaves `failure` empty.
    bool stopped = false;
    CopcWriter::Progress progress;
    std::uint64_t spilled() const { return builder.spilledBytes(); }

private:
    bool write(const unsigned char* bytes, std::size_t length);
    bool writeHead(const unsigned char* bytes, std::size_t length);
    bool build();
    bool readSpilled(const SpillFile& records, std::uint64_t first, std::uint64_t count,
                     const std::function<bool(const unsigned char* format7, std::size_t n)>& use);
    bool fail(const QString& why)
    {
        failure = why;
        return false;
    }
    // To be called only after the stream was drained, as a pool thread sets `chunkWriteError`.
    // When that is empty, no write was refused, so the compression is what failed.
    bool writeFailed()
    {
        return fail(chunkWriteError.isEmpty() ? QStringLiteral("a node cannot be compressed") : chunkWriteError);
    }

    QFile& target;
    const PointExtents allowed;
    const OctreeCube cube;
    const QByteArray wkt;
    // Fixed by the WKT text at construction, so that the room open() reserves is exactly what
    // build() later fills.
    const std::size_t headSize;
    const int recordLength;
    const QString folder;
    OctreeBuilder builder;
    std::unique_ptr<laz::ChunkStream> stream;
    // Set by the pool's thread that writes a chunk, read once the stream has
    // been waited for.
    QString chunkWriteError;
    // The file's length so far, as far as this class counts it. Chunks written by the pool are
    // missing from it until build() adds their sizes.
    std::uint64_t written = 0;

    // The extents of the points really given, for the header; `allowed` only bounds them and
    // shapes the cube.
    PointExtents seen;
    std::uint64_t pointCount = 0;
    std::uint64_t placed = 0;
    // Starting from the infinities lets the first point set both ends of the range; build()
    // replaces them with 0 when no point came.
    double gpsMinimum = std::numeric_limits<double>::infinity();
    double gpsMaximum = -std::numeric_limits<double>::infinity();
    std::vector<HierarchyEntry> nodes;
    std::vector<std::uint32_t> chunkPoints;
};

// Writes at the target's current position, so no chunk may be in flight: open() runs before any is
// submitted, and spilledNode() and finish() drain the stream first.
bool CopcFile::write(const unsigned char* bytes, std::size_t length)
{
    const qint64 n = target.write(reinterpret_cast<const char*>(bytes), static_cast<qint64>(length));
    if (n != static_cast<qint64>(length))
        return fail(target.errorString());
    written += length;
    return true;
}

bool CopcFile::open()
{
    // A node's records are given to the pool as they lie in the builder's
    // memory, one chunk at a time: the writer holds no slot unsubmitted.
    stream = std::make_unique<laz::ChunkStream>(
        laz::ChunkPool::shared(), 1,
        [this](const unsigned char* bytes, std::size_t length) {
            // Runs on a pool thread, so it keeps away from `written` and `failure`, which the
            // calling thread uses, and leaves its error in a field of its own.
            const qint64 n = target.write(reinterpret_cast<const char*>(bytes), static_cast<qint64>(length));
            if (n != static_cast<qint64>(length)) {
                chunkWriteError = target.errorString();
                return false;
            }
            return true;
        },
        laz::kFormat7Items);
    const std::vector<unsigned char> zero(headSize, 0);
    return write(zero.data(), zero.size());
}

// The whole batch is checked before the builder sees any of it, so a batch with a point outside
// adds no record to the octree. Points on the border of the extents are inside.
bool CopcFile::append(const unsigned char* records, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* r = records + i * static_cast<std::size_t>(recordLength);
        // The coordinates are the first twelve bytes in either record format, as integers in
        // record units.
        const std::int32_t x = le::loadI32(r), y = le::loadI32(r + 4), z = le::loadI32(r + 8);
        if (x < allowed.minX || x > allowed.maxX || y < allowed.minY || y > allowed.maxY || z < allowed.minZ
            || z > allowed.maxZ)
            return fail(QStringLiteral("a point lies outside the extents the octree was laid out for"));
        seen.widen(x, y, z);
        // Format 2 has no GPS time; format 7 records made from it carry 0.
        const double gps = recordLength == laz::kFormat7RecordSize ? le::loadF64(r + kGpsTimeField) : 0.0;
        gpsMinimum = std::min(gpsMinimum, gps);
        gpsMaximum = std::max(gpsMaximum, gps);
    }
    pointCount += count;
    if (!builder.append(records, count))
        return fail(builder.errorString());
    return true;
}

bool CopcFile::node(const OctreeKey& key, const unsigned char* records, std::size_t count)
{
    // Only a node that cannot be divided (its points on one spot) could hold more.
    if (count > kMostInEntry / laz::kFormat7RecordSize)
        return fail(QStringLiteral("too many points on one spot for one octree node"));
    // No reason is set here; finish() drains the stream and then reports the chunk's own error.
    if (stream->failed())
        return false;
    // Offset and byte size are not known before the chunk is compressed and stay 0 until build()
    // fills them in. The entry, the point count and the submitted chunk must be added together, or
    // the shared index breaks.
    nodes.push_back({key, 0, 0, static_cast<std::int32_t>(count)});
    chunkPoints.push_back(static_cast<std::uint32_t>(count));
    stream->submitRecords(records, count, recordLength);
    placed += count;
    return proceed();
}

// The node's records read back run after run, as format 7 records.
bool CopcFile::readSpilled(const SpillFile& records, std::uint64_t first, std::uint64_t count,
                           const std::function<bool(const unsigned char* format7, std::size_t n)>& use)
{
    const auto length = static_cast<std::size_t>(recordLength);
    // One run's buffer is used again for each read, so memory stays bounded however large the node
    // is. `format7` stays empty when the records need no conversion, and its emptiness is the test
    // for that below.
    std::vector<unsigned char> run(kSpilledRun * length);
    std::vector<unsigned char> format7(length == laz::kFormat7RecordSize ? 0
                                                                         : kSpilledRun * laz::kFormat7RecordSize);
    // The last run is cut to what is left: 150000 records are read as 65536, 65536 and 18928.
    for (std::uint64_t at = 0; at < count; at += kSpilledRun) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kSpilledRun, count - at));
        // `first` counts records, not bytes: with 26-byte records, a node starting at record 1000
        // is read from byte 26000.
        if (!records.readAt((first + at) * length, run.data(), n * length, &failure))
            return false;
        if (!format7.empty())
            encodeFormat7Records(run.data(), static_cast<qint64>(n), format7.data());
        if (!use(format7.empty() ? run.data() : format7.data(), n))
            return false;
    }
    return true;
}

// A node too large for memory is one chunk all the same: read twice from its
// temporary file, first for the layers that change, then compressed, each
// layer into a temporary file of its own; the chunk is written once every
// chunk before it is, its layers copied behind its frame.
bool CopcFile::spilledNode(const OctreeKey& key, const SpillFile& records, std::uint64_t first,
                           std::uint64_t count)
{
    // Only the point count can be tested yet; the byte size is tested once the chunk is
    // compressed.
    if (count > kMostInEntry)
        return fail(QStringLiteral("too many points on one spot for one octree node"));
    const std::uint64_t before = placed;
    laz::LayerChanges changes;
    // Each of the two readings counts for half of the node's points in the progress. For 200000
    // points this one adds 32768 for a full run and ends at 100000.
    const bool read = readSpilled(records, first, count, [&](const unsigned char* r, std::size_t n) {
        changes.note(r, n);
        placed += n / 2;
        return proceed();
    });
    if (!read)
        return false;
    if (!changes.compressible())
        return fail(QStringLiteral("a node cannot be compressed"));

    std::array<SpillFile, laz::kFormat7Layers> layerFiles;
    std::array<std::uint64_t, laz::kFormat7Layers> layerBytes{};
    laz::StreamedLayeredChunk chunk(changes, [&](int layer, const unsigned char* bytes, std::size_t size) {
        SpillFile& file = layerFiles[static_cast<std::size_t>(layer)];
        // A layer's file is created with its first bytes, so a layer that yields none has no file.
        if (!file.isOpen() && !file.create(folder)) {
            failure = file.errorString();
            return false;
        }
        std::uint64_t& at = layerBytes[static_cast<std::size_t>(layer)];
        if (!file.writeAt(at, bytes, size, &failure))
            return false;
        at += size;
        return true;
    });
    std::uint64_t compressed = 0;
    const bool coded = readSpilled(records, first, count, [&](const unsigned char* r, std::size_t n) {
        compressed += n;
        // Computed from `before` rather than added up, so rounding does not pile up: with 200000
        // points the first run brings it to 100000 + 32768 = 132768 beyond `before`.
        placed = before + count / 2 + compressed / 2;
        return chunk.add(r, n) && proceed();
    });
    std::array<unsigned char, laz::kLayeredChunkFrameSize> frame{};
    // A read error, a layer file's error or a stop has already left its mark; only a failure
    // without one gets the general message.
    if (!coded || !chunk.finish(frame.data()))
        return failure.isEmpty() && !stopped ? fail(QStringLiteral("a node cannot be compressed")) : false;
    if (chunk.chunkBytes() > kMostInEntry)
        return fail(QStringLiteral("too many points on one spot for one octree node"));

    // Once the stream is drained, the chunks before this one are in the file and no pool thread
    // writes to the target, so the chunk can be written from here in its place.
    if (!stream->drain())
        return writeFailed();
    if (!write(frame.data(), frame.size()))
        return false;
    std::vector<unsigned char> block(std::size_t{1} << 20);
    for (int layer = 0; layer < laz::kFormat7Layers; ++layer) {
        // The layer sizes stand in the frame behind the 36-byte record and 4 more bytes: layer 0
        // at byte 40, layer 2 at byte 48. A size of 0 skips the loop, so a layer file that was
        // never created is not read.
        const std::uint32_t size = le::loadU32(frame.data() + laz::kFormat7RecordSize + 4 + 4 * layer);
        const SpillFile& file = layerFiles[static_cast<std::size_t>(layer)];
        for (std::uint64_t at = 0; at < size; at += block.size()) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
            if (!file.readAt(at, block.data(), n, &failure) || !write(block.data(), n))
                return false;
        }
    }
    // Counted again with the chunks once the octree is written.
    written -= chunk.chunkBytes();
    // Gives the stream the size of a chunk it did not write, which keeps its list of sizes in step
    // with `nodes`.
    stream->addWrittenChunk(static_cast<std::uint32_t>(chunk.chunkBytes()));
    nodes.push_back({key, 0, 0, static_cast<std::int32_t>(count)});
    chunkPoints.push_back(static_cast<std::uint32_t>(count));
    // Makes up for the halves lost when a run has an odd number of points.
    placed = before + count;
    return proceed();
}

// Waits for the first `given` chunks, one for each node. The pool reads records where they lie in
// the builder's memory, so the builder needs this before it uses that memory again.
bool CopcFile::settle(std::size_t given)
{
    return stream->awaitWritten(given);
}

// Without a progress function the build is never stopped.
bool CopcFile::proceed()
{
    if (progress && !progress(placed)) {
        stopped = true;
        return false;
    }
    return true;
}

bool CopcFile::writeHead(const unsigned char* bytes, std::size_t length)
{
    // The positioned write below goes around QFile's buffer, so what is still in it must go out
    // first.
    if (!target.flush())
        return fail(target.errorString());
    // QFile will not seek a device; one such as /dev/null takes a positioned write.
    if (target.isSequential()) {
        if (::pwrite(target.handle(), bytes, length, 0) == static_cast<ssize_t>(length))
            return true;
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!target.seek(0))
        return fail(target.errorString());
    const qint64 n = target.write(reinterpret_cast<const char*>(bytes), static_cast<qint64>(length));
    // The flush belongs to the test: QFile may take the bytes into its buffer and meet a full disk
    // only when they go out.
    if (n != static_cast<qint64>(length) || !target.flush())
        return fail(target.errorString());
    return true;
}

// The chunks written while the octree was built are waited for on every
// outcome, so that none is in flight once the writer is done.
bool CopcFile::finish()
{
    const bool built = builder.finish();
    const bool chunksWritten = stream->drain();
    // Tested before `built`, because a failed chunk also makes node() return false, and the
    // write's error is the real cause.
    if (!chunksWritten)
        return writeFailed();
    // A stop or a failure already recorded by a sink call is kept; otherwise the reason is the
    // builder's.
    if (!built)
        return stopped || !failure.isEmpty() ? false : fail(builder.errorString());
    return build();
}

// Needs a drained stream. The order of the steps is fixed by the offsets: the table's is known
// once the chunks are counted, the hierarchy's once the table is written, and the head needs both.
bool CopcFile::build()
{
    // Afterwards `written` is the end of the last chunk: a head of 1000 bytes and chunks of 300
    // and 200 give 1500, with the chunks at 1000 and 1300.
    written += std::accumulate(stream->chunkBytes().begin(), stream->chunkBytes().end(), std::uint64_t{0});
    std::uint64_t offset = headSize;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].offset = offset;
        nodes[i].byteSize = static_cast<std::int32_t>(stream->chunkBytes()[i]);
        offset += stream->chunkBytes()[i];
    }
    CopcHeadValues head;
    head.pointCount = pointCount;
    head.extents = seen;
    head.chunkTableOffset = written;
    head.wkt = wkt;
    std::vector<unsigned char> table;
    // Encoded before the empty root may be added below, so that entry never counts as a chunk.
    laz::encodeVariableChunkTable(chunkPoints, stream->chunkBytes(), table);
    if (!write(table.data(), table.size()))
        return false;

    // A file without points still has a page: its root, empty.
    if (nodes.empty())
        nodes.push_back({OctreeKey{}, 0, 0, 0});
    head.evlrOffset = written;
    // The entries of child pages hold offsets from the start of the file, so the pages must be
    // told where they will lie: right behind the extended VLR's header.
    const std::optional<HierarchyPages> pages = pageHierarchy(nodes, written + kEvlrHeaderSize);
    if (!pages)
        return fail(QStringLiteral("the octree's nodes do not form a tree"));
    std::array<unsigned char, kEvlrHeaderSize> evlr{};
    encodeEvlrHeader(evlr.data(), {kCopcUserId, kHierarchyRecordId, pages->bytes.size(), kHierarchyDescription});
    if (!write(evlr.data(), evlr.size()) || !write(pages->bytes.data(), pages->bytes.size()))
        return false;

    const std::array<double, 3> centre = cube.centre();
    // The cube is in the records' integer units, while the info VLR holds the file's coordinates.
    head.info.centreX = centre[0] * las::kScale;
    head.info.centreY = centre[1] * las::kScale;
    head.info.centreZ = centre[2] * las::kScale;
    head.info.halfSize = cube.halfSize() * las::kScale;
    head.info.spacing = cube.rootSpacing() * las::kScale;
    // The root page comes first in the page bytes, so it starts where the record's header ends.
    head.info.rootHierarchyOffset = head.evlrOffset + kEvlrHeaderSize;
    head.info.rootHierarchySize = pages->rootPageSize;
    head.info.gpsTimeMinimum = pointCount == 0 ? 0.0 : gpsMinimum;
    head.info.gpsTimeMaximum = pointCount == 0 ? 0.0 : gpsMaximum;
    std::vector<unsigned char> bytes(headSize);
    encodeCopcHead(bytes.data(), head);
    // Comes last, so that a failure in any step before it leaves the head zero.
    return writeHead(bytes.data(), bytes.size());
}

CopcWriter::CopcWriter(QFile& target, const PointExtents& extents, const OctreeLimits& limits, QByteArray wkt,
                       int recordLength)
    : file(std::make_unique<CopcFile>(target, extents, limits, std::move(wkt), recordLength))
{
}

// Defined here, where CopcFile is a complete type, as the unique_ptr needs that to delete it.
CopcWriter::~CopcWriter() = default;

bool CopcWriter::open()
{
    return file->open();
}

bool CopcWriter::append(const unsigned char* records, std::size_t count)
{
    return file->append(records, count);
}

void CopcWriter::setProgress(Progress progress)
{
    file->progress = std::move(progress);
}

// A second call would add the chunk sizes to the file's length again and give wrong offsets.
bool CopcWriter::finish()
{
    return file->finish();
}

bool CopcWriter::stopped() const
{
    return file->stopped;
}

// Empty when the progress alone ended the build, so ask stopped() before showing it.
QString CopcWriter::errorString() const
{
    return file->failure;
}

std::uint64_t CopcWriter::spilledBytes() const
{
    return file->spilled();
}

} // namespace copc
