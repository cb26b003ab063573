/*
 * Checks the LAS 1.4 output at three levels: the output class alone, the conversion pass, and the
 * finished task and command line. A data row holds a Shape; fixture() turns it into a recording on
 * disk, convert() runs the pass over that recording, and the Run it returns is compared with bytes
 * from reference14 or reference. Whole conversions are also made as LAS 1.2, so that fields can be
 * compared record by record and by the copc reader under node. The tests share one temporary
 * folder and write the recording under a fixed name, so a Fixture holds only until the next one is
 * made.
 */
#include "CopcChecker.h"
#include "Las14Reference.h"
#include "PassHarness.h"
#include "TaskOnThread.h"
#include "TestFiles.h"

#include "ConversionPass.h"
#include "Las14Header.h"
#include "Las14Output.h"
#include "LasOutput.h"
#include "OutputOptions.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Adjacent literals join into one text without a line break. Files that carry it have a head
// longer than the bare 375 bytes, so record offsets have to come from headSize().
const QByteArray kWkt("PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\","
                      "6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
                      "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"central_meridian\",15],UNIT[\"metre\",1]]");

// Selects what pointOf() returns: varied points, one point repeated, or values at and beyond the
// range of a record.
enum class Points { Pattern, OneRepeated, Limits };

// The points of a row's recording.
TestPoint pointOf(Points kind, std::int64_t index)
{
    // Pattern leaves the switch for the return below it, the other kinds return inside, so every
    // kind yields a point.
    switch (kind) {
    case Points::Pattern:
        break;
    case Points::OneRepeated:
        // In thousandths, the unit of a record, this is 1500, -2250 and a z of half a unit, which
        // the tests expect to end up as 0.
        return {1.5f, -2.25f, 0.0005f, 200};
    case Points::Limits: {
        // Largest and smallest record values, and values no record holds.
        const float values[] = {2147483.5f, -2147483.5f, 1e30f, -1e30f, std::numeric_limits<float>::quiet_NaN()};
        // The five values rotate through x, y and z, so each one reaches every axis. Index 2 gives
        // (1e30, -1e30, NaN), index 3 gives (-1e30, NaN, 2147483.5). The largest, 2147483.5, is
        // 2147483500 thousandths and fits a signed 32-bit field; the next float up, 2147483.75,
        // would exceed 2147483647.
        const float v = values[index % 5];
        return {v, values[(index + 1) % 5], values[(index + 2) % 5], static_cast<std::uint8_t>(index)};
    }
    }
    return RecordingWriter::defaultPoint(index);
}

// What one data row sets up. The defaults describe a run that nothing stops, limits or makes fail,
// so a row changes only the fields it is about.
struct Shape {
    // Packets in each frame, 100 points to a packet: {2, 1} is two frames with 200 and 100 points.
    // A 0 makes a frame without points.
    QVector<int> framePackets;
    // The pass's own limit, and the one the output gives (0: its own).
    quint64 passLimit = std::numeric_limits<quint64>::max();
    // Above 0, convert() wraps the output in a CountingTo with this limit.
    quint64 outputLimit = 0;
    Points points = Points::Pattern;
    QByteArray wkt;
    // Stop at the first progress report, or before the first frame.
    bool stop = false;
    // Unlike stop, this clears the running flag before the pass begins, so not even one frame is
    // converted.
    bool stoppedAtStart = false;
    // Source bytes the pass gets to read; -1 all.
    qint64 readLimit = -1;
    // Index of the target write that fails, from 0; -1 for none. With a single packet, 0 is the
    // placeholder head, 1 the records and 2 the final head.
    int failAtWrite = -1;
};

// What a conversion left behind. The failing default is what convert() returns if the source
// cannot be opened, so such a run never looks like Done.
struct Run {
    PassResult result = PassResult::TargetFailed;
    quint64 pointCount = 0;
    QByteArray file;
};

