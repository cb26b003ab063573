#pragma once

#include <QtEndian>

#include <cstdint>

// Little-endian loads and stores at a byte address, through QtEndian; the
// file formats are little-endian whatever the host is. Qt's own integer types
// go in and out, because QtEndian byte-swaps exactly those on a big-endian host.
namespace le {

inline std::uint16_t loadU16(const unsigned char* p)
{
    return qFromLittleEndian<quint16>(p);
}

inline std::uint32_t loadU32(const unsigned char* p)
{
    return qFromLittleEndian<quint32>(p);
}

inline std::uint64_t loadU64(const unsigned char* p)
{
    return qFromLittleEndian<quint64>(p);
}

inline std::int32_t loadI32(const unsigned char* p)
{
    return qFromLittleEndian<qint32>(p);
}

inline std::int64_t loadI64(const unsigned char* p)
{
    return qFromLittleEndian<qint64>(p);
}

inline float loadF32(const unsigned char* p)
{
    return qFromLittleEndian<float>(p);
}

inline double loadF64(const unsigned char* p)
{
    return qFromLittleEndian<double>(p);
}

inline void storeU16(unsigned char* p, std::uint16_t v)
{
    qToLittleEndian<quint16>(v, p);
}

inline void storeU32(unsigned char* p, std::uint32_t v)
{
    qToLittleEndian<quint32>(v, p);
}

inline void storeI32(unsigned char* p, std::int32_t v)
{
    qToLittleEndian<qint32>(v, p);
}

inline void storeU64(unsigned char* p, std::uint64_t v)
{
    qToLittleEndian<quint64>(v, p);
}

inline void storeI64(unsigned char* p, std::int64_t v)
{
    qToLittleEndian<qint64>(v, p);
}

inline void storeF32(unsigned char* p, float v)
{
    qToLittleEndian<float>(v, p);
}

inline void storeF64(unsigned char* p, double v)
{
    qToLittleEndian<double>(v, p);
}

} // namespace le
