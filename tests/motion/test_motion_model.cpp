/*
 * Tests how the motion model decides that a point belongs to something passing through rather than
 * to the scene. Two tests build packets in memory and drive the model by hand: study frames in
 * ascending order, finish the study, then ask about single points or mark runs of points. The
 * third runs a generator program, lets markRecording do both passes over the file it wrote, and
 * compares the flags with a truth file holding one byte per point. Data rows carry the inputs and
 * the expected answers or the percentage limits.
 */
#include "KdrFormat.h"
#include "LittleEndian.h"
#include "RecordingReader.h"
#include "motion/MarkRecording.h"
#include "motion/MotionModel.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Point {
    float x, y, z;
};

// Packets of 100 points with a zero header, as a recording holds them.
std::vector<unsigned char> packetsOf(const std::vector<Point>& points)
{
    // Rounds up, so a partly filled last packet is still allocated whole; its unused points stay
    // zero, which reads as no return. No points give no packets.
    const std::size_t packets = (points.size() + kdr::kPointsPerPacket - 1) / kdr::kPointsPerPacket;
    std::vector<unsigned char> bytes(packets * kdr::kPacketSize, 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The packet number picks the packet, and the remainder the place behind its header: with
        // 100 points to a packet, point 250 is place 50 of packet 2.
        unsigned char* at = bytes.data() + i / kdr::kPointsPerPacket * kdr::kPacketSize + kdr::kPacketHeaderSize
            + i % kdr::kPointsPerPacket * kdr::kPointSize;
        // Only the three coordinates are written, 12 bytes from the start of the point; anything
        // else in the point keeps its zero.
        le::storeF32(at, points[i].x);
        le::storeF32(at + 4, points[i].y);
        le::storeF32(at + 8, points[i].z);
    }
    return bytes;
}

// A patch of directions round +x, 0.2 rad wide, at `range`.
std::vector<Point> patchAt(float range)
{
    // Always 400 points, 20 azimuths by 20 elevations from -0.1 to 0.09 rad, which fills four
    // packets. The tests pass 400 as a literal, so the two must change together. Elevation runs
    // fastest, so consecutive points are mostly neighbours 0.01 rad apart.
    std::vector<Point> points;
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j) {
            const float a = -0.1f + 0.01f * static_cast<float>(i);
            const float e = -0.1f + 0.01f * static_cast<float>(j);
            points.push_back(
                {range * std::cos(e) * std::cos(a), range * std::cos(e) * std::sin(a), range * std::sin(e)});
        }
    }
    return points;
}

// Sets the grid for the hand-made patches only; scenes() builds its models with the default
// parameters.
motion::MotionParameters handParameters()
{
    motion::MotionParameters p;
    p.cellsPerSide = 90;
    return p;
}

} // namespace

class MotionModelTest : public QObject {
    Q_OBJECT

private slots:
    void rule_data();
    void rule();
    void markingIgnoresWherePacketsAreCut();
    void scenes_data();
    void scenes();
};

// Each row is one history of the patch and one range asked about along +x. With changeAt 0 the
// first range is never used, as no frame number is below 0.
void MotionModelTest::rule_data()
{
    QTest::addColumn<int>("frames");
    // The range of the patch up to the change, and after it.
    QTest::addColumn<float>("rangeBefore");
    QTest::addColumn<float>("rangeAfter");
    // The frame from which the patch is at rangeAfter.
    QTest::addColumn<int>("changeAt");
    QTest::addColumn<float>("askedRange");
    QTest::addColumn<bool>("transient");

    QTest::newRow("static wall, a point on it") << 40 << 10.0f << 10.0f << 0 << 10.0f << false;
    // 9.86 m is 0.14 m in front of the wall and is kept, while the next row's 9.6 m is 0.4 m in
    // front and is flagged: the two rows bracket the tolerance at 10 m.
    QTest::newRow("static wall, within the tolerance") << 40 << 10.0f << 10.0f << 0 << 9.86f << false;
    QTest::newRow("static wall, clearly in front") << 40 << 10.0f << 10.0f << 0 << 9.6f << true;
    QTest::newRow("static wall, behind it") << 40 << 10.0f << 10.0f << 0 << 12.0f << false;
    // The patch is at 5 m in frames 16 to 39, so the nearer surface counts as part of the scene
    // although the wall was seen first.
    QTest::newRow("object that stops and stays") << 40 << 10.0f << 5.0f << 16 << 5.0f << false;
    QTest::newRow("object that stays, the wall behind") << 40 << 10.0f << 5.0f << 16 << 10.0f << false;
    QTest::newRow("object that leaves") << 40 << 5.0f << 10.0f << 16 << 5.0f << true;
    // Only frames 36 to 39 of 40 see the wall behind, against 24 frames in the row above, and that
    // is too little to call the object gone.
    QTest::newRow("object that leaves within the last quarter") << 40 << 5.0f << 10.0f << 36 << 5.0f << false;
    QTest::newRow("passer-by in the last frame, in front of the wall")
        << 40 << 10.0f << 10.0f << 0 << 5.0f << true;
    // The object leaves here too, but five frames are below the eight that canTell() needs, so the
    // answer must stay false.
    QTest::newRow("too few frames to tell") << 5 << 5.0f << 10.0f << 2 << 5.0f << false;
}

