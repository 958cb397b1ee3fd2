/*
 * Turns a byte string into a saved state for an effect unit, restores it through the ClassInfo
 * property, then exercises the unit. The first byte selects the unit, its channel count, whether
 * it is initialised before the restore, and how the remaining bytes become a state: parsed as a
 * property list, or placed in the unit's own saved state. Whatever the restore answers, the unit
 * is then initialised, rendered for one block and has its properties and parameters read. Results
 * of these later calls are ignored; only the restore decides the return value.
 */
#include "FilterStateFuzz.h"

#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioUnit.h>
#include <Tonivex/AudioUnitEntries.h>
#include <Tonivex/AudioUnitProperties.h>

#include <Pellan/Pellan.h>

#include "AudioUnits/Output/AUUnitHelpers.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr OSType kEffect = TVX_FOURCC('a', 'u', 'f', 'x');
constexpr OSType kNorlo = TVX_FOURCC('n', 'r', 'l', 'o');

// The lookup first keeps repeated calls from registering the same component again, since every
// Open comes through here.
void Register(OSType subtype, const char* name, AudioComponentFactoryFunction factory)
{
    const AudioComponentDescription desc{kEffect, subtype, kNorlo, 0, 0};
    if (AudioComponentFindNext(nullptr, &desc) == nullptr)
        AudioComponentRegister(&desc, __PlStringMakeConstantString(name), 0x10600, factory);
}

// Returns null when the subtype isn't found or can't be instantiated; otherwise the caller must
// dispose of the instance.
AudioUnit Open(OSType subtype)
{
    // The late-night unit with its whole chain, as the mix engine registers
    // them.
    Register(TVX_FOURCC('c', 'f', 'r', 'k'), "Norlo: AUVivozorAzedi", AUVivozorAzediFactory);
    Register(TVX_FOURCC('t', 's', 'b', 'c'), "Norlo: AUTesselCompressorSingleBand", AUTesselCompressorSingleBandFactory);
    Register(TVX_FOURCC('l', 'l', 'n', 'm'), "Norlo: AULittleLateNightMode", AULittleLateNightModeFactory);
    const AudioComponentDescription desc{kEffect, subtype, kNorlo, 0, 0};
    AudioComponent c = AudioComponentFindNext(nullptr, &desc);
    AudioComponentInstance unit = nullptr;
    if (c == nullptr || AudioComponentInstanceNew(c, &unit) != 0)
        return nullptr;
    return unit;
}

OSStatus Input(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32 frames,
               AudioBufferList* data)
{
    // The timestamp is ignored, so each call produces the same noise from its start, and buffer b
    // is buffer 0 shifted by b frames.
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        auto* out = static_cast<float*>(data->mBuffers[b].mData);
        const UInt32 n = std::min(frames, data->mBuffers[b].mDataByteSize / 4);
        // The product wraps at 32 bits, and the shift leaves a signed 24-bit value scaled into -1
        // to just under 1. For i + b = 1 the wrapped value is -1640531535, which gives about
        // -0.764.
        for (UInt32 i = 0; i < n; ++i)
            out[i] = float(int32_t((i + b) * 2654435761u) >> 8) * (1.0f / 8388608.0f);
    }
    return 0;
}

void Configure(AudioUnit unit, UInt32 channels)
{
    const AudioStreamBasicDescription f = MixFloatFormat(44100.0, channels);
    AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &f, sizeof f);
    AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &f, sizeof f);
    AURenderCallbackStruct cb{Input, nullptr};
    AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof cb);
}

