// Builds without the system's codec libraries (opencore-amrnb, libgsm,
// libavcodec: none has a Windows build in the distribution) carry the AMR,
// GSM and QDesign decoders as unavailable: the registry lists them and
// opening one fails as for any codec the library does not carry.
#include "AudioCodecs/Codecs/Base/ACBuiltInCodecs.h"
#include "AudioCodecs/Codecs/Base/ACCodec.h"

#define AC_SYSTEM_CODEC_UNAVAILABLE(name)                                                             \
    AudioComponentPlugInInterface* name##Factory(const AudioComponentDescription*)                   \
    {                                                                                                 \
        return ACUnavailableCodecFactory();                                                           \
    }                                                                                                 \
    OSStatus name##Entry(void*, void*) { return kAudioCodecUnimplementedError; }

AC_SYSTEM_CODEC_UNAVAILABLE(ACAMRDecoder)
AC_SYSTEM_CODEC_UNAVAILABLE(ACGSMDecoder)
AC_SYSTEM_CODEC_UNAVAILABLE(ACQDesignDecoder)
