// An offline mixer of several queues driven by the input: a mixer of a
// drawn output format (float or 16-bit, one or two channels, a drawn rate)
// and two to four output queues of their own client formats and rates,
// then calls on any of them: buffers of the input's bytes enqueued,
// parameters of any ID and bit pattern, starts, pauses, stops and resets,
// connects and disconnects, queues disposed and made again, mixer renders
// of any packet count, mixer resets to any sample time, and the mixer's
// properties set and read with values of any size. Answers the calls made.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzOfflineMixer(const uint8_t* data, size_t size);
