// Conversions with --moving through kdrtolas-cli, checked with the copc
// package (LAZ through its laz-perf), and the task's stops and damage with it.

#include "NodeCheck.h"
#include "RecordingWriter.h"
#include "TaskOnThread.h"
#include "VerifyEach.h"

#include "KdrFormat.h"
#include "LittleEndian.h"
#include "OutputOptions.h"
#include "RecordingReader.h"
#include "motion/MarkRecording.h"
#include "motion/MotionModel.h"
#include "motion/StudyRecording.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <array>
#include <vector>

namespace {

constexpr int kHeaderSize = 227;
constexpr int kRecordSize = 26;
constexpr int kDumpSize = 13;

// Whether record `a` of 26 bytes equals record `b`, the withheld flag (bit 7 of byte 15) left aside.
bool sameRecordButFlag(const char* a, const char* b)
{
    return std::equal(a, a + 15, b) && (a[15] & 0x7F) == (b[15] & 0x7F)
        && std::equal(a + 16, a + kRecordSize, b + 16);
}

struct CliRun {
    int status = -1;
    QString errors;
    QString output;
};

CliRun runCli(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(KDRTOLAS_CLI_PATH), arguments);
    CliRun run;
    if (!process.waitForFinished(120000))
        return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.errors = QString::fromUtf8(process.readAllStandardError());
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    return run;
}

// The bytes this process and the children it has waited for have read so
// far, as Linux counts them (rchar), or -1 where it does not.
qint64 bytesReadSoFar()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

// A run of the command-line tool, and the bytes it read.
CliRun runCliCountingReads(const QStringList& arguments, qint64& bytesRead);

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The model's flag of every point of the recording, as the engine judges it.
std::vector<unsigned char> movingFlags(const QString& recordingPath)
{
    QFile recording(recordingPath);
    qint32 deviceCount = 0;
    QList<DeviceRecord> devices;
    QVector<FrameIndexEntry> frames;
    std::vector<unsigned char> flags;
    if (!recording.open(QIODevice::ReadOnly)
        || readRecordingIndex(recording, deviceCount, devices, frames) != IndexResult::Indexed)
        return flags;
    motion::MotionModel model(frames.size(), motion::pointsFrom(frames, 0));
    motion::markRecording(recording, frames, model, [&flags](const unsigned char* f, qint64 count) {
        flags.insert(flags.end(), f, f + count);
    });
    return flags;
}

// X, Y and Z of each record of a LAS 1.2 file, 12 bytes each.
QByteArray coordinatesOf(const QByteArray& las)
{
    QByteArray xyz;
    for (qint64 at = kHeaderSize; at + kRecordSize <= las.size(); at += kRecordSize)
        xyz.append(las.constData() + at, 12);
    return xyz;
}

struct Dump {
    QJsonObject header;
    QByteArray points;
    QString report;
};

// What the copc package reads from a LAS or LAZ file.
Dump readWithCopc(const QString& file)
{
    Dump dump;
    const QString out = file + QStringLiteral(".dump");
    const NodeCheckResult result
        = runNodeCheck(QStringLiteral(KDRTOLAS_NODE), QStringLiteral(KDRTOLAS_DUMP_SCRIPT),
                       QStringLiteral(KDRTOLAS_COPC_MODULES), {file, out});
    dump.report = result.report;
    if (!result.ok)
        return dump;
    dump.header = QJsonDocument::fromJson(result.report.toUtf8()).object();
    dump.points = readAll(out);
    QFile::remove(out);
    return dump;
}

} // namespace

class MovingConversionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void conversions_data();
    void conversions();
    void batch();
    void info_data();
    void info();
    void stopsAndDamage_data();
    void stopsAndDamage();
    void failures_data();
    void failures();
    void frameShapes_data();
    void frameShapes();
    void copc_data();
    void copc();

private:
    // The recording of kdr-synth with `options`, made once, with its ground truth.
    QString scene(const QStringList& options);
    // A copy of the scene with two walkers, named `name` in the scratch
    // folder, for a test that changes or reads it; empty if it cannot be made.
    QString copyOfWalkers(const QString& name);

    QTemporaryDir scratch;
    QHash<QString, QString> scenes;
};

