#include "FileSizeLimit.h"
#include "LasFormat.h"
#include "PngFile.h"
#include "PreviewPicture.h"
#include "PreviewSample.h"
#include "RecordingWriter.h"
#include "VerifyEach.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

// Lets QVariant hold the point lists, which the `points` columns and QFETCH below need. The macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(QVector<TestPoint>)

namespace {

constexpr double kPi = 3.14159265358979323846;
// The expected pixels are worked out for panels of this side. It is a separate constant from
// preview::kPanelSize, so a new panel size in the picture needs a change here as well.
constexpr int kPanel = 512;
constexpr QRgb kNear = 0xfffcf0be;
constexpr QRgb kFar = 0xff32286e;

// Colours of the LAS records at a few reflectivities, from the ramp's table.
QRgb rampColour(int reflectivity)
{
    // Points handed to expectedPlan must use one of these five reflectivities. Another value ends
    // the whole test program through qFatal, so a new one needs its colour added here first.
    switch (reflectivity) {
    case 0:
        return qRgb(0, 0, 255);
    case 30:
        return qRgb(0, 255, 255);
    case 90:
        return qRgb(0, 255, 0);
    case 150:
        return qRgb(255, 252, 0);
    case 255:
        return qRgb(255, 0, 0);
    }
    qFatal("no colour for reflectivity %d in the test's table", reflectivity);
}

using Pixel = std::pair<int, int>;

// Where a panel's square puts values: the larger span fills it, the smaller sits centred.
struct Square {
    // The bounds may be in any unit as long as A and B share it: the plan view passes coordinates,
    // the sensor's view radians.
    double lowA, highA, lowB, highB;

