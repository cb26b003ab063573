/*
 * Builds octrees from generated scenes and checks the nodes against the rules of the tree instead
 * of a stored result. Records go to an OctreeBuilder in runs, a sink collects the nodes in the
 * order they arrive, and a checker works out from the input points whether those nodes form a
 * valid tree. Scenes built under a small memory limit must give the same nodes, in the same order,
 * as a build without temporary files. The root cube has its own table of cases, and the failure
 * cases cover a missing folder, a file that cannot grow and a sink that refuses a node.
 */
#include "Scenes.h"

#include "FileSizeLimit.h"
#include "LittleEndian.h"
#include "PointExtents.h"
#include "copc/OctreeBuilder.h"
#include "copc/OctreeCube.h"

#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <vector>

using copc::OctreeBuilder;
using copc::OctreeCube;
using copc::OctreeKey;
using copc::OctreeLimits;
using scenes::clusterInScene;
using scenes::extentsOf;
using scenes::faces;
using scenes::flat;
using scenes::indexOf;
using scenes::limits;
using scenes::Point;
using scenes::recordsOf;
using scenes::room;
using scenes::Scene;

namespace {

constexpr int kRecordSize = scenes::kRecordSize;

// Equality covers the key and the record bytes in their order, so two nodes with the same points
// in a different order are not equal.
struct Node {
    OctreeKey key;
    std::vector<unsigned char> records;

