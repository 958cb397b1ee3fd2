// Memory blocks owned through a plain pointer.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

// Frees the block *block holds (when not null) and stores a new block of
// size bytes, zero-filled when zeroFill is set; size 0 stores null. Blocks
// come from malloc and are freed with free. An allocation that fails throws
// std::bad_alloc, with *block left null.
void ReallocateBuffer(void** block, size_t size, bool zeroFill);

// A block of size bytes aligned to alignment (a power of two, at most 4096),
// or null when it cannot be had. It is freed with OvAlignedFree only: Windows
// keeps aligned blocks apart from malloc's.
void* OvAlignedAlloc(size_t alignment, size_t size) noexcept;
void OvAlignedFree(void* block) noexcept;

// Vector storage on Alignment-byte boundaries (a power of two, at least 16):
// where a kernel's rounding follows its sources' address (a sum that heads
// to a vector boundary first), a buffer that always starts a boundary gives
// the same result in every instance, wherever the heap puts it.
template <typename T, size_t Alignment = 64>
struct OvAlignedAllocator {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = OvAlignedAllocator<U, Alignment>;
    };
    OvAlignedAllocator() = default;
    template <typename U>
    OvAlignedAllocator(const OvAlignedAllocator<U, Alignment>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        if (n > size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        void* block = OvAlignedAlloc(Alignment, n * sizeof(T));
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) noexcept { OvAlignedFree(block); }
    template <typename U>
    bool operator==(const OvAlignedAllocator<U, Alignment>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!=(const OvAlignedAllocator<U, Alignment>&) const noexcept
    {
        return false;
    }
};

// A vector whose elements start a 64-byte boundary (a cache line, and every
// vector width the DSP levels use).
template <typename T>
using OvAlignedVector = std::vector<T, OvAlignedAllocator<T, 64>>;
