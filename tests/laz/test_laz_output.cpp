/*
 * Converts small synthetic recordings to LAZ, in the plain and the 1.4 variant, and checks that
 * the result holds the same records as a LAS file of the same points. The conversion tests send a
 * recording through the whole pass with planned stops, short reads and failing writes, while the
 * other tests append records to an output directly. Where a file gets finished, it is read back
 * from disk and compared with its LAS counterpart through the layout checks and laz-perf. The
 * comparisons return an empty string for a match and a fault text otherwise, so an output must be
 * destroyed and its target closed before they run.
 */
#include "LasFileOf.h"
#include "LazChecker.h"
#include "LazLayout.h"
#include "PassHarness.h"

#include "ConversionPass.h"
#include "Las14Output.h"
#include "LasOutput.h"
#include "LazOutput.h"
#include "PreviewOutput.h"
#include "PreviewSample.h"
#include "laz/ChunkDecompressor.h"
#include "laz/LazFile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace {

// The formats come in pairs: the tests convert to Laz or Laz14 and then use Las or Las14 of the
// same version as the reference.
enum class Format { Las, Laz, Las14, Laz14 };

// Shared by the tests as a constant; one that needs a WKT text copies it and sets the text on the
// copy, as laz14Edges() does.
const OutputOptions kLas14 = [] {
    OutputOptions options;
    options.version = OutputOptions::LasVersion::V1_4;
    return options;
}();

// What convert() brings back from one conversion. The defaults stand when the recording cannot be
// opened, so that case reads as TargetFailed with no points and no bytes.
struct Run {
    PassResult result = PassResult::TargetFailed;
    quint32 pointCount = 0;
    // Read back from disk after the target was closed, so it is what another program would find
    // there.
    QByteArray file;
    // With Shape::preview, the sample a PreviewOutput took on the way.
    std::unique_ptr<PreviewSample> sample;
};

// How one test row disturbs the pass; the defaults describe an undisturbed conversion. When
// stopAtByte is set, convert() builds the source that stops and readLimit has no effect.
struct Shape {
    // Packets in each frame of the recording. The test builds the recording from this; convert()
    // does not look at it and takes its frames as a separate argument.
    QVector<int> framePackets;
    quint32 pointLimit = pass::kMaxPointCount;
    // Stop at the first progress report.
    bool stop = false;
    // Source bytes the pass gets to read; -1 all.
    qint64 readLimit = -1;
    // A stop when a read reaches this byte of the recording; -1 none.
    qint64 stopAtByte = -1;
    // Workers of a pool of the test's own; 0 the process's pool.
    int workers = 0;
    // Zero-based number of the write to the target that fails, so 0 is the first one; -1 lets them
    // succeed.
    int failAtWrite = -1;
    // Through a PreviewOutput, which reads every record on its way.
    bool preview = false;
};

// Gives the pool with this many workers, made at the first request and reused by later rows. The
// map owns the pools for the rest of the process, so the reference stays valid after the outputs
// that used it are gone.
laz::ChunkPool& poolWith(int workers)
{
    if (workers == 0)
        return laz::ChunkPool::shared();
    static std::map<int, std::unique_ptr<laz::ChunkPool>> pools;
    // The lookup inserts an empty pointer for a new worker count, which the next test then fills.
    std::unique_ptr<laz::ChunkPool>& pool = pools[workers];
    if (!pool)
        pool = std::make_unique<laz::ChunkPool>(workers);
    return *pool;
}

