/*
 * Checks the byte encodings around a COPC hierarchy: the VLR and EVLR headers, the info record,
 * and the pages of 32-byte entries. Helpers make synthetic trees, which the pager turns into
 * bytes; these go behind an info VLR and an EVLR header into one image in memory. That image is
 * read twice, by the project's own walk and by a Node script using the copc package, so that an
 * encoder and decoder sharing one mistake do not confirm each other. The refusal tests change
 * valid bytes or trees in one place and expect an empty result.
 */
#include "LittleEndian.h"
#include "NodeCheck.h"
#include "copc/CopcInfo.h"
#include "copc/HierarchyPage.h"
#include "copc/RecordHeaders.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

using copc::CopcInfo;
using copc::HierarchyEntry;
using copc::OctreeKey;

namespace {

// Where the image the independent reader reads puts its parts: the info VLR,
// the hierarchy EVLR's header, then its pages.
constexpr int kEvlrAt = copc::kInfoVlrSize;
// Links between pages are offsets from the image's start, so the pager is given this value as its
// base and the pages must then be appended exactly here.
constexpr int kPagesAt = kEvlrAt + copc::kEvlrHeaderSize;

// A type of its own, so that a list of nodes can be registered with Qt's meta-types and be a
// column of the test table.
struct Hierarchy {
    std::vector<HierarchyEntry> nodes;
};

// A node for each key: made-up chunk offsets, sizes and counts that differ.
Hierarchy nodesOf(const std::vector<OctreeKey>& keys)
{
    // The offsets start above 2^32, so one cut to 32 bits would show. The first three nodes get
    // offsets 5000000000, 5000000100 and 5000000237, sizes 100, 137 and 174, and counts 1, 7920
    // and 15839. Counts start at 1, because 0 marks an empty node and -1 a link to a page.
    Hierarchy h;
    std::uint64_t offset = 5000000000ULL;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto size = static_cast<std::int32_t>(100 + 37 * i);
        h.nodes.push_back({keys[i], offset, size, static_cast<std::int32_t>(1 + (i * 7919) % 100000)});
        offset += static_cast<std::uint64_t>(size);
    }
    return h;
}

// Every node down to `depth` levels below the root.
Hierarchy fullTree(int depth)
{
    // The list is its own queue: the loop reads keys by index while it appends, since push_back
    // may move the storage and invalidate iterators. Depth 2 gives 1 + 8 + 64 = 73 nodes, depth 3
    // gives 585.
    std::vector<OctreeKey> keys{OctreeKey{}};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].level < depth) {
            for (int c = 0; c < 8; ++c)
                keys.push_back(keys[i].child(c));
        }
    }
    return nodesOf(keys);
}

// One node per level, each the last child of the one above.
Hierarchy chain(int levels)
{
    // `levels` counts nodes, not steps below the root: 24 gives levels 0 to 23. A value below 1
    // still gives the root.
    std::vector<OctreeKey> keys{OctreeKey{}};
    while (static_cast<int>(keys.size()) < levels)
        keys.push_back(keys.back().child(7));
    return nodesOf(keys);
}

// A scene's worth: a few dense subtrees under a sparse top, listed children
// first, the order the pager must not depend on.
Hierarchy lopsided()
{
    // The root gets children 0, 3 and 6 beside the child 2 given here. Level 1 nodes get all eight
    // children, and from level 2 on only nodes with an even x go on, down to level 4.
    std::vector<OctreeKey> keys{OctreeKey{}, OctreeKey{}.child(2)};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].level < 4 && (keys[i].level < 2 || keys[i].x % 2 == 0)) {
            for (int c = 0; c < 8; c += keys[i].level == 0 ? 3 : 1)
                keys.push_back(keys[i].child(c));
        }
    }
    // std::unique removes only neighbouring duplicates, so the sort has to come first; the
    // reversal comes last because it sets the order that is handed on.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::reverse(keys.begin(), keys.end());
    return nodesOf(keys);
}

// Takes its list by value, so the caller's order stays as it was. Pager and walk may list nodes in
// different orders; sorting both sides leaves only the content to compare.
std::vector<HierarchyEntry> sortedByKey(std::vector<HierarchyEntry> entries)
{
    std::sort(entries.begin(), entries.end(),
              [](const HierarchyEntry& a, const HierarchyEntry& b) { return a.key < b.key; });
    return entries;
}

// The name under which the script's JSON lists a node, level first: the root is "0-0-0-0".
QString keyName(const OctreeKey& k)
{
    return QStringLiteral("%1-%2-%3-%4").arg(k.level).arg(k.x).arg(k.y).arg(k.z);
}

