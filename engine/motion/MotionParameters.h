#pragma once

namespace motion {

// The parameters of the rule that tells transient points from the static
// scene. Lengths are in the recording's unit (metres for the sensors this
// tool reads).
struct MotionParameters {
    // Cells along each edge of the six faces of the direction cube map (180
    // gives cells of half a degree, 16 to 360); 0 leaves it to the model, which
    // takes about one return per cell and slice for a sensor looking all round.
    int cellsPerSide = 0;
    // The share of the recording, taken from its end, that shows the static
    // scene: what stands still through it is static.
    double windowShare = 0.5;
    // The window is cut into this many slices of consecutive frames.
    int slices = 16;
    // A direction seen in fewer slices of the window cannot be judged.
    int minSlicesSeen = 6;
    // The nearest this share of a direction's slices is left out of its
    // static range, so that a passer-by in the window does not count as static.
    double passerShare = 0.25;
    // The nearest slice left out, when it lies within this many tolerances
    // (below) of the static range, is taken back, and where the other slices
    // spread wider than that, so are the nearer ones that each lie as close
    // to the next farther one: the same surface, seen at other places.
    float passerGap = 1.5f;
    // A point is transient when it lies nearer than the static range of its
    // direction by more than baseTolerance + rangeTolerance x that range.
    float baseTolerance = 0.05f;
    float rangeTolerance = 0.01f;
    // A cell's static surface reaches into the cells round it, from the
    // tolerance in front of its static range to this many times the cell's
    // angle (in radians) of that range behind it: points there are static.
    double edgeSlope = 48.0;
    // Points nearer than this to the sensor (the origin included, which many
    // sensors write for no return) are no returns: never studied, never transient.
    float minRange = 0.05f;
    // Points this many places before or after a transient one in its packet,
    // at a range within the tolerance of its range, are transient too.
    int neighbourReach = 2;
};

} // namespace motion
