/*
 * Runs the built converter as a child process and holds its exit status, its output text and the
 * files it leaves against tables of expected results. A case builds a recording of a known shape
 * in a temporary folder, starts the converter there, and then checks that the recordings, targets
 * or folder listings are as they should be. Most cases go through QProcess; those that need raw
 * argument bytes or a broken output use a direct spawn. Cases that depend on timing use a second,
 * paced build, which halts at known points until the test answers, so a signal or a change to the
 * file lands at a fixed moment.
 */
#include "CaughtSignals.h"
#include "CliPacer.h"
#include "PseudoTerminal.h"
#include "RecordingWriter.h"

#include "KdrFormat.h"
#include "LasFormat.h"
#include "LittleEndian.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// These sizes are qint64 because sums of them go straight into a qint64 column of a test table,
// and Qt Test checks the type of each value against its column. A finished LAS 1.2 file of 500
// points is 227 + 500 * 26 = 13227 bytes.
constexpr qint64 kRecord = las::kPointRecordSize;
constexpr qint64 kHeader = las::kHeaderSize;
// The same two sizes for a LAS 1.4 file with point format 7: a header of 375 bytes and records of
// 36, so 500 points take 375 + 18000 = 18375 bytes.
constexpr qint64 kHeader14 = las::kFormat7.headerSize;
constexpr qint64 kRecord14 = las::kFormat7.recordLength;
// As a target size: {target} must not exist after the run. Rows that write somewhere else, such as
// into {dir} or to /dev/null, use it too, because the size check looks at {target} alone.
constexpr qint64 kNoFile = -1;
// As a point count: the target exists, but its header area must still be zero bytes because the
// run did not complete.
constexpr int kNoLasHeader = -1;

// The recordings the cases run on.
enum Recording {
    // No file is written at all. The fixture then holds a null byte array, and the source path
    // must still be free after the run.
    NoRecording,
    // 2 devices; frames of 2, 3 (and 7 trailing bytes) and 0 packets: 500 points.
    GoodRecording,
    // One device and nothing after it: a valid recording that converts to a bare header with a
    // point count of 0.
    NoFrames,
    // Well formed but for its signature field, so the run has to be refused as not a recording,
    // with status 3.
    UpperCaseSignature,
    // Frames of 2 and 3 packets, then one whose header says it starts at offset 0.
    DamagedThirdFrame,
    // Frames of 1 and 2 packets, one whose packet count does not match its
    // length, then a frame of 4 packets the walk never reaches.
    WalkStopsAtThirdFrame,
    // 10 frames of 1 packet, for progress values 10 to 90.
    TenFrames,
    // The good recording's frames of 2 and 3 packets, then a frame of 4
    // packets cut short by one byte.
    CutLastFrame,
};

// Builds the recording of a shape in memory, frame by frame in file order; the caller decides
// where it is written. Both the fixtures and the batch cases draw on it, so a changed shape alters
// the expected counts and offsets in several tables.
RecordingWriter recording(Recording shape)
{
    // The number of devices has to be known before any frame is added, so it is chosen ahead of
    // the switch: 2 for the good and the cut-off shape, 0 where the walk stops early, otherwise 1.
    // The --info rows expect these same numbers.
    RecordingWriter writer(shape == GoodRecording || shape == CutLastFrame ? 2
                               : shape == WalkStopsAtThirdFrame            ? 0
                                                                           : 1);
    switch (shape) {
    // Both leave the writer without frames. For NoRecording the result is not meant to reach the
    // disk: Fixture and batch() skip the writing on their own.
    case NoRecording:
    case NoFrames:
        break;
    case GoodRecording:
        writer.addFrame(2);
        // The 7 trailing bytes show that a frame may be longer than its packets. firstFrameLeftOut
        // counts the same 7, so the two have to change together.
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
        // Where a frame following this one would begin: the current end plus one frame header and
        // one packet.
        const qint64 nextOffset = writer.size() + kdr::kFrameHeaderSize + kdr::kPacketSize;
        // The header claims to start at offset 0, and the packet count is worked out from that
        // false start: all bytes from 0 to the next offset, less one header, in whole packets.
        // Count and length therefore agree, and the index accepts the frame. The damage shows only
        // during the conversion, which gives status 4 with the 500 points of the two frames before
        // it.
        writer.addRawFrame(0, nextOffset,
                           static_cast<quint64>((nextOffset - kdr::kFrameHeaderSize) / kdr::kPacketSize),
                           kdr::kPacketSize);
        break;
    }
    case WalkStopsAtThirdFrame: {
        writer.addFrame(1);
        writer.addFrame(2);
        // Start and next offset are true here and leave room for one packet, while the count says
        // 5. That mismatch ends the index walk, so the run succeeds with 1 + 2 packets, which is
        // 300 points, and warns about the rest.
        const qint64 at = writer.size();
        writer.addRawFrame(at, at + kdr::kFrameHeaderSize + kdr::kPacketSize, 5, kdr::kPacketSize);
        // An intact frame behind the bad one. Its 400 points must not appear in any count, and its
        // bytes belong to the unconverted tail.
        writer.addFrame(4);
        break;
    }
    case TenFrames:
        // Ten packets of 100 points make the 1000 points of the closing lines, and the last
        // progress value shown before the end is 90.
        for (int i = 0; i < 10; ++i)
            writer.addFrame(1);
        break;
    case CutLastFrame:
        writer.addFrame(2);
        writer.addFrame(3, 7);
        writer.addFrame(4);
        // With one byte gone, the last frame ends beyond the end of the file, so the whole frame
        // of 4 packets is left out and 500 points remain, as in the good recording.
        writer.truncate(writer.size() - 1);
        break;
    }
    return writer;
}

// Where the frame walk of a recording ends before the end of its file: the
// offset of the first frame left out (-1: it reaches the end).
qint64 firstFrameLeftOut(Recording shape)
{
    const qint64 frame = kdr::kFrameHeaderSize;
    const qint64 packet = kdr::kPacketSize;
    switch (shape) {
    case CutLastFrame:
        // The 58 is counted once per device, twice here and not at all in the case below, which
        // has no devices. Then come the frames that were indexed, the second with its 7 trailing
        // bytes. Change this sum whenever recording() changes.
        return 25 + 2 * 58 + (frame + 2 * packet) + (frame + 3 * packet + 7);
    case WalkStopsAtThirdFrame:
        return 25 + (frame + packet) + (frame + 2 * packet);
    default:
        // DamagedThirdFrame belongs here as well: its index reaches the end of the file, and the
        // damage is found later, so there is no tail to report.
        return -1;
    }
}

// The folder one run works in, with the paths and texts its table row refers to. The rows are
// built before any folder exists, so they hold markers such as {source}, which expand() replaces
// once the fixture is there.
struct Fixture {
    // Has to stay the first member: the paths below are initialised from it, and members are
    // initialised in the order they are declared. Its destructor removes the folder with
    // everything in it.
    QTemporaryDir dir;
    QString source;
    // Only a path. The fixture never creates this file, so its presence after a run is the
    // converter's doing.
    QString target;
    // A FIFO nobody has open.
    QString fifo;
    // What was written to the source, kept for comparison after the run. Null, as opposed to
    // empty, means that no recording was written.
    QByteArray sourceBytes;
    // The unconverted end as the messages word it, "N bytes at offset M". Empty for shapes whose
    // walk reaches the end of the file.
    QString tail;

    // Prepares everything before the converter starts and ends the whole test program with qFatal
    // when that fails, since no result would mean anything without it. The FIFO and the folder
    // taken.png are made for every shape, because any row may refer to them.
    explicit Fixture(Recording shape)
        : source(dir.filePath(QStringLiteral("rec.kdr")))
        , target(dir.filePath(QStringLiteral("out.las")))
        , fifo(dir.filePath(QStringLiteral("fifo")))
    {
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
            qFatal("cannot make the FIFO %s", qPrintable(fifo));
        // A folder where the picture of {dir}/taken.las would go.
        if (!QDir(dir.path()).mkdir(QStringLiteral("taken.png")))
            qFatal("cannot make the folder taken.png in %s", qPrintable(dir.path()));
        // Leaves sourceBytes null, which sourceUnchanged() reads as "there must be no file".
        if (shape == NoRecording)
            return;
        const RecordingWriter writer = recording(shape);
        sourceBytes = writer.bytes();
        if (!writer.writeTo(source))
            qFatal("cannot write the test recording %s", qPrintable(source));
        // The tail runs from the first frame left out to the end of the file, so the intact frames
        // behind a bad one count too.
        const qint64 leftOut = firstFrameLeftOut(shape);
        if (leftOut >= 0)
            tail = QStringLiteral("%1 bytes at offset %2").arg(writer.size() - leftOut).arg(leftOut);
    }

    // Works on its own copy of the text and fills in each marker wherever it occurs; text without
    // markers comes back as it was. "{dir}/./rec.kdr" thus becomes a second spelling of the source
    // path.
    QString expand(QString text) const
    {
        return text.replace(QLatin1String("{source}"), source)
            .replace(QLatin1String("{target}"), target)
            .replace(QLatin1String("{fifo}"), fifo)
            .replace(QLatin1String("{tail}"), tail)
            .replace(QLatin1String("{dir}"), dir.path());
    }

    // Expands each argument by itself and keeps empty ones, because an empty argument is a case of
    // its own in the tables.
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
        // Without a recording the check turns round: the run must not have created a file under
        // the source's name.
        if (sourceBytes.isNull())
            return !file.exists();
        return file.open(QIODevice::ReadOnly) && file.readAll() == sourceBytes;
    }
};

// A file that cannot be opened reads as an empty array, the same as a file with nothing in it. A
// comparison of two files therefore proves something only when at least one is known to hold data.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An expectation ending in "..." is a prefix; "" means no output at all.
void compareOutput(const QByteArray& actual, const QString& expected, const char* stream)
{
    // The converter writes bytes in the encoding of the locale, so the expected text is turned
    // into the same encoding before the two are compared.
    const QByteArray wanted = expected.toLocal8Bit();
    // The usage text in the tables ends in "...", so a row ending with it compares only what comes
    // before the dots. A row without the dots must match to the last byte, newline included.
    const bool matches = wanted.endsWith("...") ? actual.startsWith(wanted.chopped(3)) : actual == wanted;
    // A failed QVERIFY2 returns from this helper only: the test counts as failed, but the caller
    // goes on with its next check.
    QVERIFY2(matches,
             qPrintable(QStringLiteral("%1 was \"%2\", expected \"%3\"")
                            .arg(QLatin1String(stream), QString::fromLocal8Bit(actual), expected)));
}

