#include "CliPacer.h"
#include "FolderSnapshot.h"
#include "RunShape.h"
#include "TaskOnThread.h"
#include "TmpfsMount.h"

#include "ConversionPass.h"
#include "KdrFormat.h"
#include "LasFormat.h"
#include "LittleEndian.h"
#include "RecordingWriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <memory>
#include <random>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kHangLimitMs = 240000;
constexpr int kRecord = las::kPointRecordSize;
constexpr int kHeader = las::kHeaderSize;
// Staging buffers the pass's reader may have filled beyond the one the pass holds.
constexpr int kChunksAhead = pass::kStagingBufferCount - 1;
// In the large frame the reader cannot stage a piece's records ahead of the pass,
// so its read behind the second piece comes after the cut.
static_assert(kChunksAhead * pass::kStagingCapacity < pass::kPacketsPerRead * kdr::kPointsPerPacket);
constexpr int kLargeFramePackets = static_cast<int>(2 * pass::kPacketsPerRead + 7);
// Frames of the recordings cut while the pass holds frame 1, and how many
// frames behind it the reader may have read: the frames its staging buffers
// hold, the held one included, and one more read of the piece buffer.
constexpr int kCutFramePackets = 100;
constexpr int kFramesAhead = static_cast<int>(
    pass::kStagingBufferCount * pass::kStagingCapacity / (kCutFramePackets * kdr::kPointsPerPacket) + 1
    + pass::kPieceBufferSize / (kdr::kFrameHeaderSize + kCutFramePackets * kdr::kPacketSize) + 1);

enum Via { ViaCli, ViaTask };

const char* viaName(int via)
{
    return via == ViaCli ? "cli" : "task";
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

RecordingWriter framesOf(int frames, int packets)
{
    RecordingWriter writer(1);
    for (int i = 0; i < frames; ++i)
        writer.addFrame(packets);
    return writer;
}

// What a run that ends before the header is written leaves: the zero
// placeholder and the first `records` records of a clean conversion.
QByteArray unfinished(const QByteArray& clean, int records)
{
    return QByteArray(kHeader, '\0') + clean.mid(kHeader, records * kRecord);
}

struct CliResult {
    bool finished = false;
    int status = -1;
    QString err;
};

CliResult runCli(const QStringList& arguments)
{
    QProcess cli;
    cli.start(QStringLiteral(KDRTOLAS_CLI_PATH), arguments);
    CliResult result;
    result.finished = cli.waitForFinished(kHangLimitMs) && cli.exitStatus() == QProcess::NormalExit;
    result.status = cli.exitCode();
    result.err = QString::fromLocal8Bit(cli.readAllStandardError());
    return result;
}

QString targetFailedText(const QString& target, const QString& reason)
{
    return QStringLiteral("kdrtolas-cli: cannot open or write the target '%1': %2\n").arg(target, reason);
}

// Runs one conversion through the command-line tool or a task on a worker
// thread and gives back a failure message, empty when the outcome is `code`.
// A task's signals go to `shown`.
// For outcome 2, the reason given must be one of `reasons`.
QString convertExpecting(int via, const QString& source, const QString& target, int code, int frames,
                         const QStringList& reasons, QString* shown = nullptr)
{
    if (via == ViaCli) {
        const CliResult cli = runCli({source, target});
        if (!cli.finished)
            return QStringLiteral("the converter did not finish");
        if (cli.status != code)
            return QStringLiteral("status %1 (%2), expected %3").arg(cli.status).arg(cli.err.trimmed()).arg(code);
        const auto given = [&](const QString& reason) { return cli.err == targetFailedText(target, reason); };
        if (code == 2 && std::none_of(reasons.begin(), reasons.end(), given))
            return QStringLiteral("stderr was \"%1\"").arg(cli.err);
        return QString();
    }
    TaskOnThread worker(source, target);
    worker.start();
    if (!worker.awaitOutcomes(1))
        return QStringLiteral("no outcome: the run hangs");
    const TaskRun run = worker.recorder.received;
    if (shown)
        *shown = describe(run);
    const QString problem = runShapeProblem(run, frames);
    if (!problem.isEmpty())
        return problem + QStringLiteral(": ") + describe(run);
    if (run.last().value != code)
        return QStringLiteral("signals %1, expected outcome %2").arg(describe(run)).arg(code);
    const QString reason = worker.task->FailureReason();
    if (code == 2 && !reasons.contains(reason))
        return QStringLiteral("the task gave the reason \"%1\"").arg(reason);
    return QString();
}

// A folder "disk" holding a file system of 512 KiB, in a temporary folder.
struct SmallDisk {
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<TmpfsMount> mount;

    SmallDisk()
        : path(dir.filePath(QStringLiteral("disk")))
    {
        if (dir.isValid() && QDir().mkdir(path))
            mount = std::make_unique<TmpfsMount>(path, "size=512k");
    }
    bool isMounted() const { return mount && mount->isMounted(); }
    QString failure() const { return mount ? mount->failure() : QStringLiteral("no folder to mount it on"); }
};

} // namespace

class FaultsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fullDisk_data();
    void fullDisk();
    void pictureOnFullDisk_data();
    void pictureOnFullDisk();
    void unusableTarget_data();
    void unusableTarget();
    void sourceChangedDuringRun_data();
    void sourceChangedDuringRun();
    void randomStops();
    void pathsSetDuringRun_data();
    void pathsSetDuringRun();

private:
    // The bytes a clean run makes of `recording`, checked to be a finished file.
    QByteArray cleanConversion(const QByteArray& recording);
    QTemporaryDir scratch;
    int cleanRuns = 0;
};

void FaultsTest::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(KDRTOLAS_CLI_PATH)));
    QVERIFY(scratch.isValid());
}

QByteArray FaultsTest::cleanConversion(const QByteArray& recording)
{
    const QString name = QStringLiteral("clean%1").arg(++cleanRuns);
    const QString source = scratch.filePath(name + QStringLiteral(".kdr"));
    const QString target = scratch.filePath(name + QStringLiteral(".las"));
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly) || file.write(recording) != recording.size())
        return QByteArray();
    file.close();
    const TaskRun run = runTaskHere(source, target);
    const QByteArray las = readAll(target);
    if (run.isEmpty() || run.last().value != 0 || las.size() < kHeader || !las.startsWith("LASF")
        || readAll(source) != recording)
        return QByteArray();
    const auto records = static_cast<quint32>((las.size() - kHeader) / kRecord);
    const auto* bytes = reinterpret_cast<const unsigned char*>(las.constData());
    if ((las.size() - kHeader) % kRecord != 0 || le::loadU32(bytes + las::kPointCountField) != records)
        return QByteArray();
    return las;
}

void FaultsTest::fullDisk_data()
{
    QTest::addColumn<int>("via");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("packets");
    // Bytes left free by a filler file before the run; -1: no filler.
    QTest::addColumn<qint64>("leave");

    for (const int via : {ViaCli, ViaTask}) {
        // The file system holds 512 KiB; the records of each recording need more.
        QTest::addRow("%s: fills inside the first frame", viaName(via)) << via << 1 << 300 << qint64{-1};
        QTest::addRow("%s: fills after whole frames", viaName(via)) << via << 40 << 10 << qint64{-1};
        QTest::addRow("%s: no room for the placeholder", viaName(via)) << via << 2 << 1 << qint64{0};
        QTest::addRow("%s: room for three pages", viaName(via)) << via << 20 << 1 << qint64{3 * 4096};
    }
}

// The target on a small file system that fills during the run: the first
// write that fails ends the run with outcome 2, and what the target holds is
// never a finished LAS file.
void FaultsTest::fullDisk()
{
    QFETCH(int, via);
    QFETCH(int, frames);
    QFETCH(int, packets);
    QFETCH(qint64, leave);

    const SmallDisk small;
    if (!small.isMounted())
        QSKIP(qPrintable(QStringLiteral("no small file system to fill: %1").arg(small.failure())));
    const QTemporaryDir& dir = small.dir;
    const QString& disk = small.path;
    if (leave >= 0)
        QVERIFY(fillFileSystem(disk, QStringLiteral("filler"), leave));

    const RecordingWriter writer = framesOf(frames, packets);
    const QString source = dir.filePath(QStringLiteral("rec.kdr"));
    const QString target = QDir(disk).filePath(QStringLiteral("out.las"));
    QVERIFY(writer.writeTo(source));
    const QByteArray clean = cleanConversion(writer.bytes());
    QVERIFY(!clean.isEmpty());
    QVERIFY2(clean.size() > 512 * 1024 || leave >= 0, "the recording fits on the file system");

    const QString problem
        = convertExpecting(via, source, target, 2, frames, {QStringLiteral("No space left on device")});
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QByteArray out = readAll(target);
    QVERIFY2(!out.startsWith("LASF"), "a finished header on a failed run");
    const QByteArray everything = unfinished(clean, frames * packets * kdr::kPointsPerPacket);
    QVERIFY2(out.size() < everything.size(), qPrintable(QString::number(out.size())));
    QVERIFY2(everything.startsWith(out), "the target is not the placeholder and the first records");
    if (leave < 0)
        QVERIFY2(out.size() > kHeader, qPrintable(QString::number(out.size())));
    QCOMPARE(readAll(source), writer.bytes());
}

