/*
 * Tests how frames of a recording are cut into batches of records and events, and that the bytes
 * which come out match a reference. The chunks test drives a FrameChunker directly over an
 * in-memory recording, turns each batch into short text and compares that with the text in its
 * data row. The other tests run a whole pass or task on files, with frames larger than one read or
 * larger than 2 GiB. They compare the finished target with a reference file and check that the
 * source was left alone.
 */
#include "FrameChunker.h"
#include "LasReference.h"
#include "PassBuffers.h"
#include "PassHarness.h"
#include "TestFiles.h"

#include "KdrToLasTask.h"
#include "RecordingWriter.h"
#include "TaskOnThread.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

#include <limits>

namespace {

// Far above the point count of any row here, so the limit does not come into play.
constexpr quint32 kNoLimit = std::numeric_limits<quint32>::max();

// Gives each event a short form, for instance "R0+100" for 100 records from record 0. The first
// number counts within the batch's own staging buffer, so it starts again at 0 with each batch.
QString token(const PassEvent& e)
{
    switch (e.kind) {
    case PassEvent::Kind::Records:
        return QStringLiteral("R%1+%2").arg(e.first).arg(e.count);
    case PassEvent::Kind::FrameEnd:
        return QStringLiteral("F");
    case PassEvent::Kind::LimitReached:
        return QStringLiteral("L");
    case PassEvent::Kind::FrameFailsCheck:
        return QStringLiteral("X");
    case PassEvent::Kind::FrameCameShort:
        return QStringLiteral("S");
    }
    return QStringLiteral("?");
}

// A batch as its events, a run of equal events as "F*511"; batches apart by " | ".
QString describeBatch(const PassEvent* events, int count)
{
    QStringList tokens;
    // Each round swallows a whole run, and a run is at least 1, so the loop moves on. The events
    // F, F, R0+300, F, F come out as "F*2 R0+300 F*2".
    for (int i = 0; i < count;) {
        const QString t = token(events[i]);
        int run = 1;
        while (i + run < count && token(events[i + run]) == t)
            ++run;
        tokens << (run > 1 ? QStringLiteral("%1*%2").arg(t).arg(run) : t);
        i += run;
    }
    return tokens.join(QLatin1Char(' '));
}

QString repeated(const QString& batch, int times)
{
    QStringList batches;
    for (int i = 0; i < times; ++i)
        batches << batch;
    return batches.join(QStringLiteral(" | "));
}

} // namespace

class FrameChunkerTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this before the other slots and skips them if it fails, so they can rely on the
    // folder.
    void initTestCase() { QVERIFY(dir.isValid()); }
    void chunks_data();
    void chunks();
    void frameOfGigabytes();
    void framesLargerThanOneRead_data();
    void framesLargerThanOneRead();

private:
    QString path(const QString& name) const { return dir.filePath(name); }
    // Shared by all tests of the object, so the tests use different file names; the rows of
    // framesLargerThanOneRead overwrite each other's files.
    QTemporaryDir dir;
};

