// Every unit the library registers (the built-in rows and the three effect
// units the mix engine registers for itself), opened through the registry
// and made ready to render stereo float from a noise source: what the
// tables over all units and their fuzz entry share.
#pragma once

#include "AudioUnits/Base/AUBuiltInUnits.h"

#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioUnit.h>
#include <Tonivex/AudioUnitEntries.h>
#include <Tonivex/AudioUnitProperties.h>

#include <Pellan/Pellan.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace unittable {

struct UnitKind {
    OSType mType;
    OSType mSubType;
};

inline std::string KindName(const UnitKind& k)
{
    std::string s;
    for (OSType v : {k.mType, k.mSubType}) {
        for (int shift = 24; shift >= 0; shift -= 8)
            s += char((v >> shift) & 0xFF);
        s += ' ';
    }
    s.pop_back();
    return s;
}

// The kind's name as a test name: every character that is not a letter or
// a digit becomes '_'.
inline std::string TestName(const UnitKind& k)
{
    std::string name = KindName(k);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// The built-in rows, then the late-night unit, the limiter and the
// compressor, registered as the mix engine registers them.
inline const std::vector<UnitKind>& AllUnits()
{
    static const std::vector<UnitKind> units = [] {
        std::vector<UnitKind> out;
        size_t count = 0;
        const AUBuiltInUnitRow* rows = BuiltInUnitRows(count);
        for (size_t i = 0; i < count; ++i)
            out.push_back({rows[i].mType, rows[i].mSubType});
        const OSType effect = TVX_FOURCC('a', 'u', 'f', 'x');
        const struct {
            OSType mSubType;
            const char* mName;
            AudioComponentFactoryFunction mFactory;
        } extra[] = {{TVX_FOURCC('l', 'l', 'n', 'm'), "Norlo: AULittleLateNightMode", AULittleLateNightModeFactory},
                     {TVX_FOURCC('c', 'f', 'r', 'k'), "Norlo: AUVivozorAzedi", AUVivozorAzediFactory},
                     {TVX_FOURCC('t', 's', 'b', 'c'), "Norlo: AUTesselCompressorSingleBand",
                      AUTesselCompressorSingleBandFactory}};
        for (const auto& e : extra) {
            const AudioComponentDescription desc{effect, e.mSubType, kBuiltInUnitManufacturer, 0, 0};
            if (AudioComponentFindNext(nullptr, &desc) == nullptr)
                AudioComponentRegister(&desc, __PlStringMakeConstantString(e.mName), kBuiltInUnitVersion,
                                       e.mFactory);
            out.push_back({effect, e.mSubType});
        }
        return out;
    }();
    return units;
}

inline AudioUnit Open(const UnitKind& kind)
{
    const AudioComponentDescription desc{kind.mType, kind.mSubType, kBuiltInUnitManufacturer, 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &desc);
    AudioComponentInstance instance = nullptr;
    if (component == nullptr || AudioComponentInstanceNew(component, &instance) != 0)
        return nullptr;
    return instance;
}

// Skips the running test when a unit of the kind does not open here: only
// the device output units may fail to (on Windows, the system's audio
// services answer for them, and a machine without an endpoint refuses).
#define UNITTABLE_OPEN_OR_SKIP(kind)                                                                           \
    do {                                                                                                       \
        AudioUnit probe_ = unittable::Open(kind);                                                              \
        if (probe_ == nullptr && (kind).mType == TVX_FOURCC('a', 'u', 'o', 'u'))                               \
            GTEST_SKIP() << unittable::KindName(kind) << " does not open here";                                \
        ASSERT_NE(nullptr, probe_) << unittable::KindName(kind);                                               \
        AudioComponentInstanceDispose(probe_);                                                                 \
    } while (0)

// A source of noise that depends only on the sample time and the buffer,
// so that two units fed from it get the same input.
inline OSStatus NoiseSource(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32, UInt32 frames,
                            AudioBufferList* data)
{
    if (data == nullptr)
        return 0;
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        auto* p = static_cast<float*>(data->mBuffers[b].mData);
        if (p == nullptr)
            continue;
        const UInt32 n = data->mBuffers[b].mDataByteSize / 4;
        uint32_t x = uint32_t(SInt64(ts->mSampleTime)) * 2654435761u + b * 40503u + 1u;
        for (UInt32 i = 0; i < n; ++i) {
            x = x * 1664525u + 1013904223u;
            p[i] = float(SInt32(x >> 8) - (1 << 23)) / float(1 << 24); // within +-0.5
        }
    }
    (void)frames;
    return 0;
}