// An output that counts no further than `limit`, else as the one it wraps.
class CountingTo : public PointOutput {
public:
    // Takes over the wrapped output. The limit replaces the wrapped one's and may be larger or
    // smaller than it.
    CountingTo(std::unique_ptr<PointOutput> output, quint64 limit)
        : inner(std::move(output))
        , most(limit)
    {
    }
    bool open() override { return inner->open(); }
    bool append(const unsigned char* records, qint64 count) override { return inner->append(records, count); }
    bool takeBack(quint64 count) override { return inner->takeBack(count); }
    bool finish(const LasHeaderValues& values) override { return inner->finish(values); }
    bool flush() override { return inner->flush(); }
    QString errorString() const override { return inner->errorString(); }
    // The one answer not passed on: the pass sees this limit, while the records and the header
    // still go through the real output.
    quint64 pointLimit() const override { return most; }

private:
    // Owned here, so destroying the wrapper also destroys the real output, which convert() relies
    // on before it closes the target.
    std::unique_ptr<PointOutput> inner;
    quint64 most;
};

struct Fixture {
    QString recording;
    IndexedRecording indexed;
};

// Runs the pass once over the fixture's recording, with the hindrances the shape asks for, and
// reads the target back whatever the outcome. The caller compares that file even for runs that
// failed or stopped.
Run convert(const Fixture& fixture, const Shape& shape, bool v14, const QString& path)
{
    ShrinkingFile source(fixture.recording);
    if (shape.readLimit >= 0)
        source.readLimit = shape.readLimit;
    Run run;
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return run;
    // Declared before the output that refers to it, and not opened here: the output gets the path
    // and opens it in its own open().
    ObservedFile target;
    target.failAt = shape.failAtWrite;
    // Static, so the buffers are set up on the first call and serve every later run.
    static const PassBuffers buffers;
    // The pass holds a reference to this flag, and the progress callback clears it to ask for a
    // stop. It has to outlive the conversion, hence its place above it.
    std::atomic<bool> running{!shape.stoppedAtStart};
    ConversionPass conversion(
        source, buffers, running,
        [&](int) {
            if (shape.stop)
                running.store(false);
        },
        shape.passLimit);
    std::unique_ptr<PointOutput> output;
    if (v14)
        output = std::make_unique<Las14Output>(target, path, source, shape.wkt);
    else
        output = std::make_unique<LasOutput>(target, path, source);
    // Wrapping comes last, so either version can be given a limit of its own; 0 leaves the output
    // as it is.
    if (shape.outputLimit > 0)
        output = std::make_unique<CountingTo>(std::move(output), shape.outputLimit);
    run.result = conversion.run(fixture.indexed.frames, *output);
    run.pointCount = conversion.pointCount();
    // The order matters: the output goes while its target is still open, then the close flushes
    // what is buffered, and only then does the file on disk hold everything the run wrote.
    output.reset();
    target.close();
    run.file = testfiles::read(path);
    return run;
}

// Coordinates, intensity and colour of each record must be the bytes of the
// LAS 1.2 file's record.
QString sameFieldsAs12(const QByteArray& las14, int headSize, const QByteArray& las12)
{
    // The count follows from the LAS 1.2 size: a head of 227 bytes and 26 a record. A file of 8027
    // bytes has 300 records, for which a LAS 1.4 file with a 375-byte head must have 375 + 36 *
    // 300 = 11175 bytes.
    const int count = static_cast<int>((las12.size() - 227) / 26);
    if (las14.size() != headSize + 36 * count)
        return QStringLiteral("%1 bytes for %2 records").arg(las14.size()).arg(count);
    // Compared in place: a copy of each record would be an allocation a
    // record, which the sanitizers unwind in full.
    for (int i = 0; i < count; ++i) {
        // The size check above keeps both pointers inside their arrays for every record.
        const char* a = las14.constData() + headSize + 36 * i;
        const char* b = las12.constData() + 227 + 26 * i;
        if (!std::equal(a, a + 14, b) || !std::equal(a + 30, a + 36, b + 20))
            return QStringLiteral("record %1: %2, LAS 1.2 has %3")
                .arg(i)
                .arg(QString(QByteArray(a, 36).toHex()), QString(QByteArray(b, 26).toHex()));
    }
    // An empty string means no difference; callers test for that and print anything else.
    return {};
}

