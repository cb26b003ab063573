/*
 * Checks how a recording is indexed: which files are accepted, which frames the walk from header
 * to header finds, and where and why it stops. RecordingWriter builds recordings in memory, well
 * formed or deliberately broken; they are written to a temporary directory and read back through
 * readRecordingIndex() or KdrToLasTask. A recording is a 24-byte signature field, one device count
 * byte, 58 bytes per device, and then frames. A bad frame ends the walk but the frames before it
 * still count, whereas a bad signature or cut device records reject the file. The last tests reuse
 * results and a task to show that nothing from an earlier parse survives.
 */
#include "KdrToLasTask.h"
#include "LasReference.h"
#include "RecordingReader.h"
#include "RecordingWriter.h"
#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <limits>

using Frames = QVector<FrameIndexEntry>;
// Lets a QVector of entries serve as a Qt Test column. The macro must stand at global scope, hence
// outside the anonymous namespace.
Q_DECLARE_METATYPE(FrameIndexEntry)

namespace {

// Both sizes are in bytes. A frame of two packets without trailing bytes takes 32 + 2 * 1319 =
// 2670.
constexpr qint64 kPacket = 1319;
constexpr qint64 kFrameHeader = 32;

FrameIndexEntry entry(qint64 offset, qint64 size, qint32 packets)
{
    FrameIndexEntry e;
    e.offset = offset;
    e.size = size;
    e.packetCount = packets;
    return e;
}

// The entry a well-formed frame of `packets` packets and `trailing` unused
// bytes at `offset` must give.
FrameIndexEntry frameAt(qint64 offset, int packets, int trailing = 0)
{
    return entry(offset, kFrameHeader + kPacket * packets + trailing, packets);
}

// Always returns 24 bytes: longer text is cut and shorter text padded with `fill`. A non-zero
// `fill` gives a field without any terminating zero.
QByteArray signatureField(const QByteArray& text, int fill = 0)
{
    QByteArray field = text.left(24);
    while (field.size() < 24)
        field.append(static_cast<char>(fill));
    return field;
}

// Turns the entries into text so that a failed comparison prints both lists; the tests also use
// this text as the comparison itself.
QString describe(const Frames& frames)
{
    QStringList parts;
    for (const FrameIndexEntry& f : frames)
        parts << QStringLiteral("{%1, %2, %3}").arg(f.offset).arg(f.size).arg(f.packetCount);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

class RecordingReaderTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void index_data();
    void index();
    void walkEnd_data();
    void walkEnd();
    void parseSourceFile_data();
    void parseSourceFile();
    void secondIndexReplacesFirst();
    void secondParseReplacesFirstInTask();

private:
    // The defaults are values a successful read cannot leave behind: result 0 is neither accepted
    // nor rejected, and a count taken from one byte is not -1.
    struct Index {
        int result = 0;
        qint32 deviceCount = -1;
        QList<DeviceRecord> devices;
        Frames frames;
    };
    Index indexOf(const QByteArray& bytes) { return indexOf(bytes, Index()); }
    // `into` carries the contents the reader finds in its output arguments, so a caller can pass
    // in an earlier result and see whether it is replaced.
    Index indexOf(const QByteArray& bytes, Index into);
    QString path(const QString& name) const { return dir.filePath(name); }

    // Removed together with its files when the test object is destroyed.
    QTemporaryDir dir;
};

void RecordingReaderTest::initTestCase()
{
    // Qt Test calls this slot first and skips the tests if it fails, so they can rely on the
    // directory.
    QVERIFY(dir.isValid());
}

RecordingReaderTest::Index RecordingReaderTest::indexOf(const QByteArray& bytes, Index into)
{
    const QString file = path(QStringLiteral("index.kdr"));
    if (!testfiles::write(file, bytes)) {
        // -100 marks a failure of the test's own file handling. It matches neither 1 nor -1, so it
        // cannot pass for a rejected recording.
        into.result = -100;
        return into;
    }
    QFile recording(file);
    if (!recording.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        into.result = -100;
        return into;
    }
    // Anything but Indexed becomes -1, so the rows need only two outcomes.
    into.result
        = readRecordingIndex(recording, into.deviceCount, into.devices, into.frames) == IndexResult::Indexed ? 1
                                                                                                             : -1;
    return into;
}

void RecordingReaderTest::index_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("result");
    QTest::addColumn<Frames>("frames");

