#include "LargeBuffer.h"

#include <cstring>

#include <sys/mman.h>

namespace copc {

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
        std::memset(bytes, 0, size);
    return true;
}

} // namespace copc
