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
