/*
 * Runs a loudness-controlled compressor, expander and limiter over blocks of audio, planar or
 * interleaved. A block takes the input gain first. A cleaned copy then passes through the
 * prefilter, the down-converter and the detectors to ComputeGain, and the resulting gain curve
 * multiplies the audio after the look-ahead delay. Both block paths share two work buffers, and
 * the first of them ends up holding that gain. Parameters live in one array, and a change to one
 * of them re-derives the coefficients from the whole array, so the settings cannot drift apart.
 * The calls depend on mReady, which a failed allocation clears for good.
 */
#include "AudioUnits/DspAlgorithms/DspLibTesselCompressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "AudioUnits/DspAlgorithms/DspLibBiquad.h"
#include "AudioUnits/DspAlgorithms/DspLibDelay.h"
#include "AudioUnits/DspAlgorithms/DspLibRMS.h"
#include "AudioUnits/DspAlgorithms/DspLibSamplerateConverter.h"

namespace {

constexpr const char* kName = "DspLibTesselCompressor";
// ln(10) / 20, which turns decibels into an amplitude factor: 6.0206 dB gives exp(0.6931), or 2.0.
constexpr float kDbToAmplitude = 0.115129255f;
constexpr uint32_t kMaxBlockFrames = 1000000;

float DbToAmplitude(float db) { return std::exp(db * kDbToAmplitude); }

// A sample at or beyond the level bound after the input gain, an infinity
// included, is a fault of the input and no level: it is played as silence
// and, like a NaN, read by the detector as silence, so that a stretch of
// such samples leaves the prefilter, the detectors' sums and the gain
// computer as they were (their squares would overflow the sums to infinity
// and NaN, and drive the limiter's gain to 0, for good), and a stage after
// this one (the late-night chain's limiter) does not meet it as a real
// overload to hold its gain down for.
constexpr float kLevelBound = DspAlgorithms::kLevelBound;

// The gain stage: the sample times the input gain, silence at or beyond the
// bound (NaN stays NaN).
inline float GainStage(float x, float gain)
{
    const float v = x * gain;
    // A NaN fails the magnitude comparison, so the second test is what lets it through to the
    // audio. DetectorSample has no such test and turns a NaN into 0.
    return std::fabs(v) < kLevelBound || v != v ? v : 0.0f;
}

// What the detector reads of a sample of the gain stage.
inline float DetectorSample(float x) { return std::fabs(x) < kLevelBound ? x : 0.0f; }

} // namespace

// The three tables are indexed by TesselParameter, so their order is tied to the enum. Entries 38
// and 49 to 52 have 0 as both bounds and stay at 0 after clamping.
const float DspLibTesselCompressor::kMinimum[kTesselParamCount] = {
    -20, -100, 1, 0, 1, 5, 1, -100, -30, -20,
    1, -100, 1, 0, 1, 0.1f, 0, 0, 0, 100,
    0, 1, 1, 0, -100, 0, 0.1f, -20, 0, 0,
    0, 1, 1, -100, -30, 0, 1, 0, 0, 10,
    1, -100, 0, 0, 1, 0, -20, 1000, -20, 0,
    0, 0, 0};
const float DspLibTesselCompressor::kMaximum[kTesselParamCount] = {
    20, 0, 100, 1, 1000, 5000, 1000, 0, 30, 20,
    5000, 0, 100, 1, 1000, 10, 1, 1, 1, 96000,
    20, 1000, 100, 50, 0, 1, 2, 20, 1, 1,
    1, 1000, 1000, 0, 0, 20, 1000, 1, 0, 2000,
    1000, 0, 20, 1, 1000, 2, 20, 20000, 0, 0,
    0, 0, 0};
const float DspLibTesselCompressor::kDefault[kTesselParamCount] = {
    0, -15, 7, 1, 100, 1700, 400, -30, 0, 0,
    440, -60, 3, 0, 5, 10, 1, 1, 0, 44100,
    12, 10, 1, 0, 0, 0, 1, 5, 1, 1,
    1, 66, 50, -70, -10, 10, 132, 1, 0, 150,
    100, 0, 6.0206f, 0, 31, 1, 0, 8000, -12, 0,
    0, 0, 0};

