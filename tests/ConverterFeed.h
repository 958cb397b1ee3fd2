// Feeding an AudioConverter from interleaved PCM held in memory: each input
// call hands out, in place, as many whole frames as are asked for and left.
#pragma once

#include <Tonivex/AudioConverter.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvxtest {

struct MemoryPCMSource {
    const uint8_t* data;
    size_t bytes;
    UInt32 bytesPerFrame;
    size_t at = 0; // bytes handed out

    MemoryPCMSource(const std::vector<uint8_t>* pcm, UInt32 frameBytes)
        : data(pcm->data()), bytes(pcm->size()), bytesPerFrame(frameBytes)
    {
    }
    MemoryPCMSource(const std::vector<float>* pcm, UInt32 channels)
        : data(reinterpret_cast<const uint8_t*>(pcm->data())), bytes(pcm->size() * sizeof(float)),
          bytesPerFrame(UInt32(channels * sizeof(float)))
    {
    }
};

inline OSStatus MemoryPCMInput(AudioConverterRef, UInt32* ioPackets, AudioBufferList* list,
                               AudioStreamPacketDescription**, void* user)
{
    auto* s = static_cast<MemoryPCMSource*>(user);
    const size_t frames = std::min<size_t>(*ioPackets, (s->bytes - s->at) / s->bytesPerFrame);
    *ioPackets = UInt32(frames);
    list->mBuffers[0].mData = const_cast<uint8_t*>(s->data) + s->at;
    list->mBuffers[0].mDataByteSize = UInt32(frames * s->bytesPerFrame);
    s->at += frames * s->bytesPerFrame;
    return 0;
}

} // namespace tvxtest
