// Dispatch rows of the second bank whose variants are in the core: seven
// entries indexed by the level. The rows of the FFT, memory, IIR and the
// complex-vector operations of the same bank are in their own files
// (DspDispatchFftMemory.cpp,
// DspDispatchIir.cpp, DspDispatchComplex.cpp), each linked once its variants
// exist.
#pragma once

#include "DspLib/Core/DspBank2Variants.h"

extern const DspMulAccumulateFn kDspRowMulAccumulate_f32[kDspLevelCount];
extern const DspInterleaveFn kDspRowInterleave_f32[kDspLevelCount];
extern const DspMulConstF64Fn kDspRowMulConst_f64[kDspLevelCount];
extern const DspMulF64Fn kDspRowMul_f64[kDspLevelCount];
extern const DspMaxElementwiseF64Fn kDspRowMaxElementwise_f64[kDspLevelCount];
extern const DspLnF64Fn kDspRowLn_f64[kDspLevelCount];
extern const DspSinCosF64Fn kDspRowSinCos_f64[kDspLevelCount];
extern const DspMapF32Fn kDspRowExp_f32[kDspLevelCount];
extern const DspSubConstFn kDspRowSubConst_f32[kDspLevelCount];
extern const DspMeanFn kDspRowMean_f32[kDspLevelCount];
extern const DspMapF32Fn kDspRowLn_f32[kDspLevelCount];

// The per-level double zero and copy have no stub; these tables list them
// by level for code that picks the routine of the current level.
extern const DspZeroF64Fn kDspLevelZero_f64[kDspLevelCount];
extern const DspCopyF64Fn kDspLevelCopy_f64[kDspLevelCount];