    std::size_t count() const { return records.size() / kRecordSize; }
    bool operator==(const Node& o) const { return key == o.key && records == o.records; }
};

// Keeps the nodes in arrival order, which the parent check in violations() depends on. A refused
// node is stored before the refusal: with refuseAt 3 the third node is kept and false returned.
// The default 0 never refuses, since the list has at least one entry after the push.
class CollectingSink : public copc::NodeSink {
public:
    bool node(const OctreeKey& key, const unsigned char* records, std::size_t count) override
    {
        // The records are copied because the collected nodes are used after the builder is gone.
        nodes.push_back({key, std::vector<unsigned char>(records, records + count * kRecordSize)});
        return nodes.size() != refuseAt;
    }
    std::vector<Node> nodes;
    std::size_t refuseAt = 0;
};

// When ok is false, nodes still holds what reached the sink before the failure.
struct Build {
    bool ok = false;
    QString error;
    std::uint64_t spilled = 0;
    std::vector<Node> nodes;
};

// Appends the records in runs of `run`, as a pass hands them over.
Build build(const std::vector<Point>& points, const OctreeLimits& limits, std::size_t run = 997)
{
    const OctreeCube cube(extentsOf(points));
    CollectingSink sink;
    OctreeBuilder builder(cube, kRecordSize, limits, sink);
    const std::vector<unsigned char> records = recordsOf(points);
    Build result;
    result.ok = true;
    // With the default run of 997, 5000 points arrive as five full runs and one of 15, so runs do
    // not line up with round node or memory limits. The first failed append ends the loop.
    for (std::size_t first = 0; first < points.size() && result.ok; first += run)
        result.ok = builder.append(records.data() + first * kRecordSize, std::min(run, points.size() - first));
    result.ok = result.ok && builder.finish();
    result.error = builder.errorString();
    result.spilled = builder.spilledBytes();
    // Moved out last, once nothing calls the sink any more.
    result.nodes = std::move(sink.nodes);
    return result;
}

// The cell of `level`'s grid (global, along each axis) that holds `p`.
std::array<std::uint64_t, 3> cellOf(const OctreeCube& cube, const Point& p, int level)
{
    // Two points share a cell only when all three axes agree. The array compares element by
    // element, so it can serve as a map key in violations().
    const std::array<std::uint64_t, 3> offsets = cube.offsets(p.x, p.y, p.z);
    return {cube.cellAt(offsets[0], level), cube.cellAt(offsets[1], level), cube.cellAt(offsets[2], level)};
}

// Every property the octree promises, for the nodes built from `points`;
// an empty string when all hold.
QString violations(const std::vector<Point>& points, const OctreeLimits& limits, const std::vector<Node>& nodes)
{
    // The first broken rule ends the check, and the order matters: the first loop proves each
    // record's index to be in range, and the sampling check further down uses those indices
    // without testing them again.
    const OctreeCube cube(extentsOf(points));
    const std::vector<unsigned char> input = recordsOf(points);
    std::map<OctreeKey, std::size_t> index;
    // How often each input point was met: a second time is an error at once, and a count still at
    // zero after the loop is a lost point.
    std::vector<int> seen(points.size(), 0);
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const Node& node = nodes[n];
        const OctreeKey& key = node.key;
        const QString name = QStringLiteral("node %1-%2-%3-%4").arg(key.level).arg(key.x).arg(key.y).arg(key.z);
        if (!index.emplace(key, n).second)
            return name + QStringLiteral(" listed twice");
        if (node.count() == 0)
            return name + QStringLiteral(" is empty");
        // The index holds only the nodes listed so far, so one lookup rejects a parent that comes
        // later as well as one that is missing. The level test keeps the root from being asked for
        // its parent.
        if (key.level > 0 && index.count(key.parent()) == 0)
            return name + QStringLiteral(" comes before its parent or has none");
        // Too many points are allowed only where the cube cannot be split further. 5000 equal
        // points stay in one root even when the limit is 10.
        if (node.count() > limits.maxNodePoints && cube.canSplit(key.level))
            return name + QStringLiteral(" holds %1 points").arg(node.count());
        const std::array<double, 6> bounds = cube.bounds(key);
        for (std::size_t r = 0; r < node.count(); ++r) {
            const unsigned char* record = node.records.data() + r * kRecordSize;
            const std::uint64_t i = indexOf(record);
            // The index comes out of the record itself, so it is range-checked before it is used
            // to find the original. The comparison then covers the whole record and not just its
            // index.
            if (i >= points.size() || std::memcmp(record, input.data() + i * kRecordSize, kRecordSize) != 0)
                return name + QStringLiteral(" holds a record that was not given");
            if (++seen[i] > 1)
                return QStringLiteral("point %1 is in two nodes").arg(i);
            const Point& p = points[i];
            const double c[3] = {double(p.x), double(p.y), double(p.z)};
            for (int axis = 0; axis < 3; ++axis) {
                // The bounds hold three minima and then three maxima, hence axis + 3. Both ends
                // are inclusive, so a point on a face shared by two cubes is accepted in either.
                if (c[axis] < bounds[axis] || c[axis] > bounds[axis + 3])
                    return name + QStringLiteral(" holds point %1 outside its cube").arg(i);
            }
            // An index is the point's place in the input, so indices must rise strictly within a
            // node. Comparing neighbours is enough to prove that for the whole node.
            if (r > 0 && indexOf(record - kRecordSize) >= i)
                return name + QStringLiteral(" does not keep the order its points came in");
        }
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (seen[i] == 0)
            return QStringLiteral("point %1 is in no node").arg(i);
    }
    // Sampling: a node with children keeps one point per cell of its grid, the
    // first to come of its cube's points in that cell, unless it is full.
    for (const Node& node : nodes) {
        const OctreeKey& key = node.key;
        bool hasChildren = false;
        // By now the index lists the whole tree, so a child is found wherever it came in the list.
        for (int c = 0; c < 8; ++c)
            hasChildren = hasChildren || index.count(key.child(c)) != 0;
        if (!hasChildren)
            continue;
        // Maps each occupied cell to the input index of the one point the node kept there.
        std::map<std::array<std::uint64_t, 3>, std::uint64_t> firstInCell;
        for (std::size_t r = 0; r < node.count(); ++r) {
            const std::uint64_t i = indexOf(node.records.data() + r * kRecordSize);
            if (!firstInCell.emplace(cellOf(cube, points[i], key.level), i).second)
                return QStringLiteral("node at level %1 keeps two points in one cell").arg(key.level);
        }
        // A full node may have had no room for a free cell's first point, so points further down
        // prove nothing. With a limit of 50, this skips a node that holds 50.
        if (node.count() >= limits.maxNodePoints)
            continue;
        for (const Node& other : nodes) {
            OctreeKey up = other.key;
            while (up.level > key.level)
                up = up.parent();
            // Leaves only descendants, at whatever depth. The node itself and its neighbours drop
            // out by level, and nodes above it drop out because their key is not raised and
            // differs.
            if (other.key.level == key.level || up != key)
                continue;
            for (std::size_t r = 0; r < other.count(); ++r) {
                const std::uint64_t i = indexOf(other.records.data() + r * kRecordSize);
                const auto kept = firstInCell.find(cellOf(cube, points[i], key.level));
                // A point further down needs an earlier point in its cell here. If the node kept
                // point 7, point 9 may go down but point 5 may not, and neither may a point whose
                // cell is empty.
                if (kept == firstInCell.end() || kept->second > i)
                    return QStringLiteral("point %1 went below level %2 ahead of its cell's first")
                        .arg(i)
                        .arg(key.level);
            }
        }
    }
    return QString();
}

} // namespace

