// Writes the fuzzer's seed corpus: well-formed recordings and each hostile
// shape a recording from the field can take.
//   kdr-fuzz-corpus DIRECTORY
#include "RecordingWriter.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Sizes in bytes. A raw frame with n whole packets spans kFrameHeader + n * kPacket, so 1351 for
// one packet.
constexpr qint64 kPacket = 1319;
constexpr qint64 kFrameHeader = 32;

// Coordinates at the edges of the conversion: truncation, the 32-bit range, NaN.
TestPoint edgePoint(std::int64_t i)
{
    // At a scale of 0.001, 2147483.5 becomes 2147483500 and still fits 32 signed bits, while
    // -2147484.0 becomes -2147484000 and does not.
    const float values[] = {1.2345f,
                            -1.2345f,
                            -0.0005f,
                            0.3f,
                            2147483.5f,
                            -2147484.0f,
                            1e30f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            0.0f};
    const auto n = static_cast<std::int64_t>(sizeof values / sizeof values[0]);
    // The three coordinates step at different rates, so that edge values meet in many
    // combinations. For i = 23 the indices are 3, 2 and 3 and the byte is 851 % 256 = 83. As 37 is
    // odd, the byte takes all 256 values before it repeats.
    return {values[i % n], values[(i / n) % n], values[(i / 7) % n], static_cast<std::uint8_t>(i * 37 % 256)};
}

// The name becomes the file name, so two seeds must not share one. The recording is built only
// when main() calls build.
struct Seed {
    const char* name;
    std::function<RecordingWriter()> build;
};

