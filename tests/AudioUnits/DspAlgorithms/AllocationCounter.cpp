// Counts heap allocations of the counting thread by standing in for the C
// allocator (the C++ allocator and the DSP library's aligned blocks go
// through it). Under the address sanitizer, which owns the allocator,
// nothing is counted.
#include "DspTestSupport.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define TVX_COUNT_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TVX_COUNT_MALLOC 0
#endif
#endif
#ifndef TVX_COUNT_MALLOC
#define TVX_COUNT_MALLOC 1
#endif

namespace {
thread_local bool tCounting = false;
std::atomic<uint64_t> sCount{0};
inline void Note()
{
    if (tCounting)
        sCount.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if TVX_COUNT_MALLOC
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size)
{
    Note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    Note();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size)
{
    Note();
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size)
{
    Note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    Note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    Note();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12;
    *out = p;
    return 0;
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace dsptest {

bool CountsMalloc() { return TVX_COUNT_MALLOC != 0; }

void StartCounting()
{
    sCount.store(0);
    tCounting = true;
}

uint64_t StopCounting()
{
    tCounting = false;
    return sCount.load();
}

} // namespace dsptest