void MovingConversionTest::initTestCase()
{
    QVERIFY(scratch.isValid());
}

QString MovingConversionTest::scene(const QStringList& options)
{
    const QString key = options.join(QLatin1Char(' '));
    if (scenes.contains(key))
        return scenes.value(key);
    const QString path = scratch.filePath(QStringLiteral("scene%1.kdr").arg(scenes.size()));
    const QStringList arguments
        = options + QStringList{QStringLiteral("--truth"), path + QStringLiteral(".truth"), path};
    if (QProcess::execute(QStringLiteral(KDRTOLAS_SYNTH_PATH), arguments) != 0)
        return {};
    scenes.insert(key, path);
    return path;
}

namespace {

// Scenes of 600,000 points: enough frames to tell, small enough to decode.
QStringList sceneOptions(const QStringList& movers, int frames = 200)
{
    return QStringList{QStringLiteral("--frames"), QString::number(frames), QStringLiteral("--packets"),
                       QStringLiteral("30")}
    + movers;
}

CliRun runCliCountingReads(const QStringList& arguments, qint64& bytesRead)
{
    const qint64 before = bytesReadSoFar();
    const CliRun run = runCli(arguments);
    const qint64 after = bytesReadSoFar();
    bytesRead = before < 0 || after < 0 ? -1 : after - before;
    return run;
}

} // namespace

QString MovingConversionTest::copyOfWalkers(const QString& name)
{
    const QString original = scene(sceneOptions({QStringLiteral("--walkers"), QStringLiteral("2")}));
    const QString copy = scratch.filePath(name);
    QFile::remove(copy);
    return !original.isEmpty() && QFile::copy(original, copy) ? copy : QString();
}

void MovingConversionTest::conversions_data()
{
    QTest::addColumn<QStringList>("synth");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("extension");
    // Nothing moves or nothing can be told: the file is that of a plain
    // conversion, byte for byte.
    QTest::addColumn<bool>("asPlain");

    const QStringList still = sceneOptions({});
    const QStringList oneFrame = sceneOptions({QStringLiteral("--walkers"), QStringLiteral("3")}, 1);
    const QString withhold = QStringLiteral("withhold");
    const QString drop = QStringLiteral("drop");
    const QString v12 = QStringLiteral("1.2");
    const QString v14 = QStringLiteral("1.4");
    const QString las = QStringLiteral("las");
    const QString laz = QStringLiteral("laz");
    QTest::newRow("no motion, withhold, LAS") << still << withhold << v12 << las << true;
    QTest::newRow("no motion, drop, LAZ") << still << drop << v12 << laz << true;
    QTest::newRow("no motion, drop, LAS 1.4") << still << drop << v14 << las << true;
    QTest::newRow("no motion, withhold, LAZ 1.4") << still << withhold << v14 << laz << true;
    QTest::newRow("one frame, drop, LAS") << oneFrame << drop << v12 << las << true;
    QTest::newRow("one frame, withhold, LAZ 1.4") << oneFrame << withhold << v14 << laz << true;
    QTest::newRow("one walker, withhold, LAS")
        << sceneOptions({QStringLiteral("--walkers"), QStringLiteral("1")}) << withhold << v12 << las << false;
    QTest::newRow("several crossing, drop, LAZ")
        << sceneOptions({QStringLiteral("--walkers"), QStringLiteral("4")}) << drop << v12 << laz << false;
    QTest::newRow("several crossing, withhold, LAZ")
        << sceneOptions({QStringLiteral("--walkers"), QStringLiteral("4")}) << withhold << v12 << laz << false;
    QTest::newRow("one that stops and stays, withhold, LAS 1.4")
        << sceneOptions({QStringLiteral("--stopper")}) << withhold << v14 << las << false;
    QTest::newRow("one that leaves, drop, LAZ 1.4")
        << sceneOptions({QStringLiteral("--leaver")}) << drop << v14 << laz << false;
    QTest::newRow("one that leaves, drop, LAS 1.4")
        << sceneOptions({QStringLiteral("--leaver")}) << drop << v14 << las << false;
    QTest::newRow("a walker close to a wall, withhold, LAZ 1.4")
        << sceneOptions({QStringLiteral("--wall-walker")}) << withhold << v14 << laz << false;
    QTest::newRow("points at the maximum range, drop, LAS") << sceneOptions(
        {QStringLiteral("--walkers"), QStringLiteral("2"), QStringLiteral("--max-range"), QStringLiteral("11")})
                                                            << drop << v12 << las << false;
}

