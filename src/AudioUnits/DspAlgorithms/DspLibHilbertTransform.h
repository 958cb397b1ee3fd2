// An envelope detector: each channel runs through two all-pass branches whose
// outputs are about 90 degrees apart over the audio band, and the output is
// the magnitude of the pair. Mode 0: two second-order stages per branch
// (approximate all-passes); mode 1: four stages in z^-2 per branch, branch A
// followed by a one-sample delay.
#pragma once

#include <cstdint>

#include "AudioUnits/DspAlgorithms/DspAlgorithms.h"

class DspLibBiquad;
class DspLibDelay;

class DspLibHilbertTransform : public DspAlgorithms {
public:
    static constexpr uint32_t kChunkFrames = 64;

    // mode 0 or 1; any other mode leaves the object not initialised.
    DspLibHilbertTransform(uint32_t channels, uint32_t mode);
    ~DspLibHilbertTransform() override;

    const char* GetClassName() const override;
    void SetSampleRate(uint32_t sampleRate) override;
    uint32_t GetSampleRate() const override;
    void Reset() override;
    uint32_t ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames) override;
    uint32_t ProcessInterleavedBlock(const float* in, float* out, uint32_t frames) override;
    uint32_t GetMeterCount() const override;
    void SetParameter(uint32_t id, float value) override;

    bool IsInitialized() const { return mInitialized; }
    float GetStoredParameter() const { return mParam0; }
    DspLibBiquad* GetBranchA() const { return mBranchA; }
    DspLibBiquad* GetBranchB() const { return mBranchB; }

    // The branch coefficient tables (b0, b1, b2, a1, a2 per stage).
    static const float kMode0BranchA[2][5];
    static const float kMode0BranchB[2][5];
    static const float kMode1BranchA[4][5];
    static const float kMode1BranchB[4][5];

private:
    void ReleaseAll();

    bool mInitialized = false;
    float mParam0 = 0.0f;
    DspLibBiquad* mBranchA = nullptr;
    DspLibBiquad* mBranchB = nullptr;
    DspLibDelay* mBranchDelay = nullptr;
    float** mScratchA = nullptr;
    float** mScratchB = nullptr;
    uint32_t mMode = 0;
};
