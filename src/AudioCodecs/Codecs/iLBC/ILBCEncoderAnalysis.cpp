// The iLBC encoder's analysis: input high-pass, windowed LPC analysis, LSF
// quantisation and interpolation, and the start-state location.
#include "AudioCodecs/Codecs/iLBC/ILBCEncoderCore.h"

#include <algorithm>
#include <cstring>

void ILBCEncoderFilters::ApplyWindow(float* out, const float* window, const float* in, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        out[i] = window[i] * in[i];
}

void ILBCEncoderFilters::AutocorrelateWindowed(float* r, const float* x, const float* lagWindow, uint32_t n,
                                               uint32_t order)
{
    for (uint32_t k = 0; k <= order; ++k) {
        float acc = 0.0f;
        for (uint32_t i = 0; i + k < n; ++i)
            acc += x[i] * x[i + k];
        r[k] = lagWindow[k] * acc;
    }
}

void ILBCEncoderFilters::LevinsonDurbin(float* a, const float* r)
{
    std::fill(a, a + 11, 0.0f);
    a[0] = 1.0f;
    if (r[0] < 2.220446e-16f)
        return;
    float k = -r[1] / r[0];
    a[1] = k;
    float alpha = r[0] + r[1] * k;
    for (uint32_t m = 1; m < kILBCOrder; ++m) {
        float sum = r[m + 1];
        for (uint32_t i = 0; i < m; ++i)
            sum += a[i + 1] * r[m - i];
        k = -sum / alpha;
        alpha += sum * k;
        const uint32_t half = (m + 1) >> 1;
        for (uint32_t i = 0; i < half; ++i) {
            const float t = a[i + 1] + k * a[m - i];
            a[m - i] += k * a[i + 1];
            a[i + 1] = t;
        }
        a[m + 1] = k;
    }
}

void ILBCEncoderFilters::ExpandBandwidth(float* out, const float* in, float chirp, uint32_t n)
{
    float c = chirp;
    out[0] = in[0];
    for (uint32_t i = 1; i < n; ++i) {
        out[i] = c * in[i];
        c *= chirp;
    }
}

void ILBCEncoderFilters::AnalysisFilterSubframe(const float* in, const float* a, uint32_t n, float* residual,
                                                float* squared, const float* memory)
{
    float x[10 + 240];
    std::memcpy(x, memory, 10 * sizeof(float));
    std::memcpy(x + 10, in, n * sizeof(float));
    for (uint32_t i = 0; i < n; ++i) {
        float acc = 0.0f;
        for (uint32_t j = 0; j <= kILBCOrder; ++j)
            acc += a[j] * x[10 + i - j];
        residual[i] = acc;
        squared[i] = acc * acc;
    }
}

void ILBCHighPassInput(const float* in, uint32_t n, float* out, float* state)
{
    for (uint32_t i = 0; i < n; ++i) {
        const float x = in[i];
        const float y = 0.92727435f * x - 1.8544941f * state[0] + 0.92727435f * state[1] + 1.9059465f * state[2] -
                        0.9114024f * state[3];
        state[1] = state[0];
        state[0] = x;
        state[3] = state[2];
        state[2] = y;
        out[i] = y;
    }
}

uint32_t ILBCClassifyFrame(const ILBCEncoderCore& core, const float* e)
{
    static constexpr float kSampleWindow[5] = {1.0f / 6.0f, 2.0f / 6.0f, 3.0f / 6.0f, 4.0f / 6.0f, 5.0f / 6.0f};
    static constexpr float kPairWindow[5] = {0.8f, 0.9f, 1.0f, 0.9f, 0.8f};
    const uint32_t n = core.mSubFrames;
    float front[6] = {}, back[6] = {};
    for (uint32_t s = 0; s < n; ++s) {
        const float* p = e + 40 * s;
        if (s + 1 < n) {
            float f = 0.0f;
            for (unsigned l = 0; l < 5; ++l)
                f += kSampleWindow[l] * p[l];
            for (unsigned l = 5; l < 40; ++l)
                f += p[l];
            front[s] = f;
        }
        if (s > 0) {
            float b = 0.0f;
            for (unsigned l = 0; l < 35; ++l)
                b += p[l];
            for (unsigned l = 35; l < 40; ++l)
                b += kSampleWindow[39 - l] * p[l];
            back[s] = b;
        }
    }
    const uint32_t l0 = core.FirstEnergyWindowIndex();
    float best = (front[0] + back[1]) * kPairWindow[l0];
    uint32_t start = 1;
    for (uint32_t s = 2; s < n; ++s) {
        const float candidate = (front[s - 1] + back[s]) * kPairWindow[l0 + s - 1];
        if (candidate > best) {
            best = candidate;
            start = s;
        }
    }
    return start;
}

