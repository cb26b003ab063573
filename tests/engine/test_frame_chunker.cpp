#include "FrameChunker.h"
#include "LasReference.h"
#include "PassBuffers.h"
#include "PassHarness.h"
#include "TestFiles.h"

#include <QBuffer>
#include <QtTest>

#include <limits>

namespace {

constexpr quint32 kNoLimit = std::numeric_limits<quint32>::max();

QString token(const PassEvent& e)
{
    switch (e.kind) {
    case PassEvent::Kind::Records:
        return QStringLiteral("R%1+%2").arg(e.first).arg(e.count);
    case PassEvent::Kind::FrameEnd:
        return QStringLiteral("F");
    case PassEvent::Kind::LimitReached:
        return QStringLiteral("L");
    case PassEvent::Kind::FrameFailsCheck:
        return QStringLiteral("X");
    case PassEvent::Kind::FrameCameShort:
        return QStringLiteral("S");
    }
    return QStringLiteral("?");
}

// A batch as its events, a run of equal events as "F*511"; batches apart by " | ".
QString describeBatch(const PassEvent* events, int count)
{
    QStringList tokens;
    for (int i = 0; i < count;) {
        const QString t = token(events[i]);
        int run = 1;
        while (i + run < count && token(events[i + run]) == t)
            ++run;
        tokens << (run > 1 ? QStringLiteral("%1*%2").arg(t).arg(run) : t);
        i += run;
    }
    return tokens.join(QLatin1Char(' '));
}

QString repeated(const QString& batch, int times)
{
    QStringList batches;
    for (int i = 0; i < times; ++i)
        batches << batch;
    return batches.join(QStringLiteral(" | "));
}

} // namespace

class FrameChunkerTest : public QObject {
    Q_OBJECT

private slots:
    void chunks_data();
    void chunks();
};

void FrameChunkerTest::chunks_data()
{
    QTest::addColumn<QVector<int>>("packets");
    // Bytes cut off the recording after it was indexed (reads come short),
    // and an index entry moved behind the recording's end (-1: none).
    QTest::addColumn<int>("cutBytes");
    QTest::addColumn<int>("entryBeyondEnd");
    QTest::addColumn<quint32>("limit");
    QTest::addColumn<QString>("batches");

    const QVector<int> none;
    QTest::newRow("no frame") << none << 0 << -1 << kNoLimit << QString();
    QTest::newRow("one frame of one packet") << QVector<int>{1} << 0 << -1 << kNoLimit << QStringLiteral("R0+100 F");
    QTest::newRow("frames with records take a batch each")
        << QVector<int>{1, 2} << 0 << -1 << kNoLimit << QStringLiteral("R0+100 F | R0+200 F");
    QTest::newRow("empty frames share a batch with the next frame")
        << QVector<int>{0, 0, 3, 0} << 0 << -1 << kNoLimit << QStringLiteral("F*2 R0+300 F | F");
    QTest::newRow("403 packets: one write at the frame end")
        << QVector<int>{403} << 0 << -1 << kNoLimit << QStringLiteral("R0+40300 F");
    QTest::newRow("404 packets: a full buffer, then the rest at the frame end")
        << QVector<int>{404} << 0 << -1 << kNoLimit << QStringLiteral("R0+40329 | R0+71 F");
    QTest::newRow("a frame of three reads")
        << QVector<int>{2 * static_cast<int>(pass::kPacketsPerRead) + 7} << 0 << -1 << kNoLimit
        << repeated(QStringLiteral("R0+40329"), 7) + QStringLiteral(" | R0+36397 F");
    QTest::newRow("event list full: 1000 empty frames")
        << QVector<int>(1000, 0) << 0 << -1 << kNoLimit << QStringLiteral("F*511 | F*489");
    QTest::newRow("limit inside a packet") << QVector<int>{2, 1} << 0 << -1 << quint32{150}
                                           << QStringLiteral("R0+150 L");
    QTest::newRow("limit at a frame end") << QVector<int>{1, 1} << 0 << -1 << quint32{100}
                                          << QStringLiteral("R0+100 L");
    QTest::newRow("limit after a full buffer") << QVector<int>{404} << 0 << -1 << quint32{40330}
                                               << QStringLiteral("R0+40329 | R0+1 L");
    QTest::newRow("entry behind the end") << QVector<int>{1, 0, 1} << 0 << 1 << kNoLimit
                                          << QStringLiteral("R0+100 F | X");
    QTest::newRow("last frame came short") << QVector<int>{1, 1} << 700 << -1 << kNoLimit
                                           << QStringLiteral("R0+100 F | S");
    QTest::newRow("came short in the second read of a frame")
        << QVector<int>{static_cast<int>(pass::kPacketsPerRead) + 5} << 1319 << -1 << kNoLimit
        << QStringLiteral("R0+40329 | R0+40329 | R0+40329 | S");
}

// Frame shapes in, the batches of events out; every record the events name
// is the record of the point it stands for.
void FrameChunkerTest::chunks()
{
    QFETCH(QVector<int>, packets);
    QFETCH(int, cutBytes);
    QFETCH(int, entryBeyondEnd);
    QFETCH(quint32, limit);
    QFETCH(QString, batches);

    IndexedRecording r;
    for (int p : packets)
        r.frame(p);
    const qint64 indexedSize = r.writer.size();
    if (entryBeyondEnd >= 0)
        r.frames[entryBeyondEnd].offset = indexedSize + 1;
    QByteArray bytes = r.writer.bytes();
    bytes.chop(cutBytes);
    QBuffer source(&bytes);
    QVERIFY(source.open(QIODevice::ReadOnly));

    const PassBuffers buffers;
    FrameChunker chunker(source, indexedSize, r.frames, buffers.piece(), limit);
    QStringList got;
    QByteArray records;
    for (int count; (count = chunker.fill(buffers.staging(0), buffers.events(0), pass::kEventsPerBatch)) > 0;) {
        got << describeBatch(buffers.events(0), count);
        for (int i = 0; i < count; ++i) {
            const PassEvent& e = buffers.events(0)[i];
            if (e.kind == PassEvent::Kind::Records)
                records.append(reinterpret_cast<const char*>(buffers.staging(0)) + e.first * 26,
                               static_cast<int>(e.count * 26));
        }
        QVERIFY2(got.size() < 100, "the walk does not end");
    }
    QCOMPARE(got.join(QStringLiteral(" | ")), batches);
    QVERIFY(chunker.walkEnded());
    const QVector<TestPoint>& points = r.writer.points();
    const int count = static_cast<int>(records.size() / 26);
    QVERIFY(count <= points.size());
    COMPARE_BYTES(records, reference::records(points, 0, count));
}

QTEST_GUILESS_MAIN(FrameChunkerTest)
#include "test_frame_chunker.moc"
