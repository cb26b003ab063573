/*
 * Puts moving people and a swinging door into a synthetic room and intersects sensor rays with
 * them. Construction draws the walkers' closed loops from the seed; after that, everything's place
 * depends only on the time asked for. For each moment, posesAt fills a list of poses, and castRay
 * tests one ray from the origin against that list, replacing the caller's hit where a mover is
 * nearer. The furniture rectangles matter only while loops are drawn, not when rays are cast.
 */
#include "MovingObjects.h"

#include "SynthRandom.h"

#include <algorithm>
#include <cmath>

namespace {

// Heights are relative to the sensor at the origin, so a person reaches from -1.6 to 0.15 and the
// door up to 0.4.
constexpr float kFloorZ = -1.6f;
constexpr float kPersonRadius = 0.2f;
constexpr float kPersonHeight = 1.75f;
constexpr float kPersonReflectivity = 120.0f;
constexpr float kPersonDiffuse = 0.8f;

// An inward-opening door on the wall at y = 8, closed 2 cm in front of the
// wall; every 20 s it swings open to a right angle, stays open and shuts.
constexpr float kHingeX = -6.5f;
constexpr float kHingeY = 7.98f;
constexpr float kDoorWidth = 0.9f;
constexpr float kDoorHeight = 2.0f;
constexpr double kDoorPeriod = 20.0;
// Within each period the door starts to move at 8 s, is fully open from 9.5 to 11.5 s and is shut
// again at 13 s.
constexpr double kDoorOpens = 8.0;
constexpr double kDoorSwing = 1.5;
constexpr double kDoorStaysOpen = 2.0;
constexpr float kDoorReflectivity = 150.0f;
constexpr float kDoorDiffuse = 0.7f;

// The one who stops arrives at its stop at this share of the recording, and stays.
constexpr double kStopShare = 0.4;
constexpr float kStopX = -2.5f;
constexpr float kStopY = 1.0f;
constexpr float kStopperFromY = 6.5f;
// The one who leaves stands until this share of the recording, then walks
// out through the wall at y = -7.
constexpr double kLeaveShare = 0.3;
constexpr float kLeaverX = 4.0f;
constexpr float kLeaverY = -4.5f;
constexpr float kExitY = -7.0f;
constexpr float kWalkSpeed = 1.3f;
// Walking up and down 0.45 m in front of the far wall at x = 13.
constexpr float kWallWalkX = 12.55f;

constexpr double kPi = 3.14159265358979323846;

// Uniform numbers for placing the walkers.
struct Placing {
    synth::Random random;
    double next() { return synth::unitInterval(random.next()); }
    float between(float lo, float hi) { return lo + static_cast<float>(next()) * (hi - lo); }
};

struct Obstacle {
    float minX, minY, maxX, maxY;
};

// The furniture of the room seen from above, widened by a person's radius and
// a step, and the sensor's own place.
constexpr Obstacle kObstacles[] = {
    {3.3f, 0.3f, 5.9f, 2.5f},   {-4.2f, -5.2f, -0.8f, -2.8f}, {-9.0f, 2.3f, -7.7f, 5.7f},
    {6.3f, -3.7f, 8.2f, -1.8f}, {1.9f, -2.6f, 3.1f, -1.4f},   {-5.9f, 1.6f, -4.1f, 3.4f},
    {-1.2f, -1.2f, 1.2f, 1.2f},
};

bool isFree(float x, float y)
{
    if (x < -8.3f || x > 12.3f || y < -6.3f || y > 7.3f)
        return false;
    // The comparisons are strict, so a point exactly on the edge of a rectangle counts as free.
    return std::none_of(std::begin(kObstacles), std::end(kObstacles), [x, y](const Obstacle& o) {
        return x > o.minX && x < o.maxX && y > o.minY && y < o.maxY;
    });
}

bool isFreeLine(float x0, float y0, float x1, float y1)
{
    const float length = std::hypot(x1 - x0, y1 - y0);
    // The added step keeps samples less than about 0.1 m apart and prevents a division by zero for
    // a line of no length. A 0.25 m line gets 3 steps of 0.083 m.
    const int steps = static_cast<int>(length / 0.1f) + 1;
    for (int s = 0; s <= steps; ++s) {
        const float f = static_cast<float>(s) / static_cast<float>(steps);
        if (!isFree(x0 + f * (x1 - x0), y0 + f * (y1 - y0)))
            return false;
    }
    return true;
}

// Four corners with free straight lines between them, round and back to the first.
std::vector<float> freeLoop(Placing& random)
{
    for (;;) {
        std::vector<float> xy;
        while (xy.size() < 8) {
            const float x = random.between(-8.3f, 12.3f);
            const float y = random.between(-6.3f, 7.3f);
            if (!isFree(x, y))
                continue;
            // A new corner must lie at least 3 m from the previous one and be reachable from it in
            // a straight line; otherwise only this corner is drawn again.
            if (!xy.empty()
                && (std::hypot(x - xy[xy.size() - 2], y - xy.back()) < 3.0f
                    || !isFreeLine(xy[xy.size() - 2], xy.back(), x, y)))
                continue;
            xy.push_back(x);
            xy.push_back(y);
        }
        // The closing leg is known only once all four corners stand, so a blocked one discards the
        // whole loop.
        if (isFreeLine(xy[6], xy[7], xy[0], xy[1]))
            return xy;
    }
}

float loopLength(const std::vector<float>& xy)
{
    float length = 0;
    const std::size_t n = xy.size();
    // The modulo joins the last corner to the first. A loop of two corners therefore counts its
    // line twice, there and back.
    for (std::size_t i = 0; i < n; i += 2)
        length += std::hypot(xy[(i + 2) % n] - xy[i], xy[(i + 3) % n] - xy[i + 1]);
    return length;
}

} // namespace

