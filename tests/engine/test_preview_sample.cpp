/*
 * Checks how a long stream of 26-byte point records is thinned to a bounded preview, and how that
 * preview follows records being taken back. The helpers build records whose X is the record's own
 * number, so a kept point tells which record it came from. Most tests feed them straight to a
 * PreviewSample; the last goes through PreviewOutput with FakeOutput behind it, where failures can
 * be switched on. Qt Test runs a slot once per row of its _data slot, so column names and types
 * there must match the QFETCH lines.
 */
#include "LasFormat.h"
#include "LasHeader.h"
#include "PreviewOutput.h"
#include "PreviewSample.h"

#include <QtTest>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace {

using Records = std::vector<unsigned char>;

// Shifting writes the lowest byte first whatever the byte order of the machine: 0x01020304 becomes
// 04 03 02 01. Four bytes must be available at `at`.
void put32(unsigned char* at, std::uint32_t v)
{
    for (int b = 0; b < 4; ++b)
        at[b] = static_cast<unsigned char>(v >> (8 * b));
}

void put16(unsigned char* at, std::uint16_t v)
{
    at[0] = static_cast<unsigned char>(v);
    at[1] = static_cast<unsigned char>(v >> 8);
}

// Records whose X holds their number, Y the number modulo `period` (a scan
// channel that repeats) and Z minus the number.
Records numberedRecords(std::int64_t count, int period = 64)
{
    // Bytes 12 to 25 of each record stay zero, so only the coordinates tell records apart.
    Records bytes(static_cast<std::size_t>(count) * 26, 0);
    for (std::int64_t n = 0; n < count; ++n) {
        unsigned char* r = bytes.data() + n * 26;
        put32(r + 0, static_cast<std::uint32_t>(n));
        put32(r + 4, static_cast<std::uint32_t>(n % period));
        // The cast keeps the two's complement bits, so record 5 reads back as -5 when the field is
        // taken as signed.
        put32(r + 8, static_cast<std::uint32_t>(-n));
    }
    return bytes;
}

// Feeds `records` in runs of `run` records (the last one shorter).
void feed(PreviewSample& sample, const Records& records, std::int64_t run)
{
    // `run` must be at least 1, or `at` would never move on. Nine records in runs of 7 give calls
    // of 7 and 2; without records add() is not called.
    const auto count = static_cast<std::int64_t>(records.size() / 26);
    for (std::int64_t at = 0; at < count; at += run)
        sample.add(records.data() + at * 26, std::min(run, count - at));
}

// Gives record numbers only for samples fed from numberedRecords(). The order of the points is
// kept, so comparing two lists checks order too.
std::vector<std::int32_t> keptNumbers(const PreviewSample& sample)
{
    std::vector<std::int32_t> numbers;
    for (const PreviewPoint& p : sample)
        numbers.push_back(p.x);
    return numbers;
}

// An output that notes what reaches it and fails where told to.
struct FakeOutput : PointOutput {
    // Set these before the calls they affect. An append or takeBack told to fail returns before it
    // touches `appended`, which therefore counts only what was taken.
    bool failAppend = false;
    bool failTakeBack = false;
    bool failFinish = false;
    qint64 appended = 0;
    int finishes = 0;

    bool open() override { return true; }
    bool append(const unsigned char*, qint64 count) override
    {
        if (failAppend)
            return false;
        appended += count;
        return true;
    }
    bool takeBack(quint64 count) override
    {
        if (failTakeBack)
            return false;
        // `count` is the number of records to keep, not to drop: after 300 appended, takeBack(150)
        // leaves 150.
        appended = count;
        return true;
    }
    bool finish(const LasHeaderValues&) override
    {
        ++finishes;
        return !failFinish;
    }
    QString errorString() const override { return QStringLiteral("fake"); }
};

} // namespace

class TestPreviewSample : public QObject {
    Q_OBJECT

private slots:
    void oneRecordPerBlock_data();
    void oneRecordPerBlock();
    void scanThatRepeatsWithTheStride();
    void decodedValues_data();
    void decodedValues();
    void keepFirst_data();
    void keepFirst();
    void decorator_data();
    void decorator();
};