// The unit's own state with its parameter block from the bytes and one
// further entry changed by the control byte.
PlTypeRef BuiltState(AudioUnit unit, bool eq, uint8_t control, const uint8_t* p, size_t n)
{
    PlDictionaryRef saved = nullptr;
    UInt32 size = sizeof saved;
    if (AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &saved, &size) != 0 ||
        saved == nullptr)
        return nullptr;
    // The saved dictionary is copied because entries are about to be replaced; the result belongs
    // to the caller, who releases it.
    PlMutableDictionaryRef state = PlDictionaryCreateMutableCopy(nullptr, 0, saved);
    PlRelease(saved);
    PlDataRef data = PlDataCreate(nullptr, p, PlIndex(n));
    PlDictionarySetValue(state, __PlStringMakeConstantString("data"), data);
    PlRelease(data);
    if (eq) {
        // Reading the byte as signed gives band counts from -128 to 127, so 0xFF asks for -1
        // bands.
        const SInt32 bands = SInt32(int8_t(control));
        PlNumberRef number = PlNumberCreate(nullptr, kPlNumberSInt32Type, &bands);
        PlDictionarySetValue(state, __PlStringMakeConstantString("Num EQ Bands"), number);
        PlRelease(number);
    } else if (control & 1) {
        PlDictionaryRemoveValue(state, __PlStringMakeConstantString("DSPchain"));
    }
    return state;
}

} // namespace

int FuzzFilterUnitState(const uint8_t* data, size_t size)
{
    // Two bytes are the minimum because the built state reads data[1] as its control byte; its
    // parameter block may then be empty.
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const bool eq = (mode & 1) == 0;
    AudioUnit unit = Open(eq ? TVX_FOURCC('g', 'r', 'e', 'q') : TVX_FOURCC('l', 'l', 'n', 'm'));
    if (unit == nullptr)
        return 0;
    // Bits 3 and 4 give 1 to 4 channels for the first unit, so mode 0x18 means 4; for the other,
    // bit 3 alone chooses 6 or 2.
    const UInt32 channels = eq ? 1 + ((mode >> 3) & 3) : ((mode >> 3) & 1) != 0 ? 6 : 2;
    Configure(unit, channels);
    // With bit 1 set the state arrives at an already initialised unit, otherwise at one that is
    // only configured.
    if ((mode & 2) != 0)
        AudioUnitInitialize(unit);

    PlTypeRef state = nullptr;
    if ((mode & 4) == 0) {
        PlDataRef bytes = PlDataCreate(nullptr, data + 1, PlIndex(size - 1));
        state = PlPropertyListCreateWithData(nullptr, bytes, kPlPropertyListImmutable, nullptr, nullptr);
        PlRelease(bytes);
    } else {
        state = BuiltState(unit, eq, data[1], data + 2, size - 2);
    }
    int accepted = 0;
    // Bytes that yield no state skip the restore and count as not accepted, but the unit is still
    // exercised below.
    if (state != nullptr) {
        accepted = AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0, &state,
                                        sizeof state) == 0;
        PlRelease(state);
    }

    // The unit after the restore: initialised, rendered, read back.
    AudioUnitInitialize(unit);
    std::vector<float> memory(size_t(channels) * 256);
    std::vector<uint8_t> header(sizeof(AudioBufferList) + channels * sizeof(AudioBuffer));
    auto* list = reinterpret_cast<AudioBufferList*>(header.data());
    list->mNumberBuffers = channels;
    // Each channel has its own 256-frame slice of memory, which must outlive the render call.
    for (UInt32 c = 0; c < channels; ++c)
        list->mBuffers[c] = AudioBuffer{1, 256 * 4, memory.data() + size_t(c) * 256};
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp ts{};
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    AudioUnitRender(unit, &flags, &ts, 0, 256, list);
    std::vector<double> points(2048);
    // Even slots run from -100 to 25475 in steps of 25, so negative values and zero are included;
    // odd slots go in as zero.
    for (size_t i = 0; i < 1024; ++i)
        points[2 * i] = double(i) * 25.0 - 100.0;
    UInt32 pointsSize = UInt32(points.size() * sizeof(double));
    AudioUnitGetProperty(unit, 52, kAudioUnitScope_Global, 0, points.data(), &pointsSize);
    UInt32 listSize = 0;
    Boolean writable = false;
    if (AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &listSize,
                                 &writable) == 0) {
        // The extra element keeps the array non-empty even when the unit reports an empty list.
        std::vector<AudioUnitParameterID> ids(listSize / 4 + 1);
        if (AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, ids.data(),
                                 &listSize) == 0)
            for (size_t i = 0; i < listSize / 4; ++i) {
                AudioUnitParameterValue v;
                AudioUnitGetParameter(unit, ids[i], kAudioUnitScope_Global, 0, &v);
            }
    }
    AudioComponentInstanceDispose(unit);
    return accepted;
}