void MotionModelTest::rule()
{
    QFETCH(int, frames);
    QFETCH(float, rangeBefore);
    QFETCH(float, rangeAfter);
    QFETCH(int, changeAt);
    QFETCH(float, askedRange);
    QFETCH(bool, transient);

    const std::vector<unsigned char> before = packetsOf(patchAt(rangeBefore));
    const std::vector<unsigned char> after = packetsOf(patchAt(rangeAfter));
    const std::vector<unsigned char> passer = packetsOf(patchAt(3.0f));
    motion::MotionModel model(frames, qint64{frames} * 400, handParameters());
    // The model names the first frame it wants studied; the frames before it are not fed in.
    for (int f = static_cast<int>(model.firstStudiedFrame()); f < frames; ++f) {
        const bool lastFrame = f == frames - 1;
        // Comparing with a QByteArray compares the text, not the pointers. The string must match
        // the row's name in rule_data(), or the last frame would show the plain wall.
        const std::vector<unsigned char>& packets = lastFrame
                && QTest::currentDataTag() == QByteArray("passer-by in the last frame, in front of the wall")
            ? passer
            : (f < changeAt ? before : after);
        // The last two arguments are the first point, counted from the start of the given packets,
        // and the number of points.
        model.studyPackets(f, packets.data(), 0, 400);
    }
    model.finishStudy();
    QCOMPARE(model.canTell(), frames >= 8);
    QCOMPARE(model.isTransient(askedRange, 0.0f, 0.0f), transient);
    // The same range turned 0.05 rad in azimuth, still inside the patch, so the answer must not
    // depend on looking exactly along +x.
    QCOMPARE(model.isTransient(askedRange * std::cos(0.05f), askedRange * std::sin(0.05f), 0.0f), transient);
    // Directions never seen, and points that are no returns or no numbers, are never transient.
    QVERIFY(!model.isTransient(0.0f, askedRange, 0.0f));
    QVERIFY(!model.isTransient(0.0f, 0.0f, 0.0f));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    QVERIFY(!model.isTransient(nan, 0.0f, 0.0f));
    QVERIFY(!model.isTransient(inf, 0.0f, 0.0f));
    // Both coordinates are finite, but their squares add up to about 1.8e77, far beyond the
    // largest float of about 3.4e38.
    QVERIFY(!model.isTransient(3e38f, 3e38f, 0.0f));
}

// The pass may stage a packet's points in more than one run; the flags of
// each run must be those of the whole.
void MotionModelTest::markingIgnoresWherePacketsAreCut()
{
    const std::vector<unsigned char> wall = packetsOf(patchAt(10.0f));
    // Every fifth point clearly in front of the wall; the one after it at a
    // range the rule alone keeps, but close enough to the first to go with it.
    std::vector<Point> mixed = patchAt(10.0f);
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        // Points 0, 5, 10 and so on land at 9.8 m, points 1, 6, 11 at 9.9 m, and the rest stay on
        // the wall at 10 m.
        const float scale = i % 5 == 0 ? 0.98f : (i % 5 == 1 ? 0.99f : 1.0f);
        mixed[i] = {mixed[i].x * scale, mixed[i].y * scale, mixed[i].z * scale};
    }
    const std::vector<unsigned char> packets = packetsOf(mixed);
    motion::MotionModel model(20, 8000, handParameters());
    for (int f = 0; f < 20; ++f)
        model.studyPackets(f, wall.data(), 0, 400);
    model.finishStudy();

    std::vector<unsigned char> whole(400);
    const qint64 transient = model.markPackets(packets.data(), 0, 400, whole.data());
    // 80 of the 400 points are in front of the wall and 80 more go with them. Point 7, checked
    // next, has remainder 2, lies on the wall and must stay unflagged.
    QCOMPARE(transient, qint64{160});
    QCOMPARE(whole[7], static_cast<unsigned char>(0));
    // The cuts fall inside packets, on the border at 100 and to either side of it. Cuts 1, 101 and
    // 251 part a point in front from the one that goes with it, so the second run starts with a
    // point whose flag depends on its predecessor.
    for (const int cut : {1, 37, 99, 100, 101, 251, 399}) {
        std::vector<unsigned char> pieces(400);
        // The pointer goes to the start of the packet holding the cut, and the remainder is passed
        // as the first point: a cut at 251 gives packet 2, point 51 and the 149 points left.
        const unsigned char* second = packets.data() + cut / kdr::kPointsPerPacket * kdr::kPacketSize;
        model.markPackets(packets.data(), 0, cut, pieces.data());
        model.markPackets(second, cut % kdr::kPointsPerPacket, 400 - cut, pieces.data() + cut);
        QVERIFY2(pieces == whole, qPrintable(QStringLiteral("cut at %1").arg(cut)));
    }
}

