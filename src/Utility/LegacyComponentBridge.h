// Bridge to the components of the older media architecture. When that
// architecture's core library is loaded in the process, its audio-support
// library supplies a table of procedures through which every component call
// that the registry does not know is routed; otherwise every call answers a
// fixed neutral value and no library is loaded.
#pragma once

#include <Tonivex/TonivexBase.h>

#include <cstdint>

typedef const struct PlOpaqueString* PlStringRef;

// A call in the form the legacy component services take it: a header, then
// the call's arguments in order, one pointer-wide slot each (pointers whole).
// The byte count is 4 per parameter, as the legacy services count them.
enum { kLegacyMaxParams = 6 };
struct LegacyParamBlock {
    UInt8 mFlags = 0;
    UInt8 mParamSize = 0;
    SInt16 mWhat = 0;
    uintptr_t mParams[kLegacyMaxParams] = {};
};

// Selectors every legacy component entry answers.
enum : SInt16 {
    kLegacyOpenSelect = -1,
    kLegacyCloseSelect = -2,
    kLegacyCanDoSelect = -3,
    kLegacyVersionSelect = -4
};

// Loads the procedure table once the core library is present; safe to call
// again (a racing first call fills the same pointers).
void LoadTavixProcAddresses();

// The older architecture's support library, taken only from the directory of
// its core library "Vidmora.vms" when that core is already loaded in the
// process: by full path, never searched for by name, so a file planted on
// the search path cannot run inside the caller's process. An already loaded
// support library is used as it is. Null when the core is not loaded or the
// library is not beside it.
void* LoadLegacySupportLibrary();
// Whether the audio-support library's procedures were found.
bool LegacyServicesAvailable();

// One wrapper per procedure; each answers neutrally when it is absent.
OSStatus CallLegacyComponent(void* instance, LegacyParamBlock* block);
void LegacySetComponentInstanceStorage(void* instance, void* object);
void* LegacyGetComponentInstanceStorage(void* instance);
OSStatus LegacyGetComponentInfo(void* component, AudioComponentDescription* outDesc, void* nameHandle,
                                void* info, void* icon);
void* LegacyOpenDefaultComponent(OSType type, OSType subtype);
OSStatus LegacyCloseComponentInstance(void* instance);
SInt32 LegacyGetHandleSize(void* handle);
void LegacyDisposeHandle(void* handle);
void* LegacyFindNextComponentRaw(void* after, const AudioComponentDescription* desc);
OSStatus LegacyOpenComponentRaw(void* component, void** outInstance);
SInt32 LegacyComponentFunctionImplemented(void* instance, SInt16 selector);
void* LegacyNewHandle(SInt32 size);
void LegacyLockHandle(void* handle);
SInt16 LegacyCurResFile();
OSStatus LegacyOpenComponentResFile(void* component, SInt16* outRef);
SInt16 LegacyCount1Resources(OSType type);
OSStatus LegacyResError();
void* LegacyGet1IndResource(OSType type, SInt16 index);
void LegacyReleaseResource(void* handle);
OSStatus LegacyCloseComponentResFile(SInt16 ref);
void LegacyUseResFile(SInt16 ref);

// The audio-support library's localized-string loader: the length of the
// string of a resource ID, or -1 when the loader is absent.
SInt32 LegacyGetLocalizedString(UInt32 resourceID, UInt16* buffer, SInt32 capacity);

// The legacy forms of the AudioComponent functions, serialised by
// "AudioComponentMgrMutex".
void* LegacyFindNextComponent(void* after, const AudioComponentDescription* desc);
OSStatus LegacyComponentInfo(void* component, AudioComponentDescription* outDesc, PlStringRef* outName);
OSStatus LegacyComponentVersion(void* component, UInt32* outVersion);
OSStatus LegacyOpenComponent(void* component, void** outInstance);
OSStatus LegacyCloseComponent(void* instance);
bool LegacyComponentCanDo(void* instance, SInt16 selector);