// A file that does not open gives the same empty array as an empty file, so callers check the size
// before they read fields from it.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs one conversion from start to finish: picks the source that matches the shape, chains the
// outputs, runs the pass and reads the target back. The pass is not asked to behave differently
// for a test; the disturbances come from the files, the progress callback and the point limit.
Run convert(const QString& recording, const Frames& frames, const Shape& shape, Format format, const QString& path)
{
    // Shared by the pass, the progress callback and a StoppingFile, and declared before them so
    // that it outlives them. Setting it to false is the request to stop.
    std::atomic<bool> running{true};
    std::unique_ptr<QFile> sourceFile;
    if (shape.stopAtByte >= 0) {
        sourceFile = std::make_unique<StoppingFile>(recording, running, shape.stopAtByte);
    } else {
        auto shrinking = std::make_unique<ShrinkingFile>(recording);
        if (shape.readLimit >= 0)
            shrinking->readLimit = shape.readLimit;
        sourceFile = std::move(shrinking);
    }
    QFile& source = *sourceFile;
    Run run;
    // Unbuffered, because QIODevice's own buffer would read ahead and the byte positions in the
    // shape would then no longer match the reads the pass makes.
    if (!source.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return run;
    ObservedFile target;
    target.failAt = shape.failAtWrite;
    // One set of buffers, made at the first conversion and reused by the later ones.
    static const PassBuffers buffers;
    ConversionPass conversion(
        source, buffers, running,
        [&](int) {
            if (shape.stop)
                running.store(false);
        },
        shape.pointLimit);
    std::unique_ptr<PointOutput> output;
    if (format == Format::Laz)
        output = std::make_unique<LazOutput>(target, path, source, poolWith(shape.workers));
    else if (format == Format::Laz14)
        output = std::make_unique<LazOutput>(target, path, source, poolWith(shape.workers), kLas14);
    else if (format == Format::Las14)
        output = std::make_unique<Las14Output>(target, path, source, QByteArray());
    else
        output = std::make_unique<LasOutput>(target, path, source);
    // The PreviewOutput takes ownership of the real output, so a single reset() below ends both.
    // The sample belongs to the run instead and outlives them, which lets the caller compare it.
    if (shape.preview) {
        run.sample = std::make_unique<PreviewSample>(1024);
        output = std::make_unique<PreviewOutput>(std::move(output), *run.sample);
    }
    run.result = conversion.run(frames, *output);
    run.pointCount = static_cast<quint32>(conversion.pointCount());
    // The order matters: the output refers to the target and has to go first, and closing the
    // target flushes what QFile still buffers. Read earlier, the file could lack its last bytes.
    output.reset();
    target.close();
    run.file = readAll(path);
    return run;
}

// The reference file for takeBack(). Only the point count is set and the extents keep their
// defaults, so the LAZ output under comparison must be finished with the same values.
QByteArray lasOf(const std::vector<unsigned char>& records)
{
    LasHeaderValues values;
    values.pointCount = static_cast<std::uint32_t>(records.size() / las::kPointRecordSize);
    return lasFileOf(records, values);
}

// The LAZ file must hold what the LAS file holds: laz-perf and our own decoder
// both find the LAS records, and the layout is right.
QString comparedWithLas(const QString& lazPath, const QString& lasPath)
{
    const QByteArray laz = readAll(lazPath);
    const QByteArray las = readAll(lasPath);
    // This guard has to come before the count is loaded, since the load reads the header bytes
    // directly and an unreadable file gives an empty array.
    if (las.size() < las::kHeaderSize)
        return QStringLiteral("no LAS file");
    // In a LAS header before 1.4 the 32-bit point count stands at byte 107.
    const std::size_t count = le::loadU32(reinterpret_cast<const unsigned char*>(las.constData()) + 107);
    const QString fault = layoutFault(laz, las, count);
    if (!fault.isEmpty())
        return fault;
    // The decoded bytes are compared with everything after the LAS header, so a missing or surplus
    // record fails as well as a changed one. This relies on the records following the header
    // directly.
    std::vector<unsigned char> decoded;
    if (!laz::decodeLazFile(reinterpret_cast<const unsigned char*>(laz.constData()),
                            static_cast<std::size_t>(laz.size()), decoded)
        || QByteArray(reinterpret_cast<const char*>(decoded.data()), static_cast<int>(decoded.size()))
            != las.mid(las::kHeaderSize))
        return QStringLiteral("our decoder does not find the LAS records");
    const LazCheckResult check = checkWithLazPerf({lazPath, lasPath});
    return check.ok ? QString() : check.report;
}

// A LAZ 1.4 file must hold what the LAS 1.4 file holds: laz-perf finds its
// records, and the layout is right.
QString comparedWithLas14(const QString& lazPath, const QString& lasPath)
{
    const QByteArray laz = readAll(lazPath);
    const QByteArray las = readAll(lasPath);
    if (las.size() < las::kFormat7.headerSize)
        return QStringLiteral("no LAS 1.4 file");
    // LAS 1.4 has a 64-bit point count in a field of its own, so this one is loaded instead of the
    // 32-bit count used above.
    const std::uint64_t count
        = le::loadU64(reinterpret_cast<const unsigned char*>(las.constData()) + las::kPointCount64Field);
    const QString fault = layout14Fault(laz, las, static_cast<std::size_t>(count));
    if (!fault.isEmpty())
        return fault;
    const LazCheckResult check = checkWithLazPerf({lazPath, lasPath});
    return check.ok ? QString() : check.report;
}

// The count and extents of `count` format 2 records.
LasHeaderValues valuesOf(const unsigned char* records, std::size_t count)
{
    LasHeaderValues values;
    values.pointCount = count;
    for (std::size_t i = 0; i < count; ++i) {
        // A record starts with x, y and z as little-endian 32-bit integers. They are loaded
        // unsigned and cast, which brings back negative coordinates. With a count of 0 the loop
        // does not run and the extents keep their defaults.
        const unsigned char* r = records + i * las::kPointRecordSize;
        values.extents.widen(static_cast<std::int32_t>(le::loadU32(r)),
                             static_cast<std::int32_t>(le::loadU32(r + 4)),
                             static_cast<std::int32_t>(le::loadU32(r + 8)));
    }
    return values;
}

// The LAS 1.4 file of `records` (format 2, as the pass makes them), as
// Las14Output writes it.
bool writeLas14(const QString& path, const std::vector<unsigned char>& records, const QByteArray& wkt)
{
    QFile source;
    QFile target;
    Las14Output output(target, path, source, wkt);
    const LasHeaderValues values = valuesOf(records.data(), records.size() / las::kPointRecordSize);
    // The chain ends at the first step that fails. On return the output is destroyed before the
    // target, whose destructor closes the file, so the caller can read it at once.
    return output.open() && output.append(records.data(), static_cast<qint64>(values.pointCount))
        && output.finish(values);
}

// Fills records with bytes computed from their position alone, so equal counts give equal records
// and a failure can be repeated. Byte 3, for example, is 23757 >> 3 = 2969, cut to 153.
std::vector<unsigned char> mixedRecords(std::size_t count)
{
    std::vector<unsigned char> records(count * las::kPointRecordSize);
    for (std::size_t i = 0; i < records.size(); ++i)
        records[i] = static_cast<unsigned char>((i * 7919) >> (i % 5));
    return records;
}

} // namespace