// The expected stride is the smallest power of two whose blocks fit the capacity. For 100000
// records and capacity 1000, stride 64 covers only 64000 records, while 128 covers 128000.
void TestPreviewSample::oneRecordPerBlock_data()
{
    QTest::addColumn<qint64>("records");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<qint64>("stride");

    // The qint64 braces give the value the exact type of its column; Qt Test aborts on a row whose
    // types differ.
    QTest::newRow("no record") << qint64{0} << 8 << qint64{1};
    QTest::newRow("fewer than the capacity") << qint64{5} << 8 << qint64{1};
    QTest::newRow("exactly the capacity") << qint64{8} << 8 << qint64{1};
    QTest::newRow("one more than the capacity") << qint64{9} << 8 << qint64{2};
    QTest::newRow("many times the capacity") << qint64{100000} << 1000 << qint64{128};
    // With the capacity raised to 2, three records fall into the blocks {0, 1} and {2}.
    QTest::newRow("capacity below 2 is 2") << qint64{3} << 1 << qint64{2};
    // These are 121004 records: stride 16 would cover 16 * 4096 = 65536 of them, stride 32 covers
    // 131072.
    QTest::newRow("a few chunks of the pass") << qint64{3 * 40329 + 17} << 4096 << qint64{32};
}

// Whatever the runs the records come in, the sample holds one record of
// every block that has been seen whole or whose kept record has come, in
// order, and no more than its capacity.
void TestPreviewSample::oneRecordPerBlock()
{
    QFETCH(qint64, records);
    QFETCH(int, capacity);
    QFETCH(qint64, stride);

    const Records bytes = numberedRecords(records);
    std::vector<std::int32_t> firstKept;
    // The first run length sets the sample that the others must reproduce, so the choice of
    // records may not depend on how the input is cut into add() calls. The length records + 1
    // passes everything in one call.
    for (const qint64 run : {qint64{1}, qint64{7}, qint64{40329}, records + 1}) {
        PreviewSample sample(static_cast<std::size_t>(capacity));
        feed(sample, bytes, std::max<std::int64_t>(run, 1));
        const QString context = QStringLiteral("runs of %1").arg(run);
        QVERIFY2(sample.stride() == static_cast<std::uint64_t>(stride), qPrintable(context));
        // Uses the sample's own capacity(), which can be larger than the one asked for.
        QVERIFY2(sample.size() <= sample.capacity(), qPrintable(context));
        QCOMPARE(sample.recordsSeen(), static_cast<std::uint64_t>(records));
        // The stride doubled only when more blocks of the half stride were due than fit.
        if (stride > 1)
            QVERIFY2(records > static_cast<qint64>(sample.capacity()) * stride / 2, qPrintable(context));
        // Point i must come from block i: at stride 128, point 3 is one of the records 384 to 511.
        // Where in the block it lies is left to recordOf().
        for (std::size_t i = 0; i < sample.size(); ++i) {
            const auto number = static_cast<std::uint64_t>(sample[i].x);
            QVERIFY2(number == sample.recordOf(i), qPrintable(context));
            QVERIFY2(number >= i * sample.stride() && number < (i + 1) * sample.stride(), qPrintable(context));
        }
        // This check and the next pin the size from both sides: the last kept record has come, and
        // the one the following block would keep has not. Nine records at stride 2 end in the
        // block {8, 9}, so the size is 5 if that block keeps 8, and 4 if it keeps 9. recordOf()
        // must thus accept an index one past the last point.
        QVERIFY2(sample.size() == 0 || sample.recordOf(sample.size() - 1) < static_cast<std::uint64_t>(records),
                 qPrintable(context));
        QVERIFY2(sample.recordOf(sample.size()) >= static_cast<std::uint64_t>(records), qPrintable(context));
        if (firstKept.empty())
            firstKept = keptNumbers(sample);
        else
            QVERIFY2(keptNumbers(sample) == firstKept, qPrintable(context));
    }
    // At stride 1 a block is a single record, so none may be missing.
    if (records <= capacity)
        QCOMPARE(firstKept.size(), static_cast<std::size_t>(records));
}

