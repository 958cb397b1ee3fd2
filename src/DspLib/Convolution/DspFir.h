// FIR filters of float (and complex float) samples: the filter state, its
// create and free operations, the filter bodies of the single-rate and
// multi-rate kinds, their direct, polyphase and complex kernels and the
// overlap-safe moves that carry the delay line from call to call.
//
// Copies by level: _L0, _L1, _L3 (levels 2 and 3), _L4, _L5, _L6; free has
// three copies (L0 for levels 0, 1 and 4, L3, L5 for levels 5 and 6). The
// entries check their arguments; the kernels and moves below them check
// nothing.
#pragma once

#include <cstdint>

#include "DspLib/Core/DspTypes.h"
#include "DspLib/FFTSingle/DspFftSpec.h"

// Kind tags, four characters with the first in the most significant byte.
enum : uint32_t {
    kDspTagFirSingleRate = 0x46493031,  // 'FI01': built by dspFirCreate_f32
    kDspTagFirMultiRate = 0x46493033,   // 'FI03': polyphase resampler with a delay line
    kDspTagFirFI33 = 0x46493333,        // 'FI33': block FIR reading ahead, no state
    kDspTagFirFI34 = 0x46493334,        // 'FI34': rational resampler reading ahead, no state
};

// Computation modes of an FI03 state.
enum : int32_t {
    kDspFirModeGrouped = 1,    // four outputs of a group share a window, each its own taps
    kDspFirModeStrided = 2,    // one tap set, windows a fixed stride apart
    kDspFirModePerOutput = 3,  // every output of a cycle its own window start and taps
};

// The state of one FIR filter: this record at the head of one 64-byte
// aligned block that also holds every area it points to.
struct DspFirState_f32 {
    uint32_t tag;
    float* taps;                // row 0: the taps reversed; then the level's long-filter arrangement
    float* delayLine;           // history (oldest first) from delayOffset, then room for new input
    int32_t tapsLen;
    int32_t upFactor;           // FI03, FI34: outputs per period (L)
    int32_t delayCapacity;      // new inputs appended behind the history in one pass
    int32_t downFactor;         // FI03, FI34: inputs per period (M)
    int32_t leadInOutputs;      // FI03: outputs computed from the delay line before the input
    DspFftRealSpec_f32* fftSpec;
    float* tapsSpectrum;        // packed spectrum of the zero-padded taps
    int32_t fftLen;             // N, or -1 without an FFT part
    int32_t delayOffset;
    int32_t* phaseSteps;        // FI03: window offsets or increments by mode
    float* tapsWide;            // each tap repeated 4 (levels 1-4) or 8 (levels 5, 6) times; FI03 tap sets
    int32_t tapsPerPhase;       // FI03 mode 1: taps per group
    int32_t mode;               // FI03: 1, 2 or 3
    int32_t historyLen;         // history samples kept
    float* fftBlock;            // N floats of FFT scratch
    uint8_t* fftWorkBuffer;     // work buffer of the real FFT, or null
    float* chunkBuffer;         // in-place scratch: 4096 floats (levels 0-4), 4224 (levels 5, 6)
    uint32_t owned;             // 1: free releases the FFT set-up and the block
    int32_t inputTime;          // FI34: time of the first input on the fine grid
    int32_t outputTime;         // FI34: time of the first output on the fine grid
};

// The record's share of the block: its size rounded up to 64 bytes.
constexpr int64_t kDspFirRecordBytes = (int64_t(sizeof(DspFirState_f32)) + 63) & ~int64_t(63);

extern "C" {

#define TVX_FIR_DECLARE_LEVEL(L)                                                                            \
    DspStatus dspFirCreate_f32_##L(DspFirState_f32** state, const float* taps, int32_t tapsLen,             \
                                   const float* initialDelay);                                               \
    DspStatus dspFirCreateTagged_f32_##L(DspFirState_f32** state, const float* taps, int32_t tapsLen,       \
                                         const float* initialDelay);                                         \
    DspStatus dspFirFilterInPlace_f32_##L(float* srcDst, int32_t len, DspFirState_f32* state);              \
    DspStatus dspFirFilter_f32_##L(const float* src, float* dst, int32_t len, DspFirState_f32* state);      \
    DspStatus dspFirFilterFft_f32_##L(DspFirState_f32* state, const float* src, float* dst, int32_t len);   \
    int32_t dspFirMultiRateMode1_f32_##L(DspFirState_f32* state, const float* src, float* dst, int32_t n);  \
    int32_t dspFirMultiRateMode2_f32_##L(DspFirState_f32* state, const float* src, float* dst, int32_t n);  \
    int32_t dspFirMultiRateMode3_f32_##L(DspFirState_f32* state, const float* src, float* dst, int32_t n);
