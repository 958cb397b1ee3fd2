// Parametric stereo synthesis in the baseline 20-band configuration:
// parameter decoding, mixing gains, hybrid analysis of QMF bands 0 to 2,
// all-pass decorrelation with transient ducking, mixing, and synthesis of
// the right channel.
#include "AudioCodecs/Codecs/AACDecoder/PS/PSProcessor.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "AudioCodecs/Codecs/AACDecoder/PS/PSAllpass.h"
#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspTypes.h"

const float kPSLinkCoefficient[3] = {0.6514391f, 0.5647181f, 0.48954165f};

namespace {

const double kPi = 3.14159265358979323846;

// Group layout: first member (hybrid sub-band for groups 0 to 9, QMF band
// from group 10 on) and the end of the last group.
const uint8_t kGroupStart[kPSGroupCount + 1] = {4, 5, 0, 1, 2, 3, 7, 6, 8, 9, 3, 4,
                                                5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};
const uint8_t kGroupStereoBand[kPSGroupCount] = {1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                                 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
const uint8_t kUpperGroupLimit[12] = {4, 5, 6, 7, 8, 9, 11, 14, 18, 23, 35, 64};
// QMF band of each hybrid sub-band when summed back.
const uint8_t kHybridQmfBand[kPSHybridBands] = {0, 0, 0, 0, 0, 0, 1, 1, 2, 2};
const double kHybridCentre[kPSHybridBands] = {0.125, 0.375, 0.625, 0.875, -0.375, -0.125, 1.75, 1.25, 2.25, 2.75};
// Delay of QMF bands 23 to 63 (columns 20 to 60).
const uint8_t kDelayLength[41] = {14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1, 1, 1, 1, 1, 1, 1, 1};
const uint8_t kLinkLength[3] = {3, 4, 5};
const uint8_t kResolution[3] = {8, 2, 2};

const float kPeakDecay = 0.7659283f;
const float kSmooth = 0.25f;
const float kTransientImpact = 1.5f;
const double kLinkFraction[3] = {0.43, 0.75, 0.347};
const double kPhiFraction = 0.39;

const float kG8[13] = {0.00746082949812f, 0.02270420949825f, 0.04546865930473f, 0.07266113929591f,
                       0.09885108575264f, 0.11793710567217f, 0.125f,           0.11793710567217f,
                       0.09885108575264f, 0.07266113929591f, 0.04546865930473f, 0.02270420949825f,
                       0.00746082949812f};

const double kIidStepsDefault[15] = {-25, -18, -14, -10, -7, -4, -2, 0, 2, 4, 7, 10, 14, 18, 25};
const double kIidStepsFine[31] = {-50, -45, -40, -35, -30, -25, -22, -19, -16, -13, -10, -8, -6, -4, -2, 0,
                                  2,   4,   6,   8,   10,  13,  16,  19,  22,  25,  30,  35, 40, 45, 50};
const double kIccRho[8] = {1, 0.937, 0.84118, 0.60092, 0.36764, 0, -0.589, -1};

// Phase rotations (cos, sin pairs) and gain tables, made once.
struct Tables {
    float hybPhi[kPSHybridBands][2];
    float hybQ[kPSHybridBands][3][2];
    float qmfPhi[20][2];
    float qmfQ[20][3][2];
    float fold[8][2]; // exp(i pi m / 8)
    // The same rotations by lane: 12 hybrid lanes (10 used), 20 QMF lanes
    // (bands 3 to 22), and the decay slopes.
    float hybPhiRe[12], hybPhiIm[12], hybQRe[3][12], hybQIm[3][12], hybSlope[12];
    float qmfPhiRe[20], qmfPhiIm[20], qmfQRe[3][20], qmfQIm[3][20], qmfSlope[20];
    float scaleDefault[15];
    float scaleFine[31];
    float alpha[8];

    static void Rotation(double angle, float* pair)
    {
        pair[0] = static_cast<float>(std::cos(angle));
        pair[1] = static_cast<float>(std::sin(angle));
    }
    static float Scale(double db) { return static_cast<float>(std::sqrt(2.0 / (1.0 + std::pow(10.0, db / 10.0)))); }

    Tables()
    {
        for (uint32_t b = 0; b < kPSHybridBands; ++b) {
            Rotation(-kPi * kPhiFraction * kHybridCentre[b], hybPhi[b]);
            for (uint32_t m = 0; m < 3; ++m)
                Rotation(-kPi * kLinkFraction[m] * kHybridCentre[b], hybQ[b][m]);
        }
        for (uint32_t c = 0; c < 20; ++c) {
            const double f = c + 3 + 0.5;
            Rotation(-kPi * kPhiFraction * f, qmfPhi[c]);
            for (uint32_t m = 0; m < 3; ++m)
                Rotation(-kPi * kLinkFraction[m] * f, qmfQ[c][m]);
        }
        for (uint32_t m = 0; m < 8; ++m)
            Rotation(kPi * m / 8.0, fold[m]);
        for (uint32_t b = 0; b < 12; ++b) {
            const bool used = b < kPSHybridBands;
            hybPhiRe[b] = used ? hybPhi[b][0] : 0.0f;
            hybPhiIm[b] = used ? hybPhi[b][1] : 0.0f;
            for (uint32_t m = 0; m < 3; ++m) {
                hybQRe[m][b] = used ? hybQ[b][m][0] : 0.0f;
                hybQIm[m][b] = used ? hybQ[b][m][1] : 0.0f;
            }
            hybSlope[b] = 1.0f;
        }
        for (uint32_t c = 0; c < 20; ++c) {
            qmfPhiRe[c] = qmfPhi[c][0];
            qmfPhiIm[c] = qmfPhi[c][1];
            for (uint32_t m = 0; m < 3; ++m) {
                qmfQRe[m][c] = qmfQ[c][m][0];
                qmfQIm[m][c] = qmfQ[c][m][1];
            }
            qmfSlope[c] = 1.15f - 0.05f * static_cast<float>(c + 3);
        }
        for (uint32_t i = 0; i < 15; ++i)
            scaleDefault[i] = Scale(kIidStepsDefault[i]);
        for (uint32_t i = 0; i < 31; ++i)
            scaleFine[i] = Scale(kIidStepsFine[i]);
        for (uint32_t i = 0; i < 8; ++i)
            alpha[i] = static_cast<float>(0.5 * std::acos(kIccRho[i]));
    }
};

const Tables& GetTables()
{
    static const Tables tables;
    return tables;
}

int32_t Clamp(int32_t x, int32_t low, int32_t high) { return x < low ? low : (x > high ? high : x); }

// Complex product a * b.
inline void ComplexMul(float aRe, float aIm, const float* b, float& re, float& im)
{
    re = aRe * b[0] - aIm * b[1];
    im = aRe * b[1] + aIm * b[0];
}

} // namespace

void DecodePSDeltaParameters(uint32_t enable, int32_t* values, const int32_t* previous, uint32_t timeDirection,
                             uint32_t count, uint32_t stride, int32_t low, int32_t high)
{
    if (enable != 1) {
        std::fill(values, values + count, 0);
        return;
    }
    if (timeDirection == 0) {
        values[0] = Clamp(values[0], low, high);
        for (uint32_t b = 1; b < count; ++b)
            values[b] = Clamp(values[b] + values[b - 1], low, high);
    } else {
        for (uint32_t b = 0; b < count; ++b)
            values[b] = Clamp(previous[b * stride] + values[b], low, high);
    }
    if (stride == 2) {
        for (uint32_t i = 2 * count - 1; i >= 1; --i)
            values[i] = values[i / 2];
    }
}

void MapPS34To20(int32_t* a)
{
    int32_t out[20];
    out[0] = (2 * a[0] + a[1]) / 3;
    out[1] = (a[1] + 2 * a[2]) / 3;
    out[2] = (2 * a[3] + a[4]) / 3;
    out[3] = (a[4] + 2 * a[5]) / 3;
    out[4] = (a[6] + a[7]) >> 1;
    out[5] = (a[8] + a[9]) >> 1;
    out[6] = a[10];
    out[7] = a[11];
    out[8] = (a[12] + a[13]) >> 1;
    out[9] = (a[14] + a[15]) >> 1;
    out[10] = a[16];
    out[11] = a[17];
    out[12] = a[18];
    out[13] = a[19];
    out[14] = (a[20] + a[21]) >> 1;
    out[15] = (a[22] + a[23]) >> 1;
    out[16] = (a[24] + a[25]) >> 1;
    out[17] = (a[26] + a[27]) >> 1;
    out[18] = (a[28] + a[29] + a[30] + a[31]) >> 2;
    out[19] = (a[32] + a[33]) >> 1;
    std::copy(out, out + 20, a);
}

void HybridFold8(const float* histRe, const float* histIm, float* outRe, float* outIm)
{
    const Tables& t = GetTables();
    // x[n] = h[12 - n]; z[m] = exp(i pi m / 8) (g8[m + 6] x[m + 6] - g8[m - 2] x[m - 2]).
    for (int32_t m = 0; m < 8; ++m) {
        float aRe = 0.0f;
        float aIm = 0.0f;
        if (m + 6 <= 12) {
            aRe = kG8[m + 6] * histRe[12 - (m + 6)];
            aIm = kG8[m + 6] * histIm[12 - (m + 6)];
        }
        if (m - 2 >= 0) {
            aRe -= kG8[m - 2] * histRe[12 - (m - 2)];
            aIm -= kG8[m - 2] * histIm[12 - (m - 2)];
        }
        ComplexMul(aRe, aIm, t.fold[m], outRe[m], outIm[m]);
    }
}

void HybridFilter2(const float* hist, float* out)
{
    // x[n] = h[12 - n]; the filter is symmetric, so x[1] + x[11] = h[11] + h[1].
    const float s = 0.01899487526049f * (hist[11] + hist[1]) - 0.07293139167538f * (hist[9] + hist[3]) +
                    0.30596630545168f * (hist[7] + hist[5]);
    out[0] = 0.5f * hist[6] + s;
    out[1] = 0.5f * hist[6] - s;
}

PSProcessor::PSProcessor(const SBRConfig* config) : mConfig(config)
{
    std::memset(mRightRows, 0, sizeof(mRightRows));
    mRightPcm.assign(2 * static_cast<size_t>(config->outputFrameLength), 0.0f);
    std::memset(mLongDelayRe, 0, sizeof(mLongDelayRe));
    std::memset(mLongDelayIm, 0, sizeof(mLongDelayIm));
    for (uint32_t s = 0; s < 32; ++s) {
        mRightRe[s] = mRightRows + 128 * s;
        mRightIm[s] = mRightRows + 128 * s + 64;
    }
}

PSProcessor::~PSProcessor() = default;

int32_t PSProcessor::Initialize(PSDataRecord& record)
{
    mHybrid.reset(new HybridAnalysisConfig());
    for (uint32_t s = 0; s < 32; ++s) {
        mRightRe[s] = mRightRows + 128 * s;
        mRightIm[s] = mRightRows + 128 * s + 64;
    }
    for (uint32_t g = 0; g < kPSGroupCount; ++g)
        mGroupEnd[g] = static_cast<uint8_t>(kGroupStart[g] + 1);
    mUpperBand = 64;
    Reset(record);
    return 0;
}

void PSProcessor::Reset(PSDataRecord& record)
{
    const uint32_t bands = (mConfig->mode & 1) != 0 ? 64 : 32;
    mSynthesis.reset(CreateQMFSynthesisBank(bands, 0));
    mFft8.SetLength(8);
    if (!mHybrid)
        mHybrid.reset(new HybridAnalysisConfig());
    for (uint32_t k = 0; k < 3; ++k) {
        mHybrid->history[k] = mHistories[2 * k];
        mHybrid->history[3 + k] = mHistories[2 * k + 1];
    }
    mHybrid->splitBands = 3;
    mHybrid->resolution = kResolution;
    mHybrid->newest = 12;

    std::memset(mRightRows, 0, sizeof(mRightRows));
    std::memset(mHistories, 0, sizeof(mHistories));
    std::memset(mLongDelayRe, 0, sizeof(mLongDelayRe));
    std::memset(mLongDelayIm, 0, sizeof(mLongDelayIm));
    std::memset(mQmfLinkRe, 0, sizeof(mQmfLinkRe));
    std::memset(mQmfLinkIm, 0, sizeof(mQmfLinkIm));
    std::memset(mHybLinkRe, 0, sizeof(mHybLinkRe));
    std::memset(mHybLinkIm, 0, sizeof(mHybLinkIm));
    std::memset(mHybDelayRe, 0, sizeof(mHybDelayRe));
    std::memset(mHybDelayIm, 0, sizeof(mHybDelayIm));
    std::memset(mPeakDecayNrg, 0, sizeof(mPeakDecayNrg));
    std::memset(mSmoothNrg, 0, sizeof(mSmoothNrg));
    std::memset(mSmoothPeakDiff, 0, sizeof(mSmoothPeakDiff));
    std::memset(mHybLeftRe, 0, sizeof(mHybLeftRe));
    std::memset(mHybLeftIm, 0, sizeof(mHybLeftIm));
    std::memset(mHybRightRe, 0, sizeof(mHybRightRe));
    std::memset(mHybRightIm, 0, sizeof(mHybRightIm));
    std::memset(mPrevIid, 0, sizeof(mPrevIid));
    std::memset(mPrevIcc, 0, sizeof(mPrevIcc));
    record.Clear();
    record.bandCounts = kPSBandCounts;

    mNumSlots = mSlotsPerFrame * mSlotRate;
    mInvNumSlots = 1.0f / static_cast<float>(mNumSlots);
    for (uint32_t g = 0; g < 24; ++g) {
        mTargetH11[g] = mTargetH12[g] = 1.0f;
        mTargetH21[g] = mTargetH22[g] = 0.0f;
        mH11[g] = mH12[g] = 1.0f;
        mH21[g] = mH22[g] = 0.0f;
        mDeltaH11[g] = mDeltaH12[g] = mDeltaH21[g] = mDeltaH22[g] = 0.0f;
    }
    mDelayLength = kDelayLength;
    mLinkLength = kLinkLength;
    mTwoSlotIndex = 0;
    mLinkIndex[0] = mLinkIndex[1] = mLinkIndex[2] = 0;
}

void PSProcessor::SetUpperBand(uint8_t upperBand)
{
    mUpperBand = std::min<uint8_t>(upperBand, 64);
    for (uint32_t i = 0; i < 12; ++i)
        mGroupEnd[10 + i] = std::min(upperBand, kUpperGroupLimit[i]);
}

int32_t PSProcessor::DecodeParameters(PSDataRecord& record)
{
    const uint8_t* counts = record.bandCounts != nullptr ? record.bandCounts : kPSBandCounts;
    uint32_t n = record.valid != 0 ? std::min<uint32_t>(record.numEnvelopes, 4) : 0;
    const int32_t q = record.iidQuantFine != 0 ? 15 : 7;
    const uint32_t iidMode = std::min<uint32_t>(record.iidMode, 2);
    const uint32_t iccMode = std::min<uint32_t>(record.iccMode, 2);
    for (uint32_t e = 0; e < n; ++e) {
        DecodePSDeltaParameters(record.enable_iid, record.iid[e], e == 0 ? mPrevIid : record.iid[e - 1],
                                record.iid_dt[e], counts[iidMode], iidMode == 0 ? 2 : 1, -q, q);
        DecodePSDeltaParameters(record.enable_icc, record.icc[e], e == 0 ? mPrevIcc : record.icc[e - 1],
                                record.icc_dt[e], counts[iccMode], iccMode == 0 ? 2 : 1, 0, 7);
    }
    if (n == 0) {
        n = 1;
        if (record.enable_iid != 0)
            std::copy(mPrevIid, mPrevIid + kPSMaxBands, record.iid[0]);
        else
            std::fill(record.iid[0], record.iid[0] + kPSMaxBands, 0);
        if (record.enable_icc != 0)
            std::copy(mPrevIcc, mPrevIcc + kPSMaxBands, record.icc[0]);
        else
            std::fill(record.icc[0], record.icc[0] + kPSMaxBands, 0);
    }
    std::copy(record.iid[n - 1], record.iid[n - 1] + kPSMaxBands, mPrevIid);
    std::copy(record.icc[n - 1], record.icc[n - 1] + kPSMaxBands, mPrevIcc);
    record.valid = 0;

    record.border_position[0] = 0;
    if (record.frame_class != 0) {
        if (record.border_position[n] < mNumSlots) {
            ++n;
            record.border_position[n] = static_cast<uint8_t>(mNumSlots);
            std::copy(record.iid[n - 2], record.iid[n - 2] + kPSMaxBands, record.iid[n - 1]);
            std::copy(record.icc[n - 2], record.icc[n - 2] + kPSMaxBands, record.icc[n - 1]);
        }
        for (uint32_t e = 1; e < n; ++e) {
            const uint32_t t = mNumSlots - n + e;
            if (record.border_position[e] > t)
                record.border_position[e] = static_cast<uint8_t>(t);
            else if (record.border_position[e] < record.border_position[e - 1] + 1)
                record.border_position[e] = static_cast<uint8_t>(record.border_position[e - 1] + 1);
        }
    } else {
        const uint32_t shift = n == 2 ? 1 : 2;
        for (uint32_t e = 1; e < n; ++e)
            record.border_position[e] = static_cast<uint8_t>((e * mNumSlots) >> shift);
        record.border_position[n] = static_cast<uint8_t>(mNumSlots);
    }
    record.numEnvelopes = static_cast<uint8_t>(n);
    for (uint32_t e = 0; e < n; ++e) {
        if (iidMode == 2)
            MapPS34To20(record.iid[e]);
        if (iccMode == 2)
            MapPS34To20(record.icc[e]);
    }
    return 0;
}

int32_t PSProcessor::StartEnvelope(const PSDataRecord& record, uint32_t envelope, uint8_t upperBand)
{
    const Tables& tables = GetTables();
    if (envelope == 0) {
        const uint32_t old = mPrevUpperBand;
        mPrevUpperBand = upperBand;
        if (upperBand > old && old != 0) {
            for (uint32_t k = std::max<uint32_t>(old, 3); k < upperBand; ++k) {
                const uint32_t c = k - 3;
                if (c < 20) {
                    for (uint32_t m = 0; m < 3; ++m)
                        for (uint32_t r = 0; r < 5; ++r)
                            mQmfLinkRe[m][r][c] = mQmfLinkIm[m][r][c] = 0.0f;
                    for (uint32_t r = 0; r < 2; ++r)
                        mLongDelayRe[r][c] = mLongDelayIm[r][c] = 0.0f;
                } else {
                    for (uint32_t r = 0; r < mDelayLength[c - 20]; ++r)
                        mLongDelayRe[r][c] = mLongDelayIm[r][c] = 0.0f;
                }
            }
        }
    }
    const uint32_t length = record.border_position[envelope + 1] - record.border_position[envelope];
    const float r = length == mNumSlots ? mInvNumSlots : 1.0f / static_cast<float>(length == 0 ? 1 : length);
    const float* table = record.iidQuantFine != 0 ? tables.scaleFine : tables.scaleDefault;
    const int32_t q = record.iidQuantFine != 0 ? 15 : 7;
    for (uint32_t g = 0; g < kPSGroupCount; ++g) {
        const uint32_t b = kGroupStereoBand[g];
        const int32_t i = Clamp(record.iid[envelope][b], -q, q);
        const float c1 = table[q + i];
        const float c2 = table[q - i];
        const float alpha = tables.alpha[Clamp(record.icc[envelope][b], 0, 7)];
        const float beta = alpha * (c1 - c2) / 1.4142135f;
        const float sum = beta + alpha;
        const float diff = beta - alpha;
        const float h11 = static_cast<float>(c2 * std::cos(static_cast<double>(sum)));
        const float h12 = static_cast<float>(c1 * std::cos(static_cast<double>(diff)));
        const float h21 = static_cast<float>(c2 * std::sin(static_cast<double>(sum)));
        const float h22 = static_cast<float>(c1 * std::sin(static_cast<double>(diff)));
        mDeltaH11[g] = (h11 - mTargetH11[g]) * r;
        mDeltaH12[g] = (h12 - mTargetH12[g]) * r;
        mDeltaH21[g] = (h21 - mTargetH21[g]) * r;
        mDeltaH22[g] = (h22 - mTargetH22[g]) * r;
        mH11[g] = mTargetH11[g];
        mH12[g] = mTargetH12[g];
        mH21[g] = mTargetH21[g];
        mH22[g] = mTargetH22[g];
        mTargetH11[g] = h11;
        mTargetH12[g] = h12;
        mTargetH21[g] = h21;
        mTargetH22[g] = h22;
    }
    return 0;
}

int32_t PSProcessor::HybridAnalysis(float* const* rowsRe, float* const* rowsIm)
{
    HybridAnalysisConfig& h = *mHybrid;
    uint32_t o = 0;
    for (uint32_t k = 0; k < h.splitBands; ++k) {
        float* histRe = h.history[k];
        float* histIm = h.history[3 + k];
        histRe[h.newest] = rowsRe[6][k];
        histIm[h.newest] = rowsIm[6][k];
        if (h.resolution[k] == 8) {
            float re[8];
            float im[8];
            HybridFold8(histRe, histIm, re, im);
            mFft8.RunInPlace(SplitPair{re, im}, -1);
            mHybLeftRe[o] = re[0];
            mHybLeftIm[o] = im[0];
            mHybLeftRe[o + 1] = re[1];
            mHybLeftIm[o + 1] = im[1];
            mHybLeftRe[o + 2] = re[2] + re[5];
            mHybLeftIm[o + 2] = im[2] + im[5];
            mHybLeftRe[o + 3] = re[3] + re[4];
            mHybLeftIm[o + 3] = im[3] + im[4];
            mHybLeftRe[o + 4] = re[6];
            mHybLeftIm[o + 4] = im[6];
            mHybLeftRe[o + 5] = re[7];
            mHybLeftIm[o + 5] = im[7];
            o += 6;
        } else if (h.resolution[k] == 2) {
            float re[2];
            float im[2];
            HybridFilter2(histRe, re);
            HybridFilter2(histIm, im);
            mHybLeftRe[o] = re[0];
            mHybLeftIm[o] = im[0];
            mHybLeftRe[o + 1] = re[1];
            mHybLeftIm[o + 1] = im[1];
            o += 2;
        } else {
            return -1;
        }
        std::memmove(histRe, histRe + 1, 12 * sizeof(float));
        std::memmove(histIm, histIm + 1, 12 * sizeof(float));
    }
    return 0;
}

float PSProcessor::TransientRatio(uint32_t b, float energy)
{
    float peak = mPeakDecayNrg[b] * kPeakDecay;
    if (energy > peak)
        peak = energy;
    mPeakDecayNrg[b] = peak;
    const float diff = mSmoothPeakDiff[b] + kSmooth * (peak - energy - mSmoothPeakDiff[b]);
    mSmoothPeakDiff[b] = diff;
    const float nrg = mSmoothNrg[b] + kSmooth * (energy - mSmoothNrg[b]);
    mSmoothNrg[b] = nrg;
    return nrg >= kTransientImpact * diff ? 1.0f : nrg / (kTransientImpact * diff);
}

void PSProcessor::TransientRatios(const float* energy, const int32_t* takesPart, float* gain)
{
    // TransientRatio of four bands at a time, each lane with its operations;
    // the state of a band that takes no part stays and its gain is 0.
    const __m128 decay = _mm_set1_ps(kPeakDecay), smooth = _mm_set1_ps(kSmooth);
    const __m128 impact = _mm_set1_ps(kTransientImpact), one = _mm_set1_ps(1.0f);
    auto select = [](__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); };
    static_assert(kPSStereoBands % 4 == 0, "whole vectors of bands");
    for (uint32_t b = 0; b < kPSStereoBands; b += 4) {
        const __m128 e = _mm_load_ps(energy + b);
        const __m128 part = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(takesPart + b)));
        const __m128 oldPeak = _mm_loadu_ps(mPeakDecayNrg + b);
        const __m128 decayed = _mm_mul_ps(oldPeak, decay);
        const __m128 peak = select(_mm_cmpgt_ps(e, decayed), e, decayed);
        const __m128 oldDiff = _mm_loadu_ps(mSmoothPeakDiff + b);
        const __m128 diff = _mm_add_ps(oldDiff, _mm_mul_ps(smooth, _mm_sub_ps(_mm_sub_ps(peak, e), oldDiff)));
        const __m128 oldNrg = _mm_loadu_ps(mSmoothNrg + b);
        const __m128 nrg = _mm_add_ps(oldNrg, _mm_mul_ps(smooth, _mm_sub_ps(e, oldNrg)));
        const __m128 limit = _mm_mul_ps(impact, diff);
        const __m128 ratio = select(_mm_cmpge_ps(nrg, limit), one, _mm_div_ps(nrg, limit));
        _mm_storeu_ps(mPeakDecayNrg + b, select(part, peak, oldPeak));
        _mm_storeu_ps(mSmoothPeakDiff + b, select(part, diff, oldDiff));
        _mm_storeu_ps(mSmoothNrg + b, select(part, nrg, oldNrg));
        _mm_store_ps(gain + b, _mm_and_ps(part, ratio));
    }
}