// Gives the third entry of a checkWithCopc() triple. The file name is fixed, so a later call
// replaces the earlier text, and a failed write yields an empty string instead of a path.
QString writeWkt(const QTemporaryDir& dir, const QByteArray& wkt)
{
    if (wkt.isEmpty())
        return QStringLiteral("-");
    const QString path = dir.filePath(QStringLiteral("expected.wkt"));
    return testfiles::write(path, wkt) ? path : QString();
}

// Negative, so it can't be mistaken for a real count, and distinct from the -1 that stands for an
// empty file.
constexpr int kSomeRecords = -2;

// Expected of both targets that can't be written, the recording itself and the full device; only
// the failure reason tells the two apart.
const QStringList kTargetFailed{QStringLiteral("progress 5"), QStringLiteral("progress -1"),
                                QStringLiteral("outcome 2")};

} // namespace

// Lets QTest columns and QFETCH carry these types. The macro has to stand at global scope, so it
// comes after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Shape)
Q_DECLARE_METATYPE(PassResult)

class Las14OutputTest : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this first and runs no test function if it fails, so the tests can use the
    // folder without checking it.
    void initTestCase() { QVERIFY(dir.isValid()); }
    void files_data();
    void files();
    void oneRecord();
    void endsEarly_data();
    void endsEarly();
    void limits_data();
    void limits();
    void countPast32Bits();
    void task_data();
    void task();
    void room();

private:
    // Builds the recording in memory, with its frame index and the points expected from it, and
    // writes it to source.kdr over any earlier one.
    Fixture fixture(const Shape& shape)
    {
        Fixture f;
        f.recording = dir.filePath(QStringLiteral("source.kdr"));
        for (int packets : shape.framePackets)
            f.indexed.frame(packets, 0, [&shape](std::int64_t i) { return pointOf(shape.points, i); });
        // Ends the program instead of using QVERIFY, which returns without a value and so can't be
        // used in a function that returns a Fixture.
        if (!f.indexed.writer.writeTo(f.recording))
            qFatal("cannot write the test recording");
        return f;
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // Removed with all its files when the test object is destroyed.
    QTemporaryDir dir;
};

void Las14OutputTest::files_data()
{
    QTest::addColumn<Shape>("shape");
    // Builds a row's shape from the three things that vary here; limits, stops and failures keep
    // their defaults, as these runs must all complete.
    auto shape = [](QVector<int> frames, Points points = Points::Pattern, QByteArray wkt = {}) {
        Shape s;
        s.framePackets = std::move(frames);
        s.points = points;
        s.wkt = std::move(wkt);
        return s;
    };
    QTest::newRow("no frame") << shape({});
    QTest::newRow("frames without packets") << shape({0, 0});
    QTest::newRow("no frame, WKT") << shape({}, Points::Pattern, kWkt);
    QTest::newRow("one packet of (1.5, -2.25, 0.0005)") << shape({1}, Points::OneRepeated);
    // Three packets are 300 points, enough for all 256 values of an 8-bit intensity; two packets
    // would be too few.
    QTest::newRow("every intensity") << shape({3});
    QTest::newRow("coordinate limits") << shape({2}, Points::Limits);
    QTest::newRow("two frames of 404 packets: several writes") << shape({404, 404});
    // 404000 records in all, 14544000 bytes at 36 a record.
    QTest::newRow("ten frames of 404 packets: writes round every buffer in hand")
        << shape({404, 404, 404, 404, 404, 404, 404, 404, 404, 404});
    QTest::newRow("frames of all sizes, WKT") << shape({3, 0, 250, 7, 404}, Points::Pattern, kWkt);
}