// Builds the engines in dependency order: the up-converter needs the down-converter to exist. The
// early exits for a bad channel or frame count happen before anything is allocated, so they only
// clear mReady. Later failures go through Fail, which releases what was built so far.
DspLibTesselCompressor::DspLibTesselCompressor(uint32_t maxFrames, uint32_t channels)
{
    std::memcpy(mParams, kDefault, sizeof(mParams));
    if (!SetChannelCounts(channels, channels)) {
        Report(25);
        mReady = false;
        return;
    }
    if (channels > kMaxEngineChannels || channels == 0 || maxFrames > kMaxBlockFrames) {
        Report(channels > kMaxEngineChannels ? 29 : channels == 0 ? 30 : 31);
        mReady = false;
        return;
    }
    // Set before the first allocation, because Release works out the size of the work buffers from
    // mInputChannels and mBlockFrames.
    mBlockFrames = maxFrames;
    mMaxOutputFrames = maxFrames;
    const uint64_t audioFloats = uint64_t(channels) * maxFrames;
    if ((mWork1 = DspAllocateFloats(audioFloats)) == nullptr) {
        Fail(35);
        return;
    }
    if ((mWork2 = DspAllocateFloats(audioFloats)) == nullptr) {
        Fail(38);
        return;
    }
    mPrefilter = new (std::nothrow) DspLibBiquad(channels, 3, true, false);
    if (mPrefilter == nullptr || !mPrefilter->IsInitialized()) {
        Fail(42);
        return;
    }
    mDown = new (std::nothrow) DspLibSamplerateConverter(0u, channels);
    if (mDown == nullptr || mDown->GetInputChannelCount() == 0) {
        Fail(46);
        return;
    }
    // The gain is one channel: the up-converter only takes its frame count
    // from the down-converter.
    mUp = new (std::nothrow) DspLibSamplerateConverter(mDown, 1u);
    if (mUp == nullptr || mUp->GetInputChannelCount() == 0) {
        Fail(49);
        return;
    }
    mCompressorDetector = new (std::nothrow) DspLibRMS(channels);
    if (mCompressorDetector == nullptr || !mCompressorDetector->IsInitialized()) {
        Fail(53);
        return;
    }
    mLimiterDetector = new (std::nothrow) DspLibRMS(channels);
    if (mLimiterDetector == nullptr || !mLimiterDetector->IsInitialized()) {
        Fail(56);
        return;
    }
    mDelay = new (std::nothrow) DspLibDelay(channels);
    if (mDelay == nullptr || !mDelay->IsInitialized()) {
        Fail(59);
        return;
    }
    // Passing the default table instead of mParams makes the first update take the full path. The
    // function returns nothing, so a failed allocation inside it shows only through mReady.
    UpdateCoefficients(kDefault);
    if (!mReady) {
        Report(75);
        return;
    }
    Reset();
}

DspLibTesselCompressor::~DspLibTesselCompressor() { Release(); }

const char* DspLibTesselCompressor::GetClassName() const { return kName; }

// Returns false in every case. After it runs, the object stays unusable, since nothing in this
// class sets mReady again.
bool DspLibTesselCompressor::Fail(int number)
{
    Report(number);
    Release();
    return false;
}

// Can run more than once: Fail calls it and the destructor calls it again, so each pointer is
// nulled and mDetectorFrames is zeroed after the memory is given back. The up-converter goes
// before the down-converter it was built on.
void DspLibTesselCompressor::Release()
{
    mReady = false;
    delete mPrefilter;
    delete mUp;
    delete mDown;
    delete mCompressorDetector;
    delete mLimiterDetector;
    delete mDelay;
    mPrefilter = nullptr;
    mUp = mDown = nullptr;
    mCompressorDetector = mLimiterDetector = nullptr;
    mDelay = nullptr;
    const uint64_t audioFloats = uint64_t(mInputChannels) * mBlockFrames;
    DspFreeFloats(mWork1, audioFloats);
    DspFreeFloats(mWork2, audioFloats);
    mWork1 = mWork2 = nullptr;
    for (float** b : {&mLoudness, &mAttack, &mFlags, &mLimiterSquare}) {
        DspFreeFloats(*b, mDetectorFrames);
        *b = nullptr;
    }
    mDetectorFrames = 0;
}