// Lets QVariant carry the type, which addColumn() and QFETCH need. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Shape)
Q_DECLARE_METATYPE(PassResult)

class LazOutputTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests and finds the rows of a test in the slot of the same
    // name with _data added, so the two names must be changed together.
    void conversions_data();
    void conversions();
    void takeBack_data();
    void takeBack();
    void recordingAsTarget();
    void laz14Edges_data();
    void laz14Edges();
};

// A packet gives 100 points and a chunk holds 50000, so 500 packets fill one chunk: 499 end 100
// points short of it, and 900 + 350 make two and a half chunks.
void LazOutputTest::conversions_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<PassResult>("result");
    QTest::addColumn<quint32>("points");
    auto shape = [](QVector<int> frames) {
        Shape s;
        s.framePackets = std::move(frames);
        return s;
    };
    QTest::newRow("a frame of no packets") << shape({0}) << PassResult::Done << quint32{0};
    QTest::newRow("100 short of a chunk") << shape({499}) << PassResult::Done << quint32{49900};
    QTest::newRow("one chunk") << shape({200, 300}) << PassResult::Done << quint32{50000};
    QTest::newRow("100 into the second chunk") << shape({501}) << PassResult::Done << quint32{50100};
    QTest::newRow("two chunks in three frames") << shape({400, 400, 200}) << PassResult::Done << quint32{100000};
    Shape one = shape({900, 350});
    one.workers = 1;
    QTest::newRow("two and a half chunks, one worker") << one << PassResult::Done << quint32{125000};
    Shape sampled = shape({900, 350, 1});
    sampled.preview = true;
    QTest::newRow("with a preview sample") << sampled << PassResult::Done << quint32{125100};
    Shape limited = shape({300, 300, 300});
    // The limit falls in the middle of a packet: 500 packets give 50000 points and the 501st, in
    // the second frame, adds 50 more. Here the part of the frame before the limit is kept.
    limited.pointLimit = 50050;
    QTest::newRow("point limit inside a chunk") << limited << PassResult::PointLimit << quint32{50050};
    Shape stopped = shape({150, 150, 150, 150});
    // The expected 30000 points are the first two frames of 150 packets, so the file ends at a
    // frame boundary while the first chunk is still being filled.
    stopped.stop = true;
    QTest::newRow("stopped inside a chunk") << stopped << PassResult::Stopped << quint32{30000};
    // The large frame's records fill chunks beyond the third before the stop
    // takes them back into the second, while the reading thread still stages.
    Shape stoppedInFrame = shape({700, 8000});
    // A frame takes 32 bytes and then 1319 per packet. The sum passes the first frame, the start
    // of the second and three full reads of its packets, and the stop comes one byte later. Of the
    // second frame nothing may remain, which leaves 700 * 100 points.
    stoppedInFrame.stopAtByte = 32 + 1319 * 700 + 32 + qint64{1319} * 3 * pass::kPacketsPerRead + 1;
    QTest::newRow("stopped inside a large frame") << stoppedInFrame << PassResult::Stopped << quint32{70000};
    Shape damaged = shape({300, 300});
    // The source ends after 150 of the second frame's 300 packets. The 15000 points of that half
    // frame are not counted, so the first frame's 30000 remain.
    damaged.readLimit = 32 + 1319 * 300 + 32 + 1319 * 150;
    QTest::newRow("damaged inside a chunk") << damaged << PassResult::DamagedSource << quint32{30000};
    // Writes: the placeholder, three chunks, the chunk table, the header.
    for (const int at : {0, 1, 3, 4, 5}) {
        // 125000 points make three chunks, hence six writes. If the first fails, no point is
        // taken; for the later ones the number is an upper bound, which conversions() treats as
        // such.
        Shape failing = shape({900, 350});
        failing.failAtWrite = at;
        QTest::newRow(qPrintable(QStringLiteral("write %1 fails").arg(at)))
            << failing << PassResult::TargetFailed << quint32{at == 0 ? 0u : 125000u};
    }
}