// Runs the converter with these argument bytes, its stdout and stderr on the
// given descriptors (-1: a pipe whose reader has already gone) and SIGPIPE at
// its default action. Returns the exit status, or 128 plus the number of the
// signal that ended it, as a shell reports it.
int spawnCli(const QList<QByteArray>& arguments, int stdoutFd, int stderrFd)
{
    // The read end is closed before the child starts, so the first write of the child meets a pipe
    // without a reader, with no race between the two.
    int closedPipe[2];
    if (::pipe(closedPipe) != 0)
        return -1;
    ::close(closedPipe[0]);
    // The duplicates made here lose the close-on-exec flag. Descriptors opened with O_CLOEXEC
    // therefore reach the converter as its stdout and stderr, but not under their old numbers.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd >= 0 ? stdoutFd : closedPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, stderrFd >= 0 ? stderrFd : closedPipe[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // An ignored signal stays ignored across exec. Without this reset, a test runner that ignores
    // SIGPIPE would hide whether the converter copes with that signal by itself.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The set of signals above takes effect only with this flag.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    QByteArray program(KDRTOLAS_CLI_PATH);
    QVector<char*> argv{program.data()};
    // A copy whose buffers can be handed out as the char* that argv needs. It has to outlive the
    // spawn call, as argv only points into it.
    QList<QByteArray> kept = arguments;
    for (QByteArray& argument : kept)
        argv.append(argument.data());
    // The argument array must end in a null pointer; that is how its length is known.
    argv.append(nullptr);
    pid_t pid = -1;
    // The result is an error number, with 0 for success. The program is given as a path and is not
    // looked up in PATH.
    const int spawned = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(closedPipe[1]);
    int status = 0;
    // The spawn result is tested first on purpose: after a failed spawn pid may still be -1, and
    // waitpid would then wait for any child at all.
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    // A child killed by SIGPIPE, signal 13 on Linux, gives 141, which none of the expected
    // statuses equals.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts the paced converter: from then on each progress value of its runs
// waits for `pacer` (and, `beforeIndexing`, each run's start).
bool startPaced(QProcess& cli, CliPacer& pacer, const QStringList& arguments, bool beforeIndexing = false)
{
    if (!pacer.isOpen())
        return false;
    // Has to come before the start: the paced converter reads KDRTOLAS_PACE_FD and
    // KDRTOLAS_PACE_INDEXING from its environment while its statics are set up, before main runs.
    pacer.prepare(cli, beforeIndexing);
    cli.start(QStringLiteral(KDRTOLAS_PACED_CLI_PATH), arguments);
    if (!cli.waitForStarted())
        return false;
    pacer.started();
    return true;
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order declared,
// initTestCase first. A slot whose name ends in _data fills the table for the slot of the same
// name, which then runs once per row.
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
    void brokenOutput_data();
    void brokenOutput();
    void namesNotUtf8_data();
    void namesNotUtf8();
    void batch_data();
    void batch();
    void batchStop();
    void grownDuringRun_data();
    void grownDuringRun();
    void batchRunsAtOnce();
};

// Runs once, before any case, and puts the signal handling of the test program itself in order,
// since child processes inherit ignored signals.
void TestCli::initTestCase()
{
    QVERIFY(QFile::exists(QStringLiteral(KDRTOLAS_CLI_PATH)));
    // A signal ignored here would stay ignored in the converter, which then
    // keeps it ignored as a background job must.
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        struct sigaction current {};
        // With a null new action, sigaction only reports the current handling and changes nothing.
        QVERIFY(::sigaction(signalNumber, nullptr, &current) == 0);
        if (current.sa_handler == SIG_IGN)
            std::signal(signalNumber, SIG_DFL);
    }
}

