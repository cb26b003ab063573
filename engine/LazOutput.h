#pragma once

#include "PointOutput.h"
#include "TargetFile.h"

#include <QFile>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A LAZ file: the records gathered into chunks of 50,000, each chunk
// compressed on a pool of worker threads and written in order by the caller's
// thread. The header, the VLR and the chunk table offset stay a zero
// placeholder until finish() writes the chunk table and then them, so a run
// that never finishes leaves no valid signature. At most a fixed number of
// chunks are in flight, whatever the number of cores.
class LazOutput : public PointOutput {
public:
    // `workers` 0 sizes the pool to the machine.
    LazOutput(QFile& target, QString targetPath, const QFile& source, int workers = 0);
    ~LazOutput() override;

    bool open() override;
    bool append(const unsigned char* records, qint64 count) override;
    bool takeBack(quint64 count) override;
    bool finish(const LasHeaderValues& values) override;
    QString errorString() const override;

private:
    struct Slot;

    void startWorkers();
    void stopWorkers();
    void work();
    // Hands the filling chunk to the pool; with `refill`, makes the next free
    // slot the filling one, writing the oldest chunk first if none is free.
    bool submit(bool refill);
    // Writes compressed chunks in order, waiting until `wanted` are written
    // (or all in flight).
    bool writeCompressed(std::size_t wanted);
    bool write(const unsigned char* bytes, qint64 length);
    bool cutInto(quint64 count);

    TargetFile target;
    bool failed = false;
    int workerCount;

    std::vector<std::unique_ptr<Slot>> ring;
    std::size_t oldest = 0;
    std::size_t inFlight = 0;
    Slot* filling = nullptr;
    std::vector<std::uint32_t> chunkBytes;
    std::uint64_t position = 0;

    std::mutex mutex;
    std::condition_variable jobQueued;
    std::condition_variable jobDone;
    std::deque<Slot*> queue;
    bool stopping = false;
    std::vector<std::thread> workers;
};