void PSAllpassPlain(const PSAllpassLanes& a)
{
    for (uint32_t i = 0; i < a.count; ++i) {
        if (a.mask[i] == 0) {
            a.outRe[i] = a.outIm[i] = 0.0f;
            continue;
        }
        float rRe = a.delayRe[i] * a.phiRe[i] - a.delayIm[i] * a.phiIm[i];
        float rIm = a.delayRe[i] * a.phiIm[i] + a.delayIm[i] * a.phiRe[i];
        a.delayRe[i] = a.inRe[i];
        a.delayIm[i] = a.inIm[i];
        for (uint32_t m = 0; m < 3; ++m) {
            const float c = kPSLinkCoefficient[m] * a.slope[i];
            const float bRe = a.linkRe[m][i];
            const float bIm = a.linkIm[m][i];
            const float tRe = (bRe * a.qRe[m][i] - bIm * a.qIm[m][i]) - c * rRe;
            const float tIm = (bRe * a.qIm[m][i] + bIm * a.qRe[m][i]) - c * rIm;
            a.linkRe[m][i] = rRe + c * tRe;
            a.linkIm[m][i] = rIm + c * tIm;
            rRe = tRe;
            rIm = tIm;
        }
        a.outRe[i] = a.gain[i] * rRe;
        a.outIm[i] = a.gain[i] * rIm;
    }
}

