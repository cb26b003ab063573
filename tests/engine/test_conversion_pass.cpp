/*
 * Runs the conversion pass over synthetic recordings and checks its result code, its progress
 * values, the length of each write and the bytes left in the target. Each method ending in `_data`
 * fills a table, and the method of the same name runs once per row. IndexedRecording supplies the
 * recording together with its index, and the reference namespace supplies the expected bytes.
 * Further tests use a source that counts size queries, runs dry or clears the run flag in
 * mid-frame, and one drives the whole task. A file target ends either with a finished header or
 * with the zero placeholder followed by whole frames.
 */
#include "ConversionPass.h"
#include "KdrToLasTask.h"
#include "LasReference.h"
#include "PassHarness.h"
#include "RecordingWriter.h"
#include "TaskOnThread.h"
#include "TestFiles.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <limits>

// Test columns travel through QVariant, which needs these declarations at global scope. With the
// element types declared, Qt also accepts QVector of them, which is what the "points" and "frames"
// columns hold.
Q_DECLARE_METATYPE(FrameIndexEntry)
Q_DECLARE_METATYPE(TestPoint)

namespace {

// The largest limit the type can hold, far above the record count of any row, so rows that use it
// run without an effective limit.
constexpr quint32 kNoLimit = std::numeric_limits<quint32>::max();

// Progress as the pass must report it: floor(100 * i / n) after frame i
// whenever it exceeds the last value sent.
QStringList progressOf(int frameCount, int recordsPerFrame)
{
    QStringList out;
    // Starting at 0 means that 0 itself is not reported, and a single frame yields an empty list.
    int last = 0;
    for (int i = 0; i < frameCount; ++i) {
        // The index of the frame just done is used, not the number of frames done, so the value
        // stays below 100. With 4 frames the steps are 0, 25, 50 and 75.
        const int percent = static_cast<int>(100LL * i / frameCount);
        if (percent > last) {
            last = percent;
            // The record count includes frame i itself, because its records must be in the target
            // before the value is sent. With 4 frames of 100 records, 25 comes with i = 1 and
            // therefore with 200 records.
            out << QStringLiteral("%1@%2").arg(percent).arg((i + 1) * recordsPerFrame);
        }
    }
    return out;
}

// Writes as the pass must make them for frames of equal size: the
// placeholder, the staged records whenever a progress value is reported, a
// staging buffer is full or the pass ends, and the header when finalised.
QVector<qint64> writesOf(int frameCount, int recordsPerFrame, int framesDone, bool finalised)
{
    QVector<qint64> out{227};
    qint64 written = 0;
    // Adds the writes that bring the target from `written` to `end` records, splitting them where
    // a staging buffer fills. Calling it with an `end` already reached adds nothing, so the
    // closing call is harmless when the last frame has just reported.
    const auto writeTo = [&](qint64 end) {
        // Buffer ends lie at fixed multiples of the capacity, counted from the first record; a
        // partial write does not start a new buffer. The comparison is strict, so a buffer that
        // fills exactly at `end` is left to the final piece below and is listed once.
        for (qint64 full = (written / pass::kStagingCapacity + 1) * pass::kStagingCapacity; full < end;
             full += pass::kStagingCapacity) {
            // With 1000 frames of 100 records, 40100 are out when the buffer fills at 40329. That
            // gives a write of 229 records, then one of 771 at the next report, at 41100.
            out << (full - written) * 26;
            written = full;
        }
        if (end > written)
            out << (end - written) * 26;
        written = std::max(written, end);
    };
    int last = 0;
    for (int i = 0; i < framesDone; ++i) {
        const int percent = static_cast<int>(100LL * i / frameCount);
        if (percent > last) {
            last = percent;
            writeTo(qint64{i + 1} * recordsPerFrame);
        }
    }
    // Records staged since the last report go out when the pass ends, whether it completed or was
    // stopped.
    writeTo(qint64{framesDone} * recordsPerFrame);
    if (finalised)
        out << 227;
    return out;
}

} // namespace

