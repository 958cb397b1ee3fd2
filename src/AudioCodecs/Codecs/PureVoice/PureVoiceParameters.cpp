// LSP quantisation and conversion, and the coding of gains and pitch.
#include "AudioCodecs/Codecs/PureVoice/PureVoiceCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace PureVoice {

namespace {

float Mean(int i)
{
    return float(i + 1) / 11.0f;
}

// The table cosine of x (in units of pi).
float Cos(float x)
{
    const int i = int(256.0f * x);
    return CosineTable()[((i % 512) + 512) % 512];
}

void VectorLsp(const uint32_t* codes, float* lsp)
{
    float prev = 0.0f;
    for (int k = 0; k < 5; ++k) {
        const int16_t* entry = kLspCodebooks[k][codes[k] % uint32_t(kLspCodebookSizes[k])];
        lsp[2 * k] = prev + float(entry[0]) * 0.0001f;
        lsp[2 * k + 1] = lsp[2 * k] + float(entry[1]) * 0.0001f;
        prev = lsp[2 * k + 1];
    }
}

// Multiplies poly (degree deg) by (1 + b z^-1 + z^-2).
void MulQuadratic(float* poly, int deg, float b)
{
    for (int k = deg + 2; k >= 0; --k) {
        float v = k <= deg ? poly[k] : 0.0f;
        if (k >= 1 && k - 1 <= deg)
            v += b * poly[k - 1];
        if (k >= 2 && k - 2 <= deg)
            v += poly[k - 2];
        poly[k] = v;
    }
}

} // namespace

void PvSpreadLsp(float* lsp)
{
    lsp[0] = std::max(lsp[0], 0.02f);
    for (int i = 1; i < 10; ++i)
        lsp[i] = std::max(lsp[i], lsp[i - 1] + 0.02f);
    lsp[9] = std::min(lsp[9], 0.98f);
    for (int i = 9; i > 0; --i)
        lsp[i - 1] = std::min(lsp[i - 1], lsp[i] - 0.02f);
}

void PvQuarterRateSegmentGains(const float* g, float (*pairs)[2])
{
    pairs[0][0] = g[0];
    pairs[0][1] = 0.6f * g[0] + 0.4f * g[1];
    pairs[1][0] = g[1];
    pairs[1][1] = 0.2f * g[1] + 0.8f * g[2];
    pairs[2][0] = 0.8f * g[2] + 0.2f * g[3];
    pairs[2][1] = g[3];
    pairs[3][0] = 0.6f * g[4] + 0.4f * g[3];
    pairs[3][1] = g[4];
}

void PvDecodeLsp(int rate, const uint32_t* codes, float* lsp, const float* previousLsp, PureVoiceDecoderState& s)
{
    if (rate == kRateEighth) {
        for (int i = 0; i < 10; ++i) {
            s.lspPredictor[i] = 0.90625f * s.lspPredictor[i] + (codes[i] != 0 ? 0.02f : -0.02f);
            lsp[i] = s.lspPredictor[i] + Mean(i);
        }
        PvSpreadLsp(lsp);
        const float c = s.eighthRateCount < 10 ? 0.125f : 0.9f;
        for (int i = 0; i < 10; ++i)
            lsp[i] = (1.0f - c) * lsp[i] + c * previousLsp[i];
        return;
    }
    VectorLsp(codes, lsp);
    for (int i = 0; i < 10; ++i)
        s.lspPredictor[i] = lsp[i] - Mean(i);
}

bool PvLspCodesAreBad(int rate, const uint32_t* codes)
{
    if (rate < kRateQuarter || rate > kRateFull)
        return false;
    float w[10];
    VectorLsp(codes, w);
    if (rate == kRateQuarter) {
        if (w[9] <= 0.7f || w[9] >= 0.97f)
            return true;
        for (int i = 3; i < 10; ++i)
            if (std::fabs(w[i] - w[i - 3]) < 0.08f)
                return true;
        return false;
    }
    if (w[9] <= 0.66f || w[9] >= 0.985f)
        return true;
    for (int i = 4; i < 10; ++i)
        if (std::fabs(w[i] - w[i - 4]) < 0.0931f)
            return true;
    return false;
}

