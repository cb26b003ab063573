/*
 * Checks the encoding and decoding of the LAS 1.4 head and the change of format 2 records into
 * format 7 records, without running a conversion. Each data function fills the rows for the test
 * it is named after, and the expected bytes come from reference14 rather than from the encoder
 * under test. head() goes from values to bytes and back, decodeRefuses() changes one byte of a
 * good head, and records() converts a record that stands between two neighbours.
 */
#include "Format7Records.h"
#include "Las14Header.h"
#include "Las14Reference.h"
#include "LittleEndian.h"
#include "TestFiles.h"

#include <QtTest>

#include <cstdint>
#include <limits>
#include <vector>

// QTest columns carry their values by metatype, so a type used as a column must be declared, and
// this has to be done outside any namespace.
Q_DECLARE_METATYPE(Las14HeaderValues)
Q_DECLARE_METATYPE(reference14::Record7)

namespace {

// The ends of the coordinate range; at a scale of 0.001 they are -2147483.648 and 2147483.647.
constexpr std::int32_t kLow = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kHigh = std::numeric_limits<std::int32_t>::max();

const QByteArray kWkt("GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                      "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]");

// `maxMin` holds the maximum before the minimum for x, y and z in turn, in record units: {1500,
// 1500, -2250, -2250, 0, 0} is a single point at (1.5, -2.25, 0).
Las14HeaderValues valuesOf(std::uint64_t count, std::array<std::int32_t, 6> maxMin, const QByteArray& wkt = {})
{
    Las14HeaderValues v;
    v.pointCount = count;
    v.extents.maxX = maxMin[0];
    v.extents.minX = maxMin[1];
    v.extents.maxY = maxMin[2];
    v.extents.minY = maxMin[3];
    v.extents.maxZ = maxMin[4];
    v.extents.minZ = maxMin[5];
    v.wkt = wkt;
    return v;
}

QByteArray encoded(const Las14HeaderValues& values)
{
    // Filled with 0x5A instead of zeros, so that a byte the encoder leaves unwritten shows up in
    // the comparison, even where a zero is expected.
    QByteArray head(static_cast<int>(las14HeadSize(values.wkt)), '\x5A');
    encodeLas14Head(reinterpret_cast<unsigned char*>(head.data()), values);
    return head;
}

std::optional<Las14HeaderValues> decoded(const QByteArray& head)
{
    return decodeLas14Head(reinterpret_cast<const unsigned char*>(head.constData()), head.size());
}

// A format 2 record as the LAS 1.2 standard lays it out.
QByteArray format2(std::int32_t x, std::int32_t y, std::int32_t z, int intensity, int returnByte,
                   int classification, int scanRank, int userData, int pointSourceId, int red, int green, int blue)
{
    QByteArray b(26, '\0');
    reference::putU32(b, 0, static_cast<std::uint32_t>(x));
    reference::putU32(b, 4, static_cast<std::uint32_t>(y));
    reference::putU32(b, 8, static_cast<std::uint32_t>(z));
    reference::putU16(b, 12, static_cast<std::uint32_t>(intensity));
    // Stored as given, so the rows spell out its bits: 0x49 is return 1 of 1 (1 | 1 << 3) with the
    // scan direction in bit 6.
    b[14] = static_cast<char>(returnByte);
    b[15] = static_cast<char>(classification);
    // Signed whole degrees: -90 is stored as 0xA6.
    b[16] = static_cast<char>(static_cast<std::int8_t>(scanRank));
    b[17] = static_cast<char>(userData);
    reference::putU16(b, 18, static_cast<std::uint32_t>(pointSourceId));
    reference::putU16(b, 20, static_cast<std::uint32_t>(red));
    reference::putU16(b, 22, static_cast<std::uint32_t>(green));
    reference::putU16(b, 24, static_cast<std::uint32_t>(blue));
    return b;
}

reference14::Record7 record7(std::int32_t x, std::int32_t y, std::int32_t z, int intensity, int red, int green,
                             int blue)
{
    reference14::Record7 r;
    r.x = x;
    r.y = y;
    r.z = z;
    r.intensity = intensity;
    r.red = red;
    r.green = green;
    r.blue = blue;
    return r;
}

} // namespace

