#pragma once

#include <cstddef>
#include <utility>

namespace copc {

// Memory for many records, mapped from the system and given back whole. It
// grows and never shrinks; what it held is not kept when it grows.
class LargeBuffer {
public:
    LargeBuffer() = default;
    ~LargeBuffer();
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;

    // Lazy: the pages cost nothing until they are written. Touched: written
    // once before the call returns, on a few threads of their own (not the
    // pool's, which may be busy), as the threads that fill the memory at
    // once would else wait for its page faults one after another.
    enum class Pages { Lazy, Touched };

    // Room for at least `bytes`; false when the system has none.
    bool reserve(std::size_t bytes, Pages pages = Pages::Lazy);
    // Gives the memory back.
    void release()
    {
        LargeBuffer none;
        swap(none);
    }
    void swap(LargeBuffer& other)
    {
        std::swap(bytes, other.bytes);
        std::swap(size, other.size);
    }
    unsigned char* data() const { return bytes; }
    std::size_t capacity() const { return size; }

private:
    unsigned char* bytes = nullptr;
    std::size_t size = 0;
};

} // namespace copc
