// The decimated-rate work of the compressor: the gated loudness, the
// activity detectors, the two static curves, the smoothing between them and
// the limiter stage whose threshold follows the compressor gain.
#include "AudioUnits/DspAlgorithms/DspLibTesselCompressor.h"

#include <algorithm>
#include <cmath>

#include "AudioUnits/DspAlgorithms/DspLibSamplerateConverter.h"

namespace {
// Must equal the constant of the same name in the other source file, because gains converted in
// both places are multiplied together.
constexpr float kDbToAmplitude = 0.115129255f;
} // namespace

// Between x1 and x2 it mixes the curve value with the straight line joining the end points. The
// curve's weight is 1 at the ends and 0.5 in the middle, so there is no jump. From (-10, 0) to
// (10, -5) with value 0 at x = 0, the line gives -2.5 and the result is -1.25. A knee of zero
// width fails the strict test, so nothing is divided by zero.
float DspLibTesselCompressor::KneeBlend(float x1, float y1, float x2, float y2, float value, float x)
{
    if (!(x1 < x && x < x2))
        return value;
    const float w = std::fabs(((x1 + x2) * 0.5f - x) / (x1 - x2)) + 0.5f;
    const float s = (y2 - y1) / (x2 - x1);
    return (y2 - s * x2 + s * x) * (1 - w) + w * value;
}

void DspLibTesselCompressor::EvaluateCurves(const float* levels, float* release, float* attack, uint32_t count) const
{
    const float* c = mC;
    for (uint32_t i = 0; i < count; ++i) {
        // Read before anything is written, because ComputeGain passes the same buffer as levels
        // and release.
        const float x = levels[i];
        if (release != nullptr) {
            float u = x < c[2] ? x * c[3] + c[13] + c[6] : x < c[8] ? x * c[11] + c[14] : 0.0f;
            u = KneeBlend(c[4], c[4] * c[3] + c[13] + c[6], c[5], c[5] * c[11] + c[14], u, x);
            u = std::max(0.0f, u);
            // Below the expander threshold the gain does not fall under the idle gain. With the
            // defaults, -100 dB gives a line value of about -41, which becomes 0 and then 12 dB.
            if (u < c[18] && x < c[2])
                u = c[18];
            u = KneeBlend(c[16], c[16] * c[11] + c[14], c[17], 0.0f, u, x);
            float d = x < c[20] ? 0.0f : x * c[21] + c[22];
            d = KneeBlend(c[20] - c[24], 0.0f, c[20] + c[24], (c[20] + c[24]) * c[21] + c[22], d, x);
            release[i] = (u + d) * c[0] + c[1];
        }
        if (attack != nullptr) {
            float v = x < c[7] ? x * c[3] + c[13] + c[6] : x < c[9] ? x * c[12] + c[15] : 0.0f;
            v = KneeBlend(c[7] - c[10], (c[7] - c[10]) * c[3] + c[13] + c[6], c[7] + c[10],
                          (c[7] + c[10]) * c[12] + c[15], v, x);
            v = std::max(0.0f, v);
            if (v < c[18] && x < c[2])
                v = c[18];
            float e = x <= c[19] ? 0.0f : x * c[21] + c[23];
            e = KneeBlend(c[19] - c[24], 0.0f, c[19] + c[24], (c[19] + c[24]) * c[21] + c[23], e, x);
            attack[i] = (v + e) * c[0] + c[1];
        }
    }
}

// Replaces each mean square with a slow estimate that steps up or down by a fixed ratio, however
// far away the input is. Input outside the band between the two trackers leaves the estimate as it
// was, so short drops and bursts hardly move it.
void DspLibTesselCompressor::GateLoudness(float* x, uint32_t nd)
{
    for (uint32_t i = 0; i < nd; ++i) {
        const float v = x[i];
        if (v > mGate) {
            if (v > mUpper)
                mUpper *= mUpperGrowth;
            else if (mUpper > mGated)
                mUpper *= mUpperDecay;
        }
        mLower = v * (1 - mLowerPole) + mLower * mLowerPole;
        if (v > mLower * mLowOffset && v < mUpper * mHighOffset)
            mGated = v > mGated ? mGated * mSmoothGrowth : mGated * mSmoothDecay;
        x[i] = mGated;
    }
}

// Flags the frames in which the gain may rise. A change of direction starts the hold; further
// movement the same way only shifts the reference. With a hold length of 142, a single reversal
// flags 143 frames. Input below the gate is flagged too, so the gain can recover in silence.
void DspLibTesselCompressor::DetectActivityOnChange(const float* x, float* flags, uint32_t nd)
{
    for (uint32_t i = 0; i < nd; ++i) {
        if (x[i] > mReference * mActivityUp) {
            mReference = x[i];
            mDirection = true;
        }
        if (x[i] < mReference * mActivityDown) {
            mReference = x[i];
            mDirection = false;
        }
        float flag;
        if (uint32_t(mDirection) != mPreviousDirection) {
            mHoldCounter = mHoldLength;
            flag = 1.0f;
        } else if (mHoldCounter != 0) {
            --mHoldCounter;
            flag = 1.0f;
        } else {
            flag = x[i] < mGate ? 1.0f : 0.0f;
        }
        mPreviousDirection = uint32_t(mDirection);
        if (flag != 0.0f)
            mActivitySeen = true;
        flags[i] = flag;
    }
}

