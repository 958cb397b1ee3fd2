// Perceptual entropy of one scale-factor band: for every line above the
// band's allowed noise per line, about log2 of its amplitude-to-noise ratio
// plus one bit.
#pragma once

#include <cstdint>

struct ErrorRecord;

// " threshold <= FLT_MIN" or " zero sfb width" (source `aux_func`); *pe is
// written only on success. The vector form runs when the DSP library is in
// use.
ErrorRecord* BandPerceptualEntropy(const float* lines, const float* threshold, int32_t width, float* pe);
ErrorRecord* BandPerceptualEntropyPlain(const float* lines, const float* threshold, int32_t width, float* pe);
