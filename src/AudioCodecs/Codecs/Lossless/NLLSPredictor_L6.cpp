// The predictor's vector loop, level 6.
#define NLLS_LEVEL_NS nlls_l6
#include "AudioCodecs/Codecs/Lossless/NLLSPredictorLevel.inc"
