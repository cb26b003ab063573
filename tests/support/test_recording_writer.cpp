/*
 * Checks the recording builder in two ways. One test builds recordings of several shapes, decodes
 * every field at computed offsets, saves and reloads the bytes, and passes them to the engine's
 * index reader. The other compares short stretches of finished recordings with bytes written out
 * in hex, so a mistake shared by the store and load helpers would still show. Sizes and offsets
 * are literal numbers here, so a changed format constant makes the checks fail instead of moving
 * along with it.
 */
#include "RecordingWriter.h"

#include "KdrFormat.h"
#include "LittleEndian.h"
#include "RecordingReader.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const unsigned char* bytesAt(const QByteArray& data, qint64 offset)
{
    return reinterpret_cast<const unsigned char*>(data.constData()) + offset;
}

} // namespace

class TestRecordingWriter : public QObject {
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void exactBytes_data();
    void exactBytes();
};

// `packets` and `trailing` are parallel lists with one entry per frame, so each row must give them
// equal lengths.
void TestRecordingWriter::layout_data()
{
    QTest::addColumn<int>("devices");
    QTest::addColumn<QVector<int>>("packets");
    QTest::addColumn<QVector<int>>("trailing");

    QTest::newRow("no devices, no frames") << 0 << QVector<int>{} << QVector<int>{};
    QTest::newRow("one device, one packet") << 1 << QVector<int>{1} << QVector<int>{0};
    // The middle frame has no packets but 1318 trailing bytes, one short of a packet, so a reader
    // that counted packets from the length alone would be close to finding one. The frames start
    // at 141, 4130 and 5480, and the recording ends at 8155.
    QTest::newRow("frames of several sizes with trailing bytes")
        << 2 << QVector<int>{3, 0, 2} << QVector<int>{0, 1318, 5};
    // 255 is the largest count that fits the single count byte; the records then end at 25 + 58 *
    // 255 = 14815.
    QTest::newRow("255 devices, empty frame") << 255 << QVector<int>{0} << QVector<int>{0};
}

