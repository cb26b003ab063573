#include "FileSizeLimit.h"
#include "KdrToLasTask.h"
#include "LasFormat.h"
#include "LittleEndian.h"
#include "NodeCheck.h"
#include "OutputOptions.h"
#include "RecordingWriter.h"
#include "TaskOnThread.h"
#include "copc/CopcHead.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

// Whole conversions into COPC targets, through the task as the window runs it
// and through the command line: every file is read by the copc package (with
// laz-perf), which walks its hierarchy, decodes every node and compares the
// multiset of points with the LAS 1.4 records of the same recording.
namespace {

const QByteArray kWkt("GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                      "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]");

enum class Recording { NoPoint, OnePacket, OneSpot, LargeSpot, Room, LargeRoom, NoReturns };

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool synthesize(const QString& path, const QStringList& options)
{
    return QProcess::execute(QStringLiteral(KDRTOLAS_SYNTH_PATH), options + QStringList{path}) == 0;
}

bool makeRecording(Recording kind, const QString& path)
{
    RecordingWriter writer(1);
    switch (kind) {
    case Recording::NoPoint:
        writer.addFrame(0);
        break;
    case Recording::OnePacket:
        writer.addFrame(1);
        break;
    case Recording::OneSpot:
        writer.addFrame(30, 0, [](std::int64_t) { return TestPoint{1.5F, -2.25F, 0.125F, 77}; });
        writer.addFrame(20, 0, [](std::int64_t) { return TestPoint{1.5F, -2.25F, 0.125F, 78}; });
        break;
    case Recording::LargeSpot:
        writer.addFrame(1000, 0, [](std::int64_t i) {
            return TestPoint{-0.5F, 3.25F, 1.0F, static_cast<std::uint8_t>(i % 251)};
        });
        writer.addFrame(1000, 0, [](std::int64_t i) {
            return TestPoint{-0.5F, 3.25F, 1.0F, static_cast<std::uint8_t>(i / 1000)};
        });
        break;
    case Recording::Room:
        return synthesize(path,
                          {QStringLiteral("--frames"), QStringLiteral("10"), QStringLiteral("--packets"),
                           QStringLiteral("300")});
    case Recording::LargeRoom:
        return synthesize(path,
                          {QStringLiteral("--frames"), QStringLiteral("20"), QStringLiteral("--packets"),
                           QStringLiteral("400"), QStringLiteral("--seed"), QStringLiteral("4")});
    case Recording::NoReturns:
        // Most points without a return: on the sensor's origin.
        return synthesize(path,
                          {QStringLiteral("--frames"), QStringLiteral("20"), QStringLiteral("--packets"),
                           QStringLiteral("400"), QStringLiteral("--max-range"), QStringLiteral("3")});
    }
    return writer.writeTo(path);
}

int runCli(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral(KDRTOLAS_CLI_PATH), QStringList{QStringLiteral("-q")} + arguments);
}

// The records of the LAS 1.4 file of the recording, as the copc check wants them.
bool writeLas14Records(const QString& recording, const QString& recordsPath)
{
    const QString las = recordsPath + QStringLiteral(".las");
    if (runCli({QStringLiteral("--las-version"), QStringLiteral("1.4"), recording, las}) != 0)
        return false;
    const QByteArray file = readAll(las);
    QFile::remove(las);
    return file.size() >= las::kFormat7.headerSize && writeAll(recordsPath, file.mid(las::kFormat7.headerSize));
}

OutputOptions copcOptions(const QString& temporaryFolder, std::size_t memoryPoints = 0)
{
    OutputOptions options;
    options.temporaryFolder = temporaryFolder;
    options.octreeMemoryPoints = memoryPoints;
    return options;
}

TaskRun runCopcTask(const QString& source, const QString& target, const OutputOptions& options)
{
    KdrToLasTask task;
    task.SetSourceFile(source);
    task.SetDstFile(target);
    task.SetOutputOptions(options);
    return runTask(task);
}