void MotionModelTest::scenes_data()
{
    QTest::addColumn<QStringList>("synthOptions");
    QTest::addColumn<bool>("canTell");
    // Per cent of the moving objects' points flagged, at least; of the static
    // points, at most; of the objects that stopped where they stay, at most.
    QTest::addColumn<double>("minMoving");
    // A limit of 0.0 allows not one flagged point; 0.05 allows 5 in 10,000.
    QTest::addColumn<double>("maxStatic");
    QTest::addColumn<double>("maxStayed");

    const QString frames = QStringLiteral("--frames");
    // Noise, object edges and surfaces at grazing angles are no motion: nothing is flagged.
    QTest::newRow("no motion") << QStringList{frames, QStringLiteral("400")} << true << 0.0 << 0.0 << 0.0;
    // Few returns per cell and slice: the floor behind the corner of a box is seen in some slices only.
    for (const char* length : {"100", "150", "200"})
        QTest::newRow(qPrintable(QStringLiteral("no motion, %1 frames").arg(QLatin1String(length))))
            << QStringList{frames, QLatin1String(length)} << true << 0.0 << 0.0 << 0.0;
    QTest::newRow("no motion, larger packets") << QStringList{frames,
                                                              QStringLiteral("300"),
                                                              QStringLiteral("--packets"),
                                                              QStringLiteral("300"),
                                                              QStringLiteral("--seed"),
                                                              QStringLiteral("3")}
                                               << true << 0.0 << 0.0 << 0.0;
    QTest::newRow("one walker") << QStringList{frames, QStringLiteral("600"), QStringLiteral("--walkers"),
                                               QStringLiteral("1")}
                                << true << 98.5 << 0.05 << 0.0;
    QTest::newRow("several crossing") << QStringList{frames, QStringLiteral("600"), QStringLiteral("--walkers"),
                                                     QStringLiteral("4")}
                                      << true << 99.5 << 0.1 << 0.0;
    QTest::newRow("one that stops and stays")
        << QStringList{frames, QStringLiteral("400"), QStringLiteral("--stopper")} << true << 93.0 << 0.05 << 0.5;
    QTest::newRow("one there at the start that leaves")
        << QStringList{frames, QStringLiteral("400"), QStringLiteral("--leaver")} << true << 99.5 << 0.05 << 0.0;
    QTest::newRow("a walker close to a wall")
        << QStringList{frames, QStringLiteral("600"), QStringLiteral("--wall-walker")} << true << 98.0 << 0.05
        << 0.0;
    // Walkers in front of directions that return nothing cannot be told.
    QTest::newRow("points at the maximum range") << QStringList{frames,
                                                                QStringLiteral("400"),
                                                                QStringLiteral("--walkers"),
                                                                QStringLiteral("2"),
                                                                QStringLiteral("--max-range"),
                                                                QStringLiteral("11")}
                                                 << true << 70.0 << 0.05 << 0.0;
    QTest::newRow("a door") << QStringList{frames, QStringLiteral("400"), QStringLiteral("--door")} << true << 55.0
                            << 0.05 << 0.5;
    QTest::newRow("one frame") << QStringList{frames, QStringLiteral("1"), QStringLiteral("--walkers"),
                                              QStringLiteral("3")}
                               << false << 0.0 << 0.0 << 0.0;
}