void FaultsTest::pictureOnFullDisk_data()
{
    QTest::addColumn<bool>("batch");
    QTest::addColumn<bool>("olderPicture");

    QTest::newRow("cli: no picture before") << false << false;
    QTest::newRow("cli: an older picture stays") << false << true;
    QTest::newRow("batch: an older picture stays") << true << true;
}

// Room for the target but not for its picture: the LAS file is complete, the
// status is 2 with the system's reason, no piece of the new picture is left
// and an older picture stays as it was.
void FaultsTest::pictureOnFullDisk()
{
    QFETCH(bool, batch);
    QFETCH(bool, olderPicture);

    const SmallDisk small;
    if (!small.isMounted())
        QSKIP(qPrintable(QStringLiteral("no small file system to fill: %1").arg(small.failure())));
    const QTemporaryDir& dir = small.dir;
    const QString& disk = small.path;

    const RecordingWriter writer = framesOf(1, 1);
    const QString source = dir.filePath(QStringLiteral("out.kdr"));
    QVERIFY(writer.writeTo(source));
    const QString target = QDir(disk).filePath(QStringLiteral("out.las"));
    const QString picture = QDir(disk).filePath(QStringLiteral("out.png"));
    const QByteArray older = QByteArrayLiteral("\x89PNG\r\n\x1a\nan older picture");
    if (olderPicture) {
        QFile file(picture);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(older) == older.size());
    }
    // One page for the target's 2,827 bytes and one more; the picture needs several.
    QVERIFY(fillFileSystem(disk, QStringLiteral("filler"), 2 * 4096));

    const CliResult cli
        = runCli(batch ? QStringList{"--preview", "-o", disk, source} : QStringList{"--preview", source, target});
    QVERIFY(cli.finished);
    QCOMPARE(cli.status, 2);
    QVERIFY2(
        cli.err.contains(
            QStringLiteral("kdrtolas-cli: cannot write the picture '%1': No space left on device\n").arg(picture)),
        qPrintable(cli.err));
    const QByteArray las = readAll(target);
    QVERIFY(las.startsWith("LASF"));
    QCOMPARE(las.size(), kHeader + kdr::kPointsPerPacket * kRecord);
    QStringList left{QStringLiteral("filler"), QStringLiteral("out.las")};
    if (olderPicture) {
        left.append(QStringLiteral("out.png"));
        QCOMPARE(readAll(picture), older);
    }
    QCOMPARE(QDir(disk).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), left);
}

namespace {

enum TargetShape {
    InMissingFolder,
    InReadOnlyFolder,
    FileInReadOnlyFolder,
    ExistingFolder,
    NewFolderWithSlash,
    UnderAFile,
};

} // namespace

void FaultsTest::unusableTarget_data()
{
    QTest::addColumn<int>("via");
    QTest::addColumn<int>("shape");
    QTest::addColumn<QString>("target");
    // The system's reason, as a user or as root (who meets a read-only mount).
    QTest::addColumn<QStringList>("reasons");

    const QStringList missing{QStringLiteral("No such file or directory")};
    const QStringList readOnly{QStringLiteral("Permission denied"), QStringLiteral("Read-only file system")};
    const QStringList folder{QStringLiteral("Is a directory")};
    for (const int via : {ViaCli, ViaTask}) {
        const char* v = viaName(via);
        QTest::addRow("%s: in a missing folder", v) << via << int(InMissingFolder) << "missing/out.las" << missing;
        QTest::addRow("%s: in a read-only folder", v) << via << int(InReadOnlyFolder) << "ro/out.las" << readOnly;
        QTest::addRow("%s: an existing file in a read-only folder", v)
            << via << int(FileInReadOnlyFolder) << "ro/old.las" << readOnly;
        QTest::addRow("%s: names an existing folder", v) << via << int(ExistingFolder) << "sub" << folder;
        QTest::addRow("%s: names a new folder (trailing slash)", v)
            << via << int(NewFolderWithSlash) << "new/" << folder;
        QTest::addRow("%s: under a file used as a folder", v)
            << via << int(UnderAFile) << "notes.txt/out.las" << QStringList{QStringLiteral("Not a directory")};
    }
}

