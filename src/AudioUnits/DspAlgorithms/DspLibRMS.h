// A weighted power detector: up to 8 input channels become one output that
// follows the channel-weighted power of the input: an exponential mean
// square (mode 0), a sliding mean square (mode 1) or the sliding mean of the
// weighted signal (mode 2). The output is a power, plus 1e-10.
//
// Parameters: 0 mode (0-2, truncated), 1 time constant or window in ms
// (0.1 - 100 000, default 400), 2 sample rate (1 - 192 000, default 44 100).
#pragma once

#include <cstdint>

#include "AudioUnits/DspAlgorithms/DspAlgorithms.h"

class DspLibRMS : public DspAlgorithms {
public:
    static constexpr uint32_t kParameterCount = 3;
    static constexpr uint32_t kMaxInputs = 8;

    explicit DspLibRMS(uint32_t channels);
    ~DspLibRMS() override;

    const char* GetClassName() const override;
    void SetSampleRate(uint32_t sampleRate) override;
    uint32_t GetSampleRate() const override;
    void Reset() override;
    uint32_t ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames) override;
    uint32_t ProcessInterleavedBlock(const float* in, float* out, uint32_t frames) override;
    uint32_t GetMeterCount() const override;
    void SetParameter(uint32_t id, float value) override;

    // Sets all three parameters at once.
    void ApplyParameters(const float values[kParameterCount]);

    bool IsInitialized() const { return mInitialized; }
    float GetCoefficient() const { return mCoefficient; }
    uint32_t GetWindowFrames() const { return mWindowFrames; }

private:
    void Apply();
    void ReleaseWindow();
    // One frame of input (channel c at x[c * step]); returns the output.
    bool Kernel(const float* x, uint32_t step, float& out);

    bool mInitialized = false;
    float mParams[kParameterCount] = {0.0f, 400.0f, 44100.0f};
    float mCoefficient = 0.0f;
    float mOneMinusCoefficient = 0.0f;
    float mChannelGains[kMaxInputs] = {};
    int32_t mMode = 0;
    float* mWindow = nullptr;
    float* mChannelState = nullptr;
    uint32_t mWindowFrames = 0;
    double mWindowSum = 0.0;
    float* mWindowCursor = nullptr;
    float* mWindowEnd = nullptr;
    float mInverseWindowFrames = 0.0f;
};
