#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class TargetFile;

// Writes a target's bytes on a thread of its own, in the order they are
// handed over, so that the thread that makes them goes on with the next ones
// while the last ones are written. The bytes are made in `bufferCount`
// buffers of `bufferSize` bytes, taken in turn: buffer() waits for the next
// one to be written out, then hand() gives it to the thread. A failed write
// ends the writing: nothing after it is written, and every later call says
// so. Only the target's writes happen on the thread; the target is the
// owner's again once drain() has returned, until the next hand().
class BackgroundWriter {
public:
    BackgroundWriter(TargetFile& target, int bufferCount, qint64 bufferSize);
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;
    // Writes what was handed over, then ends the thread.
    ~BackgroundWriter();

    // The next buffer to fill, or nullptr when a write has failed.
    unsigned char* buffer();
    // Hands the first `length` bytes of the buffer buffer() gave to the
    // thread. False when a write has failed.
    bool hand(qint64 length);
    // Waits until every byte handed over is written. False when a write failed.
    bool drain();

private:
    void writeAll();

    TargetFile& target;
    const int count;
    const qint64 size;
    std::unique_ptr<unsigned char[]> bytes;
    std::unique_ptr<qint64[]> lengths;

    std::mutex mutex;
    std::condition_variable changed;
    // Buffers handed over and written since the start, counted alike: buffer
    // n % count is handed as number n.
    qint64 handed = 0;
    qint64 written = 0;
    bool failed = false;
    bool ending = false;
    std::thread thread;
};