// Both run for every band of every slot: inlined into the slot loop.
inline __attribute__((always_inline)) void PSProcessor::StepGains(uint32_t g)
{
    mH11[g] += mDeltaH11[g];
    mH12[g] += mDeltaH12[g];
    mH21[g] += mDeltaH21[g];
    mH22[g] += mDeltaH22[g];
}

inline __attribute__((always_inline)) void PSProcessor::Mix(uint32_t g, float lRe, float lIm, float dRe, float dIm,
                                                            float& leftRe, float& leftIm, float& rightRe,
                                                            float& rightIm) const
{
    leftRe = mH11[g] * lRe + mH21[g] * dRe;
    leftIm = mH11[g] * lIm + mH21[g] * dIm;
    rightRe = mH12[g] * lRe + mH22[g] * dRe;
    rightIm = mH12[g] * lIm + mH22[g] * dIm;
}

void PSProcessor::ProcessSlot(float* leftRe, float* leftIm, float* rightRe, float* rightIm)
{
    RunSlot(leftRe, leftIm, rightRe, rightIm, false);
}

void PSProcessor::ProcessSlotVector(float* leftRe, float* leftIm, float* rightRe, float* rightIm)
{
    RunSlot(leftRe, leftIm, rightRe, rightIm, true);
}

void PSProcessor::RunSlot(float* leftRe, float* leftIm, float* rightRe, float* rightIm, bool vector)
{
    const Tables& t = GetTables();
    auto energy = [](float re, float im) { return re * re + im * im; };
    // Transient ratios of the 20 stereo bands from the mono input; QMF
    // bands at and above their group's end take no part.
    // The input energy of each stereo band, and whether the band takes part.
    // (Cleared with vector stores: the compiler's block clear of these small
    // arrays costs more than the stores.)
    alignas(16) float bandEnergy[kPSStereoBands];
    alignas(16) float gain[kPSStereoBands];
    alignas(16) int32_t takesPart[kPSStereoBands];
    for (uint32_t b = 0; b < kPSStereoBands; b += 4) {
        _mm_store_ps(bandEnergy + b, _mm_setzero_ps());
        _mm_store_ps(gain + b, _mm_setzero_ps());
        _mm_store_si128(reinterpret_cast<__m128i*>(takesPart + b), _mm_set1_epi32(-1));
    }
    bandEnergy[0] = energy(mHybLeftRe[5], mHybLeftIm[5]) + energy(mHybLeftRe[0], mHybLeftIm[0]);
    bandEnergy[1] = energy(mHybLeftRe[4], mHybLeftIm[4]) + energy(mHybLeftRe[1], mHybLeftIm[1]);
    for (uint32_t g = 4; g < 10; ++g) {
        const uint32_t sub = kGroupStart[g];
        bandEnergy[kGroupStereoBand[g]] = energy(mHybLeftRe[sub], mHybLeftIm[sub]);
    }
    for (uint32_t g = 10; g < 16; ++g) {
        const uint32_t k = kGroupStart[g];
        if (k < mGroupEnd[g])
            bandEnergy[kGroupStereoBand[g]] = energy(leftRe[k], leftIm[k]);
        else
            takesPart[kGroupStereoBand[g]] = 0;
    }
    for (uint32_t g = 16; g < kPSGroupCount; ++g)
        for (uint32_t k = kGroupStart[g]; k < mGroupEnd[g]; ++k)
            bandEnergy[kGroupStereoBand[g]] += energy(leftRe[k], leftIm[k]);
    if (vector) {
        TransientRatios(bandEnergy, takesPart, gain);
    } else {
        for (uint32_t b = 0; b < kPSStereoBands; ++b)
            if (takesPart[b] != 0)
                gain[b] = TransientRatio(b, bandEnergy[b]);
    }

    // Decorrelation of the hybrid sub-bands and of QMF bands 3 to 22.
    alignas(16) float laneGain[32];
    alignas(16) int32_t laneMask[32];
    for (uint32_t i = 0; i < 32; i += 4) {
        _mm_store_ps(laneGain + i, _mm_setzero_ps());
        _mm_store_si128(reinterpret_cast<__m128i*>(laneMask + i), _mm_setzero_si128());
    }
    alignas(16) float qmfInRe[20];
    alignas(16) float qmfInIm[20];
    alignas(16) float dRe[32];
    alignas(16) float dIm[32];
    for (uint32_t g = 0; g < 10; ++g) {
        laneGain[kGroupStart[g]] = gain[kGroupStereoBand[g]];
        laneMask[kGroupStart[g]] = -1;
    }
    for (uint32_t g = 10; g < 20; ++g) {
        const uint32_t end = std::min<uint32_t>(mGroupEnd[g], kGroupStart[g + 1]);
        for (uint32_t k = kGroupStart[g]; k < end; ++k) {
            laneGain[12 + k - 3] = gain[kGroupStereoBand[g]];
            laneMask[12 + k - 3] = -1;
        }
    }
    for (uint32_t c = 0; c < 20; ++c) {
        qmfInRe[c] = leftRe[c + 3];
        qmfInIm[c] = leftIm[c + 3];
    }
    PSAllpassLanes hyb{12, mHybLeftRe, mHybLeftIm, mHybDelayRe[mTwoSlotIndex], mHybDelayIm[mTwoSlotIndex],
                       {mHybLinkRe[0][mLinkIndex[0]], mHybLinkRe[1][mLinkIndex[1]], mHybLinkRe[2][mLinkIndex[2]]},
                       {mHybLinkIm[0][mLinkIndex[0]], mHybLinkIm[1][mLinkIndex[1]], mHybLinkIm[2][mLinkIndex[2]]},
                       t.hybPhiRe, t.hybPhiIm, {t.hybQRe[0], t.hybQRe[1], t.hybQRe[2]},
                       {t.hybQIm[0], t.hybQIm[1], t.hybQIm[2]}, t.hybSlope, laneGain, laneMask, dRe, dIm};
    PSAllpassLanes qmf{20, qmfInRe, qmfInIm, mLongDelayRe[mTwoSlotIndex], mLongDelayIm[mTwoSlotIndex],
                       {mQmfLinkRe[0][mLinkIndex[0]], mQmfLinkRe[1][mLinkIndex[1]], mQmfLinkRe[2][mLinkIndex[2]]},
                       {mQmfLinkIm[0][mLinkIndex[0]], mQmfLinkIm[1][mLinkIndex[1]], mQmfLinkIm[2][mLinkIndex[2]]},
                       t.qmfPhiRe, t.qmfPhiIm, {t.qmfQRe[0], t.qmfQRe[1], t.qmfQRe[2]},
                       {t.qmfQIm[0], t.qmfQIm[1], t.qmfQIm[2]}, t.qmfSlope, laneGain + 12, laneMask + 12,
                       dRe + 12, dIm + 12};
    if (vector) {
        PSAllpassVector(hyb);
        PSAllpassVector(qmf);
    } else {
        PSAllpassPlain(hyb);
        PSAllpassPlain(qmf);
    }

    // Mixing: hybrid sub-bands summed back into QMF bands 0 to 2.
    for (uint32_t k = 0; k < 3; ++k)
        leftRe[k] = leftIm[k] = rightRe[k] = rightIm[k] = 0.0f;
    for (uint32_t g = 0; g < 10; ++g) {
        const uint32_t sub = kGroupStart[g];
        StepGains(g);
        Mix(g, mHybLeftRe[sub], mHybLeftIm[sub], dRe[sub], dIm[sub], mHybLeftRe[sub], mHybLeftIm[sub],
            mHybRightRe[sub], mHybRightIm[sub]);
        const uint32_t k = kHybridQmfBand[sub];
        leftRe[k] += mHybLeftRe[sub];
        leftIm[k] += mHybLeftIm[sub];
        rightRe[k] += mHybRightRe[sub];
        rightIm[k] += mHybRightIm[sub];
    }
    for (uint32_t g = 10; g < 20; ++g) {
        const uint32_t end = std::min<uint32_t>(mGroupEnd[g], kGroupStart[g + 1]);
        if (g >= 16 || kGroupStart[g] < end)
            StepGains(g);
        for (uint32_t k = kGroupStart[g]; k < end; ++k)
            Mix(g, leftRe[k], leftIm[k], dRe[12 + k - 3], dIm[12 + k - 3], leftRe[k], leftIm[k], rightRe[k],
                rightIm[k]);
    }
    mLongDelayIndex = (mLongDelayIndex + 1) % kPSLongDelayRows;
    // Delay-only bands: 23 to 34 through 14 slots, 35 to 63 through one.
    for (uint32_t g = 20; g < 22; ++g) {
        const float gb = gain[kGroupStereoBand[g]];
        StepGains(g);
        const uint32_t row = g == 20 ? mLongDelayIndex : 0;
        uint32_t k = kGroupStart[g];
        if (vector) {
            // Four bands at a time, each with the operations of the loop below.
            const __m128 vgb = _mm_set1_ps(gb);
            const __m128 h11 = _mm_set1_ps(mH11[g]), h12 = _mm_set1_ps(mH12[g]);
            const __m128 h21 = _mm_set1_ps(mH21[g]), h22 = _mm_set1_ps(mH22[g]);
            for (; k + 4 <= mGroupEnd[g]; k += 4) {
                float* delayRe = &mLongDelayRe[row][k - 3];
                float* delayIm = &mLongDelayIm[row][k - 3];
                const __m128 lRe = _mm_loadu_ps(leftRe + k);
                const __m128 lIm = _mm_loadu_ps(leftIm + k);
                const __m128 delayedRe = _mm_mul_ps(vgb, _mm_loadu_ps(delayRe));
                const __m128 delayedIm = _mm_mul_ps(vgb, _mm_loadu_ps(delayIm));
                _mm_storeu_ps(delayRe, lRe);
                _mm_storeu_ps(delayIm, lIm);
                _mm_storeu_ps(leftRe + k, _mm_add_ps(_mm_mul_ps(h11, lRe), _mm_mul_ps(h21, delayedRe)));
                _mm_storeu_ps(leftIm + k, _mm_add_ps(_mm_mul_ps(h11, lIm), _mm_mul_ps(h21, delayedIm)));
                _mm_storeu_ps(rightRe + k, _mm_add_ps(_mm_mul_ps(h12, lRe), _mm_mul_ps(h22, delayedRe)));
                _mm_storeu_ps(rightIm + k, _mm_add_ps(_mm_mul_ps(h12, lIm), _mm_mul_ps(h22, delayedIm)));
            }
        }
        for (; k < mGroupEnd[g]; ++k) {
            const uint32_t c = k - 3;
            const float lRe = leftRe[k];
            const float lIm = leftIm[k];
            const float delayedRe = gb * mLongDelayRe[row][c];
            const float delayedIm = gb * mLongDelayIm[row][c];
            mLongDelayRe[row][c] = lRe;
            mLongDelayIm[row][c] = lIm;
            Mix(g, lRe, lIm, delayedRe, delayedIm, leftRe[k], leftIm[k], rightRe[k], rightIm[k]);
        }
    }
    // Bands at and above the SBR range's end are not processed; the right
    // channel is silent there rather than keeping rows of an earlier frame
    // whose range reached higher.
    for (uint32_t k = std::max<uint32_t>(mUpperBand, 3); k < 64; ++k)
        rightRe[k] = rightIm[k] = 0.0f;
    mTwoSlotIndex ^= 1;
    for (uint32_t m = 0; m < 3; ++m)
        mLinkIndex[m] = static_cast<uint8_t>(mLinkIndex[m] + 1u >= mLinkLength[m] ? 0u : mLinkIndex[m] + 1u);
}

