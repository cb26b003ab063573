/*
 * Checks the LAS header encoder against a reference helper's bytes and against the decoder. Values
 * are encoded into a block, which is compared byte for byte, decoded back, or changed in one byte
 * so that the decoder has to refuse it. Qt Test fills the rows from the _data slot of the same
 * name before it runs a test. Every row encodes into a fresh block, so no row depends on another.
 */
#include "LasFormat.h"
#include "LasHeader.h"
#include "LasReference.h"
#include "LittleEndian.h"
#include "TestFiles.h"

#include <QtTest>

#include <cstdint>
#include <limits>

// QTest columns and QFETCH carry values through QVariant, which needs this registration. The macro
// specialises a Qt template and so has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(LasHeaderValues)

namespace {

constexpr std::int32_t kLow = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kHigh = std::numeric_limits<std::int32_t>::max();

LasHeaderValues valuesOf(std::uint32_t count, PointExtents extents)
{
    LasHeaderValues v;
    v.pointCount = count;
    v.extents = extents;
    return v;
}

// Takes the minimum before the maximum on each axis, while the rows of header_data put the maximum
// first. All six arguments share one type, so a swapped pair would still compile.
PointExtents extentsOf(std::int32_t minX, std::int32_t maxX, std::int32_t minY, std::int32_t maxY,
                       std::int32_t minZ, std::int32_t maxZ)
{
    PointExtents e;
    e.minX = minX;
    e.maxX = maxX;
    e.minY = minY;
    e.maxY = maxY;
    e.minZ = minZ;
    e.maxZ = maxZ;
    return e;
}

} // namespace

class LasHeaderTest : public QObject {
    Q_OBJECT

private slots:
    void header_data();
    void header();
    void roundTrip_data();
    void roundTrip();
    void decodeRefuses_data();
    void decodeRefuses();
};

void LasHeaderTest::header_data()
{
    QTest::addColumn<std::uint32_t>("count");
    // recordUnits holds the stored integers and inUnits the same extents times the scale of 0.001:
    // 20000 becomes 20.0 and -125 becomes -0.125.
    QTest::addColumn<QVector<double>>("recordUnits");
    QTest::addColumn<QVector<double>>("inUnits");

    // Extents in the order max X, min X, max Y, min Y, max Z, min Z.
    QTest::newRow("no point") << std::uint32_t{0} << QVector<double>(6, 0.0) << QVector<double>(6, 0.0);
    QTest::newRow("single point (1.5, -2.25, 0.0005)")
        << std::uint32_t{1} << QVector<double>{1500, 1500, -2250, -2250, 0, 0}
        << QVector<double>{1.5, 1.5, -2.25, -2.25, 0.0, 0.0};
    QTest::newRow("x from 10 to 20") << std::uint32_t{3} << QVector<double>{20000, 10000, 5, -5, 125, -125}
                                     << QVector<double>{20.0, 10.0, 0.005, -0.005, 0.125, -0.125};
    // The products keep full double precision. The header is compared bit for bit, so a shortened
    // decimal could differ in its last bit.
    QTest::newRow("largest count and record values")
        << std::uint32_t{4294967295u} << QVector<double>{2147483647.0, -2147483648.0, 1, 0, -1, -2147483648.0}
        << QVector<double>{2147483647.0 * 0.001, -2147483648.0 * 0.001, 0.001, 0.0, -0.001, -2147483648.0 * 0.001};
}

void LasHeaderTest::header()
{
    QFETCH(std::uint32_t, count);
    QFETCH(QVector<double>, recordUnits);
    QFETCH(QVector<double>, inUnits);

    LasHeaderValues values;
    values.pointCount = count;
    // A double holds every 32-bit integer exactly, so the casts lose nothing, even at -2147483648.
    values.extents.maxX = static_cast<std::int32_t>(recordUnits[0]);
    values.extents.minX = static_cast<std::int32_t>(recordUnits[1]);
    values.extents.maxY = static_cast<std::int32_t>(recordUnits[2]);
    values.extents.minY = static_cast<std::int32_t>(recordUnits[3]);
    values.extents.maxZ = static_cast<std::int32_t>(recordUnits[4]);
    values.extents.minZ = static_cast<std::int32_t>(recordUnits[5]);
    LasHeaderBlock block{};
    encodeLasHeader(block, values);

    const QByteArray got(reinterpret_cast<const char*>(block.data()), static_cast<int>(block.size()));
    reference::Extents e;
    e.maxX = inUnits[0];
    e.minX = inUnits[1];
    e.maxY = inUnits[2];
    e.minY = inUnits[3];
    e.maxZ = inUnits[4];
    e.minZ = inUnits[5];
    COMPARE_BYTES(got, reference::header(count, e));
    QCOMPARE(got.left(4), QByteArray("LASF"));
}

