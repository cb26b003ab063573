// libFuzzer target: any bytes as a recording, through the whole engine.
#include "ConversionPass.h"
#include "KdrToLasTask.h"
#include "LasFormat.h"
#include "LasOutput.h"
#include "LasOutputChecks.h"
#include "LazOutput.h"
#include "RecordingReader.h"
#include "laz/ChunkDecompressor.h"
#include "laz/LazFile.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {})
{
    std::fprintf(stderr, "kdr-fuzz: invariant broken: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

void require(bool holds, const char* what)
{
    if (!holds)
        fail(what);
}

void requireClean(const std::string& problem, const char* what)
{
    if (!problem.empty())
        fail(what, problem);
}

// Shorter than any LAS file, so every write by the engine shows.
const QByteArray kUntouched = QByteArrayLiteral("target before the run\n");

// One signal of a run: a progress value, or the outcome when `outcome` is set.
struct Signal {
    bool outcome;
    int value;
};

// Lives for the whole fuzzing process. The task is reused by every input, as
// the window reuses its one task for every run; a fresh task per input would
// spend most of the time on its large buffers under AddressSanitizer.
struct Workspace {
    QTemporaryDir dir;
    QString source = dir.filePath(QStringLiteral("source.kdr"));
    QString target = dir.filePath(QStringLiteral("target.las"));
    QString limitedTarget = dir.filePath(QStringLiteral("limited.las"));
    PassBuffers buffers;
    QString lazTarget = dir.filePath(QStringLiteral("target.laz"));
    KdrToLasTask task;
    QVector<Signal> run;

    Workspace()
    {
        QObject::connect(&task, &KdrToLasTask::MsgConvertPercent, [this](int value) {
            run.append({false, value});
        });
        QObject::connect(&task, &KdrToLasTask::MsgConvertError, [this](int value) { run.append({true, value}); });
        task.SetSourceFile(source);
        task.SetDstFile(target);
    }
};

Workspace& workspace()
{
    static Workspace w;
    if (!w.dir.isValid())
        fail("no temporary directory");
    return w;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail("cannot write a work file");
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("a work file vanished");
    return file.readAll();
}

// Exactly one outcome, as the last signal; 5 after indexing, then rising pass
// percentages below 100, and -1 right before the failure codes 2, 4 and 5.
void checkSignals(const QVector<Signal>& run)
{
    require(!run.isEmpty() && run.last().outcome, "the run did not end with an outcome signal");
    for (int i = 0; i + 1 < static_cast<int>(run.size()); ++i)
        require(!run[i].outcome, "more than one outcome signal");
    const int code = run.last().value;
    require(code >= 0 && code <= 6, "outcome outside 0..6");
    if (code == 1 || code == 3) {
        require(run.size() == 1, "progress before a failed parse");
        return;
    }
    require(run.size() >= 2 && run[0].value == 5, "no progress 5 after indexing");
    const bool announced = code == 2 || code == 4 || code == 5;
    const int passEnd = static_cast<int>(run.size()) - (announced ? 2 : 1);
    if (announced)
        require(run[passEnd].value == -1, "no progress -1 before a failure code");
    int last = 0;
    for (int i = 1; i < passEnd; ++i) {
        require(run[i].value > last && run[i].value < 100, "pass progress not rising within 1..99");
        last = run[i].value;
    }
}

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ULL;
    return hash;
}

// Runs the task on the recording and checks the signals, the target and the
// source. Returns the target's bytes.
QByteArray convertWithTask(const QByteArray& recording, int& code)
{
    Workspace& w = workspace();
    writeFile(w.target, kUntouched);

    // The slot runs here as it would on the worker thread; the signals arrive
    // through direct connections.
    w.run.clear();
    w.task.MsgStartConvertHandle();
    checkSignals(w.run);
    code = w.run.last().value;
    // Both files are writable and nobody stops the run: only these can happen.
    require(code == 0 || code == 3 || code == 4, "outcome impossible for a readable source and writable target");
    require(readFile(w.source) == recording, "the source recording changed");

    const QByteArray target = readFile(w.target);
    if (code == 3) {
        require(target == kUntouched, "target touched although the source is not a recording");
        return target;
    }
    requireClean(las_checks::checkRecords(target), "bad records");
    if (code == 0)
        requireClean(las_checks::checkFinalised(target), "bad finished header");
    else
        requireClean(las_checks::checkPlaceholder(target), "bad header after a damaged source");
    return target;
}

// Opens the recording again and reads its index, which must agree with the
// task's run.
QVector<FrameIndexEntry> reindex(QFile& source)
{
    require(source.open(QIODevice::ReadOnly), "cannot reopen the source");
    qint32 deviceCount = 0;
    QList<DeviceRecord> deviceRecords;
    QVector<FrameIndexEntry> frames;
    require(readRecordingIndex(source, deviceCount, deviceRecords, frames) == IndexResult::Indexed,
            "second parse disagrees");
    return frames;
}

// Runs a pass with a point limit inside the records the task wrote, so that
// the limit ending is reached, and checks that it keeps a finalised prefix.
void convertWithLimit(const QByteArray& recording, const QByteArray& full, std::uint32_t limit)
{
    Workspace& w = workspace();
    QFile source(w.source);
    const QVector<FrameIndexEntry> frames = reindex(source);

    QFile target;
    const std::atomic<bool> running{true};
    int last = 0;
    ConversionPass pass(
        source, w.buffers, running,
        [&last](int percent) {
            require(percent > last && percent < 100, "limited pass progress not rising within 1..99");
            last = percent;
        },
        limit);
    LasOutput output(target, w.limitedTarget, source);
    require(pass.run(frames, output) == PassResult::PointLimit, "limit inside the records not reached");
    require(pass.pointCount() == limit, "limited pass counted past its limit");
    target.close();
    source.close();

    require(readFile(w.source) == recording, "the source recording changed in the limited pass");
    const QByteArray limited = readFile(w.limitedTarget);
    requireClean(las_checks::checkFinalised(limited), "bad header after the point limit");
    std::uint32_t records = 0;
    requireClean(las_checks::checkLength(limited, records), "bad length after the point limit");
    require(records == limit, "limited file does not hold exactly the limit");
    const int recordBytes = static_cast<int>(limit) * las::kPointRecordSize;
    require(limited.mid(las::kHeaderSize) == full.mid(las::kHeaderSize, recordBytes),
            "limited records are not the first records of the full run");
}

// Converts the recording again into a LAZ file, with `limit` points at most,
// on two workers, and checks it against the LAS file of the full run: the
// same result, and a complete file decodes to the first records of the LAS
// file under the same header; an unfinished one keeps its zero placeholder.
void convertToLaz(const QByteArray& recording, const QByteArray& full, int code, std::uint32_t limit)
{
    Workspace& w = workspace();
    QFile source(w.source);
    const QVector<FrameIndexEntry> frames = reindex(source);
    std::uint32_t fullRecords = 0;
    requireClean(las_checks::checkLength(full, fullRecords), "bad length");

    QFile target;
    const std::atomic<bool> running{true};
    ConversionPass pass(
        source, w.buffers, running, [](int) {}, limit);
    PassResult result = PassResult::TargetFailed;
    {
        static laz::ChunkPool pool(2);
        LazOutput output(target, w.lazTarget, source, pool);
        result = pass.run(frames, output);
    }
    target.close();
    source.close();
    require(readFile(w.source) == recording, "the source recording changed in the LAZ pass");
    const QByteArray laz = readFile(w.lazTarget);
    if (code == 4) {
        require(result == PassResult::DamagedSource, "the LAZ pass did not find the damage");
        require(laz.size() >= laz::kPreambleSize
                    && laz.left(laz::kPreambleSize) == QByteArray(laz::kPreambleSize, '\0'),
                "an unfinished LAZ file is not a zero placeholder");
        return;
    }
    const bool limited = limit <= fullRecords;
    require(result == (limited ? PassResult::PointLimit : PassResult::Done),
            "the LAZ pass ended otherwise than the LAS run");
    const std::uint32_t kept = limited ? limit : fullRecords;
    std::vector<unsigned char> records;
    require(laz::decodeLazFile(reinterpret_cast<const unsigned char*>(laz.constData()),
                               static_cast<std::size_t>(laz.size()), records),
            "the LAZ file does not decode");
    const int recordBytes = static_cast<int>(kept) * las::kPointRecordSize;
    require(QByteArray(reinterpret_cast<const char*>(records.data()), static_cast<int>(records.size()))
                == full.mid(las::kHeaderSize, recordBytes),
            "the LAZ records are not the LAS records");
    if (!limited) {
        // The header is the LAS header but for the point data offset, the VLR count and the format byte.
        for (int at = 0; at < las::kHeaderSize; ++at) {
            const bool locating = (at >= las::kPointDataOffsetField && at < las::kVlrCountField + 4)
                || at == las::kPointFormatField;
            require(locating || laz[at] == full[at], "the LAZ header differs from the LAS header");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray recording(reinterpret_cast<const char*>(data), static_cast<int>(size));
    writeFile(workspace().source, recording);

    int code = 0;
    const QByteArray full = convertWithTask(recording, code);
    if (code == 3)
        return 0;
    std::uint32_t records = 0;
    requireClean(las_checks::checkLength(full, records), "bad length");
    const auto limit = records > 0 ? static_cast<std::uint32_t>(1 + fnv1a(data, size) % records) : 0u;
    if (records > 0)
        convertWithLimit(recording, full, limit);
    convertToLaz(recording, full, code, pass::kMaxPointCount);
    if (records > 0 && code == 0)
        convertToLaz(recording, full, code, limit);
    return 0;
}
