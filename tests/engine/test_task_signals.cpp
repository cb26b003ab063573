/*
 * Runs the conversion task on a worker thread and checks the order of its progress and outcome
 * signals together with the bytes left in the target. Data rows cover refused, complete, damaged
 * and stopped runs; the bodies write the input, start the worker, wait for the outcome count and
 * only then read the recorded events. The pacer holds the worker at a chosen report or while idle,
 * which puts a stop request at a known moment. Several tests end with another conversion on the
 * same task, to show that no state is left over.
 */
#include "KdrToLasTask.h"
#include "LasReference.h"
#include "RecordingWriter.h"
#include "TaskOnThread.h"
#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Builds the expected event lines with the outcome last: progress({5, 25}, 0) gives "progress 5",
// "progress 25", "outcome 0". The wording must match what eventLines produces, as the lists are
// compared as text.
QStringList progress(std::initializer_list<int> values, int outcome)
{
    QStringList out;
    for (const int v : values)
        out << QStringLiteral("progress %1").arg(v);
    out << QStringLiteral("outcome %1").arg(outcome);
    return out;
}

// What the process has open, as paths.
QStringList openFiles()
{
    QStringList paths;
#ifdef Q_OS_LINUX
    // Each entry is a link named after a descriptor. The System filter keeps links whose target is
    // no ordinary path, such as pipes and sockets.
    const QFileInfoList fds = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System);
    for (const QFileInfo& fd : fds) {
        // The canonical path is empty for a target that does not exist in the file system, which
        // drops pipes and sockets from the list.
        const QString file = QFileInfo(fd.symLinkTarget()).canonicalFilePath();
        if (!file.isEmpty())
            paths << file;
    }
#endif
    return paths;
}

// One packet per frame, which the expectations below count as 100 records, so four frames make
// 400.
RecordingWriter frames(int count)
{
    RecordingWriter w(2);
    for (int i = 0; i < count; ++i)
        w.addFrame(1);
    return w;
}

} // namespace

class TaskSignalsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sequences_data();
    void sequences();
    void twoStartsInARow();
    void stopDuringRun_data();
    void stopDuringRun();
    void stopOutsideRun_data();
    void stopOutsideRun();

private:
    QString path(const QString& name) const { return dir.filePath(name); }
    // Shared by all tests of the class, so files from one row are still there in the next unless
    // the test removes them.
    QTemporaryDir dir;
    RecordingWriter good = frames(4);
    QString goodPath;
};

// Qt Test runs this before the test functions and skips them if it fails, so they can rely on the
// good recording being on disk.
void TaskSignalsTest::initTestCase()
{
    QVERIFY(dir.isValid());
    goodPath = path(QStringLiteral("good.kdr"));
    QVERIFY(good.writeTo(goodPath));
}

void TaskSignalsTest::sequences_data()
{
    // An empty source or target stands for a path never chosen. A null recording means that no
    // source file is written.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QByteArray>("recording");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("expected");
    // What the target must hold afterwards; null when there is nothing to check.
    QTest::addColumn<QByteArray>("output");

    const QString las = QStringLiteral("out.las");
    QTest::newRow("no source chosen") << QString() << QByteArray() << las << progress({}, 1) << QByteArray();
    QTest::newRow("source missing") << QStringLiteral("missing.kdr") << QByteArray() << las << progress({}, 1)
                                    << QByteArray();
    QTest::newRow("not a recording") << QStringLiteral("text.kdr") << QByteArray("just some text\n") << las
                                     << progress({}, 3) << QByteArray();
    // The explicit length of 11 takes in the terminating zero byte after the ten characters.
    QTest::newRow("cut in the file header")
        << QStringLiteral("cut.kdr") << QByteArray("ardun_tech", 11) << las << progress({}, 3) << QByteArray();

    const RecordingWriter none(1);
    QTest::newRow("complete, no frames")
        << QStringLiteral("none.kdr") << none.bytes() << las << progress({5}, 0) << reference::lasFile({});
    const RecordingWriter one = frames(1);
    QTest::newRow("complete, one frame")
        << QStringLiteral("one.kdr") << one.bytes() << las << progress({5}, 0) << reference::lasFile(one.points());
    const RecordingWriter four = frames(4);
    // After the 5 for indexing, the report for frame i of n is i * 100 / n, and the first frame
    // adds none: 1 * 100 / 4 = 25, then 50 and 75.
    QTest::newRow("complete, four frames") << QStringLiteral("four.kdr") << four.bytes() << las
                                           << progress({5, 25, 50, 75}, 0) << reference::lasFile(four.points());

    // The 5 comes before the failure because the source is indexed before the target is opened.
    QTest::newRow("no target chosen") << QStringLiteral("four.kdr") << four.bytes() << QString()
                                      << progress({5, -1}, 2) << QByteArray();
    QTest::newRow("target folder missing")
        << QStringLiteral("four.kdr") << four.bytes() << QStringLiteral("no/such/folder/out.las")
        << progress({5, -1}, 2) << QByteArray();
    QTest::newRow("target is a folder") << QStringLiteral("four.kdr") << four.bytes() << QStringLiteral(".")
                                        << progress({5, -1}, 2) << QByteArray();

    {
        // An index entry at offset 0 passes the reader and fails the pass.
        RecordingWriter w(0);
        w.addRawFrame(0, 1351, 1, 1351 - 57);
        w.addFrame(1);
        // The target was already created, so it holds the zeroed header and no records.
        QTest::newRow("damaged first frame")
            << QStringLiteral("damaged0.kdr") << w.bytes() << las << progress({5, -1}, 4) << QByteArray(227, '\0');
    }
    {
        RecordingWriter w = frames(4);
        const qint64 p = w.size();
        w.addRawFrame(0, p + 32, static_cast<std::uint64_t>(p / 1319), 0);
        // Four frames of 100 records precede the damage. With five frames the reports are 20, 40
        // and 60, and -1 takes the place of the 80 that would follow the fifth.
        QTest::newRow("damaged fifth frame")
            << QStringLiteral("damaged4.kdr") << w.bytes() << las << progress({5, 20, 40, 60, -1}, 4)
            << reference::unfinishedFile(w.points(), 400);
    }
}