namespace {

uint32_t ChooseStateFirstFor(ILBCEncoderCore& core, const float* squared)
{
    const uint32_t L = core.mStateLength;
    const uint32_t D = 80 - L;
    const uint32_t base = (core.mStart - 1) * 40;
    float en1 = 0.0f, en2 = 0.0f;
    for (uint32_t i = 0; i < L; ++i) {
        en1 += squared[base + i];
        en2 += squared[base + D + i];
    }
    core.mStateFirst = en1 > en2 ? 1 : 0;
    return core.mStateFirst ? base : base + D;
}

void LpcVector(ILBCEncoderCore& core, const float* window, const float* x, float* lsf, uint32_t k)
{
    float windowed[240], r[11], a[11], expanded[11];
    ILBCEncoderFilters::ApplyWindow(windowed, window, x, 240);
    ILBCEncoderFilters::AutocorrelateWindowed(r, windowed, core.mLagWindow, 240, kILBCOrder);
    ILBCEncoderFilters::LevinsonDurbin(a, r);
    ILBCEncoderFilters::ExpandBandwidth(expanded, a, 0.9025f, 11);
    LpcToGridLsf(core, lsf + 10 * k, expanded, 10 * k);
}

void ShiftLpcBuffer(ILBCEncoderCore& core)
{
    const uint32_t B = core.mFrameLength;
    std::memmove(core.mLpcBuffer, core.mLpcBuffer + B, (300 - B) * sizeof(float));
}

void Weighting(ILBCEncoderCore& core, float* out, const uint32_t* earlier, const uint32_t* later, uint32_t k)
{
    float a[11];
    GridLsfToLpc(core, a, earlier, later, k);
    ILBCEncoderFilters::ExpandBandwidth(out, a, 0.4222f, 11);
}

} // namespace

uint32_t ILBCEncoderCore20ms::ChooseStateFirst(const float* squared)
{
    return ChooseStateFirstFor(*this, squared);
}

uint32_t ILBCEncoderCore30ms::ChooseStateFirst(const float* squared)
{
    return ChooseStateFirstFor(*this, squared);
}

void ILBCEncoderCore20ms::AnalyzeLpc(float* lsf)
{
    LpcVector(*this, mAsymmetricWindow, mLpcBuffer + 60, lsf, 0);
    ShiftLpcBuffer(*this);
}

void ILBCEncoderCore30ms::AnalyzeLpc(float* lsf)
{
    LpcVector(*this, mSymmetricWindow, mLpcBuffer, lsf, 0);
    LpcVector(*this, mAsymmetricWindow, mLpcBuffer + 60, lsf, 1);
    ShiftLpcBuffer(*this);
}

void ILBCEncoderCore20ms::QuantizeLsf(const float* lsf)
{
    SplitVectorQuantize(mLsfQ, mSplitIndices[mParity ^ 1], lsf);
}

void ILBCEncoderCore30ms::QuantizeLsf(const float* lsf)
{
    SplitVectorQuantize(mLsfQ, mSplitIndices[mParity ^ 1], lsf);
    SplitVectorQuantize(mLsfQ + 10, mSplitIndices[mParity ^ 1] + 3, lsf + 10);
}

void ILBCEncoderCore20ms::InterpolateLsf(float (*weighting)[11])
{
    const uint32_t* previous = mGridLsf[mParity];
    const uint32_t* current = mGridLsf[mParity ^ 1];
    for (uint32_t s = 0; s < 4; ++s) {
        Weighting(*this, weighting[s], previous, current, 3 - s);
        InterpolateLsfToLpc(mSynthesis[s], mLsfQOld, mLsfQ, mWeights[s]);
    }
    std::memcpy(mLsfQOld, mLsfQ, sizeof(mLsfQOld));
}

void ILBCEncoderCore20ms::InterpolateLsfFromTables(float (*weighting)[11])
{
    const uint32_t* previous = mGridLsf[mParity];
    const uint32_t* current = mGridLsf[mParity ^ 1];
    for (uint32_t s = 0; s < 4; ++s) {
        Weighting(*this, weighting[s], previous, current, 3 - s);
        TableLsfToLpc(*this, mSynthesis[s], mSplitIndices[mParity], mSplitIndices[mParity ^ 1], s);
    }
    std::memcpy(mLsfQOld, mLsfQ, sizeof(mLsfQOld));
}

void ILBCEncoderCore30ms::InterpolateLsf(float (*weighting)[11])
{
    static constexpr uint32_t kSteps[6] = {3, 0, 4, 2, 0, 0};
    const uint32_t* previous = mGridLsf[mParity];
    const uint32_t* current = mGridLsf[mParity ^ 1];
    Weighting(*this, weighting[0], previous + 10, current, kSteps[0]);
    InterpolateLsfToLpc(mSynthesis[0], mLsfQOld, mLsfQ, mWeights[0]);
    Weighting(*this, weighting[1], current + 10, current, kSteps[1]);
    InterpolateLsfToLpc(mSynthesis[1], mLsfQ, mLsfQ + 10, mWeights[1]);
    for (uint32_t s = 2; s < 6; ++s) {
        Weighting(*this, weighting[s], current, current + 10, kSteps[s]);
        InterpolateLsfToLpc(mSynthesis[s], mLsfQ, mLsfQ + 10, mWeights[s]);
    }
    std::memcpy(mLsfQOld, mLsfQ + 10, sizeof(mLsfQOld));
}

void ILBCEncoderCore30ms::InterpolateLsfFromTables(float (*weighting)[11])
{
    static constexpr uint32_t kSteps[6] = {3, 0, 4, 2, 0, 0};
    const uint32_t* previous = mGridLsf[mParity];
    const uint32_t* current = mGridLsf[mParity ^ 1];
    const uint32_t* prevSplit = mSplitIndices[mParity];
    const uint32_t* curSplit = mSplitIndices[mParity ^ 1];
    Weighting(*this, weighting[0], previous + 10, current, kSteps[0]);
    TableLsfToLpc(*this, mSynthesis[0], prevSplit + 3, curSplit, 0);
    Weighting(*this, weighting[1], current + 10, current, kSteps[1]);
    for (uint32_t s = 1; s < 6; ++s) {
        if (s > 1)
            Weighting(*this, weighting[s], current, current + 10, kSteps[s]);
        TableLsfToLpc(*this, mSynthesis[s], curSplit, curSplit + 3, s);
    }
    std::memcpy(mLsfQOld, mLsfQ + 10, sizeof(mLsfQOld));
}
