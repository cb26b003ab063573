/*
 * Turns point records into one COPC file, written front to back except for its head. CopcWriter
 * only passes calls on to CopcFile, which is also the sink of its own OctreeBuilder: append()
 * checks records and hands them to the builder, and finish() has the builder call node() for every
 * octree node, which compresses and writes one chunk. The lists gathered there then become the
 * chunk table and the hierarchy, and the head replaces the zeros that open() wrote. The calls must
 * come in that order, with finish() made once, after the last append().
 */
#include "CopcWriter.h"

#include "CopcHead.h"
#include "HierarchyPage.h"
#include "LasFormat.h"
#include "LittleEndian.h"
#include "RecordHeaders.h"
#include "laz/LayeredChunk.h"
#include "laz/LayeredChunkCompressor.h"
#include "laz/LazFile.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <vector>

namespace copc {

namespace {

constexpr int kGpsTimeField = 22;
constexpr char kHierarchyDescription[] = "EPT hierarchy";

} // namespace

class CopcFile : public NodeSink {
public:
    CopcFile(QFile& t, const PointExtents& e, const OctreeLimits& limits)
        : target(t)
        , allowed(e)
        , cube(e)
        , builder(cube, laz::kFormat7RecordSize, limits, *this)
    {
    }

    bool open();
    bool append(const unsigned char* records, std::size_t count);
    bool finish();
    bool node(const OctreeKey& key, const unsigned char* records, std::size_t count) override;

    QString failure;
    std::uint64_t spilled() const { return builder.spilledBytes(); }

private:
    bool write(const unsigned char* bytes, std::size_t length);
    bool fail(const QString& why)
    {
        failure = why;
        return false;
    }

    QFile& target;
    const PointExtents allowed;
    const OctreeCube cube;
    // Constructed from `cube`, so it has to stay declared after it. It is given *this while the
    // object is still being constructed, which works because the builder only stores the reference
    // and first uses it in finish().
    OctreeBuilder builder;
    laz::LayeredChunkCompressor compressor;
    std::vector<unsigned char> chunk;
    // Bytes written so far and, as the target starts empty, the file offset of the next byte.
    // Chunk, table and page offsets are all taken from it.
    std::uint64_t written = 0;

    PointExtents seen;
    std::uint64_t pointCount = 0;
    // Infinite at first, so that the first time replaces both bounds.
    double gpsMinimum = std::numeric_limits<double>::infinity();
    double gpsMaximum = -std::numeric_limits<double>::infinity();
    // This list and the next two grow together in node(), one element for each chunk in the order
    // written.
    std::vector<HierarchyEntry> nodes;
    std::vector<std::uint32_t> chunkPoints;
    std::vector<std::uint32_t> chunkBytes;
};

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
    // Going through write() moves `written` past the head, so the first chunk's offset is
    // kHeadSize.
    const std::array<unsigned char, kHeadSize> zero{};
    return write(zero.data(), zero.size());
}

bool CopcFile::append(const unsigned char* records, std::size_t count)
{
    // The builder gets the batch only once every record in it has passed the check. The cube was
    // made from `allowed`, so a point outside might have no cell in it.
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* r = records + i * laz::kFormat7RecordSize;
        const std::int32_t x = le::loadI32(r), y = le::loadI32(r + 4), z = le::loadI32(r + 8);
        if (x < allowed.minX || x > allowed.maxX || y < allowed.minY || y > allowed.maxY || z < allowed.minZ
            || z > allowed.maxZ)
            return fail(QStringLiteral("a point lies outside the extents the octree was laid out for"));
        seen.widen(x, y, z);
        const double gps = le::loadF64(r + kGpsTimeField);
        // A NaN compares false both ways, so such a time changes neither bound.
        gpsMinimum = std::min(gpsMinimum, gps);
        gpsMaximum = std::max(gpsMaximum, gps);
    }
    pointCount += count;
    // The builder calls node() from its finish() alone, so a failure here comes from its spill
    // files and the reason is in its errorString().
    if (!builder.append(records, count))
        return fail(builder.errorString());
    return true;
}