class Las14HeadTest : public QObject {
    Q_OBJECT

private slots:
    void head_data();
    void head();
    void decodeRefuses_data();
    void decodeRefuses();
    void records_data();
    void records();
};

void Las14HeadTest::head_data()
{
    QTest::addColumn<Las14HeaderValues>("values");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("no point") << valuesOf(0, {}) << reference14::head(0, {});
    // Both rows without points expect the same bytes and so decode to the same values, yet these
    // must equal each row's input. The comparison in head() therefore holds only if extents do not
    // count when there are no points.
    QTest::newRow("no point, extents ignored") << valuesOf(0, {5, -5, 5, -5, 5, -5}) << reference14::head(0, {});
    QTest::newRow("single point (1.5, -2.25, 0.0005)") << valuesOf(1, {1500, 1500, -2250, -2250, 0, 0})
                                                       << reference14::head(1, {1.5, 1.5, -2.25, -2.25, 0.0, 0.0});
    // The expected extents are computed as integer * 0.001, and since the bytes are compared, the
    // encoder must arrive at the same double to the last bit.
    QTest::newRow("extents at the integer limits")
        << valuesOf(2, {kHigh, kLow, kHigh, kLow, kHigh, kLow})
        << reference14::head(
               2, {kHigh * 0.001, kLow * 0.001, kHigh * 0.001, kLow * 0.001, kHigh * 0.001, kLow * 0.001});
    // This row and the next step over the 32-bit border: 4294967295 fills the low four bytes of
    // the count, 4294967296 is a 1 in the fifth with zeros below it.
    QTest::newRow("2^32 - 1 points") << valuesOf(4294967295u, {1, 0, 1, 0, 1, 0})
                                     << reference14::head(4294967295u, {0.001, 0, 0.001, 0, 0.001, 0});
    QTest::newRow("2^32 points") << valuesOf(4294967296u, {1, 0, 1, 0, 1, 0})
                                 << reference14::head(4294967296u, {0.001, 0, 0.001, 0, 0.001, 0});
    QTest::newRow("5 G points") << valuesOf(5000000000u, {1, 0, 1, 0, 1, 0})
                                << reference14::head(5000000000u, {0.001, 0, 0.001, 0, 0.001, 0});
    QTest::newRow("the largest count") << valuesOf(std::numeric_limits<std::uint64_t>::max(), {0, 0, 0, 0, 0, 0})
                                       << reference14::head(std::numeric_limits<std::uint64_t>::max(), {});
    QTest::newRow("WKT record") << valuesOf(3, {20000, 10000, 5, -5, 125, -125}, kWkt)
                                << reference14::head(3, {20.0, 10.0, 0.005, -0.005, 0.125, -0.125}, kWkt);
    QTest::newRow("WKT of one character") << valuesOf(0, {}, "x") << reference14::head(0, {}, "x");
    QTest::newRow("WKT as long as a record holds")
        << valuesOf(1, {0, 0, 0, 0, 0, 0}, QByteArray(las::kMaxWktBytes, 'w'))
        << reference14::head(1, {}, QByteArray(las::kMaxWktBytes, 'w'));
}

// The head is written byte for byte as the standard lays it out, and what the
// encoder writes the decoder reads back.
void Las14HeadTest::head()
{
    QFETCH(Las14HeaderValues, values);
    QFETCH(QByteArray, expected);
    const QByteArray got = encoded(values);
    COMPARE_BYTES(got, expected);
    const std::optional<Las14HeaderValues> back = decoded(got);
    QVERIFY(back);
    QVERIFY(*back == values);
    // QCOMPARE prints both values when they differ, which the QVERIFY on the whole struct cannot
    // do.
    QCOMPARE(back->pointCount, values.pointCount);
    QCOMPARE(back->wkt, values.wkt);
}