// Goes through the parameter array, so the rate is held to the table's range of 100 to 96000 and
// the time constants, look-ahead and filter follow it.
void DspLibTesselCompressor::SetSampleRate(uint32_t sampleRate)
{
    if (!mReady) {
        Report(203);
        return;
    }
    SetParameter(kTesselParam_SampleRate, float(sampleRate));
}

// One changed value triggers a complete update, including clamping. A later GetParameter can
// therefore return something other than what was set: an upward ratio of 500 reads back as 100.
void DspLibTesselCompressor::SetParameter(uint32_t id, float value)
{
    if (id >= kTesselParamCount) {
        Report(213);
        return;
    }
    if (!mReady) {
        Report(214);
        return;
    }
    mParams[id] = value;
    UpdateCoefficients(mParams);
}

float DspLibTesselCompressor::GetParameter(uint32_t id) const
{
    if (id >= kTesselParamCount) {
        Report(228);
        return 0.0f;
    }
    if (!mReady) {
        Report(229);
        return 0.0f;
    }
    return mParams[id];
}

// Derives all working values from the parameter array. The caller may pass mParams itself, in
// which case the copy is skipped. A reallocation can fail halfway, and the function then returns
// with the object released, so callers that go on must check mReady.
void DspLibTesselCompressor::UpdateCoefficients(const float* values)
{
    if (values == nullptr) {
        Report(268);
        return;
    }
    if (!mReady) {
        Report(269);
        return;
    }
    if (values != mParams)
        std::memcpy(mParams, values, sizeof(mParams));
    DspClampParameters(kMinimum, kMaximum, mParams, kTesselParamCount);
    // A value that is not a number would size the decimation and the
    // look-ahead from nothing: it takes the default instead.
    for (uint32_t i = 0; i < kTesselParamCount; ++i)
        if (std::isnan(mParams[i]))
            mParams[i] = kDefault[i];
    float* p = mParams;
    mSampleRate = uint32_t(p[kTesselParam_SampleRate] + 0.5f);

    // 3, 4. The gain stage and the switches.
    mCompressorOn = p[kTesselParam_CompressorOnOff] > 0.5f && p[kTesselParam_Bypass] < 0.5f;
    // With the compressor off, both curve factors are 0, so the targets come out at 0 dB, and the
    // bypass gain replaces the input gain. Bypass switches the compressor off too, whatever its
    // own switch says.
    if (mCompressorOn) {
        mC[0] = 1.0f;
        mC[1] = p[kTesselParam_MakeupGain];
        mInputGain = DbToAmplitude(p[kTesselParam_InputGain]);
        mOutputGain = DbToAmplitude(p[kTesselParam_OutputGain]);
    } else {
        mC[0] = mC[1] = 0.0f;
        mInputGain = DbToAmplitude(p[kTesselParam_BypassGain]);
        mOutputGain = 1.0f;
    }
    mLimiterOn = p[kTesselParam_LimiterOnOff] > 0.5f && p[kTesselParam_Bypass] < 0.5f;
    // Limit does not run while the limiter is off, so without this the meters would keep showing
    // its last reduction.
    if (!mLimiterOn)
        mLimiterGain = 1.0f;
    mActive = p[kTesselParam_Bypass] < 0.5f;

    // 5. The prefilter: a high-pass and a high shelf form the loudness
    // weighting, a second shelf rolls the top off.
    mPrefilter->SetSampleRate(mSampleRate);
    mPrefilterOn = int32_t(p[kTesselParam_PrefilterOnOff] + 0.5f) != 0;
    BiquadParameters sections[3] = {{kBiquadHighPass, p[kTesselParam_HighPassFrequency], 0.0f, 0.57f},
                                    {kBiquadSecondOrderHighShelf, 1680.0f, 4.0f, 0.0f},
                                    {kBiquadSecondOrderHighShelf, p[kTesselParam_RollOffFrequency],
                                     p[kTesselParam_RollOffGain], 0.0f}};
    for (uint32_t s = 0; s < 3; ++s)
        mPrefilter->SetStageParameters(&sections[s], s);

    // 6. The decimation and the decimated buffers.
    mDecimation = uint32_t(p[kTesselParam_DownsamplingFactor] + 0.5f);
    // The extra frame makes room for a block that does not divide evenly: 1024 frames at a factor
    // of 31 give 33.03 + 1, or 34 frames.
    const uint32_t detectorFrames = uint32_t(float(mBlockFrames) / float(mDecimation) + 1.0f);
    if (detectorFrames != mDetectorFrames) {
        // The old buffers are given back with the old count. The new count is stored before
        // allocating, so that Release uses the right size if one of the four allocations fails.
        for (float** b : {&mLoudness, &mAttack, &mFlags, &mLimiterSquare}) {
            DspFreeFloats(*b, mDetectorFrames);
            *b = nullptr;
        }
        mDetectorFrames = detectorFrames;
        float** const buffers[4] = {&mLoudness, &mAttack, &mFlags, &mLimiterSquare};
        const int lines[4] = {357, 359, 361, 363};
        for (int i = 0; i < 4; ++i) {
            if ((*buffers[i] = DspAllocateFloats(detectorFrames)) == nullptr) {
                Fail(lines[i]);
                return;
            }
        }
    }

    // 7. The look-ahead and the interpolation filter of the gain: a sine
    // window as long as the look-ahead convolved with a triangle of 2D - 1
    // taps that sums to D.
    const uint32_t d = mDecimation;
    // At 44100 Hz, 10 ms and D = 31 this is 441 - 1 + 31 = 471 frames. At 100 Hz, 0.1 ms and D = 1
    // the time rounds to 0 and the sum to 0, which the next test raises to one frame.
    uint32_t lookahead = uint32_t(float(mSampleRate) * p[kTesselParam_LookaheadTime] / 1000.0f + 0.5f) - 1 + d;
    if (lookahead == 0)
        lookahead = 1;
    // The filter depends only on the look-ahead and D, so changes to other parameters leave the
    // delay and both converters untouched. mFilterDecimation starts at 0 and D is at least 1,
    // which forces the first build.
    if (lookahead != mLookahead || d != mFilterDecimation) {
        mLookahead = lookahead;
        mDelay->SetParameter(0, float(lookahead));
        const uint32_t triangleTaps = 2 * d - 1, filterTaps = lookahead + triangleTaps - 1;
        float* triangle = DspAllocateFloats(triangleTaps);
        float* window = triangle != nullptr ? DspAllocateFloats(lookahead) : nullptr;
        float* filter = window != nullptr ? DspAllocateFloats(filterTaps) : nullptr;
        // Each allocation is tried only if the one before it worked, so testing the last pointer
        // covers all three.
        if (filter == nullptr) {
            DspFreeFloats(triangle, triangleTaps);
            DspFreeFloats(window, lookahead);
            Fail(triangle == nullptr ? 386 : window == nullptr ? 388 : 390);
            return;
        }
        float triangleSum = 0.0f;
        for (uint32_t k = 0; k < triangleTaps; ++k) {
            triangle[k] = float(k < d ? k + 1 : triangleTaps - k);
            triangleSum += triangle[k];
        }
        // With D = 3 the taps 1 2 3 2 1 add up to 9 and become 1/3 2/3 1 2/3 1/3. Taps D apart
        // then add up to 1, so a constant gain stays constant after interpolation.
        for (uint32_t k = 0; k < triangleTaps; ++k)
            triangle[k] *= float(d) / triangleSum;
        double windowSum = 0.0;
        for (uint32_t k = 0; k < lookahead; ++k) {
            window[k] = float(std::sin(M_PI * double(k + 1) / double(lookahead + 1)));
            windowSum += window[k];
        }
        // The window sums to 1, so the convolution keeps the triangle's sum of D.
        for (uint32_t k = 0; k < lookahead; ++k)
            window[k] = float(window[k] / windowSum);
        // The products are added to what the buffer already holds, so this relies on
        // DspAllocateFloats returning zeroed memory.
        for (uint32_t a = 0; a < lookahead; ++a)
            for (uint32_t b = 0; b < triangleTaps; ++b)
                filter[a + b] += window[a] * triangle[b];
        mUp->Configure(filter, filterTaps, d, mBlockFrames / d + 1);
        mDown->Configure(nullptr, 0, d, mBlockFrames);
        mFilterDecimation = d;
        DspFreeFloats(triangle, triangleTaps);
        DspFreeFloats(window, lookahead);
        DspFreeFloats(filter, filterTaps);
    }

    // 8. Curve coefficients and time constants.
    float tur = p[kTesselParam_UpwardReleaseThreshold];
    // The attack threshold must not lie below the release threshold, since their distance sets the
    // knee at c[16] and c[17]. The raised value is written back to mParams, so lowering the
    // release threshold later does not bring the old one back.
    if (tur > p[kTesselParam_UpwardAttackThreshold])
        p[kTesselParam_UpwardAttackThreshold] = tur;
    float tua = p[kTesselParam_UpwardAttackThreshold];
    const float tda = p[kTesselParam_DownwardAttackThreshold];
    float tdr = p[kTesselParam_DownwardReleaseThreshold];
    // Without hysteresis both curves use the attack thresholds, and the gain has one target
    // instead of a band in which it can rest.
    if (p[kTesselParam_Hysteresis] < 0.5f) {
        tur = tua;
        tdr = tda;
    }
    const float te = p[kTesselParam_ExpanderThreshold], re = p[kTesselParam_ExpanderRatio];
    const float r = 1.0f / p[kTesselParam_UpwardRatio];
    float* c = mC;
    // xm is the level where the expander line meets the attack line, and xz the level where the
    // expander line reaches 0 dB. Their distance c[10] is half the width of the lower knees. The
    // defaults give xm = -55.5, xz = -79.3 and a half width of 23.8 dB.
    const float xm = (tur * (1 - r) - (re - r) * te - tua * (1 - r)) / (r - re);
    const float xz = (tur * (1 - r) - (re - r) * te) / (1 - re);
    c[2] = te;
    c[3] = re - 1;
    c[10] = xm - xz;
    c[4] = te - c[10];
    c[5] = c[10] + te;
    c[6] = -(re - 1) * te;
    c[8] = tur;
    c[9] = tua;
    c[11] = r - 1;
    c[12] = r - 1;
    c[13] = (te - tur) * (r - 1);
    c[14] = -tur * (r - 1);
    c[15] = -tua * (r - 1);
    // The same crossing as xm, taken from the finished coefficients. The attack curve changes
    // segment here, while the release curve does so at the expander threshold c[2].
    c[7] = (c[15] - c[13] - c[6]) / ((re - 1) - (r - 1));
    c[16] = tur - (tua - tur);
    c[17] = (tua - tur) + tur;
    c[18] = p[kTesselParam_IdleGain];
    c[19] = tda;
    c[20] = tdr;
    c[21] = 1.0f / p[kTesselParam_DownwardRatio] - 1;
    c[22] = tdr * -(1.0f / p[kTesselParam_DownwardRatio] - 1);
    c[23] = tda * -(1.0f / p[kTesselParam_DownwardRatio] - 1);
    c[24] = p[kTesselParam_DownwardKnee];

    // The gain computer steps once per decimated frame, so the poles use that rate: 44100 / 31 is
    // about 1422.6 Hz. pole() counts its time as 2.2 time constants and pole0() as one. For 100 ms
    // they give 0.9847 and 0.9930.
    const float rd = float(mSampleRate) / float(d);
    auto pole = [rd](float t) { return std::exp(-1.0f / (rd * (t / 2.2f) / 1000.0f)); };
    auto pole0 = [rd](float t) { return std::exp(-1.0f / (rd * t / 1000.0f)); };
    mAttackPole = pole(p[kTesselParam_CompressorAttackTime]);
    mReleasePole = pole(p[kTesselParam_CompressorReleaseTime]);
    mLimiterReleasePole = pole(p[kTesselParam_LimiterReleaseTime]);
    mLimiterAttackPole = pole(p[kTesselParam_AttackTime]);
    mLowerPole = pole0(p[kTesselParam_LowerTrackerTime]);
    const float upper = pole0(p[kTesselParam_UpperTrackerTime]);
    // The trackers move by ratios. The fourth power makes the upper one fall about four times as
    // fast, in decibels, as it rises.
    mUpperGrowth = (1 - upper) + 1;
    mUpperDecay = upper * upper * upper * upper;
    const float smooth = pole0(p[kTesselParam_SmoothingTime]);
    mSmoothGrowth = (1 - smooth) + 1;
    mSmoothDecay = smooth;
    // These act on mean squares, so the factor is ln(10) / 10: -70 dB becomes 1e-7. The activity
    // window is split evenly, so a width of 6.0206 dB gives a factor of 2 up and 0.5 down.
    mGate = std::exp(p[kTesselParam_NoiseGateLevel] * 0.23025851f);
    mLowOffset = std::exp(p[kTesselParam_ThresholdOffset] * 0.23025851f);
    mHighOffset = std::exp(-p[kTesselParam_ThresholdOffset] * 0.23025851f);
    mActivityUp = std::exp(p[kTesselParam_ActivityWindowWidth] * 0.23025851f * 0.5f);
    mActivityDown = std::exp(p[kTesselParam_ActivityWindowWidth] * -0.23025851f * 0.5f);
    mHoldLength = uint32_t(p[kTesselParam_ActivityHoldTime] / 1000.0f * float(mSampleRate) / float(d) + 0.5f);
    mLimiterSlope = p[kTesselParam_LimiterThresholdSlope];
    mLimiterOffset = p[kTesselParam_LimiterThresholdOffset];
    mLimiterHysteresis = DbToAmplitude(p[kTesselParam_LimiterHysteresis]);
    mLogRelease = p[kTesselParam_LimiterLogRelease] != 0.0f;

    // 9 to 11. The detectors at the decimated rate.
    const float limiterDetector[3] = {1.0f, p[kTesselParam_LimiterDetectorTime], rd};
    mLimiterDetector->ApplyParameters(limiterDetector);
    mGatedOn = p[kTesselParam_OutputGated] != 0.0f && p[kTesselParam_Hysteresis] >= 0.5f;
    const float compressorDetector[3] = {p[kTesselParam_MovingAverage] > 0.5f ? 1.0f : 0.0f,
                                         p[kTesselParam_CompressorDetectorTime], rd};
    mCompressorDetector->ApplyParameters(compressorDetector);

    // 12.
    if (p[kTesselParam_ResetGainMinMax] > 0.5f)
        mMinimumGain = mMaximumGain = mLimiterGain * mGain;
}

