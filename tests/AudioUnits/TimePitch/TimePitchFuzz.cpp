#include "TimePitchFuzz.h"

#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioUnit.h>
#include <Tonivex/AudioUnitProperties.h>

#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/Varispeed/TimePitchShared.h"
#include "OvServices/SampleRateConversion/ResamplerFilter.h"

#include <Pellan/Pellan.h>

#include <cstring>
#include <vector>

namespace {

constexpr OSType kNorlo = TVX_FOURCC('n', 'r', 'l', 'o');
constexpr OSType kFuzz = TVX_FOURCC('f', 'u', 'z', 'z');

struct Reader {
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
    bool More() const { return mAt < mSize; }
    uint8_t Byte() { return mAt < mSize ? mData[mAt++] : 0; }
    uint32_t Word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | Byte();
        return w;
    }
};

AudioUnit Open(OSType type, OSType subtype)
{
    const OSType manufacturer = type == kTPTypeFormatConverter ? kNorlo : kFuzz;
    const AudioComponentDescription desc{type, subtype, manufacturer, 0, 0};
    if (AudioComponentFindNext(nullptr, &desc) == nullptr)
        AudioComponentRegister(&desc, __PlStringMakeConstantString("fuzz: time and pitch"), 1,
                               subtype == TVX_FOURCC('v', 'a', 'r', 'i') ? AUVarispeedFactory : AUPitchFactory);
    AudioComponent c = AudioComponentFindNext(nullptr, &desc);
    AudioComponentInstance unit = nullptr;
    if (c == nullptr || AudioComponentInstanceNew(c, &unit) != 0)
        return nullptr;
    return unit;
}

AudioStreamBasicDescription Format(Float64 rate, UInt32 channels)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    f.mBytesPerFrame = f.mBytesPerPacket = 4;
    return f;
}

OSStatus Input(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
               AudioBufferList* data)
{
    auto* phase = static_cast<uint32_t*>(refCon);
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        auto* out = static_cast<float*>(data->mBuffers[b].mData);
        const UInt32 n = std::min(frames, data->mBuffers[b].mDataByteSize / 4);
        for (UInt32 i = 0; i < n; ++i)
            out[i] = float(int32_t((*phase + i) * 2654435761u) >> 8) * (1.0f / 8388608.0f);
    }
    *phase += frames;
    return 0;
}

void SamplesCallback(void*, const AudioTimeStamp*, Float64, Float64) {}

const AudioUnitPropertyID kProperties[] = {
    kTPProperty_TimeStampGeneratorState, kTPProperty_RateRamps,       kTPProperty_RampOrigin,
    kTPProperty_InputSamplesInOutput,    kTPProperty_ChannelExclusionMask, kTPProperty_PrimingDisabled,
    kAudioUnitProperty_RenderQuality,    kAudioUnitProperty_BypassEffect,  kTPProperty_OfflineInputSize,
    kTPProperty_OfflineStartOffset,      kTPProperty_InputFramesForOutput, kTPProperty_ViewLocation,
};

} // namespace

