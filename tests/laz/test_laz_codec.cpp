/*
 * Checks the LAZ encoder for point format 2 by comparing its files with LAS files of the same
 * records. The records come from patterns driven by an index, or from a room that the command line
 * programs generate and convert. The plain compression path writes the LAZ bytes, the x86-64-v3
 * path has to repeat them exactly where the processor runs it, and layoutFault and laz-perf then
 * judge the result against the LAS file. The room test also compares the command line program's
 * own LAZ file with the bytes encoded here and sets a bound on their size.
 */
#include "LasFileOf.h"
#include "LazChecker.h"
#include "LazLayout.h"
#include "RecordPatterns.h"

#include "LasFormat.h"
#include "LasHeader.h"
#include "LittleEndian.h"
#include "laz/CompressionPath.h"
#include "laz/LazFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

struct Record {
    std::int32_t x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    std::uint8_t returnBits = las::kReturnByte, classification = 0, scanAngle = 0, userData = 0;
    std::uint16_t pointSource = 0;
    std::uint16_t red = 0, green = 0, blue = 0;
};

using Pattern = Record (*)(std::size_t);

const Pattern sweep = patterns::sweep<Record>;
const Pattern limits = patterns::limits<Record>;
const Pattern constant = patterns::constant<Record>;
const Pattern colours = patterns::colours<Record>;

// Lays the records out little-endian and without gaps, at the offsets of format 2. The last field
// ends at 24 + 2 = 26, the size of one record; a count of 0 gives an empty vector.
std::vector<unsigned char> makeRecords(std::size_t count, const Pattern& pattern)
{
    std::vector<unsigned char> bytes(count * las::kPointRecordSize);
    for (std::size_t i = 0; i < count; ++i) {
        const Record r = pattern(i);
        unsigned char* p = bytes.data() + i * las::kPointRecordSize;
        le::storeI32(p, r.x);
        le::storeI32(p + 4, r.y);
        le::storeI32(p + 8, r.z);
        le::storeU16(p + 12, r.intensity);
        p[14] = r.returnBits;
        p[15] = r.classification;
        p[16] = r.scanAngle;
        p[17] = r.userData;
        le::storeU16(p + 18, r.pointSource);
        le::storeU16(p + 20, r.red);
        le::storeU16(p + 22, r.green);
        le::storeU16(p + 24, r.blue);
    }
    return bytes;
}

// The high byte stays 0 while the low byte runs through its 256 values. Every thousandth point
// lifts the intensity to between 0xFFF9 and 0xFFFF, so both bytes jump there and back: i = 999
// gives 65530, i = 1000 gives 232.
Record everyIntensity(std::size_t i)
{
    Record r = sweep(i);
    r.intensity = static_cast<std::uint16_t>(i % 256);
    if (i % 1000 == 999)
        r.intensity = static_cast<std::uint16_t>(0xFFFF - i % 7);
    return r;
}

// Every byte of every field random: return bits, classification, scan angle,
// user data and point source take their rarely used paths, and the chunk grows
// past its raw size.
Record noise(std::size_t i)
{
    // Seeding by index makes each record independent of the others and the same in each run, so a
    // failure can be repeated.
    std::mt19937 random(static_cast<std::uint32_t>(i * 2654435761u));
    Record r;
    r.x = static_cast<std::int32_t>(random());
    r.y = static_cast<std::int32_t>(random());
    r.z = static_cast<std::int32_t>(random());
    r.intensity = static_cast<std::uint16_t>(random());
    r.returnBits = static_cast<std::uint8_t>(random());
    r.classification = static_cast<std::uint8_t>(random());
    r.scanAngle = static_cast<std::uint8_t>(random());
    r.userData = static_cast<std::uint8_t>(random());
    r.pointSource = static_cast<std::uint16_t>(random());
    r.red = static_cast<std::uint16_t>(random());
    r.green = static_cast<std::uint16_t>(random());
    r.blue = static_cast<std::uint16_t>(random());
    return r;
}