// A target that cannot be opened: outcome 2 after the recording was indexed,
// and nothing in the folders is created, removed or written.
void FaultsTest::unusableTarget()
{
    QFETCH(int, via);
    QFETCH(int, shape);
    QFETCH(QString, target);
    QFETCH(QStringList, reasons);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    const RecordingWriter writer = framesOf(3, 1);
    const QString source = root.filePath(QStringLiteral("rec.kdr"));
    QVERIFY(writer.writeTo(source));
    QVERIFY(root.mkdir(QStringLiteral("sub")));
    QFile keep(root.filePath(QStringLiteral("sub/keep.txt")));
    QVERIFY(keep.open(QIODevice::WriteOnly) && keep.write("kept\n") == 5);
    keep.close();
    QFile notes(root.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("a file, not a folder\n") == 21);
    notes.close();

    std::unique_ptr<TmpfsMount> readOnlyMount;
    const QString readOnly = root.filePath(QStringLiteral("ro"));
    const auto writable = qScopeGuard(
        [readOnly] { QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });
    if (shape == InReadOnlyFolder || shape == FileInReadOnlyFolder) {
        QVERIFY(root.mkdir(QStringLiteral("ro")));
        // Root writes through permission bits; only a read-only mount stops it.
        const bool asRoot = ::geteuid() == 0;
        if (asRoot) {
            readOnlyMount = std::make_unique<TmpfsMount>(readOnly, "size=64k");
            if (!readOnlyMount->isMounted())
                QSKIP(
                    qPrintable(QStringLiteral("no read-only folder for root: %1").arg(readOnlyMount->failure())));
        }
        QFile old(root.filePath(QStringLiteral("ro/old.las")));
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("an older target\n") == 16);
        old.close();
        if (asRoot) {
            QVERIFY(readOnlyMount->remountReadOnly());
        } else {
            QVERIFY(QFile::setPermissions(old.fileName(), QFile::ReadOwner));
            QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));
        }
    }

    const QString targetPath = root.path() + QLatin1Char('/') + target;
    const QStringList before = folderSnapshot(root.path());
    QString shown;
    const QString problem = convertExpecting(via, source, targetPath, 2, 3, reasons, &shown);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Indexing went through; the target failed before any frame.
    if (via == ViaTask)
        QCOMPARE(shown, QStringLiteral("5 -1 -> 2"));
    const QStringList after = folderSnapshot(root.path());
    QCOMPARE(after, before);
    QCOMPARE(readAll(source), writer.bytes());
}

namespace {

enum Layout {
    // 10 frames of 1 packet; the run is held after frame 1 (progress 10).
    TenSmallFrames,
    // Frames of 1, 1, kLargeFramePackets and 1 packets, held after frame 1
    // (progress 25); the large frame is read in three pieces.
    LargeThirdFrame,
    // 40 frames of kCutFramePackets packets, held after frame 1 (progress 2):
    // many more than the reader can read ahead of the pass.
    FortyFrames,
};

enum Change { Cut, Unlink, RenameOver, MoveAway };

RecordingWriter layoutOf(int layout)
{
    switch (layout) {
    case TenSmallFrames:
        return framesOf(10, 1);
    case LargeThirdFrame: {
        RecordingWriter writer(1);
        writer.addFrame(1);
        writer.addFrame(1);
        writer.addFrame(kLargeFramePackets);
        writer.addFrame(1);
        return writer;
    }
    default:
        return framesOf(40, kCutFramePackets);
    }
}

int framesIn(int layout)
{
    return layout == TenSmallFrames ? 10 : layout == LargeThirdFrame ? 4 : 40;
}

// Offset of frame `frame` in a recording of one device record.
qint64 frameOffset(int layout, int frame)
{
    qint64 at = kdr::kDeviceRecordsOffset + kdr::kDeviceRecordSize;
    for (int i = 0; i < frame; ++i) {
        const qint64 packets = layout == LargeThirdFrame && i == 2 ? kLargeFramePackets
            : layout == FortyFrames                                ? kCutFramePackets
                                                                   : 1;
        at += kdr::kFrameHeaderSize + packets * kdr::kPacketSize;
    }
    return at;
}

} // namespace