// Qt Test calls a slot once per row of the table filled by the slot of the same name ending in
// _data. The column names there must match the QFETCH names.
class TestOctreeBuilder : public QObject {
    Q_OBJECT

private slots:
    void cube_data();
    void cube();
    void octree_data();
    void octree();
    void spillingGivesTheSameTree_data();
    void spillingGivesTheSameTree();
    void failures();
};

void TestOctreeBuilder::cube_data()
{
    QTest::addColumn<QVector<int>>("extents");
    QTest::addColumn<QVector<qint64>>("expected");
    // extents: min x y z, max x y z; expected: lowest corner x y z, side.
    QTest::newRow("one spot") << QVector<int>{5, -3, 7, 5, -3, 7} << QVector<qint64>{5, -3, 7, 1};
    // The side is the widest extent, 1000. Half of what an axis lacks goes below its minimum,
    // rounded down: y gets (1000 - 10) / 2 = 495, and z gets 989 / 2 = 494.
    QTest::newRow("x widest, others centred")
        << QVector<int>{0, 0, 0, 1000, 10, 11} << QVector<qint64>{0, -495, -494, 1000};
    QTest::newRow("z widest") << QVector<int>{-10, -10, -500, 10, 10, 501}
                              << QVector<qint64>{-500, -500, -500, 1001};
    // The side is 2^32 - 1, which does not fit in 32 bits, so the expected values are qint64. Half
    // of it, rounded down, puts y and z at -2147483647.
    QTest::newRow("whole int32 range") << QVector<int>{INT32_MIN, 0, 0, INT32_MAX, 0, 0}
                                       << QVector<qint64>{INT32_MIN, -2147483647, -2147483647, qint64{4294967295}};
}

void TestOctreeBuilder::cube()
{
    QFETCH(QVector<int>, extents);
    QFETCH(QVector<qint64>, expected);
    PointExtents e;
    // Two opposite corners are enough to give the extents, since each call widens all three axes.
    e.widen(extents[0], extents[1], extents[2]);
    e.widen(extents[3], extents[4], extents[5]);
    const OctreeCube c(e);
    QCOMPARE(c.minimum()[0], expected[0]);
    QCOMPARE(c.minimum()[1], expected[1]);
    QCOMPARE(c.minimum()[2], expected[2]);
    QCOMPARE(c.side(), expected[3]);
    QCOMPARE(c.rootSpacing(), double(expected[3]) / 128);
    // The highest corner falls in the last cell of the deepest level.
    const std::array<std::uint64_t, 3> top = c.offsets(extents[3], extents[4], extents[5]);
    for (int axis = 0; axis < 3; ++axis) {
        // The offset may equal the side because the extents include their maximum: x = 1000 in a
        // cube of side 1000 has offset 1000.
        QVERIFY(top[static_cast<std::size_t>(axis)] <= std::uint64_t(c.side()));
        // The shift leaves zero only for cell numbers below 2^30, and that must hold even for an
        // offset equal to the side.
        QCOMPARE(c.cellAt(top[static_cast<std::size_t>(axis)], OctreeCube::kMaxLevel) >> 30 == 0, true);
    }
}