void PvLspToLpc(const float* lsp, float* lpc)
{
    float p[12] = {1.0f};
    float q[12] = {1.0f};
    int deg = 0;
    for (int i = 0; i < 10; i += 2, deg += 2)
        MulQuadratic(p, deg, -2.0f * Cos(lsp[i]));
    deg = 0;
    for (int i = 1; i < 10; i += 2, deg += 2)
        MulQuadratic(q, deg, -2.0f * Cos(lsp[i]));
    // (1 + z^-1) and (1 - z^-1).
    for (int k = 11; k >= 1; --k) {
        p[k] = p[k] + p[k - 1];
        q[k] = q[k] - q[k - 1];
    }
    for (int k = 1; k <= 5; ++k) {
        lpc[k - 1] = -(p[k] + q[k]) / 2.0f;
        lpc[10 - k] = -(p[k] - q[k]) / 2.0f;
    }
}

void PvInterpolateLpc(int rate, const float* previousLsp, const float* lsp, float* lpc, bool isDecoder,
                      const PureVoiceCoderConfig& config)
{
    static const int kSubframes[5] = {2, 1, 4, 4, 4};
    const int n = kSubframes[std::clamp(rate, 0, 4)];
    const float step = 1.0f / float(n);
    for (int s = 0; s < n; ++s) {
        const float w = std::min(1.0f, 0.5f * step + 0.125f + float(s) * step);
        float mixed[10];
        for (int i = 0; i < 10; ++i)
            mixed[i] = (1.0f - w) * previousLsp[i] + w * lsp[i];
        float* out = lpc + 20 * s;
        PvLspToLpc(mixed, out);
        PvBandwidthExpand(out);
        if (!isDecoder) {
            float g = config.weightingFactor;
            for (int k = 0; k < 10; ++k, g *= config.weightingFactor)
                out[10 + k] = out[k] * g;
        }
    }
}

namespace {

struct Reduced {
    float r[6];
};

float Evaluate(const float* r, float x)
{
    return Cos(5.0f * x) + r[1] * Cos(4.0f * x) + r[2] * Cos(3.0f * x) + r[3] * Cos(2.0f * x) + r[4] * Cos(x) +
           r[5] / 2.0f;
}

float FindRoot(const float* r, float lo, float hi)
{
    float flo = Evaluate(r, lo);
    float fhi = Evaluate(r, hi);
    if ((flo > 0.0f && fhi > 0.0f) || (flo < 0.0f && fhi < 0.0f))
        return 0.0f;
    if (flo == 0.0f)
        return lo;
    if (fhi == 0.0f)
        return 0.0f;
    for (int step = 0; step < 10; ++step) {
        const float mid = (lo + hi) / 2.0f;
        if ((mid - lo) * 256.0f < 1.0f)
            return lo + std::fabs(flo) / std::fabs(fhi - flo) * (hi - lo);
        const float fmid = Evaluate(r, mid);
        if (fmid == 0.0f)
            return mid;
        if ((flo < 0.0f) != (fmid < 0.0f)) {
            hi = mid;
            fhi = fmid;
        } else {
            lo = mid;
            flo = fmid;
        }
    }
    return lo;
}

void SumDifference(const float* lpc, float* p, float* q)
{
    p[0] = q[0] = 1.0f;
    for (int k = 1; k <= 5; ++k) {
        p[k] = -lpc[k - 1] - lpc[10 - k];
        q[k] = -lpc[k - 1] + lpc[10 - k];
    }
}

} // namespace

void PvLpcToLsp(const float* lpc, float* lsp, PureVoiceEncoderState& e)
{
    float p[6], q[6];
    SumDifference(lpc, p, q);
    float pr[6] = {1.0f}, qr[6] = {1.0f};
    for (int k = 1; k <= 5; ++k) {
        pr[k] = p[k] - pr[k - 1];
        qr[k] = q[k] + qr[k - 1];
    }
    float pRoots[6];
    int count = 0;
    bool failed = false;
    for (int j = 0; j < 64; ++j) {
        const float root = FindRoot(pr, float(j) / 64.0f, float(j + 1) / 64.0f);
        if (root != 0.0f) {
            if (count == 5) {
                failed = true;
                break;
            }
            pRoots[count++] = root;
        }
    }
    if (count != 5)
        failed = true;
    if (!failed) {
        pRoots[5] = 1.0f;
        for (int k = 0; k < 5; ++k) {
            lsp[2 * k] = pRoots[k];
            const float root = FindRoot(qr, pRoots[k], pRoots[k + 1]);
            if (root == 0.0f) {
                failed = true;
                break;
            }
            lsp[2 * k + 1] = root;
        }
    }
    if (failed) {
        std::memcpy(lsp, e.fallbackLsp, sizeof(e.fallbackLsp));
        e.bwExpansionStep = std::min(e.bwExpansionStep + 1, 4);
    } else {
        std::memcpy(e.fallbackLsp, lsp, sizeof(e.fallbackLsp));
        e.bwExpansionStep = std::max(e.bwExpansionStep - 1, 0);
    }
}

