// A cascade of biquad stages over 1 to 8 channels. Every stage of every
// channel has its own design record (type, frequency, gain, Q), from which
// the coefficients are designed at the object's sample rate, or five
// coefficients given directly (the stage then becomes type 17, custom).
// Filtering runs either through the DSP library's biquad-cascade states (an
// IIR bank, 64-bit coefficient table) or through the class's own 32-bit
// Direct-Form-II kernel. A mirrored cascade doubles the stages: stage s + S
// holds stage s with its numerator reversed.
#pragma once

#include <cstdint>

#include "AudioUnits/DspAlgorithms/DspAlgorithms.h"

struct BiquadBank;

enum BiquadFilterType : int32_t {
    kBiquadLowPass = 0,
    kBiquadHighPass = 1,
    kBiquadBandPass = 2,
    kBiquadNotch = 3,
    kBiquadPeaking = 4,
    kBiquadLowShelf = 5,
    kBiquadHighShelf = 6,
    kBiquadNull = 7,
    kBiquadFirstOrderLowPass = 8,
    kBiquadFirstOrderHighPass = 9,
    kBiquadButterworthLowPass = 10,
    kBiquadButterworthHighPass = 11,
    kBiquadFirstOrderAllPassCt = 12,
    kBiquadFirstOrderAllPassK = 13,
    kBiquadSecondOrderAllPassCt = 14,
    kBiquadSecondOrderAllPassK = 15,
    kBiquadAllPassQ = 16,
    kBiquadCustom = 17,
    kBiquadSecondOrderHighShelf = 18,
    kBiquadBandPassScaledWidth = 19,
    kBiquadBandPassQ = 20,
    kBiquadHighPassPlainAlpha = 21,
    kBiquadTypeCount = 22,
};

struct BiquadParameters {
    int32_t type;    // a BiquadFilterType
    float frequency; // Hz
    float gain;      // dB
    float q;
};

// b0, b1, b2, a1, a2 of (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct BiquadCoefficients {
    float b0, b1, b2, a1, a2;
};

class DspLibBiquad : public DspAlgorithms {
public:
    static constexpr uint32_t kMaxChannels = 8;
    static constexpr uint32_t kMaxStages = 100;

    DspLibBiquad(uint32_t channels, uint32_t stages, bool useLibraryCascade, bool mirrored);
    ~DspLibBiquad() override;

    // Clamp (written back into *params), store and design one stage of
    // every channel / of one channel.
    void SetStageParameters(BiquadParameters* params, uint32_t stage);
    void SetChannelStageParameters(BiquadParameters* params, uint32_t stage, uint32_t channel);
    // Store given coefficients (b0, b1, b2, a1, a2); the stage becomes type 17.
    void SetStageCoefficients(const float coefficients[5], uint32_t stage);
    void SetChannelStageCoefficients(const float coefficients[5], uint32_t stage, uint32_t channel);
    // Set s of the table to stage s of every channel, s < S.
    void SetAllStageCoefficients(const float (*coefficients)[5]);

    const char* GetClassName() const override;
    void SetSampleRate(uint32_t sampleRate) override;
    void Reset() override;
    // Both filter the whole call at once.
    uint32_t ProcessNonInterleaved(float* const* in, float* const* out, uint32_t frames) override;
    uint32_t ProcessInterleaved(const float* in, float* out, uint32_t frames) override;
    uint32_t ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames) override;
    uint32_t ProcessInterleavedBlock(const float* in, float* out, uint32_t frames) override;
    uint32_t GetMeterCount() const override;

    bool IsInitialized() const { return mInitialized; }
    uint32_t GetStageCount() const { return mStageCount; }
    // The stored coefficients of any stage (mirrored ones included); false
    // when out of range.
    bool GetChannelStageCoefficients(uint32_t stage, uint32_t channel, BiquadCoefficients& out) const;
    const BiquadParameters* GetChannelStageParameters(uint32_t stage, uint32_t channel) const;

    // The design of one record at sample rate fs, rounded to floats; false
    // for a type outside the table.
    static bool Design(const BiquadParameters& params, double sampleRate, BiquadCoefficients& out);
    // Whether the poles of 1 + a1 z^-1 + a2 z^-2 lie within the unit circle
    // (on it passes, and so does NaN).
    static bool IsStable(float a1, float a2);

private:
    uint32_t Index(uint32_t stage, uint32_t channel) const { return stage * mInputChannels + channel; }
    void StoreCoefficients(const BiquadCoefficients& set, uint32_t stage, uint32_t channel);
    void ReloadBank();
    // Composite operations reload the bank once, at their end.
    bool BeginDeferredReload();
    void EndDeferredReload(bool outer);
    void ReleaseAll();
    void FilterOwn(float* first, float* second, int64_t stride, uint32_t frames, uint32_t channel);

    bool mInitialized = false;
    bool mUseLibraryCascade = false;
    bool mMirrored = false;
    uint32_t mStageCount = 0;  // S, or 2 S when mirrored
    uint32_t mAddressable = 0; // S
    double* mCoefficients64 = nullptr;
    float* mCoefficients32 = nullptr;
    float* mState = nullptr;
    BiquadParameters** mParameters = nullptr;
    BiquadBank* mBank = nullptr;
    // Set while a composite operation changes many stages: the bank is
    // reloaded once at its end instead of after every stage.
    bool mDeferReload = false;
    bool mReloadPending = false;
};