MovingObjects::MovingObjects(const MoverOptions& options, double durationSeconds, std::uint64_t seed)
    : duration(durationSeconds)
    , door(options.door)
    , stopper(options.stopper)
    , leaver(options.leaver)
{
    // Corners, speed and phase are drawn in that order for each walker, so a changed order or an
    // extra draw gives different walkers for the same seed.
    Placing random{{synth::mix(seed ^ 0x6d6f76696e67ULL)}};
    for (int w = 0; w < options.walkers; ++w) {
        Loop loop;
        loop.xy = freeLoop(random);
        loop.speed = random.between(1.0f, 1.6f);
        loop.phase = random.next() * static_cast<double>(loopLength(loop.xy));
        loops.push_back(std::move(loop));
    }
    if (options.wallWalker) {
        Loop loop;
        // Two corners 13 m apart make a 26 m lap, 20 s at walking speed.
        loop.xy = {kWallWalkX, -6.0f, kWallWalkX, 7.0f};
        loop.speed = kWalkSpeed;
        loops.push_back(std::move(loop));
    }
}

// Wraps the distance to one lap and then uses it up leg by leg. On the wall walker's loop, 41 m
// wraps to 15 m: 13 m up, then 2 m back, which gives y = 5.
MoverPose MovingObjects::personOn(const Loop& loop, double metres)
{
    const std::vector<float>& xy = loop.xy;
    const std::size_t n = xy.size();
    double along = std::fmod(metres, static_cast<double>(loopLength(xy)));
    for (std::size_t i = 0; i < n; i += 2) {
        const float x0 = xy[i];
        const float y0 = xy[i + 1];
        const float x1 = xy[(i + 2) % n];
        const float y1 = xy[(i + 3) % n];
        const double length = std::hypot(x1 - x0, y1 - y0);
        // Rounding can leave a little distance beyond the last leg, so that leg takes whatever
        // remains and the fraction is capped at 1.
        if (along <= length || i + 2 == n) {
            const auto f = static_cast<float>(std::min(1.0, along / length));
            MoverPose pose;
            pose.kind = MoverPose::Kind::Person;
            pose.x = x0 + f * (x1 - x0);
            pose.y = y0 + f * (y1 - y0);
            return pose;
        }
        along -= length;
    }
    return {};
}