bool CopcFile::node(const OctreeKey& key, const unsigned char* records, std::size_t count)
{
    // The hierarchy counts a node's points and bytes in 32 bits, signed; only
    // a node that cannot be divided (its points on one spot) could hold more.
    constexpr std::size_t kMostInEntry = std::numeric_limits<std::int32_t>::max();
    // The limit is on the uncompressed size: 2147483647 / 36 gives at most 59652323 records, and
    // the casts to 32 bits below rely on it.
    if (count > kMostInEntry / laz::kFormat7RecordSize)
        return fail(QStringLiteral("too many points on one spot for one octree node"));
    if (!compressor.compress(records, count, chunk))
        return fail(QStringLiteral("a point has a scanner channel other than 0"));
    // This has to come before the write, while `written` is still the chunk's own offset. A chunk
    // of 500 bytes at 10000 is entered with 10000, and the next one then gets 10500.
    nodes.push_back({key, written, static_cast<std::int32_t>(chunk.size()), static_cast<std::int32_t>(count)});
    chunkPoints.push_back(static_cast<std::uint32_t>(count));
    chunkBytes.push_back(static_cast<std::uint32_t>(chunk.size()));
    return write(chunk.data(), chunk.size());
}

bool CopcFile::finish()
{
    // This delivers all the nodes, so `written` and the lists are final only after it. When node()
    // itself failed, `failure` already has the reason, and the builder's empty error must not
    // replace it.
    if (!builder.finish())
        return failure.isEmpty() ? fail(builder.errorString()) : false;
    CopcHeadValues head;
    head.pointCount = pointCount;
    head.extents = seen;
    head.chunkTableOffset = written;
    std::vector<unsigned char> table;
    laz::encodeVariableChunkTable(chunkPoints, chunkBytes, table);
    if (!write(table.data(), table.size()))
        return false;

    // A file without points still has a page: its root, empty.
    if (nodes.empty())
        nodes.push_back({OctreeKey{}, 0, 0, 0});
    head.evlrOffset = written;
    // Links between pages are offsets from the start of the file, so the pages are laid out for
    // the place they will have, right behind the extended VLR's header.
    const std::optional<HierarchyPages> pages = pageHierarchy(nodes, written + kEvlrHeaderSize);
    if (!pages)
        return fail(QStringLiteral("the octree's nodes do not form a tree"));
    std::array<unsigned char, kEvlrHeaderSize> evlr{};
    encodeEvlrHeader(evlr.data(), {kCopcUserId, kHierarchyRecordId, pages->bytes.size(), kHierarchyDescription});
    if (!write(evlr.data(), evlr.size()) || !write(pages->bytes.data(), pages->bytes.size()))
        return false;

    // The cube is in the records' integer units, and the scale turns its centre and lengths into
    // the coordinates the info VLR holds.
    const std::array<double, 3> centre = cube.centre();
    head.info.centreX = centre[0] * las::kScale;
    head.info.centreY = centre[1] * las::kScale;
    head.info.centreZ = centre[2] * las::kScale;
    head.info.halfSize = cube.halfSize() * las::kScale;
    head.info.spacing = cube.rootSpacing() * las::kScale;
    head.info.rootHierarchyOffset = head.evlrOffset + kEvlrHeaderSize;
    head.info.rootHierarchySize = pages->rootPageSize;
    // Without points the bounds are still infinite, so 0 is stored instead.
    head.info.gpsTimeMinimum = pointCount == 0 ? 0.0 : gpsMinimum;
    head.info.gpsTimeMaximum = pointCount == 0 ? 0.0 : gpsMaximum;
    std::array<unsigned char, kHeadSize> bytes{};
    encodeCopcHead(bytes.data(), head);
    // The body is flushed before the head goes in, so that a valid signature appears only after
    // everything it refers to was handed over. The head bypasses write() because it fills reserved
    // room and does not lengthen the file.
    if (!target.flush() || !target.seek(0))
        return fail(target.errorString());
    const qint64 n = target.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (n != static_cast<qint64>(bytes.size()) || !target.flush())
        return fail(target.errorString());
    return true;
}

CopcWriter::CopcWriter(QFile& target, const PointExtents& extents, const OctreeLimits& limits)
    : file(std::make_unique<CopcFile>(target, extents, limits))
{
}

// Defined here, where CopcFile is complete, as the unique_ptr needs that to delete it.
CopcWriter::~CopcWriter() = default;

bool CopcWriter::open()
{
    return file->open();
}

bool CopcWriter::append(const unsigned char* records, std::size_t count)
{
    return file->append(records, count);
}

bool CopcWriter::finish()
{
    return file->finish();
}

QString CopcWriter::errorString() const
{
    return file->failure;
}

std::uint64_t CopcWriter::spilledBytes() const
{
    return file->spilled();
}

} // namespace copc
