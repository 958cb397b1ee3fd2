// The queue tests' support with the simulated device: what its first
// endpoint has played.
#pragma once

#include "AudioDevice/AudioDeviceSim.h"
#include "QueueTestSupport.h"

#include <vector>

namespace queuetest {

// The float samples the first simulated endpoint has received since the
// last take; the capture starts over.
inline std::vector<float> TakeCapture()
{
    const SimCapture capture = SimGetCapture(0);
    SimClearCapture(0);
    const auto* f = reinterpret_cast<const float*>(capture.bytes.data());
    return std::vector<float>(f, f + capture.bytes.size() / 4);
}

} // namespace queuetest
