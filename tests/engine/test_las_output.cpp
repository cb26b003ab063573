/*
 * Drives conversions into targets that fail, cut writes short, swallow bytes or are the recording
 * itself, and checks both what is reported and what is left on disk. failedWrites runs the pass
 * directly on an ObservedFile, which can fail or shorten chosen writes, so it can check the size
 * of each attempt. The other tests run a whole KdrToLasTask and compare its signals as lines of
 * text. Expected target bytes come from the reference functions, and each test ends up comparing
 * the recording with the bytes first written to it.
 */
#include "KdrToLasTask.h"
#include "LasReference.h"
#include "PassHarness.h"
#include "RecordingWriter.h"
#include "TaskOnThread.h"
#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include "FileSizeLimit.h"

#include <unistd.h>
#endif

namespace {

// The signals of a run whose target fails before the pass has sent a percentage: 5 once the
// recording is indexed, then -1, then outcome 2.
const QStringList kTargetFailed{QStringLiteral("progress 5"), QStringLiteral("progress -1"),
                                QStringLiteral("outcome 2")};

} // namespace

class LasOutputTest : public QObject {
    Q_OBJECT

private slots:
    // The other tests build their paths in this folder, so Qt Test must stop here if it could not
    // be created.
    void initTestCase() { QVERIFY(dir.isValid()); }
    void failedWrites_data();
    void failedWrites();
    void deviceTargets_data();
    void deviceTargets();
    void fileSizeLimit();
    void targetIsSource_data();
    void targetIsSource();

private:
    QString path(const QString& name) const { return dir.filePath(name); }
    // Shared by all tests and data rows, so a file left by one row is still there when the next
    // row uses the same name.
    QTemporaryDir dir;
};

void LasOutputTest::failedWrites_data()
{
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("frameCount");
    // Index of the write that fails, counted from 0 with the placeholder header as write 0; -1
    // lets them all through.
    QTest::addColumn<int>("failAt");
    QTest::addColumn<int>("shortWrites");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("progress");
    // Sizes asked for in each write, the failing one included; an empty list means they are not
    // compared.
    QTest::addColumn<QVector<qint64>>("writes");
    // Records the target holds after a failure (-1: a complete file).
    QTest::addColumn<int>("records");

    // Here -2 in the last column means the target exists but is empty.
    QTest::newRow("placeholder fails") << 1 << 4 << 0 << 0 << -2 << QStringList{} << QVector<qint64>{227} << -2;
    // Each frame is 100 records of 26 bytes, 2600 in all. Frames 0 and 1 go out together as 5200
    // bytes, so 200 records are in the file when the flush of frame 2 fails. The one progress
    // value is frame 1 of 4, 25 percent, at 200 records.
    QTest::newRow("flush of frame 2 fails")
        << 1 << 4 << 2 << 0 << -2 << QStringList{"25@200"} << QVector<qint64>{227, 5200, 2600} << 200;
    // 404 packets make 40400 records, 1050400 bytes, so the single frame needs more than one
    // flush. The first asks for 40329 whole records, 1048554 bytes, the most that fit in 1 MiB.
    QTest::newRow("flush inside a frame fails")
        << 404 << 1 << 1 << 0 << -2 << QStringList{} << QVector<qint64>{227, 1048554} << 0;
    // All 100 records are out, but the header that replaces the placeholder is not, so the file
    // still counts as unfinished.
    QTest::newRow("final header fails")
        << 1 << 1 << 2 << 0 << -2 << QStringList{} << QVector<qint64>{227, 2600, 227} << 100;
    QTest::newRow("short writes are carried on")
        << 2 << 2 << -1 << 1000 << 1 << QStringList{"50@400"} << QVector<qint64>{} << -1;
    // The 400 records need 10400 bytes and each write takes 1000, so the requests shrink by 1000
    // until write 4 fails with 3000 bytes out. That cuts record 115 after 10 bytes, so the 0
    // records given here are not compared.
    QTest::newRow("short writes, then a failure")
        << 2 << 2 << 4 << 1000 << -2 << QStringList{} << QVector<qint64>{227, 10400, 9400, 8400, 7400} << 0;
}

// Every write is checked: a failure ends the pass at once with -2 and no
// header, and a short write is continued until the bytes are out.
void LasOutputTest::failedWrites()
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
    // A missing file also reads as empty bytes, so only this check tells it from the empty target
    // that the -2 rows expect.
    QVERIFY(QFile::exists(targetPath));
    if (records == -1)
        COMPARE_BYTES(out, reference::lasFile(r.writer.points()));
    else if (records == -2)
        QCOMPARE(out, QByteArray());
    else if (shortWrites == 0)
        COMPARE_BYTES(out, reference::unfinishedFile(r.writer.points(), records));
    // Covers the rows with short writes too, whose partial contents are not compared above: the
    // LAS signature may appear only in a complete file.
    QVERIFY(!out.startsWith("LASF") || records == -1);
    QCOMPARE(testfiles::read(sourcePath), r.writer.bytes());
}