inline AudioStreamBasicDescription StereoFloat(Float64 rate = 44100)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 32;
    f.mBytesPerFrame = f.mBytesPerPacket = 4;
    return f;
}

// Stereo float on input 0 and output 0 where the unit takes it, the noise
// source on input 0, slices of up to maxFrames; then Initialize. Answers
// Initialize's status (device units without a device may refuse).
inline OSStatus Prepare(AudioUnit unit, UInt32 maxFrames = 1024)
{
    const AudioStreamBasicDescription f = StereoFloat();
    AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &maxFrames,
                         sizeof maxFrames);
    AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f);
    AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f);
    AURenderCallbackStruct cb{NoiseSource, nullptr};
    AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
    return AudioUnitInitialize(unit);
}

inline AudioStreamBasicDescription OutputFormat(AudioUnit unit)
{
    AudioStreamBasicDescription f{};
    UInt32 size = sizeof f;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, &size) != 0)
        f = StereoFloat();
    return f;
}

// Buffers for the unit's output 0, owned here.
struct Output {
    explicit Output(const AudioStreamBasicDescription& f, UInt32 frames)
    {
        const bool nonInterleaved = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
        buffers = nonInterleaved ? f.mChannelsPerFrame : 1;
        bytes = (f.mBytesPerFrame != 0 ? f.mBytesPerFrame : 4) * frames;
        memory.assign(size_t(buffers) * bytes / 4 + 1, 0.0f);
        header.assign(sizeof(AudioBufferList) + sizeof(AudioBuffer) * (buffers + 1), 0);
        Reset();
    }
    void Reset()
    {
        list()->mNumberBuffers = buffers;
        for (UInt32 i = 0; i < buffers; ++i)
            list()->mBuffers[i] = {buffers > 1 ? 1u : 2u, bytes,
                                   reinterpret_cast<UInt8*>(memory.data()) + size_t(i) * bytes};
    }
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(header.data()); }
    UInt32 buffers = 0, bytes = 0;
    std::vector<float> memory;
    std::vector<UInt8> header;
};

inline OSStatus Render(AudioUnit unit, AudioBufferList* list, UInt32 frames, Float64 sampleTime)
{
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts{};
    ts.mSampleTime = sampleTime;
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    return AudioUnitRender(unit, &flags, &ts, 0, frames, list);
}

struct ParameterRef {
    AudioUnitScope mScope;
    AudioUnitElement mElement;
    AudioUnitParameterID mID;
    AudioUnitParameterInfo mInfo;
};

// The writable parameters of the global scope and of input and output 0.
inline std::vector<ParameterRef> WritableParameters(AudioUnit unit)
{
    std::vector<ParameterRef> out;
    for (AudioUnitScope scope : {kAudioUnitScope_Global, kAudioUnitScope_Input, kAudioUnitScope_Output}) {
        UInt32 size = 0;
        Boolean writable = false;
        if (AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, scope, 0, &size, &writable) != 0 ||
            size == 0)
            continue;
        std::vector<AudioUnitParameterID> ids(size / 4);
        if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, scope, 0, ids.data(), &size) != 0)
            continue;
        ids.resize(size / 4);
        for (AudioUnitParameterID id : ids) {
            AudioUnitParameterInfo info{};
            UInt32 infoSize = sizeof info;
            if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, scope, id, &info, &infoSize) != 0)
                continue;
            if ((info.flags & 0x10u) != 0 && info.cfNameString != nullptr) // the caller releases the name
                PlRelease(info.cfNameString);
            info.cfNameString = nullptr;
            if ((info.flags & (1u << 31)) == 0)
                continue;
            out.push_back({scope, 0, id, info});
        }
    }
    return out;
}

} // namespace unittable