    // With no devices this is the shortest acceptable file: 24 bytes of signature field and a
    // count byte of 0.
    const QByteArray header = RecordingWriter(0).bytes();
    QTest::newRow("empty file") << QByteArray() << -1 << Frames{};
    QTest::newRow("10 bytes: the signature text only") << QByteArray("ardun_tech") << -1 << Frames{};
    // The length 11 takes in the literal's terminating zero, which the row above leaves out.
    QTest::newRow("11 bytes: signature and zero byte") << QByteArray("ardun_tech", 11) << -1 << Frames{};
    QTest::newRow("24 bytes: no device count") << header.left(24) << -1 << Frames{};
    QTest::newRow("25 bytes: device count 0, nothing else") << header << 1 << Frames{};

    // Signature variants, each in front of a good frame at 25.
    const auto withSignature = [](const QByteArray& field) {
        RecordingWriter w(0);
        w.setSignatureField(field);
        w.addFrame(1);
        return w.bytes();
    };
    // Only the text and its zero byte matter; the rest of the field may hold anything.
    QTest::newRow("signature: bytes 11 to 23 anything")
        << withSignature(QByteArray("ardun_tech", 11) + QByteArray(13, '\xff')) << 1 << Frames{frameAt(25, 1)};
    QTest::newRow("signature: non-zero byte 10") << withSignature(signatureField("ardun_tech!")) << -1 << Frames{};
    QTest::newRow("signature: upper case") << withSignature(signatureField("ARDUN_TECH")) << -1 << Frames{};
    QTest::newRow("signature: text one letter short")
        << withSignature(signatureField("ardun_tec")) << -1 << Frames{};
    QTest::newRow("signature: empty text") << withSignature(QByteArray(24, '\0')) << -1 << Frames{};
    // The device count byte after the field is zero; it must not end the text.
    QTest::newRow("signature: no zero byte in the 24")
        << withSignature(signatureField("ardun_tech", 'x')) << -1 << Frames{};

    {
        RecordingWriter w(0);
        const qint64 first = w.addFrame(2);
        QTest::newRow("device count 0: first frame at 25") << w.bytes() << 1 << Frames{frameAt(first, 2)};
        // Checks the writer's own layout, on which the literal offsets in these rows depend.
        QCOMPARE(first, qint64{25});
    }
    {
        RecordingWriter w(255);
        const qint64 first = w.addFrame(1);
        // The count byte must be read as unsigned: 255 devices put the first frame at 25 + 14790 =
        // 14815, while a signed byte would give -1.
        QCOMPARE(first, qint64{25 + 58 * 255});
        QTest::newRow("device count 255: first frame at 14815") << w.bytes() << 1 << Frames{frameAt(first, 1)};
    }
    // Three devices need 25 + 174 = 199 bytes; at 198 the file is rejected, not read as having two
    // devices.
    QTest::newRow("device records one byte short")
        << RecordingWriter(3).truncate(25 + 58 * 3 - 1).bytes() << -1 << Frames{};
    QTest::newRow("device count 1, no record") << RecordingWriter(1).truncate(25).bytes() << -1 << Frames{};
    QTest::newRow("devices, then no frame") << RecordingWriter(3).bytes() << 1 << Frames{};
    // One byte less than a frame header, so no frame is found, yet the file is still accepted.
    QTest::newRow("devices, then 31 bytes")
        << RecordingWriter(2).append(QByteArray(31, '\x11')).bytes() << 1 << Frames{};

