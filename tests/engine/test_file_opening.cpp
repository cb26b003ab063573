/*
 * Checks how openRecording and openTarget answer for different kinds of thing a path can name:
 * whether the file opens, which reason comes back, and whether the call returns promptly. A data
 * row names a shape, makePlace builds it in a fresh temporary folder, and the test opens it and
 * then looks at what is left on disk. Place carries the path as a QString for the code under test
 * and as raw bytes for the system calls. It also owns the descriptors that keep a lock, reader,
 * socket or terminal alive until the row ends.
 */
#include "FileName.h"
#include "OpenRecording.h"
#include "OpenTarget.h"
#include "TestFiles.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// What lies at the path given to the open: each is made fresh in a folder.
enum Shape {
    Missing,
    RegularFile,
    Folder,
    Fifo,
    // A FIFO the test holds open for reading, so that an open for writing would succeed.
    FifoWithReader,
    Socket,
    NullDevice,
    Terminal,
    // A regular file that another open holds an exclusive lock on.
    LockedFile,
    // The recording itself, under another spelling of its path.
    TheRecording,
    // A regular file whose name is not UTF-8.
    NotUtf8Name,
    InMissingFolder,
};

const QByteArray kOldContent("old content that must survive a refused open");

// The path and whatever keeps the shape alive (a reader, a lock, a terminal).
struct Place {
    QString path;
    // Descriptors are appended before they are checked, so a failed open can leave -1 in this
    // list; closing that just fails with EBADF.
    QVector<int> heldFds;
    // The exact bytes of the name, for stat and open calls that must not depend on how Qt converts
    // a QString.
    QByteArray nativeName;

    // Both tests declare their Place after the QTemporaryDir, so it is destroyed first and the
    // descriptors are closed before the folder is removed. A copy would close the same numbers a
    // second time, which is why a Place is passed by reference.
    ~Place()
    {
        for (int fd : heldFds)
            ::close(fd);
    }
};

// Returns false when the shape could not be set up, so that the caller stops before it blames the
// open under test. The default path is "thing" inside the folder; shapes that live elsewhere
// overwrite both forms of the name together.
bool makePlace(Shape shape, const QTemporaryDir& dir, const QString& recording, Place& place)
{
    const QString path = dir.filePath(QStringLiteral("thing"));
    place.path = path;
    place.nativeName = encodeFileName(path);
    const QByteArray name = place.nativeName;
    switch (shape) {
    case Missing:
        return true;
    case RegularFile:
    case LockedFile:
        if (!testfiles::write(path, kOldContent))
            return false;
        if (shape == LockedFile) {
            // A flock lock belongs to the open file description, so it conflicts with another open
            // even within this one process. A read-only descriptor is enough for LOCK_EX, and
            // LOCK_NB turns a lock that cannot be had into a failure instead of a wait.
            const int fd = ::open(name.constData(), O_RDONLY);
            place.heldFds.append(fd);
            return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        }
        return true;
    case Folder:
        return ::mkdir(name.constData(), 0700) == 0;
    case Fifo:
    case FifoWithReader:
        if (::mkfifo(name.constData(), 0600) != 0)
            return false;
        if (shape == FifoWithReader) {
            // Without O_NONBLOCK this open would wait for a writer that does not come. The flag
            // also stays on the descriptor, so the read at the end of target() cannot block
            // either.
            const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
            place.heldFds.append(fd);
            return fd >= 0;
        }
        return true;
    case Socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        place.heldFds.append(fd);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The >= keeps one byte of sun_path free for the terminating zero, which the zeroed
        // address already supplies. A very long temporary folder therefore fails the setup instead
        // of overrunning the array.
        if (fd < 0 || name.size() >= static_cast<int>(sizeof address.sun_path))
            return false;
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
            && ::listen(fd, 1) == 0;
    }
    case NullDevice:
        place.path = QStringLiteral("/dev/null");
        place.nativeName = "/dev/null";
        return true;
    // The master side has to stay open for as long as the row runs, since the terminal at the
    // slave path lives only as long as it does. grantpt and unlockpt must come before anyone opens
    // that path.
    case Terminal: {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        place.heldFds.append(master);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return false;
        // ptsname returns a pointer to storage that a later call may overwrite, so the name is
        // copied at once.
        place.path = QString::fromLocal8Bit(::ptsname(master));
        place.nativeName = place.path.toLocal8Bit();
        return true;
    }
    case TheRecording:
        // The extra "/./" makes the text differ while the file stays the same, so comparing path
        // strings would not notice that target and source are one file.
        place.path = QFileInfo(recording).path() + QStringLiteral("/./") + QFileInfo(recording).fileName();
        place.nativeName = encodeFileName(place.path);
        return true;
    case NotUtf8Name:
        // The file is not created here; each test writes it through writeNative. The bytes 0xFF
        // and 0xFE cannot occur in UTF-8, so the name reaches the right file only if
        // decodeFileName keeps enough for the open to get the same bytes back.
        place.nativeName = encodeFileName(dir.path()) + "/bad\xff\xfe name";
        place.path = decodeFileName(place.nativeName);
        return true;
    case InMissingFolder:
        place.path = dir.filePath(QStringLiteral("no/such/thing"));
        place.nativeName = encodeFileName(place.path);
        return true;
    }
    return false;
}

