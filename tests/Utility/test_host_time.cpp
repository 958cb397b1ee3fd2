// Host time against the system's monotonic clock.
#include "Utility/OvHostTime.h"

#include <gtest/gtest.h>

#include <thread>
#include <time.h>
#include <vector>

namespace {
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
        EXPECT_EQ(f, 1e9);
    EXPECT_EQ(HostTimeBase::GetInverseFrequency(), 1.0 / 1e9);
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
    for (UInt64 v : {UInt64{0}, UInt64{1}, UInt64{999999999}, UInt64{1} << 53, ~UInt64{0}}) {
        EXPECT_EQ(HostTimeBase::ConvertToNanos(v), v);
        EXPECT_EQ(HostTimeBase::ConvertFromNanos(v), v);
    }
}
