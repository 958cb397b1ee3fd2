// The vector forms of the predictor's main loop (orders 4 and 8), one per
// CPU level from SSE4.1 up, for one channel or two independent channels at
// once. Each step does the scalar loop's arithmetic exactly: the dot product
// and the adaptation wrap at 32 bits as there, and the adaptation's early
// exit becomes a lane mask (every step's error is formed as a running sum,
// and the steps after the first one that ends the walk are masked off).
#pragma once

#include "AudioCodecs/Codecs/Lossless/NLLSFormat.h"

// One channel's run from sample order + 1 to count - 1: in is the residual
// array when decoding (out the samples, whose first order + 1 entries are
// already there), the samples when encoding (out the residuals).
struct NLLSPredictorRun {
    const SInt32* in;
    SInt32* out;
    SInt16* coefs; // adapted in place
    UInt32 count;
    UInt32 order;       // 4 or 8
    UInt32 extendShift; // 32 - predictBits, 0 for 32 bits
    UInt32 coefShift;
    // Encoding: no two samples of in differ by more than 2^25, which lets
    // the adaptation take its shorter exact form.
    bool bounded;
};

// Runs a (and b when it is not null; b's count equals a's) through the
// predictor; decode selects the direction.
using NLLSPredictorKernel = void (*)(bool decode, const NLLSPredictorRun& a, const NLLSPredictorRun* b);

// One channel decoded in a single pass: its residuals read from a padded
// packet (the entropy code's parameters as EntropyDecode takes them) and
// handed straight to the predictor (run.in is not used). pos and history
// are left where decoding stopped.
struct NLLSFusedDecode {
    const UInt8* start;
    UInt64 pos;   // bit position of the first code
    UInt64 limit; // bit position of the packet's end
    UInt32 width; // bits of an escaped value, 1 to 32
    UInt32 initialHistory;
    UInt32 historyMult;
    UInt32 riceLimit; // 1 or more
    UInt32 runMask;
    UInt32 history;
    NLLSPredictorRun run;
};

// k of a value's code (before the Rice limit) for a history below 2^26, by
// history >> 9: the index of the top bit of (history >> 9) + 3. The
// single-pass decoder looks it up instead of scanning for the bit, which
// takes several cycles on some processors.
// The table also holds the leading ones of every 9-bit field (9 for all
// ones), a code's prefix, so that one base address serves both lookups.
constexpr UInt32 kNLLSValueParameterCount = 1u << 17;
struct NLLSValueParameterTable {
    UInt8 leadingOnes[512];
    UInt8 k[kNLLSValueParameterCount];
    // k at most 14, the Rice limit of the format's usual streams.
    UInt8 k14[kNLLSValueParameterCount];
};
extern const NLLSValueParameterTable gNLLSValueParameters;

// 0, or -50 as EntropyDecode answers.
using NLLSFusedDecodeKernel = OSStatus (*)(NLLSFusedDecode& d);

// Each level's namespace holds:
// - RunPredictor, an NLLSPredictorKernel;
// - DecodeChannel, an NLLSFusedDecodeKernel;
// - DecodePairFirst and DecodePairSecond, a channel pair of one order in
//   two passes: the first channel's residual codes alone (into residuals),
//   then the second channel's codes, each of which steps both channels'
//   predictors side by side (at level 6 in 256-bit registers, below it as
//   two 128-bit chains). Both channels must take DecodeChannel's
//   look-ahead loop (history multiplier 40, an initial history up to
//   0xFFFF, a Rice limit of 14 or 17 to 19) and its bounded step
//   (predictors up to 25 bits wide), with more than order + 1 samples.
#define NLLS_DECLARE_LEVEL(ns)                                                                                   \
    namespace ns {                                                                                               \
    void RunPredictor(bool decode, const NLLSPredictorRun& a, const NLLSPredictorRun* b);                       \
    OSStatus DecodeChannel(NLLSFusedDecode& d);                                                                  \
    OSStatus DecodePairFirst(NLLSFusedDecode& a, SInt32* residuals);                                             \
    OSStatus DecodePairSecond(const NLLSFusedDecode& a, const SInt32* residuals, NLLSFusedDecode& b);            \
    }
NLLS_DECLARE_LEVEL(nlls_l4)
NLLS_DECLARE_LEVEL(nlls_l5)
NLLS_DECLARE_LEVEL(nlls_l6)
#undef NLLS_DECLARE_LEVEL

// A level's paired decoder: both passes, or nulls.
struct NLLSPairDecodeKernels {
    OSStatus (*first)(NLLSFusedDecode& a, SInt32* residuals);
    OSStatus (*second)(const NLLSFusedDecode& a, const SInt32* residuals, NLLSFusedDecode& b);
};

// The kernel of a CPU level (0-6): null below level 4, where the scalar
// loop runs.
NLLSPredictorKernel NLLSPredictorKernelForLevel(int level);
// The single-pass channel decoder of a CPU level: null below level 4.
NLLSFusedDecodeKernel NLLSFusedDecodeKernelForLevel(int level);
// The paired decoder of a CPU level: nulls below level 4.
NLLSPairDecodeKernels NLLSPairDecodeKernelsForLevel(int level);