// Gives -1 when nothing can be found at the name, so comparing before and after also shows that a
// refused open created no file. stat does not open the file, so a FIFO cannot block it.
qint64 sizeAt(const QByteArray& name)
{
    struct stat info {};
    return ::stat(name.constData(), &info) == 0 ? info.st_size : -1;
}

bool writeNative(const QByteArray& name, const QByteArray& bytes)
{
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    // A short write counts as a failure. The close in the next line stands first in its condition
    // so that the descriptor is released in that case too.
    const bool written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

// Opens must come back at once; a blocked open would hang here, so a run
// bounded far below a hang's time shows it.
constexpr qint64 kPromptMs = 10000;

} // namespace

// QtTest calls each _data slot first and then runs the slot of the same name once per row, with
// fresh locals each time.
class FileOpeningTest : public QObject {
    Q_OBJECT

private slots:
    void recording_data();
    void recording();
    void target_data();
    void target();
};

void FileOpeningTest::recording_data()
{
    // The shape travels as an int because the enum is not registered as a metatype; the tests cast
    // it back.
    QTest::addColumn<int>("shape");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("reason");

    QTest::newRow("regular file") << int(RegularFile) << true << QString();
    QTest::newRow("name that is not UTF-8") << int(NotUtf8Name) << true << QString();
    QTest::newRow("missing") << int(Missing) << false << QStringLiteral("No such file or directory");
    QTest::newRow("in a missing folder")
        << int(InMissingFolder) << false << QStringLiteral("No such file or directory");
    QTest::newRow("folder") << int(Folder) << false << QStringLiteral("Is a directory");
    QTest::newRow("FIFO without a writer")
        << int(Fifo) << false << QStringLiteral("a FIFO or pipe, not a regular file");
    // This is the system's own text for ENXIO, which open() gives for a socket, whereas the FIFO,
    // null device and terminal rows expect a reason worded by the program.
    QTest::newRow("socket") << int(Socket) << false << QStringLiteral("No such device or address");
    QTest::newRow("null device") << int(NullDevice) << false
                                 << QStringLiteral("a character device, not a regular file");
    QTest::newRow("terminal") << int(Terminal) << false << QStringLiteral("a terminal, not a regular file");
}

void FileOpeningTest::recording()
{
    QFETCH(int, shape);
    QFETCH(bool, opens);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Place place;
    QVERIFY(makePlace(static_cast<Shape>(shape), dir, QString(), place));
    // For NotUtf8Name this creates the file; for RegularFile it rewrites the same content that
    // makePlace already put there.
    if (shape == NotUtf8Name || shape == RegularFile)
        QVERIFY(writeNative(place.nativeName, kOldContent));

    QFile file;
    QString why;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(openRecording(file, place.path, why), opens);
    QVERIFY(timer.elapsed() < kPromptMs);
    // For rows that open, the expected reason is an empty string, so a successful call must not
    // leave a message behind.
    QCOMPARE(why, reason);
    QCOMPARE(file.isOpen(), opens);
    if (opens)
        QCOMPARE(file.readAll(), kOldContent);
}

