// The check every queue parameter value passes on its way in (SetParameter,
// ScheduleParameters and the events of EnqueueBufferWithParameters): a
// non-finite volume, pan, rate or ramp time is refused before anything is
// stored or scheduled, since the mix engine shares one mixer among all the
// queues of a device and a NaN there would reach every one of them.
#pragma once

#include <Tonivex/AudioQueue.h>

#include <cmath>
#include <cstddef>
#include <cstring>

// 0 when every value may be stored; -50 when one is NaN or infinite.
inline OSStatus AQCheckParameterValues(const AudioQueueParameterValue* values, UInt32 count, size_t strideBytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(values);
    for (UInt32 i = 0; i < count; ++i, p += strideBytes) {
        AudioQueueParameterValue v;
        std::memcpy(&v, p, sizeof v);
        if (!std::isfinite(v))
            return -50;
    }
    return 0;
}

// A caller's sample time as the queue counts it: NaN as 0, and values past
// +-2^62 held there, so that the conversion is defined and the differences
// the schedules take between it and the render's times cannot overflow.
inline SInt64 AQSampleTimeFromCaller(Float64 t)
{
    constexpr Float64 kLimit = 4611686018427387904.0; // 2^62
    if (!(t == t))
        return 0;
    if (t > kLimit)
        return SInt64(1) << 62;
    if (t < -kLimit)
        return -(SInt64(1) << 62);
    return SInt64(t);
}

// The same for a caller's whole sample time (the offline mixer's reset and
// cursor): held within +-2^62.
inline SInt64 AQSampleTimeFromCaller(SInt64 t)
{
    constexpr SInt64 kLimit = SInt64(1) << 62;
    return t > kLimit ? kLimit : t < -kLimit ? -kLimit : t;
}
