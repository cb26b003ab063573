/*
 * Generates sequences of 36-byte records, packs them into layered LAZ chunks and checks that the
 * same bytes come back. A pattern turns an index into a record, makeRecords lays the records out
 * as bytes, and checkBoth sends them through the in-house decoder before laz-perf compares a LAZ
 * file with its LAS twin. Other tests look at the chunk itself: which layers hold bytes, whether
 * feeding it in runs gives the same result as compressing it whole, and which inputs must be
 * refused. The last two start from rooms made and converted by the command line programs. Helpers
 * report a fault as text, and an empty string means success.
 */
#include "Las14FileOf.h"
#include "LasFileOf.h"
#include "LazChecker.h"
#include "LazLayout.h"
#include "RecordPatterns.h"

#include "LasFormat.h"
#include "LasHeader.h"
#include "LittleEndian.h"
#include "laz/LayeredChunk.h"
#include "laz/LayeredChunkCompressor.h"
#include "laz/LayeredChunkDecompressor.h"
#include "laz/LazFile.h"
#include "laz/StreamedLayeredChunk.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// A format 7 record; the defaults are those of the records this tool writes:
// first of one return, scan direction flag set, everything else 0.
struct Record {
    std::int32_t x = 0, y = 0, z = 0;
    std::uint16_t intensity = 0;
    // The returns byte holds the return number in its low four bits and the number of returns in
    // its high four, so 0x11 is return 1 of 1. In the flags, 0x40 is bit 6, the scan direction.
    std::uint8_t returns = 0x11, flags = 0x40, classification = 0, userData = 0;
    std::int16_t scanAngle = 0;
    std::uint16_t pointSource = 0;
    double gpsTime = 0.0;
    std::uint16_t red = 0, green = 0, blue = 0;
};

using Pattern = Record (*)(std::size_t);

// Binding each template to Record gives plain function pointers of one type, which can be stored
// in test data rows and passed to makeRecords.
const Pattern sweep = patterns::sweep<Record>;
const Pattern limits = patterns::limits<Record>;
const Pattern constant = patterns::constant<Record>;
const Pattern colours = patterns::colours<Record>;

// Writes field by field at fixed little-endian offsets, so neither the padding of Record nor the
// byte order of the host reaches the output. The last field ends at byte 36, and p must have room
// for that many.
void store(const Record& r, unsigned char* p)
{
    le::storeI32(p, r.x);
    le::storeI32(p + 4, r.y);
    le::storeI32(p + 8, r.z);
    le::storeU16(p + 12, r.intensity);
    p[14] = r.returns;
    p[15] = r.flags;
    p[16] = r.classification;
    p[17] = r.userData;
    // The cast keeps the two's complement bits of a negative angle: -1500 is stored as 0xFA24.
    le::storeU16(p + 18, static_cast<std::uint16_t>(r.scanAngle));
    le::storeU16(p + 20, r.pointSource);
    le::storeF64(p + 22, r.gpsTime);
    le::storeU16(p + 30, r.red);
    le::storeU16(p + 32, r.green);
    le::storeU16(p + 34, r.blue);
}

// The pattern gets the index within the whole sequence, not within a chunk; one that depends on
// the place in a chunk must reduce the index itself. A count of 0 gives an empty vector.
std::vector<unsigned char> makeRecords(std::size_t count, const Pattern& pattern)
{
    std::vector<unsigned char> bytes(count * laz::kFormat7RecordSize);
    for (std::size_t i = 0; i < count; ++i)
        store(pattern(i), bytes.data() + i * laz::kFormat7RecordSize);
    return bytes;
}

// Intensity climbs by one per record and wraps to 0 at record 65536. Every thousandth record
// breaks the climb with a value near the top: record 999 gets 0xFFFF - 5, and record 1000 is back
// at 1000, so there are large differences in both directions.
Record everyIntensity(std::size_t i)
{
    Record r = sweep(i);
    r.intensity = static_cast<std::uint16_t>(i % 65536);
    if (i % 1000 == 999)
        r.intensity = static_cast<std::uint16_t>(0xFFFF - i % 7);
    return r;
}