void FileOpeningTest::target_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("reason");

    // Shared by both FIFO rows: having a reader makes the open possible but must not change the
    // answer.
    const QString refusedPipe = QStringLiteral(
        "a FIFO or pipe cannot take the LAS header, which is written last at the start of the file");
    QTest::newRow("new file") << int(Missing) << true << QString();
    QTest::newRow("existing file, emptied") << int(RegularFile) << true << QString();
    QTest::newRow("name that is not UTF-8") << int(NotUtf8Name) << true << QString();
    QTest::newRow("null device") << int(NullDevice) << true << QString();
    QTest::newRow("in a missing folder")
        << int(InMissingFolder) << false << QStringLiteral("No such file or directory");
    QTest::newRow("folder") << int(Folder) << false << QStringLiteral("Is a directory");
    QTest::newRow("FIFO without a reader") << int(Fifo) << false << refusedPipe;
    QTest::newRow("FIFO with a reader") << int(FifoWithReader) << false << refusedPipe;
    QTest::newRow("socket") << int(Socket) << false
                            << QStringLiteral("a socket cannot take the LAS header, which is written last at the "
                                              "start of the file");
    QTest::newRow("terminal") << int(Terminal) << false
                              << QStringLiteral("a terminal cannot take the LAS header, which is written last at "
                                                "the start of the file");
    QTest::newRow("held by another conversion") << int(LockedFile) << false << targetInUseReason();
    QTest::newRow("the recording itself") << int(TheRecording) << false << targetIsSourceReason();
}

// A refused target is left exactly as it was; an accepted one is empty, and
// locked for as long as it stays open.
void FileOpeningTest::target()
{
    QFETCH(int, shape);
    QFETCH(bool, opens);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString recordingPath = dir.filePath(QStringLiteral("rec.kdr"));
    QVERIFY(testfiles::write(recordingPath, kOldContent));
    QFile recording;
    QString why;
    // The recording stays open during the whole row, because openTarget takes it as the file the
    // target must not be.
    QVERIFY(openRecording(recording, recordingPath, why));

    Place place;
    QVERIFY(makePlace(static_cast<Shape>(shape), dir, recordingPath, place));
    if (shape == NotUtf8Name)
        QVERIFY(writeNative(place.nativeName, kOldContent));
    const qint64 sizeBefore = sizeAt(place.nativeName);

    QFile target;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(openTarget(target, place.path, recording, why), opens);
    QVERIFY(timer.elapsed() < kPromptMs);
    QCOMPARE(why, reason);
    QCOMPARE(target.isOpen(), opens);
    // Checked for every row, above all for the one where the target is the recording: a truncation
    // before the comparison would show here.
    QCOMPARE(testfiles::read(recordingPath), kOldContent);

    if (!opens) {
        // For the missing folder both sizes are -1, for the locked file both are the length of the
        // old content.
        QCOMPARE(sizeAt(place.nativeName), sizeBefore);
        if (shape == LockedFile)
            QCOMPARE(testfiles::read(place.path), kOldContent);
        if (shape == FifoWithReader) {
            char byte = 0;
            // Zero means end of file: no byte was sent and no writer is left. A writer still open
            // would give -1 with EAGAIN, and a stray byte would give 1.
            QCOMPARE(::read(place.heldFds.first(), &byte, 1), ssize_t{0});
        }
        return;
    }
    // The null device swallows what is written, so the size checks below would not hold for it.
    if (shape == NullDevice)
        return;
    QCOMPARE(sizeAt(place.nativeName), qint64{0});
    // QFile buffers writes, so without the flush the four bytes might not show in the size yet.
    QVERIFY(target.write("LASF") == 4 && target.flush());
    QCOMPARE(sizeAt(place.nativeName), qint64{4});
    // A second conversion into the same file is refused while this one holds it.
    QFile second;
    QVERIFY(!openTarget(second, place.path, recording, why));
    QCOMPARE(why, targetInUseReason());
    // Still 4 and not 0: the refused open must find the lock before it truncates anything.
    QCOMPARE(sizeAt(place.nativeName), qint64{4});
    // Closing has to give up the lock, and the QFile that was refused before must be usable again
    // for the next open.
    target.close();
    QVERIFY(openTarget(second, place.path, recording, why));
}

// Supplies a main() with a QCoreApplication, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(FileOpeningTest)
#include "test_file_opening.moc"
