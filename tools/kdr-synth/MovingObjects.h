#pragma once

#include "RoomScene.h"

#include <cstdint>
#include <vector>

// What a point of the recording hit, as written to the ground-truth file.
enum class TruthClass : std::uint8_t {
    // The room and its furniture, and directions with no return.
    Static = 0,
    // A moving object anywhere but at the place where it stays to the end.
    Moving = 1,
    // A moving object that has stopped at the place where it stays.
    Stayed = 2,
};

struct MoverOptions {
    int walkers = 0;
    bool door = false;
    bool stopper = false;
    bool leaver = false;
    bool wallWalker = false;

    bool any() const { return walkers > 0 || door || stopper || leaver || wallWalker; }
};

// Where one moving object is at one time.
struct MoverPose {
    enum class Kind : std::uint8_t { Person, Door, Gone };
    Kind kind = Kind::Gone;
    // A person: the centre of its feet; a door: its hinge.
    float x = 0;
    float y = 0;
    // A door: the unit direction from the hinge along the panel.
    float ux = 0;
    float uy = 0;
    TruthClass truth = TruthClass::Moving;
};

// People walking through the room and a door swinging, each at a place that
// depends only on the time, the seed and the length of the recording.
class MovingObjects {
public:
    MovingObjects(const MoverOptions& options, double durationSeconds, std::uint64_t seed);

    // Where every object is at `seconds`, into `poses` (resized to fit).
    void posesAt(double seconds, std::vector<MoverPose>& poses) const;

    // When an object along the unit direction (dx, dy, dz) is nearer than
    // `hit.range`, replaces `hit` by it and sets `truth` to its class.
    static void castRay(const std::vector<MoverPose>& poses, float dx, float dy, float dz, SurfaceHit& hit,
                        TruthClass& truth);

private:
    // A closed polyline walked at a constant speed, starting `phase` metres in.
    struct Loop {
        std::vector<float> xy;
        float speed = 1.3f;
        double phase = 0;
    };
    static MoverPose personOn(const Loop& loop, double metres);

    double duration;
    std::vector<Loop> loops;
    bool door;
    bool stopper;
    bool leaver;
};
