// Factories of the listed codecs that the library does not carry yet. Each
// is replaced by the codec's own factory when the codec is added.
#include "AudioCodecs/Codecs/Base/ACBuiltInCodecs.h"

#define AC_UNAVAILABLE_CODEC_FACTORY(name)                                   \
    AudioComponentPlugInInterface* name(const AudioComponentDescription*)    \
    {                                                                        \
        return ACUnavailableCodecFactory();                                  \
    }

