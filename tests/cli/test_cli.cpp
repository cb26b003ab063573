#include "CaughtSignals.h"
#include "PseudoTerminal.h"
#include "RecordingWriter.h"

#include "KdrFormat.h"
#include "LasFormat.h"
#include "LittleEndian.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kRecord = las::kPointRecordSize;
constexpr qint64 kHeader = las::kHeaderSize;
constexpr qint64 kNoFile = -1;
constexpr int kNoLasHeader = -1;

// The recordings the cases run on.
enum Recording {
    NoRecording,
    // 2 devices; frames of 2, 3 (and 7 trailing bytes) and 0 packets: 500 points.
    GoodRecording,
    NoFrames,
    UpperCaseSignature,
    // Frames of 2 and 3 packets, then one whose header says it starts at offset 0.
    DamagedThirdFrame,
    // Frames of 1 and 2 packets, one whose packet count does not match its
    // length, then a frame of 4 packets the walk never reaches.
    WalkStopsAtThirdFrame,
    // 10 frames of 1 packet, for progress values 10 to 90.
    TenFrames,
};

RecordingWriter recording(Recording shape)
{
    RecordingWriter writer(shape == GoodRecording ? 2 : shape == WalkStopsAtThirdFrame ? 0 : 1);
    switch (shape) {
    case NoRecording:
    case NoFrames:
        break;
    case GoodRecording:
        writer.addFrame(2);
        writer.addFrame(3, 7);
        writer.addFrame(0);
        break;
    case UpperCaseSignature:
        writer.setSignatureField("ARDUN_TECH");
        writer.addFrame(1);
        break;
    case DamagedThirdFrame: {
        writer.addFrame(2);
        writer.addFrame(3);
        const qint64 nextOffset = writer.size() + kdr::kFrameHeaderSize + kdr::kPacketSize;
        writer.addRawFrame(0, nextOffset,
                           static_cast<quint64>((nextOffset - kdr::kFrameHeaderSize) / kdr::kPacketSize),
                           kdr::kPacketSize);
        break;
    }
    case WalkStopsAtThirdFrame: {
        writer.addFrame(1);
        writer.addFrame(2);
        const qint64 at = writer.size();
        writer.addRawFrame(at, at + kdr::kFrameHeaderSize + kdr::kPacketSize, 5, kdr::kPacketSize);
        writer.addFrame(4);
        break;
    }
    case TenFrames:
        for (int i = 0; i < 10; ++i)
            writer.addFrame(1);
        break;
    }
    return writer;
}

struct Fixture {
    QTemporaryDir dir;
    QString source;
    QString target;
    QByteArray sourceBytes;

    explicit Fixture(Recording shape)
        : source(dir.filePath(QStringLiteral("rec.kdr")))
        , target(dir.filePath(QStringLiteral("out.las")))
    {
        if (shape == NoRecording)
            return;
        const RecordingWriter writer = recording(shape);
        sourceBytes = writer.bytes();
        if (!writer.writeTo(source))
            qFatal("cannot write the test recording %s", qPrintable(source));
    }

    QString expand(QString text) const
    {
        return text.replace(QLatin1String("{source}"), source)
            .replace(QLatin1String("{target}"), target)
            .replace(QLatin1String("{dir}"), dir.path());
    }

    QStringList expand(const QStringList& arguments) const
    {
        QStringList expanded;
        for (const QString& argument : arguments)
            expanded.append(expand(argument));
        return expanded;
    }

    // The recording must come out of every run byte for byte as it went in.
    bool sourceUnchanged() const
    {
        QFile file(source);
        if (sourceBytes.isNull())
            return !file.exists();
        return file.open(QIODevice::ReadOnly) && file.readAll() == sourceBytes;
    }
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An expectation ending in "..." is a prefix; "" means no output at all.
void compareOutput(const QByteArray& actual, const QString& expected, const char* stream)
{
    const QByteArray wanted = expected.toLocal8Bit();
    const bool matches = wanted.endsWith("...") ? actual.startsWith(wanted.chopped(3)) : actual == wanted;
    QVERIFY2(matches,
             qPrintable(QStringLiteral("%1 was \"%2\", expected \"%3\"")
                            .arg(QLatin1String(stream), QString::fromLocal8Bit(actual), expected)));
}

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void exitStatus_data();
    void exitStatus();
    void terminal_data();
    void terminal();
    void stopSignal_data();
    void stopSignal();
};

void TestCli::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(KDRTOLAS_CLI_PATH)));
    // A signal ignored here would stay ignored in the converter, which then
    // keeps it ignored as a background job must.
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        QVERIFY(::sigaction(signalNumber, nullptr, &current) == 0);
        if (current.sa_handler == SIG_IGN)
            std::signal(signalNumber, SIG_DFL);
    }
}

