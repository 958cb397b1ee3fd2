#include "AudioUnits/DspAlgorithms/DspLibVivozorAzedi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "AudioUnits/DspAlgorithms/DspLibDelay.h"
#include "AudioUnits/DspAlgorithms/DspLibFIR.h"
#include "AudioUnits/DspAlgorithms/DspLibHilbertTransform.h"
#include "AudioUnits/DspAlgorithms/DspLibRMS.h"
#include "AudioUnits/DspAlgorithms/DspLibSamplerateConverter.h"
#include "AudioUnits/DspAlgorithms/DspStridedOperations.h"
#include "DspLib/DspLib.h"

namespace {

constexpr const char* kName = "DspLibVivozorAzedi";
constexpr float kDbToAmplitude = 0.115129255f; // ln 10 / 20
constexpr uint32_t kChunk = DspLibVivozorAzedi::kChunkFrames;

float DbToAmplitude(float db) { return std::exp(db * kDbToAmplitude); }

// 20 log10 of a positive level.
float AmplitudeToDb(float x) { return 20.0f * std::log10(x); }

// The per-frame loops of a chunk, on buffers that do not overlap (so that
// the compiler may vectorise them).
void MaxMagnitudeInto(const float* __restrict x, float* __restrict y, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        y[i] = std::max(std::fabs(x[i]), y[i]);
}

void AddInto(const float* __restrict x, float* __restrict y, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        y[i] = x[i] + y[i];
}

void MultiplyInto(const float* __restrict gain, float* __restrict y, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        y[i] *= gain[i];
}

// Whether one of n samples is at or beyond a positive bound in magnitude,
// or NaN: the magnitude's bits, as an integer, are then at least the
// bound's (NaN's lie above an infinity's). Tested in fixed groups, which the
// compiler turns into vector compares.
bool AnyAtOrBeyond(const float* x, uint32_t n, float bound)
{
    uint32_t limit;
    std::memcpy(&limit, &bound, sizeof limit);
    auto beyond = [limit](const float* v) {
        uint32_t bits;
        std::memcpy(&bits, v, sizeof bits);
        return uint32_t((bits & 0x7fffffffu) >= limit);
    };
    constexpr uint32_t kGroup = 16;
    uint32_t found = 0, i = 0;
    for (; i + kGroup <= n; i += kGroup) {
        uint32_t group = 0;
        for (uint32_t j = 0; j < kGroup; ++j)
            group |= beyond(x + i + j);
        found |= group;
    }
    for (; i < n; ++i)
        found |= beyond(x + i);
    return found != 0;
}

} // namespace

const float DspLibVivozorAzedi::kMinimum[kLimiterParamCount] = {
    0, 8000, 0.1f, 0, -5, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, -20, 1, 1, 0, 0.1f, 0, 0};
const float DspLibVivozorAzedi::kMaximum[kLimiterParamCount] = {
    1, 192000, 1, 20, 5, 0, 0, 300, 1, 0, 0, 0, 0, 1, 1000, 20, 20, 10000, 0, 100, 0, 20};
const float DspLibVivozorAzedi::kDefault[kLimiterParamCount] = {
    0, 44100, 0.5f, 10, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 270, 0, 10, 10000, 0, 7.98185920715332f, 0, 3};

const float DspLibVivozorAzedi::kDecimatorTaps[31] = {
    0.000492069928f, -0.000771950348f, -0.00332154147f, -0.00806564838f, -0.0147861224f, -0.0221906956f,
    -0.0278064534f,  -0.0283405352f,   -0.0205070563f,  -0.00213192636f, 0.0268110093f,  0.0636276603f,
    0.103088289f,    0.138429105f,     0.162945256f,    0.171718881f,    0.162945256f,   0.138429105f,
    0.103088289f,    0.0636276603f,    0.0268110093f,   -0.00213192636f, -0.0205070563f, -0.0283405352f,
    -0.0278064534f,  -0.0221906956f,   -0.0147861224f,  -0.00806564838f, -0.00332154147f, -0.000771950348f,
    0.000492069928f};

