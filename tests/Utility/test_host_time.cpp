// Host time against the system's monotonic clock.
#include "Utility/OvHostTime.h"

#include <gtest/gtest.h>

#include <thread>
#include <time.h>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {
// Ticks per second: the stand-in's counter runs in nanoseconds; Windows
// reports its own performance-counter frequency (10 MHz on Windows 10 and
// under Wine).
Float64 CounterFrequency()
{
#if defined(_WIN32)
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<Float64>(f.QuadPart);
#else
    return 1e9;
#endif
}

UInt64 MonotonicNanos()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<UInt64>(now.tv_sec) * 1000000000u + static_cast<UInt64>(now.tv_nsec);
}
} // namespace

TEST(HostTimeBase, FirstUseFromManyThreadsAgrees)
{
    std::vector<std::thread> threads;
    std::vector<Float64> seen(8, 0);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { seen[i] = HostTimeBase::GetFrequency(); });
    for (std::thread& t : threads)
        t.join();
    for (Float64 f : seen)
        EXPECT_EQ(f, CounterFrequency());
    EXPECT_EQ(HostTimeBase::GetInverseFrequency(), 1.0 / CounterFrequency());
}

TEST(HostTimeBase, AgreesWithTheMonotonicClock)
{
    for (int i = 0; i < 1000; ++i) {
        UInt64 before = MonotonicNanos();
        UInt64 ticks = HostTimeBase::GetTheCurrentTime();
        UInt64 nanos = HostTimeBase::GetCurrentTimeInNanos();
        UInt64 after = MonotonicNanos();
        ASSERT_LE(before, HostTimeBase::ConvertToNanos(ticks));
        ASSERT_LE(HostTimeBase::ConvertToNanos(ticks), nanos);
        ASSERT_LE(nanos, after);
    }
    if (CounterFrequency() == 1e9) {
        for (UInt64 v : {UInt64{0}, UInt64{1}, UInt64{999999999}, UInt64{1} << 53, ~UInt64{0}}) {
            EXPECT_EQ(HostTimeBase::ConvertToNanos(v), v);
            EXPECT_EQ(HostTimeBase::ConvertFromNanos(v), v);
        }
    }
}

// A counter slower than a nanosecond (Windows): whole seconds of ticks give
// whole seconds, one tick more adds its truncated nanoseconds at any
// magnitude (a double product drops it above 2^53 ticks), and a time beyond
// 2^64 - 1 ns saturates instead of wrapping.
TEST(HostTimeBase, SlowCounterConvertsExactly)
{
    const UInt64 f = static_cast<UInt64>(CounterFrequency());
    if (f >= 1000000000u)
        GTEST_SKIP() << "the counter runs at " << f << " Hz: one tick is not longer than a nanosecond";
    const UInt64 perTick = 1000000000u / f;
    for (UInt64 seconds : {UInt64{0}, UInt64{1}, UInt64{86400}, UInt64{1} << 32, UInt64{1} << 33}) {
        EXPECT_EQ(HostTimeBase::ConvertToNanos(seconds * f), seconds * 1000000000u) << seconds;
        EXPECT_EQ(HostTimeBase::ConvertToNanos(seconds * f + 1), seconds * 1000000000u + perTick) << seconds;
    }
    EXPECT_EQ(HostTimeBase::ConvertToNanos(~UInt64{0}), ~UInt64{0});
    EXPECT_EQ(HostTimeBase::ConvertToNanos(~UInt64{0} / perTick + 1), ~UInt64{0});
    EXPECT_EQ(HostTimeBase::ConvertFromNanos(1000000000u), f);
    EXPECT_EQ(HostTimeBase::ConvertFromNanos(0), 0u);
}