bool hasSignature(const QString& path)
{
    return readAll(path).startsWith("LASF");
}

// Names left in a folder, hidden ones too.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

QList<int> progressOf(const TaskRun& run)
{
    QList<int> values;
    for (const TaskSignal& signal : run) {
        if (!signal.outcome)
            values.append(signal.value);
    }
    return values;
}

int outcomeOf(const TaskRun& run)
{
    return run.isEmpty() || !run.last().outcome ? -100 : run.last().value;
}

} // namespace

Q_DECLARE_METATYPE(Recording)

class TestCopcConversion : public QObject {
    Q_OBJECT

private slots:
    void files_data();
    void files();
    void endsEarly_data();
    void endsEarly();
    void refusedTargets();
    void temporaryFilesFillUp();
    void batchWithCoordinateSystem();

private:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

void TestCopcConversion::files_data()
{
    QTest::addColumn<Recording>("recording");
    QTest::addColumn<bool>("viaCli");
    // The records the octree holds in memory; 0: the default.
    QTest::addColumn<int>("memoryPoints");

    QTest::newRow("no point") << Recording::NoPoint << false << 0;
    QTest::newRow("one packet") << Recording::OnePacket << true << 0;
    QTest::newRow("all points at one spot") << Recording::OneSpot << false << 0;
    QTest::newRow("kdr-synth room, command line") << Recording::Room << true << 0;
    QTest::newRow("kdr-synth room beyond the memory, spilled") << Recording::LargeRoom << false << 120000;
    // Nodes with more points on one spot than the memory holds, compressed
    // from their temporary files: the whole root, or the deepest node.
    QTest::newRow("one spot beyond the memory") << Recording::LargeSpot << false << 120000;
    QTest::newRow("points without a return beyond the memory") << Recording::NoReturns << false << 120000;
}

// Each file is read by the copc package; the progress rises from 5 to 99
// through both readings and the build; the same recording gives the same file
// whatever the memory (spilled or not) and whichever way it is converted.
void TestCopcConversion::files()
{
    QFETCH(Recording, recording);
    QFETCH(bool, viaCli);
    QFETCH(int, memoryPoints);
    const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
    const QString source = path(name + QStringLiteral(".kdr"));
    const QString target = path(name + QStringLiteral(".copc.laz"));
    const QString records = path(name + QStringLiteral(".records"));
    const QString temporary = path(name + QStringLiteral("-temporary"));
    QVERIFY(QDir().mkpath(temporary));
    QVERIFY(makeRecording(recording, source));
    QVERIFY(writeLas14Records(source, records));

    const OutputOptions options = copcOptions(temporary, static_cast<std::size_t>(memoryPoints));
    if (viaCli) {
        QCOMPARE(runCli({QStringLiteral("--temp-dir"), temporary, source, target}), 0);
    } else {
        const TaskRun run = runCopcTask(source, target, options);
        QCOMPARE(outcomeOf(run), 0);
        const QList<int> progress = progressOf(run);
        QCOMPARE(progress.first(), 5);
        QCOMPARE(progress.last(), 99);
        for (int i = 1; i < progress.size(); ++i)
            QVERIFY2(progress[i] > progress[i - 1], qPrintable(describe(run)));
    }
    QVERIFY(entriesOf(temporary).isEmpty());

    // The other way, with the default memory: the same bytes.
    const QString again = path(name + QStringLiteral("-again.copc.laz"));
    if (viaCli)
        QCOMPARE(outcomeOf(runCopcTask(source, again, copcOptions(QString()))), 0);
    else
        QCOMPARE(runCli({source, again}), 0);
    QVERIFY(readAll(again) == readAll(target));

    const NodeCheckResult check
        = runNodeCheck(QStringLiteral(KDRTOLAS_NODE), QStringLiteral(KDRTOLAS_COPC_CHECK_SCRIPT),
                       QStringLiteral(KDRTOLAS_COPC_MODULES), {target, records});
    QVERIFY2(check.ok, qPrintable(check.report));
    qInfo().noquote() << check.report;
}

void TestCopcConversion::endsEarly_data()
{
    // The first progress value of a phase: 5 to 29 the extents, 30 to 59 the
    // conversion, 60 to 99 the octree's build and write.
    QTest::addColumn<int>("phaseFrom");
    // Cut the recording to its first frame instead of stopping.
    QTest::addColumn<bool>("cut");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<Recording>("recording");

    const Recording room = Recording::LargeRoom;
    QTest::newRow("stop while reading the extents") << 6 << false << 6 << room;
    QTest::newRow("stop while converting") << 30 << false << 6 << room;
    QTest::newRow("stop while building the octree") << 60 << false << 6 << room;
    // A spot beyond the memory is one node compressed from its temporary
    // file, which takes the build's whole progress.
    QTest::newRow("stop while a node is compressed from its temporary file")
        << 80 << false << 6 << Recording::LargeSpot;
    QTest::newRow("damage while reading the extents") << 6 << true << 4 << room;
    QTest::newRow("damage while converting") << 30 << true << 4 << room;
    // The recording is read twice, never a third time.
    QTest::newRow("cut while building the octree: not read again") << 60 << true << 0 << room;
}

// A run held at a progress value of each phase, then stopped or given a cut
// recording, ends at once with the outcome of every target: no file with a
// signature, nothing left in the temporary folder. A small memory limit has
// the build spill, so that its temporary files are there to be left.
void TestCopcConversion::endsEarly()
{
    QFETCH(int, phaseFrom);
    QFETCH(bool, cut);
    QFETCH(int, outcome);
    QFETCH(Recording, recording);
    const QString source = path(QStringLiteral("held.kdr"));
    const QString target = path(QStringLiteral("held.copc.laz"));
    const QString temporary = path(QStringLiteral("held-temporary"));
    QVERIFY(QDir().mkpath(temporary));
    QVERIFY(makeRecording(recording, source));
    const OutputOptions options = copcOptions(temporary, 120000);

    // Where the phase's first value lies among a whole run's.
    const QList<int> progress = progressOf(runCopcTask(source, target, options));
    int index = 0;
    while (index < progress.size() && progress[index] < phaseFrom)
        ++index;
    QVERIFY2(index + 1 < progress.size(), "the phase sends no progress before its end");

    TaskOnThread run(source, target);
    run.task->SetOutputOptions(options);
    run.pacer.holdAt(index);
    run.start();
    QVERIFY(run.pacer.awaitHeld());
    if (cut) {
        QFile file(source);
        QVERIFY(file.resize(30000));
    } else {
        run.task->StopConvert();
    }
    run.pacer.release();
    QVERIFY(run.awaitOutcomes(1));
    const TaskRun held = run.recorder.runs().first();
    QCOMPARE(outcomeOf(held), outcome);
    QCOMPARE(hasSignature(target), outcome == 0);
    QVERIFY(entriesOf(temporary).isEmpty());
}

// A target that is the recording, under a COPC name, is refused and the
// recording left as it was; so is a temporary folder that cannot take files,
// before the recording is read.
void TestCopcConversion::refusedTargets()
{
    const QString source = path(QStringLiteral("itself.copc.laz"));
    QVERIFY(makeRecording(Recording::OnePacket, source));
    const QByteArray before = readAll(source);
    TaskRun run = runCopcTask(source, path(QStringLiteral("./itself.copc.laz")), copcOptions(QString()));
    QCOMPARE(
        eventLines(run),
        (QStringList{QStringLiteral("progress 5"), QStringLiteral("progress -1"), QStringLiteral("outcome 2")}));
    QCOMPARE(readAll(source), before);

    const QString target = path(QStringLiteral("nowhere.copc.laz"));
    KdrToLasTask task;
    task.SetSourceFile(source);
    task.SetDstFile(target);
    task.SetOutputOptions(copcOptions(path(QStringLiteral("missing-folder"))));
    run = runTask(task);
    QCOMPARE(outcomeOf(run), 2);
    QVERIFY2(task.FailureReason().contains(QStringLiteral("No such file or directory")),
             qPrintable(task.FailureReason()));
    QVERIFY(!hasSignature(target));
}

// Temporary files that cannot grow (a file size limit in place of a full
// disk) fail the run with the system's reason, and leave no signature.
void TestCopcConversion::temporaryFilesFillUp()
{
    const QString source = path(QStringLiteral("full.kdr"));
    const QString target = path(QStringLiteral("full.copc.laz"));
    QVERIFY(makeRecording(Recording::LargeRoom, source));
    KdrToLasTask task;
    task.SetSourceFile(source);
    task.SetDstFile(target);
    task.SetOutputOptions(copcOptions(path(QString()), 120000));
    TaskRun run;
    {
        const FileSizeLimit limit(1 << 20);
        QVERIFY(limit.isSet());
        run = runTask(task);
    }
    QCOMPARE(outcomeOf(run), 2);
    QVERIFY2(task.FailureReason().contains(QStringLiteral("File too large")), qPrintable(task.FailureReason()));
    QVERIFY(!hasSignature(target));
    // No node was written, only the zero head: the temporary files, not the
    // target, grew too large.
    QCOMPARE(QFileInfo(target).size(), qint64{copc::kHeadSize});
}

// A batch with --copc names its targets NAME.copc.laz; --crs puts the WKT
// record behind the laszip VLR, the info VLR staying first.
void TestCopcConversion::batchWithCoordinateSystem()
{
    const QString out = path(QStringLiteral("batch"));
    const QString temporary = path(QStringLiteral("batch-temporary"));
    QVERIFY(QDir().mkpath(out) && QDir().mkpath(temporary));
    const QStringList names{QStringLiteral("first"), QStringLiteral("second")};
    QStringList sources;
    QStringList pairs;
    for (const QString& name : names) {
        sources << path(name + QStringLiteral(".KDR"));
        QVERIFY(synthesize(sources.last(),
                           {QStringLiteral("--frames"), QStringLiteral("3"), QStringLiteral("--seed"),
                            QString::number(sources.size())}));
        pairs << QDir(out).filePath(name + QStringLiteral(".copc.laz")) << path(name + QStringLiteral(".records"));
        QVERIFY(writeLas14Records(sources.last(), pairs.last()));
    }
    QCOMPARE(runCli(QStringList{QStringLiteral("--copc"), QStringLiteral("--crs"), QString::fromLatin1(kWkt),
                                QStringLiteral("--temp-dir"), temporary, QStringLiteral("-j"), QStringLiteral("2"),
                                QStringLiteral("-o"), out}
                    + sources),
             0);
    QCOMPARE(entriesOf(out), (QStringList{QStringLiteral("first.copc.laz"), QStringLiteral("second.copc.laz")}));
    QVERIFY(entriesOf(temporary).isEmpty());
    for (int i = 0; i < pairs.size(); i += 2) {
        const QByteArray file = readAll(pairs[i]);
        QCOMPARE(le::loadU32(reinterpret_cast<const unsigned char*>(file.constData()) + las::kVlrCountField), 3U);
        const QByteArray wktRecord = file.mid(copc::kPointDataOffset, las::kVlrHeaderSize + kWkt.size() + 1);
        QVERIFY(wktRecord.mid(las::kVlrUserIdField).startsWith(las::kProjectionUserId));
        QCOMPARE(wktRecord.mid(las::kVlrHeaderSize), kWkt + '\0');
    }
    const NodeCheckResult check
        = runNodeCheck(QStringLiteral(KDRTOLAS_NODE), QStringLiteral(KDRTOLAS_COPC_CHECK_SCRIPT),
                       QStringLiteral(KDRTOLAS_COPC_MODULES), pairs);
    QVERIFY2(check.ok, qPrintable(check.report));
}

QTEST_GUILESS_MAIN(TestCopcConversion)
#include "test_copc_conversion.moc"