int FuzzTimePitchUnits(const uint8_t* data, size_t size)
{
    // The variable-rate filters of each quality band are shared by the units
    // that use them, built with the first reference and freed with the last;
    // a reference held for the process keeps an input's Initialize from
    // building them again (most of an input's time otherwise; the build
    // runs once here, and the filters' own tests cover it).
    static const bool kFiltersKept = [] {
        for (SInt32 quality : {0, 63, 95, 127})
            AcquireVariableRateFilters(quality);
        return true;
    }();
    (void)kFiltersKept;
    Reader in{data, size};
    const uint8_t choice = in.Byte();
    const OSType subtype = (choice & 1) ? TVX_FOURCC('v', 'a', 'r', 'i') : TVX_FOURCC('t', 'm', 'p', 't');
    const OSType types[3] = {kTPTypeFormatConverter, kTPTypeEffect, kTPTypeOffline};
    const OSType type = types[(choice >> 1) % 3];
    const UInt32 channels = 1 + (choice >> 3) % 4;
    const Float64 rates[4] = {44100.0, 48000.0, 8000.0, 22050.0};
    const Float64 inRate = rates[(choice >> 5) & 3];
    const Float64 outRate = subtype == TVX_FOURCC('v', 'a', 'r', 'i') && (choice & 0x80) ? 48000.0 : inRate;
    AudioUnit unit = Open(type, subtype);
    if (unit == nullptr)
        return 0;
    const UInt32 maxFrames = 1024;
    AudioStreamBasicDescription fi = Format(inRate, channels), fo = Format(outRate, channels);
    AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &fi, sizeof fi);
    AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &fo, sizeof fo);
    AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &maxFrames,
                         sizeof maxFrames);
    uint32_t phase = 0;
    AURenderCallbackStruct cb{Input, &phase};
    AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
    AudioUnitInitialize(unit);

    std::vector<float> memory(size_t(channels) * maxFrames);
    std::vector<uint8_t> header(sizeof(AudioBufferList) + channels * sizeof(AudioBuffer));
    auto* list = reinterpret_cast<AudioBufferList*>(header.data());
    Float64 sampleTime = 0.0;
    for (int step = 0; step < 64 && in.More(); ++step) {
        const uint8_t op = in.Byte();
        switch (op % 6) {
        case 0:
        case 1: { // a property of any size and content
            const AudioUnitPropertyID id = kProperties[in.Byte() % (sizeof kProperties / sizeof kProperties[0])];
            const uint32_t n = (uint32_t(in.Byte()) << 2) | (in.Byte() & 3);
            std::vector<uint8_t> value(n + 1);
            for (uint32_t i = 0; i < n; ++i)
                value[i + 1] = in.Byte();
            if (id == kTPProperty_InputSamplesInOutput && n >= 16) {
                // The procedure is the caller's own code: a harmless one or none.
                TPInputSamplesProc proc = (value[1] & 1) ? SamplesCallback : nullptr;
                std::memcpy(value.data() + 1, &proc, sizeof proc);
            }
            // An odd address as well, for the readers that must not assume
            // alignment.
            AudioUnitSetProperty(unit, id, kAudioUnitScope_Global, 0, value.data() + 1, n);
            uint8_t out[512];
            UInt32 outSize = sizeof out - 1;
            std::memset(out, 0, sizeof out);
            AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, 0, out + 1, &outSize);
            break;
        }
        case 2: { // a parameter
            const AudioUnitParameterID id = in.Byte() % 27;
            uint32_t bits = in.Word();
            Float32 v;
            std::memcpy(&v, &bits, 4);
            AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, v, 0);
            break;
        }
        case 3:
        case 4: { // a render
            const UInt32 frames = 1 + ((uint32_t(in.Byte()) << 8 | in.Byte()) % maxFrames);
            list->mNumberBuffers = channels;
            for (UInt32 c = 0; c < channels; ++c) {
                list->mBuffers[c].mNumberChannels = 1;
                list->mBuffers[c].mDataByteSize = frames * 4;
                list->mBuffers[c].mData = memory.data() + size_t(c) * maxFrames;
            }
            AudioUnitRenderActionFlags flags = in.Byte() & 0x60;
            AudioTimeStamp ts{};
            ts.mSampleTime = sampleTime;
            ts.mFlags = kAudioTimeStampSampleTimeValid;
            AudioUnitRender(unit, &flags, &ts, 0, frames, list);
            sampleTime += (op & 0x80) ? -Float64(frames) : Float64(frames);
            break;
        }
        default: // reset, or a new initialisation
            if (op & 0x40) {
                AudioUnitUninitialize(unit);
                AudioUnitInitialize(unit);
            } else {
                AudioUnitReset(unit, kAudioUnitScope_Global, 0);
            }
            break;
        }
    }
    AudioComponentInstanceDispose(unit);
    return 0;
}
