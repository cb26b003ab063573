/*
 * Checks how a conversion behaves when writes fail, when the target is the recording, when a frame
 * is too large for one read and when the recording shrinks on the way. Tests that need control
 * over single reads or writes call runPass with a file object that misbehaves on demand and look
 * at its result and write sizes. The others run a whole KdrToLasTask on the test thread and
 * compare its signals. In both cases the target is then compared with bytes from the reference
 * helpers, either as a complete file or as an unfinished one that ends after whole frames.
 */
#include "ConversionPass.h"
#include "KdrToLasTask.h"
#include "LasReference.h"
#include "PassHarness.h"
#include "RecordingWriter.h"
#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>
#endif

Q_DECLARE_METATYPE(FrameIndexEntry)
Q_DECLARE_METATYPE(TestPoint)

namespace {

// One run of the task on the test thread; its signals in order.
QStringList runTask(KdrToLasTask& task)
{
    // Both lambdas hold a reference to this local list, so the connections must be cut before the
    // function returns; a later signal from the same task would otherwise write to a dead object.
    QStringList events;
    // A connection to a lambda without a context object is direct: it runs inside the emit, so the
    // lines stand in the order in which the task sent them.
    const QMetaObject::Connection a = QObject::connect(&task, &KdrToLasTask::MsgConvertPercent, [&events](int v) {
        events << QStringLiteral("progress %1").arg(v);
    });
    const QMetaObject::Connection b = QObject::connect(&task, &KdrToLasTask::MsgConvertError, [&events](int c) {
        events << QStringLiteral("outcome %1").arg(c);
    });
    // Called as a plain function, so the conversion runs here and the list is complete when the
    // call returns.
    task.MsgStartConvertHandle();
    QObject::disconnect(a);
    QObject::disconnect(b);
    return events;
}

// What a run reports when its target fails: 5 before the pass, then -1 and outcome 2. A refused
// target and a failed write look alike here.
const QStringList kTargetFailed{QStringLiteral("progress 5"), QStringLiteral("progress -1"),
                                QStringLiteral("outcome 2")};

} // namespace

class MendsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void failedWrites_data();
    void failedWrites();
    void deviceTargets_data();
    void deviceTargets();
    void fileSizeLimit();
    void targetIsSource_data();
    void targetIsSource();
    void frameOfGigabytes();
    void framesLargerThanOneRead_data();
    void framesLargerThanOneRead();
    void frameShortWhileRead_data();
    void frameShortWhileRead();
    void sourceCutAfterIndexing_data();
    void sourceCutAfterIndexing();

private:
    QString path(const QString& name) const { return dir.filePath(name); }
    // Shared by all tests and removed with the test object. Rows reuse the same file names, so
    // each row writes its recording anew.
    QTemporaryDir dir;
};

void MendsTest::failedWrites_data()
{
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("frameCount");
    // Index of the write that fails, counted from 0 with the placeholder as the first; -1 lets all
    // of them through.
    QTest::addColumn<int>("failAt");
    // The most bytes one write accepts, 0 for no such cap.
    QTest::addColumn<int>("shortWrites");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("progress");
    QTest::addColumn<QVector<qint64>>("writes");
    // Records the target holds after a failure (-1: a complete file).
    QTest::addColumn<int>("records");

    // Nothing reaches the target, which exists but is empty; the records value -2 stands for that.
    QTest::newRow("placeholder fails") << 1 << 4 << 0 << 0 << -2 << QStringList{} << QVector<qint64>{227} << -2;
    // The row expects one write of 2600 bytes for each one-packet frame, 100 records of 26 bytes.
    // Write 3 is frame 2, so the 200 records of frames 0 and 1 remain, and 25 is the last
    // progress: frame 1 of 4.
    QTest::newRow("flush of frame 2 fails")
        << 1 << 4 << 3 << 0 << -2 << QStringList{"25@200"} << QVector<qint64>{227, 2600, 2600, 2600} << 200;
    // The buffer goes out at 1048554 bytes, which is 40329 whole records and the most that fit in
    // 1 MiB. 404 packets make 1050400 bytes, just enough to force a write before the frame is
    // complete.
    QTest::newRow("flush inside a frame fails")
        << 404 << 1 << 1 << 0 << -2 << QStringList{} << QVector<qint64>{227, 1048554} << 0;
    // All 100 records are out when the closing write of the header fails, so the target keeps them
    // behind the placeholder.
    QTest::newRow("final header fails")
        << 1 << 1 << 2 << 0 << -2 << QStringList{} << QVector<qint64>{227, 2600, 227} << 100;
    // The empty list leaves the write sizes unchecked; what counts is that the finished file
    // equals the reference.
    QTest::newRow("short writes are carried on")
        << 2 << 2 << -1 << 1000 << 1 << QStringList{"50@400"} << QVector<qint64>{} << -1;
    // The first frame has 5200 bytes and loses 1000 with each write, until the request for the
    // last 2200 fails. 3000 bytes are out by then, which is 115 records and 10 bytes, so the
    // target ends inside a record.
    QTest::newRow("short writes, then a failure")
        << 2 << 2 << 4 << 1000 << -2 << QStringList{} << QVector<qint64>{227, 5200, 4200, 3200, 2200} << 0;
}

