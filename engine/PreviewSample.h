#pragma once

#include "LasHeader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// One point of a preview sample: its record values and its colour as
// 0xffRRGGBB, eight bits a channel. It has no initialisers, so that a
// sample's storage is allocated untouched: a page of it is taken when the
// first record kept in it is written, on the run's thread, and the sample of
// a run that keeps none (the moving points' one without --moving) takes
// none.
struct PreviewPoint {
    std::int32_t x;
    std::int32_t y;
    std::int32_t z;
    std::uint32_t colour;
};

// A bounded, evenly spread sample of a run's LAS point records, for a picture
// of the cloud.
//
// The records are cut into blocks of `stride` records, a power of two that
// starts at 1, and the sample holds one record of each block: block b of
// stride 2s keeps the record kept by block 2b or by block 2b + 1 of stride s,
// the one a hash of b and the stride picks. So the kept records do not fall
// on the same place of every block, as with a fixed stride, where a sensor
// whose scan repeats with the stride would show one of its channels only.
// When the sample is full and another block is due, the stride doubles and
// every pair of blocks keeps one of its two records. The sample of a run thus
// depends on its records only, not on how they arrive. The storage is
// allocated once, by the constructor. A sample also keeps the header values
// of a run that finished.
class PreviewSample {
public:
    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 16;
    // The picks of the hash repeat every kOffsetPeriod blocks, so that a table
    // of them serves every block.
    static constexpr std::uint64_t kOffsetPeriod = 1024;

    // A capacity below 2 is taken as 2.
    explicit PreviewSample(std::size_t capacity = kDefaultCapacity);

    // Forgets every record and the header values, for a new run.
    void clear();

    // Takes note of `count` contiguous 26-byte records that follow the ones
    // seen so far.
    void add(const unsigned char* records, std::int64_t count);

    // Forgets the records from number `count` on, as when a target takes back
    // the records of a frame. A count beyond those seen changes nothing.
    void keepFirst(std::uint64_t count);

    // The run ended with a complete target whose header holds `values`.
    void finish(const LasHeaderValues& values);
    bool finished() const { return done; }
    const LasHeaderValues& headerValues() const { return header; }

    // The number of the record that block `block` keeps at the present stride.
    std::uint64_t recordOf(std::uint64_t block) const { return (block << level) + offsets[block % kOffsetPeriod]; }

    std::uint64_t recordsSeen() const { return seen; }
    std::uint64_t stride() const { return std::uint64_t{1} << level; }
    std::size_t capacity() const { return limit; }
    // The points in the order of their records: point i is record recordOf(i).
    std::size_t size() const { return count; }
    const PreviewPoint* begin() const { return storage.get(); }
    const PreviewPoint* end() const { return storage.get() + count; }
    const PreviewPoint& operator[](std::size_t i) const { return storage[i]; }

private:
    void halve();
    void placeRecords();

    std::size_t limit;
    std::unique_ptr<PreviewPoint[]> storage;
    std::size_t count = 0;
    std::uint64_t seen = 0;
    int level = 0;
    bool done = false;
    LasHeaderValues header;
    // Block b keeps the record offsets[b % kOffsetPeriod] past its first.
    std::array<std::uint64_t, kOffsetPeriod> offsets{};
};
