// The predictor's vector loop, level 5.
#define NLLS_LEVEL_NS nlls_l5
#include "AudioCodecs/Codecs/Lossless/NLLSPredictorLevel.inc"
