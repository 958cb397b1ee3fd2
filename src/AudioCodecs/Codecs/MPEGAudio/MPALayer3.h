// Layer III internals shared by the bitstream and the reconstruction sides.
#pragma once

#include "AudioCodecs/Codecs/MPEGAudio/MPADecoder.h"

inline uint32_t MPABandRow(const MPAFrameInfo& info)
{
    return 3 * info.rateRow + (info.sampleRate == 44100 || info.sampleRate == 22050 || info.sampleRate == 11025
                                   ? 0
                                   : (info.sampleRate == 48000 || info.sampleRate == 24000 || info.sampleRate == 12000
                                          ? 1
                                          : 2));
}

inline bool MPAIsShortLayout(const MPAGranuleInfo& g)
{
    return g.window_switching_flag && g.block_type == 2;
}

inline bool MPAIsMixed(const MPAGranuleInfo& g)
{
    return MPAIsShortLayout(g) && g.mixed_block_flag;
}

// Reconstruction of one granule and channel's spectrum, the granule's stereo
// processing, and the transform of one channel into the synthesis input.
void RequantizeChannel(MPADecoderState* s, uint32_t gr, uint32_t ch);
void StereoProcess(MPADecoderState* s, uint32_t gr);
void ReconstructChannel(MPADecoderState* s, uint32_t gr, uint32_t ch);