    double scale() const
    {
        // One scale serves both axes, so shapes are not stretched. When both spans are 0, as with
        // a single point, dividing would fail; any finite scale then does, because the offset
        // alone puts the value at 256, the middle.
        const double span = std::max(highA - lowA, highB - lowB);
        return span > 0 ? kPanel / span : kPanel;
    }
    // The second term is half of what the span leaves free. With x from -3 to 3 and y from -2 to 3
    // the scale is 512 / 6 = 85.33; x fills the panel, while y takes 426.67 pixels and starts at
    // 42.67. The point (3, 0) lands at a = 512 and b = 213.33. Both results grow with the value,
    // so callers mirror them where the picture runs the other way.
    double a(double value) const { return (value - lowA) * scale() + (kPanel - (highA - lowA) * scale()) / 2; }
    double b(double value) const { return (value - lowB) * scale() + (kPanel - (highB - lowB) * scale()) / 2; }
};

int clampPixel(double at)
{
    // The highest value of the larger span lands exactly on 512, one past the last pixel, and is
    // pulled back to 511.
    return std::clamp(static_cast<int>(std::floor(at)), 0, kPanel - 1);
}

// The plan view: each pixel's highest point; record values are thousandths.
std::map<Pixel, QRgb> expectedPlan(const QVector<TestPoint>& points)
{
    // The first point replaces all four start values. An empty list leaves them as they are, and
    // the result is an empty map.
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    for (const TestPoint& p : points) {
        minX = std::min(minX, double{p.x});
        maxX = std::max(maxX, double{p.x});
        minY = std::min(minY, double{p.y});
        maxY = std::max(maxY, double{p.y});
    }
    const Square square{minX, maxX, minY, maxY};
    std::map<Pixel, std::pair<float, QRgb>> top;
    for (const TestPoint& p : points) {
        // Image rows count downwards while y grows upwards, hence the mirrored row: b = 213.33
        // becomes row 511 - 213 = 298.
        const Pixel pixel{clampPixel(square.a(p.x)), kPanel - 1 - clampPixel(square.b(p.y))};
        auto found = top.find(pixel);
        // The strict comparison keeps the first of two points at equal height. The rows with a
        // blue and a red point at (1, 1, 1) depend on it, and it also makes repeats of the same
        // points harmless.
        if (found == top.end() || p.z > found->second.first)
            top[pixel] = {p.z, rampColour(p.reflectivity)};
    }
    std::map<Pixel, QRgb> colours;
    for (const auto& [pixel, point] : top)
        colours[pixel] = point.second;
    return colours;
}

// The sensor's view: azimuth to the left and elevation up, the window cut
// at the widest gap between the azimuths. Only the nearest and the farthest
// point's colours are known here; the others show as 0.
std::map<Pixel, QRgb> expectedSensorView(const QVector<TestPoint>& points)
{
    struct Direction {
        double azimuth, elevation, range;
    };
    std::vector<Direction> directions;
    for (const TestPoint& p : points) {
        // A point at the origin has no direction, so it is left out here although expectedPlan
        // keeps it.
        if (p.x == 0 && p.y == 0 && p.z == 0)
            continue;
        const double across = std::hypot(double{p.x}, double{p.y});
        directions.push_back({std::atan2(double{p.y}, double{p.x}), std::atan2(double{p.z}, across),
                              std::hypot(across, double{p.z})});
    }
    std::vector<double> sorted;
    sorted.reserve(directions.size());
    for (const Direction& d : directions)
        sorted.push_back(d.azimuth);
    std::sort(sorted.begin(), sorted.end());
    double cut = -kPi, widest = 0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // The last azimuth's neighbour is the first one a full turn later, so the gap across ±180°
        // is measured like the others. A single direction gets a gap of 360° and is cut opposite
        // itself.
        const double next = i + 1 < sorted.size() ? sorted[i + 1] : sorted[0] + 2 * kPi;
        if (next - sorted[i] > widest) {
            widest = next - sorted[i];
            cut = (sorted[i] + next) / 2;
        }
    }
    // Brings a cut found in the wrap-around gap back below 180°. For azimuths -63.4°, 0°, 45°, 90°
    // and 161.6° the widest gap runs from 161.6° to 296.6°; its middle, 229.1°, becomes -130.9°.
    if (cut >= kPi)
        cut -= 2 * kPi;
    // Narrower gaps are holes in the sample of a sensor that sees all round.
    if (widest < 10 * kPi / 180)
        cut = -kPi;
    double lowAz = 1e300, highAz = -1e300, lowEl = 1e300, highEl = -1e300, nearest = 1e300, farthest = 0;
    for (Direction& d : directions) {
        // Azimuths before the cut move up a full turn, which makes the window one unbroken span.
        // In the fan behind the sensor the cut is at 0°, so -170° becomes 190° and the window is
        // 170° to 190° instead of nearly the whole circle. The loop changes the stored directions,
        // and the pixel loop below relies on that.
        if (d.azimuth < cut)
            d.azimuth += 2 * kPi;
        lowAz = std::min(lowAz, d.azimuth);
        highAz = std::max(highAz, d.azimuth);
        lowEl = std::min(lowEl, d.elevation);
        highEl = std::max(highEl, d.elevation);
        nearest = std::min(nearest, d.range);
        farthest = std::max(farthest, d.range);
    }
    const Square square{lowAz, highAz, lowEl, highEl};
    std::map<Pixel, std::pair<double, QRgb>> best;
    for (const Direction& d : directions) {
        // The column is mirrored because a larger azimuth belongs further left, the row because
        // elevation grows upwards.
        const Pixel pixel{kPanel - 1 - clampPixel(square.a(d.azimuth)),
                          kPanel - 1 - clampPixel(square.b(d.elevation))};
        // Exact comparison works here because both limits are copies of ranges in this same list.
        // If all ranges are equal, the near colour wins. Real colours have an alpha of 0xff, so 0
        // cannot be mistaken for one.
        const QRgb colour = d.range == nearest ? kNear : d.range == farthest ? kFar : 0;
        auto found = best.find(pixel);
        // The nearer point hides the farther one, and at equal range the first stays. With (1, 1,
        // 0) and (4, 4, 0) in one direction, the ranges are 1.41 and 5.66 and the near colour
        // remains; the farthest point is then not in the map at all.
        if (found == best.end() || d.range < found->second.first)
            best[pixel] = {d.range, colour};
    }
    std::map<Pixel, QRgb> colours;
    for (const auto& [pixel, point] : best)
        colours[pixel] = point.second;
    return colours;
}

// The pixels of `area` that are neither background nor, unless `rings`, marker.
int backgroundPixelsMissing(const QImage& image, const QRect& area, bool rings = true)
{
    int drawn = 0;
    for (int row = 0; row < area.height(); ++row)
        for (int column = 0; column < area.width(); ++column) {
            const QRgb shown = image.pixel(area.left() + column, area.top() + row);
            if (shown != preview::kBackground && (rings || shown != preview::kMarker))
                ++drawn;
        }
    return drawn;
}

