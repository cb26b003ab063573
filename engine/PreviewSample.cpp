#include "PreviewSample.h"

#include "LasFormat.h"
#include "LittleEndian.h"

#include <algorithm>

namespace {

// The records this tool writes carry eight-bit colours in their sixteen-bit
// fields; anything larger is shown at full strength.
std::uint32_t channel(const unsigned char* field)
{
    return std::min<std::uint32_t>(le::loadU16(field), 255);
}

void decode(const unsigned char* record, PreviewPoint& point)
{
    point.x = static_cast<std::int32_t>(le::loadU32(record + las::kRecordXField));
    point.y = static_cast<std::int32_t>(le::loadU32(record + las::kRecordYField));
    point.z = static_cast<std::int32_t>(le::loadU32(record + las::kRecordZField));
    point.colour = 0xff000000u | channel(record + las::kRecordRedField) << 16
        | channel(record + las::kRecordGreenField) << 8 | channel(record + las::kRecordBlueField);
}

// Which half of block `block` of stride 2^level keeps its record: 0 or 1.
std::uint64_t half(std::uint64_t block, int level)
{
    std::uint64_t h = ((block % PreviewSample::kOffsetPeriod) << 6 | static_cast<std::uint64_t>(level))
        * 0x9e3779b97f4a7c15ULL;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ULL;
    return h >> 63;
}

constexpr std::size_t kPrefetchDistance = 8;

inline void prefetchRecord(const unsigned char* record)
{
#if defined(__GNUC__)
    __builtin_prefetch(record);
    __builtin_prefetch(record + las::kPointRecordSize - 1);
#else
    (void)record;
#endif
}

} // namespace

PreviewSample::PreviewSample(std::size_t capacity)
    : limit(std::max<std::size_t>(capacity, 2))
    , storage(new PreviewPoint[limit])
{
}

void PreviewSample::clear()
{
    count = 0;
    seen = 0;
    level = 0;
    offsets.fill(0);
    done = false;
    header = LasHeaderValues{};
}

void PreviewSample::finish(const LasHeaderValues& values)
{
    header = values;
    done = true;
}

void PreviewSample::add(const unsigned char* records, std::int64_t length)
{
    if (length <= 0)
        return;
    const std::uint64_t first = seen;
    const std::uint64_t end = first + static_cast<std::uint64_t>(length);
    // The blocks kept so far are those whose record has been seen, so the
    // next block's record is the next one due. The records kept lie too far
    // apart for the processor to guess the next one: it is fetched ahead.
    std::size_t kept = count;
    for (std::uint64_t next = recordOf(kept); next < end; next = recordOf(kept)) {
        if (kept == limit) {
            count = kept;
            halve();
            kept = count;
            continue;
        }
        const std::uint64_t ahead = recordOf(kept + kPrefetchDistance);
        if (ahead < end)
            prefetchRecord(records + (ahead - first) * las::kPointRecordSize);
        decode(records + (next - first) * las::kPointRecordSize, storage[kept]);
        ++kept;
    }
    count = kept;
    seen = end;
}

void PreviewSample::keepFirst(std::uint64_t records)
{
    if (records >= seen)
        return;
    while (count > 0 && recordOf(count - 1) >= records)
        --count;
    seen = records;
}

void PreviewSample::halve()
{
    ++level;
    placeRecords();
    std::size_t pairs = 0;
    for (; 2 * pairs < count; ++pairs) {
        const std::size_t chosen = 2 * pairs + half(pairs, level);
        // The last pair's second block is not due yet: its record is still to come.
        if (chosen == count)
            break;
        storage[pairs] = storage[chosen];
    }
    count = pairs;
}

void PreviewSample::placeRecords()
{
    for (std::uint64_t block = 0; block < kOffsetPeriod; ++block) {
        std::uint64_t record = block;
        for (int l = level; l > 0; --l)
            record = 2 * record + half(record, l);
        offsets[block] = record - (block << level);
    }
}
