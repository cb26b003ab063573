// The yardstick of the end-to-end benchmark: reads a recording in 1 MiB pieces
// and writes as many bytes as its conversion would (227 + 26 per point; with
// --format 7, LAS 1.4's 375 + 36 per point), also in 1 MiB pieces, without
// decoding anything. The output bytes are meaningless.
//   kdr-io-floor [--format 2|7] SOURCE TARGET [POINTS]
// Without POINTS the point count comes from the recording's frame index.

#include "LasFormat.h"
#include "RecordingReader.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QVector>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr qint64 kPiece = 1048576;
constexpr qint64 kPointsPerPacket = 100;

bool indexedPointCount(const char* path, qint64& points)
{
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    qint32 deviceCount = 0;
    QList<DeviceRecord> devices;
    QVector<FrameIndexEntry> frames;
    if (readRecordingIndex(file, deviceCount, devices, frames) != IndexResult::Indexed)
        return false;
    points = 0;
    for (const FrameIndexEntry& frame : frames)
        points += qint64{std::max(frame.packetCount, 0)} * kPointsPerPacket;
    return true;
}

bool writeAll(int fd, const unsigned char* bytes, qint64 length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, static_cast<size_t>(length));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= written;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const las::PointFormat* format = &las::kFormat2;
    bool knownFormat = true;
    if (argc >= 3 && std::strcmp(argv[1], "--format") == 0) {
        knownFormat = std::strcmp(argv[2], "2") == 0 || std::strcmp(argv[2], "7") == 0;
        if (std::strcmp(argv[2], "7") == 0)
            format = &las::kFormat7;
        argv += 2;
        argc -= 2;
    }
    if (!knownFormat || (argc != 3 && argc != 4)) {
        std::fprintf(stderr, "usage: kdr-io-floor [--format 2|7] SOURCE TARGET [POINTS]\n");
        return 2;
    }
    const qint64 headerBytes = format->headerSize;
    const qint64 recordBytes = format->recordLength;
    qint64 points = 0;
    if (argc == 4) {
        char* end = nullptr;
        points = std::strtoll(argv[3], &end, 10);
        if (*end != '\0' || points < 0) {
            std::fprintf(stderr, "kdr-io-floor: bad point count '%s'\n", argv[3]);
            return 2;
        }
    } else if (!indexedPointCount(argv[1], points)) {
        std::fprintf(stderr, "kdr-io-floor: cannot index '%s'\n", argv[1]);
        return 1;
    }

    const int in = ::open(argv[1], O_RDONLY);
    if (in < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
        std::perror(argv[2]);
        return 1;
    }

    // Output is written as input arrives, in the same proportion, so that reads
    // and writes interleave as they do in a conversion.
    const qint64 outputBytes = headerBytes + recordBytes * points;
    const std::unique_ptr<unsigned char[]> piece(new unsigned char[kPiece]());
    const qint64 sourceBytes = ::lseek(in, 0, SEEK_END);
    ::lseek(in, 0, SEEK_SET);
    qint64 readBytes = 0;
    qint64 writtenBytes = 0;
    for (;;) {
        const ssize_t got = ::read(in, piece.get(), kPiece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            std::perror(argv[1]);
            return 1;
        }
        readBytes += got;
        const qint64 due = got == 0 || sourceBytes <= 0
            ? outputBytes
            : static_cast<qint64>(static_cast<double>(outputBytes) * static_cast<double>(readBytes)
                                  / static_cast<double>(sourceBytes));
        while (writtenBytes + kPiece <= due || (got == 0 && writtenBytes < outputBytes)) {
            const qint64 length = std::min(kPiece, outputBytes - writtenBytes);
            if (!writeAll(out, piece.get(), length)) {
                std::perror(argv[2]);
                return 1;
            }
            writtenBytes += length;
        }
        if (got == 0)
            break;
    }
    // A conversion ends by rewriting its header in place.
    if (::pwrite(out, piece.get(), headerBytes, 0) != headerBytes) {
        std::perror(argv[2]);
        return 1;
    }
    ::close(in);
    return ::close(out) == 0 ? 0 : 1;
}
