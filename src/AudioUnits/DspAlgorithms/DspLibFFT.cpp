#include "AudioUnits/DspAlgorithms/DspLibFFT.h"

#include <cmath>
#include <cstring>
#include <new>

#include "AudioUnits/DspAlgorithms/DspStridedOperations.h"
#include "AudioUnits/DspAlgorithms/SpectrumKernels.h"
#include "DspLib/DspLib.h"
#include "DspLib/FftSetup/ComplexFftSetup.h"

namespace {

constexpr const char* kName = "DspLibFFT";
constexpr float kLow[DspLibFFT::kParameterCount] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr float kHigh[DspLibFFT::kParameterCount] = {20, 99, 2, 1, 0, 0, 0, 0, 0, 0};
constexpr float kDefaults[DspLibFFT::kParameterCount] = {10, 75, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr float kZero = 0.0f;

} // namespace

DspSplitSpectrum::DspSplitSpectrum(uint32_t length, const float* real, const float* imag)
{
    if (length == 0)
        return;
    mReal = DspAllocateFloats(length);
    mImag = DspAllocateFloats(length);
    if (mReal == nullptr || mImag == nullptr) {
        DspFreeFloats(mReal, length);
        DspFreeFloats(mImag, length);
        mReal = mImag = nullptr;
        return;
    }
    mLength = length;
    if (real != nullptr && imag != nullptr) {
        std::memcpy(mReal, real, size_t(length) * sizeof(float));
        std::memcpy(mImag, imag, size_t(length) * sizeof(float));
    }
}

DspSplitSpectrum::~DspSplitSpectrum()
{
    if (mLength != 0) {
        DspFreeFloats(mReal, mLength);
        DspFreeFloats(mImag, mLength);
    }
    mLength = 0;
}

DspLibFFT::DspLibFFT(uint32_t channels, bool synthesis)
{
    if (channels > kMaxChannels) {
        ReportAs(kName, 104);
        return;
    }
    if (channels == 0) {
        ReportAs(kName, 105);
        return;
    }
    if (!SetChannelCounts(channels, channels)) {
        ReportAs(kName, 106);
        return;
    }
    mSynthesis = synthesis;
    mInitialized = true;
    std::memcpy(mParams, kDefaults, sizeof(mParams));
    ApplyParameters();
}

DspLibFFT::~DspLibFFT() { Release(); }

const char* DspLibFFT::GetClassName() const { return kName; }

void DspLibFFT::SetSampleRate(uint32_t sampleRate) { mSampleRate = sampleRate; }

uint32_t DspLibFFT::GetMeterCount() const { return 0; }

void DspLibFFT::SetParameter(uint32_t id, float value)
{
    if (id >= kParameterCount) {
        Report(184);
        return;
    }
    if (!mInitialized) {
        Report(185);
        return;
    }
    mParams[id] = value;
    ApplyParameters();
}

void DspLibFFT::Release()
{
    const uint32_t n = mFrameSize, channels = mInputChannels;
    if (mSpectra != nullptr) {
        for (uint32_t c = 0; c < channels; ++c)
            delete mSpectra[c];
        DspFree(mSpectra, uint32_t(channels * sizeof(DspSplitSpectrum*)));
        mSpectra = nullptr;
    }
    DspFreeFloats(mInputFrame, uint64_t(n) * channels);
    DspFreeFloats(mOutputFrame, uint64_t(n) * channels);
    DspFreeFloats(mWorkFrame, n);
    DspFreeFloats(mAnalysisWindow, n);
    DspFreeFloats(mSynthesisWindow, n);
    DspFreeFloats(mSineTable, n / 2 + 1);
    mInputFrame = mOutputFrame = mWorkFrame = mAnalysisWindow = mSynthesisWindow = mSineTable = nullptr;
    DestroyFftSetup(mSetup);
    mSetup = nullptr;
    mFrameSize = 0;
    mOrder = 0;
}

bool DspLibFFT::Allocate(uint32_t order)
{
    const uint32_t n = 1u << order, channels = mInputChannels;
    mOrder = order;
    mFrameSize = n; // the sizes Release frees with
    int failure = 0;
    if ((mSetup = CreateComplexFftSetup(order - 1, 0)) == nullptr)
        failure = 228;
    else if ((mAnalysisWindow = DspAllocateFloats(n)) == nullptr)
        failure = 236;
    else if ((mInputFrame = DspAllocateFloats(uint64_t(n) * channels)) == nullptr)
        failure = 239;
    else if ((mWorkFrame = DspAllocateFloats(n)) == nullptr)
        failure = 243;
    else if (mSynthesis && (mSynthesisWindow = DspAllocateFloats(n)) == nullptr)
        failure = 248;
    else if (mSynthesis && (mOutputFrame = DspAllocateFloats(uint64_t(n) * channels)) == nullptr)
        failure = 251;
    else if ((mSpectra = static_cast<DspSplitSpectrum**>(DspAllocate(uint32_t(channels * sizeof(void*))))) ==
             nullptr)
        failure = 257;
    if (failure == 0) {
        for (uint32_t c = 0; c < channels; ++c)
            mSpectra[c] = new (std::nothrow) DspSplitSpectrum(n / 2);
        mFill = 0;
        if ((mSineTable = DspAllocateFloats(n / 2 + 1)) == nullptr)
            failure = 265;
    }
    if (failure != 0) {
        Report(failure);
        Release();
        mInitialized = false;
        return false;
    }
    for (uint32_t k = 0; k <= n / 2; ++k)
        mSineTable[k] = float(std::sin(2.0 * M_PI * double(k) / double(n)));
    return true;
}

void DspLibFFT::ApplyParameters()
{
    DspClampParameters(kLow, kHigh, mParams, kParameterCount);
    const int32_t order = DspTruncateToInt(mParams[0] + 0.5f);
    if (order >= 2 && order <= 20 && (1u << order) != mFrameSize) {
        Release();
        if (!Allocate(uint32_t(order)))
            return;
    }
    if (mFrameSize == 0)
        return;
    const uint32_t n = mFrameSize;
    // At least one new sample per analysis, so that the streaming loop always
    // advances (a hop of 0 would never finish a call).
    int32_t hop = DspTruncateToInt((1.0f - mParams[1] / 100.0f) * float(n) + 0.5f);
    if (hop < 1)
        hop = 1;
    if (uint32_t(hop) > n)
        hop = int32_t(n);
    mHop = uint32_t(hop);
    // A shorter hop with samples gathered beyond it analyses at once.
    if (mFill > mHop)
        mFill = mHop;
    switch (DspTruncateToInt(mParams[2] + 0.5f)) {
    case 0:
        for (uint32_t i = 0; i < n; ++i) {
            mAnalysisWindow[i] = 0.5f / float(n);
            if (mSynthesis)
                mSynthesisWindow[i] = 0.5f / float(n);
        }
        break;
    case 1: {
        for (uint32_t i = 0; i < n; ++i)
            mAnalysisWindow[i] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n - 1)));
        float sum = 0.0f;
        for (uint32_t i = 0; i < n; ++i)
            sum += mAnalysisWindow[i];
        const float norm = float(n) / sum;
        const float analysisScale = 0.5f / float(n);
        const float synthesisScale = float(mHop) / float(n + 1) / 1.5f;
        for (uint32_t i = 0; i < n; ++i) {
            const float h = mAnalysisWindow[i];
            if (mSynthesis)
                mSynthesisWindow[i] = h * norm * synthesisScale;
            mAnalysisWindow[i] = h * norm * analysisScale;
        }
        break;
    }
    case 2:
        for (uint32_t i = 0; i < n; ++i) {
            mAnalysisWindow[i] = 0.5f;
            if (mSynthesis)
                mSynthesisWindow[i] = 0.5f;
        }
        break;
    default: // a NaN parameter: the windows stay
        break;
    }
    mAnalyzeEveryCall = DspTruncateToInt(mParams[3] + 0.5f) == 1 ? 1 : 0;
}