// The table of single runs: a shape and arguments, then what they must lead to. Arguments and
// texts hold the markers of Fixture::expand(). The values of a row must follow the columns in
// order and in type, which is why enum values are cast to int.
void TestCli::exitStatus_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<QStringList>("arguments");
    // The outcomes in this table are 0 for a finished conversion, 1 for a source that cannot be
    // opened, 2 for the target, 3 for a file that is no recording, 4 for a damaged recording or
    // one refused by --strict, and 64 for a wrong command line.
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("targetSize");
    QTest::addColumn<int>("headerPoints");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QStringList convert{QStringLiteral("{source}"), QStringLiteral("{target}")};
    // Only the first line of the usage is pinned; the closing dots make compareOutput accept
    // whatever follows. A change to that line breaks every row that appends it.
    const QString usage
        = QStringLiteral("usage: kdrtolas-cli [-q] [--strict] [--preview] [--las-version V] [--crs WKT]\n...");
    const QStringList preview = QStringList{"--preview"} + convert;

    QTest::newRow("good recording") << int(GoodRecording) << convert << 0 << kHeader + 500 * kRecord << 500 << ""
                                    << "converted 500 points from '{source}' to '{target}'\n";
    QTest::newRow("good recording, quiet")
        << int(GoodRecording) << (QStringList{"-q"} + convert) << 0 << kHeader + 500 * kRecord << 500 << ""
        << "";
    // No frames is not an error: the target is a complete header of 227 bytes with a count of 0.
    QTest::newRow("recording without frames") << int(NoFrames) << convert << 0 << kHeader << 0 << ""
                                              << "converted 0 points from '{source}' to '{target}'\n";
    QTest::newRow("missing source")
        << int(NoRecording) << convert << 1 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open the recording '{source}': No such file or directory\n";
    QTest::newRow("missing source, quiet")
        << int(NoRecording) << (QStringList{"-q"} + convert) << 1 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open the recording '{source}': No such file or directory\n";
    QTest::newRow("empty source argument")
        << int(GoodRecording) << QStringList{"", "{target}"} << 1 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open the recording '': No such file or directory\n";
    // Behind "--" the "-q" is a path, so the message names it as the recording that cannot be
    // opened.
    QTest::newRow("-- ends the options")
        << int(GoodRecording) << QStringList{"--", "-q", "{target}"} << 1 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open the recording '-q': No such file or directory\n";
    QTest::newRow("empty target argument")
        << int(GoodRecording) << QStringList{"{source}", ""} << 2 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open or write the target '': No such file or directory\n";
    QTest::newRow("target in a missing folder")
        << int(GoodRecording) << QStringList{"{source}", "{dir}/no/such/out.las"} << 2 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open or write the target '{dir}/no/such/out.las': No such file or "
           "directory\n";
    // On Linux /dev/full opens normally and fails each write with "no space left", so this reaches
    // the write error and not the open error.
    QTest::newRow("target that cannot be written")
        << int(GoodRecording) << QStringList{"{source}", "/dev/full"} << 2 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open or write the target '/dev/full': No space left on device\n";
    // The path is spelt with an extra "/./", so a plain comparison of the two strings would not
    // notice that both name one file.
    QTest::newRow("target is the source")
        << int(GoodRecording) << QStringList{"{source}", "{dir}/./rec.kdr"} << 2 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open or write the target '{dir}/./rec.kdr': the target is the recording "
           "itself\n";
    QTest::newRow("not a recording") << int(UpperCaseSignature) << convert << 3 << kNoFile << 0 << ""
                                     << "kdrtolas-cli: '{source}' is not a .kdr recording\n";
    // The records of the first two frames stay in the target, 500 in all, behind a header area
    // that is still zero.
    QTest::newRow("damaged frame") << int(DamagedThirdFrame) << convert << 4 << kHeader + 500 * kRecord
                                   << kNoLasHeader << ""
                                   << "kdrtolas-cli: the recording '{source}' is damaged; '{target}' holds the "
                                      "frames before the damage (no LAS header)\n";

    // The picture takes the target's name with its ending replaced: out.las gives out.png.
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
    // With -q the note about the missing picture goes away, while the message about the failure
    // stays.
    QTest::newRow("preview of a damaged recording, quiet")
        << int(DamagedThirdFrame) << (QStringList{"-q"} + preview) << 4 << kHeader + 500 * kRecord << kNoLasHeader
        << ""
        << "kdrtolas-cli: the recording '{source}' is damaged; '{target}' holds the frames before the damage (no "
           "LAS header)\n";
    // The target is already called out.png, so its picture would get the very same name. Like
    // other wrong command lines it is refused with status 64 and the usage.
    QTest::newRow("preview over the target")
        << int(GoodRecording) << QStringList{"--preview", "{source}", "{dir}/out.png"} << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --preview would write its picture '{dir}/out.png' over the target\n" + usage;
    QTest::newRow("preview to the null device: refused, no picture beside it")
        << int(GoodRecording) << QStringList{"--preview", "{source}", "/dev/null"} << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --preview needs a target that is a regular file: '/dev/null' is a character device\n"
            + usage;
    QTest::newRow("preview to a FIFO: refused")
        << int(GoodRecording) << QStringList{"--preview", "{source}", "{fifo}"} << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --preview needs a target that is a regular file: '{fifo}' is a FIFO or pipe\n" + usage;
    // The fixture has made a folder called taken.png. The conflict must be found before
    // converting, since a picture is drawn only after the conversion.
    QTest::newRow("preview whose picture would replace a folder: refused before converting")
        << int(GoodRecording) << QStringList{"--preview", "{source}", "{dir}/taken.las"} << 64 << kNoFile << 0
        << ""
        << "kdrtolas-cli: --preview would write its picture '{dir}/taken.png' over a folder\n" + usage;
    // Three lines in a fixed order: the warning about the tail, the refusal, and the note that no
    // picture was drawn. The absent target shows that the refusal came before any writing.
    QTest::newRow("preview of a cut-off recording, strict: no picture drawn")
        << int(CutLastFrame) << (QStringList{"--strict"} + preview) << 4 << kNoFile << 0 << ""
        << "kdrtolas-cli: warning: {tail} of '{source}' were not converted: the frame there ends beyond the end "
           "of "
           "the file (a cut-off recording?)\n"
           "kdrtolas-cli: --strict: the recording '{source}' has bytes beyond its last indexed frame; "
           "nothing was written to '{target}'\n"
           "no picture drawn: the conversion did not complete\n";
    QTest::newRow("preview with info") << int(GoodRecording) << QStringList{"--preview", "--info", "{source}"}
                                       << 64 << kNoFile << 0 << ""
                                       << "kdrtolas-cli: --preview cannot be combined with --info\n" + usage;

    // The figures go to stdout and stderr stays empty. All 3 frames count, the one with 0 packets
    // included, and 5 packets of 100 points make 500.
    QTest::newRow("info") << int(GoodRecording) << QStringList{"--info", "{source}"} << 0 << kNoFile << 0
                          << "devices: 2\nframes: 3\npackets: 5\npoints: 500\nunconverted: 0 bytes\n"
                          << "";
    // Frames of 1 and 2 packets give 3 packets and 300 points. The intact frame of 4 behind the
    // bad header shows up only in the byte count of the tail.
    QTest::newRow("info counts the indexed frames only")
        << int(WalkStopsAtThirdFrame) << QStringList{"--info", "{source}"} << 0 << kNoFile << 0
        << "devices: 0\nframes: 2\npackets: 3\npoints: 300\n"
           "unconverted: {tail}: the frame header there gives a packet count that does not match its "
           "length\n"
        << "";
    QTest::newRow("info, missing source")
        << int(NoRecording) << QStringList{"--info", "{source}"} << 1 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open the recording '{source}': No such file or directory\n";
    QTest::newRow("info, empty source argument")
        << int(NoRecording) << QStringList{"--info", ""} << 1 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open the recording '': No such file or directory\n";
    QTest::newRow("info, not a recording")
        << int(UpperCaseSignature) << QStringList{"--info", "{source}"} << 3 << kNoFile << 0 << ""
        << "kdrtolas-cli: '{source}' is not a .kdr recording\n";

    QTest::newRow("target is a directory")
        << int(GoodRecording) << QStringList{"{source}", "{dir}"} << 2 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open or write the target '{dir}': Is a directory\n";
    QTest::newRow("source is a directory")
        << int(GoodRecording) << QStringList{"{dir}", "{target}"} << 1 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open the recording '{dir}': Is a directory\n";
    // Opening a FIFO for reading normally blocks until a writer appears, so the converter has to
    // recognise it first; otherwise this row would run into the timeout.
    QTest::newRow("source is a FIFO without a writer")
        << int(GoodRecording) << QStringList{"{fifo}", "{target}"} << 1 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open the recording '{fifo}': a FIFO or pipe, not a regular file\n";
    // QProcess connects the child's stdin to a pipe unless told otherwise, so /dev/stdin names a
    // pipe here.
    QTest::newRow("source is a pipe on stdin")
        << int(GoodRecording) << QStringList{"/dev/stdin", "{target}"} << 1 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open the recording '/dev/stdin': a FIFO or pipe, not a regular file\n";
    QTest::newRow("target is a FIFO without a reader")
        << int(GoodRecording) << QStringList{"{source}", "{fifo}"} << 2 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open or write the target '{fifo}': a FIFO or pipe cannot take the LAS header, "
           "which is written last at the start of the file\n";
    // Stdout is a pipe to the test in the same way. The header is written last, at the start of
    // the file, and a pipe cannot go back to its start.
    QTest::newRow("target is a pipe on stdout")
        << int(GoodRecording) << QStringList{"{source}", "/dev/stdout"} << 2 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open or write the target '/dev/stdout': a FIFO or pipe cannot take the LAS "
           "header, which is written last at the start of the file\n";
    // A device that swallows everything is a valid target for a conversion, though not for
    // --preview. The absent file refers to {target}, which is not on this command line.
    QTest::newRow("null device") << int(GoodRecording) << QStringList{"{source}", "/dev/null"} << 0 << kNoFile << 0
                                 << ""
                                 << "converted 500 points from '{source}' to '/dev/null'\n";

    // The marker {tail} inside stays as it is here and is filled in by the fixture of each row.
    const QString cutWarning = QStringLiteral(
        "kdrtolas-cli: warning: {tail} of '{source}' were not converted: the frame there ends beyond the end of "
        "the file (a cut-off recording?)\n");
    QTest::newRow("cut-off recording: converted, with a warning")
        << int(CutLastFrame) << convert << 0 << kHeader + 500 * kRecord << 500 << ""
        << cutWarning + "converted 500 points from '{source}' to '{target}'\n";
    QTest::newRow("cut-off recording, quiet: the warning stays")
        << int(CutLastFrame) << (QStringList{"-q"} + convert) << 0 << kHeader + 500 * kRecord << 500 << ""
        << cutWarning;
    QTest::newRow("cut-off recording, strict: nothing written")
        << int(CutLastFrame) << (QStringList{"--strict"} + convert) << 4 << kNoFile << 0 << ""
        << cutWarning
            + "kdrtolas-cli: --strict: the recording '{source}' has bytes beyond its last indexed frame; "
              "nothing was written to '{target}'\n";
    // 300 points give 227 + 300 * 26 = 8027 bytes. The warning remains with -q because data was
    // left out.
    QTest::newRow("damaged header in the middle: a warning")
        << int(WalkStopsAtThirdFrame) << (QStringList{"-q"} + convert) << 0 << kHeader + 300 * kRecord << 300 << ""
        << "kdrtolas-cli: warning: {tail} of '{source}' were not converted: the frame header there gives a "
           "packet count that does not match its length\n";
    QTest::newRow("whole recording, strict") << int(GoodRecording) << (QStringList{"--strict", "-q"} + convert)
                                             << 0 << kHeader + 500 * kRecord << 500 << ""
                                             << "";
    QTest::newRow("info on a cut-off recording")
        << int(CutLastFrame) << QStringList{"--info", "{source}"} << 0 << kNoFile << 0
        << "devices: 2\nframes: 2\npackets: 5\npoints: 500\nunconverted: {tail}: the frame there ends "
           "beyond the end of the file (a cut-off recording?)\n"
        << "";
    // The same figures as in the row before; --strict changes the status from 0 to 4 and nothing
    // else.
    QTest::newRow("info, strict, on a cut-off recording")
        << int(CutLastFrame) << QStringList{"--info", "--strict", "{source}"} << 4 << kNoFile << 0
        << "devices: 2\nframes: 2\npackets: 5\npoints: 500\nunconverted: {tail}: the frame there ends "
           "beyond the end of the file (a cut-off recording?)\n"
        << "";
    QTest::newRow("info on a FIFO") << int(GoodRecording) << QStringList{"--info", "{fifo}"} << 1 << kNoFile << 0
                                    << ""
                                    << "kdrtolas-cli: cannot open the recording '{fifo}': a FIFO or pipe, not a "
                                       "regular file\n";

    QTest::newRow("help") << int(GoodRecording) << QStringList{"--help"} << 0 << kNoFile << 0 << usage << "";
    // The version is a string literal supplied by the build and is joined to its neighbours at
    // compile time.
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
    QTest::newRow("help with a path") << int(GoodRecording) << QStringList{"--help", "x"} << 64 << kNoFile << 0
                                      << ""
                                      << "kdrtolas-cli: --help takes no other arguments\n" + usage;
    QTest::newRow("version with a path")
        << int(GoodRecording) << QStringList{"--version", "x"} << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --version takes no other arguments\n" + usage;
    QTest::newRow("-j without -o") << int(GoodRecording) << (QStringList{"-j", "2"} + convert) << 64 << kNoFile
                                   << 0 << ""
                                   << "kdrtolas-cli: -j works with -o DIR only\n" + usage;
    QTest::newRow("--laz without -o") << int(GoodRecording) << (QStringList{"--laz"} + convert) << 64 << kNoFile
                                      << 0 << ""
                                      << "kdrtolas-cli: --laz works with -o DIR only\n" + usage;
    QTest::newRow("-o without a source")
        << int(GoodRecording) << QStringList{"-o", "{dir}"} << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: -o needs at least one SOURCE\n" + usage;
    QTest::newRow("-j 0") << int(GoodRecording) << QStringList{"-j", "0", "-o", "{dir}", "{source}"} << 64
                          << kNoFile << 0 << ""
                          << "kdrtolas-cli: -j needs a whole number of 1 or more, not '0'\n" + usage;
    QTest::newRow("-o with --info") << int(GoodRecording) << QStringList{"--info", "-o", "{dir}", "{source}"} << 64
                                    << kNoFile << 0 << ""
                                    << "kdrtolas-cli: -o cannot be combined with --info\n" + usage;
    QTest::newRow("info with -q") << int(GoodRecording) << QStringList{"-q", "--info", "{source}"} << 64 << kNoFile
                                  << 0 << ""
                                  << "kdrtolas-cli: -q cannot be combined with --info\n" + usage;

    // With -o the target is named after the source, rec.kdr becoming rec.las in the folder. This
    // is not {target}, so the rows using this text expect no file there.
    const QString intoFolder = QStringLiteral("converted 500 points from '{source}' to '{dir}/rec.las'\n");
    QTest::newRow("values attached: -j2 -oDIR") << int(GoodRecording) << QStringList{"-j2", "-o{dir}", "{source}"}
                                                << 0 << kNoFile << 0 << "" << intoFolder;
    QTest::newRow("values after '=': -j=2 -o=DIR")
        << int(GoodRecording) << QStringList{"-j=2", "-o={dir}", "{source}"} << 0 << kNoFile << 0 << ""
        << intoFolder;
    // Letters behind one dash are taken in turn: q stands alone, and j uses the rest of the group,
    // "2", as its value.
    QTest::newRow("short options grouped: -qj2")
        << int(GoodRecording) << QStringList{"-qj2", "-o", "{dir}", "{source}"} << 0 << kNoFile << 0 << ""
        << "";
    // The value does not fit an int, whose largest value is 2147483647, yet it is a whole number
    // of 1 or more. It has to be accepted as "very many" and not be refused or wrap round.
    QTest::newRow("-j beyond what an int holds: as many as there are")
        << int(GoodRecording) << QStringList{"-j", "99999999999", "-o", "{dir}", "{source}"} << 0 << kNoFile << 0
        << "" << intoFolder;
    // A number followed by other text is refused as a whole; the leading 2 must not be taken.
    QTest::newRow("-j not a number") << int(GoodRecording) << QStringList{"-j", "2x", "-o", "{dir}", "{source}"}
                                     << 64 << kNoFile << 0 << ""
                                     << "kdrtolas-cli: -j needs a whole number of 1 or more, not '2x'\n" + usage;
    // The second folder is the valid one, so this also shows that the last value given does not
    // quietly win.
    QTest::newRow("-o given twice") << int(GoodRecording)
                                    << QStringList{"-o", "{dir}/elsewhere", "-o", "{dir}", "{source}"} << 64
                                    << kNoFile << 0 << ""
                                    << "kdrtolas-cli: -o is given more than once\n" + usage;
    QTest::newRow("-q given twice, once by its long name")
        << int(GoodRecording) << (QStringList{"-q", "--quiet"} + convert) << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: -q is given more than once\n" + usage;
    // The o closes both its group and the command line, so nothing is left to serve as its value.
    QTest::newRow("-o without its value")
        << int(GoodRecording) << QStringList{"{source}", "-qo"} << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: -o needs a value\n" + usage;
    QTest::newRow("a value given to an option that takes none")
        << int(GoodRecording) << (QStringList{"--strict=yes"} + convert) << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --strict takes no value\n" + usage;
    // A single dash never starts a long name, so "-laz" is the letters l, a and z, and the message
    // names the first unknown one.
    QTest::newRow("one dash: letters, each a short option")
        << int(GoodRecording) << QStringList{"-laz", "-o", "{dir}", "{source}"} << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: unknown option '-l'\n" + usage;
    QTest::newRow("--copc without -o") << int(GoodRecording) << (QStringList{"--copc"} + convert) << 64 << kNoFile
                                       << 0 << ""
                                       << "kdrtolas-cli: --copc works with -o DIR only\n" + usage;
    QTest::newRow("--laz with --copc") << int(GoodRecording)
                                       << QStringList{"--laz", "--copc", "-o", "{dir}", "{source}"} << 64
                                       << kNoFile << 0 << ""
                                       << "kdrtolas-cli: --laz and --copc name two kinds of target; give one\n"
            + usage;
    QTest::newRow("--temp-dir for a LAS target")
        << int(GoodRecording) << (QStringList{"--temp-dir", "{dir}"} + convert) << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --temp-dir works with COPC targets only (TARGET.copc.laz, or --copc with -o)\n" + usage;
    QTest::newRow("a COPC target with LAS 1.2")
        << int(GoodRecording) << QStringList{"--las-version", "1.2", "{source}", "{dir}/out.copc.laz"} << 64
        << kNoFile << 0 << ""
        << "kdrtolas-cli: a COPC target is LAS 1.4: --las-version 1.2 does not go with it\n" + usage;
    QTest::newRow("--laz with --info") << int(GoodRecording) << QStringList{"--info", "--laz", "{source}"} << 64
                                       << kNoFile << 0 << ""
                                       << "kdrtolas-cli: --laz cannot be combined with --info\n" + usage;
    QTest::newRow("-j with --info") << int(GoodRecording) << QStringList{"--info", "-j", "2", "{source}"} << 64
                                    << kNoFile << 0 << ""
                                    << "kdrtolas-cli: -j cannot be combined with --info\n" + usage;
    QTest::newRow("help with an option")
        << int(GoodRecording) << QStringList{"-q", "--help"} << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --help takes no other arguments\n" + usage;
    // Both options refuse company; the message names --help although --version comes first.
    QTest::newRow("version with help") << int(GoodRecording) << QStringList{"--version", "-h"} << 64 << kNoFile
                                       << 0 << ""
                                       << "kdrtolas-cli: --help takes no other arguments\n" + usage;

    // Put in front of the arguments of the LAS 1.4 rows. exitStatus() looks for the text "1.4"
    // among the arguments to decide which header layout to read.
    const QStringList v14{QStringLiteral("--las-version"), QStringLiteral("1.4")};
    const QString wkt
        = QStringLiteral("GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257]]]");
    QTest::newRow("LAS 1.2 asked for: today's file")
        << int(GoodRecording) << (QStringList{"--las-version", "1.2"} + convert) << 0 << kHeader + 500 * kRecord
        << 500 << ""
        << "converted 500 points from '{source}' to '{target}'\n";
    QTest::newRow("LAS 1.4") << int(GoodRecording) << (v14 + convert) << 0 << kHeader14 + 500 * kRecord14 << 500
                             << ""
                             << "converted 500 points from '{source}' to '{target}'\n";
    // The coordinate system sits between header and records as a variable length record: 54 bytes
    // of record header, the text and one closing null byte. The text is plain ASCII, so its 69
    // characters are 69 bytes, and the record takes 54 + 69 + 1 = 124.
    QTest::newRow("LAS 1.4 with a coordinate system")
        << int(GoodRecording) << (v14 + QStringList{"--crs", wkt} + convert) << 0
        << kHeader14 + 54 + wkt.size() + 1 + 500 * kRecord14 << 500 << ""
        << "converted 500 points from '{source}' to '{target}'\n";
    QTest::newRow("LAS 1.4 of a damaged recording")
        << int(DamagedThirdFrame) << (v14 + convert) << 4 << kHeader14 + 500 * kRecord14 << kNoLasHeader << ""
        << "kdrtolas-cli: the recording '{source}' is damaged; '{target}' holds the frames before the damage (no "
           "LAS header)\n";
    QTest::newRow("LAS 1.4 without frames") << int(NoFrames) << (v14 + convert) << 0 << kHeader14 << 0 << ""
                                            << "converted 0 points from '{source}' to '{target}'\n";
    // Status and message are the only checks here; the content of 1.4 files made with -o is
    // compared in batch().
    QTest::newRow("LAS 1.4 into a folder") << int(GoodRecording) << (v14 + QStringList{"-o", "{dir}", "{source}"})
                                           << 0 << kNoFile << 0 << "" << intoFolder;
    QTest::newRow("LAS version 1.3") << int(GoodRecording) << (QStringList{"--las-version", "1.3"} + convert) << 64
                                     << kNoFile << 0 << ""
                                     << "kdrtolas-cli: --las-version takes 1.2 or 1.4, not '1.3'\n" + usage;
    // Without its dot the version is refused and not read as 1.4.
    QTest::newRow("LAS version 14") << int(GoodRecording) << (QStringList{"--las-version", "14"} + convert) << 64
                                    << kNoFile << 0 << ""
                                    << "kdrtolas-cli: --las-version takes 1.2 or 1.4, not '14'\n" + usage;
    QTest::newRow("LAS version without its value")
        << int(GoodRecording) << (convert + QStringList{"--las-version"}) << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --las-version needs a value\n" + usage;
    QTest::newRow("LAS version given twice")
        << int(GoodRecording) << (v14 + v14 + convert) << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --las-version is given more than once\n" + usage;
    QTest::newRow("LAS version with --info")
        << int(GoodRecording) << (v14 + QStringList{"--info", "{source}"}) << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --las-version cannot be combined with --info\n" + usage;
    // Three frames are too few to tell what moves, so no point is dropped and the file keeps its
    // full size. The message has to say so, or the user would take the option to have worked.
    QTest::newRow("--moving of three frames: nothing to tell, today's file")
        << int(GoodRecording) << (QStringList{"--moving", "drop"} + convert) << 0 << kHeader + 500 * kRecord << 500
        << ""
        << "kdrtolas-cli: --moving: the recording is too short to tell moving objects from the scene; no point "
           "was "
           "left out of '{target}'\nconverted 500 points from '{source}' to '{target}'\n";
    QTest::newRow("--moving, quiet") << int(GoodRecording) << (QStringList{"-q", "--moving", "withhold"} + convert)
                                     << 0 << kHeader + 500 * kRecord << 500 << ""
                                     << "";
    // The damage takes the place of the note about moving objects; the target looks as it does
    // without --moving.
    QTest::newRow("--moving of a damaged recording")
        << int(DamagedThirdFrame) << (QStringList{"--moving", "withhold"} + convert) << 4
        << kHeader + 500 * kRecord << kNoLasHeader << ""
        << "kdrtolas-cli: the recording '{source}' is damaged; '{target}' holds the frames before the damage (no "
           "LAS header)\n";
    QTest::newRow("--moving with another mode")
        << int(GoodRecording) << (QStringList{"--moving", "sideways"} + convert) << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --moving takes withhold or drop, not 'sideways'\n" + usage;
    QTest::newRow("--moving without its mode")
        << int(GoodRecording) << (convert + QStringList{"--moving"}) << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --moving needs a value\n" + usage;
    // Together with --info the option takes no value: {source} behind it must be read as the path
    // and not as a mode.
    QTest::newRow("--info --moving of three frames")
        << int(GoodRecording) << QStringList{"--info", "--moving", "{source}"} << 0 << kNoFile << 0
        << "devices: 2\nframes: 3\npackets: 5\npoints: 500\nunconverted: 0 bytes\nmoving: not told: the "
           "recording is too short\n"
        << "";
    const QString needs14 = QStringLiteral(
        "kdrtolas-cli: --crs needs --las-version 1.4: LAS 1.2 has no WKT coordinate system record\n");
    QTest::newRow("coordinate system without a version")
        << int(GoodRecording) << (QStringList{"--crs", wkt} + convert) << 64 << kNoFile << 0 << ""
        << needs14 + usage;
    QTest::newRow("coordinate system for LAS 1.2")
        << int(GoodRecording) << (QStringList{"--las-version", "1.2", "--crs", wkt} + convert) << 64 << kNoFile
        << 0 << "" << needs14 + usage;
    const QString emptyCrs
        = QStringLiteral("kdrtolas-cli: --crs needs an OGC WKT coordinate system, not an empty text\n");
    QTest::newRow("empty coordinate system") << int(GoodRecording) << (v14 + QStringList{"--crs", ""} + convert)
                                             << 64 << kNoFile << 0 << "" << emptyCrs + usage;
    QTest::newRow("coordinate system of blanks")
        << int(GoodRecording) << (v14 + QStringList{"--crs", " \n\t"} + convert) << 64 << kNoFile << 0 << ""
        << emptyCrs + usage;
    // A leading "@" means that the text is read from the named file. /dev/null can be read but
    // holds nothing, so the complaint is about the empty text and not about reading.
    QTest::newRow("coordinate system from an empty file")
        << int(GoodRecording) << (v14 + QStringList{"--crs", "@/dev/null"} + convert) << 64 << kNoFile << 0 << ""
        << emptyCrs + usage;
    QTest::newRow("coordinate system from a missing file")
        << int(GoodRecording) << (v14 + QStringList{"--crs", "@{dir}/none.wkt"} + convert) << 64 << kNoFile << 0
        << ""
        << "kdrtolas-cli: --crs: cannot read '{dir}/none.wkt': No such file or directory\n" + usage;
    // The recording serves as a handy file with null bytes in it. The text is stored with a
    // closing null, so one inside it would cut it short.
    QTest::newRow("coordinate system from a binary file")
        << int(GoodRecording) << (v14 + QStringList{"--crs", "@{source}"} + convert) << 64 << kNoFile << 0 << ""
        << "kdrtolas-cli: --crs: the coordinate system holds a null byte\n" + usage;
    // The length field of the record has 16 bits and so reaches 65535. One of these bytes is the
    // closing null, which leaves 65534 for the text, and 65535 is the first length that must fail.
    QTest::newRow("coordinate system longer than a record holds")
        << int(GoodRecording) << (v14 + QStringList{"--crs", QString(65535, QLatin1Char('w'))} + convert) << 64
        << kNoFile << 0 << ""
        << "kdrtolas-cli: --crs: the coordinate system is 65535 bytes; a LAS record holds at most 65534\n" + usage;
    QTest::newRow("a lone dash is a path")
        << int(GoodRecording) << QStringList{"-", "{target}"} << 1 << kNoFile << 0 << ""
        << "kdrtolas-cli: cannot open the recording '-': No such file or directory\n";
}