    {
        RecordingWriter w(1);
        const qint64 a = w.addFrame(1);
        const qint64 b = w.addFrame(3);
        const qint64 c = w.addFrame(2);
        QTest::newRow("three frames, last nextOffset is the file size")
            << w.bytes() << 1 << Frames{frameAt(a, 1), frameAt(b, 3), frameAt(c, 2)};
    }
    {
        RecordingWriter w(0);
        const qint64 a = w.addFrame(1);
        // A bare header is a valid frame: it gets an entry with packet count 0, and the walk goes
        // on behind it.
        const qint64 b = w.addFrame(0);
        const qint64 c = w.addFrame(1);
        QTest::newRow("32-byte frame without packets")
            << w.bytes() << 1 << Frames{frameAt(a, 1), frameAt(b, 0), frameAt(c, 1)};
    }
    {
        RecordingWriter w(0);
        const qint64 a = w.addFrame(1);
        w.append(QByteArray(31, '\x22'));
        QTest::newRow("cut-off header after a frame") << w.bytes() << 1 << Frames{frameAt(a, 1)};
    }
    {
        // Headers read many to a block: some lie across the blocks' ends, and
        // a large frame in between is stepped over.
        RecordingWriter w(1);
        Frames frames;
        // addFrame() returns the offset at which it put the frame, so the expected list grows
        // along with the file.
        const auto add = [&](int count, int packets) {
            for (int i = 0; i < count; ++i)
                frames << frameAt(w.addFrame(packets), packets);
        };
        // The frames start at 25 + 58 = 83 and are 32 bytes long, so in this stretch no header
        // begins at a multiple of 32. Any block ending at such a multiple cuts through a header.
        add(3000, 0);
        add(100, 1);
        // This frame takes 32 + 60 * 1319 = 79172 bytes.
        add(1, 60);
        add(100, 1);
        QTest::newRow("small frames around a large one") << w.bytes() << 1 << frames;
        // The row above already holds its own copy of the bytes, so the writer can be extended for
        // the next one.
        w.append(QByteArray(31, '\x22'));
        QTest::newRow("cut-off header after small frames") << w.bytes() << 1 << frames;
    }
    // The packet count must equal the whole packets that fit behind the header. With 1318 trailing
    // bytes, 3956 / 1319 is still 2.
    for (const int trailing : {0, 1, 1318}) {
        RecordingWriter w(0);
        const qint64 a = w.addFrame(2, trailing);
        const qint64 b = w.addFrame(1);
        QTest::addRow("trailing %d bytes", trailing)
            << w.bytes() << 1 << Frames{frameAt(a, 2, trailing), frameAt(b, 1)};
    }
    {
        RecordingWriter w(0);
        const qint64 a = w.addFrame(1);
        // Here 3 * 1319 bytes lie behind the header, room for three packets, but the header counts
        // two, so the walk stops.
        w.addFrame(2, 1319);
        w.addFrame(1);
        QTest::newRow("trailing 1319 bytes: a packet more than counted")
            << w.bytes() << 1 << Frames{frameAt(a, 1)};
    }
    // Puts a good frame before and after the bad bytes, which start at p = 1376. Only the first
    // may be indexed, since the reader does not search for a later frame once the chain is broken.
    // The result stays 1.
    const auto stopsAfterOneFrame
        = [](const char* name, const std::function<void(RecordingWriter&, qint64)>& bad) {
              RecordingWriter w(0);
              const qint64 a = w.addFrame(1);
              bad(w, w.size());
              w.addFrame(1);
              QTest::newRow(name) << w.bytes() << 1 << Frames{frameAt(a, 1)};
          };
    stopsAfterOneFrame("nextOffset one beyond the file size", [](RecordingWriter& w, qint64 p) {
        // The frame would end where the file does; its nextOffset is one more.
        const qint64 end = p + 32 + 1319 + 32 + 1319;
        // The frame's length, 2703 bytes, still fits a count of 2, since (2703 - 32) / 1319 is 2.
        // Only the comparison with the file size can reject it.
        w.addRawFrame(p, end + 1, 2, 1319);
    });
    // The count of 1000 agrees with the length, so again only the file size speaks against the
    // frame.
    stopsAfterOneFrame("nextOffset far beyond the file size",
                       [](RecordingWriter& w, qint64 p) { w.addRawFrame(p, p + 32 + 1319 * 1000, 1000, 1319); });
    stopsAfterOneFrame("nextOffset -1", [](RecordingWriter& w, qint64 p) { w.addRawFrame(p, -1, 0, 1319); });
    stopsAfterOneFrame("nextOffset most negative", [](RecordingWriter& w, qint64 p) {
        w.addRawFrame(p, std::numeric_limits<std::int64_t>::min(), 0, 1319);
    });
    // Zeros read as a frame from 0 to 0, whose length is less than a header.
    stopsAfterOneFrame("zero region", [](RecordingWriter& w, qint64) { w.append(QByteArray(2000, '\0')); });
    stopsAfterOneFrame("packet count one too small",
                       [](RecordingWriter& w, qint64 p) { w.addRawFrame(p, p + 32 + 2 * 1319, 1, 2 * 1319); });
    stopsAfterOneFrame("packet count one too large",
                       [](RecordingWriter& w, qint64 p) { w.addRawFrame(p, p + 32 + 2 * 1319, 3, 2 * 1319); });
    stopsAfterOneFrame("packet count off in its high 32 bits", [](RecordingWriter& w, qint64 p) {
        // The low 32 bits are the right count, 2, so the comparison has to be made before the
        // value is narrowed to the 32-bit packetCount.
        w.addRawFrame(p, p + 32 + 2 * 1319, (std::uint64_t{1} << 32) + 2, 2 * 1319);
    });
    stopsAfterOneFrame("frame shorter than its header",
                       [](RecordingWriter& w, qint64 p) { w.addRawFrame(p, p + 31, 0, 1319); });
    stopsAfterOneFrame("frame length beyond 64 bits", [](RecordingWriter& w, qint64 p) {
        // nextOffset minus frameOffset does not fit a signed 64-bit number here, so the reader
        // must not depend on that plain subtraction.
        w.addRawFrame(std::numeric_limits<std::int64_t>::min(), p + 32 + 1319, 0, 1319);
    });
    // Offsets that lead back: the walk must end without entering the frame.
    stopsAfterOneFrame("nextOffset back to the first frame",
                       [](RecordingWriter& w, qint64) { w.addRawFrame(25 - 32, 25, 0, 0); });
    stopsAfterOneFrame("nextOffset to its own header",
                       [](RecordingWriter& w, qint64 p) { w.addRawFrame(p - 32, p, 0, 0); });
    // 125 lies among the first frame's packets, which run from 57 to 1376. The length of 1351 fits
    // one packet, so again only the direction is wrong.
    stopsAfterOneFrame("nextOffset into an earlier frame's packets",
                       [](RecordingWriter& w, qint64) { w.addRawFrame(125 - 32 - 1319, 125, 1, 0); });
    {
        // Two frames that name each other would be walked for ever.
        RecordingWriter w(0);
        const qint64 a = w.addFrame(1);
        const qint64 b = w.size();
        // A good frame from b to b + 1351. The header after it names b as its next offset, so the
        // walk must end there with b indexed once.
        w.addRawFrame(b, b + 1351, 1, 1319);
        w.addRawFrame(b - 32, b, 0, 1319);
        QTest::newRow("two frames pointing at each other")
            << w.bytes() << 1 << Frames{frameAt(a, 1), frameAt(b, 1)};
    }
    {
        RecordingWriter w(0);
        const qint64 a = w.addFrame(1);
        const qint64 p = w.size();
        // The length of 1351 is counted from the stored frameOffset, not from the header's
        // position p. The entry takes that offset unchanged, and the walk goes on at nextOffset, p
        // + 32.
        w.addRawFrame(p - 1319, p + 32, 1, 0);
        const qint64 c = w.addFrame(1);
        QTest::newRow("frameOffset before its header")
            << w.bytes() << 1 << Frames{frameAt(a, 1), entry(p - 1319, 1351, 1), frameAt(c, 1)};
    }
    {
        RecordingWriter w(0);
        // Stored offset -1294 and next offset 57 give a length of 1351, which fits one packet, so
        // the frame is accepted.
        w.addRawFrame(25 + 32 - 1351, 25 + 32, 1, 0);
        const qint64 b = w.addFrame(1);
        QTest::newRow("negative frameOffset is indexed as it stands")
            << w.bytes() << 1 << Frames{entry(25 + 32 - 1351, 1351, 1), frameAt(b, 1)};
    }
    {
        RecordingWriter w(0);
        // The header lies at 25 and ends at 57; 1294 bytes of payload bring the file to 1351,
        // where the next frame starts.
        w.addRawFrame(0, 1351, 1, 1351 - 57);
        const qint64 b = w.addFrame(0);
        QTest::newRow("frameOffset 0 is indexed as it stands")
            << w.bytes() << 1 << Frames{entry(0, 1351, 1), frameAt(b, 0)};
    }
}

