// Status codes, CPU levels and the process-wide level of the DSP library.
#pragma once

#include <cstdint>

typedef int32_t DspStatus;
typedef int32_t DspCpuLevel;
typedef int32_t DspCpuType;

enum : DspStatus {
    kDspOk = 0,
    kDspErrBadArgument = -5,
    kDspErrBadLength = -6,
    kDspErrNullPointer = -8,
    kDspErrNoMemory = -9,
    kDspErrZeroCoefficient = -10,
    kDspErrBadFftOrder = -15,
    kDspErrBadFftFlag = -16,
    kDspErrTagMismatch = -17,
    kDspErrThresholdOrder = -18,
    kDspErrBadBiquadCount = -25,
    kDspErrBadTapsLength = -26,
    kDspErrBadChannelCount = -53,
    kDspWarnMisaligned = 2,
    kDspWarnDivideByZero = 6,
    kDspWarnSingularity = 18,
    kDspWarnDomain = 19,
    kDspWarnNotGenuineIntel = 20,
    kDspErrBadCpuType = 21,
    kDspErrCpuNotSupported = 36,
    kDspErrCacheSizeUnknown = 37,
};

constexpr int kDspLevelCount = 7;

// The CPU level every dispatch stub reads on every call; 0 at load. Written
// only by the level selection (DspCpu.h), always in one 32-bit store.
// gDspLibraryState is -1 until the start-up has run, then 101 (callers take
// their vector paths) or 0 (their plain paths).
extern "C" {
extern int32_t gDspCpuLevel;
extern int32_t gDspLibraryState;
}