void MovingConversionTest::conversions()
{
    QFETCH(QStringList, synth);
    QFETCH(QString, mode);
    QFETCH(QString, version);
    QFETCH(QString, extension);
    QFETCH(bool, asPlain);

    const QString recording = scene(synth);
    QVERIFY(!recording.isEmpty());
    const QString plain = scratch.filePath(QStringLiteral("plain.") + extension);
    const QString target = scratch.filePath(QStringLiteral("moving.") + extension);
    const QStringList format{QStringLiteral("--las-version"), version};
    CliRun run = runCli(format + QStringList{recording, plain});
    QCOMPARE(run.status, 0);
    run = runCli(format + QStringList{QStringLiteral("--moving"), mode, recording, target});
    QCOMPARE(run.status, 0);
    const bool drop = mode == QLatin1String("drop");
    const QString done = drop ? QStringLiteral("left out of") : QStringLiteral("withheld in");
    const QByteArray plainBytes = readAll(plain);
    const QByteArray movingBytes = readAll(target);
    QVERIFY(!plainBytes.isEmpty());

    const std::vector<unsigned char> flags = movingFlags(recording);
    const auto moving = static_cast<qint64>(std::count(flags.begin(), flags.end(), 1));
    const bool oneFrame = synth.at(1) == QLatin1String("1");
    if (oneFrame)
        QVERIFY2(run.errors.contains(
                     QStringLiteral("too short to tell moving objects from the scene; no point was ") + done),
                 qPrintable(run.errors));
    else
        QVERIFY2(
            run.errors.contains(QStringLiteral("--moving: %1 points of moving objects %2").arg(moving).arg(done)),
            qPrintable(run.errors));
    if (asPlain) {
        QCOMPARE(moving, qint64{0});
        QVERIFY(movingBytes == plainBytes);
        return;
    }
    QVERIFY(moving > 0);

    // Against the ground truth: most of the moving objects' points and
    // hardly any of the room's are flagged, and none of where one stays.
    const QByteArray truth = readAll(recording + QStringLiteral(".truth"));
    QCOMPARE(static_cast<std::size_t>(truth.size()), flags.size());
    std::array<qint64, 3> total{};
    std::array<qint64, 3> flagged{};
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const auto kind = static_cast<std::size_t>(static_cast<unsigned char>(truth[static_cast<int>(i)]));
        ++total.at(kind);
        flagged.at(kind) += flags[i];
    }
    QVERIFY2(flagged[1] * 2 > total[1], qPrintable(QStringLiteral("%1 of %2").arg(flagged[1]).arg(total[1])));
    QVERIFY2(flagged[0] * 200 <= total[0], qPrintable(QStringLiteral("%1 of %2").arg(flagged[0]).arg(total[0])));
    QVERIFY2(flagged[2] * 100 <= total[2], qPrintable(QStringLiteral("%1 of %2").arg(flagged[2]).arg(total[2])));

    // The plain LAS 1.2 conversion's coordinates, and what copc reads from the target.
    const QString reference = scratch.filePath(QStringLiteral("reference.las"));
    QCOMPARE(runCli({recording, reference}).status, 0);
    const QByteArray xyz = coordinatesOf(readAll(reference));
    QCOMPARE(static_cast<std::size_t>(xyz.size()), 12 * flags.size());
    const Dump dump = readWithCopc(target);
    QVERIFY2(!dump.points.isEmpty(), qPrintable(dump.report));
    const qint64 written = dump.points.size() / kDumpSize;
    QCOMPARE(static_cast<qint64>(dump.header.value(QStringLiteral("pointCount")).toDouble()), written);

    std::array<int, 3> low{INT32_MAX, INT32_MAX, INT32_MAX};
    std::array<int, 3> high{INT32_MIN, INT32_MIN, INT32_MIN};
    qint64 at = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (drop && flags[i])
            continue;
        QVERIFY2(at < written, "fewer points than expected");
        const char* point = dump.points.constData() + at * kDumpSize;
        VERIFY_EACH(std::equal(point, point + 12, xyz.constData() + 12 * i),
                    QStringLiteral("point %1 of the recording, %2 of the file").arg(i).arg(at));
        VERIFY_EACH(point[12] == static_cast<char>(drop ? 0 : flags[i]),
                    QStringLiteral("withheld flag of point %1").arg(i));
        for (std::size_t axis = 0; axis < 3; ++axis) {
            const int value = le::loadI32(reinterpret_cast<const unsigned char*>(point) + 4 * axis);
            low.at(axis) = std::min(low.at(axis), value);
            high.at(axis) = std::max(high.at(axis), value);
        }
        ++at;
    }
    QCOMPARE(at, written);
    // The header's extents are those of the points written.
    const QJsonArray headerMin = dump.header.value(QStringLiteral("min")).toArray();
    const QJsonArray headerMax = dump.header.value(QStringLiteral("max")).toArray();
    for (int axis = 0; axis < 3; ++axis) {
        QCOMPARE(headerMin.at(axis).toInt(), low.at(static_cast<std::size_t>(axis)));
        QCOMPARE(headerMax.at(axis).toInt(), high.at(static_cast<std::size_t>(axis)));
    }
}