// Every expected pixel shows its colour within one pixel of where the test
// puts it, and nothing else in the panel is drawn.
void checkPanel(const QImage& image, const QRect& panel, const std::map<Pixel, QRgb>& expected, const char* name)
{
    // A failed check returns from this function alone, so the calling test goes on to its next
    // statement.
    for (const auto& [pixel, colour] : expected) {
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; ++dy)
            for (int dx = -1; dx <= 1 && !found; ++dx) {
                const QPoint at(panel.left() + pixel.first + dx, panel.top() + pixel.second + dy);
                // Neighbours outside the panel are skipped, so something drawn in the margin
                // cannot stand in for a point at the edge.
                if (!panel.contains(at))
                    continue;
                const QRgb shown = image.pixel(at);
                // Where the test does not know the colour, anything but background will do. That
                // includes the marker colour, so for such a pixel the count below is the stricter
                // check.
                found = colour == 0 ? shown != preview::kBackground : shown == colour;
            }
        QVERIFY2(found,
                 qPrintable(QStringLiteral("%1: no point of colour %2 at column %3, row %4")
                                .arg(QLatin1String(name))
                                .arg(colour, 8, 16, QLatin1Char('0'))
                                .arg(pixel.first)
                                .arg(pixel.second)));
    }
    // The position may be off by one pixel, but the number of drawn pixels must match exactly.
    // This catches stray points and also two expected pixels that were both satisfied by one drawn
    // pixel.
    QCOMPARE(backgroundPixelsMissing(image, panel, false), static_cast<int>(expected.size()));
    // A cloud of a few pixels is ringed, a larger one is not.
    const bool ringed = backgroundPixelsMissing(image, panel) > backgroundPixelsMissing(image, panel, false);
    // The two counts differ just by the marker pixels, so a larger first count means rings were
    // drawn. Six expected pixels must have rings, the 40 points all round the sensor must not.
    QCOMPARE(ringed, expected.size() <= 16);
}

// Whole packets of the points, repeated.
QVector<TestPoint> packetsOf(const QVector<TestPoint>& points)
{
    QVector<TestPoint> filled;
    // Fills 100 points by going round the list: six points give 16 full rounds and the first four
    // again. The list must not be empty, since its size is the divisor, and entries past the
    // hundredth would be dropped, though the expected pictures are computed from the full list.
    for (int i = 0; i < 100; ++i)
        filled.append(points[i % points.size()]);
    return filled;
}

// The environment for the converter, without a display or a preset Qt platform. Removing
// QT_QPA_PLATFORM matters because main sets it for this process and a child would otherwise
// inherit it, hiding how the converter copes on its own.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    return environment;
}

// What a converter run left behind. A status of -1 with empty err means it did not start, did not
// finish in time or crashed, so comparisons with a real exit code fail.
struct Run {
    int status = -1;
    QByteArray err;
};

// Runs the converter to its end and collects its exit code and error output; standard output is
// not looked at. The limit is two minutes, and a process still running then is killed when `cli`
// is destroyed.
Run convert(const QStringList& arguments, const QProcessEnvironment& environment = withoutDisplay())
{
    QProcess cli;
    cli.setProcessEnvironment(environment);
    cli.start(QStringLiteral(KDRTOLAS_CLI_PATH), arguments);
    Run run;
    if (!cli.waitForFinished(120000) || cli.exitStatus() != QProcess::NormalExit)
        return run;
    run.status = cli.exitCode();
    run.err = cli.readAllStandardError();
    return run;
}

// Takes the reflectivity as an int so that the tables below need no casts; it must lie within 0 to
// 255, as the narrowing would wrap other values.
TestPoint point(float x, float y, float z, int reflectivity)
{
    return TestPoint{x, y, z, static_cast<std::uint8_t>(reflectivity)};
}

// A recording of one frame of one packet.
bool writeOnePacket(const QString& path)
{
    RecordingWriter writer(1);
    writer.addFrame(1);
    return writer.writeTo(path);
}

// A point `range` metres from the sensor at azimuth `degrees`, level.
TestPoint around(double degrees, double range)
{
    const double a = degrees * kPi / 180;
    return point(static_cast<float>(range * std::cos(a)), static_cast<float>(range * std::sin(a)), 0, 90);
}