void RecordingReaderTest::index()
{
    QFETCH(QByteArray, file);
    QFETCH(int, result);
    QFETCH(Frames, frames);

    const Index got = indexOf(file);
    QCOMPARE(got.result, result);
    // For a rejected file the contents of the output arguments are not part of what is tested.
    if (result < 0)
        return;
    QVERIFY2(got.frames.size() == frames.size() && describe(got.frames) == describe(frames),
             qPrintable(describe(got.frames) + QStringLiteral(" instead of ") + describe(frames)));
    // The count byte is read as unsigned, so that 255 does not turn negative.
    const int count = static_cast<unsigned char>(file[24]);
    QCOMPARE(got.deviceCount, count);
    QCOMPARE(got.devices.size(), count);
    for (int i = 0; i < count; ++i) {
        // Device records must be kept byte for byte as they stand in the file.
        const QByteArray kept(reinterpret_cast<const char*>(got.devices[i].data()), 58);
        QVERIFY2(kept == file.mid(25 + 58 * i, 58), qPrintable(QStringLiteral("device record %1").arg(i)));
    }
}

void RecordingReaderTest::walkEnd_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("walkEnd");
    // Offset of the first byte not indexed; the bytes behind it run to the end.
    QTest::addColumn<qint64>("offset");

    using End = RecordingTail::WalkEnd;
    // The reason is stored as an int, so the enum needs no metatype of its own.
    const auto row = [](const char* name, const RecordingWriter& w, End end, qint64 offset) {
        QTest::newRow(name) << w.bytes() << int(end) << offset;
    };
    {
        RecordingWriter w(1);
        w.addFrame(1);
        w.addFrame(2, 7);
        row("whole recording", w, End::EndOfFile, w.size());
    }
    // The offset is 25 + 116 = 141, which is the file size, so the tail is 0 bytes long.
    row("devices, then nothing", RecordingWriter(2), End::EndOfFile, 25 + 2 * 58);
    {
        RecordingWriter w(0);
        w.addFrame(1);
        const qint64 last = w.addFrame(2);
        // One missing byte costs the whole frame: the tail starts at its header and is 2669 bytes
        // long.
        w.truncate(w.size() - 1);
        row("last frame cut by one byte", w, End::FrameBeyondEnd, last);
    }
    {
        RecordingWriter w(0);
        w.addFrame(1);
        const qint64 at = w.size();
        // Fewer bytes than a header needs are told apart from a clean end, where none are left.
        w.append(QByteArray(31, '\x22'));
        row("31 bytes after the last frame", w, End::ShortHeader, at);
    }
    {
        RecordingWriter w(0);
        w.addFrame(1);
        const qint64 at = w.size();
        // The tail takes in the good frame behind as well: 2670 + 3989 = 6659 bytes.
        w.addRawFrame(at, at + 32 + 2 * 1319, 1, 2 * 1319);
        w.addFrame(3);
        row("packet count that does not match, frames behind it", w, End::LengthMismatch, at);
    }
    {
        RecordingWriter w(0);
        w.addFrame(1);
        const qint64 at = w.size();
        w.addRawFrame(at, -1, 0, 1319);
        row("negative next offset", w, End::NegativeNextOffset, at);
    }
    {
        RecordingWriter w(0);
        w.addFrame(1);
        const qint64 at = w.size();
        // The length is negative here too, but the offset must be given as the reason, so it has
        // to be tested before the length.
        w.addRawFrame(at + 1000000, at + 32 + 1319, 1, 1319);
        row("frame offset beyond the end", w, End::OffsetBeyondEnd, at);
    }
    {
        RecordingWriter w(0);
        w.addFrame(1);
        const qint64 at = w.size();
        // Length 32 and count 0 agree, which leaves the backward step as the only possible reason.
        w.addRawFrame(at - 32, at, 0, 0);
        row("next offset back to its own header", w, End::ChainGoesBack, at);
    }
}

