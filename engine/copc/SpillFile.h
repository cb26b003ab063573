#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>

namespace copc {

// A temporary file that has no name from the moment it is open: the system
// frees it when it is closed, whatever way the process ends. Written at
// offsets its writer keeps, then read back at any offset.
class SpillFile {
public:
    SpillFile() = default;
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Creates the file in `folder`; false, with errorString() saying why,
    // when it cannot be.
    bool create(const QString& folder);
    bool isOpen() const { return descriptor >= 0; }
    // Writes `length` bytes at `offset`; threads may write ranges of their
    // own at once. False, with `why` set, when the write fails. The file's
    // size is its writer's to keep.
    bool writeAt(std::uint64_t offset, const unsigned char* bytes, std::size_t length, QString* why) const;
    // Reads `length` bytes at `offset`; threads may read at once.
    bool readAt(std::uint64_t offset, unsigned char* bytes, std::size_t length, QString* why) const;
    bool read(std::uint64_t offset, unsigned char* bytes, std::size_t length);
    QString errorString() const { return failure; }

private:
    bool fail(const QString& what);

    int descriptor = -1;
    QString failure;
};

} // namespace copc
