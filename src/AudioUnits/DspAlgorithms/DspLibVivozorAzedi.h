// The look-ahead peak limiter: all channels share one gain curve. Per chunk
// the peak of every frame (the sample peak, or the true peak through 4x
// oversampling) is held over a window that reaches the look-ahead ahead of
// the delayed audio; the gain that brings it to the threshold is split into
// an instantaneous part (at most "Drive" dB deep) and a part that recovers
// with a release time chosen by an audio-activity detector running at a
// fortieth of the sample rate; their product, smoothed by a sine window of
// the look-ahead's length, is applied to the audio delayed by the look-ahead.
#pragma once

#include <cstdint>

#include "AudioUnits/DspAlgorithms/DspAlgorithms.h"

class DspLibFIR;
class DspLibDelay;
class DspLibHilbertTransform;
class DspLibRMS;
class DspLibSamplerateConverter;

// The meter record: cursor, the parameter at the cursor, the sum of the
// parameters without the sample rate, then minimum gain, input peak and
// output peak in dB since the previous read.
struct LimiterMeterRecord {
    float mCursor;
    float mCursorValue;
    float mParameterSum;
    float mMinimumGainDB;
    float mInputPeakDB;
    float mOutputPeakDB;
};
static_assert(sizeof(LimiterMeterRecord) == 24, "the limiter meter record is 24 bytes");

enum LimiterParameter : uint32_t {
    kLimiterParam_Bypass = 0,
    kLimiterParam_SampleRate = 1,
    kLimiterParam_Lookahead = 2,
    kLimiterParam_PeakDetectorWindow = 3,
    kLimiterParam_Threshold = 4,
    kLimiterParam_EnvelopeAveragingTime = 7,
    kLimiterParam_TruePeak = 8,
    kLimiterParam_Display = 13,
    kLimiterParam_ReleaseTimeFast = 14,
    kLimiterParam_InputGain = 15,
    kLimiterParam_AudioActivityWindowSize = 16,
    kLimiterParam_ReleaseTimeSlow = 17,
    kLimiterParam_AudioActivityHoldTime = 19,
    kLimiterParam_Drive = 21,
    kLimiterParamCount = 22
};

class DspLibVivozorAzedi : public DspAlgorithms {
public:
    static constexpr uint32_t kChunkFrames = 512;
    // The parameter table: minimum, maximum and default of each index.
    static const float kMinimum[kLimiterParamCount];
    static const float kMaximum[kLimiterParamCount];
    static const float kDefault[kLimiterParamCount];
    // The 31-tap low-pass of the first activity decimation.
    static const float kDecimatorTaps[31];
    // The true-peak interpolator: F = 4 phases of T = 40 taps (tap k of
    // phase p at F k + p), a Kaiser-windowed sinc (beta 12) cut off at the
    // Nyquist frequency: within 0.02 dB to 0.85 of it, 0.27 dB down at 0.9,
    // images past 1.1 of it 30 dB down.
    static constexpr uint32_t kTruePeakFactor = 4;
    static constexpr uint32_t kTruePeakPhaseTaps = 40;
    static constexpr uint32_t kTruePeakTapCount = kTruePeakFactor * kTruePeakPhaseTaps;
    static constexpr double kTruePeakBeta = 12.0;
    static const float* TruePeakTaps();
    // How many frames more the audio is delayed while true peaks are
    // detected: the interpolator's own delay, and one frame more that the
    // peak reading waits for the next frame's first point.
    static constexpr uint32_t kTruePeakDelay = kTruePeakPhaseTaps / 2 + 1;

    explicit DspLibVivozorAzedi(uint32_t channels);
    ~DspLibVivozorAzedi() override;