// Returns that differ in number and count, as multi-return scanners write them.
Record returns(std::size_t i)
{
    Record r = sweep(i);
    const std::uint8_t count = static_cast<std::uint8_t>(1 + (i / 3) % 7);
    const std::uint8_t number = static_cast<std::uint8_t>(1 + i % count);
    // Format 2 has three bits for the number, three for the count, then one each for scan
    // direction and edge of flight line. For i = 11 count is 4 and number is 1 + 11 % 4 = 4,
    // giving 0x24; i is odd and a multiple of 11, so the top two bits make it 0xE4.
    r.returnBits = static_cast<std::uint8_t>(number | (count << 3) | ((i % 2) << 6) | ((i % 11 == 0) << 7));
    r.classification = static_cast<std::uint8_t>(i % 13 == 0 ? 7 : 2);
    // The angle runs from -90 to 90 and is stored as the byte of a signed value: i = 0 gives -90,
    // which is 0xA6.
    r.scanAngle = static_cast<std::uint8_t>(static_cast<std::int8_t>(static_cast<int>(i % 181) - 90));
    r.pointSource = static_cast<std::uint16_t>(i / 1000);
    return r;
}

// The same values go into the LAS and the LAZ header, so both files state one count and one set of
// extents. With no records the extents keep their starting state.
LasHeaderValues valuesOf(const std::vector<unsigned char>& records)
{
    LasHeaderValues v;
    v.pointCount = static_cast<std::uint32_t>(records.size() / las::kPointRecordSize);
    for (std::size_t at = 0; at < records.size(); at += las::kPointRecordSize)
        v.extents.widen(static_cast<std::int32_t>(le::loadU32(&records[at])),
                        static_cast<std::int32_t>(le::loadU32(&records[at + 4])),
                        static_cast<std::int32_t>(le::loadU32(&records[at + 8])));
    return v;
}

// Every path this processor runs besides plain x86-64 writes `plain`'s bytes.
bool fasterPathsWrite(const std::vector<unsigned char>& plain, const std::vector<unsigned char>& records,
                      const LasHeaderValues& values)
{
    // The processor has to be asked first, because running instructions it lacks would end the
    // test program. Without them the test still passes, and the warning is the one sign that half
    // of the check was left out.
    if (!laz::processorRuns(laz::CompressionPath::X86_64_V3)) {
        qWarning("this processor has no x86-64-v3: only the plain path is checked");
        return true;
    }
    return laz::encodeLazFile(records.data(), records.size() / las::kPointRecordSize, values,
                              laz::CompressionPath::X86_64_V3)
        == plain;
}

} // namespace

Q_DECLARE_METATYPE(Pattern)

class LazCodecTest : public QObject {
    Q_OBJECT

private slots:
    void recordSequences_data();
    void recordSequences();
    void recordingScene();
};

void LazCodecTest::recordSequences_data()
{
    QTest::addColumn<qulonglong>("count");
    QTest::addColumn<Pattern>("pattern");
    QTest::newRow("no points") << qulonglong{0} << Pattern(sweep);
    QTest::newRow("one point") << qulonglong{1} << Pattern(sweep);
    QTest::newRow("two points") << qulonglong{2} << Pattern(sweep);
    QTest::newRow("one short of a chunk") << qulonglong{49999} << Pattern(sweep);
    QTest::newRow("one chunk") << qulonglong{50000} << Pattern(sweep);
    QTest::newRow("one point into the second chunk") << qulonglong{50001} << Pattern(sweep);
    QTest::newRow("two chunks") << qulonglong{100000} << Pattern(sweep);
    QTest::newRow("coordinates at the 32-bit limits") << qulonglong{3000} << Pattern(limits);
    QTest::newRow("every intensity") << qulonglong{20000} << Pattern(everyIntensity);
    QTest::newRow("constant points") << qulonglong{10000} << Pattern(constant);
    QTest::newRow("random bytes in every field") << qulonglong{60000} << Pattern(noise);
    QTest::newRow("grey and coloured") << qulonglong{20000} << Pattern(colours);
    QTest::newRow("multiple returns") << qulonglong{20000} << Pattern(returns);
}