// Decodes the recording field by field and checks it against the shape asked
// for, then against the engine's own reader.
void TestRecordingWriter::layout()
{
    QFETCH(int, devices);
    QFETCH(QVector<int>, packets);
    QFETCH(QVector<int>, trailing);

    RecordingWriter writer(devices);
    QVector<qint64> offsets;
    for (int f = 0; f < packets.size(); ++f)
        offsets.append(writer.addFrame(packets[f], trailing[f]));
    const QByteArray data = writer.bytes();

    // 25 bytes come before the device records: the 24-byte signature field and the count byte.
    // Each frame adds a 32-byte header, its packets of 1319 bytes and its trailing bytes.
    qint64 expectedSize = 25 + 58 * devices;
    for (int f = 0; f < packets.size(); ++f)
        expectedSize += 32 + 1319 * packets[f] + trailing[f];
    QCOMPARE(qint64{data.size()}, expectedSize);
    QCOMPARE(writer.size(), expectedSize);

    // Ten letters and a zero, then 13 more zeros, fill the 24 bytes before the count.
    QCOMPARE(data.left(11), QByteArray("ardun_tech", 10) + '\0');
    QCOMPARE(data.mid(11, 13), QByteArray(13, '\0'));
    // Goes through unsigned char because a plain char may be signed, which would turn 255 into -1.
    QCOMPARE(int(static_cast<unsigned char>(data[24])), devices);
    for (int r = 0; r < devices; ++r)
        for (int i = 0; i < 58; ++i)
            QCOMPARE(int(*bytesAt(data, 25 + 58 * r + i)), (r * 58 + i) & 0xff);

    qint64 at = 25 + 58 * devices;
    // Runs on across frames, as addFrame numbers points over the whole recording: in the row with
    // three frames, the last one starts at point 300.
    int pointIndex = 0;
    for (int f = 0; f < packets.size(); ++f) {
        const unsigned char* header = bytesAt(data, at);
        const qint64 next = at + 32 + 1319 * packets[f] + trailing[f];
        QCOMPARE(offsets[f], at);
        QCOMPARE(le::loadI64(header), at);
        // The next offset takes in the trailing bytes, so a reader following it lands on the next
        // header or, after the last frame, on the end of the recording.
        QCOMPARE(le::loadI64(header + 8), next);
        QCOMPARE(le::loadU64(header + 24), quint64(packets[f]));
        for (int k = 0; k < packets[f]; ++k) {
            const unsigned char* packet = header + 32 + 1319 * k;
            for (int j = 0; j < 100; ++j, ++pointIndex) {
                // A packet is a 19-byte header and 100 points of 13 bytes: three floats and, at
                // byte 12, the reflectivity.
                const unsigned char* point = packet + 19 + 13 * j;
                const TestPoint expected = RecordingWriter::defaultPoint(pointIndex);
                QCOMPARE(le::loadF32(point), expected.x);
                QCOMPARE(le::loadF32(point + 4), expected.y);
                QCOMPARE(le::loadF32(point + 8), expected.z);
                QCOMPARE(point[12], expected.reflectivity);
                QCOMPARE(writer.points()[pointIndex].x, expected.x);
                QCOMPARE(writer.points()[pointIndex].reflectivity, expected.reflectivity);
            }
        }
        at = next;
    }
    // The walk must end exactly at the end, which leaves no room for unexplained bytes.
    QCOMPARE(at, expectedSize);
    QCOMPARE(writer.points().size(), pointIndex);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("recording.kdr");
    QVERIFY(writer.writeTo(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compares the saved file byte for byte with the copy in memory.
    QCOMPARE(file.readAll(), data);

    QBuffer buffer;
    buffer.setData(data);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    // Starts at a value no recording can hold, so a count left unset is told apart from a count of
    // 0.
    qint32 deviceCount = -1;
    QList<DeviceRecord> deviceRecords;
    QVector<FrameIndexEntry> frameIndex;
    QVERIFY(readRecordingIndex(buffer, deviceCount, deviceRecords, frameIndex) == IndexResult::Indexed);
    QCOMPARE(deviceCount, devices);
    QCOMPARE(deviceRecords.size(), devices);
    // The last byte of the last record shows that the reader stepped through the records
    // correctly. With 255 devices it is 14789 & 0xff, or 197. Without devices there is no last
    // record to look at.
    if (devices > 0)
        QCOMPARE(int(deviceRecords.last()[57]), ((devices - 1) * 58 + 57) & 0xff);
    QCOMPARE(frameIndex.size(), packets.size());
    for (int f = 0; f < packets.size(); ++f) {
        QCOMPARE(frameIndex[f].offset, offsets[f]);
        // The indexed size covers header, packets and trailing bytes, so a frame without packets
        // still has a size of at least 32.
        QCOMPARE(frameIndex[f].size, qint64{32 + 1319 * packets[f] + trailing[f]});
        QCOMPARE(frameIndex[f].packetCount, packets[f]);
    }
}

// Each row gives a recording, its full size, and the bytes expected from one offset on. Multi-byte
// values in the hex strings have their lowest byte first.
void TestRecordingWriter::exactBytes_data()
{
    QTest::addColumn<QByteArray>("recording");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QByteArray>("expected");

    // The size is 25 + 3 * 58 = 199, and the count 3 is the last byte compared, at offset 24.
    QTest::newRow("signature field and device count") << RecordingWriter(3).bytes() << qint64{199} << qint64{0}
                                                      << QByteArray::fromHex("617264756e5f74656368"
                                                                             "0000000000000000000000000000"
                                                                             "03");
    // The second record starts at 25 + 58 = 83, and its first byte carries on the pattern at 58,
    // or 0x3a.
    QTest::newRow("second device record starts at 58")
        << RecordingWriter(2).bytes() << qint64{141} << qint64{83} << QByteArray::fromHex("3a3b3c3d");
    // Pattern byte 255 lies at 25 + 255 = 280, inside the fifth record, and the next one is 0
    // again.
    QTest::newRow("device record pattern wraps at 256")
        << RecordingWriter(5).bytes() << qint64{315} << qint64{280} << QByteArray::fromHex("ff00");

    RecordingWriter twoPackets;
    twoPackets.addFrame(2, 3);
    // The frame starts at 25, or 0x19, and ends at 25 + 32 + 2 * 1319 + 3 = 2698, or 0x0a8a.
    QTest::newRow("frame header offsets") << twoPackets.bytes() << qint64{2698} << qint64{25}
                                          << QByteArray::fromHex("1900000000000000"
                                                                 "8a0a000000000000");
    QTest::newRow("frame header packet count")
        << twoPackets.bytes() << qint64{2698} << qint64{49} << QByteArray::fromHex("0200000000000000");
    // Offset 1395 is 25 + 32 + 1319 + 19, just past the second packet's header. Point 100 is -999,
    // 206 and -0.125, with reflectivity 0x64.
    QTest::newRow("default point 100, second packet") << twoPackets.bytes() << qint64{2698} << qint64{1395}
                                                      << QByteArray::fromHex("00c079c4"
                                                                             "00004e43"
                                                                             "000000be"
                                                                             "64");

    // Only the ends of the single packet are set; the other 98 points keep their zero defaults.
    QVector<TestPoint> points(100);
    points[0] = {1.5f, -2.0f, 0.1f, 200};
    points[99] = {-0.5f, 1024.0f, 3.25f, 7};
    RecordingWriter explicitPoints;
    explicitPoints.addFrame(points);
    // 25 + 32 + 19 = 76 is where the first point starts. Its z of 0.1 has no exact binary form, so
    // the bytes show the nearest float, 0x3dcccccd.
    QTest::newRow("first explicit point") << explicitPoints.bytes() << qint64{1376} << qint64{76}
                                          << QByteArray::fromHex("0000c03f"
                                                                 "000000c0"
                                                                 "cdcccc3d"
                                                                 "c8");
    // The last point starts 99 * 13 bytes after the first, at 1363, and its 13 bytes end the
    // recording at 1376.
    QTest::newRow("last explicit point") << explicitPoints.bytes() << qint64{1376} << qint64{1363}
                                         << QByteArray::fromHex("000000bf"
                                                                "00008044"
                                                                "00005040"
                                                                "07");

    RecordingWriter raw;
    // These values contradict the real layout and must be stored unchanged. 1 << 40 sets only the
    // sixth byte, so it also shows that the upper half of the offset is written.
    raw.addRawFrame(-1, qint64{1} << 40, ~quint64{0});
    QTest::newRow("raw frame offsets") << raw.bytes() << qint64{57} << qint64{25}
                                       << QByteArray::fromHex("ffffffffffffffff"
                                                              "0000000000010000");
    QTest::newRow("raw frame packet count")
        << raw.bytes() << qint64{57} << qint64{49} << QByteArray::fromHex("ffffffffffffffff");
    RecordingWriter rawBody;
    rawBody.addRawFrame(25, 1376, 1, 1319);
    // The body is exactly one packet, so the filler starts with point 0: -1024, 256, -0.375 and
    // reflectivity 0.
    QTest::newRow("raw frame filler holds default points") << rawBody.bytes() << qint64{1376} << qint64{76}
                                                           << QByteArray::fromHex("000080c4"
                                                                                  "00008043"
                                                                                  "0000c0be"
                                                                                  "00");

    // Starting from no bytes at all, the field grows the recording to 24 bytes and no device count
    // follows.
    QTest::newRow("signature field on an empty writer")
        << RecordingWriter::empty().setSignatureField("ARDUN_TECH").bytes() << qint64{24} << qint64{0}
        << QByteArray::fromHex("415244554e5f54454348"
                               "0000000000000000000000000000");
    // The byte after the 24 letters is still the device count 1, so the six surplus letters did
    // not overwrite it.
    QTest::newRow("long signature field cut at 24")
        << RecordingWriter(1).setSignatureField(QByteArray(30, 'x')).bytes() << qint64{83} << qint64{0}
        << QByteArray(24, 'x') + '\x01';
    // An empty recording of 25 bytes grows to 28 and is cut to 26, leaving the zero device count
    // at offset 24 and the first appended byte.
    QTest::newRow("append then truncate") << RecordingWriter().append("\x01\x02\x03").truncate(26).bytes()
                                          << qint64{26} << qint64{24} << QByteArray::fromHex("0001");
}

void TestRecordingWriter::exactBytes()
{
    QFETCH(QByteArray, recording);
    QFETCH(qint64, size);
    QFETCH(qint64, offset);
    QFETCH(QByteArray, expected);

    // Checking the full size first catches bytes that are missing or surplus outside the stretch
    // compared below.
    QCOMPARE(qint64{recording.size()}, size);
    // Compared as hex text, so that a failure prints readable bytes.
    QCOMPARE(recording.mid(int(offset), expected.size()).toHex(), expected.toHex());
}

QTEST_GUILESS_MAIN(TestRecordingWriter)
#include "test_recording_writer.moc"