void FrameChunkerTest::chunks_data()
{
    QTest::addColumn<QVector<int>>("packets");
    // Bytes cut off the recording after it was indexed (reads come short),
    // and an index entry moved behind the recording's end (-1: none).
    QTest::addColumn<int>("cutBytes");
    QTest::addColumn<int>("entryBeyondEnd");
    QTest::addColumn<quint32>("limit");
    QTest::addColumn<QString>("batches");

    const QVector<int> none;
    QTest::newRow("no frame") << none << 0 << -1 << kNoLimit << QString();
    QTest::newRow("one frame of one packet")
        << QVector<int>{1} << 0 << -1 << kNoLimit << QStringLiteral("R0+100 F");
    QTest::newRow("frames share a batch")
        << QVector<int>{1, 2} << 0 << -1 << kNoLimit << QStringLiteral("R0+100 F R100+200 F");
    QTest::newRow("frames with and without records share a batch")
        << QVector<int>{0, 0, 3, 0} << 0 << -1 << kNoLimit << QStringLiteral("F*2 R0+300 F*2");
    // A batch holds 40329 records. The first frame takes 40300 of them, the second fills the last
    // 29, and its other 171 open the next batch at record 0.
    QTest::newRow("a frame split where the buffer is full")
        << QVector<int>{403, 2} << 0 << -1 << kNoLimit << QStringLiteral("R0+40300 F R40300+29 | R0+171 F");
    QTest::newRow("403 packets: one write at the frame end")
        << QVector<int>{403} << 0 << -1 << kNoLimit << QStringLiteral("R0+40300 F");
    // 404 packets are 40400 records, 71 more than the 40329 that fit. At 26 bytes each, 40329
    // records take 1048554 bytes, and one more would go past 1 MiB.
    QTest::newRow("404 packets: a full buffer, then the rest at the frame end")
        << QVector<int>{404} << 0 << -1 << kNoLimit << QStringLiteral("R0+40329 | R0+71 F");
    // Seven full batches and 36397 records make 318700, the points of 3187 packets; that is 2 *
    // 1590 + 7, so the row fits a kPacketsPerRead of 1590 and must be worked out anew if that
    // changes.
    QTest::newRow("a frame of three reads")
        << QVector<int>{2 * static_cast<int>(pass::kPacketsPerRead) + 7} << 0 << -1 << kNoLimit
        << repeated(QStringLiteral("R0+40329"), 7) + QStringLiteral(" | R0+36397 F");
    // Empty frames use up events but no record space, so here the event list ends the batch: 1023
    // + 977 = 2000.
    QTest::newRow("event list full: 2000 empty frames")
        << QVector<int>(2000, 0) << 0 << -1 << kNoLimit << QStringLiteral("F*1023 | F*977");
    // The limit cuts the second packet in half. L then stands in place of the frame end, and the
    // next frame is not reached.
    QTest::newRow("limit inside a packet")
        << QVector<int>{2, 1} << 0 << -1 << quint32{150} << QStringLiteral("R0+150 L");
    // When the limit falls exactly on a frame's last record, L is expected and no F before it.
    QTest::newRow("limit at a frame end")
        << QVector<int>{1, 1} << 0 << -1 << quint32{100} << QStringLiteral("R0+100 L");
    QTest::newRow("limit after a full buffer")
        << QVector<int>{404} << 0 << -1 << quint32{40330} << QStringLiteral("R0+40329 | R0+1 L");
    // Entry 1 is the empty frame in the middle. X ends the walk, so the good frame after it yields
    // nothing.
    QTest::newRow("entry behind the end")
        << QVector<int>{1, 0, 1} << 0 << 1 << kNoLimit << QStringLiteral("R0+100 F X");
    QTest::newRow("last frame came short")
        << QVector<int>{1, 1} << 700 << -1 << kNoLimit << QStringLiteral("R0+100 F S");
    // The first read gives 159000 records, of which three full batches take 120987. The second
    // read is one packet short, and the 38013 records still waiting are not announced; the last
    // batch is S alone.
    QTest::newRow("came short in the second read of a frame")
        << QVector<int>{static_cast<int>(pass::kPacketsPerRead) + 5} << 1319 << -1 << kNoLimit
        << QStringLiteral("R0+40329 | R0+40329 | R0+40329 | S");
}

// Frame shapes in, the batches of events out; every record the events name
// is the record of the point it stands for.
void FrameChunkerTest::chunks()
{
    QFETCH(QVector<int>, packets);
    QFETCH(int, cutBytes);
    QFETCH(int, entryBeyondEnd);
    QFETCH(quint32, limit);
    QFETCH(QString, batches);

    IndexedRecording r;
    for (int p : packets)
        r.frame(p);
    // Taken before the cut, so the chunker believes in the full length and learns of the lost
    // bytes only when a read comes short.
    const qint64 indexedSize = r.writer.size();
    if (entryBeyondEnd >= 0)
        r.frames[entryBeyondEnd].offset = indexedSize + 1;
    QByteArray bytes = r.writer.bytes();
    bytes.chop(cutBytes);
    // The QBuffer works on this byte array without copying it, so the array has to outlive the
    // chunker.
    QBuffer source(&bytes);
    QVERIFY(source.open(QIODevice::ReadOnly));

    const PassBuffers buffers;
    FrameChunker chunker(source, indexedSize, r.frames, buffers.piece(), limit);
    QStringList got;
    QByteArray records;
    // A count of 0 ends the walk. Every round reuses slot 0, so the records must be copied out
    // before the next fill overwrites them.
    for (int count; (count = chunker.fill(buffers.staging(0), buffers.events(0), pass::kEventsPerBatch)) > 0;) {
        got << describeBatch(buffers.events(0), count);
        for (int i = 0; i < count; ++i) {
            const PassEvent& e = buffers.events(0)[i];
            if (e.kind == PassEvent::Kind::Records)
                records.append(reinterpret_cast<const char*>(buffers.staging(0)) + e.first * 26,
                               static_cast<int>(e.count * 26));
        }
        // The longest row needs 8 batches, so 100 stops a walk that makes no progress without
        // getting in the way.
        QVERIFY2(got.size() < 100, "the walk does not end");
    }
    QCOMPARE(got.join(QStringLiteral(" | ")), batches);
    QVERIFY(chunker.walkEnded());
    const QVector<TestPoint>& points = r.writer.points();
    const int count = static_cast<int>(records.size() / 26);
    // A limit, a bad entry or a short read leaves fewer records than points. Those that came are
    // the first ones in order, so they are compared with the same number of reference records.
    QVERIFY(count <= points.size());
    COMPARE_BYTES(records, reference::records(points, 0, count));
}