void FaultsTest::sourceChangedDuringRun_data()
{
    QTest::addColumn<int>("via");
    QTest::addColumn<int>("layout");
    QTest::addColumn<int>("change");
    QTest::addColumn<int>("cutFrame");
    QTest::addColumn<int>("cutInto");
    QTest::addColumn<bool>("toNullDevice");
    QTest::addColumn<int>("outcome");
    // Records the target holds; -1: a finished file.
    QTest::addColumn<int>("records");

    const int secondPiece = static_cast<int>(32 + pass::kPacketsPerRead * 1319 + 5000);
    const int packet = 32 + 700;
    // Held after frame 1, the reader has read kFramesAhead frames behind it at
    // most: cuts from frame 31 on are found by the pass. In the large frame it
    // has not yet read behind the second piece.
    QTest::newRow("task: cut at the start of frame 31")
        << int(ViaTask) << int(FortyFrames) << int(Cut) << 31 << 0 << false << 4 << 310000;
    QTest::newRow("task: cut inside frame 31's header")
        << int(ViaTask) << int(FortyFrames) << int(Cut) << 31 << 20 << false << 4 << 310000;
    QTest::newRow("task: cut inside a packet of frame 35")
        << int(ViaTask) << int(FortyFrames) << int(Cut) << 35 << packet + 50 * 1319 << false << 4 << 350000;
    QTest::newRow("task: cut inside the last frame")
        << int(ViaTask) << int(FortyFrames) << int(Cut) << 39 << 1000 << false << 4 << 390000;
    QTest::newRow("task: cut in the second piece of a large frame")
        << int(ViaTask) << int(LargeThirdFrame) << int(Cut) << 2 << secondPiece << false << 4 << 200;
    QTest::newRow("task to /dev/null: cut inside frame 35")
        << int(ViaTask) << int(FortyFrames) << int(Cut) << 35 << packet << true << 4 << -2;
    QTest::newRow("task to /dev/null: cut in the second piece of a large frame")
        << int(ViaTask) << int(LargeThirdFrame) << int(Cut) << 2 << secondPiece << true << 4 << -2;
    QTest::newRow("task: deleted") << int(ViaTask) << int(TenSmallFrames) << int(Unlink) << 0 << 0 << false << 0
                                   << -1;
    QTest::newRow("task: another file renamed onto its path")
        << int(ViaTask) << int(TenSmallFrames) << int(RenameOver) << 0 << 0 << false << 0 << -1;
    QTest::newRow("task: moved away") << int(ViaTask) << int(TenSmallFrames) << int(MoveAway) << 0 << 0 << false
                                      << 0 << -1;

    // Held after frame 1, as the task rows are.
    QTest::newRow("cli: cut at the start of frame 32")
        << int(ViaCli) << int(FortyFrames) << int(Cut) << 32 << 0 << false << 4 << 320000;
    QTest::newRow("cli: cut inside a packet of frame 35")
        << int(ViaCli) << int(FortyFrames) << int(Cut) << 35 << 32 + 1000 << false << 4 << 350000;
    QTest::newRow("cli: cut inside the last frame's header")
        << int(ViaCli) << int(FortyFrames) << int(Cut) << 39 << 10 << false << 4 << 390000;
}

