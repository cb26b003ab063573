/*
 * Tests the conversion of packet points into 26-byte records, running every case once for each
 * encoder path the machine supports. The helper packets() lays test points out as raw packet
 * bytes, encodePointsOn turns them into records, and the result is compared with bytes built
 * separately by the reference code. Cases cover single values and colours, walks across packet
 * borders, and the extents gathered over several calls. The path is global test data, so helpers
 * can fetch it themselves but must be called from within a running test.
 */
#include "LasFormat.h"
#include "LasReference.h"
#include "PointEncoder.h"
#include "TestFiles.h"

#include <QtTest>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// Needed so that QtTest can carry these types in data columns; the macro has to stand outside any
// namespace.
Q_DECLARE_METATYPE(TestPoint)
Q_DECLARE_METATYPE(EncoderPath)

namespace {

// Packets of 1319 bytes: a 19-byte packet header of 0xEE (which must not leak
// into any record), then 100 points of x, y, z and reflectivity.
QByteArray packets(const QVector<TestPoint>& points)
{
    const int n = static_cast<int>(points.size());
    // Rounds up, so 101 points take two packets and no points take none. Unused places in the last
    // packet stay zero.
    const int count = (n + 99) / 100;
    QByteArray bytes(1319 * count, '\0');
    for (int p = 0; p < count; ++p)
        std::memset(bytes.data() + 1319 * p, 0xEE, 19);
    for (int i = 0; i < n; ++i) {
        // Finds a point's 13 bytes: for point 141 that is 1319 * 1 + 19 + 13 * 41 = 1871.
        char* at = bytes.data() + 1319 * (i / 100) + 19 + 13 * (i % 100);
        const float xyz[3] = {points[i].x, points[i].y, points[i].z};
        for (int axis = 0; axis < 3; ++axis) {
            std::uint32_t bits = 0;
            // Copying the bits is the well-defined way to see a float as an integer. The shifts
            // below then write the lowest byte first on any machine: 1.5f is 0x3FC00000 and
            // becomes 00 00 C0 3F.
            std::memcpy(&bits, &xyz[axis], 4);
            for (int b = 0; b < 4; ++b)
                at[4 * axis + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
        }
        at[12] = static_cast<char>(points[i].reflectivity);
    }
    return bytes;
}

// Adds to the extents it is given and does not reset them, so a caller can feed one set of points
// in several calls.
QByteArray encode(const QByteArray& packetBytes, int firstPoint, int count, PointExtents& extents)
{
    QFETCH_GLOBAL(EncoderPath, path);
    QByteArray out(26 * count, '\0');
    encodePointsOn(path, reinterpret_cast<const unsigned char*>(packetBytes.constData()), firstPoint, count,
                   reinterpret_cast<unsigned char*>(out.data()), extents);
    return out;
}

QVector<TestPoint> patterned(int count)
{
    QVector<TestPoint> points;
    // The steps 0.125, 0.5 and 0.25 are exact in binary, so no rounding blurs a mismatch. The
    // factor 37 is odd, so the reflectivity takes all 256 values before it repeats.
    for (int i = 0; i < count; ++i)
        points.append({static_cast<float>(i) * 0.125f - 3.0f, static_cast<float>(i % 7) * -0.5f,
                       static_cast<float>(i * i % 13) * 0.25f, static_cast<std::uint8_t>((i * 37) % 256)});
    return points;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

} // namespace

class LasEncodingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void record_data();
    void record();
    void packetWalk_data();
    void packetWalk();
    void extents_data();
    void extents();
};

// Every case runs on each of the encoder's paths, not only the one this
// machine would take.
void LasEncodingTest::initTestCase_data()
{
    QTest::addColumn<EncoderPath>("path");
    QTest::newRow("sse4.1") << EncoderPath::Sse41;
    QTest::newRow("sse2") << EncoderPath::Sse2;
    QTest::newRow("portable") << EncoderPath::Portable;
}

// Runs before each test row. Without the skip, a path using instructions the processor lacks would
// crash the whole run instead of leaving that path out.
void LasEncodingTest::init()
{
    QFETCH_GLOBAL(EncoderPath, path);
    if (!encoderPathRuns(path))
        QSKIP("this machine cannot run the path");
}

void LasEncodingTest::record_data()
{
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<float>("z");
    QTest::addColumn<int>("reflectivity");
    QTest::addColumn<std::int32_t>("X");
    QTest::addColumn<std::int32_t>("Y");
    QTest::addColumn<std::int32_t>("Z");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");

    // Expected for every product that does not fit, whether too large, too small, infinite or NaN,
    // so a huge positive coordinate also ends up as the smallest value.
    const std::int32_t low = std::numeric_limits<std::int32_t>::min();
    QTest::newRow("point (1.5, -2.25, 0.0005)")
        << 1.5f << -2.25f << 0.0005f << 0 << 1500 << -2250 << 0 << 0 << 0 << 255;
    QTest::newRow("axes apart") << 1.0f << 2.0f << 3.0f << 0 << 1000 << 2000 << 3000 << 0 << 0 << 255;
    // The product is 1234.5, which tells cutting from rounding up; the next row does the same
    // below zero, where rounding down would give -1235.
    QTest::newRow("1.2345 cut, not rounded") << 1.2345f << 0.0f << 0.0f << 0 << 1234 << 0 << 0 << 0 << 0 << 255;
    QTest::newRow("-1.2345 cut toward zero") << -1.2345f << 0.0f << 0.0f << 0 << -1234 << 0 << 0 << 0 << 0 << 255;
    QTest::newRow("-0.0005 to 0") << 0.0f << -0.0005f << 0.0f << 0 << 0 << 0 << 0 << 0 << 0 << 255;
    QTest::newRow("0.3 to 300") << 0.0f << 0.0f << 0.3f << 0 << 0 << 0 << 300 << 0 << 0 << 255;
    QTest::newRow("0.0009999 to 0") << 0.0009999f << -0.0009999f << 0.001f << 0 << 0 << 0 << 1 << 0 << 0 << 255;
    // 2147483500 is not a float; the nearest one is 2^31 - 128 = 2147483520. The expected value
    // therefore pins the product to single precision.
    QTest::newRow("largest product in range")
        << 2147483.5f << 0.0f << 0.0f << 0 << 2147483520 << 0 << 0 << 0 << 0 << 255;
    // 2147483750 rounds to the float 2^31, one more than the largest 32-bit integer, and so turns
    // into the smallest value. In the next row -2^31 does fit and gives the same number by plain
    // conversion.
    QTest::newRow("product 2^31") << 2147483.75f << 0.0f << 0.0f << 0 << low << 0 << 0 << 0 << 0 << 255;
    QTest::newRow("product -2^31") << 0.0f << -2147483.75f << 0.0f << 0 << 0 << low << 0 << 0 << 0 << 255;
    QTest::newRow("product below -2^31") << 0.0f << 0.0f << -2147484.0f << 0 << 0 << 0 << low << 0 << 0 << 255;
    QTest::newRow("huge") << 1e30f << -1e30f << 3e9f << 0 << low << low << low << 0 << 0 << 255;
    QTest::newRow("NaN") << kNaN << 1.0f << -kNaN << 0 << low << 1000 << low << 0 << 0 << 255;
    QTest::newRow("infinities") << kInf << -kInf << 0.0f << 0 << low << low << 0 << 0 << 0 << 255;

    // Rows sit around 30, 90 and 150, where the ramp changes direction. Between 30 and 150 one
    // unit is worth 255 / 60 = 4.25, cut down: 91 gives red 4, and 31 gives blue 59 * 4.25 =
    // 250.75, so 250. Green is still 255 at 149 and already 252 at 150.
    const int ramp[][4] = {{0, 0, 0, 255},     {1, 0, 8, 255},     {29, 0, 246, 255},  {30, 0, 255, 255},
                           {31, 0, 255, 250},  {89, 0, 255, 4},    {90, 0, 255, 0},    {91, 4, 255, 0},
                           {149, 250, 255, 0}, {150, 255, 252, 0}, {200, 255, 132, 0}, {255, 255, 0, 0}};
    for (const auto& r : ramp)
        QTest::addRow("reflectivity %d", r[0])
            << -0.5f << 0.25f << 7.0f << r[0] << -500 << 250 << 7000 << r[1] << r[2] << r[3];
}

void LasEncodingTest::record()
{
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(float, z);
    QFETCH(int, reflectivity);
    QFETCH(std::int32_t, X);
    QFETCH(std::int32_t, Y);
    QFETCH(std::int32_t, Z);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);

