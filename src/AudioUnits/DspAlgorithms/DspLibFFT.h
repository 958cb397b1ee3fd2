// The short-time spectrum frame: a sliding frame of N = 2^order samples per
// channel is windowed and transformed each time a hop of new samples has
// arrived; with synthesis, each analysed (and possibly modified) spectrum is
// transformed back, windowed and overlap-added into an output stream that
// leaves N samples after its input.
//
// Parameters: 0 frame order (2-20, default 10), 1 overlap in percent (0-99,
// 75), 2 window (0 rectangular 0.5/N, 1 Hann, 2 constant 0.5), 3 analyse on
// every pass of the streaming loop (0/1); 4-9 unused.
#pragma once

#include <cstdint>

#include "AudioUnits/DspAlgorithms/DspAlgorithms.h"

struct ComplexFftSetup;

// The n-point real transform over the n/2-point split FFT of setup, on n/2
// pairs of samples (even samples in re, odd in im) and the packed spectrum
// (re[0] = DC, im[0] = Nyquist): the forward gives twice the DFT, the
// inverse n times the inverse DFT. sineTable[k] = sin(2 pi k / n), k <= n/2.
void DspPackedRealForward(float* re, float* im, const ComplexFftSetup* setup, const float* sineTable, uint32_t n);
void DspPackedRealInverse(float* re, float* im, const ComplexFftSetup* setup, const float* sineTable, uint32_t n);
// The forward transform's phases (in cycles) and magnitudes (times scale)
// straight from the FFT, as SpectrumKernels::polar would give them from
// DspPackedRealForward's spectrum: re[0] and im[0] receive the packed DC
// and Nyquist, the other bins of re and im are left as the FFT wrote them.
// True when a phase or magnitude is not finite.
bool DspPackedRealForwardPolar(float* re, float* im, const ComplexFftSetup* setup, const float* sineTable,
                               uint32_t n, float* phases, float* mag, float scale);

// One channel's packed spectrum: mReal[0] = DC, mImag[0] = Nyquist, then
// bins 1 to mLength - 1.
class DspSplitSpectrum {
public:
    // A holder of length pairs, copied from the arrays when both are given,
    // else zeroed. A holder whose arrays cannot be allocated has length 0.
    explicit DspSplitSpectrum(uint32_t length, const float* real = nullptr, const float* imag = nullptr);
    ~DspSplitSpectrum();
    DspSplitSpectrum(const DspSplitSpectrum&) = delete;
    DspSplitSpectrum& operator=(const DspSplitSpectrum&) = delete;

    float* mReal = nullptr;
    float* mImag = nullptr;
    uint32_t mLength = 0;
};

class DspLibFFT : public DspAlgorithms {
public:
    static constexpr uint32_t kParameterCount = 10;
    static constexpr uint32_t kMaxChannels = 64;

    DspLibFFT(uint32_t channels, bool synthesis);
    ~DspLibFFT() override;

    const char* GetClassName() const override;
    void SetSampleRate(uint32_t sampleRate) override;
    void Reset() override;
    uint32_t ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames) override;
    uint32_t ProcessInterleavedBlock(const float* in, float* out, uint32_t frames) override;
    uint32_t GetMeterCount() const override;
    void SetParameter(uint32_t id, float value) override;

    // One pass of the planar streaming loop over the rest of a call (frames
    // left, buffers as the call received them); returns the frames taken.
    uint32_t ProcessStep(float* const* in, float* const* out, uint32_t frames);
    // Overlap-adds the inverse transform of every holder into the output frame.
    void Synthesize();
    DspSplitSpectrum* GetSpectrum(uint32_t channel);

    bool IsInitialized() const { return mInitialized; }
    uint32_t GetFrameSize() const { return mFrameSize; }
    uint32_t GetHop() const { return mHop; }
    const float* GetAnalysisWindow() const { return mAnalysisWindow; }
    const float* GetSynthesisWindow() const { return mSynthesisWindow; }

private:
    void ApplyParameters();
    bool Allocate(uint32_t order);
    void Release();
    void Analyze();
    uint32_t Step(const float* const* planarIn, float* const* planarOut, const float* interleavedIn,
                  float* interleavedOut, uint32_t frames);
    void ForwardReal(DspSplitSpectrum& spectrum);
    void InverseReal(DspSplitSpectrum& spectrum);

    bool mInitialized = false;
    bool mSynthesis = false;
    uint32_t mAnalyzeEveryCall = 0;
    float mParams[kParameterCount] = {};
    uint32_t mOrder = 0;
    uint32_t mFrameSize = 0;
    uint32_t mHop = 0;
    uint32_t mFill = 0;
    uint32_t mCallOffset = 0;
    bool mSynthesisPending = false;
    ComplexFftSetup* mSetup = nullptr;
    float* mInputFrame = nullptr;
    float* mWorkFrame = nullptr;
    float* mOutputFrame = nullptr;
    float* mAnalysisWindow = nullptr;
    float* mSynthesisWindow = nullptr;
    DspSplitSpectrum** mSpectra = nullptr;
    // sin(2 pi k / N) for k = 0 .. N/2: the twiddles of the real transforms.
    float* mSineTable = nullptr;
    bool mReportedUninitialized = false;
};