void TestCli::exitStatus_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("targetSize");
    QTest::addColumn<int>("headerPoints");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QStringList convert{QStringLiteral("{source}"), QStringLiteral("{target}")};
    const QString usage = QStringLiteral("usage: kdrtolas-cli [-q] [--preview] [--] SOURCE TARGET\n...");
    const QStringList preview = QStringList{"--preview"} + convert;

    QTest::newRow("good recording") << int(GoodRecording) << convert << 0 << kHeader + 500 * kRecord << 500 << ""
                                    << "converted 500 points from '{source}' to '{target}'\n";
    QTest::newRow("good recording, quiet")
        << int(GoodRecording) << (QStringList{"-q"} + convert) << 0 << kHeader + 500 * kRecord << 500 << ""
        << "";
    QTest::newRow("recording without frames") << int(NoFrames) << convert << 0 << kHeader << 0 << ""
                                              << "converted 0 points from '{source}' to '{target}'\n";
    QTest::newRow("missing source") << int(NoRecording) << convert << 1 << kNoFile << 0 << ""
                                    << "kdrtolas-cli: cannot open the recording '{source}'\n";
    QTest::newRow("missing source, quiet")
        << int(NoRecording) << (QStringList{"-q"} + convert) << 1 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open the recording '{source}'\n";
    QTest::newRow("empty source argument")
        << int(GoodRecording) << QStringList{"", "{target}"} << 1 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open the recording ''\n";
    QTest::newRow("-- ends the options")
        << int(GoodRecording) << QStringList{"--", "-q", "{target}"} << 1 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open the recording '-q'\n";
    QTest::newRow("empty target argument")
        << int(GoodRecording) << QStringList{"{source}", ""} << 2 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open or write the target ''\n";
    QTest::newRow("target in a missing folder")
        << int(GoodRecording) << QStringList{"{source}", "{dir}/no/such/out.las"} << 2 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open or write the target '{dir}/no/such/out.las'\n";
    QTest::newRow("target that cannot be written")
        << int(GoodRecording) << QStringList{"{source}", "/dev/full"} << 2 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open or write the target '/dev/full'\n";
    QTest::newRow("target is the source")
        << int(GoodRecording) << QStringList{"{source}", "{dir}/./rec.kdr"} << 2 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open or write the target '{dir}/./rec.kdr'\n";
    QTest::newRow("not a recording") << int(UpperCaseSignature) << convert << 3 << kNoFile << 0 << ""
                                     << "kdrtolas-cli: '{source}' is not a .kdr recording\n";
    QTest::newRow("damaged frame") << int(DamagedThirdFrame) << convert << 4 << kHeader + 500 * kRecord
                                   << kNoLasHeader << ""
                                   << "kdrtolas-cli: the recording '{source}' is damaged; '{target}' holds the "
                                      "frames before the damage (no LAS header)\n";

    QTest::newRow("preview") << int(GoodRecording) << preview << 0 << kHeader + 500 * kRecord << 500 << ""
                             << "converted 500 points from '{source}' to '{target}'\n"
                                "picture of the cloud in '{dir}/out.png'\n";
    QTest::newRow("preview, quiet") << int(GoodRecording) << (QStringList{"-q"} + preview) << 0
                                    << kHeader + 500 * kRecord << 500 << ""
                                    << "";
    QTest::newRow("preview of a damaged recording")
        << int(DamagedThirdFrame) << preview << 4 << kHeader + 500 * kRecord << kNoLasHeader << ""
        << "kdrtolas-cli: the recording '{source}' is damaged; '{target}' holds the frames before the damage (no "
           "LAS header)\nno picture drawn: the conversion did not complete\n";
    QTest::newRow("preview of a damaged recording, quiet")
        << int(DamagedThirdFrame) << (QStringList{"-q"} + preview) << 4 << kHeader + 500 * kRecord << kNoLasHeader
        << ""
        << "kdrtolas-cli: the recording '{source}' is damaged; '{target}' holds the frames before the damage (no "
           "LAS header)\n";
    QTest::newRow("preview over the target")
        << int(GoodRecording) << QStringList{"--preview", "{source}", "{dir}/out.png"} << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --preview would write its picture '{dir}/out.png' over the target\n" + usage;
    QTest::newRow("preview with info") << int(GoodRecording) << QStringList{"--preview", "--info", "{source}"}
                                       << 64 << kNoFile << 0 << ""
                                       << "kdrtolas-cli: --preview cannot be combined with --info\n" + usage;

    QTest::newRow("info") << int(GoodRecording) << QStringList{"--info", "{source}"} << 0 << kNoFile << 0
                          << "devices: 2\nframes: 3\npackets: 5\npoints: 500\n"
                          << "";
    QTest::newRow("info counts the indexed frames only")
        << int(WalkStopsAtThirdFrame) << QStringList{"--info", "{source}"} << 0 << kNoFile << 0
        << "devices: 0\nframes: 2\npackets: 3\npoints: 300\n"
        << "";
    QTest::newRow("info, missing source")
        << int(NoRecording) << QStringList{"--info", "{source}"} << 1 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open the recording '{source}'\n";
    QTest::newRow("info, empty source argument")
        << int(NoRecording) << QStringList{"--info", ""} << 1 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open the recording ''\n";
    QTest::newRow("info, not a recording")
        << int(UpperCaseSignature) << QStringList{"--info", "{source}"} << 3 << kNoFile << 0 << ""
        << "kdrtolas-cli: '{source}' is not a .kdr recording\n";

    QTest::newRow("help") << int(GoodRecording) << QStringList{"--help"} << 0 << kNoFile << 0 << usage << "";
    QTest::newRow("version") << int(GoodRecording) << QStringList{"--version"} << 0 << kNoFile << 0
                             << "kdrtolas-cli " KDRTOLAS_VERSION "\n"
                             << "";
    QTest::newRow("no arguments") << int(GoodRecording) << QStringList{} << 64 << kNoFile << 0 << ""
                                  << "kdrtolas-cli: missing SOURCE and TARGET\n" + usage;
    QTest::newRow("source only") << int(GoodRecording) << QStringList{"{source}"} << 64 << kNoFile << 0 << ""
                                 << "kdrtolas-cli: missing TARGET\n" + usage;
    QTest::newRow("three paths") << int(GoodRecording) << (convert + QStringList{"{dir}/third"}) << 64 << kNoFile
                                 << 0 << ""
                                 << "kdrtolas-cli: too many arguments\n" + usage;
    QTest::newRow("unknown option") << int(GoodRecording) << (QStringList{"-x"} + convert) << 64 << kNoFile << 0
                                    << ""
                                    << "kdrtolas-cli: unknown option '-x'\n" + usage;
    QTest::newRow("unknown option after the paths")
        << int(GoodRecording) << (convert + QStringList{"--qiet"}) << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: unknown option '--qiet'\n" + usage;
    QTest::newRow("info without a source")
        << int(GoodRecording) << QStringList{"--info"} << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --info needs a SOURCE\n" + usage;
    QTest::newRow("info with two paths")
        << int(GoodRecording) << (QStringList{"--info"} + convert) << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --info takes one SOURCE only\n" + usage;
    QTest::newRow("info with -q") << int(GoodRecording) << QStringList{"-q", "--info", "{source}"} << 64 << kNoFile
                                  << 0 << ""
                                  << "kdrtolas-cli: -q cannot be combined with --info\n" + usage;
}