    // The single-value helpers are checked first, so a failure here points at the arithmetic and
    // one further down at the encoder path.
    QCOMPARE(toRecordUnits(x), X);
    QCOMPARE(toRecordUnits(y), Y);
    QCOMPARE(toRecordUnits(z), Z);
    const RampColour c = rampColour(static_cast<std::uint8_t>(reflectivity));
    QCOMPARE(int{c.red}, red);
    QCOMPARE(int{c.green}, green);
    QCOMPARE(int{c.blue}, blue);

    // The point sits in the middle of a packet between two others.
    QVector<TestPoint> points = patterned(100);
    // A path that reads one point too early or too late picks up a patterned neighbour and no
    // longer matches.
    points[41] = TestPoint{x, y, z, static_cast<std::uint8_t>(reflectivity)};
    PointExtents extents;
    const QByteArray got = encode(packets(points), 41, 1, extents);
    const QByteArray expected = reference::record(X, Y, Z, reflectivity, {red, green, blue});
    COMPARE_BYTES(got, expected);
    // These fixed bytes are also checked directly, so a mistake shared with the reference code
    // would still be caught.
    QCOMPARE(static_cast<unsigned char>(got[14]), static_cast<unsigned char>(0x49));
    QCOMPARE(got.mid(15, 5), QByteArray(5, '\0'));
}

