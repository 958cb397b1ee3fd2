/* The legacy component entries of the built-in units: the older component
   call form (a parameter block and the instance's storage). */
#ifndef TONIVEX_AUDIOUNITENTRIES_H
#define TONIVEX_AUDIOUNITENTRIES_H

#include <Tonivex/TonivexBase.h>
#include <Tonivex/AudioComponent.h>

TVX_BEGIN_DECLS

TVX_API OSStatus AUMultiChannelMixerEntry(void* params, void* storage);
TVX_API OSStatus AUConverterEntry(void* params, void* storage);
TVX_API OSStatus AUGenericOutputEntry(void* params, void* storage);
TVX_API OSStatus AUMatrixMixerEntry(void* params, void* storage);
TVX_API OSStatus AUWASAPIEntry(void* params, void* storage);
TVX_API OSStatus AUDirectSoundEntry(void* params, void* storage);
TVX_API OSStatus AUVarispeedEntry(void* params, void* storage);
TVX_API OSStatus AUPitchEntry(void* params, void* storage);
TVX_API OSStatus AUGraphicEQEntry(void* params, void* storage);
TVX_API OSStatus AUHighShelfFilterEntry(void* params, void* storage);
TVX_API OSStatus AULowShelfFilterEntry(void* params, void* storage);

/* The late-night mode's factory, which the mix engine registers by name. */
TVX_API AudioComponentPlugInInterface* AULittleLateNightModeFactory(const AudioComponentDescription* desc);

/* Factories of the units that the mix engine registers by name. */
TVX_API AudioComponentPlugInInterface* AUVivozorAzediFactory(const AudioComponentDescription* desc);
TVX_API AudioComponentPlugInInterface* AUTesselCompressorSingleBandFactory(const AudioComponentDescription* desc);

TVX_END_DECLS

#endif /* TONIVEX_AUDIOUNITENTRIES_H */
