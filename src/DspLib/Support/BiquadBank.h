// A set of per-channel biquad cascades over the DSP library's IIR states,
// with planar and strided (interleaved) processing.
//
// A stage whose numerator starts with zeros is loaded shifted (b1, b2, 0 or
// b2, 0, 0) and its channel delayed by the shift, since the library's states
// need a non-zero b0; a stage with an all-zero numerator makes its channel
// silent. Reloading the coefficients keeps every channel's delay line, so a
// coefficient change continues the filter instead of restarting it.
#pragma once

#include <cstdint>
#include <vector>

#include "Utility/OvMemory.h"

struct DspIirState;

struct BiquadChannelState {
    DspIirState* state = nullptr;
    uint8_t* stateBuffer = nullptr;       // from dspMalloc_u8, owned
    std::vector<float> coefficients;      // 6 per biquad: b0, b1, b2, a0, a1, a2
    std::vector<float> libraryTaps;       // the taps the state is built from (numerators shifted)
    std::vector<float> delayLine;         // 2 per biquad, kept across reloads
    uint32_t delay = 0;                   // samples added by shifted numerators
    bool silent = false;                  // some stage has an all-zero numerator
    std::vector<float> delayHistory;      // the last 2 x biquads samples before the delay
    std::vector<float> delayScratch;      // the same size, for the in-place delay
};

struct BiquadBank {
    std::vector<BiquadChannelState> channels;
    uint32_t biquadCount = 0;
    uint32_t stateSize = 0;
    OvAlignedVector<float> work; // the two contiguous temporaries every channel passes through
};

// Frames per pass through the temporaries.
constexpr uint32_t kBiquadBankChunk = 256;

// coefficients: doubles laid out as (biquad x channelCount + channel) x 5 values
// b0, b1, b2, a1, a2. Null when the library refuses the biquad count (below 1)
// or memory runs out.
BiquadBank* CreateBiquadBank(const double* coefficients, uint32_t biquadCount, int32_t channelCount);
// Loads biquads [firstBiquad, +biquadCount) of channels [firstChannel,
// +channelCount) from sets (b x channelCount + c) of the table (which always
// starts at set 0). Out-of-range biquads or channels are not touched.
void SetBiquadBankCoefficients(BiquadBank* bank, const double* coefficients, int32_t firstBiquad,
                               int32_t firstChannel, int32_t biquadCount, int32_t channelCount);
// Clears every channel's delay line and delay history; the taps stay.
void ResetBiquadBank(BiquadBank* bank);
void DestroyBiquadBank(BiquadBank* bank);
// Filters channel i from sources[i] into destinations[i]. With either stride
// 1 the data are planar; otherwise every channel is read and written with
// its own stride (interleaved frames: pointers to the first sample of each
// channel and the channel count as stride), through temporaries.
void BiquadBankProcess(BiquadBank* bank, const float* const* sources, int32_t sourceStride,
                       float* const* destinations, int32_t destinationStride, uint32_t frameCount);
