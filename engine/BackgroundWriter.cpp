/*
 * A ring of buffers between the thread that fills them and the one that writes them: two counters
 * under one mutex tell which are free, and one condition variable wakes either side.
 */
#include "BackgroundWriter.h"

#include "TargetFile.h"

// The thread is the last member declared, so everything it uses is set up before it starts.
BackgroundWriter::BackgroundWriter(TargetFile& targetFile, int bufferCount, qint64 bufferSize)
    : target(targetFile)
    , count(bufferCount)
    , size(bufferSize)
    , bytes(new unsigned char[static_cast<std::size_t>(bufferCount) * static_cast<std::size_t>(bufferSize)])
    , lengths(new qint64[static_cast<std::size_t>(bufferCount)]())
    , thread([this] { writeAll(); })
{
}

BackgroundWriter::~BackgroundWriter()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        ending = true;
    }
    changed.notify_all();
    thread.join();
}

unsigned char* BackgroundWriter::buffer()
{
    std::unique_lock<std::mutex> lock(mutex);
    // With 3 buffers, 5 handed and 3 written, buffer 5 % 3 = 2 is free; at 6 handed this waits.
    changed.wait(lock, [this] { return failed || handed - written < count; });
    if (failed)
        return nullptr;
    return bytes.get() + (handed % count) * size;
}

bool BackgroundWriter::hand(qint64 length)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (failed)
            return false;
        lengths[handed % count] = length;
        ++handed;
    }
    changed.notify_all();
    return true;
}

bool BackgroundWriter::drain()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return failed || written == handed; });
    return !failed;
}

void BackgroundWriter::writeAll()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return ending || written < handed; });
        // Tested instead of ending, so buffers still waiting at destruction are written first.
        if (written == handed)
            return;
        const qint64 buffer = written % count;
        const qint64 length = lengths[buffer];
        // The next buffer can be filled during the write; this one stays taken until written goes
        // up.
        lock.unlock();
        const bool ok = target.write(bytes.get() + buffer * size, length);
        lock.lock();
        if (ok)
            ++written;
        else
            failed = true;
        changed.notify_all();
        if (failed)
            return;
    }
}