// Where the walk ended and why: the bytes from there to the end of the file
// are the ones a conversion leaves out.
void RecordingReaderTest::walkEnd()
{
    QFETCH(QByteArray, file);
    QFETCH(int, walkEnd);
    QFETCH(qint64, offset);

    const QString name = path(QStringLiteral("tail.kdr"));
    QVERIFY(testfiles::write(name, file));
    QFile recording(name);
    QVERIFY(recording.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    qint32 deviceCount = 0;
    QList<DeviceRecord> devices;
    Frames frames;
    RecordingTail tail;
    // Set to a value the reader must overwrite; a tail of 0 bytes could otherwise pass without
    // having been written.
    tail.bytes = -1;
    QCOMPARE(readRecordingIndex(recording, deviceCount, devices, frames, &tail), IndexResult::Indexed);
    QCOMPARE(int(tail.walkEnd), walkEnd);
    QCOMPARE(tail.offset, offset);
    QCOMPARE(tail.bytes, file.size() - offset);

    // The task reports the same once it has indexed the recording.
    KdrToLasTask task;
    task.SetSourceFile(name);
    QCOMPARE(task.ParseSourceFile(), 1);
    const RecordingTail reported = task.TrailingBytes();
    QCOMPARE(int(reported.walkEnd), walkEnd);
    QCOMPARE(reported.offset, offset);
    QCOMPARE(reported.bytes, file.size() - offset);
}

void RecordingReaderTest::parseSourceFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("result");

    RecordingWriter frames(2);
    frames.addFrame(3);
    frames.addFrame(1);
    // A null QByteArray means that no file is written, while QByteArray("") below is empty but not
    // null and produces a file of 0 bytes. -2 is expected where the source cannot be opened, -1
    // where it opens but is no recording.
    QTest::newRow("missing file") << QStringLiteral("missing.kdr") << QByteArray() << -2;
    QTest::newRow("empty path") << QString() << QByteArray() << -2;
    QTest::newRow("a directory") << QStringLiteral(".") << QByteArray() << -2;
    QTest::newRow("empty file") << QStringLiteral("empty.kdr") << QByteArray("") << -1;
    QTest::newRow("text file") << QStringLiteral("text.kdr") << QByteArray("hello, this is no recording\n") << -1;
    // Two device records end at 25 + 116 = 141, so 100 bytes stop inside the second.
    QTest::newRow("cut in the device records") << QStringLiteral("cut.kdr") << frames.bytes().left(100) << -1;
    QTest::newRow("no frames") << QStringLiteral("noframes.kdr") << RecordingWriter(4).bytes() << 1;
    QTest::newRow("two frames") << QStringLiteral("frames.kdr") << frames.bytes() << 1;
}

