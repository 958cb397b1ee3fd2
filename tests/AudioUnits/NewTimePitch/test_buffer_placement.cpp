// The unit's output does not depend on where its buffers lie. The global
// allocation functions of this program put every block at a chosen offset
// from a 64-byte boundary; instances made at different offsets render the
// same input, at the vector levels whose sums head to a 16- or 32-byte
// boundary of their sources (5 and 6), and must give the same bits.
#include "TimePitchHarness.h"

#include "AudioUnits/NewTimePitch/AUNewTimePitch.h"
#include "DspLib/Core/DspTypes.h"
#include "DspLib/DspLevels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {
std::atomic<size_t> sShift{0};    // bytes past a 64-byte boundary, a multiple of 16
std::atomic<long> sShifted{0};     // blocks placed off a 64-byte boundary
} // namespace

// Each block comes from malloc with room for a 64-byte boundary, the shift,
// and the malloc pointer just before the block.
void* operator new(std::size_t n)
{
    const size_t shift = sShift.load(std::memory_order_relaxed);
    auto* raw = static_cast<unsigned char*>(std::malloc(n + 128));
    if (raw == nullptr)
        throw std::bad_alloc();
    const uintptr_t base = (reinterpret_cast<uintptr_t>(raw) + 16 + 63) & ~uintptr_t(63);
    auto* block = reinterpret_cast<unsigned char*>(base + shift);
    std::memcpy(block - sizeof(void*), &raw, sizeof(void*));
    if (shift != 0)
        sShifted.fetch_add(1, std::memory_order_relaxed);
    return block;
}
void* operator new[](std::size_t n)
{
    return operator new(n);
}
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
void operator delete(void* p) noexcept
{
    if (p == nullptr)
        return;
    void* raw;
    std::memcpy(&raw, static_cast<unsigned char*>(p) - sizeof(void*), sizeof(void*));
    std::free(raw);
}
void operator delete[](void* p) noexcept
{
    operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    operator delete(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    operator delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    operator delete(p);
}

using namespace tptest;

namespace {

// One instance made, set and rendered with every block at the given shift.
Channels RenderAtShift(size_t shift, Float32 rate, Float32 cents, const Channels& input)
{
    sShift.store(shift);
    Channels out;
    AudioUnit unit = unittest::OpenUnit(kConverterType, TVX_FOURCC('n', 'u', 't', 'p'));
    EXPECT_NE(unit, nullptr);
    if (unit != nullptr) {
        SequentialSource src;
        src.channels = input;
        EXPECT_EQ(Configure(unit, 44100, 2), 0);
        EXPECT_EQ(Attach(unit, src), 0);
        EXPECT_EQ(SetGlobal(unit, kNewTimePitchParam_Rate, rate), 0);
        EXPECT_EQ(SetGlobal(unit, kNewTimePitchParam_Pitch, cents), 0);
        OSStatus status = -1;
        out = RenderFrames(unit, 2, 24000, 512, 0.0, &status);
        EXPECT_EQ(status, 0);
        AudioComponentInstanceDispose(unit);
    }
    sShift.store(0);
    return out;
}

} // namespace

TEST(NewTimePitchPlacement, SameOutputWhereverTheBuffersLie)
{
    const Channels input = {Tones(40000, 44100, {220.0, 1375.0}), Tones(40000, 44100, {330.0, 2750.0})};
    const struct {
        Float32 rate, cents;
    } settings[] = {{1.0f, 2400.0f}, {1.3f, -500.0f}};
    const int32_t saved = gDspCpuLevel;
    for (int level : {5, 6}) {
        if (!tvxtest::dspLevelSupported(level))
            continue;
        gDspCpuLevel = level;
        for (const auto& s : settings) {
            const Channels first = RenderAtShift(0, s.rate, s.cents, input);
            ASSERT_EQ(first.size(), 2u);
            float peak = 0.0f;
            for (float v : first[0])
                peak = std::max(peak, std::fabs(v));
            EXPECT_GT(peak, 0.05f) << "level " << level;
            for (size_t shift : {16, 32, 48}) {
                const long before = sShifted.load();
                const Channels other = RenderAtShift(shift, s.rate, s.cents, input);
                EXPECT_GT(sShifted.load(), before);
                ASSERT_EQ(other.size(), 2u);
                for (size_t c = 0; c < 2; ++c) {
                    ASSERT_EQ(other[c].size(), first[c].size());
                    size_t i = 0;
                    while (i < first[c].size() && std::memcmp(&first[c][i], &other[c][i], sizeof(float)) == 0)
                        ++i;
                    EXPECT_EQ(i, first[c].size()) << "level " << level << ", pitch " << s.cents << ", rate " << s.rate
                                                  << ", blocks 64 n + " << shift << ": channel " << c
                                                  << " differs from frame " << i;
                }
            }
        }
    }
    gDspCpuLevel = saved;
}