// Converts the same recording in both versions. An unfinished result is checked for its zero
// placeholder, a finished one against a LAS conversion made with the same shape.
void LazOutputTest::conversions()
{
    QFETCH(Shape, shape);
    QFETCH(PassResult, result);
    QFETCH(quint32, points);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    IndexedRecording recording;
    for (const int packets : shape.framePackets)
        recording.frame(packets);
    const QString recordingPath = dir.filePath(QStringLiteral("in.kdr"));
    QVERIFY(recording.writer.writeTo(recordingPath));

    for (const bool v14 : {false, true}) {
        const QString lazPath = dir.filePath(QStringLiteral("out.laz"));
        const Run laz
            = convert(recordingPath, recording.frames, shape, v14 ? Format::Laz14 : Format::Laz, lazPath);
        QCOMPARE(laz.result, result);
        // A chunk's write fails on a pool thread once it is compressed: the
        // pass ends at the first append after that, or at the end.
        if (shape.failAtWrite > 0)
            QVERIFY2(laz.pointCount <= points, qPrintable(QString::number(laz.pointCount)));
        else
            QCOMPARE(laz.pointCount, points);
        // PointLimit counts as finished here: the file is complete up to the limit and is compared
        // like that of a Done run.
        if (result != PassResult::Done && result != PassResult::PointLimit) {
            // An unfinished file keeps its zero placeholder: no signature, no offsets.
            const auto preamble
                = static_cast<qint64>(laz::preambleSize(v14 ? laz::kFormat7Items : laz::kFormat2Items));
            // Only a failure of the very first write may leave a file shorter than the preamble,
            // and then just the bytes present are compared with zeros.
            QVERIFY(laz.file.size() >= preamble || shape.failAtWrite == 0);
            const auto kept = static_cast<int>(std::min<qint64>(preamble, laz.file.size()));
            QCOMPARE(laz.file.left(kept), QByteArray(kept, '\0'));
            continue;
        }
        // The LAS run keeps the point limit and the preview of the LAZ run, so both files must end
        // at the same record.
        Shape lasShape = shape;
        lasShape.failAtWrite = -1;
        const QString lasPath = dir.filePath(QStringLiteral("out.las"));
        const Run las
            = convert(recordingPath, recording.frames, lasShape, v14 ? Format::Las14 : Format::Las, lasPath);
        QCOMPARE(las.result, result);
        const QString fault = v14 ? comparedWithLas14(lazPath, lasPath) : comparedWithLas(lazPath, lasPath);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        if (shape.preview) {
            // The records sampled on their way into the chunks are the LAS file's.
            QCOMPARE(laz.sample->size(), las.sample->size());
            // The sizes were found equal just before, so the index is valid in both samples.
            for (std::size_t i = 0; i < las.sample->size(); ++i) {
                const PreviewPoint& a = (*laz.sample)[i];
                const PreviewPoint& b = (*las.sample)[i];
                QVERIFY2(a.x == b.x && a.y == b.y && a.z == b.z && a.colour == b.colour,
                         qPrintable(QString::number(i)));
            }
        }
    }
}