void RecordingReaderTest::parseSourceFile()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, file);
    QFETCH(int, result);

    QString source;
    if (!name.isEmpty()) {
        // "." stands for the temporary directory itself, which exists but is not a file.
        source = name == QLatin1String(".") ? dir.path() : path(name);
        if (!file.isNull())
            QVERIFY(testfiles::write(source, file));
    }
    KdrToLasTask task;
    task.SetSourceFile(source);
    QCOMPARE(task.ParseSourceFile(), result);
    // Parsing must leave the source as it was.
    if (!file.isNull())
        QCOMPARE(testfiles::read(source), file);
}

void RecordingReaderTest::secondIndexReplacesFirst()
{
    // The three recordings shrink from three devices to one to none, and from two frames to one to
    // none, so entries left over from the call before would show.
    RecordingWriter first(3);
    first.addFrame(1);
    first.addFrame(2);
    RecordingWriter second(1);
    const qint64 only = second.addFrame(4, 7);
    RecordingWriter none(0);

    Index got = indexOf(first.bytes());
    QCOMPARE(got.result, 1);
    QCOMPARE(got.devices.size(), 3);
    QCOMPARE(got.frames.size(), 2);

    got = indexOf(second.bytes(), got);
    QCOMPARE(got.result, 1);
    QCOMPARE(got.deviceCount, 1);
    QCOMPARE(got.devices.size(), 1);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(got.devices[0].data()), 58), second.bytes().mid(25, 58));
    // Four packets and 7 trailing bytes: the size is 32 + 5276 + 7 = 5315.
    QCOMPARE(describe(got.frames), describe(Frames{frameAt(only, 4, 7)}));

    got = indexOf(none.bytes(), got);
    QCOMPARE(got.result, 1);
    QCOMPARE(got.deviceCount, 0);
    QVERIFY(got.devices.isEmpty());
    QVERIFY(got.frames.isEmpty());
}

