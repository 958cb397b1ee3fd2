// The predictor's vector loop, level 4.
#define NLLS_LEVEL_NS nlls_l4
#include "AudioCodecs/Codecs/Lossless/NLLSPredictorLevel.inc"