void MovingObjects::posesAt(double seconds, std::vector<MoverPose>& poses) const
{
    poses.clear();
    for (const Loop& loop : loops)
        poses.push_back(personOn(loop, loop.phase + seconds * loop.speed));
    if (door) {
        const double cycle = std::fmod(seconds, kDoorPeriod) - kDoorOpens;
        // The smallest of the three terms is the opening ramp, the open plateau or the closing
        // ramp; it is negative while the door is shut.
        const double open
            = std::min({1.0, cycle / kDoorSwing, (2 * kDoorSwing + kDoorStaysOpen - cycle) / kDoorSwing});
        // Clamping gives exactly zero for a shut door, which the comparison below relies on.
        const double angle = kPi / 2 * std::max(0.0, open);
        MoverPose pose;
        // Shut, it is where it stays.
        if (angle == 0)
            pose.truth = TruthClass::Stayed;
        pose.kind = MoverPose::Kind::Door;
        pose.x = kHingeX;
        pose.y = kHingeY;
        // Direction from hinge to free edge: (1, 0) along the wall when shut, (0, -1) into the
        // room when fully open.
        pose.ux = static_cast<float>(std::cos(angle));
        pose.uy = static_cast<float>(-std::sin(angle));
        poses.push_back(pose);
    }
    if (stopper) {
        // Standing at the start of its line until it is time to walk the
        // line once, arriving at the stop when it stops.
        const double stop = kStopShare * duration;
        // Counts backwards from the stop. In a 60 s recording the stop is at 24 s, so at 20 s 5.2
        // m remain and y is 6.2.
        const double metresLeft = std::max(0.0, (stop - seconds) * kWalkSpeed);
        const double line = static_cast<double>(kStopperFromY - kStopY);
        MoverPose pose;
        pose.kind = MoverPose::Kind::Person;
        pose.x = kStopX;
        pose.y = kStopY + static_cast<float>(std::min(line, metresLeft));
        if (seconds >= stop)
            pose.truth = TruthClass::Stayed;
        poses.push_back(pose);
    }
    if (leaver) {
        const double walked = std::max(0.0, seconds - kLeaveShare * duration) * kWalkSpeed;
        MoverPose pose;
        if (walked < static_cast<double>(kLeaverY - kExitY)) {
            pose.kind = MoverPose::Kind::Person;
            pose.x = kLeaverX;
            pose.y = kLeaverY - static_cast<float>(walked);
        }
        // Pushed even after the walk is over, then as a default pose, so the number of poses is
        // the same at every moment.
        poses.push_back(pose);
    }
}

// On entry, hit.range is the farthest distance that still counts. Each nearer hit lowers it, so
// the nearest mover wins whatever the order of the poses. Distances and the incidence cosine hold
// for a direction of unit length.
void MovingObjects::castRay(const std::vector<MoverPose>& poses, float dx, float dy, float dz, SurfaceHit& hit,
                            TruthClass& truth)
{
    // Zero for a vertical ray, which would otherwise divide by zero in the cylinder test.
    const float a = dx * dx + dy * dy;
    for (const MoverPose& pose : poses) {
        if (pose.kind == MoverPose::Kind::Person && a > 0) {
            const float b = dx * pose.x + dy * pose.y;
            // A quarter of the discriminant for an upright cylinder. With direction (1, 0, 0) and
            // a person at (4, 0), b is 4, q is 0.04 and the entry point lies at 3.8.
            const float q = b * b - a * (pose.x * pose.x + pose.y * pose.y - kPersonRadius * kPersonRadius);
            if (q <= 0)
                continue;
            const float t = (b - std::sqrt(q)) / a;
            const float z = t * dz;
            if (t > 0 && t < hit.range && z >= kFloorZ && z <= kFloorZ + kPersonHeight) {
                const float nx = (t * dx - pose.x) / kPersonRadius;
                const float ny = (t * dy - pose.y) / kPersonRadius;
                hit = SurfaceHit{t, kPersonReflectivity, kPersonDiffuse, std::fabs(nx * dx + ny * dy)};
                truth = pose.truth;
            }
        } else if (pose.kind == MoverPose::Kind::Door) {
            // The door is an upright plane, so its normal is horizontal and dz affects only the
            // height check.
            const float nx = -pose.uy;
            const float ny = pose.ux;
            const float facing = nx * dx + ny * dy;
            if (facing == 0)
                continue;
            const float t = (nx * pose.x + ny * pose.y) / facing;
            // Distance from the hinge along the door, which limits the endless plane to the door's
            // width.
            const float along = (t * dx - pose.x) * pose.ux + (t * dy - pose.y) * pose.uy;
            const float z = t * dz;
            if (t > 0 && t < hit.range && along >= 0 && along <= kDoorWidth && z >= kFloorZ
                && z <= kFloorZ + kDoorHeight) {
                hit = SurfaceHit{t, kDoorReflectivity, kDoorDiffuse, std::fabs(facing)};
                truth = pose.truth;
            }
        }
    }
}
