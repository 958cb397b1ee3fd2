// A loudness-driven dynamics processor for up to 8 channels sharing one
// gain. A loudness detector (a high-pass and high-shelf prefilter, the
// channel-weighted mean square) runs at a decimated rate; a gain computer
// turns the loudness into an upward compressor with an expander below it, a
// downward compressor above it and a limiter stage; the gain returns to the
// audio rate through an interpolation filter as long as the look-ahead and
// is applied to the audio delayed by that look-ahead.
#pragma once

#include <cstdint>

#include "AudioUnits/DspAlgorithms/DspAlgorithms.h"

class DspLibBiquad;
class DspLibDelay;
class DspLibRMS;
class DspLibSamplerateConverter;

enum TesselParameter : uint32_t {
    kTesselParam_InputGain = 0,
    kTesselParam_UpwardReleaseThreshold = 1,
    kTesselParam_UpwardRatio = 2,
    kTesselParam_Hysteresis = 3,
    kTesselParam_CompressorAttackTime = 4,
    kTesselParam_CompressorReleaseTime = 5,
    kTesselParam_CompressorDetectorTime = 6,
    kTesselParam_DownwardReleaseThreshold = 7,
    kTesselParam_MakeupGain = 8,
    kTesselParam_BypassGain = 9,
    kTesselParam_LimiterReleaseTime = 10,
    kTesselParam_ExpanderThreshold = 11,
    kTesselParam_ExpanderRatio = 12,
    kTesselParam_ResetGainMinMax = 13,
    kTesselParam_AttackTime = 14,
    kTesselParam_LookaheadTime = 15,
    kTesselParam_CompressorOnOff = 16,
    kTesselParam_LimiterOnOff = 17,
    kTesselParam_Bypass = 18,
    kTesselParam_SampleRate = 19,
    kTesselParam_IdleGain = 20,
    kTesselParam_LimiterDetectorTime = 21,
    kTesselParam_DownwardRatio = 22,
    kTesselParam_DownwardKnee = 23,
    kTesselParam_DownwardAttackThreshold = 24,
    kTesselParam_Display = 25,
    kTesselParam_LimiterThresholdSlope = 26,
    kTesselParam_LimiterThresholdOffset = 27,
    kTesselParam_PrefilterOnOff = 28,
    kTesselParam_OutputGated = 29,
    kTesselParam_MovingAverage = 30,
    kTesselParam_LowerTrackerTime = 31,
    kTesselParam_SmoothingTime = 32,
    kTesselParam_NoiseGateLevel = 33,
    kTesselParam_ThresholdOffset = 34,
    kTesselParam_LimiterHysteresis = 35,
    kTesselParam_UpperTrackerTime = 36,
    kTesselParam_LimiterLogRelease = 37,
    kTesselParam_HighPassFrequency = 39,
    kTesselParam_ActivityHoldTime = 40,
    kTesselParam_UpwardAttackThreshold = 41,
    kTesselParam_ActivityWindowWidth = 42,
    kTesselParam_DownsamplingFactor = 44,
    kTesselParam_ActivityMode = 45,
    kTesselParam_OutputGain = 46,
    kTesselParam_RollOffFrequency = 47,
    kTesselParam_RollOffGain = 48,
    kTesselParamCount = 53
};

class DspLibTesselCompressor : public DspAlgorithms {
public:
    static constexpr uint32_t kMaxEngineChannels = 8;
    static constexpr uint32_t kMeterCount = 21;
    static const float kMinimum[kTesselParamCount];
    static const float kMaximum[kTesselParamCount];
    static const float kDefault[kTesselParamCount];

    DspLibTesselCompressor(uint32_t maxFrames, uint32_t channels);
    ~DspLibTesselCompressor() override;