// Every run of a batch judges its own recording, as a single run does.
void MovingConversionTest::batch()
{
    const QString walkers = scene(sceneOptions({QStringLiteral("--walkers"), QStringLiteral("4")}));
    const QString leaver = scene(sceneOptions({QStringLiteral("--leaver")}));
    QVERIFY(!walkers.isEmpty() && !leaver.isEmpty());
    const QString folder = scratch.filePath(QStringLiteral("batch"));
    QVERIFY(QDir().mkpath(folder));
    const CliRun run = runCli({QStringLiteral("--moving"), QStringLiteral("drop"), QStringLiteral("-j"),
                               QStringLiteral("2"), QStringLiteral("-o"), folder, walkers, leaver});
    QCOMPARE(run.status, 0);
    for (const QString& recording : {walkers, leaver}) {
        const QString single = scratch.filePath(QStringLiteral("single.las"));
        QCOMPARE(runCli({QStringLiteral("--moving"), QStringLiteral("drop"), recording, single}).status, 0);
        const QString name = QFileInfo(recording).completeBaseName() + QStringLiteral(".las");
        QVERIFY2(readAll(folder + QLatin1Char('/') + name) == readAll(single), qPrintable(name));
        QVERIFY2(run.errors.contains(QStringLiteral("of moving objects left out of '%1/%2'").arg(folder, name)),
                 qPrintable(run.errors));
    }
}

void MovingConversionTest::info_data()
{
    QTest::addColumn<QStringList>("synth");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("told");

    const QStringList walkers = sceneOptions({QStringLiteral("--walkers"), QStringLiteral("4")});
    QTest::newRow("--info --moving SOURCE")
        << walkers << QStringList{QStringLiteral("--info"), QStringLiteral("--moving")} << true;
    QTest::newRow("--moving withhold --info SOURCE")
        << walkers << QStringList{QStringLiteral("--moving"), QStringLiteral("withhold"), QStringLiteral("--info")}
        << true;
    QTest::newRow("one frame") << sceneOptions({QStringLiteral("--walkers"), QStringLiteral("3")}, 1)
                               << QStringList{QStringLiteral("--info"), QStringLiteral("--moving")} << false;
}

