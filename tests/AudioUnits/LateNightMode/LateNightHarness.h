// Opening the late-night unit and its chain through the registry in the
// tests, and rendering through it.
#pragma once

#include "EffectUnitHolder.h"
#include "TimePitchHarness.h"

#include <Tonivex/AudioUnitEntries.h>

#include <Pellan/Pellan.h>

#include <gtest/gtest.h>

namespace latenight {

// kEffect is the component type and the others are subtypes; with the manufacturer code they form
// the key that both lookup and registration use.
constexpr OSType kEffect = TVX_FOURCC('a', 'u', 'f', 'x');
constexpr OSType kLateNight = TVX_FOURCC('l', 'l', 'n', 'm');
constexpr OSType kCompressor = TVX_FOURCC('t', 's', 'b', 'c');
constexpr OSType kLimiter = TVX_FOURCC('c', 'f', 'r', 'k');
constexpr OSType kLowShelf = TVX_FOURCC('l', 's', 'h', 'f');

// Searches from the start of the registry. The zero flags and mask place no condition on a
// component's flags.
inline bool IsRegistered(OSType subtype)
{
    const AudioComponentDescription desc{kEffect, subtype, unittest::kNorlo, 0, 0};
    return AudioComponentFindNext(nullptr, &desc) != nullptr;
}

// Does nothing when the subtype is already there, so tests sharing a process can each call it. The
// first registration wins: a later name or factory is ignored.
inline void Register(OSType subtype, const char* name, AudioComponentFactoryFunction factory)
{
    if (IsRegistered(subtype))
        return;
    const AudioComponentDescription desc{kEffect, subtype, unittest::kNorlo, 0, 0};
    AudioComponentRegister(&desc, __PlStringMakeConstantString(name), 0x10600, factory);
}

// Registers the late-night unit alone. The units of its chain are looked up separately, and a
// missing one shortens the chain.
inline void RegisterLateNight()
{
    Register(kLateNight, "Norlo: AULittleLateNightMode", AULittleLateNightModeFactory);
}

using effecttest::Input;
using effecttest::Unit;

// The limiter and the compressor under 'nrlo', as the mix engine registers
// them.
inline void RegisterDynamics()
{
    // These stay registered after the calling test ends, so a test that needs the compressor
    // absent cannot follow in the same process.
    Register(kLimiter, "Norlo: AUVivozorAzedi", AUVivozorAzediFactory);
    Register(kCompressor, "Norlo: AUTesselCompressorSingleBand", AUTesselCompressorSingleBandFactory);
}

inline UInt32 ParameterCount(AudioUnit unit)
{
    // Parameter ids take four bytes each, so a list of 16 bytes means 4 parameters.
    UInt32 size = 0;
    Boolean writable = false;
    AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size, &writable);
    return size / 4;
}

// The name of clump n, or the status.
inline OSStatus ClumpName(AudioUnit unit, UInt32 clump, std::string& name,
                          AudioUnitScope scope = kAudioUnitScope_Global)
{
    AudioUnitParameterNameInfo info{clump, 64, nullptr};
    UInt32 size = sizeof info;
    const OSStatus s = AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterGroupName, scope, 0, &info, &size);
    // name is written only on success. The returned string belongs to the caller, hence the
    // release once its text is copied.
    if (s == 0 && info.outName != nullptr) {
        char text[128] = {};
        PlStringGetCString(info.outName, text, sizeof text, kPlStringEncodingUTF8);
        name = text;
        PlRelease(info.outName);
    }
    return s;
}

inline tptest::Channels Noise(UInt32 channels, size_t frames, float amplitude)
{
    tptest::Channels c(channels);
    // The fixed seed makes each call repeat the same samples, while x runs on from one channel to
    // the next, so the channels differ.
    uint32_t x = 12345;
    for (auto& ch : c) {
        ch.resize(frames);
        for (float& v : ch) {
            x = x * 1664525u + 1013904223u;
            // The shift keeps a signed 24-bit value, which a float holds exactly; dividing by 2^23
            // brings it into -1 up to, but not including, 1. For example 0x40000000 becomes
            // 4194304, then 0.5, and at amplitude 0.3 gives 0.15.
            v = amplitude * (float(int32_t(x) >> 8) / 8388608.0f);
        }
    }
    return c;
}

} // namespace latenight
