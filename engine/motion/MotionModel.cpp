#include "MotionModel.h"

#include "KdrFormat.h"
#include "LittleEndian.h"
#include "WorkCrew.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>

namespace motion {

namespace {

constexpr int kMinCellsPerSide = 16;
constexpr int kMaxCellsPerSide = 360;
constexpr int kMaxSlices = 64;
// Infinity lets the first return win the std::min, and rangeOf does not return it, so it cannot be
// mistaken for a real range.
constexpr float kNothingSeen = std::numeric_limits<float>::infinity();

MotionParameters bounded(MotionParameters p)
{
    p.cellsPerSide = std::max(p.cellsPerSide, 0);
    p.slices = std::min(std::max(p.slices, 1), kMaxSlices);
    p.minSlicesSeen = std::max(p.minSlicesSeen, 2);
    p.windowShare = std::min(std::max(p.windowShare, 0.0), 1.0);
    // The cap below 1 keeps the index that finishStudy derives from this share inside its list.
    p.passerShare = std::min(std::max(p.passerShare, 0.0), 0.9);
    p.neighbourReach = std::min(std::max(p.neighbourReach, 0), kdr::kPointsPerPacket - 1);
    return p;
}

// The range of a point, or 0 for one that is no return or no number.
float rangeOf(float x, float y, float z, float minRange)
{
    const float r = std::sqrt(x * x + y * y + z * z);
    // A NaN fails the comparisons and an overflowed range fails the second, so both become 0, as
    // does a point nearer than minRange.
    return r >= minRange && r <= std::numeric_limits<float>::max() ? r : 0.0f;
}

template <typename PointFunction>
void forEachPoint(const unsigned char* packet, int firstPoint, qint64 count, PointFunction&& f)
{
    int k = firstPoint;
    qint64 i = 0;
    while (i < count) {
        const int run = static_cast<int>(std::min<qint64>(count - i, kdr::kPointsPerPacket - k));
        const unsigned char* point = packet + kdr::kPacketHeaderSize + kdr::kPointSize * k;
        for (int j = 0; j < run; ++j, point += kdr::kPointSize)
            f(i++, le::loadF32(point), le::loadF32(point + 4), le::loadF32(point + 8));
        packet += kdr::kPacketSize;
        k = 0;
    }
}

// At most two ranges covering every span, the nearest spans first merged
// where they overlap, then the two closest of three or more joined.
KeptRanges keptRangesOf(std::vector<std::pair<float, float>>& spans)
{
    std::sort(spans.begin(), spans.end());
    std::size_t merged = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (merged > 0 && spans[i].first <= spans[merged - 1].second)
            spans[merged - 1].second = std::max(spans[merged - 1].second, spans[i].second);
        else
            spans[merged++] = spans[i];
    }
    spans.resize(merged);
    while (spans.size() > 2) {
        std::size_t closest = 0;
        for (std::size_t i = 1; i + 1 < spans.size(); ++i) {
            if (spans[i + 1].first - spans[i].second < spans[closest + 1].first - spans[closest].second)
                closest = i;
        }
        spans[closest].second = spans[closest + 1].second;
        spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(closest) + 1);
    }
    KeptRanges k;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        k.from[i] = spans[i].first;
        k.to[i] = spans[i].second;
    }
    return k;
}

} // namespace

MotionModel::MotionModel(qint64 frameCount, qint64 pointCount, const MotionParameters& parameters)
    : params(bounded(parameters))
    , frames(std::max<qint64>(frameCount, 0))
{
    const auto window
        = std::min(frames, static_cast<qint64>(std::ceil(static_cast<double>(frames) * params.windowShare)));
    windowStart = frames - window;
    slices = static_cast<int>(std::min<qint64>(window, params.slices));
    if (!canTell()) {
        windowStart = frames;
        return;
    }
    if (params.cellsPerSide == 0) {
        // About one return per cell and slice were the sensor to look all round.
        const double perSlice = static_cast<double>(std::max<qint64>(pointCount, 0)) / static_cast<double>(frames)
            * static_cast<double>(window) / slices;
        params.cellsPerSide = static_cast<int>(std::sqrt(perSlice / 6));
    }
    params.cellsPerSide = std::min(std::max(params.cellsPerSide, kMinCellsPerSide), kMaxCellsPerSide);
    bins = DirectionBins(params.cellsPerSide);
    // Each slice's block is filled when its study begins, on the thread that
    // studies it, so that the memory is first touched by the threads at once.
    nearest.reset(new float[static_cast<std::size_t>(bins.count()) * static_cast<std::size_t>(slices)]);
    sliceReady.assign(static_cast<std::size_t>(slices), 0);
}