// Each row gives the offset of one byte in the head and the value to put there. The rows with kWkt
// have a coordinate system record behind the 375 bytes, the others end with the header.
void Las14HeadTest::decodeRefuses_data()
{
    QTest::addColumn<QByteArray>("wkt");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("byte");
    const QByteArray none;
    QTest::newRow("signature") << none << 0 << int{'l'};
    QTest::newRow("version 1.2") << none << 25 << 2;
    QTest::newRow("WKT bit cleared") << none << 6 << 0;
    QTest::newRow("GPS time bit set") << none << 6 << 0x11;
    QTest::newRow("header size of 1.2") << none << 94 << 227;
    QTest::newRow("point format 6") << none << 104 << 6;
    QTest::newRow("record length") << none << 105 << 34;
    QTest::newRow("legacy point count") << none << 107 << 3;
    QTest::newRow("legacy first returns") << none << 111 << 3;
    QTest::newRow("waveform data offset") << none << 227 << 1;
    QTest::newRow("extended VLR offset") << none << 235 << 1;
    QTest::newRow("extended VLR count") << none << 243 << 1;
    // The damaged head holds 3 points, so 4 first returns contradict the total at 247.
    QTest::newRow("first returns other than the count") << none << 255 << 4;
    QTest::newRow("second returns") << none << 263 << 1;
    // The counts per return take 8 bytes each from 255 on, which puts the fifteenth at 255 + 14 *
    // 8 = 367.
    QTest::newRow("fifteenth returns") << none << 367 << 1;
    QTest::newRow("a VLR announced, none there") << none << 100 << 1;
    // Without WKT the points start at 375, which is 0x0177; 0x78 in the low byte makes it 376, one
    // byte behind the end of the header.
    QTest::newRow("point data behind the header") << none << 96 << 0x78;
    QTest::newRow("VLR user id") << kWkt << 375 + 2 << int{'l'};
    // 2112 is 0x0840, so changing the low byte alone gives 0x083F, which is 2111.
    QTest::newRow("VLR record id 2111") << kWkt << 375 + 18 << 0x3F;
    QTest::newRow("VLR reserved") << kWkt << 375 << 0xBB;
    QTest::newRow("VLR longer than the head") << kWkt << 375 + 20 << 0xFF;
    QTest::newRow("WKT without its null") << kWkt << 375 + 54 + kWkt.size() << int{'x'};
    QTest::newRow("a null inside the WKT") << kWkt << 375 + 54 + 3 << 0;
    QTest::newRow("VLR count 2") << kWkt << 100 << 2;
}

// A head that differs from what this tool writes in one byte is refused, and
// so is one cut short.
void Las14HeadTest::decodeRefuses()
{
    QFETCH(QByteArray, wkt);
    QFETCH(int, offset);
    QFETCH(int, byte);
    // Each maximum here is below its minimum (1 and 2 for x), and the head must still decode: the
    // order of the extents is no ground for refusal.
    QByteArray head = encoded(valuesOf(3, {1, 2, 3, 4, 5, 6}, wkt));
    // The untouched head must decode first, or the refusal at the end would say nothing about the
    // changed byte.
    QVERIFY(decoded(head));
    QVERIFY(!decoded(head.left(head.size() - 1)));
    // A row that writes the value already there would change nothing, so it fails here with a
    // clear cause. The cast is needed because a plain char may be negative for bytes from 0x80 up.
    QVERIFY(static_cast<unsigned char>(head[offset]) != byte);
    head[offset] = static_cast<char>(byte);
    QVERIFY(!decoded(head));
}