void MotionModelTest::scenes()
{
    QFETCH(QStringList, synthOptions);
    QFETCH(bool, canTell);
    QFETCH(double, minMoving);
    QFETCH(double, maxStatic);
    QFETCH(double, maxStayed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString recordingPath = dir.filePath(QStringLiteral("scene.kdr"));
    const QString truthPath = dir.filePath(QStringLiteral("scene.truth"));
    // The options of the row come first, then the truth file and the recording. execute() returns
    // a negative number if the program cannot start or crashes, so that fails here as well.
    QCOMPARE(QProcess::execute(QStringLiteral(KDRTOLAS_SYNTH_PATH),
                               synthOptions + QStringList{QStringLiteral("--truth"), truthPath, recordingPath}),
             0);
    QFile recording(recordingPath);
    QFile truthFile(truthPath);
    QVERIFY(recording.open(QIODevice::ReadOnly));
    QVERIFY(truthFile.open(QIODevice::ReadOnly));
    const QByteArray truth = truthFile.readAll();
    qint32 deviceCount = 0;
    QList<DeviceRecord> devices;
    QVector<FrameIndexEntry> frames;
    QCOMPARE(readRecordingIndex(recording, deviceCount, devices, frames), IndexResult::Indexed);

    // The truth holds one byte per point, so its size serves as the point count. canTell() is
    // asked before anything has been studied.
    motion::MotionModel model(frames.size(), truth.size());
    QCOMPARE(model.canTell(), canTell);
    qint64 at = 0;
    qint64 total[3] = {};
    qint64 flagged[3] = {};
    // The position runs on across the callbacks, so the flags must arrive in the order of the
    // recording, without gaps; the count is checked afterwards.
    QVERIFY(motion::markRecording(recording, frames, model, [&](const unsigned char* flags, qint64 count) {
        for (qint64 i = 0; i < count; ++i, ++at) {
            // The truth byte is used as an index: 0 is static, 1 moving, 2 an object where it
            // stayed. The flags are 0 or 1, so adding them up counts the flagged points.
            const int kind = static_cast<unsigned char>(truth[static_cast<int>(at)]);
            ++total[kind];
            flagged[kind] += flags[i];
        }
    }));
    QCOMPARE(at, static_cast<qint64>(truth.size()));
    const auto share = [](qint64 part, qint64 whole) {
        // A scene without points of a kind yields 0, which passes the rows whose minimum is 0 but
        // fails a row that expects moving points.
        return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
    };
    const double moving = share(flagged[1], total[1]);
    const double still = share(flagged[0], total[0]);
    const double stayed = share(flagged[2], total[2]);
    qInfo("%s: moving %.3f%% of %lld flagged, static %.4f%% of %lld, stayed %.3f%% of %lld",
          QTest::currentDataTag(), moving, static_cast<long long>(total[1]), still,
          static_cast<long long>(total[0]), stayed, static_cast<long long>(total[2]));
    QVERIFY2(moving >= minMoving, qPrintable(QStringLiteral("moving flagged %1%").arg(moving)));
    QVERIFY2(still <= maxStatic, qPrintable(QStringLiteral("static flagged %1%").arg(still)));
    QVERIFY2(stayed <= maxStayed, qPrintable(QStringLiteral("stayed flagged %1%").arg(stayed)));
    if (!canTell)
        QCOMPARE(flagged[0] + flagged[1] + flagged[2], qint64{0});

    if (!synthOptions.contains(QStringLiteral("--max-range")))
        return;
    // A point with no return is never transient.
    const unsigned char* bytes = recording.map(0, recording.size());
    QVERIFY(bytes);
    // Taken from the first frame, so the arithmetic below relies on all frames of the scene having
    // the same number of packets.
    const qint64 perFrame = qint64{frames[0].packetCount} * kdr::kPointsPerPacket;
    at = 0;
    qint64 noReturns = 0;
    // A new model, because markRecording studies the recording itself and the first model has
    // already been through that.
    motion::MotionModel again(frames.size(), truth.size());
    QVERIFY(motion::markRecording(recording, frames, again, [&](const unsigned char* flags, qint64 count) {
        for (qint64 i = 0; i < count; ++i, ++at) {
            const qint64 inFrame = at % perFrame;
            // Finds the point's bytes in the mapped file: the frame's offset, past the frame
            // header, then whole packets, the packet header and the points before it.
            const unsigned char* point = bytes + frames[static_cast<int>(at / perFrame)].offset
                + kdr::kFrameHeaderSize + inFrame / kdr::kPointsPerPacket * kdr::kPacketSize
                + kdr::kPacketHeaderSize + inFrame % kdr::kPointsPerPacket * kdr::kPointSize;
            if (le::loadF32(point) == 0.0f && le::loadF32(point + 4) == 0.0f && le::loadF32(point + 8) == 0.0f) {
                ++noReturns;
                // A failed QCOMPARE returns from the lambda only; the test is recorded as failed
                // while the marking carries on.
                QCOMPARE(flags[i], static_cast<unsigned char>(0));
            }
        }
    }));
    // Without this, a scene in which every direction returned something would pass with nothing
    // checked.
    QVERIFY(noReturns > 0);
}

// Runs the tests without a GUI application, so no display is needed. The moc file is included
// after the class because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(MotionModelTest)
#include "test_motion_model.moc"