void DspLibFFT::Reset()
{
    mFill = 0;
    mCallOffset = 0;
    mSynthesisPending = false;
    if (mInputFrame != nullptr)
        std::memset(mInputFrame, 0, size_t(mFrameSize) * mInputChannels * sizeof(float));
    if (mOutputFrame != nullptr)
        std::memset(mOutputFrame, 0, size_t(mFrameSize) * mInputChannels * sizeof(float));
}

DspSplitSpectrum* DspLibFFT::GetSpectrum(uint32_t channel)
{
    if (mSpectra == nullptr) {
        Report(632);
        return nullptr;
    }
    if (channel >= mInputChannels) {
        Report(633);
        return nullptr;
    }
    return mSpectra[channel];
}

// The packed real transform over an N/2-point complex FFT of the sample
// pairs: afterwards the holder holds 2 X[k] (DC in mReal[0], Nyquist in
// mImag[0]).
void DspPackedRealForward(float* re, float* im, const ComplexFftSetup* setup, const float* sineTable, uint32_t n)
{
    dspFftForwardSplitInPlace_f32(re, im, setup->spec, setup->work);
    const float r0 = re[0], i0 = im[0];
    re[0] = 2.0f * (r0 + i0);
    im[0] = 2.0f * (r0 - i0);
    CurrentSpectrumKernels().packedForwardPost(re, im, sineTable, n);
}