// The sample of a finished run that wrote these points' records.
void fillSample(PreviewSample& sample, const QVector<TestPoint>& points)
{
    // The buffer starts zeroed, so record fields not written below read as 0. The points'
    // reflectivity is not carried over: each record gets the same red value.
    std::vector<unsigned char> records(static_cast<std::size_t>(points.size()) * las::kPointRecordSize, 0);
    LasHeaderValues values;
    unsigned char* record = records.data();
    for (const TestPoint& p : points) {
        // Coordinates go into the records as whole thousandths, cut towards zero. The largest used
        // here, 2e6, becomes 2,000,000,000, which still fits below the qint32 limit of
        // 2,147,483,647; coordinates much larger would overflow the cast.
        const auto x = static_cast<qint32>(double{p.x} * 1000), y = static_cast<qint32>(double{p.y} * 1000),
                   z = static_cast<qint32>(double{p.z} * 1000);
        qToLittleEndian(x, record + las::kRecordXField);
        qToLittleEndian(y, record + las::kRecordYField);
        qToLittleEndian(z, record + las::kRecordZField);
        qToLittleEndian(quint16{255}, record + las::kRecordRedField);
        // The extents are widened with the same integers that go into the record, so the header
        // values handed to finish() agree with the records.
        values.extents.widen(x, y, z);
        record += las::kPointRecordSize;
    }
    values.pointCount = static_cast<std::uint32_t>(points.size());
    // The records go in first; finish() then gets the totals for the whole run.
    sample.add(records.data(), points.size());
    sample.finish(values);
}

} // namespace

class TestPreview : public QObject {
    Q_OBJECT

private slots:
    void pointsInPlace_data();
    void pointsInPlace();
    void emptyCloud();
    void labels_data();
    void labels();
    void pictureCannotBeWritten();
    void missingFont_data();
    void missingFont();
    void picturePath_data();
    void picturePath();
    void pngReadsBack_data();
    void pngReadsBack();
    void movingPoints_data();
    void movingPoints();
};

void TestPreview::pointsInPlace_data()
{
    QTest::addColumn<QVector<TestPoint>>("points");

    // Azimuths 0°, 90°, 162°, −63° and 45° twice: the widest gap lies behind the sensor.
    QTest::newRow("points round the sensor, two above each other")
        << QVector<TestPoint>{point(3, 0, 0, 0),        point(0, 3, 0.5f, 30), point(-3, 1, 1, 90),
                              point(1, -2, -0.5f, 150), point(1, 1, 1, 255),   point(1, 1, -1, 0)};
    // Azimuths 170°, 175°, 180° and −170°: the window runs across ±180°.
    QTest::newRow("a fan behind the sensor")
        << QVector<TestPoint>{point(-4.924f, 0.868f, 0, 30), point(-5, 0, 0, 90), point(-4.924f, -0.868f, 0, 150),
                              point(-4.981f, 0.436f, 0.5f, 255)};
    QVector<TestPoint> allRound;
    // Azimuths from 4.5° to 355.5° in steps of 9°, just under the 10° that expectedSensorView
    // needs to treat a gap as the edge of the window. Heights cycle through 0 to 1 in quarters,
    // and the two colours alternate.
    for (int k = 0; k < 40; ++k) {
        const double azimuth = (4.5 + 9 * k) * kPi / 180;
        allRound.append(point(static_cast<float>(6 * std::cos(azimuth)), static_cast<float>(6 * std::sin(azimuth)),
                              static_cast<float>(k % 5) / 4, k % 2 ? 30 : 150));
    }
    // Gaps of 9° only: the window starts behind the sensor.
    QTest::newRow("points all round the sensor") << allRound;
    QTest::newRow("a point at the origin shows in the plan only")
        << QVector<TestPoint>{point(0, 0, 0, 255), point(2, 1, 0, 0), point(-1, -2, 1, 90)};
    QTest::newRow("one point, in the middle of both panels")
        << QVector<TestPoint>{point(1.5f, -2.25f, 0.0005f, 150)};
    // Of two at one height in one pixel, the one recorded first shows; the
    // packets end with the other one.
    QTest::newRow("two at one height, the blue one first")
        << QVector<TestPoint>{point(1, 1, 1, 0), point(1, 1, 1, 255), point(-2, 3, 0, 90), point(2, -1, 0, 30)};
    QTest::newRow("two at one height, the red one first")
        << QVector<TestPoint>{point(1, 1, 1, 255), point(1, 1, 1, 0), point(-2, 3, 0, 90), point(2, -1, 0, 30)};
    QTest::newRow("the nearer of two in one direction")
        << QVector<TestPoint>{point(1, 1, 0, 0), point(4, 4, 0, 255), point(-2, 1, 0.5f, 90)};
}

