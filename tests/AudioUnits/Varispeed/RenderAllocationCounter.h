// Counting the allocations a render makes: the global allocation functions
// of the program that includes this header (one source file of a test
// program) count the calls made while CountedRenders runs its renders.
#pragma once

#include "TimePitchHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free themselves.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<bool> sCounting{false};
std::atomic<long> sAllocations{0};
} // namespace

void* operator new(std::size_t n)
{
    if (sCounting.load(std::memory_order_relaxed))
        sAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n != 0 ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    return operator new(n);
}
// The nothrow forms too, so that every allocation the program makes pairs
// with these frees (the library's set-ups use new (std::nothrow)).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return operator new(n, std::nothrow);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

long CountedRenders(AudioUnit unit, UInt32 channels, int renders, Float64& t, UInt32 frames = 512)
{
    unittest::OutputBuffers b(unittest::FloatFormat(44100, channels), frames);
    sAllocations.store(0);
    for (int i = 0; i < renders; ++i) {
        AudioUnitRenderActionFlags flags = 0;
        const AudioTimeStamp ts = unittest::SampleTime(t);
        sCounting.store(true);
        const OSStatus s = AudioUnitRender(unit, &flags, &ts, 0, frames, b.list());
        sCounting.store(false);
        EXPECT_EQ(s, 0);
        t += frames;
    }
    return sAllocations.load();
}

} // namespace