// --info --moving counts what --moving would withhold, and writes nothing.
void MovingConversionTest::info()
{
    QFETCH(QStringList, synth);
    QFETCH(QStringList, arguments);
    QFETCH(bool, told);

    const QString recording = scene(synth);
    QVERIFY(!recording.isEmpty());
    const QStringList before = QDir(scratch.path()).entryList(QDir::Files);
    const CliRun run = runCli(arguments + QStringList{recording});
    QCOMPARE(run.status, 0);
    QCOMPARE(QDir(scratch.path()).entryList(QDir::Files), before);
    const std::vector<unsigned char> flags = movingFlags(recording);
    const auto moving = std::count(flags.begin(), flags.end(), 1);
    const QString expected = told ? QStringLiteral("moving: %1 points\n").arg(moving)
                                  : QStringLiteral("moving: not told: the recording is too short\n");
    QVERIFY2(run.output.endsWith(expected), qPrintable(run.output));
    if (told) {
        const QString withheld = scratch.filePath(QStringLiteral("info-check.las"));
        const CliRun conversion
            = runCli({QStringLiteral("--moving"), QStringLiteral("withhold"), recording, withheld});
        QVERIFY(conversion.errors.contains(QStringLiteral("--moving: %1 points").arg(moving)));
        QFile::remove(withheld);
    }
}

void MovingConversionTest::stopsAndDamage_data()
{
    QTest::addColumn<int>("holdAt");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<int>("outcome");

    // Progress value 0 is the one after indexing; the study sends the next,
    // and at most 28 in all (6 to 33 of 100), so that value 30 is the
    // conversion's, a few frames into it.
    QTest::newRow("stopped in the study") << 1 << false << 6;
    QTest::newRow("stopped in the conversion") << 30 << false << 6;
    QTest::newRow("recording cut during the study") << 1 << true << 4;
    QTest::newRow("recording cut during the conversion") << 30 << true << 4;
}

// The target of a stopped or damaged run with --moving is that of a plain
// one: a zero header, then the records of whole frames, as the complete
// conversion with --moving withhold has them, save for the withheld flags
// of a model that saw less.
void MovingConversionTest::stopsAndDamage()
{
    QFETCH(int, holdAt);
    QFETCH(bool, cut);
    QFETCH(int, outcome);

    const QString recording = copyOfWalkers(QStringLiteral("held.kdr"));
    QVERIFY(!recording.isEmpty());
    const QString complete = scratch.filePath(QStringLiteral("complete.las"));
    QCOMPARE(runCli({QStringLiteral("--moving"), QStringLiteral("withhold"), recording, complete}).status, 0);
    const QByteArray whole = readAll(complete);
    const QString target = scratch.filePath(QStringLiteral("held.las"));

    TaskOnThread worker(recording, target);
    OutputOptions options;
    options.moving = OutputOptions::MovingPoints::Withhold;
    worker.task->SetOutputOptions(options);
    worker.pacer.holdAt(holdAt);
    worker.start();
    QVERIFY(worker.pacer.awaitHeld());
    if (cut) {
        // Nine tenths of the frames remain: more than the conversion reads ahead of its writes.
        QFile file(recording);
        QVERIFY(file.resize(file.size() / 10 * 9));
    } else {
        worker.task->StopConvert();
    }
    worker.pacer.release();
    QVERIFY(worker.awaitOutcomes(1));
    const TaskRun run = worker.recorder.runs().value(0);
    QCOMPARE(run.last().value, outcome);

    const QByteArray written = readAll(target);
    QVERIFY(written.size() >= kHeaderSize);
    QVERIFY(written.left(kHeaderSize) == QByteArray(kHeaderSize, '\0'));
    const qint64 records = (written.size() - kHeaderSize) / kRecordSize;
    QCOMPARE(kHeaderSize + records * kRecordSize, static_cast<qint64>(written.size()));
    QCOMPARE(records % (30 * kdr::kPointsPerPacket), qint64{0});
    QVERIFY(records * kRecordSize <= whole.size() - kHeaderSize);
    for (qint64 i = 0; i < records; ++i) {
        const qint64 at = kHeaderSize + i * kRecordSize;
        VERIFY_EACH(sameRecordButFlag(written.constData() + at, whole.constData() + at),
                    QStringLiteral("record %1").arg(i));
    }
    // The progress rose from the study on through the conversion.
    for (int i = 1; i + 1 < run.size(); ++i)
        QVERIFY2(run[i].value > run[i - 1].value || run[i].value == -1, qPrintable(describe(run)));
}