void Las14HeadTest::records_data()
{
    QTest::addColumn<QByteArray>("format2");
    QTest::addColumn<reference14::Record7>("format7");

    // The single byte 0x49 spreads over two bytes in format 7: 0x11 for return 1 of 1 and 0x40 for
    // the scan direction.
    QTest::newRow("a record of the pass: return 1 of 1, scan direction set")
        << format2(1500, -2250, 0, 77, 0x49, 0, 0, 0, 0, 0, 255, 10) << record7(1500, -2250, 0, 77, 0, 255, 10);
    QTest::newRow("integer limits") << format2(kLow, kHigh, -1, 65535, 0x49, 0, 0, 0, 0, 65535, 65535, 65535)
                                    << record7(kLow, kHigh, -1, 65535, 65535, 65535, 65535);
    // `r` is carried on from row to row, so a field set for one row stays in the next until it is
    // set back.
    reference14::Record7 r = record7(0, 0, 0, 0, 0, 0, 0);
    r.returnNumber = 3;
    r.returnCount = 5;
    r.scanDirection = 0;
    QTest::newRow("return 3 of 5, no flag") << format2(0, 0, 0, 0, 3 | 5 << 3, 0, 0, 0, 0, 0, 0, 0) << r;
    // Three bits hold at most 7, so 0xFF means return 7 of 7 with the scan direction and the edge
    // bit set.
    r.returnNumber = 7;
    r.returnCount = 7;
    r.scanDirection = 1;
    r.edge = 1;
    QTest::newRow("every bit of the return byte") << format2(0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0) << r;
    r = record7(0, 0, 0, 0, 0, 0, 0);
    // 0xFF splits into class 31 from the low five bits and the flags 0x07 from the upper three.
    r.classification = 31;
    r.classFlags = 0x07;
    QTest::newRow("class 31, synthetic, key-point, withheld")
        << format2(0, 0, 0, 0, 0x49, 0xFF, 0, 0, 0, 0, 0, 0) << r;
    r.classification = 2;
    r.classFlags = 0;
    QTest::newRow("ground") << format2(0, 0, 0, 0, 0x49, 2, 0, 0, 0, 0, 0, 0) << r;
    r.classification = 0;
    // Format 7 counts the angle in steps of 0.006 degrees: -90 / 0.006 = -15000.
    r.scanAngle = -15000;
    QTest::newRow("scan angle -90 degrees") << format2(0, 0, 0, 0, 0x49, 0, -90, 0, 0, 0, 0, 0) << r;
    // 1 / 0.006 is 166.67, so rounding gives 167 where cutting off would give 166.
    r.scanAngle = 167;
    QTest::newRow("scan angle 1 degree, to the nearest step")
        << format2(0, 0, 0, 0, 0x49, 0, 1, 0, 0, 0, 0, 0) << r;
    r.scanAngle = 0;
    r.userData = 0xAB;
    r.pointSourceId = 0x1234;
    QTest::newRow("user data and point source") << format2(0, 0, 0, 0, 0x49, 0, 0, 0xAB, 0x1234, 0, 0, 0) << r;
}

// Each field of a format 2 record lands in its format 7 field, record after
// record; the GPS time is 0.0.
void Las14HeadTest::records()
{
    QFETCH(QByteArray, format2);
    QFETCH(reference14::Record7, format7);
    // A neighbour on each side reveals a wrong step between records or a write outside the
    // record's own 36 bytes. The leading :: is needed because QFETCH has just declared a local
    // variable with the function's name.
    const QByteArray neighbour = ::format2(7, 8, 9, 10, 0x49, 0, 0, 0, 0, 1, 2, 3);
    const QByteArray in = neighbour + format2 + neighbour;
    QByteArray out(3 * 36, '\x5A');
    encodeFormat7Records(reinterpret_cast<const unsigned char*>(in.constData()), 3,
                         reinterpret_cast<unsigned char*>(out.data()));
    const QByteArray around = reference14::record(record7(7, 8, 9, 10, 1, 2, 3));
    COMPARE_BYTES(out, around + reference14::record(format7) + around);
}

QTEST_GUILESS_MAIN(Las14HeadTest)
#include "test_las14_head.moc"