bool DspPackedRealForwardPolar(float* re, float* im, const ComplexFftSetup* setup, const float* sineTable,
                               uint32_t n, float* phases, float* mag, float scale)
{
    dspFftForwardSplitInPlace_f32(re, im, setup->spec, setup->work);
    const float r0 = re[0], i0 = im[0];
    re[0] = 2.0f * (r0 + i0);
    im[0] = 2.0f * (r0 - i0);
    return CurrentSpectrumKernels().packedForwardPolar(re, im, sineTable, n, phases, mag, scale);
}

void DspPackedRealInverse(float* re, float* im, const ComplexFftSetup* setup, const float* sineTable, uint32_t n)
{
    const float dc = re[0], nyquist = im[0];
    re[0] = dc + nyquist;
    im[0] = dc - nyquist;
    CurrentSpectrumKernels().packedInversePre(re, im, sineTable, n);
    dspFftInverseSplitInPlace_f32(re, im, setup->spec, setup->work);
}

void DspLibFFT::ForwardReal(DspSplitSpectrum& spectrum)
{
    DspPackedRealForward(spectrum.mReal, spectrum.mImag, mSetup, mSineTable, mFrameSize);
}

// The inverse of ForwardReal without its scale: a holder of Y gives the
// sample pairs of N times the inverse DFT of Y.
void DspLibFFT::InverseReal(DspSplitSpectrum& spectrum)
{
    DspPackedRealInverse(spectrum.mReal, spectrum.mImag, mSetup, mSineTable, mFrameSize);
}

void DspLibFFT::Analyze()
{
    const uint32_t n = mFrameSize, channels = mInputChannels;
    for (uint32_t c = 0; c < channels; ++c) {
        DspSplitSpectrum* spectrum = mSpectra[c];
        if (spectrum == nullptr || spectrum->mLength != n / 2)
            continue;
        DspStrided::VectorMultiply(mInputFrame + c, int32_t(channels), mAnalysisWindow, 1, mWorkFrame, 1, n);
        InterleavedToSplitComplex(mWorkFrame, 2, SplitComplex{spectrum->mReal, spectrum->mImag}, 1, n / 2);
        ForwardReal(*spectrum);
    }
}