void LasEncodingTest::packetWalk_data()
{
    QTest::addColumn<int>("firstPoint");
    QTest::addColumn<int>("count");

    QTest::newRow("one whole packet") << 0 << 100;
    QTest::newRow("three whole packets") << 0 << 300;
    // Takes points 98 and 99 from the first packet and 100 to 102 from the second, so the 19
    // header bytes between them must be skipped in mid-run.
    QTest::newRow("across a packet header") << 98 << 5;
    QTest::newRow("last point of a packet") << 99 << 1;
    // Points 50 to 249: half a packet, a whole one and another half in a single call.
    QTest::newRow("middle of one to middle of the third") << 50 << 200;
    // With a count of 0 the buffer is just the guard bytes, and none of them may change.
    QTest::newRow("nothing") << 7 << 0;
}

// Records come out back to back, in point order, skipping every packet header,
// and nothing is written beyond the last record.
void LasEncodingTest::packetWalk()
{
    QFETCH(int, firstPoint);
    QFETCH(int, count);

    const QVector<TestPoint> points = patterned(300);
    const QByteArray input = packets(points);
    QFETCH_GLOBAL(EncoderPath, path);
    // One spare record of 0xCD follows the real ones, so a wide store that runs past the end shows
    // up. This is why the test calls encodePointsOn itself: encode() makes its buffer exactly
    // large enough.
    QByteArray out(26 * count + 26, '\xCD');
    PointExtents extents;
    encodePointsOn(path, reinterpret_cast<const unsigned char*>(input.constData()), firstPoint, count,
                   reinterpret_cast<unsigned char*>(out.data()), extents);
    COMPARE_BYTES(out.left(26 * count), reference::records(points, firstPoint, count));
    QCOMPARE(out.right(26), QByteArray(26, '\xCD'));
    for (int i = 0; i < count; ++i) {
        QCOMPARE(static_cast<unsigned char>(out[26 * i + 14]), static_cast<unsigned char>(0x49));
        QCOMPARE(out.mid(26 * i + 15, 5), QByteArray(5, '\0'));
    }
}

void LasEncodingTest::extents_data()
{
    QTest::addColumn<QVector<TestPoint>>("points");
    // Record units: min X, max X, min Y, max Y, min Z, max Z.
    QTest::addColumn<QVector<int>>("expected");

    QTest::newRow("single point") << QVector<TestPoint>{{1.5f, -2.25f, 0.0005f, 3}}
                                  << QVector<int>{1500, 1500, -2250, -2250, 0, 0};
    // The first call sees 15 and 10, the second 20 and 12, so the second must raise the maximum
    // and keep the earlier minimum.
    QTest::newRow("x from 10 to 20") << QVector<TestPoint>{{15, 0, 1, 0},
                                                           {10, 0, 2, 0},
                                                           {20, 0, 3, 0},
                                                           {12, 0, 4, 0}}
                                     << QVector<int>{10000, 20000, 0, 0, 1000, 4000};
    // No later point beats the first one's maximum, so it is lost if the first point sets only the
    // minimum.
    QTest::newRow("falling: max from the first point")
        << QVector<TestPoint>{{3, 3, 3, 0}, {2, 2, 2, 0}, {1, 1, 1, 0}}
        << QVector<int>{1000, 3000, 1000, 3000, 1000, 3000};
    // Extents that started from 0 would wrongly report 0 as the maximum here.
    QTest::newRow("all negative") << QVector<TestPoint>{{-1, -5, -9, 0}, {-2, -4, -8, 0}}
                                  << QVector<int>{-2000, -1000, -5000, -4000, -9000, -8000};
    // The extents follow the converted integers, where NaN has become the smallest value;
    // comparing the floats would drop it, since every comparison with NaN is false.
    QTest::newRow("NaN enters as the smallest value")
        << QVector<TestPoint>{{1, 1, 1, 0}, {kNaN, 2, 2, 0}}
        << QVector<int>{std::numeric_limits<int>::min(), 1000, 1000, 2000, 1000, 2000};
}

void LasEncodingTest::extents()
{
    QFETCH(QVector<TestPoint>, points);
    QFETCH(QVector<int>, expected);

    // Fed in two calls, as a pass feeds frame after frame.
    const QByteArray input = packets(points);
    PointExtents e;
    const int n = static_cast<int>(points.size());
    // For a single point the half is 0, so the first call gets no points and must leave the
    // extents ready for the second.
    const int half = n / 2;
    encode(input, 0, half, e);
    encode(input, half, n - half, e);
    QCOMPARE(QVector<int>({e.minX, e.maxX, e.minY, e.maxY, e.minZ, e.maxZ}), expected);
}

QTEST_GUILESS_MAIN(LasEncodingTest)
#include "test_las_encoding.moc"