void PvLspWeights(const float* autocorr, const float* lpc, const float* lsp, float* weights)
{
    float p[6], q[6];
    SumDifference(lpc, p, q);
    for (int i = 0; i < 10; ++i) {
        const bool even = (i % 2) == 0;
        const float* sv = even ? p : q;
        const double x = M_PI * double(lsp[i]);
        const double c2 = 2.0 * std::cos(x);
        double d[10];
        d[0] = 1.0;
        d[1] = sv[1] + c2;
        d[2] = sv[2] - 1.0 + c2 * d[1];
        d[3] = sv[3] - d[1] + c2 * d[2];
        d[4] = sv[4] - d[2] + c2 * d[3];
        for (int j = 5; j < 10; ++j)
            d[j] = even ? d[9 - j] : -d[9 - j];
        double ev[10];
        const double sx = M_PI * std::sin(x);
        for (int j = 0; j < 10; ++j)
            ev[j] = sx * d[j];
        double w = 0.0;
        for (int j = 0; j < 10; ++j)
            for (int l = 0; l < 10; ++l)
                w += ev[j] * ev[l] * double(autocorr[std::abs(j - l)]);
        weights[i] = float(w);
    }
}

void PvQuantizeLsp(int rate, const float* lpc, const float* target, float* lsp, const float* autocorr,
                   uint32_t* codes, PureVoiceEncoderState& e)
{
    PureVoiceDecoderState& s = e.synthesis;
    if (rate == kRateEighth) {
        for (int i = 0; i < 10; ++i) {
            const float r = (target[i] - Mean(i)) - 0.90625f * (s.previousLsp[i] - Mean(i));
            codes[i] = uint32_t(std::clamp(int((r + 0.02f) / 0.04f + 0.5f), 0, 1));
        }
    } else {
        float w[10];
        PvLspWeights(autocorr, lpc, target, w);
        float prev = 0.0f;
        for (int k = 0; k < 5; ++k) {
            const float t0 = target[2 * k] - prev;
            const float t1 = target[2 * k + 1] - target[2 * k];
            float best = 0.0f;
            int bestIndex = 0;
            for (int n = 0; n < kLspCodebookSizes[k]; ++n) {
                const float d0 = float(kLspCodebooks[k][n][0]) * 0.0001f;
                const float d1 = float(kLspCodebooks[k][n][1]) * 0.0001f;
                const float a = t0 - d0;
                const float b = a + (t1 - d1);
                const float err = w[2 * k] * a * a + w[2 * k + 1] * b * b;
                if (n == 0 || err < best) {
                    best = err;
                    bestIndex = n;
                }
            }
            codes[k] = uint32_t(bestIndex);
            const float q0 = prev + float(kLspCodebooks[k][bestIndex][0]) * 0.0001f;
            prev = q0 + float(kLspCodebooks[k][bestIndex][1]) * 0.0001f;
        }
        for (int k = 5; k < 10; ++k)
            codes[k] = 0;
    }
    PvDecodeLsp(rate, codes, lsp, s.previousLsp, s);
}

// Gains and pitch.

int PvQuantizeUniform(float x, float min, float max, int levels)
{
    const int q = int((x - min) * float(levels - 1) / (max - min) + 0.5f);
    return std::clamp(q, 0, levels - 1);
}

namespace {

void PushLevel(int level, float* gainHistory, int32_t* lastGainCodes)
{
    if (gainHistory != nullptr) {
        gainHistory[2] = gainHistory[1];
        gainHistory[1] = gainHistory[0];
        gainHistory[0] = float(level);
    }
    lastGainCodes[1] = lastGainCodes[0];
    lastGainCodes[0] = level;
}

int HistoryBase(const float* h)
{
    return std::clamp(int((h[0] + h[1] + h[2]) / 3.0f), 6, 38);
}

int EighthBase(const int32_t* last)
{
    return std::clamp(int(PvRound(float(last[0] + last[1]) / 2.0f)) - 1, 4, 58);
}

const int kEighthSteps[4] = {-4, -2, 0, 2};

} // namespace