// Runs the converter once per row in a fresh folder and checks the status first, then both
// streams, the recording and the target.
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
    // Tells a crash from a normal end; the exit code means something only after a normal end.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), status);
    compareOutput(cli.readAllStandardOutput(), fixture.expand(out), "stdout");
    compareOutput(cli.readAllStandardError(), fixture.expand(err), "stderr");
    QVERIFY(fixture.sourceUnchanged());

    // For these rows the check ends here, as there is no file whose size or header could be read.
    if (targetSize == kNoFile) {
        QVERIFY(!QFile::exists(fixture.target));
        return;
    }
    const QByteArray las = readFile(fixture.target);
    QCOMPARE(qint64{las.size()}, targetSize);
    const auto* bytes = reinterpret_cast<const unsigned char*>(las.constData());
    // Read from the arguments of the row and not from the file, so a file written in the wrong
    // version fails the checks below.
    const bool v14 = arguments.contains(QStringLiteral("1.4"));
    const int headerSize = static_cast<int>(v14 ? kHeader14 : kHeader);
    if (headerPoints == kNoLasHeader) {
        // Reached after a damaged recording: the whole header area, in the size of the version
        // asked for, must still be the zero bytes put there at the start.
        QCOMPARE(las.left(headerSize), QByteArray(headerSize, '\0'));
    } else if (v14) {
        QCOMPARE(las.left(4), QByteArray("LASF"));
        QCOMPARE(int{las[las::kVersionMinorField]}, 4);
        // LAS 1.4 keeps its point count in a 64-bit field of its own, so the older 32-bit field is
        // not the one to look at.
        QCOMPARE(le::loadU64(bytes + las::kPointCount64Field), static_cast<quint64>(headerPoints));
    } else {
        QCOMPARE(las.left(4), QByteArray("LASF"));
        QCOMPARE(int{las[las::kVersionMinorField]}, 2);
        QCOMPARE(le::loadU32(bytes + las::kPointCountField), static_cast<quint32>(headerPoints));
    }
}