void TestCli::exitStatus()
{
    QFETCH(int, shape);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(qint64, targetSize);
    QFETCH(int, headerPoints);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const Fixture fixture(static_cast<Recording>(shape));
    QVERIFY(fixture.dir.isValid());
    QProcess cli;
    cli.start(QStringLiteral(KDRTOLAS_CLI_PATH), fixture.expand(arguments));
    QVERIFY(cli.waitForFinished(120000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), status);
    compareOutput(cli.readAllStandardOutput(), fixture.expand(out), "stdout");
    compareOutput(cli.readAllStandardError(), fixture.expand(err), "stderr");
    QVERIFY(fixture.sourceUnchanged());

    if (targetSize == kNoFile) {
        QVERIFY(!QFile::exists(fixture.target));
        return;
    }
    const QByteArray las = readFile(fixture.target);
    QCOMPARE(qint64{las.size()}, targetSize);
    const auto* bytes = reinterpret_cast<const unsigned char*>(las.constData());
    if (headerPoints == kNoLasHeader) {
        QCOMPARE(las.left(int{kHeader}), QByteArray(int{kHeader}, '\0'));
    } else {
        QCOMPARE(las.left(4), QByteArray("LASF"));
        QCOMPARE(le::loadU32(bytes + las::kPointCountField), static_cast<quint32>(headerPoints));
    }
}

void TestCli::terminal_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("closingLine");

    QTest::newRow("bar, then the closing line") << false << "{target}"
                                                << "converted 1000 points from '{source}' to '{target}'\n";
    QTest::newRow("quiet: no bar, the failure only")
        << true << "{dir}/no/such/out.las"
        << "kdrtolas-cli: cannot open or write the target '{dir}/no/such/out.las'\n";
}

