#include "Utility/OvHostTime.h"

#include <windows.h>

#include <atomic>

namespace {

constexpr UInt32 kNotInitialized = 0x30B1BCBA;
constexpr UInt32 kInitialized = 'ONCE';
constexpr UInt64 kNanosPerSecond = 1000000000u;

Float64 sFrequency = 0;
Float64 sInverseFrequency = 0;
UInt64 sFrequencyTicks = 0;
std::atomic<UInt32> sInitMarker{kNotInitialized};
LONG volatile sInitSpin = 0;

} // namespace

void HostTimeBase::Initialize()
{
    EnsureInitialized();
}

void HostTimeBase::ReadFrequency()
{
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    sFrequencyTicks = static_cast<UInt64>(frequency.QuadPart); // above the signed range: as unsigned
    sFrequency = static_cast<Float64>(sFrequencyTicks);
    sInverseFrequency = 1.0 / sFrequency;
}

// Once the marker reads 'ONCE' (acquire) the values are published; until then
// callers take the spin flag, sleeping 1 ms between tries, and the first one
// initialises.
void HostTimeBase::EnsureInitialized()
{
    if (sInitMarker.load(std::memory_order_acquire) == kInitialized)
        return;
    while (InterlockedBitTestAndSet(&sInitSpin, 0))
        Sleep(1);
    if (sInitMarker.load(std::memory_order_relaxed) == kNotInitialized) {
        ReadFrequency();
        sInitMarker.store(kInitialized, std::memory_order_release);
    }
    InterlockedBitTestAndReset(&sInitSpin, 0);
}

UInt64 HostTimeBase::GetTheCurrentTime()
{
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return static_cast<UInt64>(counter.QuadPart);
}

UInt64 HostTimeBase::GetCurrentTimeInNanos()
{
    return ConvertToNanos(GetTheCurrentTime());
}

UInt64 HostTimeBase::ConvertToNanos(UInt64 ticks)
{
    EnsureInitialized();
    if (sFrequencyTicks == kNanosPerSecond)
        return ticks;
    // Exact in 128 bits, truncated; a time beyond 2^64 - 1 ns saturates
    // there. A double product loses ticks above 2^53 and a conversion of a
    // value out of range gives no number at all.
    if (sFrequencyTicks == 0)
        return 0;
    const unsigned __int128 nanos = static_cast<unsigned __int128>(ticks) * kNanosPerSecond / sFrequencyTicks;
    return nanos > ~UInt64(0) ? ~UInt64(0) : static_cast<UInt64>(nanos);
}

UInt64 MultiplyByRatio(UInt64 value, UInt32 numerator, UInt32 denominator)
{
    constexpr UInt64 kHigh = UInt64(1) << 63;
    Float64 x;
    if (value < kHigh)
        x = static_cast<Float64>(static_cast<SInt64>(value));
    else
        x = static_cast<Float64>(static_cast<SInt64>((value >> 1) | (value & 1))) * 2.0;
    if (numerator != denominator) {
        x *= static_cast<Float64>(numerator);
        x /= static_cast<Float64>(denominator);
    }
    constexpr Float64 kHighDouble = 9223372036854775808.0;
    if (!(x >= 0.0))
        return 0;
    if (x < kHighDouble)
        return static_cast<UInt64>(static_cast<SInt64>(x));
    if (x >= 2.0 * kHighDouble)
        return ~UInt64(0);
    return static_cast<UInt64>(static_cast<SInt64>(x - kHighDouble)) + kHigh;
}

UInt64 HostTimeBase::ConvertFromNanos(UInt64 nanos)
{
    EnsureInitialized();
    if (sFrequencyTicks <= 0xFFFFFFFFu)
        return MultiplyByRatio(nanos, static_cast<UInt32>(sFrequencyTicks), static_cast<UInt32>(kNanosPerSecond));
    // A counter of 2^32 Hz or more does not fit the 32-bit numerator.
    return static_cast<UInt64>(static_cast<Float64>(nanos) * sFrequency / static_cast<Float64>(kNanosPerSecond));
}

Float64 HostTimeBase::GetFrequency()
{
    EnsureInitialized();
    return sFrequency;
}

Float64 HostTimeBase::GetInverseFrequency()
{
    EnsureInitialized();
    return sInverseFrequency;
}
