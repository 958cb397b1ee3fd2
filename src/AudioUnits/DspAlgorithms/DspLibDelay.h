// A multichannel delay: whole samples through a ring, and with the
// fractional switch on the remainder through a short FIR whose taps are
// designed from the fractional part (a windowed band-limited delay).
//
// Parameters: 0 delay in samples (0 - 1 000 000), 1 fractional switch (on
// above 0.5), 2 fractional filter order (4 - 128, default 8).
#pragma once

#include <cstdint>

#include "AudioUnits/DspAlgorithms/DspAlgorithms.h"

class DspLibFIR;

class DspLibDelay : public DspAlgorithms {
public:
    static constexpr uint32_t kParameterCount = 3;

    explicit DspLibDelay(uint32_t channels);
    ~DspLibDelay() override;

    const char* GetClassName() const override;
    void SetSampleRate(uint32_t sampleRate) override;
    void Reset() override;
    uint32_t ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames) override;
    uint32_t ProcessInterleavedBlock(const float* in, float* out, uint32_t frames) override;
    uint32_t GetMeterCount() const override;
    void SetParameter(uint32_t id, float value) override;

    bool IsInitialized() const { return mInitialized; }
    uint32_t GetDelayFrames() const { return mDelayFrames; }
    const DspLibFIR* GetFractionalFilter() const { return mFractionalFilter; }
    // The last design's filter length L, frame size N and bulk delay B.
    uint32_t GetDesignLength() const { return mDesignLength; }
    uint32_t GetDesignFrameSize() const { return mDesignFrameSize; }
    int32_t GetDesignBulkDelay() const { return mDesignBulkDelay; }

private:
    void ApplyParameters();
    // Designs the filter for delay d rounded to n; returns the whole-sample
    // delay left for the ring, or -1 when the object had to give up.
    int64_t DesignFractionalFilter(float d, int32_t n);
    void ReleaseAll();
    bool SwitchOn() const { return mParams[1] > 0.5f; }

    bool mInitialized = false;
    float mParams[kParameterCount] = {0.0f, 0.0f, 8.0f};
    uint32_t mDelayFrames = 0;
    float* mRing = nullptr;
    uint32_t mWritePosition = 0;
    uint32_t mReadPosition = 0;
    uint32_t mRingFrames = 0;
    DspLibFIR* mFractionalFilter = nullptr;
    uint32_t mDesignLength = 0;
    uint32_t mDesignFrameSize = 0;
    int32_t mDesignBulkDelay = 0;
};
