// Variable bit rate set-up of the AAC encoder core: turning a requested
// sound quality, bit rate or packet size limit into the stream's output
// sample rate, nominal bit rate per channel and quality, before the core is
// made.
#pragma once

#include <cstdint>

// quality: 0 to 127, negative when not given (then left as it is).
// outputRate: 0 = choose. bitRate: per channel, 0 or less = choose.
// packetLimit: bits per channel and packet, 0 or less = none. rateRatio is 2
// when the core runs at half the output rate, else 1. 0 on success, -1 when
// no setting satisfies the request (outputs already written stay written).
int32_t ConfigureVbr(int16_t* quality, uint32_t inputRate, uint32_t* outputRate, uint32_t minimumRate,
                     int32_t* bitRate, int32_t packetLimit, uint32_t framesPerPacket, uint32_t rateRatio,
                     bool highEfficiency, bool lowDelay);

// The highest bit-rate step a packet size limit allows at a core rate;
// whether that step fits. No limit: step 28 and true.
bool FindVbrBitRateStep(int32_t packetLimit, uint32_t rate, uint32_t framesPerPacket, bool highEfficiency,
                        bool lowDelay, int32_t* step);