// 120000 records are two full chunks and 20000 records of a third. Keeping 110000 cuts the third,
// 100000 drops it whole, and 75001 leaves 25001 records of the second. With 30000 appended, no
// chunk was ever filled.
void LazOutputTest::takeBack_data()
{
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("kept");
    QTest::newRow("inside the chunk being filled") << 120000 << 110000;
    QTest::newRow("at a chunk's end") << 120000 << 100000;
    QTest::newRow("inside a written chunk") << 120000 << 75001;
    QTest::newRow("inside the first chunk") << 120000 << 1;
    QTest::newRow("everything") << 120000 << 0;
    QTest::newRow("one record of one chunk") << 30000 << 29999;
}

// Taking back and then finishing leaves a file of the kept records only.
void LazOutputTest::takeBack()
{
    QFETCH(int, appended);
    QFETCH(int, kept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const bool v14 : {false, true}) {
        // Made anew for each version, because the records are cut down to the kept ones further
        // on.
        std::vector<unsigned char> records = mixedRecords(std::size_t(appended));
        QFile source;
        QFile target;
        const QString lazPath = dir.filePath(QStringLiteral("cut.laz"));
        {
            LazOutput output(target, lazPath, source, poolWith(3), v14 ? kLas14 : OutputOptions{});
            QVERIFY(output.open());
            // In pieces the size of the pass's staging buffer, as the pass appends.
            for (int first = 0; first < appended; first += 40329)
                QVERIFY(output.append(records.data() + std::size_t(first) * las::kPointRecordSize,
                                      std::min(40329, appended - first)));
            // The argument is the number of records to keep, not the number to drop: 110000 after
            // 120000 takes back 10000.
            QVERIFY(output.takeBack(static_cast<quint32>(kept)));
            // The values must describe the kept records, not the appended ones. writeLas14()
            // computes extents from the records, so the 1.4 output gets the same ones, while
            // lasOf() sets the count alone.
            LasHeaderValues values;
            values.pointCount = static_cast<std::uint32_t>(kept);
            if (v14)
                values = valuesOf(records.data(), std::size_t(kept));
            QVERIFY(output.finish(values));
        }
        target.close();
        records.resize(std::size_t(kept) * las::kPointRecordSize);
        const QString lasPath = dir.filePath(QStringLiteral("kept.las"));
        if (v14)
            QVERIFY(writeLas14(lasPath, records, QByteArray()));
        else
            QVERIFY(writeFile(lasPath, lasOf(records)));
        const QString fault = v14 ? comparedWithLas14(lazPath, lasPath) : comparedWithLas(lazPath, lasPath);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
}

// With one path for recording and target, the conversion has to fail before it writes: opening the
// file for writing could already destroy the recording. The bytes read back must still be those of
// the recording.
void LazOutputTest::recordingAsTarget()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    IndexedRecording recording;
    recording.frame(10);
    const QString path = dir.filePath(QStringLiteral("in.laz"));
    QVERIFY(recording.writer.writeTo(path));
    const Run run = convert(path, recording.frames, Shape{}, Format::Laz, path);
    QCOMPARE(run.result, PassResult::TargetFailed);
    QCOMPARE(run.file, recording.writer.bytes());
}

