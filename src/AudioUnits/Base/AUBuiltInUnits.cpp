#include "AudioUnits/Base/AUBuiltInUnits.h"

#include "AudioUnits/Base/AUDispatch.h"
#include "OvServices/AudioComponents/AudioComponentPlugin.h"

#include <Pellan/Pellan.h>

namespace {

constexpr OSType T(char a, char b, char c, char d)
{
    return TVX_FOURCC(a, b, c, d);
}

const AUBuiltInUnitRow kRows[] = {
    {T('a', 'u', 'm', 'x'), T('m', 'c', 'm', 'x'), "Norlo: AUMultiChannelMixer", AUMultiChannelMixerFactory},
    {T('a', 'u', 'f', 'c'), T('c', 'o', 'n', 'v'), "Norlo: AUConverter", AUConverterFactory},
    {T('a', 'u', 'm', 'x'), T('m', 'x', 'm', 'x'), "Norlo: AUMatrixMixer", AUMatrixMixerFactory},
    {T('a', 'u', 'f', 'x'), T('g', 'r', 'e', 'q'), "Norlo: AUGraphicEQ", AUGraphicEQFactory},
    {T('a', 'u', 'f', 'x'), T('h', 's', 'h', 'f'), "Norlo: AUHighShelfFilter", AUHighShelfFilterFactory},
    {T('a', 'u', 'f', 'x'), T('l', 's', 'h', 'f'), "Norlo: AULowShelfFilter", AULowShelfFilterFactory},
    {T('a', 'u', 'f', 'c'), T('v', 'a', 'r', 'i'), "Norlo: AUVariSpeed", AUVarispeedFactory},
    {T('a', 'u', 'f', 'c'), T('t', 'm', 'p', 't'), "Norlo: AUTimePitch", AUPitchFactory},
    {T('a', 'u', 'f', 'c'), T('n', 'u', 't', 'p'), "Norlo: AUNewTimePitch", AUNewTimePitchFactory},
    {T('a', 'u', 'o', 'u'), T('a', 'h', 'a', 'l'), "Norlo: AudioDeviceOutput", AUDirectSoundFactory},
    {T('a', 'u', 'o', 'u'), T('a', 'h', 'l', 'w'), "Norlo: AudioDeviceOutput", AUWASAPIFactory},
    {T('a', 'u', 'o', 'u'), T('g', 'e', 'n', 'r'), "Norlo: GenericOutput", AUGenericOutputFactory},
    {T('a', 'u', 'f', 'c'), T('d', 'e', 'f', 'r'), "Norlo: AUDeferredRenderer", AUDeferredRendererFactory},
};

// The registry's built-in unit registration runs the list.
struct RegistrarInstaller {
    RegistrarInstaller() { SetBuiltInAudioUnitRegistrar(RegisterBuiltInAudioUnitList); }
} sRegistrarInstaller;

} // namespace

const AUBuiltInUnitRow* BuiltInUnitRows(size_t& count)
{
    count = sizeof(kRows) / sizeof(kRows[0]);
    return kRows;
}

void RegisterBuiltInAudioUnitList()
{
    for (const AUBuiltInUnitRow& row : kRows) {
        const AudioComponentDescription desc = {row.mType, row.mSubType, kBuiltInUnitManufacturer, 0, 0};
        AudioComponentRegister(&desc, __PlStringMakeConstantString(row.mName), kBuiltInUnitVersion, row.mFactory);
    }
}
