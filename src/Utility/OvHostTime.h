// Host time: performance-counter ticks, and their conversion to and from
// nanoseconds. The base is made once, on the first use from any thread.
#pragma once

#include <Tonivex/TonivexBase.h>

class HostTimeBase {
public:
    // Reads the counter's frequency and derives the conversion factors.
    static void Initialize();

    // The counter now, in ticks.
    static UInt64 GetTheCurrentTime();
    static UInt64 GetCurrentTimeInNanos();
    // ticks x 1000000000 / frequency in double precision, truncated.
    static UInt64 ConvertToNanos(UInt64 ticks);
    static UInt64 ConvertFromNanos(UInt64 nanos);
    // Ticks per second, and seconds per tick.
    static Float64 GetFrequency();
    static Float64 GetInverseFrequency();

private:
    static void EnsureInitialized();
};