void TestPreview::pointsInPlace()
{
    QFETCH(QVector<TestPoint>, points);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RecordingWriter writer(1);
    writer.addFrame(packetsOf(points));
    const QString source = dir.filePath(QStringLiteral("rec.kdr"));
    QVERIFY(writer.writeTo(source));
    const Run run = convert({QStringLiteral("--preview"), source, dir.filePath(QStringLiteral("cloud.las"))});
    QCOMPARE(run.status, 0);

    const QString picturePath = dir.filePath(QStringLiteral("cloud.png"));
    QFile file(picturePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // 26 bytes reach just far enough: 8 of signature, 4 of chunk length, 4 of chunk type, then
    // width and height with 4 each, which puts the bit depth at offset 24 and the colour type at
    // 25.
    const QByteArray head = file.read(26);
    // An 8-bit RGB PNG file: signature, then the IHDR chunk.
    QCOMPARE(head.left(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    QCOMPARE(head.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(static_cast<int>(head[24]), 8);
    QCOMPARE(static_cast<int>(head[25]), 2);

    const QImage image(picturePath, "PNG");
    QVERIFY(!image.isNull());
    const preview::Layout layout = preview::layout();
    QCOMPARE(image.size(), layout.size);
    QVERIFY(std::max(image.width(), image.height()) >= 1024);
    QVERIFY(
        image.text(QStringLiteral("Description")).startsWith(QStringLiteral("cloud.las: %1 points; x ").arg(100)));
    // The expected pixels come from the short list, not from the 100 recorded points: repeats fall
    // on the same pixels and change no colour.
    checkPanel(image, layout.planPanel, expectedPlan(points), "plan view");
    checkPanel(image, layout.sensorPanel, expectedSensorView(points), "sensor's view");
}

// The picture of a cloud without points says so in both panels and in its
// caption, and shows no point.
void TestPreview::emptyCloud()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("rec.kdr"));
    QVERIFY(RecordingWriter(1).writeTo(source));
    // An empty recording is no error: the run must end with status 0 and still write a picture.
    const Run run = convert({QStringLiteral("--preview"), source, dir.filePath(QStringLiteral("empty.las"))});
    QCOMPARE(run.status, 0);

    const QImage image(dir.filePath(QStringLiteral("empty.png")), "PNG");
    QVERIFY(!image.isNull());
    const preview::Layout layout = preview::layout();
    QCOMPARE(image.size(), layout.size);
    QCOMPARE(image.text(QStringLiteral("Description")), QStringLiteral("empty.las: 0 points, the cloud is empty"));
    for (const QRect& panel : {layout.planPanel, layout.sensorPanel}) {
        // Text across the middle of the panel, nothing elsewhere.
        const QRect middle(panel.left(), panel.center().y() - 12, panel.width(), 24);
        QVERIFY(backgroundPixelsMissing(image, middle) > 20);
        // Equal counts for the strip and for the whole panel mean that all drawn pixels lie inside
        // the strip.
        QCOMPARE(backgroundPixelsMissing(image, panel), backgroundPixelsMissing(image, middle));
    }
}

// The texts beneath the panels never overlap each other or the range key,
// whatever their length, and the sensor's view gives its window as it is.
void TestPreview::labels_data()
{
    QTest::addColumn<QVector<TestPoint>>("points");
    QTest::addColumn<QString>("azimuths");

    // The azimuths are 45°, 100°, 180°, -100° and -45°. The widest gap is the 90° in front, from
    // -45° to 45°, so the window starts at 45° and runs through 180° to -45°. The huge coordinates
    // also make the texts long.
    QTest::newRow("coordinates of 2e6, round the back")
        << QVector<TestPoint>{point(2e6f, 2e6f, 10, 90), around(100, 2e6), around(180, 2e6), around(260, 2e6),
                              point(2e6f, -2e6f, -10, 90)}
        << QStringLiteral("azimuth 45.0\u00b0 to -45.0\u00b0 through 180\u00b0, ");
    QTest::newRow("a sensor looking backwards")
        << QVector<TestPoint>{around(151.4, 5), around(170, 6), around(190, 7), around(208.6, 5)}
        << QStringLiteral("azimuth 151.4\u00b0 to -151.4\u00b0 through 180\u00b0, ");
    QTest::newRow("a sensor looking forwards") << QVector<TestPoint>{around(-30, 5), around(0, 6), around(30, 7)}
                                               << QStringLiteral("azimuth -30.0\u00b0 to 30.0\u00b0, ");
    QVector<TestPoint> allRound;
    for (int k = 0; k < 40; ++k)
        allRound.append(around(4.5 + 9 * k, 6));
    // The gaps of 9° are too narrow to cut at, so the window begins at -180° and its ends are the
    // outermost azimuths, -175.5° and 175.5°, without a "through 180°".
    QTest::newRow("all round") << allRound << QStringLiteral("azimuth -175.5\u00b0 to 175.5\u00b0, ");
}

void TestPreview::labels()
{
    QFETCH(QVector<TestPoint>, points);
    QFETCH(QString, azimuths);

    PreviewSample sample;
    // Drawing from a hand-filled sample in this process gives access to the label rectangles,
    // which cannot be read back from a PNG file.
    fillSample(sample, points);
    preview::Picture picture;
    picture.draw(sample, QStringLiteral("a-rather-long-name-of-a-cloud.las"));
    const std::vector<preview::Picture::Label>& labels = picture.labels();
    QVERIFY(labels.size() >= 5);
    const QRect whole(QPoint(0, 0), preview::layout().size);
    const preview::Layout layout = preview::layout();
    for (std::size_t i = 0; i < labels.size(); ++i) {
        const QRect& rect = labels[i].rect;
        QVERIFY2(whole.contains(rect), qPrintable(labels[i].text));
        QVERIFY2(!rect.intersects(layout.planPanel) && !rect.intersects(layout.sensorPanel),
                 qPrintable(labels[i].text));
        QVERIFY2(!rect.intersects(picture.rangeKey()), qPrintable(labels[i].text));
        // Starting at i + 1 compares each pair once and spares a label the comparison with itself.
        for (std::size_t j = i + 1; j < labels.size(); ++j)
            QVERIFY2(!rect.intersects(labels[j].rect),
                     qPrintable(QStringLiteral("'%1' and '%2'").arg(labels[i].text, labels[j].text)));
    }
    QVERIFY(whole.contains(picture.rangeKey()));
    const auto window = std::find_if(labels.begin(), labels.end(), [](const preview::Picture::Label& label) {
        return label.text.startsWith(QStringLiteral("azimuth "));
    });
    QVERIFY(window != labels.end());
    // Compares just the beginning, because the label carries on after the azimuths.
    QVERIFY2(window->text.startsWith(azimuths), qPrintable(window->text));
}

void TestPreview::pictureCannotBeWritten()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("rec.kdr"));
    QVERIFY(writeOnePacket(source));
    const QString target = dir.filePath(QStringLiteral("out.las"));
    // Room for the LAS file (2,827 bytes) but not for the picture: the
    // converter inherits the limit and SIGXFSZ ignored, so its write of the
    // picture fails with EFBIG once the conversion has finished.
    Run run;
    {
        const FileSizeLimit limit(16 * 1024);
        QVERIFY(limit.isSet());
        run = convert({QStringLiteral("-q"), QStringLiteral("--preview"), source, target});
    }
    QCOMPARE(run.status, 2);
    QCOMPARE(QString::fromLocal8Bit(run.err),
             QStringLiteral("kdrtolas-cli: cannot write the picture '%1': %2\n")
                 .arg(dir.filePath(QStringLiteral("out.png")), QString::fromLocal8Bit(std::strerror(EFBIG))));
    // Nothing of the picture is left beside the target.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"out.las", "rec.kdr"}));
    // The conversion itself is complete.
    QFile las(target);
    QVERIFY(las.open(QIODevice::ReadOnly));
    QCOMPARE(las.size(), qint64{227 + 100 * 26});
    QCOMPARE(las.read(4), QByteArray("LASF"));
}

