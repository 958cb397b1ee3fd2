#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/attack_detect.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "DspLib/DspLib.h"

#include <cmath>
#include <cstring>

const float kAttackFilterTaps1[4] = {0.49270001f, -4.8780026f, 8.2777605f, -3.8922346f};
const float kAttackFilterTaps2[4] = {-0.13186978f, 0.13313674f, 0.13313674f, -0.13186978f};

namespace {

struct TuningRow {
    float r4, r2, r1, t, raw, r4b, r2b, r1b, tb;
};

// Rows by bit-rate class; class 4 has one row per rate class.
const TuningRow kRows[5] = {
    {0.24f, 0.22f, 0.16f, 100.0f, 0.1f, 0.24f, 0.22f, 0.16f, 100000.0f},
    {0.24f, 0.22f, 0.16f, 100.0f, 0.1f, 0.24f, 0.22f, 0.16f, 1000.0f},
    {0.24f, 0.22f, 0.16f, 100.0f, 0.1f, 0.24f, 0.22f, 0.16f, 200.0f},
    {0.24f, 0.22f, 0.16f, 55.0f, 0.1f, 0.24f, 0.22f, 0.16f, 55.0f},
    {0.19f, 0.19f, 0.19f, 6.0f, 0.06f, 0.19f, 0.19f, 0.19f, 6.0f},
};
const TuningRow kClass4Rows[3] = {
    {0.19f, 0.16f, 0.14f, 4.0f, 0.08f, 0.19f, 0.16f, 0.14f, 4.0f},
    {0.24f, 0.22f, 0.16f, 6.0f, 0.08f, 0.24f, 0.22f, 0.16f, 6.0f},
    {0.19f, 0.19f, 0.19f, 6.0f, 0.08f, 0.19f, 0.19f, 0.19f, 6.0f},
};

bool Strong(float level) { return double(level) > 327.68; }

float AbsMax32(const float* x)
{
    float m = -3.4028235e38f;
    for (int k = 0; k < 32; ++k) {
        const float a = std::fabs(x[k]);
        if (a > m)
            m = a;
    }
    return m;
}

template <int N> void Shift(float (&h)[N], float v)
{
    for (int k = N - 1; k > 0; --k)
        h[k] = h[k - 1];
    h[0] = v;
}

} // namespace

int32_t InitAttackState(PsyChannel* c)
{
    std::memcpy(c->filterCoefficients[0], kAttackFilterTaps1, sizeof(kAttackFilterTaps1));
    std::memcpy(c->filterCoefficients[1], kAttackFilterTaps2, sizeof(kAttackFilterTaps2));
    std::memset(c->filterState, 0, sizeof(c->filterState));
    AttackDetectorState& d = c->detector;
    d = AttackDetectorState{};
    for (float& e : d.energyHistory)
        e = 1e30f;
    for (float& m : d.rawGroupMinima)
        m = 10.0f;
    return 0;
}

void SetAttackTuning(AttackTuning* t, float fs, int32_t bitRate)
{
    const int32_t r = fs > 24000.0f ? 0 : fs > 12000.0f ? 1 : 2;
    int32_t c = 0;
    if (bitRate <= 12000)
        c = 7;
    else if (bitRate <= 16000)
        c = 6;
    else if (bitRate <= 24000)
        c = 5;
    else if (bitRate <= 32000)
        c = 4;
    else if (bitRate <= 48000)
        c = 3;
    else if (bitRate <= 56000)
        c = 2;
    else if (bitRate <= 72000)
        c = 1;
    const TuningRow& row = c == 4 ? kClass4Rows[r] : kRows[c > 4 ? 4 : c];
    t->ratio4 = row.r4;
    t->ratio2 = row.r2;
    t->ratio1 = row.r1;
    t->rawRatio = row.raw;
    t->ratio4b = row.r4b;
    t->ratio2b = row.r2b;
    t->ratio1b = row.r1b;
    const float e = 1280.0f / fs;
    const float p = std::pow(1.0f / row.t, e);
    t->release = p;
    t->release2 = p * p;
    t->release4 = p * p * p * p;
    const float q = std::pow(1.0f / row.tb, e);
    t->releaseB = q;
    t->release2b = q * q;
    t->release4b = q * q * q * q;
    t->energyRatio = 0.4f;
    t->energyDecay = std::pow(0.76923078f, 10240.0f / fs);
}