const float* DspLibVivozorAzedi::TruePeakTaps()
{
    // A Kaiser-windowed sinc cut off at the input's Nyquist frequency,
    // designed at the oversampled rate in double precision, each phase
    // scaled to unit gain at DC. Tap k of phase p is at F k + p; the filter
    // is symmetric about (F T - 1) / 2, so phase p interpolates the point
    // (p + 1/2) / F of a sample past the input T / 2 frames back.
    static const std::vector<float> taps = [] {
        const uint32_t f = kTruePeakFactor, t = kTruePeakPhaseTaps, n = f * t;
        const double beta = kTruePeakBeta;
        auto bessel = [](double x) {
            double sum = 1.0, term = 1.0;
            for (int k = 1; k < 64 && term > 1e-17 * sum; ++k) {
                term *= (x / (2.0 * k)) * (x / (2.0 * k));
                sum += term;
            }
            return sum;
        };
        const double centre = (double(n) - 1.0) / 2.0;
        std::vector<double> h(n);
        for (uint32_t i = 0; i < n; ++i) {
            const double x = (double(i) - centre) / double(f); // in input samples
            const double sinc = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            const double r = (double(i) - centre) / (centre + 0.5);
            h[i] = sinc * bessel(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel(beta);
        }
        std::vector<float> out(n);
        for (uint32_t p = 0; p < f; ++p) {
            double sum = 0.0;
            for (uint32_t k = 0; k < t; ++k)
                sum += h[f * k + p];
            for (uint32_t k = 0; k < t; ++k)
                out[f * k + p] = float(h[f * k + p] / sum);
        }
        return out;
    }();
    return taps.data();
}

DspLibVivozorAzedi::DspLibVivozorAzedi(uint32_t channels)
{
    std::memcpy(mParams, kDefault, sizeof(mParams));
    mBlockFrames = kChunk;
    mMaxOutputFrames = kChunk;
    if (!SetChannelCounts(channels, channels)) {
        Report(53);
        mReady = false;
        return;
    }
    float** const buffers[5] = {&mGain, &mWork, &mRelease, &mDecimated, &mMeanSquare};
    const int lines[5] = {57, 60, 63, 66, 69};
    for (int i = 0; i < 5; ++i) {
        if ((*buffers[i] = DspAllocateFloats(kChunk)) == nullptr) {
            Fail(lines[i]);
            return;
        }
    }
    if ((mDeinterleaved = DspAllocateFloats(uint64_t(channels) * kChunk)) == nullptr ||
        (mDetectorInput = DspAllocateFloats(uint64_t(channels) * kChunk)) == nullptr) {
        Fail(72);
        return;
    }
    try {
        mWindowFilter = new DspLibFIR(1, nullptr, 0, true);
        mDelay = new DspLibDelay(channels);
        mEnvelope = new DspLibHilbertTransform(1, 0);
        mMeanSquareEngine = new DspLibRMS(1);
        mDecimator4 = new DspLibSamplerateConverter(0u, 1u);
        mDecimator4->Configure(kDecimatorTaps, 31, 4, kChunk);
        mInterpolator4 = new DspLibSamplerateConverter(mDecimator4, 0u);
        static const float kOnes[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        mInterpolator4->Configure(kOnes, 4, 4, kChunk / 4 + 1);
        mDecimator10 = new DspLibSamplerateConverter(0u, 1u);
        mDecimator10->Configure(nullptr, 0, 10, kChunk);
        mInterpolator10 = new DspLibSamplerateConverter(mDecimator10, 0u);
        mInterpolator10->Configure(kOnes, 10, 10, kChunk / 10 + 1);
    } catch (...) {
        Release();
        throw;
    }
    Reset();
    UpdateCoefficients(mParams);
}

DspLibVivozorAzedi::~DspLibVivozorAzedi() { Release(); }

const char* DspLibVivozorAzedi::GetClassName() const { return kName; }

bool DspLibVivozorAzedi::Fail(int number)
{
    Report(number);
    Release();
    return false;
}

void DspLibVivozorAzedi::Release()
{
    mReady = false;
    float** const buffers[5] = {&mGain, &mWork, &mRelease, &mDecimated, &mMeanSquare};
    for (float** b : buffers) {
        DspFreeFloats(*b, kChunk);
        *b = nullptr;
    }
    const uint64_t historyFrames = uint64_t(kChunk) + (mWindow > 0 ? mWindow - 1 : 0);
    DspFreeFloats(mPeakHistory, historyFrames);
    DspFreeFloats(mWindowedPeak, historyFrames);
    mPeakHistory = mWindowedPeak = nullptr;
    DspFreeFloats(mDeinterleaved, uint64_t(mInputChannels) * kChunk);
    DspFreeFloats(mDetectorInput, uint64_t(mInputChannels) * kChunk);
    mDeinterleaved = mDetectorInput = nullptr;
    DspAlgorithms** const engines[9] = {
        reinterpret_cast<DspAlgorithms**>(&mWindowFilter),   reinterpret_cast<DspAlgorithms**>(&mDelay),
        reinterpret_cast<DspAlgorithms**>(&mEnvelope),       reinterpret_cast<DspAlgorithms**>(&mMeanSquareEngine),
        reinterpret_cast<DspAlgorithms**>(&mInterpolator4),  reinterpret_cast<DspAlgorithms**>(&mDecimator4),
        reinterpret_cast<DspAlgorithms**>(&mInterpolator10), reinterpret_cast<DspAlgorithms**>(&mDecimator10),
        reinterpret_cast<DspAlgorithms**>(&mTruePeakUpsampler)};
    for (DspAlgorithms** e : engines) {
        delete *e;
        *e = nullptr;
    }
    if (mTruePeak != nullptr) {
        for (uint32_t c = 0; c < mInputChannels; ++c)
            DspFreeFloats(mTruePeak[c], kTruePeakFactor * kChunk);
        DspFree(mTruePeak, uint32_t(mInputChannels * sizeof(float*)));
        mTruePeak = nullptr;
    }
    DspFreeFloats(mTruePeakMagnitudes, kTruePeakMagnitudeFrames);
    mTruePeakMagnitudes = nullptr;
}

void DspLibVivozorAzedi::SetSampleRate(uint32_t sampleRate)
{
    SetParameter(kLimiterParam_SampleRate, float(sampleRate));
}

void DspLibVivozorAzedi::UpdateCoefficients(const float* values)
{
    if (!mReady) {
        Report(323);
        return;
    }
    if (values == nullptr) {
        Report(324);
        return;
    }
    if (values != mParams)
        std::memcpy(mParams, values, sizeof(mParams));
    DspClampParameters(kMinimum, kMaximum, mParams, kLimiterParamCount);
    // A value that is not a number would size the look-ahead and the peak
    // window from nothing: it takes the default instead.
    for (uint32_t i = 0; i < kLimiterParamCount; ++i)
        if (std::isnan(mParams[i]))
            mParams[i] = kDefault[i];
    const float fs = mParams[kLimiterParam_SampleRate];
    mSampleRate = uint32_t(fs + 0.5f);
    const float r = float(mSampleRate);

    mInputGain = mParams[kLimiterParam_Bypass] >= 0.5f ? 1.0f : DbToAmplitude(mParams[kLimiterParam_InputGain]);
    mThreshold = DbToAmplitude(mParams[kLimiterParam_Threshold]);

    // The look-ahead and its normalised sine window.
    const uint32_t lookahead = uint32_t(fs * mParams[kLimiterParam_Lookahead] / 1000.0f + 0.5f);
    if (lookahead != mLookahead) {
        mLookahead = lookahead;
        float* window = DspAllocateFloats(lookahead);
        if (window == nullptr) {
            Fail(360);
            return;
        }
        float sum = 0.0f;
        for (uint32_t i = 0; i < lookahead; ++i) {
            window[i] = float(std::sin(double(i + 1) * M_PI / double(lookahead + 1)));
            sum += window[i];
        }
        const float scale = 1.0f / sum;
        for (uint32_t i = 0; i < lookahead; ++i)
            window[i] *= scale;
        mWindowFilter->SetCoefficients(window, lookahead, false);
        DspFreeFloats(window, lookahead);
    }
    mDelay->SetParameter(0, float(mLookahead + (TruePeakOn() ? kTruePeakDelay : 0)));

    // The true-peak resources exist only while true peaks are detected.
    if (!TruePeakOn()) {
        if (mTruePeak != nullptr) {
            for (uint32_t c = 0; c < mInputChannels; ++c)
                DspFreeFloats(mTruePeak[c], kTruePeakFactor * kChunk);
            DspFree(mTruePeak, uint32_t(mInputChannels * sizeof(float*)));
            mTruePeak = nullptr;
        }
        DspFreeFloats(mTruePeakMagnitudes, kTruePeakMagnitudeFrames);
        mTruePeakMagnitudes = nullptr;
        delete mTruePeakUpsampler;
        mTruePeakUpsampler = nullptr;
    } else {
        if (mTruePeak == nullptr) {
            mTruePeak = static_cast<float**>(DspAllocate(uint32_t(mInputChannels * sizeof(float*))));
            if (mTruePeak == nullptr) {
                Fail(390);
                return;
            }
            for (uint32_t c = 0; c < mInputChannels; ++c) {
                if ((mTruePeak[c] = DspAllocateFloats(kTruePeakFactor * kChunk)) == nullptr) {
                    Fail(395);
                    return;
                }
            }
        }
        if (mTruePeakMagnitudes == nullptr) {
            if ((mTruePeakMagnitudes = DspAllocateFloats(kTruePeakMagnitudeFrames)) == nullptr) {
                Fail(395);
                return;
            }
        }
        if (mTruePeakUpsampler == nullptr) {
            mTruePeakUpsampler = new DspLibSamplerateConverter(1u, mInputChannels);
            mTruePeakUpsampler->Configure(TruePeakTaps(), kTruePeakTapCount, kTruePeakFactor, kChunk);
        }
    }

    // The peak window, odd, reaching the look-ahead ahead.
    const uint32_t hold = uint32_t(mParams[kLimiterParam_PeakDetectorWindow] * fs / 1000.0f + 0.5f);
    const uint32_t window = ((hold + mLookahead) & ~1u) + 1;
    if (window != mWindow) {
        const uint64_t oldFrames = uint64_t(kChunk) + (mWindow > 0 ? mWindow - 1 : 0);
        DspFreeFloats(mPeakHistory, oldFrames);
        DspFreeFloats(mWindowedPeak, oldFrames);
        mPeakHistory = mWindowedPeak = nullptr;
        mWindow = window;
        const uint64_t frames = uint64_t(kChunk) + window - 1;
        if ((mPeakHistory = DspAllocateFloats(frames)) == nullptr) {
            Fail(444);
            return;
        }
        if ((mWindowedPeak = DspAllocateFloats(frames)) == nullptr) {
            Fail(447);
            return;
        }
        std::fill(mPeakHistory, mPeakHistory + frames, 1.0f);
    }

    const float decimatedRate = r / 40.0f;
    const float rms[DspLibRMS::kParameterCount] = {1.0f, mParams[kLimiterParam_EnvelopeAveragingTime], decimatedRate};
    mMeanSquareEngine->ApplyParameters(rms);

    mUp = std::exp(mParams[kLimiterParam_AudioActivityWindowSize] * 0.5f * kDbToAmplitude);
    mDown = 1.0f / mUp;
    mHoldLength = uint32_t(decimatedRate * mParams[kLimiterParam_AudioActivityHoldTime] / 1000.0f + 0.5f);
    // 1 - exp(-x) for small x through expm1, which keeps its digits.
    mFastRelease = float(-std::expm1(-1000.0 / (double(r) * mParams[kLimiterParam_ReleaseTimeFast])));
    mSlowRelease = float(-std::expm1(-1000.0 / (double(r) * mParams[kLimiterParam_ReleaseTimeSlow])));

    const float drive = std::exp(-std::fabs(mParams[kLimiterParam_Drive]) * kDbToAmplitude);
    mSlowGain = mSlowGain * mDriveGain / drive;
    mDriveGain = drive;
    if (mSlowGain > 1.0f)
        mSlowGain = 1.0f;
    mDisplay = mParams[kLimiterParam_Display] > 0.5f;
}

void DspLibVivozorAzedi::SetParameter(uint32_t id, float value)
{
    if (!mReady) {
        Report(285);
        return;
    }
    if (id >= kLimiterParamCount) {
        Report(286);
        return;
    }
    mParams[id] = value;
    UpdateCoefficients(mParams);
}

float DspLibVivozorAzedi::GetParameter(uint32_t id) const
{
    if (!mReady) {
        Report(299);
        return 0.0f;
    }
    if (id >= kLimiterParamCount) {
        Report(300);
        return 0.0f;
    }
    return mParams[id];
}

void DspLibVivozorAzedi::Reset()
{
    if (!mReady) {
        Report(216);
        return;
    }
    for (float* b : {mGain, mWork, mRelease, mDecimated, mMeanSquare})
        std::fill(b, b + kChunk, 1.0f);
    const uint32_t historyFrames = kChunk + (mWindow > 0 ? mWindow - 1 : 0);
    if (mPeakHistory != nullptr)
        std::fill(mPeakHistory, mPeakHistory + historyFrames, 1.0f);
    if (mWindowedPeak != nullptr)
        std::fill(mWindowedPeak, mWindowedPeak + historyFrames, 1.0f);
    mSlowGain = 1.0f;
    mReference = 0.0f;
    mHoldCounter = 0;
    std::fill(mSamplePeakTail, mSamplePeakTail + kTruePeakDelay, 0.0f);
    if (mTruePeakMagnitudes != nullptr)
        std::fill(mTruePeakMagnitudes, mTruePeakMagnitudes + kTruePeakFactor + 1, 0.0f);
    mInputPeak = mOutputPeak = 1e-6f;
    mMinimumGain = 1.0f;
    for (DspAlgorithms* e : {static_cast<DspAlgorithms*>(mWindowFilter), static_cast<DspAlgorithms*>(mDelay),
                             static_cast<DspAlgorithms*>(mEnvelope), static_cast<DspAlgorithms*>(mDecimator4),
                             static_cast<DspAlgorithms*>(mInterpolator4), static_cast<DspAlgorithms*>(mDecimator10),
                             static_cast<DspAlgorithms*>(mInterpolator10),
                             static_cast<DspAlgorithms*>(mMeanSquareEngine),
                             static_cast<DspAlgorithms*>(mTruePeakUpsampler)})
        if (e != nullptr)
            e->Reset();
    mMeterCursor = 0;
}

void DspLibVivozorAzedi::ResetLookahead()
{
    if (!mReady) {
        Report(275);
        return;
    }
    mDelay->Reset();
}

uint32_t DspLibVivozorAzedi::GetLatencyFrames() const
{
    if (!mReady)
        Report(310);
    return mLookahead + (TruePeakOn() ? kTruePeakDelay : 0);
}

uint32_t DspLibVivozorAzedi::GetMeterCount() const { return 6; }

void DspLibVivozorAzedi::GetMeters(float* record)
{
    if (record == nullptr)
        return;
    record[0] = float(mMeterCursor);
    record[1] = mParams[mMeterCursor];
    mMeterCursor = (mMeterCursor + 1) % kLimiterParamCount;
    float sum = 0.0f;
    for (float p : mParams)
        sum += p;
    record[2] = sum - mParams[kLimiterParam_SampleRate];
    record[3] = AmplitudeToDb(mMinimumGain);
    record[4] = AmplitudeToDb(mInputPeak);
    record[5] = AmplitudeToDb(mOutputPeak);
    mMinimumGain = 1.0f;
    mInputPeak = mOutputPeak = 1e-6f;
}

uint32_t DspLibVivozorAzedi::ProcessInterleavedBlock(const float* in, float* out, uint32_t frames)
{
    if (!mReady) {
        Report(491);
        return frames;
    }
    if (frames > kChunk) {
        Report(492);
        return frames;
    }
    const uint32_t k = mInputChannels;
    float* planes[kMaxChannels];
    for (uint32_t c = 0; c < k; ++c) {
        planes[c] = mDeinterleaved + size_t(c) * frames;
        for (uint32_t i = 0; i < frames; ++i)
            planes[c][i] = in[size_t(i) * k + c];
    }
    ProcessNonInterleavedBlock(planes, planes, frames);
    for (uint32_t c = 0; c < k; ++c)
        for (uint32_t i = 0; i < frames; ++i)
            out[size_t(i) * k + c] = planes[c][i];
    return frames;
}

void DspLibVivozorAzedi::DetectActivity(const float* meanSquare, float* release, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        const float x = meanSquare[i];
        if (x > mReference * mUp) {
            mReference = x;
            mHoldCounter += mHoldLength;
        }
        if (mReference * mDown > x)
            mReference = x;
        if (mHoldCounter != 0) {
            release[i] = mFastRelease;
            --mHoldCounter;
        } else {
            release[i] = mSlowRelease;
        }
    }
}

void DspLibVivozorAzedi::IncludeSamplePeaks(float* const* in, float* peak, uint32_t n)
{
    // The gain buffer is free until the gain computer fills it.
    float* samples = mGain;
    dspAbs_f32(in[0], samples, int32_t(n));
    for (uint32_t c = 1; c < mInputChannels; ++c)
        MaxMagnitudeInto(in[c], samples, n);
    const uint32_t d = kTruePeakDelay;
    for (uint32_t i = 0; i < n; ++i)
        peak[i] = std::max(peak[i], i < d ? mSamplePeakTail[i] : samples[i - d]);
    // Keep the last d sample peaks (fewer new ones in a short chunk).
    if (n >= d) {
        std::memcpy(mSamplePeakTail, samples + (n - d), d * sizeof(float));
    } else {
        std::memmove(mSamplePeakTail, mSamplePeakTail + n, (d - n) * sizeof(float));
        std::memcpy(mSamplePeakTail + (d - n), samples, n * sizeof(float));
    }
}

void DspLibVivozorAzedi::TruePeaks(float* const* in, float* peak, uint32_t n)
{
    // The largest magnitude over the channels at every interpolated point,
    // after the F + 1 points held from the chunk before: the last frame's
    // points and the one before them.
    const uint32_t f = kTruePeakFactor;
    mTruePeakUpsampler->ProcessNonInterleaved(in, mTruePeak, n);
    float* m = mTruePeakMagnitudes;
    float* up = m + f + 1;
    dspAbs_f32(mTruePeak[0], up, int32_t(f * n));
    for (uint32_t c = 1; c < mInputChannels; ++c)
        MaxMagnitudeInto(mTruePeak[c], up, f * n);
    // Frame i's peak is that of the interpolated frame before it (the held
    // one for i = 0), each point that is a local maximum read at the vertex
    // of the parabola through it and its two neighbours: the points lie
    // 1 / F of a sample apart, and a peak between two of them read up to
    // 0.55 dB low at 0.9 of the Nyquist frequency (0.05 dB at the vertex).
    for (uint32_t i = 0; i < n; ++i) {
        float best = 0.0f;
        for (uint32_t p = 1; p <= f; ++p) {
            const uint32_t j = f * i + p;
            const float a = m[j - 1], b = m[j], c = m[j + 1];
            float v = b;
            if (b >= a && b >= c) {
                const float curve = 2.0f * b - a - c;
                if (curve > 0.0f)
                    v = b + (a - c) * (a - c) / (8.0f * curve);
            }
            best = std::max(best, v);
        }
        peak[i] = best;
    }
    std::memmove(m, m + f * n, (f + 1) * sizeof(float));
}

bool DspLibVivozorAzedi::SeparateUnplayableSamples(float* const* in, float* const* detect, uint32_t n)
{
    const uint32_t k = mInputChannels;
    const float bound = kLevelBound;
    bool found = false;
    for (uint32_t c = 0; c < k && !found; ++c)
        found = AnyAtOrBeyond(in[c], n, bound);
    if (!found)
        return false;
    // Such a sample is no level the gain can answer: its square would
    // overflow the activity chain's sums, and its peak hold the gain down
    // by the full 60 dB for the slow release, tens of seconds. The detector
    // reads it as silence, and it is played at the threshold with its sign
    // (a NaN stays NaN), so that nothing of it leaves above the threshold.
    const float t = mThreshold;
    for (uint32_t c = 0; c < k; ++c) {
        float* x = in[c];
        float* d = detect[c];
        for (uint32_t i = 0; i < n; ++i) {
            const float v = x[i];
            if (std::fabs(v) < bound) {
                d[i] = v;
            } else {
                d[i] = 0.0f;
                x[i] = v > 0.0f ? t : v < 0.0f ? -t : v;
            }
        }
    }
    return true;
}

uint32_t DspLibVivozorAzedi::ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t n)
{
    if (!mReady) {
        Report(523);
        return n;
    }
    if (n > kChunk) {
        Report(524);
        return n;
    }
    const uint32_t k = mInputChannels;
    // 2. Input gain, in place.
    if (mInputGain != 1.0f)
        for (uint32_t c = 0; c < k; ++c)
            for (uint32_t i = 0; i < n; ++i)
                in[c][i] *= mInputGain;
    // What the detector reads: the audio, or the audio with the samples it
    // cannot answer read as silence.
    float* planes[kMaxChannels];
    for (uint32_t c = 0; c < k; ++c)
        planes[c] = mDetectorInput + size_t(c) * n;
    float* const* detect = SeparateUnplayableSamples(in, planes, n) ? planes : in;

    // 3. The peak of every frame over all channels.
    float* peak = mWork;
    if (TruePeakOn()) {
        TruePeaks(detect, peak, n);
        IncludeSamplePeaks(detect, peak, n);
    } else {
        dspAbs_f32(detect[0], peak, int32_t(n));
        for (uint32_t c = 1; c < k; ++c)
            StridedMaximumMagnitudePair(detect[c], 1, peak, 1, peak, 1, int32_t(n));
    }
    if (mDisplay) {
        float largest;
        StridedMaximumMagnitude(peak, 1, &largest, int32_t(n));
        mInputPeak = std::max(mInputPeak, largest);
    }

    // 5. The peak held over W frames: the history holds the last W - 1
    // peaks of earlier chunks, followed by this chunk's.
    const uint32_t w = mWindow;
    float* history = mPeakHistory;
    std::memcpy(history + (w - 1), peak, size_t(n) * sizeof(float));
    // The running maximum in two passes over blocks of W frames: the
    // maximum from each frame to the end of its block, and the maximum from
    // the start of a block to each frame; a window is one of each.
    const uint32_t length = n + w - 1;
    float* suffix = mWindowedPeak;
    for (uint32_t start = 0; start < length; start += w) {
        const uint32_t end = std::min(start + w, length);
        suffix[end - 1] = history[end - 1];
        for (uint32_t j = end - 1; j > start; --j)
            suffix[j - 1] = std::max(history[j - 1], suffix[j]);
    }
    float prefix = history[0];
    for (uint32_t j = 1; j + 1 < w; ++j)
        prefix = std::max(prefix, history[j]);
    // j = i + W - 1 runs from the last frame of the first block; offset is
    // its place within its block.
    uint32_t offset = w - 1;
    for (uint32_t i = 0; i < n; ++i) {
        const float h = history[i + w - 1];
        prefix = offset == 0 ? h : std::max(prefix, h);
        mWindowedPeak[i] = std::max(suffix[i], prefix);
        if (++offset == w)
            offset = 0;
    }
    std::memmove(history, history + n, size_t(w - 1) * sizeof(float));

    // 6. The mono sum, after the input gain.
    float* mono = mWork;
    std::memcpy(mono, detect[0], size_t(n) * sizeof(float));
    for (uint32_t c = 1; c < k; ++c)
        AddInto(detect[c], mono, n);

    // 7. The activity chain at a fortieth of the rate, brought back to one
    // release coefficient per frame.
    const uint32_t m = mDecimator4->ProcessInterleaved(mono, mDecimated, n);
    mEnvelope->ProcessNonInterleaved(&mDecimated, &mDecimated, m);
    const uint32_t q = mDecimator10->ProcessInterleaved(mDecimated, mWork, m);
    mMeanSquareEngine->ProcessInterleaved(mWork, mMeanSquare, q);
    DetectActivity(mMeanSquare, mRelease, q);
    mInterpolator10->ProcessInterleaved(mRelease, mWork, q);
    mInterpolator4->ProcessInterleaved(mWork, mRelease, m);

    // 8. Bypass makes no new reduction.
    float* q0 = mWindowedPeak;
    if (mParams[kLimiterParam_Bypass] > 0.5f)
        std::fill(q0, q0 + n, 0.0f);

    // 9. The gain: an instantaneous part down to D and a released part.
    float* gain = mGain;
    float* slow = mWork;
    const float threshold = mThreshold, ceiling = 1000.0f * mThreshold, drive = mDriveGain;
    const float inverseDrive = 1.0f / mDriveGain, zero = 0.0f, one = 1.0f;
    StridedClip(q0, 1, &threshold, &ceiling, gain, 1, int32_t(n));
    StridedScalarDivide(&threshold, gain, 1, gain, 1, int32_t(n));
    DspStrided::ScalarMultiply(gain, 1, &inverseDrive, slow, 1, n);
    StridedClip(slow, 1, &zero, &one, slow, 1, int32_t(n));
    StridedClip(gain, 1, &drive, &one, gain, 1, int32_t(n));
    float s = mSlowGain;
    for (uint32_t i = 0; i < n; ++i) {
        float x = slow[i];
        if (s <= x)
            x = s + (x - s) * mRelease[i];
        s = x;
        gain[i] *= x;
    }
    mSlowGain = s;

    // 10. The look-ahead smoothing, then 11 and 12 the delayed audio.
    mWindowFilter->ProcessInterleaved(gain, gain, n);
    mDelay->ProcessNonInterleaved(in, out, n);
    for (uint32_t c = 0; c < k; ++c)
        MultiplyInto(gain, out[c], n);

    if (mDisplay) {
        for (uint32_t c = 0; c < k; ++c) {
            float largest;
            StridedMaximumMagnitude(out[c], 1, &largest, int32_t(n));
            mOutputPeak = std::max(mOutputPeak, largest);
        }
        float smallest;
        dspMin_f32(gain, int32_t(n), &smallest);
        mMinimumGain = std::min(mMinimumGain, smallest);
    }
    return n;
}
