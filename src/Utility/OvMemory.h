// Memory blocks owned through a plain pointer.
#pragma once

#include <cstddef>

// Frees the block *block holds (when not null) and stores a new block of
// size bytes, zero-filled when zeroFill is set; size 0 stores null. Blocks
// come from malloc and are freed with free. An allocation that fails throws
// std::bad_alloc, with *block left null.
void ReallocateBuffer(void** block, size_t size, bool zeroFill);
