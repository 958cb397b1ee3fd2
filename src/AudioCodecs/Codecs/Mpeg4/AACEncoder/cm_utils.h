// Parameter helpers of the psychoacoustic set-up: the rate and bit-rate step
// tables, their classes, the quality row table and the band at a frequency.
#pragma once

#include <cstdint>

extern const float kPsySampleRates[12];
extern const int32_t kPsyBitRateSteps[30];

// 0 for rates up to 8000; otherwise the nearest of the twelve rates (ties
// upward), as an index 1 to 11.
int32_t GetSampleRateClass(float rate);
// The same on the bit-rate steps (0 for 6000 or less).
int32_t GetBitRateIndex(int32_t bitRate);
// The quality row of a step index (0 to 29) and rate class (0 to 11); may be
// negative (no row). Arguments outside are taken to the nearest end.
int32_t GetQualityRow(int32_t step, int32_t rateClass);
// The band holding the frequency's line, moved up when the line is nearer
// the band's upper edge; the last band at or past the frame length.
int32_t FindBandAtFrequency(float frequency, float sampleRate, int32_t frameLength, int32_t bands,
                            const int32_t* bandOffsets);