    const char* GetClassName() const override;
    void SetSampleRate(uint32_t sampleRate) override;
    void Reset() override;
    uint32_t ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames) override;
    uint32_t ProcessInterleavedBlock(const float* in, float* out, uint32_t frames) override;
    uint32_t GetMeterCount() const override;
    void GetMeters(float* record) override;
    void SetParameter(uint32_t id, float value) override;
    float GetParameter(uint32_t id) const override;

    // Takes over 22 values, clamps them and derives the working values.
    void UpdateCoefficients(const float* values);
    // Clears the audio delay only.
    void ResetLookahead();
    // The delay the audio has: the look-ahead, plus the interpolator's
    // delay while true peaks are detected.
    uint32_t GetLatencyFrames() const;
    // Frees every buffer and sub-engine; the engine is not ready afterwards.
    void Release();

    // Working values, for inspection.
    uint32_t GetLookaheadFrames() const { return mLookahead; }
    uint32_t GetWindowFrames() const { return mWindow; }
    uint32_t GetHoldFrames() const { return mHoldLength; }
    float GetUpRatio() const { return mUp; }
    float GetDownRatio() const { return mDown; }
    float GetFastRelease() const { return mFastRelease; }
    float GetSlowRelease() const { return mSlowRelease; }
    float GetDriveGain() const { return mDriveGain; }
    float GetThresholdGain() const { return mThreshold; }
    float GetSlowGain() const { return mSlowGain; }
    uint32_t GetMeterCursor() const { return mMeterCursor; }
    const DspLibDelay* GetDelay() const { return mDelay; }
    const DspLibSamplerateConverter* GetTruePeakUpsampler() const { return mTruePeakUpsampler; }

private:
    void DetectActivity(const float* meanSquare, float* release, uint32_t count);
    // Raises each frame's true peak to at least the sample peak that the
    // interpolator's output at that frame stands for (the input frame
    // kTruePeakDelay earlier): the four phases lie between the samples,
    // and a lone peaking sample reads only 0.97 of its value through them.
    void IncludeSamplePeaks(float* const* in, float* peak, uint32_t n);
    // The true peak of each frame of the chunk into peak.
    void TruePeaks(float* const* in, float* peak, uint32_t n);
    static constexpr uint64_t kTruePeakMagnitudeFrames =
        uint64_t(kTruePeakFactor) * kChunkFrames + kTruePeakFactor + 1;
    // Whether the chunk, after the input gain, holds a sample beyond the
    // level bound or NaN; if so, fills mDetectorInput with the chunk read
    // as the detector reads it, and clamps those samples of the audio.
    bool SeparateUnplayableSamples(float* const* in, float* const* detect, uint32_t n);
    bool Fail(int number);
    bool TruePeakOn() const { return mParams[kLimiterParam_TruePeak] > 0.5f; }

    float mParams[kLimiterParamCount];
    float mInputGain = 1.0f;
    float mThreshold = 1.0f;
    float mDriveGain = 1.0f;
    float mSlowGain = 1.0f;
    float mFastRelease = 0.0f;
    float mSlowRelease = 0.0f;
    float mUp = 1.0f;
    float mDown = 1.0f;
    float mReference = 0.0f;
    uint32_t mHoldCounter = 0;
    uint32_t mHoldLength = 0;
    uint32_t mLookahead = 0;
    uint32_t mWindow = 0;
    bool mDisplay = false;
    float mInputPeak = 1e-6f;
    float mOutputPeak = 1e-6f;
    float mMinimumGain = 1.0f;
    uint32_t mMeterCursor = 0;

    // The sample peaks of the last kTruePeakDelay frames, oldest first.
    float mSamplePeakTail[kTruePeakDelay] = {};

    float* mGain = nullptr;
    float* mWork = nullptr;
    float* mRelease = nullptr;
    float* mDecimated = nullptr;
    float* mMeanSquare = nullptr;
    float* mPeakHistory = nullptr;
    float* mWindowedPeak = nullptr;
    float* mDeinterleaved = nullptr;
    // What the detector reads of a chunk holding samples beyond the level
    // bound or NaN: K planes of the chunk with those samples as silence.
    float* mDetectorInput = nullptr;
    float** mTruePeak = nullptr;
    // The held points, then the chunk's: magnitudes over the channels.
    float* mTruePeakMagnitudes = nullptr;

    DspLibFIR* mWindowFilter = nullptr;
    DspLibDelay* mDelay = nullptr;
    DspLibHilbertTransform* mEnvelope = nullptr;
    DspLibRMS* mMeanSquareEngine = nullptr;
    DspLibSamplerateConverter* mDecimator4 = nullptr;
    DspLibSamplerateConverter* mInterpolator4 = nullptr;
    DspLibSamplerateConverter* mDecimator10 = nullptr;
    DspLibSamplerateConverter* mInterpolator10 = nullptr;
    DspLibSamplerateConverter* mTruePeakUpsampler = nullptr;
};