// Every write is checked: a failure ends the pass at once with -2 and no
// header, and a short write is continued until the bytes are out.
void MendsTest::failedWrites()
{
    QFETCH(int, packets);
    QFETCH(int, frameCount);
    QFETCH(int, failAt);
    QFETCH(int, shortWrites);
    QFETCH(int, result);
    QFETCH(QStringList, progress);
    QFETCH(QVector<qint64>, writes);
    QFETCH(int, records);

    IndexedRecording r;
    r.repeat(frameCount, packets);
    const QString sourcePath = path(QStringLiteral("writes.kdr"));
    const QString targetPath = path(QStringLiteral("writes.las"));
    QVERIFY(r.writer.writeTo(sourcePath));
    QFile source(sourcePath);
    // Unbuffered, so that QFile does not read ahead and the pass's own reads reach the file.
    QVERIFY(source.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    ObservedFile target;
    target.failAt = failAt;
    target.shortWrites = shortWrites;
    const PassOutcome got = runPass(source, target, targetPath, r.frames);
    source.close();

    QCOMPARE(got.result, result);
    QCOMPARE(got.progress, progress);
    if (!writes.isEmpty())
        QCOMPARE(got.writes, writes);
    const QByteArray out = testfiles::read(targetPath);
    QVERIFY(QFile::exists(targetPath));
    if (records == -1)
        COMPARE_BYTES(out, reference::lasFile(r.writer.points()));
    else if (records == -2)
        QCOMPARE(out, QByteArray());
    else if (shortWrites == 0)
        COMPARE_BYTES(out, reference::unfinishedFile(r.writer.points(), records));
    // The signature arrives with the final header. Without it no reader takes an unfinished target
    // for a LAS file.
    QVERIFY(!out.startsWith("LASF") || records == -1);
    QCOMPARE(testfiles::read(sourcePath), r.writer.bytes());
}

void MendsTest::deviceTargets_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("events");
    // The device opens but refuses every write for lack of space, so this tests the write path and
    // not the open.
    QTest::newRow("full device: writes fail") << QStringLiteral("/dev/full") << kTargetFailed;
    QTest::newRow("null device: writes vanish, the run completes")
        << QStringLiteral("/dev/null")
        << QStringList{QStringLiteral("progress 5"), QStringLiteral("progress 50"), QStringLiteral("outcome 0")};
}

void MendsTest::deviceTargets()
{
    QFETCH(QString, device);
    QFETCH(QStringList, events);

    if (!QFile::exists(device))
        QSKIP("no such device here");
    RecordingWriter w(1);
    w.addFrame(2);
    w.addFrame(3);
    const QString sourcePath = path(QStringLiteral("device.kdr"));
    QVERIFY(w.writeTo(sourcePath));

    KdrToLasTask task;
    task.SetSourceFile(sourcePath);
    task.SetDstFile(device);
    QCOMPARE(runTask(task), events);
    QCOMPARE(testfiles::read(sourcePath), w.bytes());
}