void PvDecodeCodebookGain(int rate, float& gain, uint32_t code, uint32_t sign, float* gainHistory, int c,
                          int32_t* lastGainCodes)
{
    int level = 4 * int(code & 15u);
    if (rate == kRateFull && c == 3)
        level = 4 * int(code & 7u) - 6 + HistoryBase(gainHistory);
    level = std::clamp(level, 0, 66);
    PushLevel(level, gainHistory, lastGainCodes);
    gain = GainTable()[level];
    if (sign == 1)
        gain = -gain;
}

void PvDecodeEighthRateGain(float& gain, uint32_t code, int32_t* lastGainCodes)
{
    const int level = std::clamp(EighthBase(lastGainCodes) + kEighthSteps[code & 3u], 0, 66);
    PushLevel(level, nullptr, lastGainCodes);
    gain = GainTable()[level];
}

void PvDecodePitchGain(float& gain, uint32_t gainCode, uint32_t lagCode)
{
    if (gainCode != 0)
        gain = float(gainCode + 1) * 0.25f;
    else
        gain = lagCode != 0 ? 0.25f : 0.0f;
}

void PvDecodePitchLag(int32_t& lag, uint32_t lagCode, int32_t& frac, uint32_t fracCode)
{
    if (lagCode == 0) {
        lag = 143;
        frac = 0;
        return;
    }
    lag = int32_t(lagCode) + 16;
    frac = fracCode != 0 ? 2 : 0;
}

void PvQuantizeCodebookGain(int rate, float g, float& gain, uint32_t& code, uint32_t& sign, float* gainHistory,
                            int c, int32_t* lastGainCodes)
{
    if (rate == kRateFull && c == 3) {
        const int b = HistoryBase(gainHistory);
        float m;
        if (g > 0.01f) {
            m = g;
            sign = 0;
        } else {
            m = g < -0.01f ? -g : 0.01f;
            sign = 1;
        }
        code = uint32_t(std::clamp(int((20.0f * std::log10(m) - float(b) + 6.0f) * 7.0f / 28.0f + 0.5f), 0, 7));
    } else if (g > 0.01f) {
        code = uint32_t(PvQuantizeUniform(20.0f * std::log10(g), 0.0f, 60.0f, 16));
        sign = 0;
    } else if (g < -0.01f) {
        code = uint32_t(PvQuantizeUniform(20.0f * std::log10(-g), 0.0f, 60.0f, 16));
        sign = 1;
    } else {
        code = 0;
        sign = (rate == kRateEighth || rate == kRateQuarter) ? 0 : 1;
    }
    PvDecodeCodebookGain(rate, gain, code, sign, gainHistory, c, lastGainCodes);
}

void PvQuantizeEighthRateGain(float g, float& gain, uint32_t& code, int32_t* lastGainCodes)
{
    const int base = EighthBase(lastGainCodes);
    float best = 0.0f;
    code = 0;
    for (int k = 0; k < 4; ++k) {
        const float d = GainTable()[std::clamp(base + kEighthSteps[k], 0, 66)] - g;
        float err = d * d;
        if (k == 0)
            err = std::min(err, 1e6f);
        if (k == 0 || err < best) {
            best = err;
            code = uint32_t(k);
        }
    }
    PvDecodeEighthRateGain(gain, code, lastGainCodes);
}

void PvQuantizePitchGain(float b, float& gain, uint32_t& code)
{
    const float scaled = 4.0f * b;
    const int k = scaled >= 1.0f ? int(std::min(scaled, 8.0f)) : 0;
    if (k < 1) {
        code = 0;
        gain = 0.0f;
        return;
    }
    code = uint32_t(std::min(k, 8) - 1);
    gain = float(code + 1) * 0.25f;
}

void PvEncodePitchLag(int32_t& lag, uint32_t& lagCode, int32_t& frac, uint32_t& fracCode)
{
    if (lag == 0) {
        lagCode = 0;
        fracCode = 0;
    } else if (lag > 16 && frac == 0) {
        lagCode = uint32_t(lag - 16);
        fracCode = 0;
    } else if (lag > 16 && frac == 2 && lag <= 142) {
        lagCode = uint32_t(lag - 16);
        fracCode = 1;
    }
    PvDecodePitchLag(lag, lagCode, frac, fracCode);
}

} // namespace PureVoice
