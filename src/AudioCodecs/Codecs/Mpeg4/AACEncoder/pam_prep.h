// Setting a quantiser channel up for a frame: absolute values, signs and 3/4
// powers of the spectrum, the band records, the scale record with the first
// global gain, the intensity information, and the cut-off taper of long
// spectra.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam.h"

#include <cstdint>

struct IntensityState;

// absSpec = |x|, sign = -1 (stored 255) / 1 / 0 (NaN counts as non-zero),
// powSpec = |x|^(3/4). Returns n (at most 1024 lines are written).
int32_t PrepareSpectrum(const float* spectrum, float* absSpec, int8_t* sign, float* powSpec, int32_t n);
int32_t PrepareSpectrumPlain(const float* spectrum, float* absSpec, int8_t* sign, float* powSpec, int32_t n);
// Estimate-based 3/4 powers, four lines at a time. The processor's estimates
// leave their bits open within 1.5 * 2^-12, so the result differs between
// processors and lies within 3.2e-6 (relative; about 27 ulps) of the plain
// form, not bit for bit.
int32_t PrepareSpectrumVector(const float* spectrum, float* absSpec, int8_t* sign, float* powSpec, int32_t n);

// The band records and the per-band arrays; returns the bands filled before
// the line limit. Records past them continue the running end line.
int32_t FillBandRecords(const float* absSpec, const float* powSpec, int32_t numBands, const int32_t* widths,
                        const float* energies, PamBandInfo* bands, int32_t lineLimit, const float* thresholds,
                        int32_t* sfbOffset, int32_t* sfbWidth, int32_t* sfbPeak, float* sfbThreshold,
                        float* sfbInvThreshold);

// The smallest global gain at which a 3/4-power value m quantises below 8192
// (0 for m <= 0), before clamping.
int32_t FirstGlobalGain(float m);

// Fills the scale record and its first global gain, clamped to [-100, 155].
void SetupScaleRecord(int32_t numBands, int32_t configWord, int32_t blockType, const PamBandInfo* bands,
                      const IntensityState* intensity, PamScaleRecord* record);

// 52 entries for block types 0, 1 and 3, 120 for type 2, none otherwise.
void CopyIntensityInfo(int32_t blockType, const int32_t* positions, const uint8_t* selections,
                       int32_t* isPosition, int32_t* isCodebookSel);

// Tapers the taperLength lines below the cut-off by the window and zeroes the
// lines from the cut-off to the end.
void ApplyCutoffTaper(float* spectrum, int32_t cutoff, int32_t totalLines, const float* window, int32_t taperLength);