// Every field random but the scanner channel: return numbers and counts up to
// 15, every flag, negative scan angles, GPS times of any bits.
Record noise(std::size_t i)
{
    // Seeding from the index makes a record depend on nothing but its position, so the sequence is
    // the same in each run and a reported record number can be reproduced.
    std::mt19937_64 random(i * 2654435761u + 17);
    Record r;
    r.x = static_cast<std::int32_t>(random());
    r.y = static_cast<std::int32_t>(random());
    r.z = static_cast<std::int32_t>(random());
    r.intensity = static_cast<std::uint16_t>(random());
    r.returns = static_cast<std::uint8_t>(random());
    // The mask clears bits 4 and 5, the scanner channel. Without it the compressor would refuse
    // the chunk, as otherScannerChannelRefused shows.
    r.flags = static_cast<std::uint8_t>(random() & 0xCF);
    r.classification = static_cast<std::uint8_t>(random());
    r.userData = static_cast<std::uint8_t>(random());
    r.scanAngle = static_cast<std::int16_t>(random());
    r.pointSource = static_cast<std::uint16_t>(random());
    // The bits are copied, not converted, so the time can be a NaN, an infinity or a denormal. The
    // codec has to keep such a value bit for bit.
    const std::uint64_t bits = random();
    std::memcpy(&r.gpsTime, &bits, sizeof bits);
    r.red = static_cast<std::uint16_t>(random());
    r.green = static_cast<std::uint16_t>(random());
    r.blue = static_cast<std::uint16_t>(random());
    return r;
}

// Pulses of an airborne scanner: up to seven returns sharing a GPS time,
// times that step regularly, skip, go back, and jump to a second sequence and
// back; classification, flags and scan angle vary with the return.
Record pulses(std::size_t i)
{
    Record r = sweep(i);
    // Three consecutive records share a pulse, and with it the GPS time, whatever number of
    // returns they state. Records 18 to 20 are pulse 6 with a count of 7, and their return numbers
    // are 5, 6 and 7.
    const std::size_t pulse = i / 3;
    const auto count = static_cast<std::uint8_t>(1 + pulse % 7);
    const auto number = static_cast<std::uint8_t>(1 + i % count);
    // Return 5 of 7, as in record 18, becomes 0x75.
    r.returns = static_cast<std::uint8_t>(number | (count << 4));
    // Bit 6 alternates, bit 7 is set on every 11th record and the two low bits of 0x05 on every
    // 97th. Bits 4 and 5 stay clear, as the compressor requires.
    r.flags = static_cast<std::uint8_t>(((i % 2) << 6) | ((i % 11 == 0) << 7) | (i % 97 == 0 ? 0x05 : 0));
    r.classification = static_cast<std::uint8_t>(i % 13 == 0 ? 7 : 2);
    // The angle rises by one per pulse from -1500 to 1500, then drops back to -1500 in a single
    // step at pulse 3001.
    r.scanAngle = static_cast<std::int16_t>(static_cast<int>(pulse % 3001) - 1500);
    r.pointSource = static_cast<std::uint16_t>(i / 1000);
    // The regular step is 1e-5 per pulse. The additions and the subtraction below can fall on the
    // same pulse: pulse 57 gets both the half second and the week.
    double t = 300000.0 + static_cast<double>(pulse) * 1e-5;
    if (pulse % 50 == 7)
        t += 0.5;
    // One millisecond is a hundred regular steps, so the time runs backwards here and returns to
    // its course at the next pulse.
    if (pulse % 70 == 3)
        t -= 1e-3;
    // Ten pulses in every 200, such as 50 to 59, move on by a week of 604800 seconds, then the old
    // sequence resumes.
    if ((pulse / 10) % 20 == 5)
        t += 86400.0 * 7;
    // This replaces the time and drops the adjustments above, so it has to come last. Pulse 333
    // gets 1165.5, far below its neighbours at about 300000.
    if (pulse % 333 == 0)
        t = static_cast<double>(pulse) * 3.5;
    r.gpsTime = t;
    r.userData = static_cast<std::uint8_t>(pulse % 4);
    return r;
}

// The classification, flags and user data stay as the first point has them
// for most of the chunk and change late, each once and then back.
Record lateChanges(std::size_t i)
{
    Record r = sweep(i);
    // Positions count from the start of each chunk, so each full chunk has the same changes. None
    // falls on position 0, which leaves the defaults in the first record, the one a chunk stores
    // uncompressed.
    const std::size_t inChunk = i % laz::kChunkSize;
    if (inChunk == 31000)
        r.classification = 6;
    // 0x41 adds the lowest bit to the default 0x40 and leaves the scanner channel at 0.
    if (inChunk == 777 || inChunk == 778)
        r.flags = 0x41;
    // The only change of the user data falls on the last record of a chunk, so an encoder that
    // stops looking early would lose it.
    if (inChunk == laz::kChunkSize - 1)
        r.userData = 9;
    if (inChunk == 40000)
        r.scanAngle = -3;
    if (inChunk == 45000)
        r.pointSource = 4;
    if (inChunk == 12345)
        r.gpsTime = 1.25;
    if (inChunk >= 1000 && inChunk < 2000)
        r.returns = 0x22;
    return r;
}

