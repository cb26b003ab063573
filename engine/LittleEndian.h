#pragma once

#include <cstdint>
#include <cstring>

// Explicit little-endian loads and stores at a byte address; the file formats
// are little-endian whatever the host is.
namespace le {

inline std::uint16_t loadU16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t loadU32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t loadU64(const unsigned char* p)
{
    return static_cast<std::uint64_t>(loadU32(p)) | (static_cast<std::uint64_t>(loadU32(p + 4)) << 32);
}

inline std::int32_t loadI32(const unsigned char* p)
{
    return static_cast<std::int32_t>(loadU32(p));
}

inline std::int64_t loadI64(const unsigned char* p)
{
    return static_cast<std::int64_t>(loadU64(p));
}

inline float loadF32(const unsigned char* p)
{
    const std::uint32_t bits = loadU32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline double loadF64(const unsigned char* p)
{
    const std::uint64_t bits = loadU64(p);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline void storeU16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void storeU32(unsigned char* p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

inline void storeI32(unsigned char* p, std::int32_t v)
{
    storeU32(p, static_cast<std::uint32_t>(v));
}

inline void storeU64(unsigned char* p, std::uint64_t v)
{
    storeU32(p, static_cast<std::uint32_t>(v));
    storeU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

inline void storeI64(unsigned char* p, std::int64_t v)
{
    storeU64(p, static_cast<std::uint64_t>(v));
}

inline void storeF32(unsigned char* p, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    storeU32(p, bits);
}

inline void storeF64(unsigned char* p, double v)
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    storeU64(p, bits);
}

} // namespace le