// Rows of one test reuse the same file names in the temporary directory, so each row has to write
// its source afresh before it runs.
class ConversionPassTest : public QObject {
    Q_OBJECT

private slots:
    // When this check fails, QtTest skips the remaining tests, so none of them runs without a
    // directory.
    void initTestCase() { QVERIFY(dir.isValid()); }
    void convert_data();
    void convert();
    void sizeQueriedOncePerRun_data();
    void sizeQueriedOncePerRun();
    void frameShortWhileRead_data();
    void frameShortWhileRead();
    void sourceCutAfterIndexing_data();
    void sourceCutAfterIndexing();
    void stopInsideFrame_data();
    void stopInsideFrame();

private:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// Result codes in the rows: 1 is a complete pass, 0 a stop, -1 a frame that cannot be read and -3
// a reached point limit. Write lengths are in bytes: 227 for the placeholder or header, 26 for
// each record, and 100 records for each packet.
void ConversionPassTest::convert_data()
{
    QTest::addColumn<QByteArray>("recording");
    QTest::addColumn<QVector<TestPoint>>("points");
    QTest::addColumn<Frames>("frames");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<quint32>("limit");
    QTest::addColumn<int>("existingTarget");
    QTest::addColumn<int>("result");
    QTest::addColumn<quint32>("written");
    QTest::addColumn<QStringList>("progress");
    QTest::addColumn<QVector<qint64>>("writes");

    // Adds one row, with defaults for a running pass without a stop, a limit or an existing
    // target. `frames` replaces the recording's own index, so a row can pair intact bytes with a
    // wrong index, or cut bytes with the index from before the cut.
    const auto row = [](const char* name, const IndexedRecording& r, int result, quint32 written,
                        const QStringList& progress, const QVector<qint64>& writes, bool running = true,
                        int stopAt = -1, quint32 limit = kNoLimit, int existing = 0,
                        const Frames* frames = nullptr) {
        QTest::newRow(name) << r.writer.bytes() << r.writer.points() << (frames ? *frames : r.frames) << running
                            << stopAt << limit << existing << result << written << progress << writes;
    };

    {
        IndexedRecording r;
        row("no frames: empty LAS file", r, 1, 0, {}, {227, 227});
        // The run flag matters only when there is a frame to start, so an empty index still gets
        // its header.
        row("no frames, run flag clear: still complete", r, 1, 0, {}, {227, 227}, false);
    }
    {
        IndexedRecording r;
        r.repeat(3, 0);
        // A progress report with no staged records must not cause a write of length zero, so only
        // the placeholder and the header appear.
        row("frames without packets: flushes of nothing, progress steps", r, 1, 0, {"33@0", "66@0"}, {227, 227});
    }
    {
        IndexedRecording r;
        r.frame(3);
        row("one frame: no progress", r, 1, 300, {}, {227, 7800, 227});
        // The old content is longer than the result, so stale bytes would remain at the end if the
        // target were not cut.
        row("one frame over a longer existing target", r, 1, 300, {}, {227, 7800, 227}, true, -1, kNoLimit,
            100000);
    }
    {
        IndexedRecording r;
        r.repeat(4, 1);
        row("four frames: 25, 50, 75", r, 1, 400, {"25@200", "50@300", "75@400"}, writesOf(4, 100, 4, true));
        row("stopped before the first frame: placeholder only", r, 0, 0, {}, {227}, false);
        row("stopped before the first frame over a longer target", r, 0, 0, {}, {227}, false, -1, kNoLimit, 5000);
        // The flag is cleared inside the report of 25, which follows frame 1. That frame's records
        // are already written, and the stop is seen before frame 2.
        row("stop during frame 1: frames 0 and 1 kept", r, 0, 200, {"25@200"}, writesOf(4, 100, 2, false), true,
            25);
        // The report of 75 follows the last frame, so no work is left to stop and the file is
        // finalised.
        row("stop during the last frame: no effect", r, 1, 400, {"25@200", "50@300", "75@400"},
            writesOf(4, 100, 4, true), true, 75);
        // The report of 25 sends 200 records (5200 bytes). The 50 records up to the limit (1300
        // bytes) follow when the pass ends, and the header is still written.
        row("point limit 250 inside frame 2", r, -3, 250, {"25@200"}, {227, 5200, 1300, 227}, true, -1, 250);
        // The limit is reached with the last record of frame 1, and the pass ends before it
        // reports 25. Both frames therefore go out in one write of 200 * 26 = 5200 bytes.
        row("point limit 200 at the end of frame 1: no progress for it", r, -3, 200, {}, {227, 5200, 227}, true,
            -1, 200);
        row("point limit 1", r, -3, 1, {}, {227, 26, 227}, true, -1, 1);
    }
    {
        IndexedRecording r;
        r.repeat(200, 1);
        const QStringList progress = progressOf(200, 100);
        QCOMPARE(progress.first(), QStringLiteral("1@300"));
        row("200 frames: first value 1 after frame 2", r, 1, 20000, progress, writesOf(200, 100, 200, true));
    }
    {
        IndexedRecording r;
        r.repeat(1000, 1);
        const QStringList progress = progressOf(1000, 100);
        // Pins the helper itself to known values, so that a mistake in progressOf cannot quietly
        // agree with the pass. Frame 10 is the first to give 100 * 10 / 1000 = 1, and by then 11
        // frames are written.
        QCOMPARE(progress.first(), QStringLiteral("1@1100"));
        QCOMPARE(progress.last(), QStringLiteral("99@99100"));
        QCOMPARE(progress.size(), 99);
        row("1000 frames: 1 after frame 10 to 99 after frame 990", r, 1, 100000, progress,
            writesOf(1000, 100, 1000, true));
    }
    {
        IndexedRecording r;
        r.frame(403);
        // A full buffer is 1048554 / 26 = 40329 records. 403 packets make 40300, the most whole
        // packets that fit in one buffer.
        row("403 packets: one write at the frame's end", r, 1, 40300, {}, {227, 1047800, 227});
    }
    {
        IndexedRecording r;
        r.frame(404);
        // 40400 records are 71 more than a buffer holds, and 71 * 26 = 1846 bytes.
        row("404 packets: a full buffer, then the rest", r, 1, 40400, {}, {227, 1048554, 1846, 227});
        row("point limit at record 40330", r, -3, 40330, {}, {227, 1048554, 26, 227}, true, -1, 40330);
        r.frame(404);
        // Frame 0 reports no progress, so its last 71 records stay staged and frame 1 continues
        // the same buffer. After two full buffers, 80800 - 80658 = 142 records remain, which is
        // 3692 bytes.
        row("two frames of 404 packets: the second fills the buffer the first began", r, 1, 80800, {"50@80800"},
            {227, 1048554, 1048554, 3692, 227});
    }
    {
        IndexedRecording r;
        r.frame(807);
        row("807 packets: two full buffers", r, 1, 80700, {}, {227, 1048554, 1048554, 1092, 227});
    }
    {
        IndexedRecording r;
        // 1318 trailing bytes are one short of a packet, the longest tail that could not be taken
        // for another one. The next frame must be found through its index entry, not by reading on
        // from the last packet.
        r.frame(2, 1318).frame(1, 1).frame(1, 0);
        row("trailing bytes are skipped", r, 1, 400, {"33@300", "66@400"}, {227, 7800, 2600, 227});
    }

    // Index entries that a reader must never produce, or that no longer fit
    // the file: the pass checks each before reading it.
    const auto damaged = [&row](const char* name, const FrameIndexEntry& bad, int result,
                                const QStringList& progress, const QVector<qint64>& writes) {
        // Puts the bad entry behind one good frame, so each row also shows that the 100 records
        // before it are kept. A refused entry leaves the placeholder without a header; an accepted
        // one adds no records but does report 50.
        IndexedRecording r;
        r.frame(1);
        Frames frames = r.frames;
        frames.append(bad);
        row(name, r, result, 100, progress, writes, true, -1, kNoLimit, 0, &frames);
    };
    // The size of a file with one frame, which is also the first offset past its data. The first
    // frame starts at 25, and one with a single packet takes 32 + 1319 = 1351 bytes.
    const qint64 end = IndexedRecording().frame(1).writer.size();
    damaged("entry at the file size with packets", IndexedRecording::entry(end, 1351, 1), -1, {}, {227, 2600});
    // An offset equal to the file size is still in range when there is nothing to read there; one
    // byte further is refused in the next row.
    damaged("entry at the file size without packets", IndexedRecording::entry(end, 32, 0), 1, {"50@100"},
            {227, 2600, 227});
    damaged("entry beyond the file size", IndexedRecording::entry(end + 1, 32, 0), -1, {}, {227, 2600});
    damaged("entry at offset 0", IndexedRecording::entry(0, 32, 0), -1, {}, {227, 2600});
    damaged("entry at a negative offset", IndexedRecording::entry(-1, 1351, 1), -1, {}, {227, 2600});
    damaged("entry of size 0", IndexedRecording::entry(25, 0, 0), -1, {}, {227, 2600});
    damaged("entry of negative size", IndexedRecording::entry(25, -1351, 1), -1, {}, {227, 2600});
    damaged("size one byte short of the packets", IndexedRecording::entry(25, 1350, 1), -1, {}, {227, 2600});
    damaged("size beyond the file, no packets", IndexedRecording::entry(25, qint64{1} << 40, 0), 1, {"50@100"},
            {227, 2600, 227});
    {
        // offset + size is not compared with the file; only the packets must be there.
        IndexedRecording r;
        r.frame(1);
        const Frames frames{IndexedRecording::entry(25, qint64{1} << 40, 1)};
        row("size beyond the file, packets inside it", r, 1, 100, {}, {227, 2600, 227}, true, -1, kNoLimit, 0,
            &frames);
    }
    // A negative count is handled like zero packets: the entry passes and adds nothing.
    damaged("negative packet count", IndexedRecording::entry(25, 1351, -3), 1, {"50@100"}, {227, 2600, 227});
    {
        IndexedRecording r;
        r.repeat(3, 2);
        const Frames before = r.frames;
        // Leaves the last frame with its header, one whole packet and 500 bytes of the second. Not
        // even the whole packet may be converted.
        r.writer.truncate(before[2].offset + 32 + 1319 + 500);
        row("frame cut short", r, -1, 400, {"33@400"}, {227, 10400}, true, -1, kNoLimit, 0, &before);
    }
    {
        // Found short before any of its records goes out, not after the
        // first piece of it has been read and written.
        IndexedRecording r;
        r.frame(1).frame(static_cast<int>(2 * pass::kPacketsPerRead));
        const Frames before = r.frames;
        r.writer.truncate(before[1].offset + 32 + 1319 * (pass::kPacketsPerRead + 100));
        row("large frame cut short: nothing of it written", r, -1, 100, {}, {227, 2600}, true, -1, kNoLimit, 0,
            &before);
    }
}

void ConversionPassTest::convert()
{
    QFETCH(QByteArray, recording);
    QFETCH(QVector<TestPoint>, points);
    QFETCH(Frames, frames);
    QFETCH(bool, running);
    QFETCH(int, stopAt);
    QFETCH(quint32, limit);
    QFETCH(int, existingTarget);
    QFETCH(int, result);
    QFETCH(quint32, written);
    QFETCH(QStringList, progress);
    QFETCH(QVector<qint64>, writes);

    const QString sourcePath = dir.filePath(QStringLiteral("pass.kdr"));
    const QString targetPath = dir.filePath(QStringLiteral("pass.las"));
    QVERIFY(testfiles::write(sourcePath, recording));
    // Removing the file left by the previous row makes sure that a target exists beforehand only
    // where the row asks for it.
    QFile::remove(targetPath);
    if (existingTarget > 0)
        QVERIFY(testfiles::write(targetPath, QByteArray(existingTarget, '\xAB')));

    QFile source(sourcePath);
    QVERIFY(source.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    ObservedFile target;
    const PassOutcome got = runPass(source, target, targetPath, frames, running, stopAt, limit);
    source.close();

    QCOMPARE(got.result, result);
    QCOMPARE(got.progress, progress);
    QCOMPARE(got.writes, writes);
    QCOMPARE(got.pointCount, written);
    const int count = static_cast<int>(written);
    // Both a complete pass and one ended by the point limit write the real header; a stop or an
    // unreadable frame leaves the zero placeholder.
    const bool finalised = result == 1 || result == -3;
    const QByteArray expected
        = finalised ? reference::lasFile(points, 0, count) : reference::unfinishedFile(points, count);
    COMPARE_BYTES(testfiles::read(targetPath), expected);
    // The source must come through the pass unchanged.
    QCOMPARE(testfiles::read(sourcePath), recording);
}

namespace {

// A recording in memory that counts how often its size is asked for.
class SizeCountingBuffer : public QBuffer {
public:
    using QBuffer::QBuffer;
    // Mutable because size() is const and still has to count.
    mutable int sizeQueries = 0;
    qint64 size() const override
    {
        ++sizeQueries;
        return QBuffer::size();
    }
};

} // namespace

void ConversionPassTest::sizeQueriedOncePerRun_data()
{
    QTest::addColumn<int>("frameCount");
    QTest::addColumn<int>("packets");
    QTest::newRow("one empty frame") << 1 << 0;
    QTest::newRow("20000 empty frames") << 20000 << 0;
    QTest::newRow("300 frames of one packet") << 300 << 1;
}

// The recording's size is asked for once per run, however many frames it has.
void ConversionPassTest::sizeQueriedOncePerRun()
{
    QFETCH(int, frameCount);
    QFETCH(int, packets);

    IndexedRecording r;
    r.repeat(frameCount, packets);
    QByteArray bytes = r.writer.bytes();
    // QBuffer works on the given array without copying it, so `bytes` has to outlive the source.
    SizeCountingBuffer source(&bytes);
    QVERIFY(source.open(QIODevice::ReadOnly));
    // Opening the device may ask for the size as well; only queries made by the run are to count.
    source.sizeQueries = 0;

    const PassBuffers buffers;
    const std::atomic<bool> running{true};
    int lastPercent = 0;
    ConversionPass conversion(source, buffers, running, [&lastPercent](int percent) { lastPercent = percent; });
    MemoryOutput output;
    QCOMPARE(conversion.run(r.frames, output), PassResult::Done);
    QCOMPARE(source.sizeQueries, 1);
    QVERIFY(output.finished);
    QCOMPARE(conversion.pointCount(), quint32(frameCount * packets * 100));
    COMPARE_BYTES(output.records, reference::records(r.writer.points()));
    // The last report belongs to frame frameCount - 1, so both 300 and 20000 frames end at 99.
    QCOMPARE(lastPercent, frameCount > 1 ? 100 * (frameCount - 1) / frameCount : 0);
}

void ConversionPassTest::frameShortWhileRead_data()
{
    QTest::addColumn<qint64>("readLimit");
    QTest::addColumn<QVector<qint64>>("writes");

    const qint64 big = (2 * pass::kPacketsPerRead + 7) * 1319;
    // Frame 0 reports no progress, so its 100 records share the first full buffer with the start
    // of the large frame. Taking the large frame back therefore has to cut inside a write already
    // made, not just drop whole buffers.
    const QVector<qint64> fourFullBuffers{227, 1048554, 1048554, 1048554, 1048554};
    // Bytes delivered: frame 0's one packet and the start of the big frame in
    // the smallest read, then the big frame's packets a piece buffer at most
    // to a read.
    QTest::newRow("in the first read") << qint64{1319 + 1000} << QVector<qint64>{227, 2600};
    QTest::newRow("in the third read, after flushes")
        << pass::kSmallestRead + pass::kPieceBufferSize + 5000 << fourFullBuffers;
    // The limits count packet bytes only: frame 0's 1319 and then the large frame's, without the
    // 32-byte frame headers.
    QTest::newRow("one byte before the frame's end") << 1319 + big - 1 << fourFullBuffers;
}

// The recording shrinks while a large frame is read: the frame's records
// that already went out are taken back, so the target ends with whole frames.
void ConversionPassTest::frameShortWhileRead()
{
    QFETCH(qint64, readLimit);
    QFETCH(QVector<qint64>, writes);

    IndexedRecording r;
    r.frame(1).frame(static_cast<int>(2 * pass::kPacketsPerRead + 7)).frame(1);
    const QString sourcePath = path(QStringLiteral("shrink.kdr"));
    const QString targetPath = path(QStringLiteral("shrink.las"));
    QVERIFY(r.writer.writeTo(sourcePath));
    ShrinkingFile source(sourcePath);
    source.readLimit = readLimit;
    // Unbuffered, so that QIODevice reads nothing ahead and the limit applies to the reads the
    // pass itself asks for.
    QVERIFY(source.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    ObservedFile target;
    const PassOutcome got = runPass(source, target, targetPath, r.frames);
    source.close();

    QCOMPARE(got.result, -1);
    QCOMPARE(got.writes, writes);
    // The count has to go back together with the file, to the 100 records of frame 0.
    QCOMPARE(got.pointCount, 100u);
    COMPARE_BYTES(testfiles::read(targetPath), reference::unfinishedFile(r.writer.points(), 100));
    QCOMPARE(testfiles::read(sourcePath), r.writer.bytes());
}

void ConversionPassTest::sourceCutAfterIndexing_data()
{
    QTest::addColumn<int>("cutFrame");
    QTest::addColumn<int>("cutInto");
    QTest::addColumn<int>("records");

    // Frames: 1 packet, 2 packets and 600 unused bytes, 1 packet.
    QTest::newRow("whole file gone") << 0 << -25 << 0;
    QTest::newRow("at the start of frame 1") << 1 << 0 << 100;
    QTest::newRow("inside frame 1's header") << 1 << 20 << 100;
    QTest::newRow("inside frame 1's second packet") << 1 << 32 + 1319 + 700 << 100;
    // Both packets of frame 1 lie before this cut, so the frame still counts as whole and its 200
    // records are kept.
    QTest::newRow("inside frame 1's unused bytes") << 1 << 32 + 2 * 1319 + 300 << 300;
    QTest::newRow("at the start of frame 2") << 2 << 0 << 300;
}

// Cut between indexing and conversion: the frames before the cut are kept,
// nothing of the first frame that no longer fits.
void ConversionPassTest::sourceCutAfterIndexing()
{
    QFETCH(int, cutFrame);
    QFETCH(int, cutInto);
    QFETCH(int, records);

    IndexedRecording r;
    r.frame(1).frame(2, 600).frame(1);
    const QString sourcePath = path(QStringLiteral("cut.kdr"));
    const QString targetPath = path(QStringLiteral("cut.las"));
    QVERIFY(r.writer.writeTo(sourcePath));

    // The progress value 5 comes between indexing and the pass.
    const qint64 cut = r.frames[cutFrame].offset + cutInto;
    KdrToLasTask task;
    task.SetSourceFile(sourcePath);
    task.SetDstFile(targetPath);
    // A functor connected without a context object runs directly in the emitting thread, so the
    // file is already cut when the emitting call returns. A queued call could come after the pass
    // has started reading.
    QObject::connect(&task, &KdrToLasTask::MsgConvertPercent, [&](int value) {
        if (value == 5)
            QFile::resize(sourcePath, cut);
    });
    const QStringList events = eventLines(runTask(task));
    QCOMPARE(events.mid(events.size() - 2),
             (QStringList{QStringLiteral("progress -1"), QStringLiteral("outcome 4")}));
    COMPARE_BYTES(testfiles::read(targetPath), reference::unfinishedFile(r.writer.points(), records));
    QCOMPARE(testfiles::read(sourcePath), r.writer.bytes().left(static_cast<int>(cut)));
}

void ConversionPassTest::stopInsideFrame_data()
{
    QTest::addColumn<QVector<int>>("packets");
    QTest::addColumn<int>("stopFrame");
    QTest::addColumn<int>("records");

    // A frame of many staging buffers, stopped in its third read: the frame's
    // records that went out before the stop was seen are taken back.
    const int large = static_cast<int>(8 * pass::kPacketsPerRead);
    QTest::newRow("in the first frame: the placeholder only") << QVector<int>{large} << 0 << 0;
    // Unlike a stop in the last frame's progress report, this one comes before the frame is
    // complete, so the pass must not finalise.
    QTest::newRow("in the last frame: the frames before it") << QVector<int>{1, 2, large} << 2 << 300;
    QTest::newRow("in a frame with frames behind it") << QVector<int>{1, large, 1} << 1 << 100;
}

// A stop requested while a large frame is converted ends the pass inside that
// frame: the target holds the placeholder and the frames before it.
void ConversionPassTest::stopInsideFrame()
{
    QFETCH(QVector<int>, packets);
    QFETCH(int, stopFrame);
    QFETCH(int, records);

    IndexedRecording r;
    for (int p : packets)
        r.frame(p);
    const QString sourcePath = path(QStringLiteral("stop.kdr"));
    const QString targetPath = path(QStringLiteral("stop.las"));
    QVERIFY(r.writer.writeTo(sourcePath));
    std::atomic<bool> running{true};
    // Two reads of kPacketsPerRead packets end one byte before this position, so the flag stays
    // set through them and is cleared as the third read begins.
    const qint64 stopAt = r.frames[stopFrame].offset + 32 + qint64{1319} * 2 * pass::kPacketsPerRead + 1;
    StoppingFile source(sourcePath, running, stopAt);
    QVERIFY(source.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QFile target;

    static const PassBuffers buffers;
    ConversionPass conversion(source, buffers, running, [](int) {});
    LasOutput output(target, targetPath, source);
    const PassResult result = conversion.run(r.frames, output);
    // Closing flushes what the QFile still holds, which has to happen before the target is read
    // back through its path.
    target.close();
    source.close();

    QCOMPARE(passResultCode(result), 0);
    QCOMPARE(conversion.pointCount(), quint32(records));
    COMPARE_BYTES(testfiles::read(targetPath), reference::unfinishedFile(r.writer.points(), records));
}

// Runs on a QCoreApplication, so no display is needed. The moc include that follows is required
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(ConversionPassTest)
#include "test_conversion_pass.moc"