// `report` is the script's output as it came, kept for failure messages; `read` is the same text
// parsed as JSON.
struct CopcReading {
    bool ok = false;
    QString report;
    QJsonObject read;
};

// The image, written to a file, as the copc package reads it.
CopcReading readWithCopc(const std::vector<unsigned char>& image)
{
    // The temporary folder is removed when this function returns, so the script has to be done
    // with the image by then; what it found is kept in the result.
    CopcReading reading;
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("image.bin")));
    if (!file.open(QIODevice::WriteOnly)
        || file.write(reinterpret_cast<const char*>(image.data()), qint64(image.size())) != qint64(image.size())) {
        reading.report = QStringLiteral("cannot write the image: ") + file.errorString();
        return reading;
    }
    // Closing flushes Qt's buffer; without it the other process could find a file cut short.
    file.close();
    const NodeCheckResult check
        = runNodeCheck(QStringLiteral(KDRTOLAS_NODE), QStringLiteral(KDRTOLAS_COPC_RECORDS_SCRIPT),
                       QStringLiteral(KDRTOLAS_COPC_MODULES), {file.fileName()});
    reading.report = check.report;
    reading.read = QJsonDocument::fromJson(check.report.toUtf8()).object();
    // Text that is not a JSON object parses to an empty one, so a script that ends well but prints
    // something else still counts as a failed reading.
    reading.ok = check.ok && !reading.read.isEmpty();
    return reading;
}

} // namespace

// Lets QVariant carry the type through addColumn and QFETCH. It stands outside the unnamed
// namespace because it specialises a template of the global one.
Q_DECLARE_METATYPE(Hierarchy)

class TestCopcRecords : public QObject {
    Q_OBJECT

private slots:
    void recordHeaders();
    void info();
    void refusedInfo();
    // QtTest pairs the slots by name: pages_data() fills the table, and pages() runs once for each
    // of its rows.
    void pages_data();
    void pages();
    void refusedHierarchies();
};

void TestCopcRecords::recordHeaders()
{
    // A user id as long as its field has no terminating null.
    const copc::RecordHeader vlr{"copc", 1, 160, "COPC info"};
    // The length needs more than 32 bits, which the EVLR's eight-byte field holds and the VLR's
    // two-byte field could not. The description fills its 32 bytes, so it has no terminating null
    // either.
    const copc::RecordHeader evlr{"sixteen-byte-id!", 1000, 0x123456789AULL, std::string(32, 'd')};
    unsigned char v[copc::kVlrHeaderSize];
    unsigned char e[copc::kEvlrHeaderSize];
    // The buffers start as 0xEE, so a byte the encoder leaves unwritten, such as the padding
    // behind "copc", does not pass for a zero.
    std::memset(v, 0xEE, sizeof v);
    std::memset(e, 0xEE, sizeof e);
    copc::encodeVlrHeader(v, vlr);
    copc::encodeEvlrHeader(e, evlr);
    QCOMPARE(le::loadU16(v), std::uint16_t{0});
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(v + 2), 16), QByteArray("copc").leftJustified(16, '\0'));
    QCOMPARE(le::loadU16(v + 18), std::uint16_t{1});
    QCOMPARE(le::loadU16(v + 20), std::uint16_t{160});
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(v + 22), 10), QByteArray("COPC info\0", 10));
    QCOMPARE(le::loadU16(e + 18), std::uint16_t{1000});
    QCOMPARE(le::loadU64(e + 20), std::uint64_t{0x123456789AULL});
    // The EVLR's description starts at 28, after the longer length field, so byte 59 is its last
    // character and also the header's last byte.
    QCOMPARE(e[59], static_cast<unsigned char>('d'));
    QVERIFY(copc::decodeVlrHeader(v) == vlr);
    QVERIFY(copc::decodeEvlrHeader(e) == evlr);
    // Sets the high byte of the reserved field at offset 0. The decoder must look at both bytes
    // and refuse the header.
    v[1] = 1;
    QVERIFY(!copc::decodeVlrHeader(v));
}