void TestOctreeBuilder::octree_data()
{
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<int>("maxNodePoints");
    QTest::addColumn<int>("memoryPoints");
    QTest::addColumn<int>("nodes");

    // nodes: how many the octree has, or -1 for "more than one".
    QTest::newRow("no point") << Scene{std::vector<Point>{}} << 10 << 1000 << 0;
    QTest::newRow("one point") << Scene{std::vector<Point>{{-7, 8, 9}}} << 10 << 1000 << 1;
    QTest::newRow("all on one spot") << Scene{std::vector<Point>(5000, Point{3, 3, 3})} << 10 << 1000 << 1;
    QTest::newRow("as many as a node holds") << Scene{room(100, 1)} << 100 << 1000 << 1;
    // With the row before, this pins the limit as inclusive: 100 points fit in one node, and 101
    // must be divided.
    QTest::newRow("one more than a node holds") << Scene{room(101, 1)} << 100 << 1000 << -1;
    QTest::newRow("on the cube's faces") << Scene{faces()} << 40 << 100000 << -1;
    QTest::newRow("flat scene") << Scene{flat(20000)} << 500 << 100000 << -1;
    QTest::newRow("room") << Scene{room(30000, 2)} << 700 << 100000 << -1;
    // Differs from the row before only in the memory limit, which is now below the 30000 points.
    QTest::newRow("room, spilled") << Scene{room(30000, 2)} << 700 << 2000 << -1;
    QTest::newRow("a cluster on one spot") << Scene{clusterInScene()} << 50 << 100000 << -1;
    QTest::newRow("a cluster on one spot, spilled") << Scene{clusterInScene()} << 50 << 200 << -1;
}

void TestOctreeBuilder::octree()
{
    QFETCH(Scene, scene);
    const std::vector<Point>& points = scene.points;
    QFETCH(int, maxNodePoints);
    QFETCH(int, memoryPoints);
    QFETCH(int, nodes);
    QTemporaryDir folder;
    const OctreeLimits l = limits(std::size_t(maxNodePoints), std::size_t(memoryPoints), folder.path());
    const Build result = build(points, l);
    QVERIFY2(result.ok, qPrintable(result.error));
    const QString wrong = violations(points, l, result.nodes);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    // Rows with -1 leave the exact number open, because violations() has already checked the
    // tree's shape.
    if (nodes >= 0)
        QCOMPARE(int(result.nodes.size()), nodes);
    else
        QVERIFY(result.nodes.size() > 1);
    // A root that cannot be divided waits in a file too once it outgrows the memory.
    QCOMPARE(result.spilled > 0, std::size_t(memoryPoints) < points.size());
    // The spill files had no name: nothing is left in the folder.
    QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).size(), 0);
}

void TestOctreeBuilder::spillingGivesTheSameTree_data()
{
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<int>("maxNodePoints");
    QTest::addColumn<int>("memoryPoints");
    QTest::addColumn<int>("run");
    QTest::newRow("room, twice divided while streaming") << Scene{room(40000, 5)} << 300 << 600 << 1000;
    // A run of 1 makes each record an append of its own.
    QTest::newRow("room, records one by one") << Scene{room(5000, 6)} << 100 << 400 << 1;
    // All 30000 records come in one append, so the memory limit of 1000 is passed in the middle of
    // a call and not between two.
    QTest::newRow("flat scene, all in one run") << Scene{flat(30000)} << 400 << 1000 << 30000;
    QTest::newRow("cluster") << Scene{clusterInScene()} << 30 << 100 << 333;
}