    const char* GetClassName() const override;
    void SetSampleRate(uint32_t sampleRate) override;
    void Reset() override;
    uint32_t ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames) override;
    uint32_t ProcessInterleavedBlock(const float* in, float* out, uint32_t frames) override;
    uint32_t GetMeterCount() const override;
    void GetMeters(float* record) override;
    void SetParameter(uint32_t id, float value) override;
    float GetParameter(uint32_t id) const override;

    void UpdateCoefficients(const float* values);
    uint32_t GetLatencyFrames() const;
    void ResetLookahead();
    // count points of the attack- or release-target curve: output level in
    // dB for input levels first .. last dB.
    void GetAttackCurve(float* out, float first, float last, uint32_t count);
    void GetReleaseCurve(float* out, float first, float last, uint32_t count);
    void Release();

    // The static curves for count levels in dB (either output may be null).
    void EvaluateCurves(const float* levels, float* release, float* attack, uint32_t count) const;
    static float KneeBlend(float x1, float y1, float x2, float y2, float value, float x);

    // Working values, for inspection.
    uint32_t GetDecimation() const { return mDecimation; }
    uint32_t GetDetectorFrames() const { return mDetectorFrames; }
    uint32_t GetHoldFrames() const { return mHoldLength; }
    const float* GetCurveCoefficients() const { return mC; }
    float GetInputGain() const { return mInputGain; }
    float GetOutputGain() const { return mOutputGain; }
    float GetCompressorGain() const { return mGain; }
    bool IsActive() const { return mActive; }

private:
    bool Fail(int number);
    void ResetState();
    void Curve(float* out, float first, float last, uint32_t count, bool attack, int nullLine, int countLine,
               int readyLine);
    // The decimated work of one chunk over nd frames.
    void ComputeGain(uint32_t nd);
    void GateLoudness(float* x, uint32_t nd);
    void DetectActivityOnChange(const float* x, float* flags, uint32_t nd);
    void DetectActivityOnRise(const float* x, float* flags, uint32_t nd);
    void SmoothGain(float* release, const float* attack, const float* flags, uint32_t nd);
    void Limit(float* gain, const float* level, uint32_t nd);
    // Steps 4 to 9 of a chunk on the output (already scaled by the input
    // gain), planar or interleaved.
    void Detect(float* const* planes, const float* interleaved, uint32_t frames);

    float mParams[kTesselParamCount];
    float mInputGain = 1.0f;
    float mOutputGain = 1.0f;
    bool mPrefilterOn = true;
    bool mLimiterOn = false;
    bool mActive = false;
    bool mCompressorOn = false;
    bool mGatedOn = false;
    bool mLogRelease = false;

    DspLibBiquad* mPrefilter = nullptr;
    DspLibSamplerateConverter* mDown = nullptr;
    DspLibSamplerateConverter* mUp = nullptr;
    DspLibRMS* mCompressorDetector = nullptr;
    DspLibRMS* mLimiterDetector = nullptr;
    DspLibDelay* mDelay = nullptr;

    float* mWork1 = nullptr;
    float* mWork2 = nullptr;
    float* mLoudness = nullptr;
    float* mAttack = nullptr;
    float* mFlags = nullptr;
    float* mLimiterSquare = nullptr;
    uint32_t mDetectorFrames = 0;
    uint32_t mDecimation = 1;
    uint32_t mFilterDecimation = 0;
    uint32_t mLookahead = 0;

    // The gain computer: curve coefficients and time constants.
    float mC[25] = {};
    float mAttackPole = 0, mReleasePole = 0, mLimiterReleasePole = 0, mLimiterAttackPole = 0;
    float mLowerPole = 0, mUpperGrowth = 1, mUpperDecay = 1, mSmoothGrowth = 1, mSmoothDecay = 1;
    float mGate = 0, mLowOffset = 1, mHighOffset = 1;
    float mActivityUp = 1, mActivityDown = 1;
    uint32_t mHoldLength = 0;
    float mLimiterSlope = 1, mLimiterOffset = 0, mLimiterHysteresis = 1;

    // Running state.
    float mLower = 1e-9f, mUpper = 1e-9f, mGated = 1e-9f;
    float mReference = 0;
    bool mDirection = false;
    uint32_t mPreviousDirection = 0;
    uint32_t mHoldCounter = 0;
    bool mActivitySeen = false;
    float mGain = 1.0f;
    float mEnvelope = 1.0f, mLimiterGain = 1.0f, mPreviousGain = 1.0f, mThresholdFactor = 1.0f;

    // Meters.
    float mFirstLoudness = 0, mFirstGatedLoudness = 0, mOutputEstimate = 1.0f;
    float mMinimumGain = 1.0f, mMaximumGain = 1.0f;
    uint32_t mCursor = 0;
};