void MovingConversionTest::failures_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");

    QTest::newRow("a full disk") << QStringLiteral("/dev/full") << 2 << QStringLiteral("No space left on device");
    QTest::newRow("the recording itself")
        << QStringLiteral("{source}") << 2 << QStringLiteral("the target is the recording itself");
    QTest::newRow("no such folder") << QStringLiteral("{dir}/none/out.las") << 2
                                    << QStringLiteral("No such file or directory");
}

// Targets that cannot be written end a run with --moving as a plain run: with
// its outcome, the system's reason, no line about moving points, and the
// recording as it was.
void MovingConversionTest::failures()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    QFETCH(QString, said);

    const QString recording = copyOfWalkers(QStringLiteral("failing.kdr"));
    QVERIFY(!recording.isEmpty());
    const QByteArray before = readAll(recording);
    target.replace(QStringLiteral("{source}"), recording).replace(QStringLiteral("{dir}"), scratch.path());
    for (const QString& mode : {QStringLiteral("withhold"), QStringLiteral("drop")}) {
        const CliRun run = runCli({QStringLiteral("--moving"), mode, recording, target});
        QCOMPARE(run.status, status);
        QVERIFY2(run.errors.contains(said), qPrintable(run.errors));
        QVERIFY2(!run.errors.contains(QStringLiteral("--moving:")), qPrintable(run.errors));
        QVERIFY(readAll(recording) == before);
    }
}

void MovingConversionTest::frameShapes_data()
{
    // Packets per frame, in turn, for as many frames as given.
    QTest::addColumn<QVector<int>>("packets");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("trailing");

    QTest::newRow("one-packet frames, many to a read") << QVector<int>{1} << 60 << 0;
    QTest::newRow("frames of 7 packets and unused bytes") << QVector<int>{7} << 30 << 100;
    QTest::newRow("empty frames between frames of 250 packets") << QVector<int>{0, 250} << 24 << 0;
    QTest::newRow("frames larger than a read") << QVector<int>{1700, 3} << 12 << 0;
}

// However the frames lie in the reads and the staging buffers, every point is
// judged as the model judges it on its own: the withheld flags are the
// model's, and the points left out are exactly those.
void MovingConversionTest::frameShapes()
{
    QFETCH(QVector<int>, packets);
    QFETCH(int, frames);
    QFETCH(int, trailing);

    // Point k of a packet looks along azimuth 3.6 k degrees; a wall at 10 m,
    // and in the first third of the frames something at 5 m in front of
    // three directions of every seven, which then leaves.
    RecordingWriter writer(1);
    for (int f = 0; f < frames; ++f) {
        const bool early = f < frames / 3;
        writer.addFrame(packets[f % packets.size()], trailing, [early](std::int64_t index) {
            const int k = static_cast<int>(index % kdr::kPointsPerPacket);
            const double azimuth = k * 3.6 * 3.14159265358979 / 180;
            const float range = early && k % 7 < 3 ? 5.0f : 10.0f;
            return TestPoint{static_cast<float>(range * std::cos(azimuth)),
                             static_cast<float>(range * std::sin(azimuth)), 0.25f * static_cast<float>(index % 3),
                             100};
        });
    }
    const QString recording = scratch.filePath(QStringLiteral("shapes.kdr"));
    QVERIFY(writer.writeTo(recording));
    const std::vector<unsigned char> flags = movingFlags(recording);
    const auto moving = std::count(flags.begin(), flags.end(), 1);
    QVERIFY(moving > 0);
    QVERIFY(static_cast<std::size_t>(moving) < flags.size());

    const QString plainPath = scratch.filePath(QStringLiteral("shapes-plain.las"));
    QCOMPARE(runCli({recording, plainPath}).status, 0);
    const QByteArray plain = readAll(plainPath);
    for (const auto mode : {OutputOptions::MovingPoints::Withhold, OutputOptions::MovingPoints::Drop}) {
        const bool drop = mode == OutputOptions::MovingPoints::Drop;
        const QString target = scratch.filePath(QStringLiteral("shapes.las"));
        KdrToLasTask task;
        task.SetSourceFile(recording);
        task.SetDstFile(target);
        OutputOptions options;
        options.moving = mode;
        task.SetOutputOptions(options);
        const TaskRun run = runTask(task);
        QCOMPARE(run.last().value, 0);
        QCOMPARE(task.MovingPoints().points, static_cast<quint64>(moving));
        const QByteArray written = readAll(target);
        qint64 at = kHeaderSize;
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if (drop && flags[i])
                continue;
            QVERIFY2(at + kRecordSize <= written.size(), "fewer records than expected");
            const char* record = written.constData() + at;
            const char* expected = plain.constData() + kHeaderSize + i * kRecordSize;
            VERIFY_EACH(sameRecordButFlag(record, expected)
                            && (record[15] & 0x80) == ((expected[15] & 0x80) | (flags[i] ? 0x80 : 0)),
                        QStringLiteral("point %1, %2").arg(i).arg(drop ? "drop" : "withhold"));
            at += kRecordSize;
        }
        QCOMPARE(static_cast<qint64>(written.size()), at);
    }
}