void DspLibTesselCompressor::ResetState()
{
    mFirstLoudness = mFirstGatedLoudness = 0.0f;
    // The trackers change by multiplication and could never leave 0, so they start from a small
    // positive value.
    mLower = mUpper = mGated = 1e-9f;
    // Starts at the gain the curves give for very quiet input, so there is no ramp if silence
    // comes first.
    mGain = DbToAmplitude(mParams[kTesselParam_IdleGain]) * DbToAmplitude(mParams[kTesselParam_MakeupGain]);
    // With a reference of 0, the first loudness above 0 counts as a rise.
    mReference = 0.0f;
    mDirection = false;
    mPreviousDirection = 0;
    mHoldCounter = 0;
    mActivitySeen = false;
    mEnvelope = mLimiterGain = mPreviousGain = 1.0f;
    mOutputEstimate = 1.0f;
    mMinimumGain = mMaximumGain = 1.0f;
    mCursor = 0;
}

void DspLibTesselCompressor::Reset()
{
    if (!mReady) {
        Report(75);
        return;
    }
    ResetState();
    for (DspAlgorithms* e : {static_cast<DspAlgorithms*>(mPrefilter), static_cast<DspAlgorithms*>(mDown),
                             static_cast<DspAlgorithms*>(mUp), static_cast<DspAlgorithms*>(mCompressorDetector),
                             static_cast<DspAlgorithms*>(mLimiterDetector), static_cast<DspAlgorithms*>(mDelay)})
        e->Reset();
}