// A regular file that cannot grow past a limit: writes come back short, then
// fail, as on a full disk.
void MendsTest::fileSizeLimit()
{
#ifdef Q_OS_UNIX
    RecordingWriter w(0);
    for (int i = 0; i < 4; ++i)
        w.addFrame(1);
    const QString sourcePath = path(QStringLiteral("limit.kdr"));
    const QString targetPath = path(QStringLiteral("limit.las"));
    // The recording has to be on disk before the limit is set, as its four packets of 1319 bytes
    // are larger than the 2927 bytes allowed.
    QVERIFY(w.writeTo(sourcePath));

    KdrToLasTask task;
    task.SetSourceFile(sourcePath);
    task.SetDstFile(targetPath);
    rlimit saved{};
    QVERIFY(::getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // Starts from the saved values so that the hard limit stays as it is; an ordinary process
    // could not raise that again.
    rlimit limited = saved;
    // Header, the 100 records of one packet and 100 bytes of the next packet's records.
    limited.rlim_cur = 227 + 2600 + 100;
    // Going past the limit raises SIGXFSZ, which ends the process by default. Ignored, it leaves
    // the write to fail with an error that the task can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(::setrlimit(RLIMIT_FSIZE, &limited) == 0);
    // No check stands between this run and the restoring of the limit, since a failing one would
    // return and leave later tests unable to write larger files.
    const QStringList events = runTask(task);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(events, kTargetFailed);
    // Three whole records and 22 bytes of a fourth follow the first 100: the bytes accepted before
    // the failure stay in the target.
    COMPARE_BYTES(testfiles::read(targetPath),
                  reference::unfinishedFile(w.points(), 100) + reference::records(w.points(), 100, 100).left(100));
    QCOMPARE(testfiles::read(sourcePath), w.bytes());
#else
    QSKIP("needs a file size limit");
#endif
}

void MendsTest::targetIsSource_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("refused");

    const QString name = QStringLiteral("rec.kdr");
    QTest::newRow("the same path") << name << true;
    // link.las, hard.las, relative and copy.kdr are keys that the test looks for to prepare the
    // target; the other rows are just appended to the directory.
    QTest::newRow("a symbolic link to it") << QStringLiteral("link.las") << true;
    QTest::newRow("a hard link to it") << QStringLiteral("hard.las") << true;
    QTest::newRow("dir/./file") << QStringLiteral("./") + name << true;
    // For a directory /tmp/abc the target becomes /tmp/abc/../abc/rec.kdr.
    QTest::newRow("dir/../dir/file") << QStringLiteral("../") + QFileInfo(dir.path()).fileName() + QLatin1Char('/')
            + name << true;
    QTest::newRow("doubled slash") << QStringLiteral("/") + name << true;
    QTest::newRow("relative to the working directory") << QStringLiteral("relative") << true;
    QTest::newRow("a copy of it is another file") << QStringLiteral("copy.kdr") << false;
}

// Opening the recording itself as the target would truncate it; it is
// refused by identity before the open, whatever the spelling.
void MendsTest::targetIsSource()
{
    QFETCH(QString, target);
    QFETCH(bool, refused);

    RecordingWriter w(2);
    w.addFrame(3);
    w.addFrame(1);
    const QString sourcePath = path(QStringLiteral("rec.kdr"));
    QVERIFY(w.writeTo(sourcePath));
    QString targetPath = dir.path() + QLatin1Char('/') + target;
    if (target == QLatin1String("link.las")) {
        // Neither kind of link can be created over an existing name. Removing a symbolic link
        // leaves the file it points to alone.
        QFile::remove(targetPath);
        QVERIFY(QFile::link(sourcePath, targetPath));
    } else if (target == QLatin1String("hard.las")) {
#ifdef Q_OS_UNIX
        QFile::remove(targetPath);
        // Both names belong to one file and neither is a link to be resolved, so a comparison of
        // canonical paths would see two files.
        QVERIFY(::link(QFile::encodeName(sourcePath).constData(), QFile::encodeName(targetPath).constData()) == 0);
#else
        QSKIP("no hard links");
#endif
    } else if (target == QLatin1String("relative")) {
        targetPath = QDir::current().relativeFilePath(sourcePath);
        // relativeFilePath can return an absolute path, for instance across Windows drives, and
        // the row would then test nothing new.
        QVERIFY(QFileInfo(targetPath).isRelative());
    } else if (target == QLatin1String("copy.kdr")) {
        QVERIFY(w.writeTo(targetPath));
    }
    // Every target exists at this point, so a refusal cannot come from a missing file.
    QVERIFY(QFileInfo(targetPath).exists());

    KdrToLasTask task;
    task.SetSourceFile(sourcePath);
    task.SetDstFile(targetPath);
    const QStringList events = runTask(task);
    // Checked before the signals, so that a damaged recording is reported first.
    QCOMPARE(testfiles::read(sourcePath), w.bytes());
    if (refused) {
        QCOMPARE(events, kTargetFailed);
    } else {
        QCOMPARE(events,
                 (QStringList{QStringLiteral("progress 5"), QStringLiteral("progress 50"),
                              QStringLiteral("outcome 0")}));
        COMPARE_BYTES(testfiles::read(targetPath), reference::lasFile(w.points()));
    }

    // The recording read through a link, the target its real path.
    if (target == QLatin1String("link.las")) {
        // The roles are swapped: the source now needs resolving and the target is the plain path.
        KdrToLasTask viaLink;
        viaLink.SetSourceFile(targetPath);
        viaLink.SetDstFile(sourcePath);
        QCOMPARE(runTask(viaLink), kTargetFailed);
        QCOMPARE(testfiles::read(sourcePath), w.bytes());
    }
}

