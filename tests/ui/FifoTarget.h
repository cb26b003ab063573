#pragma once

#include <QByteArray>
#include <QString>

#include <thread>

// A named pipe used as the conversion's target, so that the test decides how
// far a run may get: the writer blocks once the pipe is full until the test
// takes bytes out of it.
class FifoTarget {
public:
    explicit FifoTarget(const QString& path);
    ~FifoTarget();
    FifoTarget(const FifoTarget&) = delete;
    FifoTarget& operator=(const FifoTarget&) = delete;

    bool isOpen() const { return fd >= 0; }
    // Bytes the pipe holds before its writer blocks.
    qint64 capacity() const;

    // Takes at most `limit` bytes, waiting a moment for some to arrive.
    void take(qint64 limit);
    // Takes all that is there; true once the writer has closed and nothing is left.
    bool takeToEnd();
    bool writerClosed() const;

    // Takes bytes on another thread until the writer closes, for while the
    // test's own thread is blocked.
    void takeToEndInBackground();
    void joinBackground();

    const QByteArray& bytes() const { return received; }

private:
    qint64 readOnce(qint64 limit);

    int fd = -1;
    QByteArray received;
    std::thread background;
};
