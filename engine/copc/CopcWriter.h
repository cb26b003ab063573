#pragma once

#include "OctreeBuilder.h"
#include "OctreeCube.h"
#include "PointExtents.h"

#include <QString>

#include <cstdint>
#include <memory>

class QFile;

namespace copc {

class CopcFile;

// A COPC file of point format 7 records: the records sorted into the octree
// of the cube around `extents` (those of every record to come, known from a
// first reading of the recording), each node compressed as one variable
// chunk of the layered compressor and written as the builder completes it,
// then the chunk table, the hierarchy as an extended VLR and, last, the head
// (header, info VLR, laszip VLR), which stays zero until then, so that a file
// that is never finished has no valid signature.
class CopcWriter {
public:
    // `target` is open for writing, empty and seekable.
    CopcWriter(QFile& target, const PointExtents& extents, const OctreeLimits& limits);
    ~CopcWriter();
    CopcWriter(const CopcWriter&) = delete;
    CopcWriter& operator=(const CopcWriter&) = delete;

    // Reserves room for the head.
    bool open();
    // 36-byte records, every one inside the extents the writer was made with.
    bool append(const unsigned char* records, std::size_t count);
    bool finish();
    QString errorString() const;
    std::uint64_t spilledBytes() const;

private:
    std::unique_ptr<CopcFile> file;
};

} // namespace copc
