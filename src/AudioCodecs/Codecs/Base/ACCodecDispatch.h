// The layer between the two ways a codec object is reached and the object:
// the plug-in record that a component factory hands the registry (its
// Lookup gives one function per AudioCodec selector), and the entry
// function of the older component call form, which opens the object itself
// and unpacks every other call's parameter block.
//
// Every path turns whatever the codec throws into a status: OvXException its
// status, out of memory -108, a thrown integer its value, anything else -1.
#pragma once

#include "AudioCodecs/Codecs/Base/ACCodec.h"

#include "Utility/LegacyComponentBridge.h"

#include <new>

// The answer of the older call form to a selector it does not know.
constexpr OSStatus kACUnknownSelectorStatus = static_cast<OSStatus>(0x80008002u);

// Selectors 1 to 8 give their functions; any other selector gives null, so
// the buffer-list calls reach the registry as missing methods (-4).
AudioComponentMethod LookupCodecSelector(SInt16 selector);

// Unpacks one parameter block of the older call form and calls the codec.
OSStatus DispatchCodecSelector(const LegacyParamBlock* block, ACCodec* codec);

// The body of every codec entry function: open constructs the object with
// make under "sComponentOpenGuard" and hands it to the legacy services as
// the instance's storage; every other selector goes to DispatchCodecSelector
// with the storage.
typedef ACCodec* (*ACCodecMaker)(AudioComponentInstance instance);
OSStatus ACCodecComponentEntry(void* params, void* storage, ACCodecMaker make);

// The plug-in record of a codec class T constructed from the instance.
template <typename T>
AudioComponentPlugInInterface* ACCodecFactory(const AudioComponentDescription*)
{
    PlugInInterfaceRecord* record = MakePlugInInterfaceRecord<T>(LookupCodecSelector);
    return record != nullptr ? &record->mInterface : nullptr;
}

// The entry function of a codec class T.
template <typename T>
OSStatus ACCodecEntry(void* params, void* storage)
{
    return ACCodecComponentEntry(params, storage,
                                 [](AudioComponentInstance instance) -> ACCodec* { return new T(instance); });
}