void LazCodecTest::recordSequences()
{
    QFETCH(qulonglong, count);
    QFETCH(Pattern, pattern);
    const std::vector<unsigned char> records = makeRecords(count, pattern);
    const LasHeaderValues values = valuesOf(records);
    const QByteArray las = lasFileOf(records, values);
    // The plain path is named outright so that its bytes can serve as the reference for the faster
    // one, whatever processor the test runs on.
    const std::vector<unsigned char> lazBytes
        = laz::encodeLazFile(records.data(), count, values, laz::CompressionPath::Plain);
    const QByteArray laz(reinterpret_cast<const char*>(lazBytes.data()), static_cast<int>(lazBytes.size()));
    QVERIFY2(fasterPathsWrite(lazBytes, records, values), "the x86-64-v3 path writes other bytes");

    const QString fault = layoutFault(laz, las, count);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString lazPath = dir.filePath(QStringLiteral("points.laz"));
    const QString lasPath = dir.filePath(QStringLiteral("points.las"));
    QVERIFY(writeFile(lazPath, laz) && writeFile(lasPath, las));
    const LazCheckResult check = checkWithLazPerf({lazPath, lasPath});
    QVERIFY2(check.ok, qPrintable(check.report));
}

// The records of a converted synthetic room, as the LAS writer wrote them.
void LazCodecTest::recordingScene()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString recording = dir.filePath(QStringLiteral("room.kdr"));
    const QString lasPath = dir.filePath(QStringLiteral("room.las"));
    QCOMPARE(QProcess::execute(QStringLiteral(KDRTOLAS_SYNTH_PATH),
                               {QStringLiteral("--points"), QStringLiteral("180000"), recording}),
             0);
    QCOMPARE(QProcess::execute(QStringLiteral(KDRTOLAS_CLI_PATH), {QStringLiteral("-q"), recording, lasPath}), 0);
    QFile lasFile(lasPath);
    QVERIFY(lasFile.open(QIODevice::ReadOnly));
    const QByteArray las = lasFile.readAll();
    QVERIFY(las.size() >= las::kHeaderSize);
    LasHeaderBlock header{};
    // The size check above has to come first, as this copies a whole header out of the file.
    std::memcpy(header.data(), las.constData(), header.size());
    const std::optional<LasHeaderValues> decoded = decodeLasHeader(header);
    QVERIFY(decoded);
    const LasHeaderValues values = *decoded;
    QVERIFY(values.pointCount >= 180000);
    const std::vector<unsigned char> records(las.begin() + las::kHeaderSize, las.end());
    // The file must be a header followed directly by its records. Extra bytes between or after
    // them would shift or lengthen the records that are encoded below.
    QCOMPARE(records.size(), std::size_t{values.pointCount} * las::kPointRecordSize);

    const std::vector<unsigned char> lazBytes
        = laz::encodeLazFile(records.data(), values.pointCount, values, laz::CompressionPath::Plain);
    QVERIFY2(fasterPathsWrite(lazBytes, records, values), "the x86-64-v3 path writes other bytes");
    const QString lazPath = dir.filePath(QStringLiteral("room.laz"));
    QVERIFY(writeFile(
        lazPath, QByteArray(reinterpret_cast<const char*>(lazBytes.data()), static_cast<int>(lazBytes.size()))));
    const LazCheckResult check = checkWithLazPerf({lazPath, lasPath});
    QVERIFY2(check.ok, qPrintable(check.report));
    // kdrtolas-cli writes the same bytes for a target named *.LAZ, its chunks
    // compressed in parallel.
    const QString cliLazPath = dir.filePath(QStringLiteral("room.LAZ"));
    QCOMPARE(QProcess::execute(QStringLiteral(KDRTOLAS_CLI_PATH), {QStringLiteral("-q"), recording, cliLazPath}),
             0);
    QFile cliLaz(cliLazPath);
    QVERIFY(cliLaz.open(QIODevice::ReadOnly));
    const QByteArray cliBytes = cliLaz.readAll();
    const QString fault = layoutFault(cliBytes, las, values.pointCount);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    // This compares the bytes from the end of the header on, chunks and chunk table included, so
    // the order in which parallel workers finish must not show in the file. The header is left out
    // here.
    QVERIFY(cliBytes.mid(las::kHeaderSize)
            == QByteArray(reinterpret_cast<const char*>(lazBytes.data()) + las::kHeaderSize,
                          static_cast<int>(lazBytes.size()) - las::kHeaderSize));
    // A room compresses to well under a third of its LAS size.
    QVERIFY2(lazBytes.size() * 3 < static_cast<std::size_t>(las.size()),
             qPrintable(QStringLiteral("%1 of %2 bytes").arg(lazBytes.size()).arg(las.size())));
}

QTEST_GUILESS_MAIN(LazCodecTest)
#include "test_laz_codec.moc"
