// Converts recordings of hostile points through the whole task and compares
// every output byte with a plain per-point computation written from the
// conversion rules, so that no fast path of the encoder can drift from them.

#include "KdrToLasTask.h"
#include "RecordingWriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QVector>
#include <QtTest>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace {

// int in Qt 5, qsizetype in Qt 6.
using ByteCount = decltype(QByteArray().size());

// Copies the bit pattern unchanged, so NaN payloads and denormals can be written as hex constants;
// a numeric cast of the integer would give a different value.
float floatFromBits(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Coordinates that a conversion must get right: special values, values whose
// product lands on either side of the 32-bit limits, truncation cases.
const QVector<float>& awkwardCoordinates()
{
    // Built once, on the first call, and shared by later calls through the returned reference.
    static const QVector<float> values = [] {
        const float inf = std::numeric_limits<float>::infinity();
        QVector<float> v{std::numeric_limits<float>::quiet_NaN(),
                         -std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::signaling_NaN(),
                         floatFromBits(0x7fc12345u),
                         inf,
                         -inf,
                         0.0f,
                         -0.0f,
                         std::numeric_limits<float>::denorm_min(),
                         -std::numeric_limits<float>::denorm_min(),
                         floatFromBits(0x007fffffu),
                         -std::numeric_limits<float>::min(),
                         std::numeric_limits<float>::max(),
                         std::numeric_limits<float>::lowest(),
                         1e10f,
                         -3e9f,
                         1.2345f,
                         -1.2345f,
                         -0.0005f,
                         0.0005f,
                         0.3f,
                         1.5f,
                         -2.25f,
                         2147483.648f,
                         -2147483.648f,
                         2147483.5f,
                         2147483.75f,
                         -2147483.5f,
                         -2147483.75f,
                         2147484.0f,
                         -2147484.0f};
        // Every float from just below to just above the product limits.
        for (const float edge : {2147483.648f, -2147483.648f}) {
            // Floats of this size are 0.25 apart, so 2147483.648f is really 2147483.75. Times 1000
            // in float that rounds to 2147483648, one past the largest 32-bit integer, while its
            // neighbour 2147483.5 gives 2147483520 and still fits.
            float inward = edge;
            float outward = edge;
            for (int i = 0; i < 4; ++i) {
                inward = std::nextafter(inward, 0.0f);
                // Doubling the edge keeps its sign, so the step leads away from zero for the
                // negative edge too.
                outward = std::nextafter(outward, edge * 2);
                v << inward << outward;
            }
        }
        return v;
    }();
    return values;
}

enum class Mix { Everything, Awkward, RandomBits, Ordinary, AllNaN };

// The point at `index` of a recording: a coordinate kind drawn per axis, and
// the reflectivity running through all 256 values with a random one between
// each two.
class PointSource {
public:
    // A fixed seed makes the drawn bits repeatable from run to run, so a failing record can be
    // produced again.
    PointSource(Mix mix, unsigned seed)
        : kind(mix)
        , random(seed)
    {
    }

    // Each call advances the generator, so a point depends on the calls before it as well as on
    // the index. The axes are drawn in separate statements to fix their order.
    TestPoint operator()(std::int64_t index)
    {
        TestPoint p;
        p.x = coordinate();
        p.y = coordinate();
        p.z = coordinate();
        // Even indexes count up: index 6 gives 3, 510 gives 255 and 512 starts again at 0, so 512
        // consecutive points cover the full range. Odd indexes keep the low 8 bits of a random
        // draw.
        p.reflectivity
            = index % 2 == 0 ? static_cast<std::uint8_t>(index / 2 % 256) : static_cast<std::uint8_t>(random());
        return p;
    }

private:
    float coordinate()
    {
        // A local copy, because Everything is resolved anew for each coordinate and the member
        // must keep its value.
        Mix m = kind;
        if (m == Mix::Everything) {
            const auto draw = random() % 4;
            // Of the four equally likely draws, 0 picks an awkward value, 1 random bits, and 2 and
            // 3 an ordinary one, so about half the coordinates stay convertible.
            m = draw == 0 ? Mix::Awkward : draw == 1 ? Mix::RandomBits : Mix::Ordinary;
        }
        switch (m) {
        case Mix::AllNaN:
            return std::numeric_limits<float>::quiet_NaN();
        case Mix::Awkward: {
            const QVector<float>& values = awkwardCoordinates();
            return values[static_cast<int>(random() % static_cast<unsigned>(values.size()))];
        }
        case Mix::RandomBits:
            return floatFromBits(static_cast<std::uint32_t>(random()));
        default:
            // Ordinary coordinates land here. Times 1000 they stay within about five million
            // either way, far inside the 32-bit range.
            return std::uniform_real_distribution<float>(-5000.0f, 5000.0f)(random);
        }
    }

    Mix kind;
    std::mt19937 random;
};

// The rules, point by point, with nothing precomputed.

std::int32_t referenceUnits(float coordinate)
{
    // The product must stay in float: its rounding decides which side of a limit a coordinate
    // falls on, and double arithmetic would give other integers near the edges.
    const float product = coordinate * 1000.0f;
    // The limits are not symmetric: -2147483648 fits and is converted, +2147483648 does not. NaN
    // fails both comparisons and so needs its own test; infinities are caught by them. Casting
    // such a product would be undefined behaviour.
    if (std::isnan(product) || product < -2147483648.0f || product >= 2147483648.0f)
        return std::numeric_limits<std::int32_t>::min();
    // The cast drops the fraction towards zero, so 1.2345 becomes 1234 and -1.2345 becomes -1234.
    return static_cast<std::int32_t>(product);
}

// Runs from blue through cyan, green and yellow to red as r goes from 0 to 255. Multiplying before
// the integer division keeps the precision: r = 15 gives green 3825 / 30 = 127, and r = 160 gives
// green 24225 / 106 = 228.
void referenceRamp(int r, int& red, int& green, int& blue)
{
    if (r <= 29) {
        red = 0;
        green = 255 * r / 30;
        blue = 255;
    } else if (r <= 89) {
        red = 0;
        green = 255;
        blue = 255 * (90 - r) / 60;
    } else if (r <= 149) {
        red = 255 * (r - 90) / 60;
        green = 255;
        blue = 0;
    } else {
        red = 255;
        green = 255 * (255 - r) / 106;
        blue = 0;
    }
}

// Shifts instead of copying memory, so the result does not depend on the host's byte order. Only
// the low `width` bytes are kept: 0x1234 with width 2 becomes 34 12. The caller must have sized
// the array.
void putLittleEndian(QByteArray& bytes, int at, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Stores the exact bits of the double, since the outputs are compared byte by byte.
void putDouble(QByteArray& bytes, int at, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    putLittleEndian(bytes, at, bits, 8);
}

// Appends the records behind a zeroed header and fills the header in last, when the extents are
// known. With no points the extents stay 0.
QByteArray referenceLas(const QVector<TestPoint>& points)
{
    QByteArray file(227, '\0');
    double maxX = 0, minX = 0, maxY = 0, minY = 0, maxZ = 0, minZ = 0;
    for (int i = 0; i < points.size(); ++i) {
        const TestPoint& p = points[i];
        const std::int32_t x = referenceUnits(p.x);
        const std::int32_t y = referenceUnits(p.y);
        const std::int32_t z = referenceUnits(p.z);
        // Starts zeroed, so the bytes not written below, 15 to 19, are expected to be zero.
        QByteArray record(26, '\0');
        putLittleEndian(record, 0, static_cast<std::uint32_t>(x), 4);
        putLittleEndian(record, 4, static_cast<std::uint32_t>(y), 4);
        putLittleEndian(record, 8, static_cast<std::uint32_t>(z), 4);
        putLittleEndian(record, 12, p.reflectivity, 2);
        // The low six bits of 0x49 are 001 001, return 1 of 1, which agrees with the
        // points-by-return count in the header.
        record[14] = static_cast<char>(0x49);
        int red, green, blue;
        referenceRamp(p.reflectivity, red, green, blue);
        // The colour fields are two bytes wide but hold the 0 to 255 value unscaled.
        putLittleEndian(record, 20, static_cast<std::uint64_t>(red), 2);
        putLittleEndian(record, 22, static_cast<std::uint64_t>(green), 2);
        putLittleEndian(record, 24, static_cast<std::uint64_t>(blue), 2);
        file += record;

        // The first point seeds the extents; starting from 0 would give a wrong maximum when all
        // coordinates are negative.
        if (i == 0) {
            maxX = minX = x;
            maxY = minY = y;
            maxZ = minZ = z;
        } else {
            if (x > maxX)
                maxX = x;
            if (x < minX)
                minX = x;
            if (y > maxY)
                maxY = y;
            if (y < minY)
                minY = y;
            if (z > maxZ)
                maxZ = z;
            if (z < minZ)
                minZ = z;
        }
    }

    file.replace(0, 4, "LASF");
    file[24] = 1;
    file[25] = 2;
    // Header size and offset to the point data are equal, so the records follow the header
    // directly.
    putLittleEndian(file, 94, 227, 2);
    putLittleEndian(file, 96, 227, 4);
    file[104] = 2;
    putLittleEndian(file, 105, 26, 2);
    putLittleEndian(file, 107, static_cast<std::uint64_t>(points.size()), 4);
    // Points by return: every record is the first of one return.
    putLittleEndian(file, 111, static_cast<std::uint64_t>(points.size()), 4);
    for (const int at : {131, 139, 147})
        putDouble(file, at, 0.001);
    // Extents come from the stored integers, not the input floats. The factor must be a
    // multiplication by 0.001, as dividing by 1000 can differ in the last bit and fail the byte
    // comparison.
    putDouble(file, 179, maxX * 0.001);
    putDouble(file, 187, minX * 0.001);
    putDouble(file, 195, maxY * 0.001);
    putDouble(file, 203, minY * 0.001);
    putDouble(file, 211, maxZ * 0.001);
    putDouble(file, 219, minZ * 0.001);
    return file;
}

QString describePoint(const TestPoint& p)
{
    // Nine significant digits are enough to tell any two finite floats apart.
    return QStringLiteral("(%1, %2, %3) reflectivity %4")
        .arg(double(p.x), 0, 'g', 9)
        .arg(double(p.y), 0, 'g', 9)
        .arg(double(p.z), 0, 'g', 9)
        .arg(p.reflectivity);
}

// Where two outputs of the same length first differ: in the header, or in a
// record, named with its point.
QString firstDifference(const QByteArray& actual, const QByteArray& expected, const QVector<TestPoint>& points)
{
    if (actual.size() != expected.size())
        return QStringLiteral("file is %1 bytes, expected %2").arg(actual.size()).arg(expected.size());
    ByteCount at = 0;
    // Has no bound of its own: the caller must pass arrays that differ, and the size check above
    // guarantees that they are equally long.
    while (actual[at] == expected[at])
        ++at;
    if (at < 227)
        return QStringLiteral("header byte %1 differs").arg(at);
    // Offset 310, for example, is 83 bytes past the header: record 3, byte 5.
    const auto record = (at - 227) / 26;
    return QStringLiteral("record %1 byte %2 differs; its point is %3")
        .arg(record)
        .arg((at - 227) % 26)
        .arg(describePoint(points[static_cast<int>(record)]));
}

} // namespace

class TestReferenceConversion : public QObject {
    Q_OBJECT

private slots:
    void matchesReference_data();
    void matchesReference();
};

void TestReferenceConversion::matchesReference_data()
{
    QTest::addColumn<int>("mix");
    QTest::addColumn<QVector<int>>("packets");
    QTest::addColumn<QVector<int>>("trailing");

    // 404 packets fill the staging buffer inside a frame, 1600 packets take
    // more than one read of a frame; the rest vary the frame boundaries.
    const QVector<int> manyFrames{1, 0, 3, 404, 250, 1600, 17, 1, 0, 2, 99, 5};
    // Paired by index with the packet counts, so both lists need the same length.
    const QVector<int> manyTrailing{0, 0, 1318, 7, 0, 1, 0, 1318, 3, 0, 0, 64};
    QTest::newRow("many frames, every kind of coordinate") << int(Mix::Everything) << manyFrames << manyTrailing;
    QTest::newRow("many frames, random bit patterns") << int(Mix::RandomBits) << manyFrames << manyTrailing;
    QTest::newRow("awkward coordinates only")
        << int(Mix::Awkward) << QVector<int>{7, 405, 1} << QVector<int>{0, 0, 0};
    QTest::newRow("ordinary coordinates") << int(Mix::Ordinary) << QVector<int>{3, 41} << QVector<int>{0, 9};
    QTest::newRow("every coordinate NaN: extents at the 32-bit minimum")
        << int(Mix::AllNaN) << QVector<int>{2} << QVector<int>{0};
}

void TestReferenceConversion::matchesReference()
{
    QFETCH(int, mix);
    QFETCH(QVector<int>, packets);
    QFETCH(QVector<int>, trailing);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("points.kdr"));
    const QString target = dir.filePath(QStringLiteral("points.las"));

    RecordingWriter recording(2);
    // Each mix gets its own fixed seed, 20240 for Everything, 20241 for Awkward and so on.
    PointSource pointAt(static_cast<Mix>(mix), 20240 + static_cast<unsigned>(mix));
    for (int i = 0; i < packets.size(); ++i)
        recording.addFrame(packets[i], trailing[i], [&pointAt](std::int64_t index) { return pointAt(index); });
    QVERIFY(recording.writeTo(source));

    KdrToLasTask task;
    QVector<int> outcomes;
    // Connected before the start, because the task is called directly and has emitted its outcome
    // by the time the call returns.
    QObject::connect(&task, &KdrToLasTask::MsgConvertError, [&outcomes](int code) { outcomes << code; });
    task.SetSourceFile(source);
    task.SetDstFile(target);
    task.MsgStartConvertHandle();
    // Exactly one outcome, with code 0; a second signal would fail here as well.
    QCOMPARE(outcomes, QVector<int>{0});

    QFile output(target);
    QVERIFY(output.open(QIODevice::ReadOnly));
    const QByteArray actual = output.readAll();
    const QByteArray expected = referenceLas(recording.points());
    if (actual != expected)
        QFAIL(qPrintable(firstDifference(actual, expected, recording.points())));
}

QTEST_GUILESS_MAIN(TestReferenceConversion)
#include "test_reference_conversion.moc"
