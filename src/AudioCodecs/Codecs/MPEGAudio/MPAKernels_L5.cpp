// Vector forms of the MPEG audio decoder kernels, level 5.
#define MPA_LEVEL_NS mpa_l5
#include "AudioCodecs/Codecs/MPEGAudio/MPAKernelsLevel.inc"