// A whole conversion: the bytes the LAS 1.4 standard gives for the points,
// which copc reads back field for field as the LAS 1.2 file of the same run
// has them.
void Las14OutputTest::files()
{
    QFETCH(Shape, shape);
    const Fixture f = fixture(shape);
    const QString las14 = path(QStringLiteral("files14.las"));
    const QString las12 = path(QStringLiteral("files12.las"));
    const Run run = convert(f, shape, true, las14);
    const Run reference = convert(f, shape, false, las12);
    QCOMPARE(run.result, PassResult::Done);
    QCOMPARE(reference.result, PassResult::Done);
    const QVector<TestPoint>& points = f.indexed.writer.points();
    QCOMPARE(run.pointCount, static_cast<quint64>(points.size()));
    COMPARE_BYTES(run.file, reference14::lasFile(points, shape.wkt));

    const std::optional<Las14HeaderValues> head
        = decodeLas14Head(reinterpret_cast<const unsigned char*>(run.file.constData()), run.file.size());
    // Must come before the next lines, since reading through an empty optional is undefined.
    QVERIFY(head);
    QCOMPARE(head->pointCount, static_cast<std::uint64_t>(points.size()));
    QCOMPARE(head->wkt, shape.wkt);
    const QString fields = sameFieldsAs12(run.file, reference14::headSize(shape.wkt), reference.file);
    QVERIFY2(fields.isEmpty(), qPrintable(fields));
    const NodeCheckResult check = checkWithCopc({las14, las12, writeWkt(dir, shape.wkt)});
    QVERIFY2(check.ok, qPrintable(check.report));
}

// A single record, given to the output as the pass would give it.
void Las14OutputTest::oneRecord()
{
    const TestPoint point{1.5f, -2.25f, 0.0005f, 77};
    const QByteArray record = reference::record(point);
    const auto* bytes = reinterpret_cast<const unsigned char*>(record.constData());
    LasHeaderValues values;
    values.pointCount = 1;
    // Extents are given in record units: 1500 and -2250 are 1.5 and -2.25, and the z of 0.0005
    // counts as 0.
    values.extents.widen(1500, -2250, 0);
    // Never opened and not on disk; the outputs only need a source to refer to.
    QFile source(path(QStringLiteral("any.kdr")));
    const QString las14 = path(QStringLiteral("one14.las"));
    const QString las12 = path(QStringLiteral("one12.las"));
    // Both outputs get the same record bytes, and the LAS 1.4 one makes its longer record from
    // them. The output and then the file are destroyed at the end of each turn, so the bytes are
    // on disk before they are read back.
    for (const QString& target : {las14, las12}) {
        QFile file;
        std::unique_ptr<PointOutput> output;
        if (target == las14)
            output = std::make_unique<Las14Output>(file, target, source, kWkt);
        else
            output = std::make_unique<LasOutput>(file, target, source);
        QVERIFY(output->open());
        QVERIFY(output->append(bytes, 1));
        QVERIFY(output->finish(values));
    }
    COMPARE_BYTES(testfiles::read(las14), reference14::lasFile({point}, kWkt));
    const NodeCheckResult check = checkWithCopc({las14, las12, writeWkt(dir, kWkt)});
    QVERIFY2(check.ok, qPrintable(check.report));
}

void Las14OutputTest::endsEarly_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<PassResult>("result");
    // Records the file holds behind the zero head; -1 when no byte is
    // written, kSomeRecords for the records before a stop, fewer than all.
    QTest::addColumn<int>("records");

    Shape s;
    s.framePackets = {300, 300, 300};
    Shape stopped = s;
    stopped.stop = true;
    QTest::newRow("stopped at the first progress report") << stopped << PassResult::Stopped << kSomeRecords;
    Shape atStart = s;
    atStart.stoppedAtStart = true;
    atStart.wkt = kWkt;
    QTest::newRow("stopped before the first frame, WKT") << atStart << PassResult::Stopped << 0;
    Shape damaged = s;
    // Room for the first frame, 32 bytes and 300 packets of 1319, and then for the second frame's
    // 32 bytes and half of its packets. The 150 packets that can still be read are not kept, which
    // leaves 300 * 100 = 30000 records.
    damaged.readLimit = 32 + 1319 * 300 + 32 + 1319 * 150;
    QTest::newRow("the recording shrinks inside the second frame")
        << damaged << PassResult::DamagedSource << 30000;
    // Rows keep a copy of the shape, so changing it here leaves the row above as it was.
    damaged.wkt = kWkt;
    QTest::newRow("the recording shrinks inside the second frame, WKT")
        << damaged << PassResult::DamagedSource << 30000;
    Shape failing;
    failing.framePackets = {1};
    failing.failAtWrite = 0;
    QTest::newRow("the placeholder write fails") << failing << PassResult::TargetFailed << -1;
    failing.failAtWrite = 1;
    QTest::newRow("the records' write fails") << failing << PassResult::TargetFailed << 0;
    // The 100 records are already in the file by then, but the head in front of them is still the
    // zero placeholder.
    failing.failAtWrite = 2;
    failing.wkt = kWkt;
    QTest::newRow("the head's write fails, WKT") << failing << PassResult::TargetFailed << 100;
    // The records are written on a thread of their own: a write that fails
    // after the pass has handed them over still fails a run that then ends
    // without a head.
    stopped.failAtWrite = 1;
    QTest::newRow("the records' write fails, then a stop") << stopped << PassResult::TargetFailed << 0;
    damaged.failAtWrite = 1;
    QTest::newRow("the records' write fails, then the recording shrinks")
        << damaged << PassResult::TargetFailed << 0;
}