// Each run type gives its own signal sequence; afterwards the same task
// converts a good recording as if nothing had happened.
void TaskSignalsTest::sequences()
{
    QFETCH(QString, source);
    QFETCH(QByteArray, recording);
    QFETCH(QString, target);
    QFETCH(QStringList, expected);
    QFETCH(QByteArray, output);

    // An empty name must stay empty, because joining it to the directory would name the directory
    // itself.
    const QString sourcePath = source.isEmpty() ? QString() : path(source);
    // Tests for null, not for empty, so that the missing source really is missing.
    if (!recording.isNull())
        QVERIFY(testfiles::write(sourcePath, recording));
    const QString targetPath = target.isEmpty() ? QString()
        : target == QLatin1String(".")          ? dir.path()
                                                : path(target);
    // Most rows share out.las; a file left by an earlier row would break the check below that
    // refused sources create no target. The directory itself must not be removed.
    if (!targetPath.isEmpty() && targetPath != dir.path())
        QFile::remove(targetPath);

    TaskOnThread worker(sourcePath, targetPath);
    worker.start();
    QVERIFY(worker.awaitOutcomes(1));
    QCOMPARE(eventLines(worker.recorder.received), expected);
    if (!output.isNull())
        COMPARE_BYTES(testfiles::read(targetPath), output);
    // These outcomes are decided before the target is opened, so it must not exist.
    if (expected.last() == QLatin1String("outcome 1") || expected.last() == QLatin1String("outcome 3"))
        QVERIFY(!QFile::exists(targetPath));
    if (!recording.isNull())
        QCOMPARE(testfiles::read(sourcePath), recording);
    // Both files are closed once the run has returned.
    QVERIFY(worker.holdIdle());
    // Listed while the worker is held idle, so nothing is being opened or closed meanwhile. The
    // release must follow, or the next start would not be taken up.
    const QStringList stillOpen = openFiles();
    worker.pacer.release();
    for (const QString& file : {sourcePath, targetPath}) {
        // Compared in canonical form, as openFiles lists resolved paths. A file that does not
        // exist gives an empty string and cannot be open.
        const QString canonical = QFileInfo(file).canonicalFilePath();
        QVERIFY2(canonical.isEmpty() || !stillOpen.contains(canonical), qPrintable(file));
    }

    const QString againPath = path(QStringLiteral("again.las"));
    worker.task->SetSourceFile(goodPath);
    worker.task->SetDstFile(againPath);
    worker.start();
    QVERIFY(worker.awaitOutcomes(2));
    // The recorder keeps the events of both runs, so the first run's lines are skipped.
    QCOMPARE(eventLines(worker.recorder.received).mid(expected.size()), progress({5, 25, 50, 75}, 0));
    COMPARE_BYTES(testfiles::read(againPath), reference::lasFile(good.points()));
    QCOMPARE(testfiles::read(goodPath), good.bytes());
}

