// Host time: performance-counter ticks, and their conversion to and from
// nanoseconds. The base is made once, on the first use from any thread.
#pragma once

#include <Tonivex/TonivexBase.h>

// value x numerator / denominator in double precision (the whole unsigned
// range of value, converted through the upper half from 2^63 up), truncated;
// equal numerator and denominator pass the value through the conversion
// only. Results of 2^64 or more are out of range.
UInt64 MultiplyByRatio(UInt64 value, UInt32 numerator, UInt32 denominator);

class HostTimeBase {
public:
    // Makes sure the base is made: the first call from any thread reads the
    // counter's frequency and derives the conversion factors; later calls
    // change nothing (render threads read the factors meanwhile).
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
    static void ReadFrequency();
};
