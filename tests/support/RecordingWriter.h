#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>

// Builds .kdr recordings byte by byte for tests: well-formed ones and every
// hostile shape (any signature bytes, short device tables, frame headers with
// explicit values, trailing bytes, garbage).
struct TestPoint {
    float x = 0;
    float y = 0;
    float z = 0;
    std::uint8_t reflectivity = 0;
};

class RecordingWriter {
public:
    // Starts a recording with the signature "ardun_tech" (then zero bytes),
    // the device count byte and `deviceCount` device records of patterned bytes.
    explicit RecordingWriter(int deviceCount = 0);

    // A writer that holds nothing yet, for files built from raw pieces.
    static RecordingWriter empty();

    // Replaces the first 24 bytes with `field` (padded with zeros or cut to 24).
    RecordingWriter& setSignatureField(const QByteArray& field);

    // Appends a well-formed frame at the current end: frameOffset is the
    // current size, nextOffset the size after it, `packets` packets whose
    // points come from `point` (called with the index of the point within the
    // recording, counting from 0 over every frame added this way; the default
    // gives a simple deterministic pattern), then `trailing` unused bytes.
    // Returns the frame's offset.
    qint64 addFrame(int packets, int trailing = 0, const std::function<TestPoint(std::int64_t)>& point = {});

    // Appends a frame holding exactly these points; their count must be a
    // multiple of 100 (whole packets).
    qint64 addFrame(const QVector<TestPoint>& points, int trailing = 0);

    // Appends a 32-byte frame header with these field values, then
    // `bodyBytes` bytes of packet-like filler (patterned packet headers and the
    // points defaultPoint(0), defaultPoint(1), ..., cut at `bodyBytes`).
    // Returns the header's position.
    qint64 addRawFrame(std::int64_t frameOffset, std::int64_t nextOffset, std::uint64_t packetCount,
                       qint64 bodyBytes = 0);

    // Appends raw bytes (garbage, a zero region, a cut-off header).
    RecordingWriter& append(const QByteArray& bytes);

    // Cuts the recording to `length` bytes.
    RecordingWriter& truncate(qint64 length);

    qint64 size() const { return data.size(); }
    const QByteArray& bytes() const { return data; }
    bool writeTo(const QString& path) const;

    // Every point addFrame has written so far, in file order.
    const QVector<TestPoint>& points() const { return written; }

    // The point addFrame writes at `index` when given no point function:
    // multiples of 1/8 (exact in single precision and in record units) that
    // vary on every axis, with every reflectivity from 0 to 255 in turn.
    static TestPoint defaultPoint(std::int64_t index);

private:
    QByteArray data;
    QVector<TestPoint> written;
};