// A run that does not finish leaves the zero placeholder of the whole head
// and whole frames' records: no LAS signature, as LAS 1.2 leaves it.
void Las14OutputTest::endsEarly()
{
    QFETCH(Shape, shape);
    QFETCH(PassResult, result);
    QFETCH(int, records);
    const Fixture f = fixture(shape);
    const QString target = path(QStringLiteral("early.las"));
    const Run run = convert(f, shape, true, target);
    QCOMPARE(run.result, result);
    if (records == -1) {
        QCOMPARE(run.file, QByteArray());
        return;
    }
    const int headSize = reference14::headSize(shape.wkt);
    if (records == kSomeRecords) {
        // The row can't name the number, so it is taken from the file's size. The division rounds
        // down: a partial record at the end would make the byte comparison fail on length.
        records = (static_cast<int>(run.file.size()) - headSize) / 36;
        QVERIFY(records < f.indexed.writer.points().size());
    }
    COMPARE_BYTES(run.file, reference14::unfinishedFile(f.indexed.writer.points(), records, shape.wkt));
    QVERIFY(!run.file.startsWith("LASF"));
    // A run that fails or stops must not have changed its source.
    QCOMPARE(testfiles::read(f.recording), f.indexed.writer.bytes());
}

void Las14OutputTest::limits_data()
{
    QTest::addColumn<bool>("v14");
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<PassResult>("result");
    QTest::addColumn<int>("records");
    // The low 32 bits of this are 150. Cut to 32 bits, the limit would end these 300-point runs at
    // 150 with PointLimit instead of Done. The 1 is widened first, as an int can't be shifted by
    // 32.
    constexpr quint64 past32Bits = (quint64{1} << 32) + 150;
    Shape s;
    s.framePackets = {2, 1};
    QTest::newRow("LAS 1.4, no limit") << true << s << PassResult::Done << 300;
    Shape passLimit = s;
    passLimit.passLimit = past32Bits;
    QTest::newRow("LAS 1.4, a pass limit 150 past 2^32") << true << passLimit << PassResult::Done << 300;
    QTest::newRow("LAS 1.2, a pass limit 150 past 2^32") << false << passLimit << PassResult::Done << 300;
    // Falls inside the first frame, which has 200 points, so the pass has to split a frame to keep
    // exactly 150.
    passLimit.passLimit = 150;
    QTest::newRow("LAS 1.4, a pass limit of 150") << true << passLimit << PassResult::PointLimit << 150;
    Shape outputLimit = s;
    outputLimit.outputLimit = past32Bits;
    QTest::newRow("an output that counts to 150 past 2^32") << true << outputLimit << PassResult::Done << 300;
    outputLimit.outputLimit = 150;
    QTest::newRow("an output that counts to 150") << true << outputLimit << PassResult::PointLimit << 150;
    // The output's limit is still 150 here, so 120 shows that the smaller one wins.
    outputLimit.passLimit = 120;
    QTest::newRow("a pass limit below the output's") << true << outputLimit << PassResult::PointLimit << 120;
}

// The pass stops at the smaller of its own limit and the output's, both
// 64-bit: a limit past 2^32 is not cut to its low 32 bits.
void Las14OutputTest::limits()
{
    QFETCH(bool, v14);
    QFETCH(Shape, shape);
    QFETCH(PassResult, result);
    QFETCH(int, records);
    const Fixture f = fixture(shape);
    const Run run = convert(f, shape, v14, path(QStringLiteral("limits.las")));
    QCOMPARE(run.result, result);
    QCOMPARE(run.pointCount, static_cast<quint64>(records));
    // A run that reaches its limit still gets a proper head: the file must equal a complete one
    // made of the first points alone.
    const QVector<TestPoint> kept = f.indexed.writer.points().mid(0, records);
    if (v14)
        COMPARE_BYTES(run.file, reference14::lasFile(kept));
    else
        COMPARE_BYTES(run.file, reference::lasFile(kept));
}