// The task converts only what its latest parse found.
void RecordingReaderTest::secondParseReplacesFirstInTask()
{
    RecordingWriter first(3);
    first.addFrame(2);
    first.addFrame(2);
    RecordingWriter second(1);
    second.addFrame(1, 0, [](std::int64_t i) {
        return TestPoint{static_cast<float>(i) * 0.5f, -1.0f, 2.0f, static_cast<std::uint8_t>(i)};
    });
    const QString a = path(QStringLiteral("first.kdr"));
    const QString b = path(QStringLiteral("second.kdr"));
    const QString target = path(QStringLiteral("second.las"));
    QVERIFY(first.writeTo(a));
    QVERIFY(second.writeTo(b));

    KdrToLasTask task;
    QStringList outcomes;
    // Each conversion is expected to report one code, 0 on success. The checks rely on it having
    // arrived when MsgStartConvertHandle() returns.
    QObject::connect(&task, &KdrToLasTask::MsgConvertError,
                     [&outcomes](int code) { outcomes << QString::number(code); });
    task.SetSourceFile(a);
    QCOMPARE(task.ParseSourceFile(), 1);
    // The source changes after the first was parsed, and ParseSourceFile() is not called again
    // here. The conversion must still use the new source, not the old index.
    task.SetSourceFile(b);
    task.SetDstFile(target);
    task.MsgStartConvertHandle();
    QCOMPARE(outcomes, QStringList{QStringLiteral("0")});
    COMPARE_BYTES(testfiles::read(target), reference::lasFile(second.points()));

    // A recording without frames after one with frames converts to no point.
    const QString c = path(QStringLiteral("none.kdr"));
    QVERIFY(RecordingWriter(2).writeTo(c));
    // Converting the first recording again fills the same target with points, so the empty result
    // afterwards shows that both the index and the file were replaced.
    task.SetSourceFile(a);
    task.MsgStartConvertHandle();
    task.SetSourceFile(c);
    task.MsgStartConvertHandle();
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    QCOMPARE(outcomes, (QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}));
    COMPARE_BYTES(testfiles::read(target), reference::lasFile({}));
    // None of the conversions may have changed its source.
    QCOMPARE(testfiles::read(c), RecordingWriter(2).bytes());
    QCOMPARE(testfiles::read(a), first.bytes());
    QCOMPARE(testfiles::read(b), second.bytes());
}

QTEST_GUILESS_MAIN(RecordingReaderTest)
#include "test_recording_reader.moc"