void LasOutputTest::deviceTargets_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("events");
    // /dev/full can be opened but refuses every write for lack of space, so the failure comes from
    // writing and not from opening.
    QTest::newRow("full device: writes fail") << QStringLiteral("/dev/full") << kTargetFailed;
    // With two frames the pass sends one percentage, 50 after frame 1, as frame 0 counts as 0.
    QTest::newRow("null device: writes vanish, the run completes")
        << QStringLiteral("/dev/null")
        << QStringList{QStringLiteral("progress 5"), QStringLiteral("progress 50"), QStringLiteral("outcome 0")};
}

void LasOutputTest::deviceTargets()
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
    QCOMPARE(eventLines(runTask(task)), events);
    QCOMPARE(testfiles::read(sourcePath), w.bytes());
}

// A regular file that cannot grow past a limit: writes come back short, then
// fail, as on a full disk.
void LasOutputTest::fileSizeLimit()
{
#ifdef Q_OS_UNIX
    RecordingWriter w(0);
    for (int i = 0; i < 4; ++i)
        w.addFrame(1);
    const QString sourcePath = path(QStringLiteral("limit.kdr"));
    const QString targetPath = path(QStringLiteral("limit.las"));
    QVERIFY(w.writeTo(sourcePath));

    KdrToLasTask task;
    task.SetSourceFile(sourcePath);
    task.SetDstFile(targetPath);
    QStringList events;
    {
        // Room for the 227-byte placeholder, the 100 records of frame 0 and 100 bytes more. The
        // limit object lives only for this block, so it spans the run and not the checks after it.
        const FileSizeLimit limit(227 + 2600 + 100);
        QVERIFY(limit.isSet());
        events = eventLines(runTask(task));
    }

    QCOMPARE(events, kTargetFailed);
    // The last 100 bytes are three whole records and 22 bytes of a fourth: a write cut short keeps
    // the part that fitted.
    COMPARE_BYTES(testfiles::read(targetPath),
                  reference::unfinishedFile(w.points(), 100) + reference::records(w.points(), 100, 100).left(100));
    QCOMPARE(testfiles::read(sourcePath), w.bytes());
#else
    QSKIP("needs a file size limit");
#endif
}

void LasOutputTest::targetIsSource_data()
{
    // Appended to the folder's path and a slash, except for "relative", which the test replaces
    // with a computed path.
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("refused");

    const QString name = QStringLiteral("rec.kdr");
    QTest::newRow("the same path") << name << true;
    QTest::newRow("a symbolic link to it") << QStringLiteral("link.las") << true;
    QTest::newRow("a hard link to it") << QStringLiteral("hard.las") << true;
    QTest::newRow("dir/./file") << QStringLiteral("./") + name << true;
    QTest::newRow("dir/../dir/file") << QStringLiteral("../") + QFileInfo(dir.path()).fileName() + QLatin1Char('/')
            + name << true;
    QTest::newRow("doubled slash") << QStringLiteral("/") + name << true;
    QTest::newRow("relative to the working directory") << QStringLiteral("relative") << true;
    // Same bytes in a different file, which must be accepted: the refusal may not rest on equal
    // content.
    QTest::newRow("a copy of it is another file") << QStringLiteral("copy.kdr") << false;
}

// Opening the recording itself as the target would truncate it; it is
// refused by identity before the open, whatever the spelling.
void LasOutputTest::targetIsSource()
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
        // Neither kind of link can be created over an existing name, so a leftover is removed
        // first.
        QFile::remove(targetPath);
        QVERIFY(QFile::link(sourcePath, targetPath));
    } else if (target == QLatin1String("hard.las")) {
#ifdef Q_OS_UNIX
        QFile::remove(targetPath);
        QVERIFY(::link(QFile::encodeName(sourcePath).constData(), QFile::encodeName(targetPath).constData()) == 0);
#else
        QSKIP("no hard links");
#endif
    } else if (target == QLatin1String("relative")) {
        targetPath = QDir::current().relativeFilePath(sourcePath);
        QVERIFY(QFileInfo(targetPath).isRelative());
    } else if (target == QLatin1String("copy.kdr")) {
        QVERIFY(w.writeTo(targetPath));
    }
    // Each row needs a target that is already there, or a mistyped spelling would name a new file
    // and prove nothing about identity.
    QVERIFY(QFileInfo(targetPath).exists());

    KdrToLasTask task;
    task.SetSourceFile(sourcePath);
    task.SetDstFile(targetPath);
    const QStringList events = eventLines(runTask(task));
    // Checked before the signals, so that a truncated recording is reported as such even when the
    // outcome is wrong too.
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
        // The reverse direction: following links on the target alone would not be enough, since
        // here the source is the path that needs resolving.
        KdrToLasTask viaLink;
        viaLink.SetSourceFile(targetPath);
        viaLink.SetDstFile(sourcePath);
        QCOMPARE(eventLines(runTask(viaLink)), kTargetFailed);
        QCOMPARE(testfiles::read(sourcePath), w.bytes());
    }
}

// Runs the tests without a GUI. The moc include after it is needed because the Q_OBJECT class is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(LasOutputTest)
#include "test_las_output.moc"
