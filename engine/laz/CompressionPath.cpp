#include "CompressionPath.h"

#include <initializer_list>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

namespace laz {

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
bool hasBit(unsigned int word, int bit)
{
    return ((word >> bit) & 1u) != 0;
}

// x86-64-v3 as the psABI defines it (with v2 below it), read from CPUID; the
// AVX state must also be enabled by the system (XCR0), not only present.
bool processorHasV3()
{
    unsigned int a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return false;
    // SSE3, SSSE3, FMA, CX16, SSE4.1, SSE4.2, MOVBE, POPCNT, XSAVE, OSXSAVE, AVX, F16C.
    for (const int bit : {0, 9, 12, 13, 19, 20, 22, 23, 26, 27, 28, 29}) {
        if (!hasBit(c, bit))
            return false;
    }
    unsigned int xcr0 = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0), "=d"(xcr0High) : "c"(0));
    if ((xcr0 & 6u) != 6u)
        return false;
    // BMI1, AVX2, BMI2.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 || !hasBit(b, 3) || !hasBit(b, 5) || !hasBit(b, 8))
        return false;
    // LAHF/SAHF, LZCNT.
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && hasBit(c, 0) && hasBit(c, 5);
}
#endif

} // namespace

bool processorRuns(CompressionPath path)
{
    switch (path) {
    case CompressionPath::Plain:
        return true;
    case CompressionPath::X86_64_V3:
#if defined(__x86_64__) && defined(__GNUC__)
    {
        static const bool has = processorHasV3();
        return has;
    }
#else
        return false;
#endif
    }
    return false;
}

CompressionPath fastestPath()
{
    return processorRuns(CompressionPath::X86_64_V3) ? CompressionPath::X86_64_V3 : CompressionPath::Plain;
}

const char* pathName(CompressionPath path)
{
    return path == CompressionPath::X86_64_V3 ? "x86-64-v3" : "x86-64";
}

} // namespace laz