void TestCopcRecords::info()
{
    // Each field has a value of its own, so two swapped fields would show. The minimum GPS time is
    // -0.0, which compares equal to 0.0; its sign is therefore checked separately below.
    const CopcInfo values{-1234.5678, 0.001, 1e9, 32.768, 0.256, 0x1122334455667788ULL, 96, -0.0, 1.5e9};
    std::vector<unsigned char> image(kPagesAt + copc::kEntrySize, 0xEE);
    copc::encodeCopcInfoVlr(image.data(), values);
    const unsigned char* body = image.data() + copc::kVlrHeaderSize;
    // The fields are read at fixed offsets rather than through the decoder, which would hide a
    // layout that is wrong in both directions. The body's last 88 bytes, 72 to 159, are reserved
    // and must be zero.
    QCOMPARE(le::loadF64(body + 24), 32.768);
    QCOMPARE(le::loadF64(body + 32), 0.256);
    QCOMPARE(le::loadU64(body + 40), 0x1122334455667788ULL);
    QCOMPARE(le::loadU64(body + 48), std::uint64_t{96});
    QVERIFY(std::all_of(body + 72, body + 160, [](unsigned char b) { return b == 0; }));
    const std::optional<CopcInfo> back = copc::decodeCopcInfoVlr(image.data());
    QVERIFY(back && *back == values);
    QVERIFY(std::signbit(back->gpsTimeMinimum));

    // The independent reader: a root page of one node right behind the EVLR
    // header, which the info record points to.
    CopcInfo pointing = values;
    // The offset and size in `values` are made up and point outside the image. The script follows
    // them, so they are replaced with the place and size of the one page before the record is
    // encoded again.
    pointing.rootHierarchyOffset = kPagesAt;
    pointing.rootHierarchySize = copc::kEntrySize;
    copc::encodeCopcInfoVlr(image.data(), pointing);
    copc::encodeEvlrHeader(image.data() + kEvlrAt,
                           {copc::kCopcUserId, copc::kHierarchyRecordId, 32, "EPT hierarchy"});
    // The chunk named here, 200 bytes at 1000, lies past the image's end. The reading must succeed
    // all the same, because only the hierarchy is read.
    copc::encodeEntry(image.data() + kPagesAt, {OctreeKey{}, 1000, 200, 10});
    const CopcReading reading = readWithCopc(image);
    QVERIFY2(reading.ok, qPrintable(reading.report));
    const QJsonObject vlr = reading.read[QStringLiteral("vlr")].toObject();
    QCOMPARE(vlr[QStringLiteral("userId")].toString(), QStringLiteral("copc"));
    QCOMPARE(vlr[QStringLiteral("recordId")].toInt(), 1);
    QCOMPARE(vlr[QStringLiteral("contentLength")].toInt(), 160);
    const QJsonObject info = reading.read[QStringLiteral("info")].toObject();
    // The package gives the cube as three minima, then three maxima. Index 0 is therefore the
    // lowest x, -1234.5678 - 32.768, and indices 4 and 5 are the highest y and z.
    const QVariantList cube = info[QStringLiteral("cube")].toVariant().toList();
    QCOMPARE(cube.size(), 6);
    QCOMPARE(cube[0].toDouble(), values.centreX - values.halfSize);
    QCOMPARE(cube[4].toDouble(), values.centreY + values.halfSize);
    QCOMPARE(cube[5].toDouble(), values.centreZ + values.halfSize);
    QCOMPARE(info[QStringLiteral("spacing")].toDouble(), values.spacing);
    QCOMPARE(info[QStringLiteral("gpsTimeRange")].toVariant().toList().at(1).toDouble(), values.gpsTimeMaximum);
    const QJsonObject evlr = reading.read[QStringLiteral("evlr")].toObject();
    QCOMPARE(evlr[QStringLiteral("userId")].toString(), QStringLiteral("copc"));
    QCOMPARE(evlr[QStringLiteral("recordId")].toInt(), 1000);
    QCOMPARE(evlr[QStringLiteral("contentLength")].toInt(), 32);
    QCOMPARE(reading.read[QStringLiteral("nodes")]
                 .toObject()[QStringLiteral("0-0-0-0")]
                 .toObject()[QStringLiteral("pointCount")]
                 .toInt(),
             10);
}

void TestCopcRecords::refusedInfo()
{
    const CopcInfo values{1, 2, 3, 4, 5, 6, 7, 8, 9};
    unsigned char vlr[copc::kInfoVlrSize];
    struct Damage {
        const char* name;
        int offset;
        unsigned char value;
    };
    // Each case replaces one byte. At offset 2 + 3 the user id "copc" becomes "copd"; at 20 the
    // length goes from 160 to 161. The two reserved bytes are the first and last of their range,
    // so a check that stops short is caught.
    const Damage damages[] = {
        {"reserved field of the header", 0, 1},
        {"user id", 2 + 3, 'd'},
        {"record id", 18, 2},
        {"length", 20, 161},
        {"first reserved byte of the body", copc::kVlrHeaderSize + 72, 1},
        {"last reserved byte of the body", copc::kInfoVlrSize - 1, 1},
    };
    for (const Damage& d : damages) {
        // Encoding afresh removes the previous damage, and decoding before the new damage shows
        // that the changed byte alone causes the refusal.
        copc::encodeCopcInfoVlr(vlr, values);
        QVERIFY(copc::decodeCopcInfoVlr(vlr));
        vlr[d.offset] = d.value;
        QVERIFY2(!copc::decodeCopcInfoVlr(vlr), d.name);
    }
}