// The recording changes under a run that has it open. Cut: the pass meets the
// cut and ends with outcome 4, the target holding the placeholder and the
// whole frames before it. Deleted or replaced on its path: the run goes on
// with the file it opened. The next run opens the path anew.
void FaultsTest::sourceChangedDuringRun()
{
    QFETCH(int, via);
    QFETCH(int, layout);
    QFETCH(int, change);
    QFETCH(int, cutFrame);
    QFETCH(int, cutInto);
    QFETCH(bool, toNullDevice);
    QFETCH(int, outcome);
    QFETCH(int, records);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const RecordingWriter writer = layoutOf(layout);
    const QByteArray& original = writer.bytes();
    const int frames = framesIn(layout);
    const QString source = dir.filePath(QStringLiteral("rec.kdr"));
    const QString target = toNullDevice ? QStringLiteral("/dev/null") : dir.filePath(QStringLiteral("out.las"));
    QVERIFY(writer.writeTo(source));
    const QByteArray clean = cleanConversion(original);
    QVERIFY(!clean.isEmpty());
    const qint64 cut = frameOffset(layout, cutFrame) + cutInto;
    QVERIFY(cut < original.size());

    // Another recording, for the file renamed onto the source's path.
    const RecordingWriter other = framesOf(2, 3);
    const QString otherPath = dir.filePath(QStringLiteral("other.kdr"));
    const QString movedPath = dir.filePath(QStringLiteral("moved.kdr"));
    QVERIFY(other.writeTo(otherPath));
    // The file the run opened, still readable after it leaves its path.
    QFile opened(source);
    QVERIFY(opened.open(QIODevice::ReadOnly));

    const auto makeChange = [&]() -> bool {
        switch (change) {
        case Cut:
            return QFile::resize(source, cut);
        case Unlink:
            return ::unlink(QFile::encodeName(source).constData()) == 0;
        case RenameOver:
            return ::rename(QFile::encodeName(otherPath).constData(), QFile::encodeName(source).constData()) == 0;
        default:
            return ::rename(QFile::encodeName(source).constData(), QFile::encodeName(movedPath).constData()) == 0;
        }
    };

    QByteArray out;
    if (via == ViaCli) {
        CliPacer pacer;
        QVERIFY(pacer.isOpen());
        QProcess cli;
        pacer.prepare(cli);
        cli.start(QStringLiteral(KDRTOLAS_PACED_CLI_PATH), {source, target});
        QVERIFY(cli.waitForStarted());
        pacer.started();
        // Held at the pass's first value, after frame 1, as the task is below.
        QVERIFY(pacer.awaitReached());
        pacer.letGo();
        QVERIFY(pacer.awaitReached());
        QVERIFY(cutFrame > 1 + kFramesAhead);
        const bool changed = makeChange();
        pacer.release();
        QVERIFY(changed);
        QVERIFY(cli.waitForFinished(kHangLimitMs));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), outcome);
        QCOMPARE(QString::fromLocal8Bit(cli.readAllStandardError()),
                 QStringLiteral("kdrtolas-cli: the recording '%1' is damaged; '%2' holds the frames before the "
                                "damage (no LAS header)\n")
                     .arg(source, target));
        out = readAll(target);
    } else {
        // Held after frame 1 the pass holds that frame's staging buffer; the
        // reader may have filled the next few and read one more piece, but no more.
        if (change == Cut && layout == FortyFrames)
            QVERIFY(cutFrame > 1 + kFramesAhead);
        TaskOnThread worker(source, target);
        worker.pacer.holdAt(1);
        worker.start();
        QVERIFY(worker.pacer.awaitHeld());
        const bool changed = makeChange();
        worker.pacer.release();
        QVERIFY(changed);
        QVERIFY2(worker.awaitOutcomes(1), "the run hangs");
        const TaskRun run = worker.recorder.received;
        const QString problem = runShapeProblem(run, frames);
        QVERIFY2(problem.isEmpty(), qPrintable(problem + QStringLiteral(": ") + describe(run)));
        QVERIFY2(run.last().value == outcome, qPrintable(describe(run)));
        if (!toNullDevice)
            out = readAll(target);

        // The same task opens the path again: it converts what is there now,
        // as a fresh task would.
        const QString againTarget = dir.filePath(QStringLiteral("again.las"));
        const QString freshTarget = dir.filePath(QStringLiteral("fresh.las"));
        worker.task->SetDstFile(againTarget);
        worker.start();
        QVERIFY2(worker.awaitOutcomes(2), "the next run hangs");
        const TaskRun fresh = runTaskHere(source, freshTarget);
        QCOMPARE(describe(worker.recorder.runs().at(1)), describe(fresh));
        QCOMPARE(readAll(againTarget), readAll(freshTarget));
        QCOMPARE(fresh.last().value, QFile::exists(source) ? 0 : 1);
    }

    if (records == -1)
        QCOMPARE(out, clean);
    else if (records >= 0)
        QCOMPARE(out, unfinished(clean, records));

    // The run read the recording and nothing else touched it.
    QVERIFY(opened.seek(0));
    QCOMPARE(opened.readAll(), change == Cut ? original.left(static_cast<int>(cut)) : original);
    switch (change) {
    case Cut:
        QCOMPARE(readAll(source), original.left(static_cast<int>(cut)));
        break;
    case Unlink:
        QVERIFY(!QFile::exists(source));
        break;
    case RenameOver:
        QCOMPARE(readAll(source), other.bytes());
        break;
    default:
        QCOMPARE(readAll(movedPath), original);
        break;
    }
}

namespace {

// When the test thread calls StopConvert in one step of the random walk.
enum StopMoment {
    NeverStopped,
    BeforeStart,
    RightAfterStart,
    AfterProgressReceived,
    WhileHeld,
    HeldStopThenStart,
    StopThenStart,
    PathsSetAgain,
    StopMomentCount,
};

const char* momentName(int moment)
{
    static const char* const names[]
        = {"never",           "before start",      "right after start", "after progress k",
           "while held at k", "held, stop, start", "stop then start",   "paths set during run"};
    return names[moment];
}

} // namespace