// A fixed stride of 128 over a scan of 64 channels would keep one channel.
void TestPreviewSample::scanThatRepeatsWithTheStride()
{
    PreviewSample sample(4096);
    // 320000 records exceed 4096 * 64 = 262144, so the stride becomes 128, twice the channel
    // period.
    feed(sample, numberedRecords(64 * 5000, 64), 40329);
    QCOMPARE(sample.stride(), std::uint64_t{128});
    std::set<std::int32_t> channels;
    for (const PreviewPoint& p : sample)
        channels.insert(p.y);
    // Passes only if the kept position varies from block to block: records 0, 128 and 256 all have
    // Y 0.
    QCOMPARE(channels.size(), std::size_t{64});
}

void TestPreviewSample::decodedValues_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("z");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");
    QTest::addColumn<uint>("colour");

    // Colours are expected as 0xAARRGGBB with full alpha, so 255, 252, 0 gives ff, ff, fc, 00.
    QTest::newRow("ramp colour") << 1500 << -2250 << 0 << 255 << 252 << 0 << 0xfffffc00u;
    QTest::newRow("blue, negative coordinates") << -7 << -8 << -9 << 0 << 0 << 255 << 0xff0000ffu;
    QTest::newRow("integer limits") << std::numeric_limits<int>::min() << std::numeric_limits<int>::max() << -1
                                    << 1 << 2 << 3 << 0xff010203u;
    // Values above 255 must be limited, not cut: the low byte of 256 is 0, which would show as
    // black.
    QTest::newRow("sixteen-bit colours shown at full strength")
        << 0 << 0 << 0 << 256 << 65535 << 255 << 0xffffffffu;
}

void TestPreviewSample::decodedValues()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, z);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    QFETCH(uint, colour);

    // The filler is not zero, so a decoder that reads a byte outside the six fields set below
    // gives a visibly wrong value.
    Records record(26, 0xAB);
    put32(record.data() + las::kRecordXField, static_cast<std::uint32_t>(x));
    put32(record.data() + las::kRecordYField, static_cast<std::uint32_t>(y));
    put32(record.data() + las::kRecordZField, static_cast<std::uint32_t>(z));
    put16(record.data() + las::kRecordRedField, static_cast<std::uint16_t>(red));
    put16(record.data() + las::kRecordGreenField, static_cast<std::uint16_t>(green));
    put16(record.data() + las::kRecordBlueField, static_cast<std::uint16_t>(blue));
    PreviewSample sample;
    sample.add(record.data(), 1);
    QCOMPARE(sample.size(), std::size_t{1});
    QCOMPARE(sample[0].x, x);
    QCOMPARE(sample[0].y, y);
    QCOMPARE(sample[0].z, z);
    QCOMPARE(sample[0].colour, colour);
}

// At capacity 1000, 100000 records have stride 128 and 500 have stride 1. A cut at 90000 falls
// inside block 703, records 89984 to 90111, whose point may stay only if its record lies before
// the cut.
void TestPreviewSample::keepFirst_data()
{
    QTest::addColumn<qint64>("records");
    QTest::addColumn<qint64>("kept");

    QTest::newRow("inside the first block") << qint64{100000} << qint64{1};
    QTest::newRow("a frame's worth") << qint64{100000} << qint64{90000};
    QTest::newRow("all but one") << qint64{100000} << qint64{99999};
    QTest::newRow("none") << qint64{100000} << qint64{0};
    QTest::newRow("stride 1") << qint64{500} << qint64{123};
    QTest::newRow("all, which changes nothing") << qint64{100000} << qint64{100000};
    QTest::newRow("more than seen, which changes nothing") << qint64{100000} << qint64{200000};
}

