// The resampler's interpolation filters: Kaiser-windowed sinc prototypes,
// optionally turned minimum phase, laid out as phases + 1 rows of taps
// coefficients, and the process-wide caches that share them between
// resamplers (fixed filters by parameters, variable-rate sets by quality).
#pragma once

#include <Tonivex/TonivexBase.h>

#include "Utility/OvMemory.h"

#include <new>
#include <vector>

class OvMutex;

// Coefficient storage on 64-byte boundaries: with rows of a multiple of 16
// taps every row then starts a cache line, so that the kernels' eight-wide
// loads of a row never straddle two.
template <typename T>
using ResamplerCoefficientAllocator = OvAlignedAllocator<T, 64>;

struct ResamplerFilter {
    std::vector<float, ResamplerCoefficientAllocator<float>> mCoefficients; // (phases + 1) x taps, row-major
    UInt32 mReferenceCount = 0;       // holders in the fixed-filter cache
    UInt32 mTaps = 0;                 // a multiple of 16
    UInt32 mPhases = 0;
    UInt32 mPrimingLength = 0; // row start to the centre of energy, in input frames
    Float64 mAttenuation = 0.0;
    Float64 mCutoff = 0.0; // fraction of the input Nyquist frequency
    bool mMinimumPhase = false;

    const float* Row(UInt32 p) const { return mCoefficients.data() + static_cast<size_t>(p) * mTaps; }

    // Fills the coefficients and the priming length from taps, phases,
    // attenuation, cut-off and the minimum-phase flag; the coefficient array
    // is allocated here.
    static void Build(ResamplerFilter& filter);
};

constexpr UInt32 kResamplerVariableRateSteps = 36;

// Taps, stop-band attenuation (dB) and cut-off of a fixed-rate filter.
void ChooseResamplerFilterParameters(UInt32 algorithm, SInt32 quality, Float64 ratio, UInt32& taps,
                                     Float64& attenuation, Float64& cutoff);

// The prototype of phases x taps + 1 points (the last one 0) and its
// priming length; what Build lays out into rows.
void DesignResamplerPrototype(UInt32 taps, UInt32 phases, Float64 cutoff, Float64 attenuation, bool minimumPhase,
                              std::vector<float>& prototype, UInt32& primingLength);

// Cached Kaiser window of length + 1 points (index 0 is 0); call with the
// resampler lock held. Windows are kept until the process ends.
const std::vector<float>& KaiserWindow(UInt32 length, Float64 attenuation);
Float64 KaiserBeta(Float64 attenuation);
Float64 BesselI0(Float64 x);
// Turns count points of a linear-phase prototype minimum phase (in place).
void MakeMinimumPhase(UInt32 count, float* prototype);

// Strided double vector operations of the minimum-phase conversion; unit
// strides run the DSP library's operations.
void VectorMagnitude(const double* re, UInt32 reStride, const double* im, UInt32 imStride, double* dst,
                     UInt32 dstStride, UInt32 count);
void VectorMaximum(const double* a, UInt32 aStride, const double* b, UInt32 bStride, double* dst, UInt32 dstStride,
                   UInt32 count);
void VectorMultiply(const double* a, UInt32 aStride, const double* b, UInt32 bStride, double* dst, UInt32 dstStride,
                    UInt32 count);
void VectorNegate(const double* a, UInt32 aStride, double* dst, UInt32 dstStride, UInt32 count);
void VectorScale(const double* a, UInt32 aStride, double c, double* dst, UInt32 dstStride, UInt32 count);

// The global resampler lock ("sResamplerInitMutex").
OvMutex& ResamplerInitMutex();

// Fixed-filter cache: the shared filter for the parameters with one more
// reference, and the release of one reference (the last frees it).
ResamplerFilter* AcquireFixedResamplerFilter(Float64 cutoff, Float64 attenuation, UInt32 taps, UInt32 phases,
                                             bool minimumPhase);
void ReleaseFixedResamplerFilter(ResamplerFilter* filter);
size_t FixedResamplerFilterCount();

// Variable-rate sets: quality slot (0 to 3), reference counting per slot,
// the step (0 to 35) a rate uses and the slot's filter for a step (null
// while the slot is not acquired).
UInt32 ResamplerQualitySlot(SInt32 quality);
void AcquireVariableRateFilters(SInt32 quality);
void ReleaseVariableRateFilters(SInt32 quality);
SInt32 VariableRateFilterCount(SInt32 quality);
UInt32 VariableRateStepForRate(Float64 rate);
const ResamplerFilter* VariableRateFilter(SInt32 quality, UInt32 step);