void DspLibTesselCompressor::DetectActivityOnRise(const float* x, float* flags, uint32_t nd)
{
    for (uint32_t i = 0; i < nd; ++i) {
        if (x[i] > mReference * mActivityUp) {
            // Rises add up: two in quick succession hold for twice the length. A fall only moves
            // the reference.
            mHoldCounter += mHoldLength;
            mReference = x[i];
        } else if (x[i] < mReference * mActivityDown) {
            mReference = x[i];
        }
        float flag;
        if (mHoldCounter != 0) {
            --mHoldCounter;
            flag = 1.0f;
        } else {
            flag = x[i] < mGate ? 1.0f : 0.0f;
        }
        if (flag != 0.0f)
            mActivitySeen = true;
        flags[i] = flag;
    }
}

// Moves the gain towards a band instead of one target. Above the attack target it falls, below the
// release target it rises, and in between it rests. At -30 dB the default band runs from 12.86 to
// 25.71 dB.
void DspLibTesselCompressor::SmoothGain(float* release, const float* attack, const float* flags, uint32_t nd)
{
    float g = mGain;
    for (uint32_t i = 0; i < nd; ++i) {
        const float a = attack[i], b = release[i];
        if (g > a)
            g = g + (a - g) * (1 - mAttackPole);
        // The rise is a fixed ratio per frame, and a flag of 0 freezes it. At 1700 ms and the
        // default rate it is about 11 dB per second.
        if (g < b)
            g = g * (flags[i] * (1 - mReleasePole) + 1);
        if (!mCompressorOn)
            g = 1.0f;
        release[i] = g;
    }
    mGain = g;
}

void DspLibTesselCompressor::Limit(float* gain, const float* level, uint32_t nd)
{
    const float r = mC[12] + 1;
    float f = mThresholdFactor;
    for (uint32_t i = 0; i < nd; ++i) {
        const float g = gain[i];
        // The output level at which the attack curve would give the present gain, then scaled and
        // shifted. With the defaults, a gain of 12 dB gives (0 - 12/7) / (6/7) = -2, and the
        // offset of 5 makes it 3 dB. More gain means a lower threshold.
        const float t = ((mC[15] - 20.0f * std::log10(g + 1e-10f) * r) / (1 - r)) * mLimiterSlope + mLimiterOffset;
        f = std::exp(-std::max(-40.0f, t) * kDbToAmplitude);
        const float x = g * level[i] * f;
        if (x > mEnvelope) {
            mEnvelope = mEnvelope + (x - mEnvelope) * (1 - mLimiterAttackPole);
        } else {
            const float xh = x * mLimiterHysteresis;
            if (mEnvelope > xh)
                mEnvelope = mLogRelease ? mEnvelope + (xh - mEnvelope) * (1 - mLimiterReleasePole)
                                        : mEnvelope * mLimiterReleasePole;
        }
        // A drop in the compressor gain lowers the output at once, so the envelope is scaled along
        // with it instead of waiting for its release.
        if (g / mPreviousGain < 1)
            mEnvelope *= g / mPreviousGain;
        mPreviousGain = g;
        // One step per frame towards 1 / mEnvelope, which is where the factor becomes 1. From gain
        // 1 and envelope 2 it is (3 - 2) / 2, giving 0.5. The floor of 0.01 keeps the gain
        // positive when their product reaches 3 or more.
        mLimiterGain = mLimiterGain * std::max(0.01f, (3 - mLimiterGain * std::max(1.0f, mEnvelope)) * 0.5f);
        mEnvelope = std::max(1.0f, mEnvelope);
        gain[i] = g * mLimiterGain;
    }
    mThresholdFactor = f;
}

// Works in place: mLoudness turns from mean squares into decibels, release targets and finally the
// gain. mAttack is reused for the limiter's levels, so SmoothGain has to finish first.
void DspLibTesselCompressor::ComputeGain(uint32_t nd)
{
    float* loudness = mLoudness;
    if (nd > 0)
        mFirstLoudness = loudness[0];
    if (mGatedOn)
        GateLoudness(loudness, nd);
    const float mode = mParams[kTesselParam_ActivityMode];
    if (mode > 1.5f)
        DetectActivityOnRise(loudness, mFlags, nd);
    else if (mode > 0.5f)
        DetectActivityOnChange(loudness, mFlags, nd);
    else
        std::fill(mFlags, mFlags + nd, 1.0f);
    for (uint32_t i = 0; i < nd; ++i)
        loudness[i] = 10.0f * std::log10(loudness[i]) - 0.691f;
    if (nd > 0)
        mFirstGatedLoudness = loudness[0];
    EvaluateCurves(loudness, loudness, mAttack, nd);
    for (uint32_t i = 0; i < nd; ++i) {
        loudness[i] = std::exp(loudness[i] * kDbToAmplitude);
        mAttack[i] = std::exp(mAttack[i] * kDbToAmplitude);
    }
    SmoothGain(loudness, mAttack, mFlags, nd);
    if (mLimiterOn) {
        for (uint32_t i = 0; i < nd; ++i)
            mAttack[i] = std::sqrt(mLimiterSquare[i]) * 0.92352784f;
        if (nd > 0)
            mOutputEstimate = mAttack[0] * loudness[0];
        Limit(loudness, mAttack, nd);
    }
    for (uint32_t i = 0; i < nd; ++i) {
        const float g = loudness[i];
        if (g < mMinimumGain)
            mMinimumGain = g;
        if (g > mMaximumGain)
            mMaximumGain = g;
        loudness[i] = g * mOutputGain;
    }
    // Runs even when nd is 0, since a block shorter than the decimation step still needs a gain
    // for its audio frames.
    mUp->ProcessInterleaved(loudness, mWork1, nd);
}