int32_t PSProcessor::ProcessFrame(const PSDataRecord& record, float* const* rowsRe, float* const* rowsIm,
                                  uint8_t upperBand)
{
    const uint32_t n = ((mConfig->mode & 2) != 0 ? 1 : 2) * mConfig->timeSlots;
    if (n == 0)
        return 0;
    const uint32_t slots = std::min<uint32_t>(n, 32);
    uint32_t e = 0;
    for (uint32_t s = 0; s < slots; ++s) {
        if (e < kPSMaxEnvelopes && e < record.numEnvelopes && s == record.border_position[e]) {
            const int32_t status = StartEnvelope(record, e, upperBand);
            if (status != 0)
                return status;
            ++e;
        }
        const int32_t status = HybridAnalysis(rowsRe + s, rowsIm + s);
        if (status != 0)
            return status;
        if (gDspLibraryState == -1)
            InitDspLibraryOnce();
        if (gDspLibraryState >= 1)
            ProcessSlotVector(rowsRe[s], rowsIm[s], mRightRe[s], mRightIm[s]);
        else
            ProcessSlot(rowsRe[s], rowsIm[s], mRightRe[s], mRightIm[s]);
    }
    return 0;
}

int32_t PSProcessor::SynthesizeRight()
{
    if (!mSynthesis)
        return -1;
    const uint32_t n = std::min<uint32_t>(((mConfig->mode & 2) != 0 ? 1 : 2) * mConfig->timeSlots, 32);
    const uint32_t bands = mSynthesis->GetNumBands();
    if (static_cast<size_t>(bands) * n > mRightPcm.size())
        return -1;
    for (uint32_t s = 0; s < n; ++s)
        mSynthesis->ProcessSlot(mRightRe[s], mRightIm[s], mRightPcm.data() + static_cast<size_t>(bands) * s);
    return 0;
}

void PSProcessor::GetGains(uint32_t group, float* gains) const
{
    gains[0] = mH11[group];
    gains[1] = mH12[group];
    gains[2] = mH21[group];
    gains[3] = mH22[group];
}

void PSProcessor::GetSteps(uint32_t group, float* steps) const
{
    steps[0] = mDeltaH11[group];
    steps[1] = mDeltaH12[group];
    steps[2] = mDeltaH21[group];
    steps[3] = mDeltaH22[group];
}