// The second request waits in the worker's queue and runs the same pair again.
void TaskSignalsTest::twoStartsInARow()
{
    const QString target = path(QStringLiteral("twice.las"));
    TaskOnThread worker(goodPath, target);
    worker.start();
    worker.start();
    QVERIFY(worker.awaitOutcomes(2));
    QCOMPARE(eventLines(worker.recorder.received), progress({5, 25, 50, 75}, 0) + progress({5, 25, 50, 75}, 0));
    // Both runs write the same target; the bytes of a single conversion show that the second
    // replaced the first and did not append.
    COMPARE_BYTES(testfiles::read(target), reference::lasFile(good.points()));
    QCOMPARE(testfiles::read(goodPath), good.bytes());
}

void TaskSignalsTest::stopDuringRun_data()
{
    // The progress report (0 is the 5 after indexing) during which the stop comes.
    QTest::addColumn<int>("stopAt");
    QTest::addColumn<QStringList>("expected");
    // Records in the target: whole frames before the stop (then not finalised),
    // or every record of a complete file.
    QTest::addColumn<int>("records");

    QTest::newRow("after indexing: placeholder only") << 0 << progress({5}, 6) << 0;
    // The report of 10 comes once frames 0 and 1 are written, hence 2 * 100 records; the stop
    // takes effect before frame 2.
    QTest::newRow("after frame 1") << 1 << progress({5, 10}, 6) << 200;
    QTest::newRow("after frame 5") << 5 << progress({5, 10, 20, 30, 40, 50}, 6) << 600;
    // The last frame is already converted at this report, so no frame is left for the stop to
    // prevent and the file is finalised.
    QTest::newRow("during the last frame: too late")
        << 9 << progress({5, 10, 20, 30, 40, 50, 60, 70, 80, 90}, 0) << 1000;
}

void TaskSignalsTest::stopDuringRun()
{
    QFETCH(int, stopAt);
    QFETCH(QStringList, expected);
    QFETCH(int, records);

    const RecordingWriter ten = frames(10);
    const QString source = path(QStringLiteral("ten.kdr"));
    const QString target = path(QStringLiteral("ten.las"));
    QVERIFY(ten.writeTo(source));

    TaskOnThread worker(source, target);
    // Must be set before the start, or the worker could pass the report before the hold is in
    // place.
    worker.pacer.holdAt(stopAt);
    worker.start();
    // From here the worker waits inside the report, so the stop below cannot come too early or too
    // late.
    QVERIFY(worker.pacer.awaitHeld());
    worker.task->StopConvert();
    worker.pacer.release();
    QVERIFY(worker.awaitOutcomes(1));
    QCOMPARE(eventLines(worker.recorder.received), expected);
    // A stopped run leaves its whole frames behind an unfinished header; otherwise the target must
    // be a complete file.
    const bool stopped = expected.last() == QLatin1String("outcome 6");
    COMPARE_BYTES(testfiles::read(target),
                  stopped ? reference::unfinishedFile(ten.points(), records) : reference::lasFile(ten.points()));
    QCOMPARE(testfiles::read(source), ten.bytes());

    // The next run sets the flag again and goes to the end.
    worker.start();
    QVERIFY(worker.awaitOutcomes(2));
    QCOMPARE(eventLines(worker.recorder.received).mid(expected.size()),
             progress({5, 10, 20, 30, 40, 50, 60, 70, 80, 90}, 0));
    COMPARE_BYTES(testfiles::read(target), reference::lasFile(ten.points()));
}

void TaskSignalsTest::stopOutsideRun_data()
{
    QTest::addColumn<bool>("queuedFirst");
    QTest::newRow("while idle") << false;
    QTest::newRow("after the start request, before the worker takes it") << true;
}

// The start slot sets the run flag on entry, so an earlier stop is forgotten.
void TaskSignalsTest::stopOutsideRun()
{
    QFETCH(bool, queuedFirst);

    const QString target = path(QStringLiteral("idle.las"));
    TaskOnThread worker(goodPath, target);
    if (queuedFirst) {
        // Hold the worker so that the start request is still queued when the
        // stop comes.
        QVERIFY(worker.holdIdle());
        worker.start();
        worker.task->StopConvert();
        worker.pacer.release();
    } else {
        worker.task->StopConvert();
        worker.start();
    }
    QVERIFY(worker.awaitOutcomes(1));
    // Both orders must give a full run, with no outcome 6 from the earlier stop.
    QCOMPARE(eventLines(worker.recorder.received), progress({5, 25, 50, 75}, 0));
    COMPARE_BYTES(testfiles::read(target), reference::lasFile(good.points()));
    QCOMPARE(testfiles::read(goodPath), good.bytes());
}

QTEST_GUILESS_MAIN(TaskSignalsTest)
#include "test_task_signals.moc"
