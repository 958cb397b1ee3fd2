/*
 * Provides the format check, property replies and buffer handling for dynamics units. A unit
 * obtains its channel count and rate when it initialises and passes that count to the buffer
 * helpers at render time. Both buffer helpers fetch their channels through ChannelData, which is
 * where a missing or short buffer is caught. No state is kept between calls, and failures come
 * back as a status or as false.
 */
#include "AudioUnits/Dynamics/DynamicsUnitSupport.h"

#include "AudioUnits/Varispeed/TimePitchShared.h"
#include "Utility/LocalizedStrings.h"

OSStatus DynamicsReadFormat(AUBase& unit, UInt32 maxChannels, UInt32& channels, UInt32& sampleRate)
{
    AUInputElement* input = unit.GetInputElement(0);
    AUOutputElement* output = unit.GetOutputElement(0);
    const UInt32 count = input->NumberChannels();
    if (count != output->NumberChannels() || count > maxChannels)
        return kStatusFormatNotSupported;
    const Float64 outputRate = unit.GetOutputSampleRate();
    // The comparisons are negated so that NaN, which fails them, is refused. The upper bound keeps
    // the rounded rate within UInt32.
    if (!(input->GetStreamFormat().mSampleRate == outputRate) || !(outputRate > 0.0 && outputRate < 4294967295.0))
        return kStatusFormatNotSupported;
    channels = count;
    // Rounds to the nearest whole rate: 11025.6 becomes 11026.
    sampleRate = UInt32(outputRate + 0.5);
    return 0;
}

OSStatus DynamicsCopyViewInfo(const char* resourceName, const char* factoryClassName, void* data)
{
    PlStringRef identifier =
        PlStringCreateWithCString(nullptr, kAudioUnitComponentsBundleIdentifier, kPlStringEncodingASCII);
    PlBundleRef bundle = identifier != nullptr ? PlBundleGetBundleWithIdentifier(identifier) : nullptr;
    // Released before the bundle is tested, so the early return leaks nothing.
    if (identifier != nullptr)
        PlRelease(identifier);
    if (bundle == nullptr)
        return -43;
    PlStringRef name = PlStringCreateWithCString(nullptr, resourceName, kPlStringEncodingUTF8);
    PlStringRef type = PlStringCreateWithCString(nullptr, "bundle", kPlStringEncodingUTF8);
    PlURLRef relative = name != nullptr && type != nullptr ? PlBundleCopyResourceURL(bundle, name, type, nullptr)
                                                           : nullptr;
    if (name != nullptr)
        PlRelease(name);
    if (type != nullptr)
        PlRelease(type);
    if (relative == nullptr)
        return -43;
    // The URL is not released here: it passes to the caller with the record.
    DynamicsViewInfo info{PlURLCopyAbsoluteURL(relative), __PlStringMakeConstantString(factoryClassName)};
    PlRelease(relative);
    if (info.mBundleLocation == nullptr)
        return -43;
    std::memcpy(data, &info, sizeof(info));
    return 0;
}

void DynamicsFillParameterInfo(AudioUnitParameterInfo& info, PlStringRef name, UInt32 unit, Float32 minimum,
                               Float32 maximum, Float32 defaultValue, bool logarithmic)
{
    // With the logarithmic flag the word becomes 0xC8C00000.
    TPFillParameterInfo(info, name, unit, minimum, maximum, defaultValue,
                        kDynamicsParamFlags | (logarithmic ? kDynamicsParamFlagLogarithmic : 0u));
}

OSStatus DynamicsCopyPresets(const AUPreset* presets, UInt32 count, PlArrayRef* outPresets)
{
    // A null outPresets counts as success and creates nothing.
    if (outPresets == nullptr)
        return 0;
    PlMutableArrayRef array = PlArrayCreateMutable(nullptr, count, nullptr);
    if (array == nullptr)
        return -108;
    // The array holds the addresses of the entries, so presets must outlive it.
    for (UInt32 i = 0; i < count; ++i)
        PlArrayAppendValue(array, &presets[i]);
    *outPresets = array;
    return 0;
}

namespace {

float* ChannelData(const AudioBufferList& list, UInt32 channel, UInt32 frames)
{
    if (channel >= list.mNumberBuffers)
        return nullptr;
    const AudioBuffer& b = list.mBuffers[channel];
    // Multiplied in 64 bits, so a huge frame count cannot wrap to a small size; 512 frames need
    // 2048 bytes.
    if (b.mData == nullptr || b.mDataByteSize < UInt64(frames) * sizeof(float))
        return nullptr;
    return static_cast<float*>(b.mData);
}

} // namespace

// On false the array is filled only up to the failing channel, so the caller must not use it.
bool DynamicsChannelPointers(const AudioBufferList& list, UInt32 channels, UInt32 frames, float** pointers)
{
    for (UInt32 c = 0; c < channels; ++c)
        if ((pointers[c] = ChannelData(list, c, frames)) == nullptr)
            return false;
    return true;
}

bool DynamicsCopyThrough(const AudioBufferList& input, AudioBufferList& output, UInt32 channels, UInt32 frames)
{
    bool complete = true;
    for (UInt32 c = 0; c < channels; ++c) {
        const float* in = ChannelData(input, c, frames);
        float* out = ChannelData(output, c, frames);
        // A bad channel is skipped and the others are still copied; the result reports the gap.
        if (in == nullptr || out == nullptr) {
            complete = false;
            continue;
        }
        // Equal pointers mean the buffer is processed in place and already holds the samples.
        if (in != out)
            std::memmove(out, in, size_t(frames) * sizeof(float));
    }
    return complete;
}