// The counts lie on both sides of the 50000-record chunk and at the empty file, where the append
// of zero records must also succeed.
void LazOutputTest::laz14Edges_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("wkt");
    QTest::newRow("no point") << 0 << QByteArray();
    QTest::newRow("one point") << 1 << QByteArray();
    QTest::newRow("one short of a chunk") << 49999 << QByteArray();
    QTest::newRow("one chunk") << 50000 << QByteArray();
    QTest::newRow("one into the second chunk") << 50001 << QByteArray();
    QTest::newRow("with a WKT record") << 50001
                                       << QByteArray("PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\"]]");
}

// Records of every field value straight into a LAZ 1.4 output, at the chunk
// edges: laz-perf decodes the records of the LAS 1.4 file of the same records.
void LazOutputTest::laz14Edges()
{
    QFETCH(int, count);
    QFETCH(QByteArray, wkt);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::vector<unsigned char> records = mixedRecords(std::size_t(count));
    const QString lasPath = dir.filePath(QStringLiteral("edge.las"));
    QVERIFY(writeLas14(lasPath, records, wkt));
    const QByteArray las = readAll(lasPath);
    const QString lazPath = dir.filePath(QStringLiteral("edge.laz"));
    {
        QFile source;
        QFile target;
        OutputOptions options = kLas14;
        options.wkt = wkt;
        LazOutput output(target, lazPath, source, poolWith(2), options);
        // The 1.4 point count has 64 bits, so the output reports the largest 64-bit value as its
        // limit.
        QCOMPARE(output.pointLimit(), std::numeric_limits<quint64>::max());
        QVERIFY(output.open());
        QVERIFY(output.append(records.data(), count));
        QVERIFY(output.finish(valuesOf(records.data(), std::size_t(count))));
    }
    const QString fault = comparedWithLas14(lazPath, lasPath);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // The text follows the 375-byte LAS 1.4 header and the 54-byte header of its record, so it
    // starts at byte 429. One byte more is compared because the text must end with a zero.
    if (!wkt.isEmpty())
        QVERIFY(readAll(lazPath).mid(375 + 54, wkt.size() + 1) == wkt + '\0');
}

// Makes a main() with a QCoreApplication, so the tests run without a display. The moc include
// after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(LazOutputTest)
#include "test_laz_output.moc"