// GPS times that are equal as doubles but not bit for bit: -0.0 among 0.0.
Record signedZeroTimes(std::size_t i)
{
    Record r = sweep(i);
    // The two zeros differ in the sign bit alone. A codec comparing times with == would take them
    // as unchanged and lose the sign of records 1, 4, 7 and so on, which the byte comparison in
    // roundTripFault would report.
    r.gpsTime = i % 3 == 1 ? -0.0 : 0.0;
    return r;
}

// Derives the point count and the extents from the record bytes, reading x, y and z at the offsets
// store uses. With no records the count is 0 and the extents keep their initial state.
LasHeaderValues valuesOf(const std::vector<unsigned char>& records)
{
    LasHeaderValues v;
    v.pointCount = static_cast<std::uint32_t>(records.size() / laz::kFormat7RecordSize);
    for (std::size_t at = 0; at < records.size(); at += laz::kFormat7RecordSize)
        v.extents.widen(le::loadI32(&records[at]), le::loadI32(&records[at + 4]), le::loadI32(&records[at + 8]));
    return v;
}

// Our own decoder on each chunk; empty when every record comes back.
QString roundTripFault(const std::vector<unsigned char>& records,
                       const std::vector<std::vector<unsigned char>>& chunks)
{
    // One buffer of a full chunk serves all chunks in turn. It isn't cleared between them, so only
    // the first n records are meaningful after a decode.
    std::vector<unsigned char> decoded(laz::kChunkSize * laz::kFormat7RecordSize);
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        const std::size_t first = c * laz::kChunkSize;
        // Each chunk but the last is full and the last has the remainder: 50001 records give
        // 50000, then 1. The subtraction is unsigned, so there must not be more chunks than the
        // records fill.
        const std::size_t n
            = std::min<std::size_t>(laz::kChunkSize, records.size() / laz::kFormat7RecordSize - first);
        if (!laz::decompressLayeredChunk(chunks[c].data(), chunks[c].size(), n, decoded.data()))
            return QStringLiteral("chunk %1 does not decode").arg(c);
        // Comparing bytes rather than fields makes NaN times and the sign of zero count.
        for (std::size_t i = 0; i < n; ++i)
            if (std::memcmp(decoded.data() + i * laz::kFormat7RecordSize,
                            records.data() + (first + i) * laz::kFormat7RecordSize, laz::kFormat7RecordSize)
                != 0)
                return QStringLiteral("record %1 decodes differently").arg(first + i);
    }
    return {};
}

// Runs both decoders on the same compressed bytes. The in-house one goes first: it needs no files
// and names the chunk or record at fault.
QString checkBoth(const QString& name, const std::vector<unsigned char>& records)
{
    const LasHeaderValues values = valuesOf(records);
    std::vector<std::vector<unsigned char>> chunks;
    const QByteArray laz = las14::lazFileOf(records, values, &chunks);
    if (laz.isEmpty())
        return QStringLiteral("a chunk was refused");
    const QString fault = roundTripFault(records, chunks);
    if (!fault.isEmpty())
        return fault;
    // The directory and both files are removed when this object goes out of scope, so it has to
    // outlive the laz-perf run below.
    QTemporaryDir dir;
    const QString lazPath = dir.filePath(name + QStringLiteral(".laz"));
    const QString lasPath = dir.filePath(name + QStringLiteral(".las"));
    if (!dir.isValid() || !writeFile(lazPath, laz) || !writeFile(lasPath, las14::lasFileOf(records, values)))
        return QStringLiteral("could not write the files");
    // The order within the pair matters: the LAZ file first, then the LAS file it is compared
    // with.
    const LazCheckResult check = checkWithLazPerf({lazPath, lasPath});
    return check.ok ? QString() : check.report;
}

} // namespace

// Qt Test keeps row values as meta types, so addColumn and QFETCH need this declaration for
// Pattern, and it must stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Pattern)