// A frame beyond 2 GiB (a sparse file here) is converted without holding it
// in memory; the point limit ends the pass after its first records.
void FrameChunkerTest::frameOfGigabytes()
{
    constexpr qint64 packets = 1700000;
    // The packets alone take 1319 * 1700000 = 2242300000 bytes, more than the 2147483647 a signed
    // 32-bit size can hold.
    constexpr qint64 end = 25 + 32 + 1319 * packets;
    IndexedRecording r;
    r.writer.addRawFrame(25, end, packets, 0);
    r.frames.append(IndexedRecording::entry(25, end - 25, static_cast<qint32>(packets)));
    const QString sourcePath = path(QStringLiteral("huge.kdr"));
    const QString targetPath = path(QStringLiteral("huge.las"));
    QVERIFY(r.writer.writeTo(sourcePath));
    // Growing the file adds zeros without storing them, so every point reads as zero and the
    // reference below can be 1000 zeroed points.
    QVERIFY(QFile::resize(sourcePath, end));

#ifdef Q_OS_UNIX
    // ru_maxrss is the highest use so far and does not fall, so the difference shows growth past
    // the earlier peak.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
#endif
    QFile source(sourcePath);
    QVERIFY(source.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    ObservedFile target;
    const PassOutcome got = runPass(source, target, targetPath, r.frames, true, -1, 1000);
    source.close();
#ifdef Q_OS_UNIX
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // Kilobytes; a whole-frame buffer would add more than 2 GiB.
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 256 * 1024,
             qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(after.ru_maxrss - before.ru_maxrss)));
#endif

    // A pass ended by the point limit reports -3, yet the target must still be a complete file for
    // the 1000 points it took.
    QCOMPARE(got.result, -3);
    COMPARE_BYTES(testfiles::read(targetPath), reference::lasFile(QVector<TestPoint>(1000)));
    QCOMPARE(QFileInfo(sourcePath).size(), end);
    QFile check(sourcePath);
    QVERIFY(check.open(QIODevice::ReadOnly));
    // Compares just the bytes that were really written at the start, which avoids reading more
    // than 2 GiB of zeros.
    QCOMPARE(check.read(r.writer.size()), r.writer.bytes());
    check.close();
    // Frees the name and any space now instead of when the folder goes at the end of the run.
    QFile::remove(sourcePath);
}

void FrameChunkerTest::framesLargerThanOneRead_data()
{
    QTest::addColumn<int>("packets");
    // The sizes sit just below, at and just above one read, where an off-by-one in the split would
    // show, plus one that needs a third read.
    const int piece = static_cast<int>(pass::kPacketsPerRead);
    QTest::addRow("%d packets: one piece less one", piece - 1) << piece - 1;
    QTest::addRow("%d packets: exactly one piece", piece) << piece;
    QTest::addRow("%d packets: one piece and one packet", piece + 1) << piece + 1;
    QTest::addRow("%d packets: two pieces and some", 2 * piece + 7) << 2 * piece + 7;
}

// A frame read in pieces converts to the same bytes as one read would give.
void FrameChunkerTest::framesLargerThanOneRead()
{
    QFETCH(int, packets);

    RecordingWriter w(1);
    // The small frames on both sides show whether the large one leaves the position or any state
    // wrong for its neighbours.
    w.addFrame(1);
    w.addFrame(packets, 1000);
    w.addFrame(2, 3);
    const QString sourcePath = path(QStringLiteral("big.kdr"));
    const QString targetPath = path(QStringLiteral("big.las"));
    QVERIFY(w.writeTo(sourcePath));

    KdrToLasTask task;
    task.SetSourceFile(sourcePath);
    task.SetDstFile(targetPath);
    // Three frames give a step after the first and second, 100 / 3 = 33 and 200 / 3 = 66, both cut
    // to whole numbers. No 100 is expected; the outcome follows directly.
    QCOMPARE(eventLines(runTask(task)),
             (QStringList{QStringLiteral("progress 5"), QStringLiteral("progress 33"),
                          QStringLiteral("progress 66"), QStringLiteral("outcome 0")}));
    COMPARE_BYTES(testfiles::read(targetPath), reference::lasFile(w.points()));
    QCOMPARE(testfiles::read(sourcePath), w.bytes());
}

QTEST_GUILESS_MAIN(FrameChunkerTest)
#include "test_frame_chunker.moc"
