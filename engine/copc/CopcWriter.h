#pragma once

#include "OctreeBuilder.h"
#include "OctreeCube.h"
#include "PointExtents.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QFile;

namespace copc {

class CopcFile;

// A COPC file of point format 7 records: the records sorted into the octree
// of the cube around `extents` (those of every record to come, known from a
// first reading of the recording), each node compressed as one variable
// chunk of the layered compressor by the process's chunk pool and written in
// the order the builder completes the nodes, then the chunk table, the
// hierarchy as an extended VLR and, last, the head (header, info VLR, laszip
// VLR, the WKT record when there is one), which stays zero until then, so
// that a file that is never finished has no valid signature.
class CopcWriter {
public:
    // Told, between nodes while the octree is built, how many points lie in
    // nodes so far; false stops the build.
    using Progress = std::function<bool(std::uint64_t placed)>;

    // `target` is open for writing, empty and seekable (or a device such as
    // /dev/null that takes a positioned write). `wkt` empty: no coordinate
    // system record. The records given are format 7 (36 bytes), or the
    // pass's format 2 (26), which the pool turns into format 7 as it
    // compresses them, so that the octree moves and spills fewer bytes.
    CopcWriter(QFile& target, const PointExtents& extents, const OctreeLimits& limits, QByteArray wkt = {},
               int recordLength = 36);
    ~CopcWriter();
    CopcWriter(const CopcWriter&) = delete;
    CopcWriter& operator=(const CopcWriter&) = delete;

    // Reserves room for the head.
    bool open();
    // Records of the writer's length, every one inside the extents the writer
    // was made with.
    bool append(const unsigned char* records, std::size_t count);
    void setProgress(Progress progress);
    // Builds the octree and writes the file. False when a write failed, or
    // when the progress stopped it (stopped() then).
    bool finish();
    bool stopped() const;
    QString errorString() const;
    std::uint64_t spilledBytes() const;

private:
    std::unique_ptr<CopcFile> file;
};

} // namespace copc
