// How well the motion model tells moving objects from the static room, and
// what it costs: the recording is mapped into memory, studied and marked, and
// the flags are compared with kdr-synth's ground truth.
//   kdr-motion-quality RECORDING TRUTH [FLAGS]
// FLAGS, when given, receives the model's flag byte of every point. For
// trying other parameters, KDR_MOTION_TUNING may hold "CELLS WINDOW SLICES
// MIN_SEEN PASSERS BASE_TOLERANCE RANGE_TOLERANCE EDGE_SLOPE" (see MotionParameters).
// Prints one line of key=value pairs: the points of each class, the shares
// flagged, and the model's nanoseconds per point (study, mark, both).

#include "RecordingReader.h"
#include "motion/MotionModel.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QVector>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        std::fputs("usage: kdr-motion-quality RECORDING TRUTH [FLAGS]\n", stderr);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    QFile truthFile(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly) || !truthFile.open(QIODevice::ReadOnly)) {
        std::fputs("kdr-motion-quality: cannot open the recording or the truth\n", stderr);
        return 1;
    }
    qint32 deviceCount = 0;
    QList<DeviceRecord> devices;
    QVector<FrameIndexEntry> frames;
    if (readRecordingIndex(file, deviceCount, devices, frames) != IndexResult::Indexed) {
        std::fputs("kdr-motion-quality: not a recording\n", stderr);
        return 1;
    }
    // Both mappings last as long as their QFile objects, which live to the end of main, so the
    // pointers stay valid through the study, the marking and the count.
    const unsigned char* bytes = file.map(0, file.size());
    const unsigned char* truth = truthFile.map(0, truthFile.size());
    // The truth file holds one byte per point, in recording order. Its size must equal this sum
    // exactly, since the counting loop below indexes the truth with the same i as the flags.
    // Widening the packet count to qint64 first keeps the product out of 32-bit arithmetic.
    qint64 points = 0;
    for (const FrameIndexEntry& frame : frames)
        points += qint64{frame.packetCount} * kdr::kPointsPerPacket;
    if (!bytes || !truth || truthFile.size() != points) {
        std::fputs("kdr-motion-quality: cannot map the files, or the truth does not fit the recording\n", stderr);
        return 1;
    }

    motion::MotionParameters parameters;
    if (const char* tuning = std::getenv("KDR_MOTION_TUNING")) {
        // sscanf fills the fields from left to right and stops at the first it cannot read, so the
        // rest keep their defaults: "90 0.5" sets cellsPerSide and windowShare alone. The passer
        // gap and neighbour reach printed at the end cannot be set here.
        std::sscanf(tuning, "%d %lf %d %d %lf %f %f %lf", &parameters.cellsPerSide, &parameters.windowShare,
                    &parameters.slices, &parameters.minSlicesSeen, &parameters.passerShare,
                    &parameters.baseTolerance, &parameters.rangeTolerance, &parameters.edgeSlope);
    }
    motion::MotionModel model(frames.size(), points, parameters);
    const Clock::time_point studyStart = Clock::now();
    qint64 studied = 0;
    // The study may begin after frame 0, where the model says, so `studied` can be smaller than
    // `points`. The marking further down still covers every frame.
    for (qint64 f = model.firstStudiedFrame(); f < frames.size(); ++f) {
        const FrameIndexEntry& frame = frames[static_cast<int>(f)];
        const qint64 count = qint64{frame.packetCount} * kdr::kPointsPerPacket;
        // A frame's packets begin right after its header; 0 and count give the range of points
        // within the frame.
        model.studyPackets(f, bytes + frame.offset + kdr::kFrameHeaderSize, 0, count);
        studied += count;
    }
    // Closes the study before anything is marked, and is timed as part of it.
    model.finishStudy();
    const double studySeconds = secondsSince(studyStart);

    // Allocated and zeroed before the marking clock starts, so that cost is not charged to the
    // model.
    std::vector<unsigned char> flags(static_cast<std::size_t>(points));
    const Clock::time_point markStart = Clock::now();
    // Index of the current frame's first point in the whole recording. With frames of 300 and 200
    // points, the second frame's flags start at 300, which keeps them in step with the truth
    // bytes.
    qint64 at = 0;
    for (const FrameIndexEntry& frame : frames) {
        const qint64 count = qint64{frame.packetCount} * kdr::kPointsPerPacket;
        model.markPackets(bytes + frame.offset + kdr::kFrameHeaderSize, 0, count, flags.data() + at);
        at += count;
    }
    const double markSeconds = secondsSince(markStart);

    if (argc == 4) {
        QFile out(QString::fromLocal8Bit(argv[3]));
        if (!out.open(QIODevice::WriteOnly)
            || out.write(reinterpret_cast<const char*>(flags.data()), points) != points) {
            std::fputs("kdr-motion-quality: cannot write the flags\n", stderr);
            return 1;
        }
    }
    qint64 total[3] = {};
    qint64 flagged[3] = {};
    for (qint64 i = 0; i < points; ++i) {
        // Truth 0 is static, 1 moving and 2 stayed, as the printed totals name them. A larger
        // value, say 7, is counted as static, which also keeps the index inside the arrays.
        const int kind = truth[i] < 3 ? truth[i] : 0;
        ++total[kind];
        // Adds the flag byte itself, so the sum is a number of points as long as a flag is 0 or 1.
        flagged[kind] += flags[static_cast<std::size_t>(i)];
    }
    const auto share = [](qint64 part, qint64 whole) {
        // A class without points gives 0 instead of dividing by zero; 3 flagged of 200 give 1.5.
        return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
    };
    // Turns seconds into nanoseconds per point of the whole recording, for the study too, even
    // when it read fewer frames. Half a second over 100 million points comes to 5 ns.
    const double perPoint = points ? 1e9 / static_cast<double>(points) : 0.0;
    // Read back from the model, so that the line shows the parameters it holds, not the ones asked
    // for.
    const motion::MotionParameters& used = model.parameters();
    std::printf("cells_per_side=%d window_share=%.2f slices=%d min_slices_seen=%d passer_share=%.2f "
                "passer_gap=%.2f tolerance=%.3f+%.3f*range edge_slope=%.1f neighbour_reach=%d ",
                used.cellsPerSide, used.windowShare, used.slices, used.minSlicesSeen, used.passerShare,
                static_cast<double>(used.passerGap), static_cast<double>(used.baseTolerance),
                static_cast<double>(used.rangeTolerance), used.edgeSlope, used.neighbourReach);
    std::printf("points=%lld frames=%d studied=%lld can_tell=%d judged_directions=%d static=%lld moving=%lld "
                "stayed=%lld moving_flagged_pct=%.3f static_flagged_pct=%.4f stayed_flagged_pct=%.3f "
                "study_ns_per_point=%.2f mark_ns_per_point=%.2f both_ns_per_point=%.2f\n",
                static_cast<long long>(points), static_cast<int>(frames.size()), static_cast<long long>(studied),
                model.canTell() ? 1 : 0, model.judgedDirections(), static_cast<long long>(total[0]),
                static_cast<long long>(total[1]), static_cast<long long>(total[2]), share(flagged[1], total[1]),
                share(flagged[0], total[0]), share(flagged[2], total[2]), studySeconds * perPoint,
                markSeconds * perPoint, (studySeconds + markSeconds) * perPoint);
    return 0;
}