TVX_FIR_DECLARE_LEVEL(L0)
TVX_FIR_DECLARE_LEVEL(L1)
TVX_FIR_DECLARE_LEVEL(L3)
TVX_FIR_DECLARE_LEVEL(L4)
TVX_FIR_DECLARE_LEVEL(L5)
TVX_FIR_DECLARE_LEVEL(L6)
#undef TVX_FIR_DECLARE_LEVEL

DspStatus dspFirFree_f32_L0(DspFirState_f32* state);
DspStatus dspFirFree_f32_L3(DspFirState_f32* state);
DspStatus dspFirFree_f32_L5(DspFirState_f32* state);

// Delay-line moves: len floats, overlap allowed (the memmove result).
// Level 0's is the checked copy over the runtime's memmove.
DspStatus dspCopyChecked_f32_L0(const float* src, float* dst, int32_t len);
#define TVX_FIR_DECLARE_MOVE(L)                                               \
    DspStatus dspMove_f32_##L(const float* src, float* dst, int32_t len);     \
    void dspMoveBytes_##L(const void* src, void* dst, int64_t byteCount);
TVX_FIR_DECLARE_MOVE(L1)
TVX_FIR_DECLARE_MOVE(L3)
TVX_FIR_DECLARE_MOVE(L4)
TVX_FIR_DECLARE_MOVE(L5)
TVX_FIR_DECLARE_MOVE(L6)
#undef TVX_FIR_DECLARE_MOVE
void dspMoveBytesKernel_L5(const void* src, void* dst, int64_t byteCount);

// Direct-form kernels: y[i] = sum_k h[k] x[i + n - 1 - k], i < count.
void dspFirDirectKernel_f32_L1(const float* tapsWide, const float* x, float* y, int32_t count, int32_t n);
void dspFirDirectKernel_f32_L3(const float* taps, const float* x, float* y, int32_t count, int32_t n,
                               int32_t shiftedTaps);
void dspFirDirectKernel_f32_L4(const float* taps, const float* x, float* y, int32_t count, int32_t n,
                               int32_t shiftedTaps);
void dspFirDirectKernel_f32_L5(const float* matrix, const float* x, float* y, int32_t count, int32_t n);
void dspFirDirectKernel_f32_L6(const float* matrix, const float* x, float* y, int32_t count, int32_t n);
void dspFirDirectKernelTail_f32_L5(const float* tapsWide, const float* x, float* y, int32_t count, int32_t n);
void dspFirDirectKernelTail_f32_L6(const float* tapsWide, const float* x, float* y, int32_t count, int32_t n);

// Complex direct-form kernels (levels 1 to 4; 8 floats per tap:
// hr, hr, hr, hr, -hi, hi, -hi, hi).
#define TVX_FIR_DECLARE_COMPLEX_DIRECT(L) \
    void dspFirDirectKernel_c32_##L(const float* taps, const float* x, float* y, int64_t count, int32_t n);
TVX_FIR_DECLARE_COMPLEX_DIRECT(L1)
TVX_FIR_DECLARE_COMPLEX_DIRECT(L3)
TVX_FIR_DECLARE_COMPLEX_DIRECT(L4)
#undef TVX_FIR_DECLARE_COMPLEX_DIRECT

// Polyphase kernels of levels 1 to 6; each returns the position after its
// last group.
#define TVX_FIR_DECLARE_POLYPHASE(L)                                                                       \
    int64_t dspFirPolyphaseKernelMode1_f32_##L(const float* taps, const float* src, float* dst,           \
                                               int64_t count, const int32_t* increments,                  \
                                               const int32_t* wrapEntry, int32_t position,                \
                                               int32_t tapsPerGroup);                                     \
    int64_t dspFirPolyphaseKernelMode2_f32_##L(const float* taps, const float* src, float* dst,           \
                                               int64_t count, int32_t position, int32_t n, int32_t step); \
    int64_t dspFirPolyphaseKernelMode3_f32_##L(const float* taps, const float* src, float* dst,           \
                                               int64_t count, const int32_t* offsets,                     \
                                               const int32_t* wrapEntry, int32_t base, int32_t n);        \
    int64_t dspFirPolyphaseKernel_c32_##L(const float* coefficients, const float* src, float* dst,        \
                                          int64_t count, const int32_t* steps, int32_t phases,            \
                                          int32_t start, int32_t n, int32_t rowStride);
TVX_FIR_DECLARE_POLYPHASE(L1)
TVX_FIR_DECLARE_POLYPHASE(L3)
TVX_FIR_DECLARE_POLYPHASE(L4)
TVX_FIR_DECLARE_POLYPHASE(L5)
TVX_FIR_DECLARE_POLYPHASE(L6)
#undef TVX_FIR_DECLARE_POLYPHASE

}  // extern "C"