// The header of a file past the 32-bit count, without writing its records:
// the count reaches the 64-bit fields whole, the legacy ones stay 0.
void Las14OutputTest::countPast32Bits()
{
    const TestPoint point{1.5f, -2.25f, 0.0005f, 77};
    const QByteArray record = reference::record(point);
    LasHeaderValues values;
    // 4294967301, whose low 32 bits are 5. finish() is told this count although only one record
    // was appended.
    values.pointCount = (quint64{1} << 32) + 5;
    values.extents.widen(1500, -2250, 0);
    QFile source(path(QStringLiteral("any.kdr")));
    QFile file;
    const QString target = path(QStringLiteral("past32.las"));
    Las14Output output(file, target, source, kWkt);
    QVERIFY(output.open());
    QVERIFY(output.append(reinterpret_cast<const unsigned char*>(record.constData()), 1));
    QVERIFY(output.finish(values));
    // A pass stops at this limit, so it has to lie above the count for such a file to come about
    // at all.
    QVERIFY(output.pointLimit() > values.pointCount);
    // The file and the output both live on past the read below, so the close has to be explicit
    // for the bytes to reach the disk.
    file.close();
    const QByteArray written = testfiles::read(target);
    COMPARE_BYTES(written,
                  reference14::head(values.pointCount, {1.5, 1.5, -2.25, -2.25, 0.0, 0.0}, kWkt)
                      + reference14::record(point));
    const std::optional<Las14HeaderValues> head
        = decodeLas14Head(reinterpret_cast<const unsigned char*>(written.constData()), written.size());
    QVERIFY(head);
    QCOMPARE(head->pointCount, values.pointCount);
}

void Las14OutputTest::task_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("reason");
    QTest::newRow("complete") << QStringLiteral("{dir}/task.las")
                              << QStringList{"progress 5", "progress 50", "outcome 0"} << QString();
    // Another spelling of the recording's path, which a plain comparison of the two strings would
    // not recognise.
    QTest::newRow("the recording as target") << QStringLiteral("{dir}/./source.kdr") << kTargetFailed
                                             << QStringLiteral("the target is the recording itself");
    // The upper-case ending must select compression too.
    QTest::newRow("a LAZ target") << QStringLiteral("{dir}/task.LAZ")
                                  << QStringList{"progress 5", "progress 50", "outcome 0"} << QString();
    // On Linux this device can be opened, but every write to it fails for lack of space, so the
    // failure comes from writing and not from opening.
    QTest::newRow("a target that cannot be written")
        << QStringLiteral("/dev/full") << kTargetFailed << QStringLiteral("No space left on device");
}

