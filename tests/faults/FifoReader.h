#pragma once

#include <QByteArray>
#include <QString>

// The read end of a named pipe used as a conversion's target. The writer
// blocks once the pipe is full, so how much the test has taken out bounds how
// far the run can have got.
class FifoReader {
public:
    // Makes the pipe at `path` and opens its read end, holding at most
    // `capacity` bytes (rounded up by the system to a page).
    FifoReader(const QString& path, int capacity);
    ~FifoReader();
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool isOpen() const { return fd >= 0; }
    // What the pipe holds when full; -1 if unknown.
    qint64 capacity() const;

    // Takes bytes until `count` have been taken in all. False if the writer
    // closed first, or nothing came for minutes (a hang).
    bool takeUntil(qint64 count);
    // Takes bytes until the writer closes. False if nothing came for minutes.
    bool takeToEnd();

    const QByteArray& taken() const { return bytes; }

private:
    // Waits for bytes and takes at most `limit`; 0 when the writer has closed, -1 on a hang.
    qint64 takeSome(qint64 limit);

    int fd = -1;
    QByteArray bytes;
};