void LasHeaderTest::roundTrip_data()
{
    QTest::addColumn<LasHeaderValues>("values");
    QTest::newRow("no points") << LasHeaderValues{};
    QTest::newRow("one point") << valuesOf(1, extentsOf(1500, 1500, -2250, -2250, 0, 0));
    QTest::newRow("the largest count") << valuesOf(4294967295u, extentsOf(-7, 9, 0, 1, -1, 0));
    QTest::newRow("extents at the integer limits")
        << valuesOf(2, extentsOf(kLow, kHigh, kLow, kHigh, kLow, kHigh));
    QTest::newRow("one point at the lowest value") << valuesOf(1, extentsOf(kLow, kLow, kLow, kLow, kLow, kLow));
    QTest::newRow("one point at the highest value")
        << valuesOf(1, extentsOf(kHigh, kHigh, kHigh, kHigh, kHigh, kHigh));
}

// What the encoder writes the decoder reads back, also as the header of a
// compressed file, which differs in the format bit, the VLR count and the
// point data offset.
void LasHeaderTest::roundTrip()
{
    QFETCH(LasHeaderValues, values);
    LasHeaderBlock block{};
    encodeLasHeader(block, values);
    const std::optional<LasHeaderValues> decoded = decodeLasHeader(block);
    // A failing QVERIFY returns from the test, so the optional is dereferenced only when it holds
    // a value.
    QVERIFY(decoded);
    QVERIFY(*decoded == values);

    // 0x82 is point format 2 with the bit 0x80 set. The offset 327 leaves 100 bytes for the one
    // VLR after the 227-byte header.
    block[las::kPointFormatField] = 0x82;
    le::storeU32(block.data() + las::kVlrCountField, 1);
    le::storeU32(block.data() + las::kPointDataOffsetField, 327);
    const std::optional<LasHeaderValues> compressed = decodeLasHeader(block);
    QVERIFY(compressed);
    QVERIFY(*compressed == values);
}

void LasHeaderTest::decodeRefuses_data()
{
    // A position in the block; the byte column replaces what stands there. Numbers are
    // little-endian, so a bare field offset hits the lowest byte.
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("byte");
    QTest::newRow("signature") << las::kSignatureField << int{'l'};
    QTest::newRow("version 1.3") << las::kVersionMinorField << 3;
    // 0xE4 is 228, one more than the header's 227 bytes; 0xE2 in the next row is 226, one byte
    // before the header's end.
    QTest::newRow("header size") << las::kHeaderSizeField << 0xE4;
    QTest::newRow("point data inside the header") << las::kPointDataOffsetField << 0xE2;
    QTest::newRow("point format 3") << las::kPointFormatField << 3;
    QTest::newRow("record length") << las::kRecordLengthField << 28;
    // The base header counts three points, so four first returns contradict it.
    QTest::newRow("first returns other than the point count") << las::kPointsByReturnField << 4;
    QTest::newRow("second returns") << las::kPointsByReturnField + 4 << 1;
    QTest::newRow("scale") << las::kScaleYField << 0x01;
    // Byte 7 holds the sign and the upper exponent bits of the double; 0x40 there turns 0.0 into
    // 2.0.
    QTest::newRow("x offset") << las::kOffsetXField + 7 << 0x40;
    QTest::newRow("creation year") << las::kCreationYearField << 1;
    QTest::newRow("generating software") << las::kSoftwareField << int{'k'};
}

// A header that differs from what this tool writes in one byte is refused.
void LasHeaderTest::decodeRefuses()
{
    QFETCH(int, offset);
    QFETCH(int, byte);
    LasHeaderBlock block{};
    encodeLasHeader(block, valuesOf(3, extentsOf(1, 2, 3, 4, 5, 6)));
    // The untouched header must decode, so that the refusal below can be put down to the one
    // changed byte.
    QVERIFY(decodeLasHeader(block));
    // Guards the row itself: writing the value already there would change nothing.
    QVERIFY(block[static_cast<std::size_t>(offset)] != byte);
    block[static_cast<std::size_t>(offset)] = static_cast<unsigned char>(byte);
    QVERIFY(!decodeLasHeader(block));
}

QTEST_GUILESS_MAIN(LasHeaderTest)
#include "test_las_header.moc"