void MovingConversionTest::copc_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("withhold") << QStringLiteral("withhold");
    QTest::newRow("drop") << QStringLiteral("drop");
}

// A COPC target gets the records the LAS 1.4 file of the same conversion
// holds: its octree holds them all, as the copc package reads it.
void MovingConversionTest::copc()
{
    QFETCH(QString, mode);

    const QString recording = scene(sceneOptions({QStringLiteral("--walkers"), QStringLiteral("3")}));
    QVERIFY(!recording.isEmpty());
    const QString las = scratch.filePath(QStringLiteral("copc-reference.las"));
    const QString target = scratch.filePath(QStringLiteral("moving.copc.laz"));
    const CliRun reference = runCli({QStringLiteral("--las-version"), QStringLiteral("1.4"),
                                     QStringLiteral("--moving"), mode, recording, las});
    QCOMPARE(reference.status, 0);
    qint64 movingReads = 0;
    const CliRun run = runCliCountingReads({QStringLiteral("--moving"), mode, recording, target}, movingReads);
    QCOMPARE(run.status, 0);
    // The same points judged moving, said alike.
    const QString said = reference.errors.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('\''), 0, 0);
    QVERIFY2(said.startsWith(QStringLiteral("kdrtolas-cli: --moving: ")), qPrintable(reference.errors));
    QVERIFY2(run.errors.startsWith(said), qPrintable(run.errors));
    const std::vector<unsigned char> flags = movingFlags(recording);
    QVERIFY(std::count(flags.begin(), flags.end(), 1) > 0);

    constexpr int kHeader14 = 375;
    // The recording is read twice, as a plain COPC conversion reads it: the
    // study shares the reading of the cube's extents.
    const qint64 recordingSize = QFileInfo(recording).size();
    qint64 plainReads = 0;
    const QString plain = scratch.filePath(QStringLiteral("plain.copc.laz"));
    QCOMPARE(runCliCountingReads({recording, plain}, plainReads).status, 0);
    if (plainReads < 0)
        QSKIP("the system does not count the bytes a process reads");
    QVERIFY2(plainReads >= 2 * recordingSize, qPrintable(QString::number(plainReads)));
    QVERIFY2(movingReads <= plainReads + recordingSize / 20,
             qPrintable(QStringLiteral("%1 bytes read with --moving, %2 without, of a recording of %3")
                            .arg(movingReads)
                            .arg(plainReads)
                            .arg(recordingSize)));

    const QString records = scratch.filePath(QStringLiteral("copc-reference.records"));
    QFile out(records);
    QVERIFY(out.open(QIODevice::WriteOnly));
    const QByteArray file = readAll(las);
    QCOMPARE(out.write(file.mid(kHeader14)), file.size() - kHeader14);
    out.close();
    const NodeCheckResult check
        = runNodeCheck(QStringLiteral(KDRTOLAS_NODE), QStringLiteral(KDRTOLAS_COPC_CHECK_SCRIPT),
                       QStringLiteral(KDRTOLAS_COPC_MODULES), {target, records});
    QVERIFY2(check.ok, qPrintable(check.report));
}

QTEST_GUILESS_MAIN(MovingConversionTest)
#include "test_moving_conversion.moc"
