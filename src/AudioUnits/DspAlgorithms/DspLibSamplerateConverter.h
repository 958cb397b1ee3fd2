// An integer-factor resampler: down by M (every M-th sample, optionally after
// a polyphase FIR) or up by M (each input on every M-th output, optionally
// interpolated by a polyphase FIR). An up-converter built with a partner
// down-converter produces per call as many frames as the partner last took
// in, so that a down, process, up chain returns the block length it was given.
#pragma once

#include <cstdint>

#include "AudioUnits/DspAlgorithms/DspAlgorithms.h"

class DspLibSamplerateConverter : public DspAlgorithms {
public:
    static constexpr uint32_t kMaxChannels = 64;

    // direction 1: up; any other value: down.
    DspLibSamplerateConverter(uint32_t direction, uint32_t channels);
    // An up-converter paired with partner (not owned); channels 0 takes the
    // partner's channel counts.
    DspLibSamplerateConverter(DspLibSamplerateConverter* partner, uint32_t channels);
    ~DspLibSamplerateConverter() override;

    // factor M >= 1, maxFrames the largest input block; coefficients null or
    // count 0 for no filter.
    void Configure(const float* coefficients, uint32_t count, uint32_t factor, uint32_t maxFrames);

    const char* GetClassName() const override;
    void SetSampleRate(uint32_t sampleRate) override;
    void Reset() override;
    uint32_t ProcessNonInterleaved(float* const* in, float* const* out, uint32_t frames) override;
    uint32_t ProcessInterleaved(const float* in, float* out, uint32_t frames) override;
    uint32_t ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames) override;
    uint32_t ProcessInterleavedBlock(const float* in, float* out, uint32_t frames) override;
    uint32_t GetMeterCount() const override;
    uint32_t GetOutputFrameCount(uint32_t inputFrames) const override;

    bool IsInitialized() const { return mInitialized; }
    bool IsUp() const { return mDirection == 1; }
    uint32_t GetFactor() const { return mFactor; }
    uint32_t GetPhaseTaps() const { return mPhaseTaps; }
    uint32_t GetLastInputFrames() const { return mLastInputFrames; }

private:
    void Release();
    // One call over every channel; channel c's samples are at base[c] + i * stride.
    uint32_t Process(const float* const* in, int32_t inStride, float* const* out, int32_t outStride,
                     uint32_t frames, bool interleaved);
    uint32_t Down(const float* const* in, int32_t inStride, float* const* out, int32_t outStride, uint32_t frames,
                  bool interleaved);
    uint32_t Up(const float* const* in, int32_t inStride, float* const* out, int32_t outStride, uint32_t frames,
                bool interleaved);

    DspLibSamplerateConverter* mPartner = nullptr;
    uint32_t mLastInputFrames = 0;
    bool mInitialized = false;
    uint32_t mDirection = 0;
    uint32_t mFactor = 1;
    uint32_t mPhase = 0;
    float* mScratch = nullptr;
    uint32_t mScratchFrames = 0;
    float* mPhaseCoefficients = nullptr; // phase j: P taps, then the same P reversed
    uint32_t mCoefficientCount = 0;
    uint32_t mPhaseTaps = 0;
    float* mHistory = nullptr;
    uint64_t mHistorySize = 0;
    uint32_t mPhaseHistoryFrames = 0;
    // Up with a filter: the input index, relative to the first input of the
    // next call, of the input that the next call's first output starts from.
    int64_t mUpInputLag = 0;
};
