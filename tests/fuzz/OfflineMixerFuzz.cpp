#include "OfflineMixerFuzz.h"

#include "FuzzInput.h"

#include <Tonivex/AudioQueue.h>

#include <algorithm>
#include <cstring>
#include <vector>

using fuzztest::ByteReader;

namespace {

const Float64 kRates[8] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};

float F32(ByteReader& in)
{
    const UInt32 bits = in.U32();
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

AudioStreamBasicDescription PCM(Float64 rate, UInt32 channels, bool isFloat)
{
    const UInt32 bytes = isFloat ? 4 : 2;
    return {rate,
            kAudioFormatLinearPCM,
            (isFloat ? UInt32(kAudioFormatFlagIsFloat) : UInt32(kAudioFormatFlagIsSignedInteger)) |
                kAudioFormatFlagIsPacked,
            bytes * channels,
            1,
            bytes * channels,
            channels,
            bytes * 8,
            0};
}

// Callbacks leave their buffers with the entry, which enqueues them again
// when the input says so.
void Keep(void*, AudioQueueRef, AudioQueueBufferRef) {}

struct Queue {
    AudioQueueRef mQueue = nullptr;
    std::vector<AudioQueueBufferRef> mBuffers;
    UInt32 mFrameBytes = 2;
    bool mConnected = false;

    void Make(ByteReader& in)
    {
        const uint8_t shape = in.U8();
        const UInt32 channels = 1 + (shape & 1);
        const AudioStreamBasicDescription client = PCM(kRates[(shape >> 1) & 7], channels, (shape & 16) != 0);
        mFrameBytes = client.mBytesPerFrame;
        if (AudioQueueNewOutput(&client, Keep, nullptr, nullptr, nullptr, 0, &mQueue) != 0) {
            mQueue = nullptr;
            return;
        }
        mBuffers.assign(3, nullptr);
        for (AudioQueueBufferRef& b : mBuffers)
            AudioQueueAllocateBuffer(mQueue, 4096, &b);
    }
    void Connect(AQOfflineMixerRef mixer)
    {
        if (mQueue != nullptr && !mConnected)
            mConnected = AQOfflineMixerConnectAudioQueue(mixer, mQueue) == 0;
    }
    // Stopped first: a queue that leaves the mixer running would go on to
    // the real-time device, whose start and stop wait for its thread; the
    // entry keeps to the offline paths.
    void Disconnect(AQOfflineMixerRef mixer)
    {
        if (mQueue == nullptr)
            return;
        AudioQueueStop(mQueue, true);
        AQOfflineMixerDisconnectAudioQueue(mixer, mQueue);
        mConnected = false;
    }
    void Dispose()
    {
        if (mQueue != nullptr)
            AudioQueueDispose(mQueue, true);
        mQueue = nullptr;
        mConnected = false;
        mBuffers.clear();
    }
};

} // namespace

int FuzzOfflineMixer(const uint8_t* data, size_t size)
{
    ByteReader in{data, size};
    const uint8_t shape = in.U8();
    const UInt32 channels = 1 + (shape & 1);
    const AudioStreamBasicDescription format = PCM(kRates[(shape >> 1) & 7], channels, (shape & 16) == 0);
    AQOfflineMixerRef mixer = nullptr;
    if (AQOfflineMixerNew(&format, nullptr, 0, &mixer) != 0)
        return 0;
    std::vector<Queue> queues(2 + (shape >> 5) % 3);
    for (Queue& q : queues) {
        q.Make(in);
        q.Connect(mixer);
    }
    std::vector<uint8_t> out(size_t(4096) * format.mBytesPerFrame);
    std::vector<AudioStreamPacketDescription> descriptions(4096);
    int calls = 0;
    for (; calls < 64 && !in.Done(); ++calls) {
        const uint8_t op = in.U8();
        Queue& q = queues[in.U8() % queues.size()];
        switch (op % 12) {
        case 0:
        case 1: { // a buffer of the input's bytes
            if (q.mQueue == nullptr || q.mBuffers.empty())
                break;
            AudioQueueBufferRef b = q.mBuffers[in.U8() % q.mBuffers.size()];
            if (b == nullptr)
                break;
            size_t got = 0;
            const uint8_t* bytes = in.Take(in.U8() < 200 ? size_t(in.U8()) * 16 : in.U32() % 4097, got);
            got = std::min<size_t>(got, b->mAudioDataBytesCapacity);
            std::memcpy(b->mAudioData, bytes, got);
            b->mAudioDataByteSize = UInt32(got) / q.mFrameBytes * q.mFrameBytes;
            AudioQueueEnqueueBuffer(q.mQueue, b, 0, nullptr);
            break;
        }
        case 2: { // a parameter of any ID and bits
            const uint8_t k = in.U8();
            const AudioQueueParameterID id = k < 240 ? AudioQueueParameterID(k % 23) : AudioQueueParameterID(in.U32());
            AudioQueueSetParameter(q.mQueue, id, F32(in));
            break;
        }
        case 3: // (a queue outside the mixer would start on the device: see Disconnect)
            if (q.mConnected)
                AudioQueueStart(q.mQueue, nullptr);
            break;
        case 4: AudioQueuePause(q.mQueue); break;
        case 5: AudioQueueStop(q.mQueue, in.U8() & 1); break;
        case 6: AudioQueueReset(q.mQueue); break;
        case 7: // connect or disconnect
            if (op & 0x80)
                q.Disconnect(mixer);
            else
                q.Connect(mixer);
            break;
        case 8: // the queue gone and made again (connected again or not)
            q.Dispose();
            q.Make(in);
            if (op & 0x80)
                q.Connect(mixer);
            break;
        case 9: { // a mixer render of any packet count
            UInt32 packets = in.U8() < 230 ? in.U32() % 4097 : in.U32();
            UInt32 room = UInt32(out.size());
            if (op & 0x40)
                room = std::min<UInt32>(room, in.U32() % (room + 1));
            AudioBufferList list{1, {{channels, room, out.data()}}};
            UInt32 produced = 0;
            Boolean end = 0;
            AQOfflineMixerRender(mixer, packets, &produced, &list, (op & 0x80) ? descriptions.data() : nullptr,
                                 &end);
            break;
        }
        case 10: // a reset to any sample time
            AQOfflineMixerReset(mixer, SInt64(uint64_t(in.U32()) << 32 | in.U32()) >> (in.U8() % 64));
            break;
        default: { // the mixer's properties, set and read with values of any size
            const UInt32 id = (op & 0x80) ? in.U32() : UInt32(kAQOfflineMixerProperty_CurrentSampleTime);
            std::vector<uint8_t> value(in.U8() % 24);
            for (uint8_t& v : value)
                v = in.U8();
            uint8_t none = 0;
            if (op & 0x40) {
                AQOfflineMixerSetProperty(mixer, id, value.empty() ? &none : value.data(), UInt32(value.size()));
            } else {
                UInt32 bytes = 0;
                AQOfflineMixerGetPropertySize(mixer, id, &bytes);
                bytes = UInt32(value.size());
                AQOfflineMixerGetProperty(mixer, id, value.empty() ? &none : value.data(), &bytes);
            }
            break;
        }
        }
    }
    for (Queue& q : queues)
        q.Dispose();
    AQOfflineMixerDispose(mixer);
    return calls;
}
