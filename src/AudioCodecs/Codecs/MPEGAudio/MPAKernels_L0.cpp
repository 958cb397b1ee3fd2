// Vector forms of the MPEG audio decoder kernels, level 0.
#define MPA_LEVEL_NS mpa_l0
#include "AudioCodecs/Codecs/MPEGAudio/MPAKernelsLevel.inc"