// The rows vary the width of the terminal; "widest" is the length the longest redrawn line must
// reach exactly, escape sequences not counted. The recording has ten frames, hence 1000 points.
void TestCli::terminal_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("closingLine");
    // The longest line drawn in place; 0: none at all.
    QTest::addColumn<int>("widest");

    QTest::newRow("bar, then the closing line") << false << 80 << "{target}"
                                                << "converted 1000 points from '{source}' to '{target}'\n"
                                                << 47;
    // One column stays free: 30 columns allow a line of 29.
    QTest::newRow("narrow terminal: the bar shrinks to fit")
        << false << 30 << "{target}"
        << "converted 1000 points from '{source}' to '{target}'\n"
        << 29;
    // What remains is the percentage in four characters, such as " 90%".
    QTest::newRow("terminal too narrow for a bar: the percentage alone")
        << false << 8 << "{target}"
        << "converted 1000 points from '{source}' to '{target}'\n"
        << 4;
    // Four characters would fill the four columns up to the last one, so nothing is drawn and only
    // the closing line appears.
    QTest::newRow("terminal too narrow for anything") << false << 4 << "{target}"
                                                      << "converted 1000 points from '{source}' to '{target}'\n"
                                                      << 0;
    // The target lies in a missing folder so that there is a failure to report; a successful quiet
    // run would print nothing to compare.
    QTest::newRow("quiet: no bar, the failure only")
        << true << 80 << "{dir}/no/such/out.las"
        << "kdrtolas-cli: cannot open or write the target '{dir}/no/such/out.las': No such file or directory\n"
        << 0;
}

// Gives the converter a pseudo-terminal as stderr, collects all that is shown and takes it apart
// into the separately drawn lines.
void TestCli::terminal()
{
    QFETCH(bool, quiet);
    QFETCH(int, columns);
    QFETCH(QString, target);
    QFETCH(QString, closingLine);
    QFETCH(int, widest);

    const Fixture fixture(TenFrames);
    QVERIFY(fixture.dir.isValid());
    PseudoTerminal terminal;
    QVERIFY2(terminal.isOpen(), "no pseudo-terminal");
    // Set before the converter starts, so that the bar is laid out for this width from its first
    // drawing.
    QVERIFY(terminal.setColumns(columns));
    QProcess cli;
    // Only stderr becomes a terminal; stdout remains a pipe, so the bar has to depend on stderr
    // alone.
    cli.setStandardErrorFile(terminal.slavePath(), QIODevice::Append);
    QStringList arguments{fixture.source, fixture.expand(target)};
    if (quiet)
        arguments.prepend(QStringLiteral("-q"));
    cli.start(QStringLiteral(KDRTOLAS_CLI_PATH), arguments);
    const QByteArray line = fixture.expand(closingLine).toLocal8Bit();
    // The closing line serves as the end mark: bytes may still be waiting in the terminal when the
    // process has ended.
    const QByteArray shown = terminal.readUntilFinished(cli, line);
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), quiet ? 2 : 0);
    QVERIFY(fixture.sourceUnchanged());

    if (quiet) {
        // An exact match, so no carriage return or erase sequence may come before the message
        // either.
        QCOMPARE(shown, line);
        return;
    }
    // Every bar is redrawn in place, erasing what was there; the closing line
    // is the only one ended, and nothing drawn in place reaches the last
    // column, where the terminal would wrap it.
    QVERIFY2(shown.endsWith("\r\x1b[K" + line), shown.constData());
    QCOMPARE(shown.count('\n'), 1);
    // Drawn lines start with a carriage return, so the split yields one piece per drawing. "\r
    // 90%\x1b[K\r\x1b[K", for example, gives an empty piece, " 90%\x1b[K" and "\x1b[K", whose
    // visible lengths are 0, 4 and 0.
    const QList<QByteArray> drawn = shown.left(shown.size() - line.size()).split('\r');
    int longest = 0;
    for (QByteArray piece : drawn) {
        // Each drawing ends by erasing to the end of the line; otherwise the rest of a longer
        // earlier line would stay visible.
        QVERIFY2(piece.isEmpty() || piece.endsWith("\x1b[K"), piece.constData());
        piece.replace("\x1b[K", "");
        longest = std::max(longest, int(piece.size()));
    }
    QCOMPARE(longest, widest);
    // Ten frames lead to 90 as the last value before the end.
    if (widest > 0)
        QVERIFY2(shown.contains(" 90%"), shown.constData());
    // Of the widths in the table, 29 and 47 include a bar, which opens with a bracket; at 4 there
    // is only the percentage.
    if (widest > 8)
        QVERIFY2(shown.startsWith("\r["), shown.constData());
}

void TestCli::stopSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// The run is held after its first frame until the stop has been handed to
// the task, so it cannot end before the signal takes effect, however fast the
// machine is.
void TestCli::stopSignal()
{
    QFETCH(int, signalNumber);

    // One packet per frame makes 100 points, or 2600 bytes of records per frame and 104000 for all
    // 40. With so many frames, a run stopped after the first few clearly falls short of the full
    // size.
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

    CliPacer pacer;
    QProcess cli;
    QVERIFY(startPaced(cli, pacer, {source, target}));
    const auto pid = static_cast<pid_t>(cli.processId());
    // The 5 after indexing, then the pass's first value, after frame 1.
    QVERIFY(pacer.awaitReached());
    // Answers the halt at 5 and only that one, so the converter goes on to its next value and
    // halts there, with at least one frame converted.
    pacer.letGo();
    QVERIFY(pacer.awaitReached());
    QCOMPARE(cli.state(), QProcess::Running);
    // The handler must be in place before the signal is sent, or the default action would simply
    // kill the converter.
    QVERIFY(catchesSignal(pid, signalNumber));

    QVERIFY(::kill(pid, signalNumber) == 0);
    // The converter gives the signal its default action back only after it
    // has asked the task to stop.
    QTRY_VERIFY_WITH_TIMEOUT(!catchesSignal(pid, signalNumber), 60000);
    // It has seen the signal but is still held at its progress value, so the stop was requested
    // while the run was under way.
    QCOMPARE(cli.state(), QProcess::Running);
    // Lets the run go on without further halts. It now finds the request to stop and ends by
    // itself, which is why a normal exit with status 6 is expected and not a death by signal.
    pacer.release();

    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 6);
    QCOMPARE(QString::fromLocal8Bit(cli.readAllStandardError()),
             QStringLiteral("stopped; '%1' is incomplete (no LAS header)\n").arg(target));
    QCOMPARE(readFile(source), writer.bytes());

    // The placeholder, then the records of whole frames, and not all of them.
    const QByteArray written = readFile(target);
    const qint64 records = written.size() - kHeader;
    // Records are written for whole frames, so their size is a multiple of 2600. Zero would mean
    // that the first frame got lost.
    QVERIFY2(records > 0 && records % kFrameBytes == 0, qPrintable(QString::number(written.size())));
    QVERIFY2(records < kFrames * kFrameBytes, qPrintable(QString::number(written.size())));
    // The header is written only at the end of a completed run, so a stopped one leaves the zero
    // placeholder.
    QCOMPARE(written.left(int{kHeader}), QByteArray(int{kHeader}, '\0'));
}

