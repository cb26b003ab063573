#include "LargeBuffer.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/mman.h>

namespace copc {

namespace {

// Writes the pages of `bytes` once, on a few threads of its own when they are
// many: this system's page faults go on at once on several cores, and the
// pool's threads may all be busy compressing.
void touch(unsigned char* bytes, std::size_t size)
{
    constexpr std::size_t kPerThread = std::size_t{32} << 20;
    const std::size_t cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t threads = std::min<std::size_t>({8, cores, size / kPerThread});
    if (threads <= 1) {
        std::memset(bytes, 0, size);
        return;
    }
    const std::size_t piece = (size + threads - 1) / threads;
    std::vector<std::thread> touching;
    touching.reserve(threads - 1);
    // The first piece is the caller's, and so are those beyond the threads
    // the system could start.
    std::size_t at = piece;
    try {
        for (; at < size; at += piece) {
            const std::size_t length = std::min(piece, size - at);
            touching.emplace_back([bytes, at, length] { std::memset(bytes + at, 0, length); });
        }
    } catch (const std::system_error&) {
    }
    std::memset(bytes, 0, piece);
    if (at < size)
        std::memset(bytes + at, 0, size - at);
    for (std::thread& thread : touching)
        thread.join();
}

} // namespace

LargeBuffer::~LargeBuffer()
{
    if (bytes != nullptr)
        ::munmap(bytes, size);
}

bool LargeBuffer::reserve(std::size_t wanted, Pages pages)
{
    if (wanted <= size)
        return true;
    if (bytes != nullptr)
        ::munmap(bytes, size);
    bytes = nullptr;
    size = 0;
    void* mapped = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return false;
    bytes = static_cast<unsigned char*>(mapped);
    size = wanted;
    if (pages == Pages::Touched)
        touch(bytes, size);
    return true;
}

} // namespace copc
