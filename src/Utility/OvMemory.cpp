#include "Utility/OvMemory.h"

#include <cstdint>
#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif
#include <new>

void ReallocateBuffer(void** block, size_t size, bool zeroFill)
{
    std::free(*block);
    *block = nullptr;
    if (size == 0)
        return;
    void* fresh = zeroFill ? std::calloc(1, size) : std::malloc(size);
    if (fresh == nullptr)
        throw std::bad_alloc();
    *block = fresh;
}

void* OvAlignedAlloc(size_t alignment, size_t size) noexcept
{
    // Rounded up to a multiple of the alignment, as the C library asks.
    if (size > SIZE_MAX - alignment)
        return nullptr;
    const size_t rounded = (size + alignment - 1) & ~(alignment - 1);
#if defined(_WIN32)
    return _aligned_malloc(rounded == 0 ? alignment : rounded, alignment);
#else
    return std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
#endif
}

void OvAlignedFree(void* block) noexcept
{
#if defined(_WIN32)
    _aligned_free(block);
#else
    std::free(block);
#endif
}
