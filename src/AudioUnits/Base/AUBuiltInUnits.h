// The 13 built-in units the registry registers on the first search or
// registration that concerns a unit type, and the factories behind them.
#pragma once

#include <Tonivex/AudioComponent.h>

#include <cstddef>

struct AUBuiltInUnitRow {
    OSType mType;
    OSType mSubType;
    const char* mName;
    AudioComponentFactoryFunction mFactory;
};

constexpr UInt32 kBuiltInUnitVersion = 0x10600;
constexpr OSType kBuiltInUnitManufacturer = TVX_FOURCC('n', 'r', 'l', 'o');

// The rows in registration order.
const AUBuiltInUnitRow* BuiltInUnitRows(size_t& count);
// Registers every row with AudioComponentRegister (installed at load as the
// registry's unit registrar).
void RegisterBuiltInAudioUnitList();

// The factories of the rows, each beside its unit.
AudioComponentPlugInInterface* AUMultiChannelMixerFactory(const AudioComponentDescription*);
AudioComponentPlugInInterface* AUConverterFactory(const AudioComponentDescription*);
AudioComponentPlugInInterface* AUMatrixMixerFactory(const AudioComponentDescription*);
AudioComponentPlugInInterface* AUGraphicEQFactory(const AudioComponentDescription*);
AudioComponentPlugInInterface* AUHighShelfFilterFactory(const AudioComponentDescription*);
AudioComponentPlugInInterface* AULowShelfFilterFactory(const AudioComponentDescription*);
AudioComponentPlugInInterface* AUVarispeedFactory(const AudioComponentDescription*);
AudioComponentPlugInInterface* AUPitchFactory(const AudioComponentDescription*);
AudioComponentPlugInInterface* AUNewTimePitchFactory(const AudioComponentDescription*);
AudioComponentPlugInInterface* AUDirectSoundFactory(const AudioComponentDescription*);
AudioComponentPlugInInterface* AUWASAPIFactory(const AudioComponentDescription*);
AudioComponentPlugInInterface* AUGenericOutputFactory(const AudioComponentDescription*);
AudioComponentPlugInInterface* AUDeferredRendererFactory(const AudioComponentDescription*);
