// A multichannel FIR filter: every channel is filtered with one set of taps,
// each channel keeping the input history the next block needs, so that
// consecutive blocks filter as one continuous signal.
#pragma once

#include <cstdint>

#include "AudioUnits/DspAlgorithms/DspAlgorithms.h"

class DspLibFIR : public DspAlgorithms {
public:
    static constexpr uint32_t kMaxTaps = 1000000;

    // interleavedScratch: allocate the one-channel scratch that the
    // interleaved kernel needs. Coefficients may be null (loaded later).
    DspLibFIR(uint32_t channels, const float* coefficients, uint32_t count, bool interleavedScratch);
    ~DspLibFIR() override;

    const char* GetClassName() const override;
    void SetSampleRate(uint32_t sampleRate) override;
    void Reset() override;
    uint32_t ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames) override;
    uint32_t ProcessInterleavedBlock(const float* in, float* out, uint32_t frames) override;
    uint32_t GetMeterCount() const override;

    // Loads count taps, padded with zeros to L, the next multiple of 4; a
    // different L reallocates (and zeroes) the history, an equal L keeps it
    // unless reset is asked.
    void SetCoefficients(const float* coefficients, uint32_t count, bool reset);

    bool IsInitialized() const { return mInitialized; }
    uint32_t GetTapCount() const { return mTapCount; }
    const float* GetCoefficients() const { return mCoefficients; }

private:
    void Release();
    // Filters one channel's block through its history region H.
    void FilterChannel(float* history, const float* in, float* out, uint32_t frames);

    bool mInitialized = false;
    float* mCoefficients = nullptr;
    uint32_t mTapCount = 0;
    float* mHistory = nullptr;
    uint32_t mHistorySize = 0;
    float* mScratch = nullptr;
    // The taps in reverse order, kept with them: the correlation form of
    // the filter reads them so.
    float* mReversed = nullptr;
};