const std::vector<Seed>& seeds()
{
    static const std::vector<Seed> table = {
        // Well-formed.
        {"no-frames", [] { return RecordingWriter(0); }},
        {"devices-only", [] { return RecordingWriter(3); }},
        {"one-frame",
         [] {
             RecordingWriter w(1);
             w.addFrame(1);
             return w;
         }},
        {"empty-frame",
         [] {
             RecordingWriter w(0);
             w.addFrame(0);
             return w;
         }},
        {"frames-of-several-sizes",
         [] {
             RecordingWriter w(2);
             // An empty frame sits between filled ones, and the sizes both grow and shrink.
             for (int packets : {1, 0, 3, 2})
                 w.addFrame(packets);
             return w;
         }},
        {"trailing-bytes-in-frames",
         [] {
             RecordingWriter w(1);
             w.addFrame(1, 1);
             // 1318 is one byte short of a packet, the longest tail that cannot be counted as
             // another packet.
             w.addFrame(0, 1318);
             w.addFrame(2, 700);
             return w;
         }},
        {"edge-coordinates",
         [] {
             RecordingWriter w(0);
             w.addFrame(3, 0, edgePoint);
             return w;
         }},
        {"many-small-frames",
         [] {
             RecordingWriter w(0);
             // Frames 0, 7, 14, 21, 28 and 35 carry one packet, the other 34 none.
             for (int i = 0; i < 40; ++i)
                 w.addFrame(i % 7 == 0 ? 1 : 0);
             return w;
         }},

        // Not a recording.
        {"empty-file", [] { return RecordingWriter::empty(); }},
        {"signature-only", [] { return RecordingWriter::empty().append(QByteArray("ardun_tech\0", 11)); }},
        {"signature-upper-case",
         [] {
             RecordingWriter w(0);
             w.setSignatureField("ARDUN_TECH");
             w.addFrame(1);
             return w;
         }},
        {"signature-not-ended",
         [] {
             RecordingWriter w(0);
             // The X stands where the ending zero belongs.
             w.setSignatureField("ardun_techX");
             w.addFrame(1);
             return w;
         }},
        {"signature-without-zero",
         [] {
             RecordingWriter w(0);
             w.setSignatureField(QByteArray(24, 'a'));
             return w;
         }},
        {"signature-with-tail",
         [] {
             RecordingWriter w(0);
             // The length is given because the text holds a zero inside; 24 takes in the literal's
             // own closing zero as well.
             w.setSignatureField(QByteArray("ardun_tech\0tail bytes!!", 24));
             w.addFrame(1);
             return w;
         }},
        {"no-device-count", [] { return RecordingWriter(0).truncate(24); }},
        {"short-device-table", [] { return RecordingWriter(3).truncate(25 + 58 * 2 + 30); }},
        {"device-count-255-cut", [] { return RecordingWriter(255).truncate(25 + 58 * 100); }},

        // Frame chains the walk must stop on or refuse.
        {"zero-region",
         [] {
             RecordingWriter w(1);
             w.addFrame(1);
             // The next header after the valid frame reads as all zeros.
             w.append(QByteArray(2 * kPacket, '\0'));
             return w;
         }},
        // A frameOffset before the header keeps the size consistent while
        // nextOffset leads back to a header already read.
        {"loop-to-itself",
         [] {
             RecordingWriter w(0);
             const qint64 at = w.size();
             // From frameOffset to nextOffset is exactly one header, which agrees with 0 packets,
             // yet nextOffset is this frame's own position.
             w.addRawFrame(at - kFrameHeader, at, 0);
             return w;
         }},
        {"loop-back-to-first",
         [] {
             RecordingWriter w(0);
             const qint64 first = w.addFrame(1);
             w.addFrame(0);
             // The span is again consistent, 32 + 1319 bytes for 1 packet, but the chain returns
             // to the first frame by way of the empty one.
             w.addRawFrame(first - kFrameHeader - kPacket, first, 1, kPacket);
             return w;
         }},
        {"offset-points-back",
         [] {
             RecordingWriter w(0);
             w.addFrame(1);
             const qint64 at = w.size();
             // frameOffset is the start of the first frame, so the span takes in that frame's
             // packet and both headers: 1383 bytes, which after one header leaves room for 1
             // packet and 32 bytes over. No packet follows this header.
             w.addRawFrame(at - kPacket - kFrameHeader, at + kFrameHeader, 1, 0);
             return w;
         }},
        {"frame-offset-zero",
         [] {
             RecordingWriter w(0);
             const qint64 at = w.size();
             // The count is worked out from the span starting at 0, so that it agrees with the
             // wrong offset: with at = 25, 1344 / 1319 gives 1.
             w.addRawFrame(0, at + kFrameHeader + kPacket, static_cast<std::uint64_t>((at + kPacket) / kPacket),
                           kPacket);
             return w;
         }},
        {"frame-offset-negative",
         [] {
             RecordingWriter w(0);
             const qint64 at = w.size();
             // Measured from the negative offset there is room for (25 + 2638) / 1319 = 2 packets,
             // although nextOffset comes right after the header.
             w.addRawFrame(-2 * kPacket, at + kFrameHeader,
                           static_cast<std::uint64_t>((at + 2 * kPacket) / kPacket));
             return w;
         }},
        {"next-offset-negative",
         [] {
             RecordingWriter w(0);
             w.addRawFrame(25, -1, 0);
             return w;
         }},
        {"next-offset-beyond-end",
         [] {
             RecordingWriter w(0);
             w.addFrame(1);
             const qint64 at = w.size();
             // Offsets and count agree on 2 packets, but only one is written, so nextOffset lies
             // 1319 bytes past the end of the file.
             w.addRawFrame(at, at + kFrameHeader + 2 * kPacket, 2, kPacket);
             return w;
         }},
        {"packet-count-too-high",
         [] {
             RecordingWriter w(0);
             const qint64 at = w.size();
             w.addRawFrame(at, at + kFrameHeader + kPacket, 2, kPacket);
             return w;
         }},
        {"packet-count-high-bits",
         [] {
             RecordingWriter w(0);
             const qint64 at = w.size();
             // Cut to 32 bits this count would read as 1, which is just what the span holds. The
             // 64-bit one keeps the shift in range.
             w.addRawFrame(at, at + kFrameHeader + kPacket, (std::uint64_t{1} << 32) + 1, kPacket);
             return w;
         }},
        {"packet-count-too-low",
         [] {
             RecordingWriter w(0);
             w.addFrame(1);
             const qint64 at = w.size();
             // The surplus is a whole packet, unlike the shorter tails of
             // trailing-bytes-in-frames.
             w.addRawFrame(at, at + kFrameHeader + 2 * kPacket, 1, 2 * kPacket);
             return w;
         }},
        {"frame-shorter-than-header",
         [] {
             RecordingWriter w(0);
             const qint64 at = w.size();
             // nextOffset falls inside this frame's own 32-byte header.
             w.addRawFrame(at, at + 16, 0, 16);
             return w;
         }},
        {"trailing-garbage",
         [] {
             RecordingWriter w(1);
             w.addFrame(2);
             // These 25 bytes are fewer than a frame header needs.
             w.append(QByteArray("not a frame header at all"));
             return w;
         }},
        {"cut-off-header",
         [] {
             RecordingWriter w(0);
             w.addFrame(1);
             const qint64 second = w.addFrame(1);
             // Leaves 20 of the second header's 32 bytes.
             return w.truncate(second + kFrameHeader - 12);
         }},
        {"cut-off-frame",
         [] {
             RecordingWriter w(0);
             w.addFrame(1);
             w.addFrame(3);
             // Drops 659 bytes, so the header and two packets of the last frame stay whole and its
             // third packet is cut.
             return w.truncate(w.size() - kPacket / 2);
         }},
    };
    return table;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kdr-fuzz-corpus DIRECTORY\n");
        return 64;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // Creates the directory itself with any missing parents, and also succeeds when it already
    // exists.
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "kdr-fuzz-corpus: cannot create %s\n", argv[1]);
        return 1;
    }
    for (const Seed& seed : seeds()) {
        const QString path = dir.filePath(QString::fromLatin1(seed.name) + QStringLiteral(".kdr"));
        // Stops at the first seed that cannot be written; files written before it stay in the
        // directory.
        if (!seed.build().writeTo(path)) {
            std::fprintf(stderr, "kdr-fuzz-corpus: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
