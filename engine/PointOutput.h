#pragma once

#include "LasHeader.h"
#include "OutputOptions.h"
#include "TargetFormat.h"

#include <QString>
#include <QtGlobal>

#include <limits>
#include <memory>

class QFile;

// Room an output lends for the records the pass stages next. An output that
// keeps its records until a thread of its own is done with them (the LAZ
// chunks) takes them back in append() where they were staged, uncopied.
struct StagingRoom {
    // nullptr: the pass stages into its own buffers.
    unsigned char* records = nullptr;
    qint64 capacity = 0;
};

// Where a pass's point records go, in whatever file format the run asks for. The pass calls open() once, then
// append() with runs of contiguous 26-byte LAS point records, takeBack() for a frame that came short, and finish()
// with the header values after the last record, or flush() when the walk ends without a header. Every call returns
// false when the target cannot be opened or written; errorString() then says why. The output never closes the
// target: its owner does, after every run.
class PointOutput {
public:
    PointOutput() = default;
    PointOutput(const PointOutput&) = delete;
    PointOutput& operator=(const PointOutput&) = delete;
    virtual ~PointOutput() = default;

    // Creates or truncates the target and reserves room for its header. The
    // target is never the recording the pass reads.
    virtual bool open() = 0;
    virtual bool append(const unsigned char* records, qint64 count) = 0;
    // Leaves the target holding the first `count` records only. A target that
    // cannot be cut (a pipe, a device) keeps what it got, which is no failure.
    virtual bool takeBack(quint64 count) = 0;
    // Writes the header that `values` describe and pushes every byte out.
    virtual bool finish(const LasHeaderValues& values) = 0;
    // Waits until every record appended has gone to the target, for an
    // output that writes on a thread of its own; the pass calls it when a walk
    // ends without finish(). False when one of them could not be written.
    virtual bool flush() { return true; }
    virtual QString errorString() const = 0;

    // The room for the next staging buffer's records, `stagedBefore` records
    // having gone into the room lent before (none at the first call). Called
    // by the pass's reading thread between open() and the end of the walk,
    // while append() takes what was staged before; the records of the rooms
    // reach append() in the order lent, and a room's records stay untouched
    // by the pass once appended.
    virtual StagingRoom lendRoom(qint64 stagedBefore)
    {
        Q_UNUSED(stagedBefore);
        return {};
    }
    // The most records the file can count: LAS 1.2 and LAZ 1.2 count them in 32 bits.
    virtual quint64 pointLimit() const { return std::numeric_limits<quint32>::max(); }
};

// The output for the target at `targetPath`, written through `target`, in
// the format targetFormatOf gives its name (`otherNames` for a name ending in
// neither ".las" nor ".laz") and the LAS version `options` give. `source` is
// the open recording, which the target must not be.
std::unique_ptr<PointOutput> makePointOutput(QFile& target, const QString& targetPath, const QFile& source,
                                             TargetFormat otherNames = TargetFormat::Las,
                                             const OutputOptions& options = {});