// Many short runs on one task, each stopped at a moment a seeded generator
// picks. Moments that race with the worker may end in 0 or 6; held ones have
// one answer. Every run ends with one outcome as its last signal, its
// signals have an allowed shape and its target holds whole frames.
void FaultsTest::randomStops()
{
    constexpr int kRuns = 200;
    constexpr int kFrames = 10;
    constexpr int kPackets = 50;
    constexpr int kFramePoints = kPackets * kdr::kPointsPerPacket;
    constexpr std::uint32_t kSeed = 20240611;

    // Frames large enough that a stop from the test thread can land inside a run.
    const RecordingWriter writer = framesOf(kFrames, kPackets);
    const QString source = scratch.filePath(QStringLiteral("random.kdr"));
    const QString target = scratch.filePath(QStringLiteral("random.las"));
    QVERIFY(writer.writeTo(source));
    const QByteArray clean = cleanConversion(writer.bytes());
    QVERIFY(!clean.isEmpty());

    std::mt19937 random(kSeed);
    const auto pick
        = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    TaskOnThread worker(source, target);
    QVector<int> momentsSeen(StopMomentCount, 0);
    for (int step = 0; step < kRuns; ++step) {
        const int moment = pick(0, StopMomentCount - 1);
        // Which progress value: 0 is the 5 after indexing, k the pass's k-th.
        const int k = pick(0, kFrames - 1);
        ++momentsSeen[moment];
        const QString where = QStringLiteral("step %1 (seed %2): %3, k = %4")
                                  .arg(step)
                                  .arg(kSeed)
                                  .arg(QLatin1String(momentName(moment)))
                                  .arg(k);
        const int outcomesBefore = worker.recorder.outcomes;
        const int signalsBefore = static_cast<int>(worker.recorder.received.size());
        int runs = 1;
        // The outcome of the step's first run when it is certain; -1: 0 or 6.
        int certain = -1;

        switch (moment) {
        case NeverStopped:
            worker.start();
            certain = 0;
            break;
        case BeforeStart:
            worker.task->StopConvert();
            worker.start();
            certain = 0;
            break;
        case RightAfterStart:
            worker.start();
            worker.task->StopConvert();
            break;
        case AfterProgressReceived:
            worker.start();
            QVERIFY2(TaskOnThread::waitUntil([&] {
                         return worker.recorder.received.size() > signalsBefore + k
                             || worker.recorder.outcomes > outcomesBefore;
                     }),
                     qPrintable(where));
            worker.task->StopConvert();
            break;
        case WhileHeld:
        case HeldStopThenStart:
            worker.pacer.holdAt(k);
            worker.start();
            QVERIFY2(worker.pacer.awaitHeld(), qPrintable(where));
            worker.task->StopConvert();
            if (moment == HeldStopThenStart) {
                worker.start();
                runs = 2;
            }
            worker.pacer.release();
            // Held after the last frame, the stop comes too late.
            certain = k == kFrames - 1 ? 0 : 6;
            break;
        case StopThenStart:
            worker.start();
            worker.task->StopConvert();
            worker.start();
            runs = 2;
            break;
        default:
            worker.start();
            worker.task->SetSourceFile(source);
            worker.task->SetDstFile(target);
            certain = 0;
            break;
        }

        QVERIFY2(worker.awaitOutcomes(outcomesBefore + runs), qPrintable(where + QStringLiteral(": hangs")));
        const QVector<TaskRun> all = worker.recorder.runs();
        QCOMPARE(static_cast<int>(all.size()), outcomesBefore + runs);
        for (int r = 0; r < runs; ++r) {
            const TaskRun& run = all[outcomesBefore + r];
            const QString shown = where + QStringLiteral(", run %1: ").arg(r) + describe(run);
            const QString problem = runShapeProblem(run, kFrames);
            QVERIFY2(problem.isEmpty(), qPrintable(shown + QStringLiteral(": ") + problem));
            const int code = run.last().value;
            QVERIFY2(code == 0 || code == 6, qPrintable(shown));
            // A second start after a stop always runs to the end.
            const int expected = r > 0 ? 0 : certain;
            QVERIFY2(expected < 0 || code == expected, qPrintable(shown));
            if (moment == WhileHeld || (moment == HeldStopThenStart && r == 0))
                QVERIFY2(passValuesIn(run) == k, qPrintable(shown));
        }

        // The target is the last run's.
        const TaskRun& last = all.last();
        const QByteArray out = readAll(target);
        const QString shown = where + QStringLiteral(": ") + describe(last);
        if (last.last().value == 0) {
            QVERIFY2(out == clean, qPrintable(shown + QStringLiteral(": not the clean conversion")));
        } else {
            // Progress p after frame p (from 0): p + 1 whole frames, or 0 or 1 before any progress.
            const int p = passValuesIn(last);
            const bool whole = p > 0 ? out == unfinished(clean, (p + 1) * kFramePoints)
                                     : out == unfinished(clean, 0) || out == unfinished(clean, kFramePoints);
            QVERIFY2(whole, qPrintable(shown + QStringLiteral(": target of %1 bytes").arg(out.size())));
        }
        QVERIFY2(readAll(source) == writer.bytes(), qPrintable(where + QStringLiteral(": the recording changed")));
    }
    for (int moment = 0; moment < StopMomentCount; ++moment)
        QVERIFY2(momentsSeen[moment] > 0, momentName(moment));
}

