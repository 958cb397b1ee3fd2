// The array kernels of the masking-threshold computation: partition energy
// sums and levels, spreading across bands, peak-run detection, slope
// limiting, excess reduction, accumulation with a growing decay, level
// differences and the combination of threshold curves. None allocates or
// fails; counts of zero or less leave the outputs untouched.
#pragma once

#include <cstdint>

struct PsyBlockParam;
struct FloatFifo;

// The sums the partition kernel writes: per band of the first partition
// (line sums + 1), per band of the second partition, and per short window
// per band of the third partition.
struct PartitionWork {
    float* firstSums;
    float* secondSums;
    float* shortSums[8];
};

// Sum of x[from .. to - 1].
float SumFloatRange(const float* x, int32_t from, int32_t to);

void SumPartitionEnergies(const float* x, float* longLevel, const float* const* shortX, float* const* shortLevel,
                          const PsyBlockParam* block, PartitionWork* work, int32_t withLevels);
void SpreadBandEnergies(const float* x, float* out, int32_t n, const PsyBlockParam* block);
void SpreadBandEnergiesWith(const float* x, float* out, int32_t n, const float* up, const float* down,
                            const int32_t* lowest);
void FindPeakRuns(int32_t n, int32_t m, const float* a, const float* b, float* diff, float* peak);
void LimitSlopesAndRatio(const float* sd, const float* su, const float* in, int32_t n, float* limited, float* ratio);
void ReduceExcessOverReference(int32_t m, int32_t n, const float* w, const float* r, const float* x, float slope,
                               float offset, float* out);
void AccumulateWithGrowingDecay(int32_t n, const float* x, const float* y, const float* a, float step, float* out);
// d = c - a; e = e - a; f = b + d.
void ComputeLevelDifferences(int32_t n, const float* b, const float* a, const float* c, float* e, float* d, float* f);
void ComputeLevelDifferencesPlain(int32_t n, const float* b, const float* a, const float* c, float* e, float* d,
                                  float* f);
// b = b - a.
void SubtractInPlace(int32_t n, const float* a, float* b);
void SubtractInPlacePlain(int32_t n, const float* a, float* b);
// out = max(L0 + o0, min(L0, L1 + o1, L2 + o2)) over the newest three curves
// of the list; fewer than three curves leave out untouched.
void CombineThresholdCurves(const FloatFifo* curves, float o0, float o1, float o2, int32_t n, float* out);
void CombineThresholdCurvesPlain(const FloatFifo* curves, float o0, float o1, float o2, int32_t n, float* out);
