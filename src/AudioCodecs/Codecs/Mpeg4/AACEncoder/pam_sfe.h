// Scale-factor estimation and limits: first offsets and global gain from the
// thresholds, the headroom of the global gain, refinement of offsets, the
// offset at which a band vanishes and the 60-step spread of neighbouring
// coded offsets. Bands flagged 0x20 (coded by intensity) are skipped.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam.h"

#include <cstdint>

void EstimateScaleFactors(int32_t numChannels, PamChannel* const* channels, int32_t quality);
int32_t GainHeadroom(const PamChannel* channel);
int32_t RefineBandOffsets(PamChannel* channel, int32_t step, int32_t margin);
int32_t ZeroBandOffset(const PamScaleRecord* record, const PamBandInfo* band, int32_t direction, int32_t quality);
// Returns the passes made (at most 500).
int32_t LimitOffsetSpread(int32_t n, int32_t* offsets, int32_t* changed, const PamChannel* channel,
                          const int32_t* bandNumbers, int32_t quality);