int32_t DetectPeakAttacks(const float* filtered, const float* raw, uint16_t* flags, int32_t subblockCount,
                          PsyChannel* channel, const AttackTuning* t, int32_t mode)
{
    AttackDetectorState& d = channel->detector;
    const bool second = (t->flags & 1) != 0;
    const bool useRaw = mode > 32;
    for (int32_t i = 0; i < subblockCount; ++i) {
        const int32_t n = i + 1;
        const float p = AbsMax32(filtered + 32 * i);
        d.peak = p;
        d.m2 = std::fmax(p, d.envelope);
        d.m4 = std::fmax(d.m2, d.m2History[1]);
        if (second) {
            d.peakCopy = p;
            d.m2b = std::fmax(p, d.envelopeB);
            d.m4b = std::fmax(d.m2b, d.m2bHistory[1]);
        }
        if (useRaw) {
            d.rawPeak = AbsMax32(raw + 32 * i);
            d.rawM2 = std::fmax(d.rawPeak, d.rawPeakHistory[0]);
            d.rawM4 = std::fmax(d.rawM2, d.rawM2History[1]);
        }
        uint16_t w = 0;
        flags[i] = 0;
        if (n % 4 == 0) {
            if (t->ratio4 * d.m4 > d.m4History[3]) {
                w = Strong(d.m4) ? 2 : 1;
                flags[i] = w;
            }
            if (second && t->ratio4b * d.m4b > d.m4bHistory[3]) {
                w = uint16_t(w | (Strong(d.m4b) ? 16 : 8));
                flags[i] = w;
            }
        }
        if (n % 2 == 0) {
            if (t->ratio2 * d.m2 > d.m2History[1]) {
                w = Strong(d.m2) ? 2 : 1;
                flags[i] = w;
            }
            if (second && t->ratio2b * d.m2b > d.m2bHistory[1]) {
                w = Strong(d.m2b) ? uint16_t((w & ~8) | 16) : uint16_t((w & ~16) | 8);
                flags[i] = w;
            }
        }
        if (t->ratio1 * p > d.envelope) {
            w = Strong(p) ? 2 : 1;
            flags[i] = w;
        }
        if (second && t->ratio1b * p > d.envelopeB) {
            w = Strong(p) ? uint16_t((w & ~8) | 16) : uint16_t((w & ~16) | 8);
            flags[i] = w;
        }
        if (n % 4 == 0 && d.m4 < 70.0f) {
            for (int32_t k = i - 3; k <= i; ++k)
                flags[k] = 0;
            w = 0;
        }
        if (useRaw && n % 4 == 0) {
            const float m = std::fmin(std::fmin(d.rawGroupMinima[0], d.rawGroupMinima[1]),
                                      std::fmin(d.rawGroupMinima[2], d.rawGroupMinima[3]));
            if (t->ratio4 * d.rawM4 > d.rawM4History[3]) {
                if (d.rawM4 > 1000.0f)
                    flags[i] = uint16_t(w | 4);
            } else if (d.rawM4 * t->rawRatio > m && d.rawM4 > 1000.0f) {
                flags[i] = uint16_t(w | 4);
            }
        }
        Shift(d.m4History, d.m4);
        Shift(d.m2History, d.m2);
        Shift(d.envelopeHistory, d.envelope);
        d.envelope = d.envelope > p ? (1.0f - t->release) * p + t->release * d.envelope : p;
        if (second) {
            Shift(d.m4bHistory, d.m4b);
            Shift(d.m2bHistory, d.m2b);
            Shift(d.envelopeBHistory, d.envelopeB);
            d.envelopeB = d.envelopeB > p ? (1.0f - t->releaseB) * p + t->releaseB * d.envelopeB : p;
        }
        if (useRaw) {
            Shift(d.rawM4History, d.rawM4);
            Shift(d.rawM2History, d.rawM2);
            Shift(d.rawPeakHistory, d.rawPeak);
            if (n % 4 == 0)
                Shift(d.rawGroupMinima, d.rawPeak);
        }
    }
    return 0;
}

void DetectEnergyAttacks(const float* filtered, uint16_t* flags, int32_t subblockCount, PsyChannel* channel,
                         const AttackTuning* t)
{
    AttackDetectorState& d = channel->detector;
    // On a 64-byte boundary: the sum's rounding follows its source's address.
    alignas(64) float block[256];
    for (int32_t j = 0; j < subblockCount / 2; ++j) {
        dspAbs_f32(filtered + 64 * j, block, 64);
        float sum = 0.0f;
        dspSum_f32(block, 64, &sum, 1);
        const float level = sum + 10000.0f;
        if (level > d.heldEnergy) {
            d.heldEnergy = level;
            d.energyHoldCounter = 0;
        } else if (d.energyHoldCounter < 1) {
            d.energyHoldCounter += 1;
        } else {
            d.heldEnergy *= t->energyDecay;
        }
        d.energyIndex = (d.energyIndex + 1) & 7;
        d.energyHistory[d.energyIndex] = d.heldEnergy;
        float lowest = d.energyHistory[0];
        for (float e : d.energyHistory)
            lowest = std::fmin(lowest, e);
        if (lowest < d.heldEnergy * t->energyRatio && d.heldEnergy > 0.0f) {
            flags[2 * j] = kAttackEnergy;
            for (float& e : d.energyHistory)
                e = d.heldEnergy;
        }
    }
}