void FaultsTest::pathsSetDuringRun_data()
{
    QTest::addColumn<int>("holdAt");
    QTest::addColumn<bool>("setSource");
    QTest::addColumn<bool>("setTarget");
    // Which recording (A or B) and which target (1 or 2) each run uses.
    QTest::addColumn<QString>("firstRun");
    QTest::addColumn<QString>("secondRun");

    QTest::newRow("both set while the pass runs") << 1 << true << true << "A1"
                                                  << "B2";
    QTest::newRow("source set while the pass runs") << 1 << true << false << "A1"
                                                    << "B1";
    QTest::newRow("target set while the pass runs") << 1 << false << true << "A1"
                                                    << "A2";
    // After indexing the recording is open, but the pass has yet to open the
    // target: the target takes effect at its next open, in this run.
    QTest::newRow("both set after indexing") << 0 << true << true << "A2"
                                             << "B2";
}

// Paths set from the test thread while the worker converts take effect at
// the next open of that file; the open files of the run go on unaffected.
void FaultsTest::pathsSetDuringRun()
{
    QFETCH(int, holdAt);
    QFETCH(bool, setSource);
    QFETCH(bool, setTarget);
    QFETCH(QString, firstRun);
    QFETCH(QString, secondRun);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const RecordingWriter a = framesOf(10, 1);
    RecordingWriter b(0);
    b.addFrame(2, 0, [](std::int64_t i) {
        return TestPoint{static_cast<float>(i) * 0.5f, -1.0f, 2.0f, static_cast<std::uint8_t>(i % 256)};
    });
    const QMap<QChar, QString> sources{{QLatin1Char('A'), dir.filePath(QStringLiteral("a.kdr"))},
                                       {QLatin1Char('B'), dir.filePath(QStringLiteral("b.kdr"))}};
    const QMap<QChar, QString> targets{{QLatin1Char('1'), dir.filePath(QStringLiteral("one.las"))},
                                       {QLatin1Char('2'), dir.filePath(QStringLiteral("two.las"))}};
    QVERIFY(a.writeTo(sources[QLatin1Char('A')]));
    QVERIFY(b.writeTo(sources[QLatin1Char('B')]));
    const QMap<QChar, QByteArray> clean{{QLatin1Char('A'), cleanConversion(a.bytes())},
                                        {QLatin1Char('B'), cleanConversion(b.bytes())}};
    QVERIFY(!clean[QLatin1Char('A')].isEmpty() && !clean[QLatin1Char('B')].isEmpty());
    QVERIFY(clean[QLatin1Char('A')] != clean[QLatin1Char('B')]);

    TaskOnThread worker(sources[QLatin1Char('A')], targets[QLatin1Char('1')]);
    worker.pacer.holdAt(holdAt);
    worker.start();
    QVERIFY(worker.pacer.awaitHeld());
    if (setSource)
        worker.task->SetSourceFile(sources[QLatin1Char('B')]);
    if (setTarget)
        worker.task->SetDstFile(targets[QLatin1Char('2')]);
    worker.pacer.release();
    QVERIFY2(worker.awaitOutcomes(1), "the run hangs");

    const QChar firstTarget = firstRun[1];
    const QChar otherTarget = firstTarget == QLatin1Char('1') ? QLatin1Char('2') : QLatin1Char('1');
    QCOMPARE(worker.recorder.received.last().value, 0);
    QCOMPARE(readAll(targets[firstTarget]), clean[firstRun[0]]);
    QVERIFY(!QFile::exists(targets[otherTarget]));

    worker.start();
    QVERIFY2(worker.awaitOutcomes(2), "the next run hangs");
    QCOMPARE(worker.recorder.received.last().value, 0);
    QCOMPARE(readAll(targets[secondRun[1]]), clean[secondRun[0]]);
    if (secondRun[1] != firstTarget)
        QCOMPARE(readAll(targets[firstTarget]), clean[firstRun[0]]);
    QCOMPARE(readAll(sources[QLatin1Char('A')]), a.bytes());
    QCOMPARE(readAll(sources[QLatin1Char('B')]), b.bytes());
}

QTEST_GUILESS_MAIN(FaultsTest)
#include "test_faults.moc"