// Without a font the picture is drawn without text, and a warning line says
// so once, also in a quiet run.
void TestPreview::missingFont_data()
{
    QTest::addColumn<bool>("fonts");
    QTest::addColumn<bool>("batch");

    QTest::newRow("no font, one run") << false << false;
    QTest::newRow("no font, a batch") << false << true;
    QTest::newRow("the system's fonts") << true << false;
}

void TestPreview::missingFont()
{
    QFETCH(bool, fonts);
    QFETCH(bool, batch);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("rec.kdr"));
    QVERIFY(writeOnePacket(source));
    QProcessEnvironment environment = withoutDisplay();
    if (!fonts) {
        // A font configuration that names no font folder.
        QFile config(dir.filePath(QStringLiteral("fonts.conf")));
        // The cache folder lies in the temporary folder too, so the run leaves the user's own font
        // cache alone.
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("<?xml version=\"1.0\"?>\n<fontconfig><cachedir>%1</cachedir></fontconfig>\n")
                         .arg(dir.filePath(QStringLiteral("cache")))
                         .toUtf8());
        // Closing writes out the buffered text before the converter reads the file.
        config.close();
        environment.insert(QStringLiteral("FONTCONFIG_FILE"), config.fileName());
    }
    QStringList arguments{QStringLiteral("-q"), QStringLiteral("--preview")};
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("out")));
    if (batch)
        arguments << QStringLiteral("-o") << dir.filePath(QStringLiteral("out")) << source;
    else
        arguments << source << dir.filePath(QStringLiteral("out/rec.las"));
    // Both forms of the command line must end in out/rec.las and out/rec.png, so the checks below
    // serve either.
    const Run run = convert(arguments, environment);
    QCOMPARE(run.status, 0);
    const QByteArray warning(
        "kdrtolas-cli: warning: no font can be loaded, so --preview draws its pictures without "
        "text (the package fonts-dejavu-core has one)\n");
    // The whole error output is compared, so a second warning or any other line fails the test, as
    // does a warning when fonts are there.
    QCOMPARE(run.err, fonts ? QByteArray() : warning);
    const QImage image(dir.filePath(QStringLiteral("out/rec.png")), "PNG");
    QVERIFY(!image.isNull());
    // The title above the plan view is text; without a font it is nothing,
    // or boxes.
    const QRect title(preview::layout().planPanel.left(), 0, preview::kPanelSize,
                      preview::layout().planPanel.top() - 2);
    if (fonts)
        QVERIFY(backgroundPixelsMissing(image, title) > 0);
}

