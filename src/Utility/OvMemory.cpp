#include "Utility/OvMemory.h"

#include <cstdlib>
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