void TestCopcRecords::pages_data()
{
    QTest::addColumn<Hierarchy>("hierarchy");
    QTest::addColumn<int>("maxPageEntries");
    // -1 stands for a number that is not fixed, only known to be more than one.
    QTest::addColumn<int>("pages");
    // pages: how many the hierarchy takes.
    QTest::newRow("an empty root") << Hierarchy{{{OctreeKey{}, 0, 0, 0}}} << 1024 << 1;
    QTest::newRow("a root") << nodesOf({OctreeKey{}}) << 1024 << 1;
    QTest::newRow("three levels in one page") << fullTree(2) << 1024 << 1;
    // 73 nodes and 8 links make 81 entries, which fill 9 pages of 9: the root with its eight
    // links, then each child with its eight children.
    QTest::newRow("three levels in pages of 9") << fullTree(2) << 9 << 9;
    // 585 nodes and 64 links make 649 entries: 73 in a top page of two levels and the links to the
    // third, then 9 in each of 64 pages.
    QTest::newRow("four levels in pages of 80") << fullTree(3) << 80 << 1 + 64;
    // A page holds 8 nodes and the link to the next one, so 24 nodes take pages of 9, 9 and 8
    // entries.
    QTest::newRow("a chain of 24 levels in pages of 9") << chain(24) << 9 << 3;
    QTest::newRow("lopsided, pages of 10") << lopsided() << 10 << -1;
    // A limit below 9 counts as 9, the room a node needs beside the entries of eight children.
    QTest::newRow("lopsided, pages of 4 (9 at least)") << lopsided() << 4 << -1;
}

void TestCopcRecords::pages()
{
    QFETCH(Hierarchy, hierarchy);
    QFETCH(int, maxPageEntries);
    QFETCH(int, pages);
    const std::optional<copc::HierarchyPages> paged
        = copc::pageHierarchy(hierarchy.nodes, kPagesAt, std::size_t(maxPageEntries));
    QVERIFY(paged);

    // Exactly kPagesAt bytes come first, the two records that are then written over them.
    // Appending the pages puts the root page where the info record says and makes the links'
    // offsets true.
    std::vector<unsigned char> image(kPagesAt, 0);
    copc::encodeCopcInfoVlr(image.data(), {0, 0, 0, 1, 1, kPagesAt, paged->rootPageSize, 0, 0});
    copc::encodeEvlrHeader(image.data() + kEvlrAt,
                           {copc::kCopcUserId, copc::kHierarchyRecordId, paged->bytes.size(), "EPT hierarchy"});
    image.insert(image.end(), paged->bytes.begin(), paged->bytes.end());

    // Our walk and the independent reader's find every node once, as given.
    const std::optional<std::vector<HierarchyEntry>> walked
        = copc::walkHierarchy(image.data(), image.size(), kPagesAt, paged->rootPageSize);
    QVERIFY(walked);
    QVERIFY(sortedByKey(*walked) == sortedByKey(hierarchy.nodes));

    const CopcReading reading = readWithCopc(image);
    QVERIFY2(reading.ok, qPrintable(reading.report));
    // The number of pages also gives the total size checked below: 73 nodes in 9 pages take 73 + 9
    // - 1 = 81 entries, or 2592 bytes.
    const int pagesRead = reading.read[QStringLiteral("pages")].toInt();
    if (pages >= 0)
        QCOMPARE(pagesRead, pages);
    else
        QVERIFY(pagesRead > 1);
    // Each page but the root's costs its parent one link entry.
    QCOMPARE(paged->bytes.size(), (hierarchy.nodes.size() + std::size_t(pagesRead) - 1) * copc::kEntrySize);
    const QJsonObject nodes = reading.read[QStringLiteral("nodes")].toObject();
    // Equal counts, together with finding each given node by name below, rule out extra nodes in
    // the reading.
    QCOMPARE(nodes.size(), int(hierarchy.nodes.size()));
    for (const HierarchyEntry& entry : hierarchy.nodes) {
        const QJsonObject node = nodes[keyName(entry.key)].toObject();
        QVERIFY2(!node.isEmpty(), qPrintable(keyName(entry.key)));
        QCOMPARE(node[QStringLiteral("pointCount")].toInt(), entry.pointCount);
        // JSON numbers are doubles; offsets near 5000000000 are far below 2^53 and so compare
        // exactly.
        QCOMPARE(node[QStringLiteral("pointDataOffset")].toDouble(), double(entry.offset));
        QCOMPARE(node[QStringLiteral("pointDataLength")].toInt(), entry.byteSize);
    }

    // No page is larger than it may be, and each child page starts with the
    // node its link names.
    const std::size_t limit = std::max<std::size_t>(std::size_t(maxPageEntries), 9);
    // Goes through the pages once more, one at a time, because the walk above returns nodes
    // without telling which page held them. The walk accepted these offsets and sizes, so decoding
    // at them stays inside the image.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> waiting{{kPagesAt, paged->rootPageSize}};
    std::map<std::uint64_t, OctreeKey> linkedAs;
    while (!waiting.empty()) {
        const auto [offset, size] = waiting.back();
        waiting.pop_back();
        QVERIFY(size / copc::kEntrySize <= limit);
        const std::optional<std::vector<HierarchyEntry>> page = copc::decodePage(image.data() + offset, size);
        QVERIFY(page && !page->empty());
        // The root page has no link to it and so no entry in the map; its first key is not
        // compared.
        if (linkedAs.count(offset) != 0)
            QVERIFY(page->front().key == linkedAs[offset]);
        for (const HierarchyEntry& entry : *page) {
            if (entry.pointCount == copc::kChildPageCount) {
                waiting.emplace_back(entry.offset, std::uint64_t(entry.byteSize));
                linkedAs[entry.offset] = entry.key;
            }
        }
    }
}

