// The predictor's vector loop, level 6.
#define NLLS_LEVEL_NS nlls_l6
// Channel pairs of one order also run in 256-bit registers, both at once.
#define NLLS_LEVEL_AVX2 1
#include "AudioCodecs/Codecs/Lossless/NLLSPredictorLevel.inc"
