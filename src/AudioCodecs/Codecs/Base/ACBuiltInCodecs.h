// The library's own codec components: one fixed list, registered with the
// component registry the first time it needs codec components, and the
// factory of every codec the list names.
#pragma once

#include <Tonivex/AudioCodec.h>

#include <cstddef>

class OvMutex;

struct ACBuiltInCodecRow {
    OSType mType;
    OSType mSubType;
    const char* mName;
    UInt32 mVersion;
    AudioComponentFactoryFunction mFactory;
};

// The rows in registration order.
const ACBuiltInCodecRow* BuiltInCodecRows(size_t& count);

// Registers every row with manufacturer 'nrlo'; a row the registry refuses
// is skipped and the rest are still registered. The registry's built-in
// codec registration calls it (installed when the library loads).
void RegisterBuiltInCodecList();

// The lock of the iLBC codec's shared tables.
OvMutex& ILBCInitMutex();

// Codec component factories. A codec that the library does not yet carry
// has a factory whose instances refuse to open with -4.
AudioComponentPlugInInterface* ACMP4AACLowComplexityDecoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACMP4AACHighEfficiencyDecoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACMP4AACHighEfficiencyV2DecoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACNorloIMA4DecoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACILBCDecoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACMP3DecoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACNorloLosslessDecoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACAMRDecoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACGSMDecoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACPureVoiceDecoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACQDesignDecoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACMSADPCMDecoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACMP4AACLowComplexityEncoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACMP4AACHighEfficiencyEncoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACPureVoiceEncoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACNorloIMA4EncoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACILBCEncoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACNorloLosslessEncoderFactory(const AudioComponentDescription* desc);
AudioComponentPlugInInterface* ACAC3DecoderFactory(const AudioComponentDescription* desc);

// The factory of a listed codec that a build does not carry (the Windows
// build's AMR, GSM and QDesign decoders): a record whose open gives -4.
AudioComponentPlugInInterface* ACUnavailableCodecFactory();