void TestPreview::picturePath_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("picture");

    QTest::newRow("extension replaced") << "out.las"
                                        << "out.png";
    QTest::newRow("LAZ") << "/data/scan.laz"
                         << "/data/scan.png";
    QTest::newRow("last extension only") << "a.b.las"
                                         << "a.b.png";
    QTest::newRow("no extension") << "out"
                                  << "out.png";
    // The extension is looked for in the last part of the path. Cutting at the last dot of the
    // whole path would turn this into "run.png", in another folder.
    QTest::newRow("dot in a folder name only") << "run.1/out"
                                               << "run.1/out.png";
    // A leading dot belongs to the name and starts no extension, so ".png" is added instead of
    // replacing ".las".
    QTest::newRow("name that starts with a dot") << "dir/.las"
                                                 << "dir/.las.png";
}

void TestPreview::picturePath()
{
    QFETCH(QString, target);
    QFETCH(QString, picture);
    QCOMPARE(preview::pathFor(target), picture);
}

// The writer compresses bands of rows apart and joins them into one stream:
// images with fewer rows than bands, rows that do not split evenly, and
// noise beside flat runs must read back pixel for pixel, texts included.
void TestPreview::pngReadsBack_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("one pixel") << QSize(1, 1);
    QTest::newRow("fewer rows than bands") << QSize(5, 3);
    QTest::newRow("rows that do not split evenly") << QSize(31, 9);
    QTest::newRow("one row") << QSize(700, 1);
    QTest::newRow("the size of a preview") << preview::layout().size;
}

void TestPreview::pngReadsBack()
{
    QFETCH(QSize, size);
    QImage image(size, QImage::Format_RGB888);
    // A fixed start value gives the same noise in each run, so a failure can be repeated. The
    // unsigned arithmetic wraps at 32 bits by definition.
    std::uint32_t state = 12345;
    for (int y = 0; y < size.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < 3 * size.width(); ++x) {
            // x counts bytes, so x / 3 is the pixel. One pixel in seven along a row is noise,
            // shifted by one from row to row; the others have the bytes 24, 25 and 26. The
            // generator steps on for each byte, used or not.
            state = state * 1664525u + 1013904223u;
            // A noisy stripe across a flat background.
            row[x] = (x / 3 + y) % 7 == 0 ? static_cast<uchar>(state >> 24) : static_cast<uchar>(0x18 + x % 3);
        }
    }
    image.setText(QStringLiteral("Description"),
                  QStringLiteral("%1 by %2, \u00b0").arg(size.width()).arg(size.height()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("p.png"));
    QString error;
    QVERIFY2(writePng(image, path, error), qPrintable(error));

    const QImage back(path, "PNG");
    QCOMPARE(back.size(), size);
    QCOMPARE(back.text(QStringLiteral("Description")), image.text(QStringLiteral("Description")));
    // The reader may pick another pixel format than the one written, so the image is brought back
    // to three bytes a pixel before bytes are compared.
    const QImage rgb = back.convertToFormat(QImage::Format_RGB888);
    // Rows are compared one by one over their pixel bytes alone. QImage pads rows to a multiple of
    // four bytes, so a row 5 pixels wide has 15 bytes that count and one that does not.
    for (int y = 0; y < size.height(); ++y)
        QVERIFY2(std::equal(rgb.constScanLine(y), rgb.constScanLine(y) + 3 * size.width(), image.constScanLine(y)),
                 qPrintable(QStringLiteral("row %1 differs").arg(y)));
}