class Laz14CodecTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls a slot ending in _data first and then runs the slot of the same name once for
    // each row.
    void recordSequences_data();
    void recordSequences();
    void chunkLayout_data();
    void chunkLayout();
    void streamedChunk_data();
    void streamedChunk();
    void otherScannerChannelRefused();
    void damagedChunkRefused();
    void recordingScene();
    void roomAsLaz14();
};

void Laz14CodecTest::recordSequences_data()
{
    QTest::addColumn<qulonglong>("count");
    QTest::addColumn<Pattern>("pattern");
    QTest::newRow("no points") << qulonglong{0} << Pattern(sweep);
    QTest::newRow("one point") << qulonglong{1} << Pattern(sweep);
    QTest::newRow("two points") << qulonglong{2} << Pattern(sweep);
    // This row and the next two lie on either side of the chunk size of 50000; the third leaves a
    // second chunk of a single point.
    QTest::newRow("one short of a chunk") << qulonglong{49999} << Pattern(sweep);
    QTest::newRow("one chunk") << qulonglong{50000} << Pattern(sweep);
    QTest::newRow("one point into the second chunk") << qulonglong{50001} << Pattern(sweep);
    QTest::newRow("two chunks") << qulonglong{100000} << Pattern(sweep);
    // The seven limit values combine over x, y and z into 343 different points, so 3000 records go
    // through all of them several times.
    QTest::newRow("coordinates at the 32-bit limits") << qulonglong{3000} << Pattern(limits);
    QTest::newRow("every intensity") << qulonglong{70000} << Pattern(everyIntensity);
    QTest::newRow("constant points") << qulonglong{10000} << Pattern(constant);
    QTest::newRow("grey and coloured") << qulonglong{20000} << Pattern(colours);
    // 60000 records fill one chunk and put 10000 into a second, so state carried over from the
    // first would show.
    QTest::newRow("random bytes in every field") << qulonglong{60000} << Pattern(noise);
    QTest::newRow("pulses with returns and GPS times") << qulonglong{60000} << Pattern(pulses);
    QTest::newRow("fields that change late in the chunk") << qulonglong{100000} << Pattern(lateChanges);
    QTest::newRow("GPS times of 0.0 and -0.0") << qulonglong{3000} << Pattern(signedZeroTimes);
}