// Rows name where each stream goes. Stderr carries only reports about the run, so losing it leaves
// the status alone; stdout carries what --help, --version and --info were asked for, so losing
// that is a failure.
void TestCli::brokenOutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    // "pipe": a pipe whose reader is gone; "full": /dev/full; "file": a file.
    QTest::addColumn<QString>("stdoutTo");
    QTest::addColumn<QString>("stderrTo");
    QTest::addColumn<int>("status");

    const QStringList convert{QStringLiteral("{source}"), QStringLiteral("{target}")};
    QTest::newRow("closing line into a closed pipe: the outcome stays 0") << convert << "file"
                                                                          << "pipe" << 0;
    QTest::newRow("failure line into a closed pipe: the outcome stays 1")
        << QStringList{"{dir}/missing.kdr", "{target}"} << "file"
        << "pipe" << 1;
    QTest::newRow("help into a closed pipe") << QStringList{"--help"} << "pipe"
                                             << "file" << 1;
    QTest::newRow("help into a full device") << QStringList{"--help"} << "full"
                                             << "file" << 1;
    QTest::newRow("version into a full device") << QStringList{"--version"} << "full"
                                                << "file" << 1;
    // The counterpart to the rows above: the same option with a working stdout gives 0, so the 1
    // there comes from the output and not from the option.
    QTest::newRow("help written") << QStringList{"--help"} << "file"
                                  << "file" << 0;
    // Output lost by --info gives 2, unlike the 1 of --help and --version.
    QTest::newRow("info into a closed pipe") << QStringList{"--info", "{source}"} << "pipe"
                                             << "file" << 2;
}

// The exit status is the outcome whatever becomes of the output, and text
// that cannot be written is a failure.
void TestCli::brokenOutput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, stdoutTo);
    QFETCH(QString, stderrTo);
    QFETCH(int, status);

    const Fixture fixture(GoodRecording);
    QVERIFY(fixture.dir.isValid());
    // Returns -1 for "pipe", which spawnCli takes as the request for a pipe without a reader.
    // Files are created under the given name in the folder of the fixture, so the text can be read
    // back afterwards.
    const auto open = [&fixture](const QString& kind, const char* name) {
        if (kind == QLatin1String("pipe"))
            return -1;
        const QByteArray path = kind == QLatin1String("full") ? QByteArray("/dev/full")
                                                              : QFile::encodeName(fixture.dir.filePath(name));
        return ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    };
    const int out = open(stdoutTo, "stdout");
    const int err = open(stderrTo, "stderr");
    // A descriptor may be negative for "pipe" only. Without this check a file that failed to open
    // would silently turn the row into the broken pipe case.
    QVERIFY((out >= 0) == (stdoutTo != QLatin1String("pipe"))
            && (err >= 0) == (stderrTo != QLatin1String("pipe")));
    QList<QByteArray> bytes;
    for (const QString& argument : fixture.expand(arguments))
        bytes.append(QFile::encodeName(argument));
    const int got = spawnCli(bytes, out, err);
    if (out >= 0)
        ::close(out);
    if (err >= 0)
        ::close(err);
    QCOMPARE(got, status);
    QVERIFY(fixture.sourceUnchanged());
    // Only the row with a working stdout has text to look at: status 0 must mean that the usage
    // really arrived.
    if (arguments == QStringList{"--help"} && status == 0)
        QVERIFY(readFile(fixture.dir.filePath(QStringLiteral("stdout"))).startsWith("usage: kdrtolas-cli"));
}

// The columns are byte arrays because these names cannot be relied on to survive a trip through
// QString. The err values are built explicitly as QByteArray, since Qt Test would store a plain
// string literal as a QString.
void TestCli::namesNotUtf8_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    // Files that must exist afterwards, under these very bytes.
    QTest::addColumn<QList<QByteArray>>("files");
    QTest::addColumn<QByteArray>("err");

    // {dir} is the test's folder; the recording is {dir}/bad\xff.kdr.
    const QByteArray source = "{dir}/bad\xff.kdr";
    // The byte \xff never occurs in UTF-8, and \xfe followed by \x80 is no valid sequence either.
    // When adding names, mind that a hex escape swallows every hex digit behind it, so the next
    // character must not be one of 0-9 or a-f.
    QTest::newRow("conversion")
        << QList<QByteArray>{source, "{dir}/out\xfe\x80.las"} << QList<QByteArray>{"{dir}/out\xfe\x80.las"}
        << QByteArray("converted 500 points from '{dir}/bad\xff.kdr' to '{dir}/out\xfe\x80.las'\n");
    // The group sets q and then gives o the rest as its folder, odd bytes included. Being quiet,
    // the run must leave stderr empty.
    QTest::newRow("a folder attached to -o") << QList<QByteArray>{"-qo{dir}/out\xfe", source}
                                             << QList<QByteArray>{"{dir}/out\xfe/bad\xff.las"} << QByteArray();
    QTest::newRow("picture of a LAZ target")
        << QList<QByteArray>{"--preview", source, "{dir}/caf\xe9.LAZ"}
        << QList<QByteArray>{"{dir}/caf\xe9.LAZ", "{dir}/caf\xe9.png"}
        << QByteArray("converted 500 points from '{dir}/bad\xff.kdr' to '{dir}/caf\xe9.LAZ'\n"
                      "picture of the cloud in '{dir}/caf\xe9.png'\n");
    QTest::newRow("pictures of a batch")
        << QList<QByteArray>{"--preview", "-o", "{dir}/out\xfe", source}
        << QList<QByteArray>{"{dir}/out\xfe/bad\xff.las", "{dir}/out\xfe/bad\xff.png"}
        << QByteArray("converted 500 points from '{dir}/bad\xff.kdr' to '{dir}/out\xfe/bad\xff.las'\n"
                      "picture of the cloud in '{dir}/out\xfe/bad\xff.png'\n");
}

