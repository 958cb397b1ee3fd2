// Opening the dynamics units as the mix engine does: their factories are
// found by name through the library module's exports and registered as
// 'aufx' 'cfrk' and 'tsbc' of 'nrlo'; then rendering through the AudioUnit
// calls only.
#pragma once

#include "TimePitchHarness.h"

#include <Tonivex/AudioUnitEntries.h>

#include <Win32/Win32System.h>
#include <windows.h>

#include <Pellan/Pellan.h>

#include <mutex>

namespace dyntest {

using tptest::Channels;

constexpr OSType kEffectType = TVX_FOURCC('a', 'u', 'f', 'x');
constexpr OSType kLimiterSubtype = TVX_FOURCC('c', 'f', 'r', 'k');
constexpr OSType kCompressorSubtype = TVX_FOURCC('t', 's', 'b', 'c');

// The test program carries the library statically: its exports are
// published as the library module, and the units registered from there.
inline void RegisterDynamicsUnits()
{
    static std::once_flag sOnce;
    std::call_once(sOnce, [] {
        static const Win32VirtualExport kExports[] = {
            {"AUVivozorAzediFactory", reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&AUVivozorAzediFactory))},
            {"AUTesselCompressorSingleBandFactory", reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&AUTesselCompressorSingleBandFactory))},
        };
        Win32RegisterVirtualModule("Tonivex.dll", kExports, 2);
        HMODULE module = GetModuleHandleA("Tonivex.dll");
        const struct {
            const char* name;
            OSType subtype;
            const char* factory;
        } units[2] = {{"Norlo: AUVivozorAzedi", kLimiterSubtype, "AUVivozorAzediFactory"},
                      {"Norlo: AUTesselCompressorSingleBand", kCompressorSubtype,
                       "AUTesselCompressorSingleBandFactory"}};
        for (const auto& u : units) {
            FARPROC proc = GetProcAddress(module, u.factory);
            ASSERT_NE(proc, nullptr) << u.factory;
            AudioComponentDescription desc{kEffectType, u.subtype, unittest::kNorlo, 0, 0};
            PlStringRef name = PlStringCreateWithCString(nullptr, u.name, kPlStringEncodingUTF8);
            AudioComponentRegister(&desc, name, 1,
                                   reinterpret_cast<AudioComponentFactoryFunction>(reinterpret_cast<void (*)()>(proc)));
            PlRelease(name);
        }
    });
}

// An open unit, disposed at the end of the scope.
struct Unit {
    explicit Unit(OSType subtype)
    {
        RegisterDynamicsUnits();
        unit = unittest::OpenUnit(kEffectType, subtype);
    }
    ~Unit()
    {
        if (unit != nullptr)
            AudioComponentInstanceDispose(unit);
    }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    operator AudioUnit() const { return unit; }

    AudioUnit unit = nullptr;
};

// Renders channels through an initialised unit in slices; the output.
inline Channels Process(AudioUnit unit, const Channels& input, UInt32 slice, OSStatus* status = nullptr)
{
    tptest::SequentialSource source;
    source.channels = input;
    tptest::Attach(unit, source);
    return tptest::RenderFrames(unit, UInt32(input.size()), input[0].size(), slice, 0.0, status);
}

} // namespace dyntest
