// Section building and the exact bit count of one channel: bands grouped
// into sections that share a codebook (merged greedily by bit saving), with
// the section side information, spectral, scale-factor and intensity bits.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam.h"

#include <cstdint>

// Bits of a scale-factor delta: its codeword length within -60..60, 2^30
// (unencodable) beyond.
int32_t ScaleFactorDeltaBits(int64_t delta);

// Side-information bits of a section of n bands for the block type.
int32_t SectionSideBits(const SectionData* record, int32_t blockType, int32_t n);

// Total bits of the channel; fills the record with the merged sections.
// offsets, isPosition may be null; totals saturate at INT32_MAX.
int32_t CountChannelBits(const int32_t* spectrum, const int32_t* offsets, const int32_t* isPosition,
                         const int32_t* isCodebookSel, int32_t blockType, int32_t numSfb, int32_t maxSfb,
                         int32_t numGroups, const PamBandInfo* bands, SectionData* record);

// Greedy merging of the per-band entries (see CountChannelBits).
void MergeSections(SectionData* record, int32_t blockType);

// The bit saving of merging section a with section b into merges[a].
void SectionMergeGain(SectionData* record, const int32_t* sideTable, int32_t sideTableSize, SectionMerge* merges,
                      int32_t a, int32_t b);

// Fixed sections (one per band, or slices of bands) with their best codebook;
// returns the total bits. The record is used only when given and useRecord
// is set.
int32_t BuildQuickSections(const int32_t* table, const int32_t* quant, const int32_t* offsets,
                           const int32_t* isPosition, int32_t blockType, int32_t numSfb, int32_t maxSfb,
                           int32_t numGroups, const int32_t* sfbOffset, const int32_t* sfbWidth,
                           const int32_t* sfbPeak, SectionData* record, int32_t useRecord, int32_t oneBandPerSection);
