#pragma once

#include "OutputOptions.h"
#include "PointOutput.h"
#include "TargetFile.h"
#include "laz/ChunkPool.h"
#include "laz/LazItems.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// A LAZ file of point format 2 (LAS 1.2) or 7 (LAS 1.4, as `options` say): the records gathered into chunks of
// 50,000, compressed and written in order by a chunk pool (the process's, unless one is given). The pass stages
// its records straight into the chunks' slots (lendRoom), so no record is copied on their way to the compressor.
// The header, the VLR and the chunk table offset stay a zero placeholder until finish() writes the chunk table and
// then them, so a run that never finishes leaves no valid signature.
class LazOutput : public PointOutput {
public:
    LazOutput(QFile& target, QString targetPath, const QFile& source,
              laz::ChunkPool& pool = laz::ChunkPool::shared(), const OutputOptions& options = {});
    ~LazOutput() override;

    bool open() override;
    bool append(const unsigned char* records, qint64 count) override;
    bool takeBack(quint64 count) override;
    bool finish(const LasHeaderValues& values) override;
    QString errorString() const override;
    StagingRoom lendRoom(qint64 stagedBefore) override;
    quint64 pointLimit() const override;

private:
    // Makes the slot the next records go into the filling one: the oldest
    // lent, or a fresh one for records staged elsewhere.
    void startFilling();
    void giveBackSlots();
    bool write(const unsigned char* bytes, std::size_t length);
    bool cutInto(quint64 count);
    // The first `count` records of a written chunk's bytes into the filling slot.
    bool decompressInto(const std::vector<unsigned char>& bytes, std::size_t count);

    TargetFile target;
    laz::ChunkPool& pool;
    const laz::LazItemList& items;
    const QByteArray wkt;
    const std::size_t preambleSize;
    std::unique_ptr<laz::ChunkStream> stream;
    // Where the next chunk starts in the file: moved by the pool's threads as
    // they write, read by the pass's once the stream is drained.
    std::uint64_t position = 0;

    // The pass's side, and the slots a cut left, which go back once the walk
    // has ended.
    laz::ChunkSlot* filling = nullptr;
    std::vector<laz::ChunkSlot*> setAside;

    // The reading thread's side: the slot rooms are lent from and the records
    // staged into it so far.
    laz::ChunkSlot* lending = nullptr;
    std::size_t lent = 0;

    // Slots lent whose records append() has not reached, oldest first.
    std::mutex lentMutex;
    std::deque<laz::ChunkSlot*> lentSlots;
};