// A frame beyond 2 GiB (a sparse file here) is converted without holding it
// in memory; the point limit ends the pass after its first records.
void MendsTest::frameOfGigabytes()
{
    constexpr qint64 packets = 1700000;
    // File header of 25 bytes, frame header of 32 and the packets: 2242300057 bytes, above the
    // 2147483647 that a signed 32-bit size can hold.
    constexpr qint64 end = 25 + 32 + 1319 * packets;
    IndexedRecording r;
    r.writer.addRawFrame(25, end, packets, 0);
    r.frames.append(IndexedRecording::entry(25, end - 25, static_cast<qint32>(packets)));
    const QString sourcePath = path(QStringLiteral("huge.kdr"));
    const QString targetPath = path(QStringLiteral("huge.las"));
    QVERIFY(r.writer.writeTo(sourcePath));
    // The writer's bytes end long before this size. Extending the file leaves a hole that reads as
    // zeros and takes little disk space where sparse files are supported.
    QVERIFY(QFile::resize(sourcePath, end));

#ifdef Q_OS_UNIX
    // ru_maxrss is the highest memory use of the process so far and never falls, so the difference
    // shows growth beyond the earlier peak.
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
#endif
    QFile source(sourcePath);
    QVERIFY(source.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    ObservedFile target;
    // The last argument is the point limit: 1000 points are the first 10 of 1700000 packets.
    const PassOutcome got = runPass(source, target, targetPath, r.frames, true, -1, 1000);
    source.close();
#ifdef Q_OS_UNIX
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    // Kilobytes; a whole-frame buffer would add more than 2 GiB.
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 256 * 1024,
             qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(after.ru_maxrss - before.ru_maxrss)));
#endif

    QCOMPARE(got.result, -3);
    // The limit ends the pass with -3, yet the target is a complete file with its header. Its
    // points are default ones, as the packets come from the zeros of the hole.
    COMPARE_BYTES(testfiles::read(targetPath), reference::lasFile(QVector<TestPoint>(1000)));
    QCOMPARE(QFileInfo(sourcePath).size(), end);
    QFile check(sourcePath);
    QVERIFY(check.open(QIODevice::ReadOnly));
    // Reads back just the part that was written, since loading the whole file would take over 2
    // GiB; the size check above covers the rest.
    QCOMPARE(check.read(r.writer.size()), r.writer.bytes());
    check.close();
    QFile::remove(sourcePath);
}

void MendsTest::framesLargerThanOneRead_data()
{
    QTest::addColumn<int>("packets");
    // An int because addRow formats the names printf-style with %d. The rows sit around the piece
    // size taken from the pass, so they follow it if it changes.
    const int piece = static_cast<int>(pass::kPacketsPerRead);
    QTest::addRow("%d packets: one piece less one", piece - 1) << piece - 1;
    QTest::addRow("%d packets: exactly one piece", piece) << piece;
    QTest::addRow("%d packets: one piece and one packet", piece + 1) << piece + 1;
    // Two full pieces and a third of 7 packets.
    QTest::addRow("%d packets: two pieces and some", 2 * piece + 7) << 2 * piece + 7;
}

// A frame read in pieces converts to the same bytes as one read would give.
void MendsTest::framesLargerThanOneRead()
{
    QFETCH(int, packets);

    RecordingWriter w(1);
    w.addFrame(1);
    w.addFrame(packets, 1000);
    w.addFrame(2, 3);
    const QString sourcePath = path(QStringLiteral("big.kdr"));
    const QString targetPath = path(QStringLiteral("big.las"));
    QVERIFY(w.writeTo(sourcePath));

    KdrToLasTask task;
    task.SetSourceFile(sourcePath);
    task.SetDstFile(targetPath);
    // Progress follows frames, not reads: three frames give 1 * 100 / 3 = 33 and 2 * 100 / 3 = 66,
    // however many pieces the large one takes.
    QCOMPARE(runTask(task),
             (QStringList{QStringLiteral("progress 5"), QStringLiteral("progress 33"),
                          QStringLiteral("progress 66"), QStringLiteral("outcome 0")}));
    COMPARE_BYTES(testfiles::read(targetPath), reference::lasFile(w.points()));
    QCOMPARE(testfiles::read(sourcePath), w.bytes());
}

