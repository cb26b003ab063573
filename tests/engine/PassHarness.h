#pragma once

#include "ConversionPass.h"
#include "KdrFormat.h"
#include "LasOutput.h"
#include "RecordingWriter.h"

#include <QFile>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <vector>

using Frames = QVector<FrameIndexEntry>;

// A recording together with the index a correct reader must build for it, so
// that pass tests do not depend on the reader.
struct IndexedRecording {
    RecordingWriter writer{0};
    Frames frames;

    IndexedRecording& frame(int packets, int trailing = 0,
                            const std::function<TestPoint(std::int64_t)>& point = {})
    {
        const qint64 offset = writer.addFrame(packets, trailing, point);
        frames.append(entry(offset, 32 + qint64{1319} * packets + trailing, packets));
        return *this;
    }

    IndexedRecording& repeat(int count, int packets)
    {
        for (int i = 0; i < count; ++i)
            frame(packets);
        return *this;
    }

    static FrameIndexEntry entry(qint64 offset, qint64 size, qint32 packets)
    {
        FrameIndexEntry e;
        e.offset = offset;
        e.size = size;
        e.packetCount = packets;
        return e;
    }
};

// A target that notes the length of every write the pass makes and can be
// told to fail or shorten writes, as a full disk or a signal would.
class ObservedFile : public QFile {
public:
    QVector<qint64> writes;
    // Write number (from 0) at which writeData fails; -1 never.
    int failAt = -1;
    // When positive, no single write moves more than this many bytes.
    qint64 shortWrites = 0;

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        const auto call = static_cast<int>(writes.size());
        writes.append(length);
        if (call == failAt)
            return -1;
        if (shortWrites > 0 && length > shortWrites)
            length = shortWrites;
        return QFile::writeData(data, length);
    }
};

// A source whose reads stop delivering after `readLimit` bytes, as when the
// recording is cut while the pass reads it.
class ShrinkingFile : public QFile {
public:
    explicit ShrinkingFile(const QString& name)
        : QFile(name)
    {
    }
    qint64 readLimit = std::numeric_limits<qint64>::max();

protected:
    qint64 readData(char* data, qint64 length) override
    {
        const qint64 allowed = std::min(length, readLimit - delivered);
        if (allowed <= 0)
            return 0;
        const qint64 got = QFile::readData(data, allowed);
        if (got > 0)
            delivered += got;
        return got;
    }

private:
    qint64 delivered = 0;
};

// A source that clears the run flag when a read reaches byte `stopAt`, as a
// stop from the window or a signal that comes while a frame is converted.
class StoppingFile : public QFile {
public:
    StoppingFile(const QString& name, std::atomic<bool>& runFlag, qint64 stopAt)
        : QFile(name)
        , running(runFlag)
        , stopByte(stopAt)
    {
    }

protected:
    qint64 readData(char* data, qint64 length) override
    {
        if (pos() + length > stopByte)
            running.store(false);
        return QFile::readData(data, length);
    }

private:
    std::atomic<bool>& running;
    const qint64 stopByte;
};

// An output that keeps the records in memory, as a LAS file's body.
class MemoryOutput : public PointOutput {
public:
    QByteArray records;
    bool finished = false;

    bool open() override { return true; }
    bool append(const unsigned char* bytes, qint64 count) override
    {
        records.append(reinterpret_cast<const char*>(bytes), static_cast<int>(count * las::kPointRecordSize));
        return true;
    }
    bool takeBack(quint64 count) override
    {
        records.truncate(static_cast<int>(count) * las::kPointRecordSize);
        return true;
    }
    bool finish(const LasHeaderValues&) override { return finished = true; }
    QString errorString() const override { return {}; }
};

struct PassOutcome {
    int result = -100;
    quint64 pointCount = 0;
    // "percent@records written when it was reported".
    QStringList progress;
    QVector<qint64> writes;
};

// Runs one pass of `frames` from the open `source` into `target` at `path`.
// `stopAt` clears the run flag from inside the progress report of that value.
inline PassOutcome runPass(QFile& source, ObservedFile& target, const QString& path, const Frames& frames,
                           bool runningAtStart = true, int stopAt = -1,
                           quint32 pointLimit = std::numeric_limits<quint32>::max())
{
    static const PassBuffers buffers;
    std::atomic<bool> running{runningAtStart};
    PassOutcome outcome;
    ConversionPass conversion(
        source, buffers, running,
        [&](int percent) {
            outcome.progress << QStringLiteral("%1@%2").arg(percent).arg((target.pos() - 227) / 26);
            if (percent == stopAt)
                running.store(false);
        },
        pointLimit);
    LasOutput output(target, path, source);
    outcome.result = passResultCode(conversion.run(frames, output));
    outcome.pointCount = conversion.pointCount();
    outcome.writes = target.writes;
    target.close();
    return outcome;
}