void TestCopcRecords::refusedHierarchies()
{
    // Trees the pager refuses.
    Hierarchy orphan = fullTree(1);
    // This key is at level 3 while the tree ends at level 1, so its parent is missing.
    orphan.nodes.push_back({OctreeKey{}.child(3).child(3).child(3), 1, 1, 1});
    QVERIFY(!copc::pageHierarchy(orphan.nodes, 0));
    Hierarchy twice = fullTree(1);
    twice.nodes.push_back(twice.nodes[4]);
    QVERIFY(!copc::pageHierarchy(twice.nodes, 0));
    // A single node that is not the root: there is no page to start from.
    QVERIFY(!copc::pageHierarchy(nodesOf({OctreeKey{}.child(0)}).nodes, 0));

    // Pages the decoder refuses.
    std::vector<unsigned char> page = copc::encodePage(fullTree(1).nodes);
    QVERIFY(copc::decodePage(page.data(), page.size()));
    // One byte less than nine entries is no whole number of entries.
    QVERIFY(!copc::decodePage(page.data(), page.size() - 1));
    // The point count is the last four bytes of an entry, at 28; this is the sixth entry's. -1
    // means a link and 0 or more a count, so -2 has no meaning.
    le::storeI32(page.data() + 5 * copc::kEntrySize + 28, -2);
    QVERIFY(!copc::decodePage(page.data(), page.size()));

    // Hierarchies the walk refuses: a page outside the file, one that links
    // to itself.
    std::vector<unsigned char> file
        = copc::encodePage({{OctreeKey{}, 0, 0, 5}, {OctreeKey{}.child(1), 64, 32, -1}});
    // The link names bytes 64 to 95, but the file ends at 64.
    QVERIFY(!copc::walkHierarchy(file.data(), file.size(), 0, 64));
    file.resize(96);
    // The entry at 64 now names its own 32 bytes as its page, so following it would never end.
    copc::encodeEntry(file.data() + 64, {OctreeKey{}.child(1), 64, 32, -1});
    QVERIFY(!copc::walkHierarchy(file.data(), file.size(), 0, 64 + 32));
    // With a plain node in the same place the walk succeeds, which ties the refusals before it to
    // the links. The last check starts at 90, where 32 bytes would run past the end at 96.
    copc::encodeEntry(file.data() + 64, {OctreeKey{}.child(1), 10, 20, 3});
    QVERIFY(copc::walkHierarchy(file.data(), file.size(), 0, 64));
    QVERIFY(!copc::walkHierarchy(file.data(), file.size(), 90, 32));
}

QTEST_APPLESS_MAIN(TestCopcRecords)
#include "test_copc_records.moc"
