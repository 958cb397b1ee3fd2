#include "UnitCallsFuzz.h"

#include "UnitTable.h"

#include "fuzz/FuzzInput.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Reader = fuzztest::CallReader;

// Properties whose values hold no pointers, objects or procedures.
const AudioUnitPropertyID kValueProperties[] = {
    kAudioUnitProperty_SampleRate,     kAudioUnitProperty_ParameterList,     kAudioUnitProperty_StreamFormat,
    kAudioUnitProperty_ElementCount,   kAudioUnitProperty_Latency,           kAudioUnitProperty_SupportedNumChannels,
    kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitProperty_AudioChannelLayout, kAudioUnitProperty_TailTime,
    kAudioUnitProperty_BypassEffect,   kAudioUnitProperty_LastRenderError,   kAudioUnitProperty_RenderQuality,
    kAudioUnitProperty_InPlaceProcessing, kAudioUnitProperty_SupportedChannelLayoutTags, kAudioUnitProperty_CPULoad,
    kAudioUnitProperty_LastRenderSampleTime, 37 /* offline render */, 52 /* frequency response */};

AudioUnitScope Scope(Reader& in)
{
    const uint8_t s = in.U8();
    return s < 250 ? AudioUnitScope(s % 4) : AudioUnitScope(in.U32());
}

AudioUnitElement Element(Reader& in)
{
    const uint8_t e = in.U8();
    return e < 250 ? AudioUnitElement(e % 4) : AudioUnitElement(in.U32());
}

// Keeps the sizes the unit may accept small enough for a fuzzing run: a
// value within the unit's bounds is folded to a few frames, elements or
// channels; one past them goes as it is (and is refused).
void Fold(AudioUnitPropertyID id, std::vector<uint8_t>& value)
{
    auto fold32 = [&](size_t at, uint32_t bound, uint32_t most) {
        if (value.size() < at + 4)
            return;
        uint32_t v;
        std::memcpy(&v, value.data() + at, 4);
        if (v <= bound)
            v %= most + 1;
        std::memcpy(value.data() + at, &v, 4);
    };
    if (id == kAudioUnitProperty_MaximumFramesPerSlice)
        fold32(0, 1u << 20, 8192);
    else if (id == kAudioUnitProperty_ElementCount)
        fold32(0, 1024, 16);
    else if (id == kAudioUnitProperty_StreamFormat)
        fold32(28, 1024, 8); // channels per frame
}

void RenderInto(AudioUnit unit, Reader& in, Float64& time)
{
    const UInt32 frames = in.U8() < 240 ? in.U32() % 4097 : in.U32();
    const uint8_t shape = in.U8();
    AudioStreamBasicDescription f = unittable::OutputFormat(unit);
    const UInt32 bytesPerFrame = std::min<UInt32>(f.mBytesPerFrame, 64);
    f.mBytesPerFrame = bytesPerFrame;
    if ((f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0)
        f.mChannelsPerFrame = std::min<UInt32>(f.mChannelsPerFrame, 16);
    unittable::Output out(f, std::min<UInt32>(frames, 4096));
    AudioBufferList* list = out.list();
    if (shape & 1)
        for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
            list->mBuffers[b].mData = nullptr;
    if ((shape & 2) && list->mNumberBuffers > 0)
        list->mBuffers[(shape >> 4) % list->mNumberBuffers].mData = nullptr;
    if ((shape & 4) && list->mNumberBuffers > 0)
        list->mNumberBuffers -= 1;
    if (shape & 8)
        for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
            list->mBuffers[b].mDataByteSize /= 2;
    unittable::Render(unit, list, frames, time);
    time += frames;
}

} // namespace

int FuzzUnitCalls(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Reader in{data, size};
    const std::vector<unittable::UnitKind>& units = unittable::AllUnits();
    AudioUnit unit = unittable::Open(units[in.U8() % units.size()]);
    if (unit == nullptr)
        return 0;
    AURenderCallbackStruct cb{unittable::NoiseSource, nullptr};
    AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
    Float64 time = 0;
    int calls = 0;
    for (; calls < 48 && !in.Done(); ++calls) {
        switch (in.U8() % 9) {
        case 0: { // set a value property to any bytes
            const AudioUnitPropertyID id = kValueProperties[in.U8() % (sizeof kValueProperties / 4)];
            const AudioUnitScope scope = Scope(in);
            const AudioUnitElement element = Element(in);
            std::vector<uint8_t> value(in.U8() < 200 ? in.U8() % 48 : in.U32() % 2048);
            in.Bytes(value.data(), value.size());
            Fold(id, value);
            AudioUnitSetProperty(unit, id, scope, element, value.empty() ? nullptr : value.data(),
                                 UInt32(value.size()));
            break;
        }
        case 1: { // get one into a buffer of any size
            const AudioUnitPropertyID id = kValueProperties[in.U8() % (sizeof kValueProperties / 4)];
            const AudioUnitScope scope = Scope(in);
            const AudioUnitElement element = Element(in);
            UInt32 infoSize = 0;
            Boolean writable = false;
            AudioUnitGetPropertyInfo(unit, id, scope, element, &infoSize, &writable);
            UInt32 bytes = in.U8() < 128 ? std::min<UInt32>(infoSize, 1u << 16) : in.U8();
            if (id == 52)
                bytes = std::min<UInt32>(infoSize, 1u << 16); // pairs the caller fills in
            std::vector<uint8_t> value(bytes);
            for (size_t i = 0; i < value.size(); ++i)
                value[i] = uint8_t(i * 7);
            AudioUnitGetProperty(unit, id, scope, element, value.empty() ? nullptr : value.data(), &bytes);
            break;
        }
        case 2: { // a parameter of any ID and bit pattern
            const AudioUnitParameterID id = in.U8() < 200 ? in.U8() % 40 : in.U32();
            const AudioUnitScope scope = Scope(in);
            const AudioUnitElement element = Element(in);
            Float32 v;
            const uint32_t bits = in.U32();
            std::memcpy(&v, &bits, 4);
            AudioUnitSetParameter(unit, id, scope, element, v, in.U8() % 8 == 0 ? in.U32() : 0);
            Float32 back = 0;
            AudioUnitGetParameter(unit, id, scope, element, &back);
            break;
        }
        case 3: { // scheduled events of any contents
            const UInt32 count = in.U8() % 9;
            std::vector<AudioUnitParameterEvent> events(count);
            for (AudioUnitParameterEvent& e : events) {
                in.Bytes(&e, sizeof e);
                e.parameter %= 64;
                e.scope %= 4;
                e.element %= 4;
            }
            AudioUnitScheduleParameters(unit, events.empty() ? nullptr : events.data(), count);
            break;
        }
        case 4: AudioUnitInitialize(unit); break;
        case 5: AudioUnitUninitialize(unit); break;
        case 6: AudioUnitReset(unit, Scope(in), Element(in)); break;
        default: RenderInto(unit, in, time); break;
        }
    }
    AudioComponentInstanceDispose(unit);
    return calls;
}
