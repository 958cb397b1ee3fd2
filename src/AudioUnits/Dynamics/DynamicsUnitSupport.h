// What the limiter and compressor units share: the view property, the
// parameter-info record of an engine-backed parameter, the preset array,
// the pass-through of a buffer list and a record the render thread
// publishes without ever waiting for its readers.
#pragma once

#include "AudioUnits/Base/AUBase.h"

#include <atomic>
#include <cstring>

// The record of property 31: where the view bundle lies and the class name
// of its view factory.
struct DynamicsViewInfo {
    PlURLRef mBundleLocation;
    PlStringRef mFactoryClassName;
};
static_assert(sizeof(DynamicsViewInfo) == 16, "the view record is 16 bytes");

// The channel count and integer sample rate of a unit whose input and
// output element 0 must agree: -10868 when the counts differ or exceed
// maxChannels, or the rates differ (or are not numbers).
OSStatus DynamicsReadFormat(AUBase& unit, UInt32 maxChannels, UInt32& channels, UInt32& sampleRate);

// Fills property 31 from the units' bundle: -43 when the bundle or its
// resource is missing.
OSStatus DynamicsCopyViewInfo(const char* resourceName, const char* factoryClassName, void* data);

// The flags every parameter of these units carries: readable, writable,
// high resolution, has a name string.
constexpr UInt32 kDynamicsParamFlags = 0xC8800000u;
constexpr UInt32 kDynamicsParamFlagLogarithmic = 1u << 22;

void DynamicsFillParameterInfo(AudioUnitParameterInfo& info, PlStringRef name, UInt32 unit, Float32 minimum,
                               Float32 maximum, Float32 defaultValue, bool logarithmic);

// A new array of the presets (the array does not retain them), or -108.
OSStatus DynamicsCopyPresets(const AUPreset* presets, UInt32 count, PlArrayRef* outPresets);

// Copies the first channels buffers of input to output where they differ;
// false when a list lacks a channel or holds fewer than frames samples.
bool DynamicsCopyThrough(const AudioBufferList& input, AudioBufferList& output, UInt32 channels, UInt32 frames);
// Collects the channel pointers of a list of one-channel float buffers;
// false when a buffer is missing or short.
bool DynamicsChannelPointers(const AudioBufferList& list, UInt32 channels, UInt32 frames, float** pointers);

// A record of N floats written by one thread (the render) and read by
// others: the writer fills the copy the readers are not directed to and
// then moves the sequence on; a reader retries when the writer passed over
// its copy meanwhile. Neither side waits for the other.
template <UInt32 N>
class DynamicsPublishedRecord {
public:
    void Publish(const float* values)
    {
        const UInt32 next = mSequence.load(std::memory_order_relaxed) + 1;
        std::atomic<float>* slot = mCopies[next & 1];
        for (UInt32 i = 0; i < N; ++i)
            slot[i].store(values[i], std::memory_order_relaxed);
        mSequence.store(next, std::memory_order_release);
    }
    void Read(float* values) const
    {
        for (;;) {
            const UInt32 first = mSequence.load(std::memory_order_acquire);
            const std::atomic<float>* slot = mCopies[first & 1];
            for (UInt32 i = 0; i < N; ++i)
                values[i] = slot[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            // The copy read is rewritten only by the second publish after
            // first.
            if (mSequence.load(std::memory_order_relaxed) - first < 2)
                return;
        }
    }
    void Clear()
    {
        const float zeros[N] = {};
        Publish(zeros);
        Publish(zeros);
    }

private:
    std::atomic<UInt32> mSequence{0};
    std::atomic<float> mCopies[2][N] = {};
};