// Names are bytes: one that is not UTF-8 is opened and written as given,
// pictures beside it included, and the messages show it as it is.
void TestCli::namesNotUtf8()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(QList<QByteArray>, files);
    QFETCH(QByteArray, err);

    const Fixture fixture(GoodRecording);
    QVERIFY(fixture.dir.isValid());
    const QByteArray folder = QFile::encodeName(fixture.dir.path());
    // Fills in the folder as bytes; Fixture::expand() is of no use here because it works on
    // QString.
    const auto expand = [&folder](QByteArray text) { return text.replace("{dir}", folder); };
    // The fixture wrote the recording under a plain name; the system call moves it to the name
    // with the odd byte, with no text conversion in between.
    QVERIFY(::rename(QFile::encodeName(fixture.source).constData(), expand("{dir}/bad\xff.kdr").constData()) == 0);
    QVERIFY(::mkdir(expand("{dir}/out\xfe").constData(), 0700) == 0);
    const QByteArray errPath = folder + "/stderr";
    const int errFd = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    QVERIFY(errFd >= 0);
    QList<QByteArray> expanded;
    for (const QByteArray& argument : std::as_const(arguments))
        expanded.append(expand(argument));
    // Both streams share one file, so unexpected text on stdout would show up in the comparison
    // too.
    const int status = spawnCli(expanded, errFd, errFd);
    ::close(errFd);
    QCOMPARE(status, 0);
    QCOMPARE(readFile(QFile::decodeName(errPath)), expand(err));
    for (const QByteArray& name : std::as_const(files)) {
        // Looks the file up with the raw bytes. Going through QString could change the name on the
        // way and then miss the file or find another one.
        struct stat info {};
        QVERIFY2(::stat(expand(name).constData(), &info) == 0 && info.st_size > 0,
                 "a file was not created under its own name");
    }
    // The first file listed in a row has to be the converted cloud; a picture may only follow it,
    // as this one is checked for the LAS signature.
    const QByteArray target = expand(files.first());
    QFile written;
    const int targetFd = ::open(target.constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(targetFd >= 0);
    // Opened through a descriptor, again to keep the name out of QString. The flag passes the
    // descriptor to the QFile, which closes it.
    QVERIFY(written.open(targetFd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    // LAS and LAZ files begin with the same four characters, so this one check serves both kinds
    // of target.
    QCOMPARE(written.read(4), QByteArray("LASF"));
}

namespace {

// A source of a batch: its path under the test's folder and its shape.
struct BatchSource {
    QString path;
    // Kept as an int like the shape column of the other table and cast back to Recording where it
    // is used.
    int shape = GoodRecording;
};

// Runs of a batch may end in any order, so their messages are compared as sorted lines. The empty
// piece after the last newline is dropped.
QStringList sortedLines(const QByteArray& text)
{
    QStringList lines = QString::fromLocal8Bit(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

} // namespace

// Lets the vector travel through a test table, which stores values by their meta type. It has to
// stand outside any namespace and ahead of the first use of the type as a column.
Q_DECLARE_METATYPE(QVector<BatchSource>)

void TestCli::batch_data()
{
    QTest::addColumn<QVector<BatchSource>>("sources");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("status");
    // The lines on stderr, in any order ({dir} is the test's folder).
    QTest::addColumn<QStringList>("lines");

    // Filled in two steps: the first arg() takes the lowest marker, the point count, and the
    // second puts both names into %2 and %3.
    const QString converted = QStringLiteral("converted %1 points from '{dir}/%2' to '{dir}/out/%3'");
    // Targets go directly into the output folder: b/ten.kdr becomes out/ten.las, without its own
    // folder.
    QTest::newRow("three recordings, two at a time")
        << QVector<BatchSource>{{"a.kdr", GoodRecording}, {"b/ten.kdr", TenFrames}, {"none.kdr", NoFrames}}
        << QStringList{"-j", "2"} << 0
        << QStringList{converted.arg(500).arg("a.kdr", "a.las"), converted.arg(1000).arg("b/ten.kdr", "ten.las"),
                       converted.arg(0).arg("none.kdr", "none.las")};
    // A name without the ending .kdr is kept whole and gets the new ending added: "ten" becomes
    // "ten.laz".
    QTest::newRow("LAZ targets") << QVector<BatchSource>{{"a.kdr", GoodRecording}, {"ten", TenFrames}}
                                 << QStringList{"--laz"} << 0
                                 << QStringList{converted.arg(500).arg("a.kdr", "a.laz"),
                                                converted.arg(1000).arg("ten", "ten.laz")};
    QTest::newRow("LAZ 1.4 targets with pictures")
        << QVector<BatchSource>{{"a.kdr", GoodRecording}, {"ten", TenFrames}}
        << QStringList{"--laz", "--las-version", "1.4", "--preview", "-j", "2"} << 0
        << QStringList{converted.arg(500).arg("a.kdr", "a.laz"),
                       QStringLiteral("picture of the cloud in '{dir}/out/a.png'"),
                       converted.arg(1000).arg("ten", "ten.laz"),
                       QStringLiteral("picture of the cloud in '{dir}/out/ten.png'")};
    // In the order given, the sources end with 0, 1 and 4. The batch reports the first that is not
    // 0, which is 1, and still converts what it can.
    QTest::newRow("status of the first source that did not complete")
        << QVector<BatchSource>{{"a.kdr", GoodRecording},
                                {"missing.kdr", NoRecording},
                                {"damaged.kdr", DamagedThirdFrame}}
        << QStringList{"-j", "3"} << 1
        << QStringList{converted.arg(500).arg("a.kdr", "a.las"),
                       "kdrtolas-cli: cannot open the recording '{dir}/missing.kdr': No such file or directory",
                       "kdrtolas-cli: the recording '{dir}/damaged.kdr' is damaged; '{dir}/out/damaged.las' holds "
                       "the frames before the damage (no LAS header)"};
    // The same two failures the other way round give 4: the order on the command line decides, not
    // the size of the number.
    QTest::newRow("status in the order given, not the order of ending")
        << QVector<BatchSource>{{"damaged.kdr", DamagedThirdFrame}, {"missing.kdr", NoRecording}}
        << QStringList{"-j", "1"} << 4
        << QStringList{"kdrtolas-cli: cannot open the recording '{dir}/missing.kdr': No such file or directory",
                       "kdrtolas-cli: the recording '{dir}/damaged.kdr' is damaged; '{dir}/out/damaged.las' holds "
                       "the frames before the damage (no LAS header)"};
    QTest::newRow("two sources of one name: refused, nothing converted")
        << QVector<BatchSource>{{"x/r.kdr", GoodRecording}, {"y/r.kdr", TenFrames}} << QStringList{} << 64
        << QStringList{"kdrtolas-cli: '{dir}/x/r.kdr' and '{dir}/y/r.kdr' would both be written to "
                       "'{dir}/out/r.las'"};
    // Converting src/r.kdr would overwrite the other source, so the whole batch must be refused
    // before the first run begins.
    QTest::newRow("a target that is a source: refused, nothing converted")
        << QVector<BatchSource>{{"out/r.las", GoodRecording}, {"src/r.kdr", TenFrames}} << QStringList{} << 64
        << QStringList{"kdrtolas-cli: the target '{dir}/out/r.las' of '{dir}/src/r.kdr' is the source "
                       "'{dir}/out/r.las'"};
    // Removing the ending from a file called just ".kdr" would leave no name, so the new ending is
    // added to the whole: ".kdr.las".
    QTest::newRow("the ending .kdr in any case, a name of .kdr alone kept")
        << QVector<BatchSource>{{"A.KDR", GoodRecording}, {"b.Kdr", TenFrames}, {"c/.kdr", NoFrames}}
        << QStringList{} << 0
        << QStringList{converted.arg(500).arg("A.KDR", "A.las"), converted.arg(1000).arg("b.Kdr", "b.las"),
                       converted.arg(0).arg("c/.kdr", ".kdr.las")};
    QTest::newRow("two sources of one name in two cases: refused")
        << QVector<BatchSource>{{"x/r.KDR", GoodRecording}, {"y/r.kdr", TenFrames}} << QStringList{} << 64
        << QStringList{"kdrtolas-cli: '{dir}/x/r.KDR' and '{dir}/y/r.kdr' would both be written to "
                       "'{dir}/out/r.las'"};
    const QString pictured = QStringLiteral("picture of the cloud in '{dir}/out/%1'");
    QTest::newRow("pictures of a batch")
        << QVector<BatchSource>{{"a.kdr", GoodRecording}, {"b/ten.kdr", TenFrames}} << QStringList{"--preview"}
        << 0
        << QStringList{converted.arg(500).arg("a.kdr", "a.las"), pictured.arg("a.png"),
                       converted.arg(1000).arg("b/ten.kdr", "ten.las"), pictured.arg("ten.png")};
    QTest::newRow("a picture over another source: refused, nothing converted")
        << QVector<BatchSource>{{"s/z.kdr", GoodRecording}, {"out/z.png", TenFrames}}
        << QStringList{"--preview", "-j", "1"} << 64
        << QStringList{"kdrtolas-cli: --preview would write the picture '{dir}/out/z.png' of '{dir}/s/z.kdr' "
                       "over the source '{dir}/out/z.png'"};
    // The endangered source comes first this time, and with two runs at once it might already be
    // in use, so the check has to cover all sources ahead of any run.
    QTest::newRow("a picture over a later source, two at a time: refused")
        << QVector<BatchSource>{{"out/z.png", TenFrames}, {"s/z.kdr", GoodRecording}}
        << QStringList{"--preview", "-j", "2"} << 64
        << QStringList{"kdrtolas-cli: --preview would write the picture '{dir}/out/z.png' of '{dir}/s/z.kdr' "
                       "over the source '{dir}/out/z.png'"};
    // The second source lies inside a folder called z.png, which batch() creates while it writes
    // the sources.
    QTest::newRow("a picture over a folder: refused, nothing converted")
        << QVector<BatchSource>{{"s/z.kdr", GoodRecording}, {"out/z.png/y.kdr", TenFrames}}
        << QStringList{"--preview"} << 64
        << QStringList{"kdrtolas-cli: --preview would write its picture '{dir}/out/z.png' over a folder"};
    // Batch rows have no Fixture and hence no {tail}; the text about the tail is put together here
    // with the same sum.
    const qint64 cutAt = firstFrameLeftOut(CutLastFrame);
    const QString cutTail
        = QStringLiteral("%1 bytes at offset %2").arg(recording(CutLastFrame).size() - cutAt).arg(cutAt);
    const QString cutWarning = QStringLiteral("kdrtolas-cli: warning: %1 of '{dir}/cut.kdr' were not converted: "
                                              "the frame there ends beyond the end of the file (a cut-off "
                                              "recording?)")
                                   .arg(cutTail);
    const QString refusal
        = QStringLiteral("kdrtolas-cli: --strict: the recording '{dir}/cut.kdr' has bytes beyond "
                         "its last indexed frame; nothing was written to '{dir}/out/cut.las'");
    // The refused source sets the status to 4 but does not keep the next one from being converted
    // and drawn.
    QTest::newRow("strict pictures: a refused run draws none")
        << QVector<BatchSource>{{"cut.kdr", CutLastFrame}, {"a.kdr", GoodRecording}}
        << QStringList{"--strict", "--preview", "-j", "1"} << 4
        << QStringList{cutWarning, refusal, QStringLiteral("no picture drawn: the conversion did not complete"),
                       converted.arg(500).arg("a.kdr", "a.las"), pictured.arg("a.png")};
    // Same refusal, except that the name of the target ends in .laz.
    QTest::newRow("strict LAZ 1.4: a refused run writes nothing")
        << QVector<BatchSource>{{"cut.kdr", CutLastFrame}, {"a.kdr", GoodRecording}}
        << QStringList{"--strict", "--laz", "--las-version", "1.4", "-j", "1"} << 4
        << QStringList{cutWarning, QString(refusal).replace(QLatin1String("cut.las"), QLatin1String("cut.laz")),
                       converted.arg(500).arg("a.kdr", "a.laz")};
}

// Each recording of a batch gives the bytes a conversion of its own gives.
void TestCli::batch()
{
    QFETCH(QVector<BatchSource>, sources);
    QFETCH(QStringList, options);
    QFETCH(int, status);
    QFETCH(QStringList, lines);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    // Both folders are made before the listing below, so the comparison at the end is not
    // disturbed by them.
    QVERIFY(root.mkpath(QStringLiteral("out")) && root.mkpath(QStringLiteral("single")));
    QStringList arguments = options + QStringList{QStringLiteral("-o"), root.filePath(QStringLiteral("out"))};
    for (const BatchSource& source : sources) {
        const QString path = root.filePath(source.path);
        // A missing recording still belongs on the command line; only its file is not written.
        arguments.append(path);
        if (source.shape == NoRecording)
            continue;
        QVERIFY(root.mkpath(QFileInfo(path).path()));
        QVERIFY(recording(static_cast<Recording>(source.shape)).writeTo(path));
    }
    // The names at the top of the folder, to show at the end that a batch leaves nothing outside
    // its output folder.
    const QStringList before = root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Not always empty: some rows put a source into the output folder, and a refused batch must
    // leave exactly those files.
    const QStringList outBefore = QDir(root.filePath(QStringLiteral("out"))).entryList(QDir::Files);

    QProcess cli;
    cli.start(QStringLiteral(KDRTOLAS_CLI_PATH), arguments);
    QVERIFY(cli.waitForFinished(120000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), status);
    QStringList expected;
    for (const QString& line : lines)
        expected.append(QString(line).replace(QLatin1String("{dir}"), dir.path()));
    const QByteArray err = cli.readAllStandardError();
    // A refusal consists of one line and the usage, and the output folder has to be as before. No
    // conversion took place, so the rest does not apply.
    if (status == 64) {
        QVERIFY2(err.startsWith(expected.first().toLocal8Bit() + "\nusage: "), err.constData());
        QCOMPARE(QDir(root.filePath(QStringLiteral("out"))).entryList(QDir::Files), outBefore);
        return;
    }
    expected.sort();
    QCOMPARE(sortedLines(err), expected);

    // Each converted recording's target holds the bytes of a conversion of its own.
    const QRegularExpression convertedLine(QStringLiteral("^converted \\d+ points from '(.*)' to '(.*)'$"));
    for (const QString& line : std::as_const(expected)) {
        // Lines about pictures, warnings and failures do not match and are passed over; sources
        // without a finished target have nothing to compare.
        const QRegularExpressionMatch match = convertedLine.match(line);
        if (!match.hasMatch())
            continue;
        const QString target = match.captured(2);
        // The file name is kept because its ending decides the kind of target: ten.laz on its own
        // is written as LAZ without the --laz option, which only works with -o.
        const QString alone = root.filePath(QStringLiteral("single/") + QFileInfo(target).fileName());
        QStringList single{QStringLiteral("-q")};
        // Takes the option together with its value, as it changes the bytes of the file. The other
        // options stay out, since they must not affect the content.
        const auto version = options.indexOf(QStringLiteral("--las-version"));
        if (version >= 0)
            single << options.mid(version, 2);
        QCOMPARE(QProcess::execute(QStringLiteral(KDRTOLAS_CLI_PATH), single << match.captured(1) << alone), 0);
        const QByteArray alonesBytes = readFile(alone);
        // Ensures that there is something to compare: two unreadable files would both read as
        // empty and count as equal.
        QVERIFY(alonesBytes.size() >= kHeader);
        QVERIFY2(readFile(target) == alonesBytes, qPrintable(target));
    }
    QCOMPARE(root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

// A stop reaches every run: the one going on ends at its next frame, those
// not begun are not begun; each ends as stopped and so does the batch.
void TestCli::batchStop()
{
    constexpr int kFrames = 40;
    constexpr qint64 kFrameBytes = kdr::kPointsPerPacket * kRecord;
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    RecordingWriter writer(1);
    for (int i = 0; i < kFrames; ++i)
        writer.addFrame(1);
    QStringList sources;
    for (const char* name : {"first.kdr", "second.kdr", "third.kdr"}) {
        sources.append(root.filePath(QLatin1String(name)));
        QVERIFY(writer.writeTo(sources.last()));
    }
    QVERIFY(root.mkdir(QStringLiteral("out")));

    CliPacer pacer;
    QProcess cli;
    // With one run at a time, the second and third recording are certain not to have begun when
    // the signal arrives.
    QVERIFY(startPaced(cli, pacer, QStringList{"-j", "1", "-o", root.filePath(QStringLiteral("out"))} + sources));
    const auto pid = static_cast<pid_t>(cli.processId());
    // First the halt at 5, then the one after the first frame, both of first.kdr, so exactly one
    // run is under way when the signal is sent.
    QVERIFY(pacer.awaitReached());
    pacer.letGo();
    QVERIFY(pacer.awaitReached());
    QVERIFY(catchesSignal(pid, SIGINT));
    QVERIFY(::kill(pid, SIGINT) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(!catchesSignal(pid, SIGINT), 60000);
    pacer.release();

    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 6);
    const QString out = root.filePath(QStringLiteral("out"));
    // One line per source, including those never begun, so that the user can see which targets are
    // missing and which is incomplete.
    QStringList expected{QStringLiteral("stopped; '%1/first.las' is incomplete (no LAS header)").arg(out),
                         QStringLiteral("stopped before '%1' was begun; nothing was written to '%2/second.las'")
                             .arg(sources.at(1), out),
                         QStringLiteral("stopped before '%1' was begun; nothing was written to '%2/third.las'")
                             .arg(sources.at(2), out)};
    expected.sort();
    QCOMPARE(sortedLines(cli.readAllStandardError()), expected);
    const QByteArray first = readFile(out + QStringLiteral("/first.las"));
    const qint64 records = first.size() - kHeader;
    QVERIFY2(records > 0 && records % kFrameBytes == 0 && records < kFrames * kFrameBytes,
             qPrintable(QString::number(first.size())));
    // The two recordings not begun must not leave even an empty target behind.
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{QStringLiteral("first.las")});
}

void TestCli::grownDuringRun_data()
{
    QTest::addColumn<bool>("batch");
    QTest::newRow("single run") << false;
    QTest::newRow("batch") << true;
}

// --strict reads the index before anything is written and looks at the run's
// own once more: bytes that reach the recording between the two still fail
// the run, after it has converted the frames it indexed.
void TestCli::grownDuringRun()
{
    QFETCH(bool, batch);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    QVERIFY(root.mkdir(QStringLiteral("out")));
    // The first two frames of the cut-off recording, which it then grows into.
    RecordingWriter writer(2);
    writer.addFrame(2);
    writer.addFrame(3, 7);
    const QByteArray before = writer.bytes();
    const QByteArray grown = recording(CutLastFrame).bytes();
    // Appending to the file gives the cut-off recording only if the shorter one is a true
    // beginning of it. Should the two builds drift apart, this fails here and not in a confusing
    // way further down.
    QVERIFY(grown.startsWith(before) && grown.size() > before.size());
    const QString source = root.filePath(QStringLiteral("rec.kdr"));
    QVERIFY(writer.writeTo(source));
    const QString reference = root.filePath(QStringLiteral("reference.las"));
    // The short recording converted on its own before it grows; the paced run has to give the same
    // bytes.
    QCOMPARE(QProcess::execute(QStringLiteral(KDRTOLAS_CLI_PATH), {QStringLiteral("-q"), source, reference}), 0);
    const QString target = root.filePath(batch ? QStringLiteral("out/rec.las") : QStringLiteral("out.las"));
    const QStringList arguments = batch
        ? QStringList{"--strict", "-o", root.filePath(QStringLiteral("out")), source}
        : QStringList{"--strict", source, target};

    CliPacer pacer;
    QProcess cli;
    // The last argument asks for a halt before the run builds its own index. The first look of
    // --strict is over by then and found nothing wrong.
    QVERIFY(startPaced(cli, pacer, arguments, true));
    QVERIFY(pacer.awaitIndexing());
    QFile file(source);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(grown.mid(before.size())), qint64{grown.size() - before.size()});
    // Closing writes out what QFile still buffers, so the converter sees the whole addition once
    // it is let go.
    file.close();
    pacer.release();

    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 4);
    const qint64 leftOut = firstFrameLeftOut(CutLastFrame);
    // The closing line is there although the status is 4: the conversion itself completed, and
    // only the strict check after it fails the run. The last arg() replaces %3 and %4 in one pass,
    // so a percent sign in a path does no harm.
    QCOMPARE(QString::fromLocal8Bit(cli.readAllStandardError()),
             QStringLiteral("kdrtolas-cli: warning: %1 bytes at offset %2 of '%3' were not converted: the frame "
                            "there ends beyond the end of the file (a cut-off recording?)\n"
                            "converted 500 points from '%3' to '%4'\n")
                 .arg(grown.size() - leftOut)
                 .arg(leftOut)
                 .arg(source, target));
    QCOMPARE(readFile(target), readFile(reference));
}

namespace {

// How many recordings (*.kdr) in `folder` the process `pid` holds open.
int recordingsOpen(qint64 pid, const QString& folder)
{
    // Linux lists the open descriptors of a process here, each as a symbolic link to what it
    // refers to.
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    int open = 0;
    for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString file = QFile::symLinkTarget(descriptors.filePath(fd));
        // The links to sockets, pipes and targets fail this test. Descriptors are counted, not
        // files, so a recording opened twice at the same time would count as two.
        if (file.startsWith(folder + QLatin1Char('/')) && file.endsWith(QLatin1String(".kdr")))
            ++open;
    }
    return open;
}

} // namespace

// However large -j is, a batch runs at most twice as many recordings at a
// time as the machine has cores. The paced runs hold at their first progress
// value, after opening their recording, and none of them ends: a run beyond
// that number must not begin.
void TestCli::batchRunsAtOnce()
{
    // On a machine with 8 cores this is 16, and the batch below then gets 17 recordings.
    const int atOnce = 2 * QThread::idealThreadCount();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QDir root(dir.path());
    // The links under /proc hold the resolved path. If the temporary folder is reached through a
    // symbolic link, its unresolved name would match none of them and the count would stay 0.
    const QString folder = QFileInfo(dir.path()).canonicalFilePath();
    RecordingWriter writer(1);
    writer.addFrame(1);
    QStringList sources;
    // Runs up to and including atOnce, which makes one recording more than may be open together.
    for (int i = 0; i <= atOnce; ++i) {
        sources.append(root.filePath(QStringLiteral("r%1.kdr").arg(i)));
        QVERIFY(writer.writeTo(sources.last()));
    }
    QVERIFY(root.mkdir(QStringLiteral("out")));

    CliPacer pacer;
    QProcess cli;
    QVERIFY(startPaced(cli, pacer,
                       QStringList{"-q", "-j", "100000", "-o", root.filePath(QStringLiteral("out"))} + sources));
    // One run now waits for its answer while it holds the lock of the pacer, and any other run
    // that reaches a progress value waits for that lock, so none can finish and make room.
    QVERIFY(pacer.awaitReached());
    QTRY_VERIFY_WITH_TIMEOUT(recordingsOpen(cli.processId(), folder) >= atOnce, 60000);
    // The count above proves that enough runs have begun; the pause gives one too many the time to
    // show itself before the exact comparison.
    QTest::qWait(2000);
    QCOMPARE(recordingsOpen(cli.processId(), folder), atOnce);
    pacer.release();
    QVERIFY(cli.waitForFinished(60000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), 0);
    // The limit only delays the surplus recording: once the others end it has its turn, so each
    // source has its target.
    QCOMPARE(QDir(root.filePath(QStringLiteral("out"))).entryList(QDir::Files).size(), sources.size());
}

// Makes a main with a QCoreApplication, which needs no display; QProcess and the waiting macros
// rely on its event handling.
QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