void TestCli::terminal()
{
    QFETCH(bool, quiet);
    QFETCH(QString, target);
    QFETCH(QString, closingLine);

    const Fixture fixture(TenFrames);
    QVERIFY(fixture.dir.isValid());
    PseudoTerminal terminal;
    QVERIFY2(terminal.isOpen(), "no pseudo-terminal");
    QProcess cli;
    cli.setStandardErrorFile(terminal.slavePath(), QIODevice::Append);
    QStringList arguments{fixture.source, fixture.expand(target)};
    if (quiet)
        arguments.prepend(QStringLiteral("-q"));
    cli.start(QStringLiteral(KDRTOLAS_CLI_PATH), arguments);
    const QByteArray line = fixture.expand(closingLine).toLocal8Bit();
    const QByteArray shown = terminal.readUntilFinished(cli, line);
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), quiet ? 2 : 0);
    QVERIFY(fixture.sourceUnchanged());

    if (quiet) {
        QCOMPARE(shown, line);
        return;
    }
    // Every bar is redrawn in place; the closing line is the only one ended.
    QVERIFY2(shown.startsWith("\r["), shown.constData());
    QVERIFY2(shown.contains(" 90%"), shown.constData());
    QVERIFY2(shown.endsWith('\r' + line), shown.constData());
    QCOMPARE(shown.count('\n'), 1);
}

void TestCli::stopSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// The target is a named pipe the test leaves unread until the stop has been
// handed to the task: the pass blocks on it after a frame or two, so the run
// cannot end before the signal takes effect, however fast the machine is.
void TestCli::stopSignal()
{
    QFETCH(int, signalNumber);

    constexpr int kFrames = 40;
    constexpr qint64 kFrameBytes = kdr::kPointsPerPacket * kRecord;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RecordingWriter writer(1);
    for (int i = 0; i < kFrames; ++i)
        writer.addFrame(1);
    const QString source = dir.filePath(QStringLiteral("rec.kdr"));
    QVERIFY(writer.writeTo(source));
    const QString target = dir.filePath(QStringLiteral("out.las"));
    QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0600) == 0);

    const int pipe = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(pipe >= 0);
    const auto closePipe = qScopeGuard([pipe] { ::close(pipe); });
    QVERIFY(::fcntl(pipe, F_SETPIPE_SZ, 4096) >= 0);
    const int capacity = ::fcntl(pipe, F_GETPIPE_SZ);
    QVERIFY(kHeader + kFrames * kFrameBytes > 8 * qint64{capacity});

    QProcess cli;
    cli.start(QStringLiteral(KDRTOLAS_CLI_PATH), {source, target});
    QVERIFY(cli.waitForStarted());
    const auto pid = static_cast<pid_t>(cli.processId());
    const auto bytesInPipe = [pipe] {
        int count = 0;
        return ::ioctl(pipe, FIONREAD, &count) == 0 ? count : -1;
    };
    // Records behind the placeholder: the pass is under way.
    QTRY_VERIFY_WITH_TIMEOUT(bytesInPipe() > kHeader || cli.state() == QProcess::NotRunning, 60000);
    QCOMPARE(cli.state(), QProcess::Running);
    QVERIFY(catchesSignal(pid, signalNumber));

    QVERIFY(::kill(pid, signalNumber) == 0);
    // The converter gives the signal its default action back only after it
    // has asked the task to stop.
    QTRY_VERIFY_WITH_TIMEOUT(!catchesSignal(pid, signalNumber), 60000);
    QCOMPARE(cli.state(), QProcess::Running);

    QByteArray drained;
    for (;;) {
        pollfd ready{pipe, POLLIN, 0};
        QVERIFY2(::poll(&ready, 1, 60000) > 0, "the converter stopped writing without closing the target");
        char bytes[4096];
        const ssize_t got = ::read(pipe, bytes, sizeof bytes);
        if (got == 0)
            break;
        if (got > 0)
            drained.append(bytes, static_cast<int>(got));
    }
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 6);
    QCOMPARE(QString::fromLocal8Bit(cli.readAllStandardError()),
             QStringLiteral("stopped; '%1' is incomplete (no LAS header)\n").arg(target));
    QCOMPARE(readFile(source), writer.bytes());

    // The placeholder, then the records of whole frames, and not all of them.
    const qint64 records = drained.size() - kHeader;
    QVERIFY2(records > 0 && records % kFrameBytes == 0, qPrintable(QString::number(drained.size())));
    QVERIFY2(records < kFrames * kFrameBytes, qPrintable(QString::number(drained.size())));
    QCOMPARE(drained.left(int{kHeader}), QByteArray(int{kHeader}, '\0'));
}

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
