/*
 * Turns a frame and packet number into point records by casting one ray per point into the room
 * and at the moving objects, then adding noise, brightness and lost returns. The ray directions
 * come from tables that are rebuilt when the frame changes, so calls that stay within one frame
 * are cheapest. Random values are seeded per packet, not carried over between calls, which is why
 * several generators can share the work and still give the same bytes. One generator must not be
 * used by two threads at once, since the tables and poses are its own working state.
 */
#include "SweepGenerator.h"

#include "RoomScene.h"
#include "SynthOptions.h"
#include "SynthRandom.h"

#include "KdrFormat.h"
#include "LittleEndian.h"

#include <cmath>
#include <cstring>

namespace {

using synth::mix;
using synth::Random;
using synth::unitInterval;

constexpr std::uint64_t kChannels = 64;
constexpr double kPi = 3.14159265358979323846;
constexpr double kLowestElevation = -45.0 * kPi / 180.0;
constexpr double kElevationStep = 75.0 * kPi / 180.0 / kChannels;
// Steps of the two-dimensional golden-ratio sequence: the frame offsets fill
// the cell between grid lines evenly however many frames there are.
constexpr double kAzimuthShift = 0.7548776662466927;
constexpr double kElevationShift = 0.5698402909980532;

constexpr float kRangeNoiseSigma = 0.012f;
// Sum of four uniform 16-bit values: mean 131070, standard deviation 37837.
constexpr float kNoiseMean = 131070.0f;
constexpr float kNoiseScale = kRangeNoiseSigma / 37837.0f;

std::uint8_t toReflectivity(float value)
{
    // Clamped first: converting a float outside the integer's range is undefined.
    const float clamped = value > 0.0f ? (value < 255.0f ? value : 255.0f) : 0.0f;
    return static_cast<std::uint8_t>(std::lround(clamped));
}

// Beyond the limit nothing comes back; over its last tenth the share of
// returns falls from all to none.
bool isLost(float range, float limit, std::uint64_t r)
{
    // With a limit of 20 m, `fading` is negative up to 18 m, so nothing is lost there; at 19 m it
    // is 0.5 and at 20 m it is 1.
    const float fading = (range - 0.9f * limit) / (0.1f * limit);
    return fading > static_cast<float>(unitInterval(r));
}

} // namespace

SweepGenerator::SweepGenerator(std::int64_t packets, std::uint64_t seedValue, const MovingObjects* objects,
                               float rangeLimit)
    : seed(seedValue)
    , packetsPerFrame(packets)
    , movers(objects)
    , maxRange(rangeLimit)
    , columns((packets * kdr::kPointsPerPacket + std::int64_t{kChannels} - 1) / std::int64_t{kChannels})
    , cosAzimuth(static_cast<std::size_t>(columns))
    , sinAzimuth(static_cast<std::size_t>(columns))
    , cosElevation(kChannels)
    , sinElevation(kChannels)
{
    Random random{seed};
    azimuthStart = unitInterval(random.next());
    elevationStart = unitInterval(random.next());
}

void SweepGenerator::aimFrame(std::int64_t frame)
{
    const double f = static_cast<double>(frame);
    // Computed from the frame number instead of being added up, so frames can be aimed in any
    // order. A start of 0.5 gives frame 1 a phase of 1.2549 - 1 = 0.2549 of a step.
    const double azimuthPhase = std::fmod(azimuthStart + f * kAzimuthShift, 1.0);
    const double elevationPhase = std::fmod(elevationStart + f * kElevationShift, 1.0);
    const double azimuthStep = 2.0 * kPi / static_cast<double>(columns);
    for (std::size_t c = 0; c < cosAzimuth.size(); ++c) {
        const double azimuth = (static_cast<double>(c) + azimuthPhase) * azimuthStep;
        cosAzimuth[c] = static_cast<float>(std::cos(azimuth));
        sinAzimuth[c] = static_cast<float>(std::sin(azimuth));
    }
    for (std::size_t ch = 0; ch < kChannels; ++ch) {
        const double elevation = kLowestElevation + (static_cast<double>(ch) + elevationPhase) * kElevationStep;
        cosElevation[ch] = static_cast<float>(std::cos(elevation));
        sinElevation[ch] = static_cast<float>(std::sin(elevation));
    }
    aimedFrame = frame;
}

void SweepGenerator::writePacket(std::int64_t frame, std::int64_t packet, unsigned char* out, unsigned char* truth)
{
    if (frame != aimedFrame)
        aimFrame(frame);
    const auto packetNumber = static_cast<std::uint64_t>(frame * packetsPerFrame + packet);
    Random random{mix(seed ^ mix(packetNumber))};
    // A stream of its own, so that the other values stay those of a recording without a range limit.
    Random dropout{mix(~seed ^ mix(packetNumber))};
    const auto first = static_cast<std::uint64_t>(packet) * kdr::kPointsPerPacket;
    if (movers) {
        // The objects hold still within a packet. Packet 100 of 200 in frame 3 is at 3.5 frames,
        // or 0.35 s.
        const double frames
            = static_cast<double>(frame) + static_cast<double>(packet) / static_cast<double>(packetsPerFrame);
        movers->posesAt(frames * kFrameSeconds, poses);
    }

    for (std::uint64_t i = first; i < first + kdr::kPointsPerPacket; ++i, out += kdr::kPointSize) {
        // Points run up one column after another, and packets do not line up with columns: packet
        // 1 starts at point 100, which is column 1, channel 36.
        const std::size_t column = i / kChannels;
        const std::size_t channel = i % kChannels;
        const float dx = cosElevation[channel] * cosAzimuth[column];
        const float dy = cosElevation[channel] * sinAzimuth[column];
        const float dz = sinElevation[channel];
        SurfaceHit hit = castRay(dx, dy, dz);
        TruthClass hitClass = TruthClass::Static;
        if (movers)
            MovingObjects::castRay(poses, dx, dy, dz, hit, hitClass);

        const std::uint64_t r = random.next();
        const auto noiseSum
            = static_cast<float>((r & 0xffff) + ((r >> 16) & 0xffff) + ((r >> 32) & 0xffff) + (r >> 48));
        // The noise shifts the point along its ray by at most about 4.2 cm. Brightness and loss
        // below use the exact hit.range.
        const float range = hit.range + (noiseSum - kNoiseMean) * kNoiseScale;

        // For a diffuse share of 0.6 and a cosine of 0.5 this gives 0.4 + 0.3 = 0.7.
        const float angleFactor = 1.0f - hit.diffuse + hit.diffuse * hit.cosIncidence;
        const float distanceFactor = 1.0f / (1.0f + 0.02f * hit.range);
        // Drawn even for points that are then lost, so that each point takes two values from
        // `random`.
        const float jitter = static_cast<float>(random.next() & 0xffff) * (10.0f / 65536.0f) - 5.0f;

        if (maxRange > 0 && isLost(hit.range, maxRange, dropout.next())) {
            std::memset(out, 0, kdr::kPointSize);
            hitClass = TruthClass::Static;
        } else {
            le::storeF32(out, dx * range);
            le::storeF32(out + 4, dy * range);
            le::storeF32(out + 8, dz * range);
            out[kdr::kPointReflectivityField]
                = toReflectivity(hit.reflectivity * angleFactor * distanceFactor + jitter);
        }
        // Lost points get their byte too, which keeps the truth file in step with the recording.
        if (truth)
            *truth++ = static_cast<unsigned char>(hitClass);
    }
}