void TestPreview::movingPoints_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("mode");
    // What the caption ends with; empty for nothing drawn over the cloud.
    QTest::addColumn<QString>("note");

    QTest::newRow("withheld") << 40 << QStringLiteral("withhold") << QStringLiteral("withheld");
    QTest::newRow("left out") << 40 << QStringLiteral("drop") << QStringLiteral("left out");
    QTest::newRow("one frame: nothing told") << 1 << QStringLiteral("drop") << QString();
}

// The points --moving takes out are drawn over the cloud in a colour of their
// own, in both panels, where the cloud's own points are drawn.
void TestPreview::movingPoints()
{
    QFETCH(int, frames);
    QFETCH(QString, mode);
    QFETCH(QString, note);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("walkers.kdr"));
    QCOMPARE(QProcess::execute(QStringLiteral(KDRTOLAS_SYNTH_PATH),
                               {QStringLiteral("--frames"), QString::number(frames), QStringLiteral("--packets"),
                                QStringLiteral("20"), QStringLiteral("--walkers"), QStringLiteral("3"), source}),
             0);
    // The plain picture, which withheld points are drawn over.
    const bool withheld = mode == QLatin1String("withhold");
    if (withheld)
        QCOMPARE(convert({QStringLiteral("--preview"), source, dir.filePath(QStringLiteral("plain.las"))}).status,
                 0);
    const Run run = convert({QStringLiteral("--moving"), mode, QStringLiteral("--preview"), source,
                             dir.filePath(QStringLiteral("cloud.las"))});
    QCOMPARE(run.status, 0);
    const QImage plain = withheld ? QImage(dir.filePath(QStringLiteral("plain.png")), "PNG") : QImage();
    const QImage image(dir.filePath(QStringLiteral("cloud.png")), "PNG");
    QVERIFY(!image.isNull() && (!withheld || !plain.isNull()));

    const preview::Layout layout = preview::layout();
    for (const QRect& panel : {layout.planPanel, layout.sensorPanel}) {
        int magenta = 0;
        for (int y = panel.top(); y <= panel.bottom(); ++y) {
            for (int x = panel.left(); x <= panel.right(); ++x) {
                const QRgb pixel = image.pixel(x, y) | 0xff000000;
                // Withheld points stay in the cloud: the picture is the plain one with them drawn over it.
                if (pixel == preview::kMoving)
                    ++magenta;
                else if (withheld)
                    VERIFY_EACH(pixel == (plain.pixel(x, y) | 0xff000000),
                                QStringLiteral("pixel %1,%2 differs from the plain picture's").arg(x).arg(y));
            }
        }
        QCOMPARE(magenta > 0, !note.isEmpty());
    }
    const QString caption = image.text(QStringLiteral("Description"));
    if (note.isEmpty()) {
        QVERIFY2(!caption.contains(QStringLiteral("moving")), qPrintable(caption));
        return;
    }
    const QRegularExpression said(QStringLiteral("--moving: (\\d+) points of moving objects"));
    const QRegularExpressionMatch match = said.match(QString::fromUtf8(run.err));
    QVERIFY2(match.hasMatch(), run.err.constData());
    QVERIFY2(caption.endsWith(QStringLiteral("; %1 moving points %2 (magenta)").arg(match.captured(1), note)),
             qPrintable(caption));
}

// The pictures drawn here need fonts, off screen as the converter draws them.
int main(int argc, char** argv)
{
    // Must come before the application object, whose constructor picks the platform plugin. The
    // converter does not see this setting, since withoutDisplay removes it.
    qputenv("QT_QPA_PLATFORM", "minimal:enable_fonts");
    QGuiApplication application(argc, argv);
    TestPreview test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_preview.moc"
