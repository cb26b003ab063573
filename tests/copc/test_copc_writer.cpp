/*
 * Writes small scenes through CopcWriter and checks the files in two ways: read back here as
 * sorted records, and by a Node script that gets all of them at once. Each scene is written twice,
 * under its own memory limit and under one large enough to hold it whole, and both files must have
 * the same bytes. The script compares each file with a dump of the scene's records, so it runs
 * after the loop, while the temporary folder still exists. The failure cases need a spill folder
 * that does not exist and a point outside the declared extents.
 */
#include "Scenes.h"

#include "LittleEndian.h"
#include "NodeCheck.h"
#include "PointExtents.h"
#include "copc/CopcHead.h"
#include "copc/CopcInfo.h"
#include "copc/CopcWriter.h"
#include "copc/HierarchyPage.h"
#include "copc/OctreeCube.h"
#include "laz/LayeredChunk.h"
#include "laz/LayeredChunkDecompressor.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <vector>

using copc::CopcWriter;
using copc::OctreeLimits;
using scenes::extentsOf;
using scenes::limits;
using scenes::Point;
using scenes::recordsOf;
using scenes::Scene;

namespace {

constexpr int kRecordSize = scenes::kRecordSize;

QByteArray bytesOf(const std::vector<unsigned char>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size()));
}

// The octree reorders points, so both sides are sorted by their raw bytes before they are
// compared. Duplicates still count: 3000 equal points must come back as 3000 equal entries.
std::vector<QByteArray> sortedRecords(const unsigned char* records, std::size_t count)
{
    std::vector<QByteArray> list;
    for (std::size_t i = 0; i < count; ++i)
        list.emplace_back(reinterpret_cast<const char*>(records + i * kRecordSize), kRecordSize);
    std::sort(list.begin(), list.end());
    return list;
}

struct Written {
    bool ok = false;
    QString error;
    std::uint64_t spilled = 0;
};

Written writeCopc(const QString& path, const std::vector<Point>& points, const OctreeLimits& limits)
{
    QFile target(path);
    Written w;
    // Truncate drops what an earlier write left under this path; ReadWrite alone would keep old
    // bytes beyond the new end.
    if (!target.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        w.error = target.errorString();
        return w;
    }
    // The extents are fixed before the first record goes in, so the whole scene is scanned up
    // front.
    CopcWriter writer(target, extentsOf(points), limits);
    const std::vector<unsigned char> records = recordsOf(points);
    w.ok = writer.open();
    // Hands over runs of 4096 records and a shorter last one: 30000 points make seven full runs
    // and one of 1328. An empty scene goes from open to finish without an append.
    for (std::size_t first = 0; w.ok && first < points.size(); first += 4096)
        w.ok = writer.append(records.data() + first * kRecordSize,
                             std::min<std::size_t>(4096, points.size() - first));
    // finish is not called after a failed open or append, so the error read next belongs to the
    // step that failed.
    w.ok = w.ok && writer.finish();
    w.error = writer.errorString();
    w.spilled = writer.spilledBytes();
    return w;
}

// Our own reading of the file: the info record, the hierarchy walked, every
// node decoded; the records it holds, sorted. Empty with `failure` set when a
// record or chunk does not read.
std::vector<QByteArray> readBack(const QByteArray& file, QString& failure)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.constData());
    const std::size_t size = static_cast<std::size_t>(file.size());
    // The length is tested first, so a file shorter than the head is refused before its bytes are
    // looked at.
    if (size < std::size_t(copc::kHeadSize) || std::memcmp(bytes, "LASF", 4) != 0) {
        failure = QStringLiteral("no LAS signature");
        return {};
    }
    const std::optional<copc::CopcInfo> info = copc::decodeCopcInfoVlr(bytes + copc::kInfoVlrOffset);
    if (!info) {
        failure = QStringLiteral("no info VLR");
        return {};
    }
    const auto entries = copc::walkHierarchy(bytes, size, info->rootHierarchyOffset, info->rootHierarchySize);
    if (!entries) {
        failure = QStringLiteral("the hierarchy does not read");
        return {};
    }
    std::vector<unsigned char> records;
    for (const copc::HierarchyEntry& e : *entries) {
        if (e.pointCount == 0)
            continue;
        // Kept as an index and not as a pointer, because resize may move the buffer.
        const std::size_t at = records.size();
        records.resize(at + std::size_t(e.pointCount) * kRecordSize);
        // The chunk must end within the file before its bytes go to the decoder, so this test has
        // to stay on the left of the ||.
        if (e.offset + std::uint64_t(e.byteSize) > size
            || !laz::decompressLayeredChunk(bytes + e.offset, std::size_t(e.byteSize), std::size_t(e.pointCount),
                                            records.data() + at)) {
            failure = QStringLiteral("a chunk does not decode");
            return {};
        }
    }
    return sortedRecords(records.data(), records.size() / kRecordSize);
}

} // namespace

// Both slots build what they need locally, so they share no state and can run in either order.
class TestCopcWriter : public QObject {
    Q_OBJECT

private slots:
    void files();
    void failures();
};