void DspLibFFT::Synthesize()
{
    if (!mSynthesis) {
        Report(532);
        return;
    }
    if (!mInitialized) {
        Report(533);
        return;
    }
    const uint32_t n = mFrameSize, channels = mInputChannels, hop = mHop;
    std::memmove(mOutputFrame, mOutputFrame + size_t(hop) * channels, size_t(n - hop) * channels * sizeof(float));
    std::memset(mOutputFrame + size_t(n - hop) * channels, 0, size_t(hop) * channels * sizeof(float));
    for (uint32_t c = 0; c < channels; ++c) {
        DspSplitSpectrum* spectrum = mSpectra[c];
        if (spectrum == nullptr || spectrum->mLength != n / 2)
            continue;
        InverseReal(*spectrum);
        SplitToInterleavedComplex(SplitComplex{spectrum->mReal, spectrum->mImag}, 1, mWorkFrame, 2, n / 2);
        dspMul_f32(mWorkFrame, mSynthesisWindow, mWorkFrame, int32_t(n));
        DspStrided::VectorAdd(mWorkFrame, 1, mOutputFrame + c, int32_t(channels), mOutputFrame + c,
                              int32_t(channels), n);
    }
}

uint32_t DspLibFFT::Step(const float* const* planarIn, float* const* planarOut, const float* interleavedIn,
                         float* interleavedOut, uint32_t frames)
{
    if (mSynthesisPending) {
        Synthesize();
        mSynthesisPending = false;
    }
    const uint32_t n = mFrameSize, channels = mInputChannels;
    const uint32_t room = mHop - mFill;
    const uint32_t take = frames < room ? frames : room;
    std::memmove(mInputFrame, mInputFrame + size_t(take) * channels, size_t(n - take) * channels * sizeof(float));
    float* newest = mInputFrame + size_t(n - take) * channels;
    if (planarIn != nullptr) {
        for (uint32_t c = 0; c < channels; ++c)
            if (planarIn[c] != nullptr)
                DspStrided::ScalarAdd(planarIn[c] + mCallOffset, 1, &kZero, newest + c, int32_t(channels), take);
    } else if (interleavedIn != nullptr) {
        std::memcpy(newest, interleavedIn + size_t(mCallOffset) * channels, size_t(take) * channels * sizeof(float));
    }
    if (mSynthesis) {
        const float* front = mOutputFrame + size_t(mFill) * channels;
        if (planarOut != nullptr) {
            for (uint32_t c = 0; c < channels; ++c)
                if (planarOut[c] != nullptr)
                    DspStrided::ScalarAdd(front + c, int32_t(channels), &kZero, planarOut[c] + mCallOffset, 1, take);
        } else if (interleavedOut != nullptr) {
            std::memcpy(interleavedOut + size_t(mCallOffset) * channels, front, size_t(take) * channels * sizeof(float));
        }
    }
    mCallOffset += take;
    mFill += take;
    if (take == frames)
        mCallOffset = 0;
    if (mFill < mHop && mAnalyzeEveryCall != 1)
        return take;
    mSynthesisPending = mSynthesis;
    mFill = 0;
    Analyze();
    return take;
}

uint32_t DspLibFFT::ProcessStep(float* const* in, float* const* out, uint32_t frames)
{
    if (!mInitialized) {
        if (!mReportedUninitialized)
            Report(413);
        mReportedUninitialized = true;
        return frames;
    }
    return Step(in, out, nullptr, nullptr, frames);
}

uint32_t DspLibFFT::ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames)
{
    if (!mInitialized) {
        if (!mReportedUninitialized)
            Report(413);
        mReportedUninitialized = true;
        return frames;
    }
    for (uint32_t done = 0; done < frames;)
        done += Step(in, out, nullptr, nullptr, frames - done);
    return frames;
}

uint32_t DspLibFFT::ProcessInterleavedBlock(const float* in, float* out, uint32_t frames)
{
    if (!mInitialized) {
        if (!mReportedUninitialized)
            Report(340);
        mReportedUninitialized = true;
        return frames;
    }
    for (uint32_t done = 0; done < frames;)
        done += Step(nullptr, nullptr, in, out, frames - done);
    return frames;
}