void MotionModel::study(qint64 frame, float x, float y, float z)
{
    if (frame < windowStart || frame >= frames || !nearest)
        return;
    const float r = rangeOf(x, y, z, params.minRange);
    if (r == 0.0f)
        return;
    float& cell = sliceOf(frame)[bins.of(x, y, z)];
    cell = std::min(cell, r);
}

float* MotionModel::sliceOf(qint64 frame)
{
    const int slice = sliceOfFrame(frame);
    const auto binCount = static_cast<std::size_t>(bins.count());
    float* block = nearest.get() + static_cast<std::size_t>(slice) * binCount;
    if (!sliceReady[static_cast<std::size_t>(slice)]) {
        std::fill(block, block + binCount, kNothingSeen);
        sliceReady[static_cast<std::size_t>(slice)] = 1;
    }
    return block;
}

void MotionModel::studyPackets(qint64 frame, const unsigned char* packet, int firstPoint, qint64 count)
{
    if (frame < windowStart || frame >= frames || !nearest)
        return;
    float* slice = sliceOf(frame);
    forEachPoint(packet, firstPoint, count, [this, slice](qint64, float x, float y, float z) {
        const float r = rangeOf(x, y, z, params.minRange);
        if (r != 0.0f) {
            float& cell = slice[bins.of(x, y, z)];
            cell = std::min(cell, r);
        }
    });
}

void MotionModel::finishStudy(WorkCrew* crew)
{
    transientBelow.assign(static_cast<std::size_t>(bins.count()), 0.0f);
    judged = 0;
    if (!nearest)
        return;
    // The bins are judged in runs, each on its own, by the crew where there is one.
    const std::size_t binCount = transientBelow.size();
    constexpr int kRuns = 64;
    const auto forEachRun = [crew, binCount](const std::function<void(std::size_t, std::size_t)>& work) {
        const auto run = [&work, binCount](int r) {
            work(binCount * static_cast<std::size_t>(r) / kRuns,
                 binCount * static_cast<std::size_t>(r + 1) / kRuns);
        };
        if (crew) {
            crew->forEach(kRuns, run);
        } else {
            for (int r = 0; r < kRuns; ++r)
                run(r);
        }
    };
    // Per bin, the static range; nothing seen for a bin not judged.
    std::vector<float> staticRange(binCount, kNothingSeen);
    std::atomic<int> judgedBins{0};
    forEachRun([&](std::size_t from, std::size_t to) {
        float seen[kMaxSlices];
        int judgedHere = 0;
        for (std::size_t b = from; b < to; ++b) {
            int count = 0;
            for (int s = 0; s < slices; ++s) {
                if (!sliceReady[static_cast<std::size_t>(s)])
                    continue;
                const float nearestInSlice = nearest[static_cast<std::size_t>(s) * binCount + b];
                if (nearestInSlice != kNothingSeen)
                    seen[count++] = nearestInSlice;
            }
            if (count < params.minSlicesSeen)
                continue;
            const auto passers = static_cast<std::ptrdiff_t>(params.passerShare * static_cast<double>(count));
            std::partial_sort(seen, seen + passers + 1, seen + count);
            // The nearest of the passers-by, when it lies within passerGap
            // tolerances of the static range, is the cell's surface seen at
            // another place in it, with one or two returns per slice; where
            // the other slices show that surface spread wider than that (a
            // floor seen at a grazing angle), so are the nearer ones that
            // each lie as close to the next farther one. Something passing in
            // front of a surface seen alike in every slice stands clear of it.
            const float gap = params.passerGap * toleranceAt(seen[passers]);
            const bool spread = *std::max_element(seen + passers, seen + count) > seen[passers] + gap;
            std::ptrdiff_t s = passers;
            while (s > 0 && (spread || s == passers)
                   && seen[s - 1] >= seen[s] - params.passerGap * toleranceAt(seen[s]))
                --s;
            staticRange[b] = seen[s];
            ++judgedHere;
        }
        judgedBins += judgedHere;
    });
    judged = judgedBins.load();
    nearest.reset();
    // A point nearer than its own cell's static range is still static when
    // it lies on the static surface of a cell next to it: at the edge of an
    // object, and on a surface seen at a grazing angle, the ranges inside one
    // cell differ by more than the tolerance, and the nearest of them is seen
    // in only some of the slices, but the next cell on the near side holds it
    // in all. Such a surface reaches from a little in front of the next
    // cell's static range to edgeSlope cell angles of range behind it.
    const float reach = static_cast<float>(params.edgeSlope * 1.5707963267948966 / params.cellsPerSide);
    kept.assign(binCount, KeptRanges{});
    forEachRun([&](std::size_t from, std::size_t to) {
        int around[8];
        std::vector<std::pair<float, float>> spans;
        for (std::size_t b = from; b < to; ++b) {
            const float range = staticRange[b];
            if (range == kNothingSeen)
                continue;
            transientBelow[b] = nearerThan(range);
            spans.clear();
            const int count = bins.neighbours(static_cast<int>(b), around);
            for (int n = 0; n < count; ++n) {
                const float next = staticRange[static_cast<std::size_t>(around[n])];
                const float start = nearerThan(next);
                if (next != kNothingSeen && start < transientBelow[b])
                    spans.emplace_back(start, next * (1.0f + reach));
            }
            kept[b] = keptRangesOf(spans);
        }
    });
}