// Drops only the delayed audio; the gain and the detectors carry on from where they were.
void DspLibTesselCompressor::ResetLookahead()
{
    if (!mReady) {
        Report(151);
        return;
    }
    mDelay->Reset();
}

uint32_t DspLibTesselCompressor::GetLatencyFrames() const
{
    if (!mReady)
        Report(1384);
    return mLookahead;
}

uint32_t DspLibTesselCompressor::GetMeterCount() const { return kMeterCount; }

// Fills kMeterCount floats, which the caller must provide. Reading changes state: it clears the
// activity flag and moves the cursor, so two readers would take values from each other.
void DspLibTesselCompressor::GetMeters(float* record)
{
    if (record == nullptr) {
        Report(835);
        return;
    }
    if (!mReady) {
        Report(836);
        return;
    }
    const float* p = mParams;
    record[0] = 20.0f * std::log10(mGain + 1e-7f);
    record[1] = 20.0f * std::log10(mLimiterGain + 1e-7f);
    record[2] = -20.0f * std::log10(mThresholdFactor + 1e-7f);
    record[4] = mFirstGatedLoudness;
    record[5] = 10.0f * std::log10(mLower + 1e-20f) - 0.691f + p[kTesselParam_ThresholdOffset];
    record[6] = 10.0f * std::log10(mFirstLoudness + 1e-20f) - 0.691f;
    record[7] = 10.0f * std::log10(mUpper + 1e-20f) - 0.691f - p[kTesselParam_ThresholdOffset];
    record[8] = 20.0f * std::log10(mOutputEstimate + 1e-20f);
    // Filled out of order because it is the larger of two entries computed above.
    record[3] = std::max(record[8], record[6]);
    // One parameter is reported per call with its index, so a full set takes 53 calls.
    record[9] = float(mCursor);
    record[10] = p[mCursor];
    mCursor = (mCursor + 1) % kTesselParamCount;
    float sum = 0.0f;
    for (uint32_t i = 0; i < kTesselParamCount; ++i)
        sum += p[i];
    record[11] = sum - p[kTesselParam_SampleRate];
    record[12] = record[0] + record[1];
    record[13] = mActivitySeen ? 1.0f : 0.0f;
    mActivitySeen = false;
    record[14] = 20.0f * std::log10(mMinimumGain);
    record[15] = 20.0f * std::log10(mMaximumGain);
    for (uint32_t i = 16; i < kMeterCount; ++i)
        record[i] = 0.0f;
}