// The task writes LAS 1.4 when its options say so, with every outcome of 1.2.
void Las14OutputTest::task()
{
    QFETCH(QString, target);
    QFETCH(QStringList, events);
    QFETCH(QString, reason);
    Shape shape;
    shape.framePackets = {2, 3};
    const Fixture f = fixture(shape);
    // Has to be worked out before the placeholder is replaced. The recording's own row doesn't
    // match, so the recording isn't deleted ahead of the run.
    const bool inDir = target.contains(QLatin1String("{dir}/task"));
    target.replace(QLatin1String("{dir}"), dir.path());
    // Only a file of the test's own folder is cleared, never a device.
    if (inDir)
        QFile::remove(target);

    KdrToLasTask task;
    task.SetSourceFile(f.recording);
    task.SetDstFile(target);
    OutputOptions options;
    options.version = OutputOptions::LasVersion::V1_4;
    options.wkt = kWkt;
    task.SetOutputOptions(options);
    QCOMPARE(eventLines(runTask(task)), events);
    QCOMPARE(task.FailureReason(), reason);
    // Matters most where the recording is the target: the refusal has to come before the file is
    // truncated.
    QCOMPARE(testfiles::read(f.recording), f.indexed.writer.bytes());
    const bool laz = target.endsWith(QLatin1String(".LAZ"));
    // Failed runs leave no file to compare, and /dev/full must not be read below, as it delivers
    // zero bytes without end.
    if (events.last() != QLatin1String("outcome 0"))
        return;
    const QByteArray written = testfiles::read(target);
    if (!laz) {
        COMPARE_BYTES(written, reference14::lasFile(f.indexed.writer.points(), kWkt));
        return;
    }
    // The LAZ 1.4 file's head is the LAS 1.4 file's but for the fields that
    // locate the points (its records are checked with laz-perf in the LAZ tests).
    const QByteArray head
        = reference14::lasFile(f.indexed.writer.points(), kWkt).left(reference14::headSize(kWkt));
    QCOMPARE(written.left(las::kPointDataOffsetField), head.left(las::kPointDataOffsetField));
    // Format 7 with the top bit set, the mark of compressed points: 0x80 + 7 = 0x87. The casts are
    // needed because a signed char would hold it as a negative number.
    QCOMPARE(static_cast<unsigned char>(written[las::kPointFormatField]), static_cast<unsigned char>(0x87));
    // Behind the fixed header comes the WKT part of the head, which must be the same in both
    // files.
    QCOMPARE(written.mid(las::kFormat7.headerSize, head.size() - las::kFormat7.headerSize),
             head.mid(las::kFormat7.headerSize));
}

// A room from kdr-synth through the command line, as a user converts it: LAS
// 1.4 with and without a coordinate system holds what LAS 1.2 holds.
void Las14OutputTest::room()
{
    const QString recording = path(QStringLiteral("room.kdr"));
    const QString las12 = path(QStringLiteral("room12.las"));
    const QString las14 = path(QStringLiteral("room14.las"));
    const QString withCrs = path(QStringLiteral("room14crs.las"));
    const QString wktFile = path(QStringLiteral("utm.wkt"));
    // The file ends in a line break, as text files do, while the checks below expect the text
    // without it.
    QVERIFY(testfiles::write(wktFile, kWkt + "\n"));
    // execute() returns the exit code, or a negative number if the program crashed or did not
    // start, so comparing with 0 covers all of these.
    QCOMPARE(QProcess::execute(QStringLiteral(KDRTOLAS_SYNTH_PATH),
                               {QStringLiteral("--frames"), QStringLiteral("12"), recording}),
             0);
    const QString cli = QStringLiteral(KDRTOLAS_CLI_PATH);
    QCOMPARE(QProcess::execute(cli, {QStringLiteral("-q"), recording, las12}), 0);
    QCOMPARE(
        QProcess::execute(
            cli, {QStringLiteral("-q"), QStringLiteral("--las-version"), QStringLiteral("1.4"), recording, las14}),
        0);
    QCOMPARE(QProcess::execute(cli,
                               {QStringLiteral("-q"), QStringLiteral("--las-version"), QStringLiteral("1.4"),
                                QStringLiteral("--crs"), QLatin1Char('@') + wktFile, recording, withCrs}),
             0);
    const QByteArray reference = testfiles::read(las12);
    // 12 frames of 200 packets with 100 points: 240000 records, 6240227 bytes. Checked first
    // because sameFieldsAs12() takes its record count from this file.
    QCOMPARE(reference.size(), 227 + 26 * 12 * 200 * 100);
    const QString plain = sameFieldsAs12(testfiles::read(las14), 375, reference);
    QVERIFY2(plain.isEmpty(), qPrintable(plain));
    const QString crs = sameFieldsAs12(testfiles::read(withCrs), reference14::headSize(kWkt), reference);
    QVERIFY2(crs.isEmpty(), qPrintable(crs));
    // Two triples in one run of node, both measured against the same LAS 1.2 file; the first
    // expects no WKT.
    const NodeCheckResult check
        = checkWithCopc({las14, las12, QStringLiteral("-"), withCrs, las12, writeWkt(dir, kWkt)});
    QVERIFY2(check.ok, qPrintable(check.report));
}

// Makes a main() with an application object that needs no display. The moc include must follow
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(Las14OutputTest)
#include "test_las14_output.moc"