// Judges the point alone, so it can return false for one that markPackets flags because of a
// neighbour.
bool MotionModel::isTransient(float x, float y, float z) const
{
    if (transientBelow.empty())
        return false;
    return ruleHolds(x, y, z, rangeOf(x, y, z, params.minRange));
}

bool MotionModel::ruleHolds(float x, float y, float z, float r) const
{
    if (r == 0.0f)
        return false;
    const auto bin = static_cast<std::size_t>(bins.of(x, y, z));
    if (r >= transientBelow[bin])
        return false;
    const KeptRanges& k = kept[bin];
    return (r < k.from[0] || r > k.to[0]) && (r < k.from[1] || r > k.to[1]);
}

qint64 MotionModel::markPackets(const unsigned char* packet, int firstPoint, qint64 count,
                                unsigned char* flags) const
{
    if (transientBelow.empty()) {
        std::fill(flags, flags + count, 0);
        return 0;
    }
    constexpr int kPoints = kdr::kPointsPerPacket;
    const int reach = params.neighbourReach;
    float range[kPoints];
    bool seed[kPoints];
    qint64 transient = 0;
    qint64 done = 0;
    for (int k = firstPoint; done < count; packet += kdr::kPacketSize, k = 0) {
        // The whole packet is judged, so that a run cut inside it is marked as the whole would be.
        const unsigned char* point = packet + kdr::kPacketHeaderSize;
        for (int j = 0; j < kPoints; ++j, point += kdr::kPointSize) {
            const float x = le::loadF32(point);
            const float y = le::loadF32(point + 4);
            const float z = le::loadF32(point + 8);
            range[j] = rangeOf(x, y, z, params.minRange);
            seed[j] = ruleHolds(x, y, z, range[j]);
        }
        const int run = static_cast<int>(std::min<qint64>(count - done, kPoints - k));
        for (int j = k; j < k + run; ++j) {
            bool t = seed[j];
            for (int n = std::max(0, j - reach); !t && n <= std::min(kPoints - 1, j + reach); ++n)
                t = seed[n] && range[j] != 0.0f && std::fabs(range[n] - range[j]) < toleranceAt(range[n]);
            flags[done++] = t ? 1 : 0;
            transient += t;
        }
    }
    return transient;
}

} // namespace motion
