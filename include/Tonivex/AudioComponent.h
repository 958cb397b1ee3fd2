/* Tonivex: the component registry (audio units and codecs). */
#ifndef TONIVEX_AUDIOCOMPONENT_H
#define TONIVEX_AUDIOCOMPONENT_H

#include <Tonivex/TonivexBase.h>

/* The Pellan string the API passes (PlStringRef; reference counted, see the
   Pellan headers). */
#include <Pellan/PlOpaqueRefs.h>

TVX_BEGIN_DECLS

/* A component handle. Registry handles carry the component's opaque ID with
   bit 31 set; other values belong to the older media architecture. */
typedef struct OpaqueAudioComponent* AudioComponent;
/* An open instance of a component (same handle scheme). */
typedef struct ComponentInstanceRecord* AudioComponentInstance;

/* Flag of AudioComponentDescription.componentFlags: the component is found
   only by a description whose type, subtype and manufacturer are all set. */
enum {
    kAudioComponentFlag_FullDescriptionOnly = 0x1
};

/* What a component factory returns: the open, close and lookup functions of
   a component, followed by room for the component object. */
typedef OSStatus (*AudioComponentOpenProc)(void* self, AudioComponentInstance instance);
typedef OSStatus (*AudioComponentCloseProc)(void* self);
typedef void (*AudioComponentMethod)(void);
typedef AudioComponentMethod (*AudioComponentLookupProc)(SInt16 selector);

typedef struct AudioComponentPlugInInterface {
    AudioComponentOpenProc Open;
    AudioComponentCloseProc Close;
    AudioComponentLookupProc Lookup;
    void* reserved;
} AudioComponentPlugInInterface;

typedef AudioComponentPlugInInterface* (*AudioComponentFactoryFunction)(const AudioComponentDescription* desc);

TVX_API AudioComponent AudioComponentFindNext(AudioComponent after, const AudioComponentDescription* desc);
TVX_API UInt32 AudioComponentCount(const AudioComponentDescription* desc);
TVX_API OSStatus AudioComponentCopyName(AudioComponent component, PlStringRef* outName);
TVX_API OSStatus AudioComponentGetDescription(AudioComponent component, AudioComponentDescription* outDesc);
TVX_API OSStatus AudioComponentGetVersion(AudioComponent component, UInt32* outVersion);
TVX_API AudioComponent AudioComponentRegister(const AudioComponentDescription* desc, PlStringRef name,
                                              UInt32 version, AudioComponentFactoryFunction factory);
TVX_API OSStatus AudioComponentInstanceNew(AudioComponent component, AudioComponentInstance* outInstance);
TVX_API OSStatus AudioComponentInstanceDispose(AudioComponentInstance instance);
TVX_API AudioComponent AudioComponentInstanceGetComponent(AudioComponentInstance instance);
TVX_API Boolean AudioComponentInstanceCanDo(AudioComponentInstance instance, SInt16 selector);

TVX_END_DECLS

#endif /* TONIVEX_AUDIOCOMPONENT_H */
