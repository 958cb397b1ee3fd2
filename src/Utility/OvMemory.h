// Memory blocks owned through a plain pointer.
#pragma once

#include <cstddef>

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