void MendsTest::frameShortWhileRead_data()
{
    QTest::addColumn<qint64>("readLimit");
    QTest::addColumn<QVector<qint64>>("writes");

    const qint64 piece = pass::kPacketsPerRead * 1319;
    // The large frame is read as two full pieces and one of 7 packets, so each row can stop in a
    // different piece.
    const qint64 big = (2 * pass::kPacketsPerRead + 7) * 1319;
    // Bytes delivered: frame 0's one packet, then part of the big frame.
    QTest::newRow("in the first piece") << qint64{1319 + 1000} << QVector<qint64>{227, 2600};
    // The first piece has already sent three full buffers to the target when the second comes up
    // short, so there are records to take back.
    QTest::newRow("in the second piece, after flushes")
        << 1319 + piece + 5000 << QVector<qint64>{227, 2600, 1048554, 1048554, 1048554};
    QTest::newRow("one byte before the frame's end") << 1319 + big
            - 1 << QVector<qint64>{227, 2600, 1048554, 1048554, 1048554, 1048554, 1048554, 1048554, 1048554};
}

// The recording shrinks while a large frame is read: the frame's records
// that already went out are taken back, so the target ends with whole frames.
void MendsTest::frameShortWhileRead()
{
    QFETCH(qint64, readLimit);
    QFETCH(QVector<qint64>, writes);

    IndexedRecording r;
    r.frame(1).frame(static_cast<int>(2 * pass::kPacketsPerRead + 7)).frame(1);
    const QString sourcePath = path(QStringLiteral("shrink.kdr"));
    const QString targetPath = path(QStringLiteral("shrink.las"));
    QVERIFY(r.writer.writeTo(sourcePath));
    // Stops delivering after readLimit bytes while the file on disk stays whole, which is why the
    // recording can be compared in full at the end.
    ShrinkingFile source(sourcePath);
    source.readLimit = readLimit;
    QVERIFY(source.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    ObservedFile target;
    const PassOutcome got = runPass(source, target, targetPath, r.frames);
    source.close();

    QCOMPARE(got.result, -1);
    // No second write of 227 bytes appears in any row: the header is not finished after a short
    // read.
    QCOMPARE(got.writes, writes);
    // Just frame 0's 100 records are left, however many buffers of the large frame had gone out.
    COMPARE_BYTES(testfiles::read(targetPath), reference::unfinishedFile(r.writer.points(), 100));
    QCOMPARE(testfiles::read(sourcePath), r.writer.bytes());
}

void MendsTest::sourceCutAfterIndexing_data()
{
    QTest::addColumn<int>("cutFrame");
    // Counted from the start of cutFrame. Frame 0 starts at byte 25, so -25 cuts the file to
    // nothing.
    QTest::addColumn<int>("cutInto");
    QTest::addColumn<int>("records");

    // Frames: 1 packet, 2 packets and 600 unused bytes, 1 packet.
    QTest::newRow("whole file gone") << 0 << -25 << 0;
    QTest::newRow("at the start of frame 1") << 1 << 0 << 100;
    QTest::newRow("inside frame 1's header") << 1 << 20 << 100;
    // The frame header and the first packet are still whole, but the frame counts as lost and its
    // first 100 records must not appear.
    QTest::newRow("inside frame 1's second packet") << 1 << 32 + 1319 + 700 << 100;
    // Both packets lie before the cut, so the frame is kept, 100 + 200 records, although its
    // unused tail is incomplete.
    QTest::newRow("inside frame 1's unused bytes") << 1 << 32 + 2 * 1319 + 300 << 300;
    QTest::newRow("at the start of frame 2") << 2 << 0 << 300;
}

// Cut between indexing and conversion: the frames before the cut are kept,
// nothing of the first frame that no longer fits.
void MendsTest::sourceCutAfterIndexing()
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
    // Runs inside the emit, before the task goes on, so the file is already cut when the pass
    // starts.
    QObject::connect(&task, &KdrToLasTask::MsgConvertPercent, [&](int value) {
        if (value == 5)
            QFile::resize(sourcePath, cut);
    });
    const QStringList events = runTask(task);
    // Looks at the last two lines, because the progress values before them depend on how many
    // frames were converted.
    QCOMPARE(events.mid(events.size() - 2),
             (QStringList{QStringLiteral("progress -1"), QStringLiteral("outcome 4")}));
    COMPARE_BYTES(testfiles::read(targetPath), reference::unfinishedFile(r.writer.points(), records));
    // The recording must be exactly as the cut left it.
    QCOMPARE(testfiles::read(sourcePath), r.writer.bytes().left(static_cast<int>(cut)));
}

QTEST_GUILESS_MAIN(MendsTest)
#include "test_mends.moc"