// Samples one static curve at evenly spaced levels and adds the level to the gain, giving output
// over input. At least two points are needed because the step divides by count - 1. With the
// default settings, -30 dB on the release curve gives -30 + 12.86 = -17.14 dB.
void DspLibTesselCompressor::Curve(float* out, float first, float last, uint32_t count, bool attack, int nullLine,
                                   int countLine, int readyLine)
{
    if (count < 2) {
        Report(countLine);
        return;
    }
    if (out == nullptr) {
        Report(nullLine);
        return;
    }
    if (!mReady) {
        Report(readyLine);
        return;
    }
    const float step = (last - first) / float(count - 1);
    float x = first;
    for (uint32_t i = 0; i < count; ++i) {
        float target;
        EvaluateCurves(&x, attack ? nullptr : &target, attack ? &target : nullptr, 1);
        out[i] = x + target;
        x += step;
    }
}

void DspLibTesselCompressor::GetAttackCurve(float* out, float first, float last, uint32_t count)
{
    Curve(out, first, last, count, true, 1017, 1016, 1018);
}

void DspLibTesselCompressor::GetReleaseCurve(float* out, float first, float last, uint32_t count)
{
    Curve(out, first, last, count, false, 1040, 1039, 1041);
}

// Takes either planes or interleaved samples, the other being null, and at most mBlockFrames
// frames. The decimated signal always ends up in mWork1, whether or not the prefilter ran.
// ComputeGain then overwrites it with the gain at the audio rate, which is what the callers read.
void DspLibTesselCompressor::Detect(float* const* planes, const float* interleaved, uint32_t n)
{
    const uint32_t k = mInputChannels, m = mBlockFrames;
    float* work1[kMaxEngineChannels];
    float* work2[kMaxEngineChannels];
    for (uint32_t c = 0; c < k; ++c) {
        work1[c] = mWork1 + size_t(c) * m;
        work2[c] = mWork2 + size_t(c) * m;
    }
    // The detector's input: the audio with NaN and samples at the bound
    // read as silence (the audio itself keeps them); prefiltered from the
    // first work buffer into the second, else staged in the second.
    uint32_t nd;
    if (planes != nullptr) {
        float* const* staged = mPrefilterOn ? work1 : work2;
        for (uint32_t c = 0; c < k; ++c)
            for (uint32_t i = 0; i < n; ++i)
                staged[c][i] = DetectorSample(planes[c][i]);
        if (mPrefilterOn)
            mPrefilter->ProcessNonInterleaved(work1, work2, n);
        nd = mDown->ProcessNonInterleaved(work2, work1, n);
        mCompressorDetector->ProcessNonInterleaved(work1, &mLoudness, nd);
        if (mLimiterOn)
            mLimiterDetector->ProcessNonInterleaved(work1, &mLimiterSquare, nd);
    } else {
        float* staged = mPrefilterOn ? mWork1 : mWork2;
        for (size_t i = 0; i < size_t(n) * k; ++i)
            staged[i] = DetectorSample(interleaved[i]);
        if (mPrefilterOn)
            mPrefilter->ProcessInterleaved(mWork1, mWork2, n);
        nd = mDown->ProcessInterleaved(mWork2, mWork1, n);
        mCompressorDetector->ProcessInterleaved(mWork1, mLoudness, nd);
        if (mLimiterOn)
            mLimiterDetector->ProcessInterleaved(mWork1, mLimiterSquare, nd);
    }
    ComputeGain(nd);
}