void TestOctreeBuilder::spillingGivesTheSameTree()
{
    QFETCH(Scene, scene);
    const std::vector<Point>& points = scene.points;
    QFETCH(int, maxNodePoints);
    QFETCH(int, memoryPoints);
    QFETCH(int, run);
    QTemporaryDir folder;
    // A memory limit equal to the number of points must not spill, so no folder is given. This
    // build uses the default run, so the comparison also shows that the run length does not change
    // the tree.
    const Build inMemory = build(points, limits(std::size_t(maxNodePoints), points.size()));
    const Build spilled = build(
        points, limits(std::size_t(maxNodePoints), std::size_t(memoryPoints), folder.path()), std::size_t(run));
    QVERIFY2(inMemory.ok && spilled.ok, qPrintable(spilled.error));
    QCOMPARE(inMemory.spilled, std::uint64_t{0});
    // Every record that left the root's first division went to a file at
    // least once.
    QVERIFY(spilled.spilled >= (points.size() - spilled.nodes.front().count()) * kRecordSize);
    QCOMPARE(spilled.nodes.size(), inMemory.nodes.size());
    // The order of the list counts too: the same nodes delivered in a different sequence would
    // fail here.
    QVERIFY(spilled.nodes == inMemory.nodes);
}

void TestOctreeBuilder::failures()
{
    const std::vector<Point> points = room(5000, 9);
    // 5000 points against a memory limit of 500 need a temporary file, and the error must name
    // both the folder and the system's reason.
    const Build noFolder = build(points, limits(100, 500, QStringLiteral("/nonexistent/kdrtolas")));
    QVERIFY(!noFolder.ok);
    QVERIFY2(noFolder.error.contains(QStringLiteral("/nonexistent/kdrtolas"))
                 && noFolder.error.contains(QStringLiteral("No such file or directory")),
             qPrintable(noFolder.error));

    // Temporary files that fill up: a limit on the size of a file stands in
    // for a full disk (a write short of the data, then one that fails).
    {
        QTemporaryDir folder;
        // Declared outside the inner block so that the result outlives the limit, which is meant
        // to cover the build alone.
        Build full;
        {
            const FileSizeLimit limit(4096);
            // Checked first, since without the limit the build would have no reason to fail and
            // the checks below would point at the builder.
            QVERIFY(limit.isSet());
            full = build(points, limits(100, 500, folder.path()));
        }
        QVERIFY(!full.ok);
        QVERIFY2(full.error.contains(QStringLiteral("cannot write a temporary file: File too large")),
                 qPrintable(full.error));
    }

    // A sink that refuses a node stops the build there.
    for (const std::size_t memoryPoints : {std::size_t(500), points.size()}) {
        CollectingSink sink;
        // The loop tries this refusal once with spilling, at 500 points in memory, and once with
        // all points held in memory.
        sink.refuseAt = 3;
        QTemporaryDir folder;
        OctreeBuilder builder(OctreeCube(extentsOf(points)), kRecordSize, limits(100, memoryPoints, folder.path()),
                              sink);
        const std::vector<unsigned char> records = recordsOf(points);
        // append has to succeed, so the refused third node must not reach the sink before finish.
        QVERIFY(builder.append(records.data(), points.size()));
        QVERIFY(!builder.finish());
        // The refused node is counted among the three; a fourth would mean that the builder went
        // on after the refusal.
        QCOMPARE(sink.nodes.size(), std::size_t(3));
    }
}

QTEST_APPLESS_MAIN(TestOctreeBuilder)
#include "test_octree_builder.moc"