void TestCopcWriter::files()
{
    struct Case {
        const char* name;
        std::vector<Point> points;
        std::size_t maxNodePoints;
        std::size_t memoryPoints;
    };
    // The one-spot case spills too, although its name does not say so: its 3000 equal points
    // exceed the memory limit of 1000.
    const Case cases[] = {
        {"no-point", {}, 100, 1000},
        {"one-point", {{12, -34, 56}}, 100, 1000},
        {"one-spot", std::vector<Point>(3000, Point{-5, 5, 700}), 100, 1000},
        {"faces", scenes::faces(), 60, 100000},
        {"flat", scenes::flat(30000), 2000, 100000},
        {"room", scenes::room(60000, 4), 5000, 100000},
        {"room-spilled", scenes::room(60000, 4), 5000, 8000},
        {"cluster-spilled", scenes::clusterInScene(), 100, 400},
    };
    QTemporaryDir dir;
    QStringList pairs;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".copc.laz"));
        const Written w = writeCopc(path, c.points, limits(c.maxNodePoints, c.memoryPoints, dir.path()));
        QVERIFY2(w.ok, qPrintable(QString::fromLatin1(c.name) + QStringLiteral(": ") + w.error));
        // Spilling must happen exactly when the scene outgrows memoryPoints: the 60000 points of
        // the room stay in memory at 100000 and spill at 8000.
        QCOMPARE(w.spilled > 0, c.memoryPoints < c.points.size());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // All in memory: the same bytes, also for a node compressed from its
        // temporary file.
        const QString inMemory = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral("-in-memory.copc.laz"));
        // The limit is 16777216 points, far above the 60000 of the room scenes. The node limit
        // stays the same, since another one could give a different tree.
        QVERIFY(writeCopc(inMemory, c.points, limits(c.maxNodePoints, std::size_t{1} << 24, dir.path())).ok);
        QFile whole(inMemory);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QVERIFY2(whole.readAll() == bytes, c.name);
        // Removed so that the folder ends with two files per case, the number checked after the
        // loop.
        QVERIFY(whole.remove());
        QString failure;
        const std::vector<unsigned char> records = recordsOf(c.points);
        const std::vector<QByteArray> read = readBack(bytes, failure);
        // Tested before the records, because an unreadable file and an empty scene both give an
        // empty list.
        QVERIFY2(failure.isEmpty(), qPrintable(QString::fromLatin1(c.name) + QStringLiteral(": ") + failure));
        QVERIFY2(read == sortedRecords(records.data(), c.points.size()), c.name);
        const std::optional<copc::CopcInfo> info = copc::decodeCopcInfoVlr(
            reinterpret_cast<const unsigned char*>(bytes.constData()) + copc::kInfoVlrOffset);
        QVERIFY(info);
        // GPS times start at 1000 and rise by 0.25 per point, so the last of 3000 points has
        // 1749.75. An empty scene must give 0.
        const double lastGps = c.points.empty() ? 0.0 : 1000.0 + 0.25 * double(c.points.size() - 1);
        QCOMPARE(info->gpsTimeMaximum, lastGps);
        // Twice the half size is the root cube's side, which is divided into 128 cells: a half
        // size of 64 gives a spacing of 1.
        QCOMPARE(info->spacing, info->halfSize * 2 / 128);

        const QString recordsPath = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".records"));
        QFile out(recordsPath);
        // Comparing the length also catches a short write. The file is closed at the end of this
        // iteration, before the script reads it.
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytesOf(records)) == qint64(records.size()));
        pairs << path << recordsPath;
    }
    // The spill files had no name: the folder holds what the test wrote only.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2 * int(std::size(cases)));

    const NodeCheckResult check
        = runNodeCheck(QStringLiteral(KDRTOLAS_NODE), QStringLiteral(KDRTOLAS_COPC_CHECK_SCRIPT),
                       QStringLiteral(KDRTOLAS_COPC_MODULES), pairs);
    QVERIFY2(check.ok, qPrintable(check.report));
    qInfo().noquote() << check.report;
    // One match per case is required, so a pair that the script passed over fails the test even
    // when it reports success.
    QCOMPARE(check.report.count(QStringLiteral("nodes equal")), int(std::size(cases)));
}

void TestCopcWriter::failures()
{
    QTemporaryDir dir;
    const std::vector<Point> points = scenes::room(20000, 8);

    // Temporary files that cannot be made: the write fails with the reason,
    // and the file has no signature.
    const QString path = dir.filePath(QStringLiteral("nowhere.copc.laz"));
    // 20000 points against a memory limit of 1000 force a spill, while the target itself lies in a
    // folder that exists and opens normally.
    const Written w = writeCopc(path, points, limits(100, 1000, QStringLiteral("/nonexistent/kdrtolas")));
    QVERIFY(!w.ok);
    QVERIFY2(w.error.contains(QStringLiteral("No such file or directory")), qPrintable(w.error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.read(4).startsWith("LASF"));

    // A point beyond the extents the writer was made for.
    QFile target(dir.filePath(QStringLiteral("outside.copc.laz")));
    QVERIFY(target.open(QIODevice::ReadWrite));
    // One unit less leaves the highest points just outside, so open still succeeds and the refusal
    // has to come from append.
    PointExtents narrow = extentsOf(points);
    narrow.maxZ -= 1;
    CopcWriter writer(target, narrow, limits(100, 1000, dir.path()));
    const std::vector<unsigned char> records = recordsOf(points);
    QVERIFY(writer.open());
    QVERIFY(!writer.append(records.data(), points.size()));
    QVERIFY2(writer.errorString().contains(QStringLiteral("outside")), qPrintable(writer.errorString()));
}

// Makes a main without an application object. The include after it is needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestCopcWriter)
#include "test_copc_writer.moc"
