// The dispatch rows of the vector core: seven entries, indexed by the level.
#pragma once

#include "DspLib/Core/DspVariants.h"

// Makes the per-level function tables visible outside the dispatcher, so that code can reach the
// variant of a given level without a stub. The definitions need these declarations too: a const
// array at namespace scope has internal linkage in C++ unless an earlier declaration makes it
// external.
extern const DspZeroFn kDspRowZero_f32[kDspLevelCount];
extern const DspCopyFn kDspRowCopy_f32[kDspLevelCount];
extern const DspFillF32Fn kDspRowFill_f32[kDspLevelCount];
extern const DspFillS32Fn kDspRowFill_s32[kDspLevelCount];
extern const DspConstFn kDspRowMulConst_f32[kDspLevelCount];
extern const DspConstFn kDspRowAddConst_f32[kDspLevelCount];
extern const DspConstInPlaceFn kDspRowMulConstInPlace_f32[kDspLevelCount];
extern const DspBinaryFn kDspRowAdd_f32[kDspLevelCount];
extern const DspBinaryFn kDspRowSub_f32[kDspLevelCount];
extern const DspBinaryFn kDspRowMul_f32[kDspLevelCount];
extern const DspBinaryUFn kDspRowMinElementwise_f32[kDspLevelCount];
extern const DspBinaryUFn kDspRowMaxElementwise_f32[kDspLevelCount];
extern const DspUnaryFn kDspRowSquare_f32[kDspLevelCount];
extern const DspBinaryFn kDspRowPowerSpectrumSplit_f32[kDspLevelCount];
extern const DspUnaryFn kDspRowAbs_f32[kDspLevelCount];