uint32_t DspLibTesselCompressor::ProcessInterleavedBlock(const float* in, float* out, uint32_t n)
{
    if (!mReady) {
        Report(670);
        return n;
    }
    const uint32_t k = mInputChannels;
    for (size_t i = 0; i < size_t(n) * k; ++i)
        out[i] = GainStage(in[i], mInputGain);
    // Bypassed audio leaves with only the input gain and without the look-ahead delay. The
    // detectors and the delay line do not advance meanwhile.
    if (!mActive)
        return n;
    // Must come before the delay, which replaces the current block in out with older audio. The
    // detectors see the new samples first, and that lead is the look-ahead.
    Detect(nullptr, out, n);
    mDelay->ProcessInterleaved(out, out, n);
    const float* gain = mWork1;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < k; ++c)
            out[size_t(i) * k + c] *= gain[i];
    return n;
}

uint32_t DspLibTesselCompressor::ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t n)
{
    if (!mReady) {
        Report(616);
        return n;
    }
    const uint32_t k = mInputChannels;
    // The whole block is scaled before detection, so the detectors measure the level after the
    // input gain.
    for (uint32_t c = 0; c < k; ++c)
        for (uint32_t i = 0; i < n; ++i)
            out[c][i] = GainStage(in[c][i], mInputGain);
    if (!mActive)
        return n;
    Detect(out, nullptr, n);
    mDelay->ProcessNonInterleaved(out, out, n);
    // The gain is a single channel, so it fills the start of mWork1 and is shared by all planes.
    // One gain for all channels keeps their balance.
    const float* gain = mWork1;
    for (uint32_t c = 0; c < k; ++c)
        for (uint32_t i = 0; i < n; ++i)
            out[c][i] *= gain[i];
    return n;
}