// Taking records back leaves the points of the records before, and the
// records given again afterwards make the same sample as before.
void TestPreviewSample::keepFirst()
{
    QFETCH(qint64, records);
    QFETCH(qint64, kept);

    const Records bytes = numberedRecords(records);
    PreviewSample sample(1000);
    feed(sample, bytes, 40329);
    const std::vector<std::int32_t> before = keptNumbers(sample);
    const std::uint64_t stride = sample.stride();

    sample.keepFirst(static_cast<std::uint64_t>(kept));
    const qint64 left = std::min(kept, records);
    QCOMPARE(sample.recordsSeen(), static_cast<std::uint64_t>(left));
    std::vector<std::int32_t> expected;
    for (const std::int32_t number : before)
        if (number < left)
            expected.push_back(number);
    QCOMPARE(keptNumbers(sample), expected);
    // The stride must not shrink, even with one record left: the refill below has to land in the
    // same blocks to give the same points.
    QCOMPARE(sample.stride(), stride);

    // When nothing was taken back, this adds zero records from the end of the buffer and must
    // change nothing.
    sample.add(bytes.data() + left * 26, records - left);
    QCOMPARE(keptNumbers(sample), before);
}

void TestPreviewSample::decorator_data()
{
    QTest::addColumn<bool>("failAppend");
    QTest::addColumn<bool>("failTakeBack");
    QTest::addColumn<bool>("failFinish");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("sampled");
    QTest::addColumn<bool>("finished");

    // `sampled` follows the calls: 200 + 100 records appended, then cut to 150. A failure leaves
    // the count reached before it.
    QTest::newRow("every call succeeds") << false << false << false << true << 150 << true;
    QTest::newRow("append fails: nothing sampled") << true << false << false << false << 0 << false;
    QTest::newRow("take-back fails: the sample keeps the records")
        << false << true << false << false << 300 << false;
    QTest::newRow("finish fails: no header values") << false << false << true << false << 150 << false;
}

// The decorator hands every call on and follows only what the target took.
void TestPreviewSample::decorator()
{
    QFETCH(bool, failAppend);
    QFETCH(bool, failTakeBack);
    QFETCH(bool, failFinish);
    QFETCH(bool, result);
    QFETCH(int, sampled);
    QFETCH(bool, finished);

    auto fake = std::make_unique<FakeOutput>();
    // Taken before the pointer is moved away; the object itself stays where it is, so it can still
    // be read later.
    FakeOutput& target = *fake;
    target.failAppend = failAppend;
    target.failTakeBack = failTakeBack;
    target.failFinish = failFinish;
    // Declared before the decorator that fills it, so it is destroyed after it. The default
    // capacity holds 300 records at stride 1, which makes the number of points equal the number of
    // records.
    PreviewSample sample;
    // Left over from an earlier run: open() starts afresh.
    const Records earlier = numberedRecords(10);
    sample.add(earlier.data(), 10);
    sample.finish(LasHeaderValues{});

    PreviewOutput output(std::move(fake), sample);
    QVERIFY(output.open());
    QCOMPARE(sample.size(), std::size_t{0});
    QVERIFY(!sample.finished());
    const Records records = numberedRecords(300);
    // The && chain stops at the first failure, so later calls are not made and the checks below
    // see the sample as that failure left it.
    bool ok = output.append(records.data(), 200) && output.append(records.data() + 200 * 26, 100);
    ok = ok && output.takeBack(150);
    LasHeaderValues values;
    values.pointCount = 150;
    values.extents.widen(149, 0, 0);
    ok = ok && output.finish(values);
    QCOMPARE(ok, result);
    QCOMPARE(sample.size(), static_cast<std::size_t>(sampled));
    QCOMPARE(sample.finished(), finished);
    if (finished) {
        QCOMPARE(sample.headerValues().pointCount, 150u);
        QCOMPARE(sample.headerValues().extents.maxX, 149);
        QCOMPARE(target.appended, qint64{150});
    }
    // The target's text must come through whether or not a call failed.
    QCOMPARE(output.errorString(), QStringLiteral("fake"));
}

// Needs no GUI application. The moc file is included below because the Q_OBJECT class is defined
// in a .cpp file.
QTEST_GUILESS_MAIN(TestPreviewSample)
#include "test_preview_sample.moc"