void Laz14CodecTest::recordSequences()
{
    QFETCH(qulonglong, count);
    QFETCH(Pattern, pattern);
    const QString fault = checkBoth(QStringLiteral("points"), makeRecords(count, pattern));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// Which layers a chunk keeps: x and y, z, and those whose field changes.
void Laz14CodecTest::chunkLayout_data()
{
    QTest::addColumn<Pattern>("pattern");
    // One entry per layer, in the order the chunk lists their sizes; false means the layer has a
    // size of 0.
    QTest::addColumn<QVector<bool>>("kept");
    //                                      xy    z     class  flags  inten  angle  user   source gps    rgb
    QTest::newRow("as this tool writes")
        << Pattern(sweep) << QVector<bool>{true, true, false, false, true, false, false, false, false, true};
    // The layer of x and y is there even when no point moves, while z is dropped because it never
    // differs from the first point.
    QTest::newRow("constant grey") << Pattern(constant) << QVector<bool>{true,  true,  false, false, false,
                                                                         false, false, false, false, false};
    QTest::newRow("late changes") << Pattern(lateChanges)
                                  << QVector<bool>{true, true, true, true, true, true, true, true, true, true};
}

// Walks the frame of a full chunk: the first record as it is, the point count in four bytes, then
// four bytes of size per layer. The size of the last layer, rgb, is at byte 36 + 4 + 4 * 9 = 76.
void Laz14CodecTest::chunkLayout()
{
    QFETCH(Pattern, pattern);
    QFETCH(QVector<bool>, kept);
    const std::vector<unsigned char> records = makeRecords(laz::kChunkSize, pattern);
    laz::LayeredChunkCompressor compressor;
    std::vector<unsigned char> chunk;
    QVERIFY(compressor.compress(records.data(), laz::kChunkSize, chunk));
    QVERIFY(chunk.size() >= laz::kLayeredChunkFrameSize);
    QCOMPARE(std::memcmp(chunk.data(), records.data(), laz::kFormat7RecordSize), 0);
    QCOMPARE(le::loadU32(chunk.data() + laz::kFormat7RecordSize), laz::kChunkSize);
    std::size_t total = laz::kLayeredChunkFrameSize;
    for (int i = 0; i < laz::kFormat7Layers; ++i) {
        const std::uint32_t size = le::loadU32(chunk.data() + laz::kFormat7RecordSize + 4 + 4 * i);
        QVERIFY2((size != 0) == kept[i], qPrintable(QStringLiteral("layer %1 has %2 bytes").arg(i).arg(size)));
        total += size;
    }
    // The frame and the stated layer sizes must account for the whole chunk, with no byte left
    // over.
    QCOMPARE(chunk.size(), total);
}

// A chunk too large to hold, given run after run and handed on layer by layer
// as the buffers fill: the same bytes as the chunk compressed whole, also
// where a layer coded from its first change starts late, beyond the runs and
// the hand-ons before it.
void Laz14CodecTest::streamedChunk_data()
{
    QTest::addColumn<qulonglong>("count");
    QTest::addColumn<Pattern>("pattern");
    // The number of records in each call to add, and the threshold in bytes given to the streamed
    // chunk.
    QTest::addColumn<qulonglong>("run");
    QTest::addColumn<qulonglong>("flushBytes");
    QTest::newRow("one point") << qulonglong{1} << Pattern(sweep) << qulonglong{1} << qulonglong{64};
    QTest::newRow("sweep, runs of one") << qulonglong{3000} << Pattern(sweep) << qulonglong{1} << qulonglong{16};
    // A streamed chunk isn't bound to 50000 points: all 70000 form one chunk here and arrive in
    // one call.
    QTest::newRow("sweep, one run") << qulonglong{70000} << Pattern(sweep) << qulonglong{70000}
                                    << qulonglong{1000};
    // 20000 is no multiple of 999, so 20 full runs are followed by one of 20 records.
    QTest::newRow("constant points") << qulonglong{20000} << Pattern(constant) << qulonglong{999} << qulonglong{1};
    QTest::newRow("coordinates at the 32-bit limits")
        << qulonglong{5000} << Pattern(limits) << qulonglong{77} << qulonglong{100};
    QTest::newRow("grey and coloured") << qulonglong{20000} << Pattern(colours) << qulonglong{4096}
                                       << qulonglong{256};
    QTest::newRow("random bytes in every field")
        << qulonglong{30000} << Pattern(noise) << qulonglong{5000} << qulonglong{4096};
    // Every byte handed on at once: a carry into a run of 0xFF bytes held back.
    QTest::newRow("random bytes, runs of one, nothing held")
        << qulonglong{60000} << Pattern(noise) << qulonglong{1} << qulonglong{1};
    QTest::newRow("pulses with returns and GPS times")
        << qulonglong{30000} << Pattern(pulses) << qulonglong{333} << qulonglong{512};
    // All 100000 records are one chunk here, so the pattern makes its changes twice. User data
    // first changes at record 49999, in the fifth of ten runs, after four runs have gone by
    // without it.
    QTest::newRow("fields that change late in the chunk")
        << qulonglong{100000} << Pattern(lateChanges) << qulonglong{10000} << qulonglong{2048};
    QTest::newRow("GPS times of 0.0 and -0.0")
        << qulonglong{3000} << Pattern(signedZeroTimes) << qulonglong{100} << qulonglong{8};
}

// Takes two passes over the same records: the first notes which fields change, the second codes
// them. The whole-chunk compressor supplies the expected bytes.
void Laz14CodecTest::streamedChunk()
{
    QFETCH(qulonglong, count);
    QFETCH(Pattern, pattern);
    QFETCH(qulonglong, run);
    QFETCH(qulonglong, flushBytes);
    const std::vector<unsigned char> records = makeRecords(count, pattern);
    laz::LayeredChunkCompressor compressor;
    std::vector<unsigned char> whole;
    QVERIFY(compressor.compress(records.data(), count, whole));

    // The streamed chunk receives these changes in its constructor, so all records have to be
    // noted before it is created.
    laz::LayerChanges changes;
    for (std::size_t first = 0; first < count; first += run)
        changes.note(records.data() + first * laz::kFormat7RecordSize, std::min<std::size_t>(run, count - first));
    QVERIFY(changes.compressible());
    // Each layer collects in its own buffer, because the pieces of different layers arrive
    // interleaved while a chunk stores its layers one after another.
    std::vector<std::vector<unsigned char>> layers(laz::kFormat7Layers);
    int handOns = 0;
    laz::StreamedLayeredChunk streamed(
        changes,
        [&](int layer, const unsigned char* bytes, std::size_t size) {
            layers[static_cast<std::size_t>(layer)].insert(layers[static_cast<std::size_t>(layer)].end(), bytes,
                                                           bytes + size);
            ++handOns;
            return true;
        },
        flushBytes);
    for (std::size_t first = 0; first < count; first += run)
        QVERIFY(streamed.add(records.data() + first * laz::kFormat7RecordSize,
                             std::min<std::size_t>(run, count - first)));
    // The frame comes first in the chunk, but the layer sizes in it are known only at the end, so
    // its room is reserved and finish fills it in.
    std::vector<unsigned char> chunk(laz::kLayeredChunkFrameSize);
    QVERIFY(streamed.finish(chunk.data()));
    for (int i = 0; i < laz::kFormat7Layers; ++i) {
        const std::uint32_t size = le::loadU32(chunk.data() + laz::kFormat7RecordSize + 4 + 4 * i);
        const std::vector<unsigned char>& layer = layers[static_cast<std::size_t>(i)];
        // A layer may have received more bytes than the frame states. Only the first size bytes
        // belong to the chunk, and a layer of size 0 adds nothing.
        QVERIFY(layer.size() >= size);
        chunk.insert(chunk.end(), layer.begin(), layer.begin() + size);
    }
    QCOMPARE(streamed.chunkBytes(), qulonglong(chunk.size()));
    QVERIFY2(chunk == whole,
             qPrintable(QStringLiteral("%1 bytes streamed, %2 whole").arg(chunk.size()).arg(whole.size())));
    // More calls than layers prove that bytes left before the end and weren't all kept for finish.
    // The single point is exempt: its 36 bytes don't exceed twice the threshold of 64.
    if (count * laz::kFormat7RecordSize > 2 * flushBytes)
        QVERIFY(handOns > laz::kFormat7Layers);
}

// Single-scanner only: a record of another channel is refused, not written wrong.
void Laz14CodecTest::otherScannerChannelRefused()
{
    std::vector<unsigned char> records = makeRecords(100, sweep);
    // Byte 15 is the flags byte. Setting bit 5 turns 0x40 into 0x60, which puts record 57 on
    // scanner channel 2 amid records of channel 0.
    records[57 * laz::kFormat7RecordSize + 15] |= 0x20;
    laz::LayeredChunkCompressor compressor;
    std::vector<unsigned char> chunk;
    QVERIFY(!compressor.compress(records.data(), 100, chunk));
    // The compressor is fit for the next chunk.
    records = makeRecords(100, sweep);
    // The same compressor object is used again on purpose: the refusal came partway through a
    // chunk, and nothing of it may leak into this one.
    QVERIFY(compressor.compress(records.data(), 100, chunk));
    std::vector<unsigned char> decoded(records.size());
    QVERIFY(laz::decompressLayeredChunk(chunk.data(), chunk.size(), 100, decoded.data()));
    QVERIFY(decoded == records);
}

// A chunk cut short, or asked for more points than it holds, does not decode.
void Laz14CodecTest::damagedChunkRefused()
{
    const std::vector<unsigned char> records = makeRecords(5000, pulses);
    laz::LayeredChunkCompressor compressor;
    std::vector<unsigned char> chunk;
    QVERIFY(compressor.compress(records.data(), 5000, chunk));
    // The extra record is room for the last call below, which asks for 5001 points.
    std::vector<unsigned char> decoded(records.size() + laz::kFormat7RecordSize);
    QVERIFY(laz::decompressLayeredChunk(chunk.data(), chunk.size(), 5000, decoded.data()));
    QVERIFY(!laz::decompressLayeredChunk(chunk.data(), chunk.size() - 100, 5000, decoded.data()));
    // One byte less than the frame, so even the list of layer sizes is incomplete.
    QVERIFY(!laz::decompressLayeredChunk(chunk.data(), laz::kLayeredChunkFrameSize - 1, 1, decoded.data()));
    // The bytes are whole this time, but the frame gives 5000 as its point count.
    QVERIFY(!laz::decompressLayeredChunk(chunk.data(), chunk.size(), 5001, decoded.data()));
}

// The records of a converted synthetic room, as format 7 carries them.
void Laz14CodecTest::recordingScene()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString recording = dir.filePath(QStringLiteral("room.kdr"));
    const QString lasPath = dir.filePath(QStringLiteral("room.las"));
    QCOMPARE(QProcess::execute(QStringLiteral(KDRTOLAS_SYNTH_PATH),
                               {QStringLiteral("--points"), QStringLiteral("120000"), recording}),
             0);
    QCOMPARE(QProcess::execute(QStringLiteral(KDRTOLAS_CLI_PATH), {QStringLiteral("-q"), recording, lasPath}), 0);
    QFile lasFile(lasPath);
    QVERIFY(lasFile.open(QIODevice::ReadOnly));
    const QByteArray las = lasFile.readAll();
    QVERIFY(las.size() >= las::kHeaderSize);
    // The records follow the header directly in this file, so their number comes from the file
    // size.
    const auto count = static_cast<std::size_t>(las.size() - las::kHeaderSize) / las::kPointRecordSize;
    QVERIFY(count >= 120000);
    std::vector<unsigned char> records(count * laz::kFormat7RecordSize);
    for (std::size_t i = 0; i < count; ++i) {
        const auto* from = reinterpret_cast<const unsigned char*>(las.constData()) + las::kHeaderSize
            + i * las::kPointRecordSize;
        // Only coordinates, intensity and colours are carried over from the shorter record; the
        // other fields keep the defaults of Record.
        Record r;
        r.x = le::loadI32(from);
        r.y = le::loadI32(from + 4);
        r.z = le::loadI32(from + 8);
        r.intensity = le::loadU16(from + 12);
        r.red = le::loadU16(from + las::kRecordRedField);
        r.green = le::loadU16(from + las::kRecordGreenField);
        r.blue = le::loadU16(from + las::kRecordBlueField);
        store(r, records.data() + i * laz::kFormat7RecordSize);
    }
    const QString fault = checkBoth(QStringLiteral("room"), records);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// A kdr-synth room through the command line, as a user converts it: the LAZ
// 1.4 file holds the records of the LAS 1.4 file of the same recording, after
// the same head with its WKT record.
void Laz14CodecTest::roomAsLaz14()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString recording = dir.filePath(QStringLiteral("room.kdr"));
    QCOMPARE(QProcess::execute(QStringLiteral(KDRTOLAS_SYNTH_PATH),
                               {QStringLiteral("--points"), QStringLiteral("160000"), QStringLiteral("--walkers"),
                                QStringLiteral("2"), QStringLiteral("--door"), recording}),
             0);
    // Both conversions share these arguments and differ only in the output path, whose extension
    // is what tells LAS from LAZ. The list is copied before the path is appended, so the second
    // run doesn't inherit the first one's path.
    const QStringList v14{QStringLiteral("-q"),
                          QStringLiteral("--las-version"),
                          QStringLiteral("1.4"),
                          QStringLiteral("--crs"),
                          QStringLiteral("GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\"]]"),
                          recording};
    const QString lasPath = dir.filePath(QStringLiteral("room.las"));
    const QString lazPath = dir.filePath(QStringLiteral("room.laz"));
    QCOMPARE(QProcess::execute(QStringLiteral(KDRTOLAS_CLI_PATH), QStringList(v14) << lasPath), 0);
    QCOMPARE(QProcess::execute(QStringLiteral(KDRTOLAS_CLI_PATH), QStringList(v14) << lazPath), 0);
    QFile lasFile(lasPath);
    QFile lazFile(lazPath);
    QVERIFY(lasFile.open(QIODevice::ReadOnly) && lazFile.open(QIODevice::ReadOnly));
    const QByteArray las = lasFile.readAll();
    // A LAS 1.4 header has 375 bytes. The check also keeps the read of the 64-bit point count at
    // byte 247 within the file.
    QVERIFY(las.size() > 375);
    const std::uint64_t count = le::loadU64(reinterpret_cast<const unsigned char*>(las.constData()) + 247);
    QVERIFY(count >= 160000);
    // The layout check needs no decoding and names the header or table field that is off, so it
    // runs before laz-perf compares the points.
    const QString fault = layout14Fault(lazFile.readAll(), las, static_cast<std::size_t>(count));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const LazCheckResult check = checkWithLazPerf({lazPath, lasPath});
    QVERIFY2(check.ok, qPrintable(check.report));
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc output
// is included below because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(Laz14CodecTest)
#include "test_laz14_codec.moc"
