#pragma once

#include "DirectionBins.h"
#include "MotionParameters.h"

#include <QtGlobal>

#include <memory>
#include <vector>

namespace motion {

class WorkCrew;

// Ranges of a direction cell in which a point is static whatever the cell's
// own static range says; an empty range has from > to.
struct KeptRanges {
    float from[2] = {1.0f, 1.0f};
    float to[2] = {0.0f, 0.0f};
};

// Tells the points of people and things that moved through a scan from the
// static scene, for a sensor that stands still and looks along the same
// directions all the time, in two passes over the recording's frames (file
// order is time):
//   1. study: every frame from firstStudiedFrame() on is fed to study*(); in
//      each slice of that window the model keeps, per direction, the nearest
//      return. finishStudy() then sets each direction's static range: the
//      nearest range returned in all but the nearest quarter of its slices
//      (fewer where the nearest of them continue a surface spread in depth).
//   2. mark: isTransient() / markPackets() answer for any point of any frame
//      whether it lies clearly nearer than its direction's static range, that
//      is, whether the sensor saw through its place while the scene stood
//      still, and off the static surfaces of the directions next to it.
// Memory is bounded by the parameters alone (bins x slices floats during
// study, 20 bytes per bin after it), whatever the length of the recording.
// The frames of one slice are studied by one thread at a time, different
// slices may be studied at once (sliceOfFrame); after finishStudy() the model
// is read-only and may be asked from any number of threads at once.
class MotionModel {
public:
    // `pointCount`, the points of all frames, sets the size of the direction
    // cells when the parameters leave it to the model.
    MotionModel(qint64 frameCount, qint64 pointCount, const MotionParameters& parameters = MotionParameters{});

    // False when the recording is too short for the window to hold enough
    // slices: nothing can be told, and no point is ever transient.
    bool canTell() const { return slices >= params.minSlicesSeen; }

    // The first frame the study needs; frames before it may be skipped.
    qint64 firstStudiedFrame() const { return windowStart; }
    // The slices of the window, and the slice a studied frame belongs to:
    // studies of frames of different slices may run at once, on threads of
    // their own, while each slice is studied by one thread at a time.
    int sliceCount() const { return slices; }
    int sliceOfFrame(qint64 frame) const
    {
        return static_cast<int>((frame - windowStart) * slices / (frames - windowStart));
    }

    // Frames before firstStudiedFrame() are ignored.
    void study(qint64 frame, float x, float y, float z);
    // As study(), for `count` recording points starting with point
    // `firstPoint` of the packet at `packet` and running on into the packets
    // that follow it, as encodePoints() takes them.
    void studyPackets(qint64 frame, const unsigned char* packet, int firstPoint, qint64 count);
    // With a `crew`, the directions are judged on its threads too.
    void finishStudy(WorkCrew* crew = nullptr);

    // The rule for one point on its own.
    bool isTransient(float x, float y, float z) const;
    // Sets flags[i] to 1 for each transient point of the run, 0 for the
    // others; returns how many are transient. Besides the rule, a point is
    // transient when one within neighbourReach places of it in its packet
    // (the sensor's scan order) is, at a range within the tolerance: the
    // feet of a person standing on the floor are too near the floor for the
    // rule alone. It reads the whole packets that the run touches.
    qint64 markPackets(const unsigned char* packet, int firstPoint, qint64 count, unsigned char* flags) const;

    // Directions judged after finishStudy(), for reports and tests.
    int judgedDirections() const { return judged; }
    // The parameters in use, with the cells per side the model chose.
    const MotionParameters& parameters() const { return params; }

private:
    // How far two ranges near `range` may differ and still be one surface.
    float toleranceAt(float range) const { return params.baseTolerance + params.rangeTolerance * range; }
    // A point nearer than this to a surface at `range` stands in front of it.
    float nearerThan(float range) const { return range - params.baseTolerance - params.rangeTolerance * range; }
    bool ruleHolds(float x, float y, float z, float r) const;
    float* sliceOf(qint64 frame);

    MotionParameters params;
    DirectionBins bins{1};
    qint64 frames;
    qint64 windowStart = 0;
    int slices = 0;
    // Per slice and bin, the nearest range seen, during study.
    std::unique_ptr<float[]> nearest;
    std::vector<unsigned char> sliceReady;
    // Per bin, the range below which a point is transient; 0 for none.
    std::vector<float> transientBelow;
    // Per bin, where the static surfaces of the cells round it reach into it.
    std::vector<KeptRanges> kept;
    int judged = 0;
};

} // namespace motion
