#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bandwidth.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"

#include <algorithm>
#include <cmath>

const float kDivisorLowRate[11] = {1.3f, 1.1f, 1.1f, 1.1f, 1.1f, 1.1f, 1.1f, 1.1f, 1.1f, 1.1f, 1.1f};
const float kDivisorHighRate[11] = {1.7f, 1.33f, 1.6f, 1.33f, 1.45f, 1.45f, 1.5f, 1.5f, 1.37f, 1.37f, 1.4f};
const float kDivisorHighRateQ32[11] = {2.0f, 1.5f, 1.8f, 1.5f, 1.6f, 1.6f, 1.65f, 1.65f, 1.55f, 1.55f, 1.6f};
const float kDivisorCore[11] = {1.75f, 1.4f, 1.4f, 1.4f, 1.4f, 1.4f, 1.4f, 1.4f, 1.4f, 1.4f, 1.4f};
const float kDivisorCoreQ32[11] = {2.8f, 2.4f, 2.4f, 2.4f, 2.4f, 2.4f, 2.4f, 2.4f, 2.4f, 2.4f, 2.4f};
const float kDivisorCoreMode0Q32[11] = {3.2f, 2.9f, 2.9f, 2.9f, 2.9f, 2.9f, 2.9f, 2.9f, 2.9f, 2.9f, 2.9f};

namespace {

// The integer part of a rate, for comparisons with the core's integer rate;
// rates outside the 32-bit range compare as unequal.
int32_t TruncRate(float sr) { return sr > -2.0e9f && sr < 2.0e9f ? int32_t(sr) : -1; }

// Layout indices above 10 read the last column.
uint32_t Column(uint32_t layout) { return layout > 10 ? 10 : layout; }

// Rules 1 to 3 of the rate divisor; `rule` is the rate that rules 2 and 3
// compare with.
float RateDivisor(int32_t rate, float rule, uint32_t layout, uint32_t flags, int32_t smallRate, int32_t lowDelay)
{
    if (lowDelay != 0)
        return rate == 32000 ? 2.2f : rate == 40000 ? 2.5f : 2.0f;
    const uint32_t l = Column(layout);
    if (smallRate != 0 && (flags & 5) != 0 && rule < 24001.0f)
        return kDivisorLowRate[l];
    return float(rate) / rule > 1.0f ? kDivisorHighRate[l] : kDivisorLowRate[l];
}

} // namespace

float ShapeBandwidth(float b, float k, int32_t sampleRate)
{
    const float n = float(sampleRate) * 0.5f;
    const float u = std::min(std::max(1.0f - b / n, 0.0f), 1.0f);
    float ramp = 0.0f;
    if (b >= n * 0.5f)
        ramp = 1.0f;
    else if (b > n * 0.25f)
        ramp = (b - n * 0.25f) / (n * 0.25f);
    return n * (1.0f - std::min(((k - 1.0f) * ramp + 1.0f) * u, 0.9f));
}

float RawBandwidth(int32_t rate, float sampleRate, uint32_t layout, uint32_t flags, int32_t smallRate,
                   int32_t lowDelay)
{
    return float(rate) / RateDivisor(rate, sampleRate, layout, flags, smallRate, lowDelay);
}

float ElementBandwidth(int32_t rate, float sampleRate, uint32_t layout, uint32_t element, uint32_t flags,
                       int32_t smallRate, int32_t lowDelay)
{
    const float n = std::trunc(sampleRate / 2.0f);
    const float d = RateDivisor(rate, n, layout, flags, smallRate, lowDelay);
    const float* weights = GetElementWeights(layout);
    return ShapeBandwidth(float(rate) / d, weights[element < 5 ? element : 4], TruncRate(sampleRate));
}

void PlanCoreBandwidth(BandwidthPlan* plan, int32_t coreSampleRate, uint32_t layout, float factor, uint32_t flags,
                       uint16_t mode, int32_t quality, int32_t lowDelay, int32_t resample)
{
    const float sr = plan->sampleRate;
    const int32_t rate = plan->bitRate;
    const float r = float(rate);
    const uint32_t l = Column(layout);
    const bool q32 = quality == 32;
    if (rate <= 0 || !(sr > 0.0f) || !(sr < 2.0e9f)) {
        // No usable bandwidth: the configuration reports the plan.
        plan->cutoff = plan->bandwidth = plan->bandwidthRatio = 0.0f;
        plan->passEdge = plan->stopEdge = 0.0f;
        plan->stopAttenuation = 60.0f;
        return;
    }
    float d;
    if (lowDelay == 0) {
        const float base = q32 ? kDivisorHighRateQ32[l] : kDivisorHighRate[l];
        if (resample == 0 || (flags & 5) == 0 || sr >= 24001.0f) {
            d = base;
        } else {
            d = 1.7f * base;
            if (!q32) {
                if (sr > 22000.0f && rate == 18000)
                    d *= 0.95f;
                if (sr > 15990.0f && sr < 16001.0f) {
                    if (rate == 12000)
                        d *= 0.72f;
                    else if (rate == 14000)
                        d *= 0.84f;
                    else if (rate == 16000)
                        d *= 0.96f;
                }
            }
        }
    } else if (mode == 0) {
        d = q32 ? kDivisorCoreMode0Q32[l] : kDivisorCoreQ32[l];
        if (resample != 0)
            d *= 1.35f;
    } else if (resample == 0) {
        d = q32 ? kDivisorCoreQ32[l] : kDivisorCore[l];
    } else if (q32) {
        d = kDivisorCoreQ32[l] * 1.35f;
    } else {
        d = kDivisorCore[l];
        if (sr > 22000.0f && sr < 24001.0f) {
            d *= 1.9f;
            if (rate <= 20000 && l == 0)
                d *= 0.82f;
        } else {
            d *= 1.35f;
        }
    }
    if (lowDelay != 0 && resample == 0 && !q32 && sr > 44099.0f) {
        if (l == 0 && r < 1.25f * sr)
            d *= sr / r * 0.15f + 1.2f;
        else if (l != 0 && r < sr)
            d *= sr / r * 0.12f + 1.0f;
    }
    const float raw = r / (2.0f * d);
    float b = raw;
    if (raw > 15000.0f) {
        const float k = sr > 48000.0f ? 3.33333f : 6.5f;
        b = (r - 2.0f * d * 15000.0f) / (2.0f * k) + 15000.0f;
    }
    b = ShapeBandwidth(b, factor, coreSampleRate);
    const int32_t wide = (TruncRate(sr) == coreSampleRate || resample != 0) && l == 1 && rate >= 64000 &&
                                 sr >= 44100.0f && sr <= 48000.0f && quality > 32 && lowDelay == 0
                             ? 1
                             : 0;
    PlanBandwidthEdges(plan, b, raw, coreSampleRate, resample, wide);
    plan->bandwidthRatio = plan->bandwidth / raw;
}

int32_t PlanBandwidthEdges(BandwidthPlan* plan, float b, float rawBandwidth, int32_t coreSampleRate, int32_t resample,
                           int32_t wide)
{
    const float sr = plan->sampleRate;
    const float n = sr * 0.5f;
    const bool sameRate = TruncRate(sr) == coreSampleRate;
    float bw, m = std::min(n, b);
    if (sameRate) {
        if (resample != 0) {
            bw = std::min(b, 0.934f * n);
            plan->cutoff = plan->passEdge = bw;
            plan->stopEdge = sr - bw;
        } else if (b > 0.96f * n) {
            bw = n;
            plan->cutoff = n;
            plan->passEdge = plan->stopEdge = 0.0f;
        } else {
            bw = b;
            if (1.136f * b <= 14499.0f) {
                plan->cutoff = plan->stopEdge = std::min(n, 1.136f * b);
                plan->passEdge = 0.864f * b;
            } else {
                plan->cutoff = b;
                plan->passEdge = plan->stopEdge = 0.0f;
            }
        }
    } else if (1.136f * m > 14499.0f) {
        bw = std::min(m, (resample != 0 ? 0.934f : 0.864f) * n);
        plan->cutoff = plan->passEdge = bw;
        plan->stopEdge = sr - bw;
    } else if (resample != 0) {
        bw = std::min(m, 0.934f * n);
        plan->cutoff = plan->passEdge = bw;
        plan->stopEdge = sr - bw;
    } else {
        bw = std::min(m, n / 1.136f);
        plan->cutoff = plan->stopEdge = std::min(1.136f * bw, n);
        plan->passEdge = 0.864f * bw;
    }
    int32_t result = resample;
    if (wide != 0) {
        bw = std::max(bw, 17200.0f);
        plan->cutoff = std::max(bw, 19982.8f);
        float mw = sameRate ? b : m;
        if (sameRate && resample == 0 && b > 0.96f * n)
            mw = n;
        if (1.136f * mw <= 14499.0f) {
            plan->passEdge = (2.0f - plan->cutoff / bw) * bw;
            plan->stopEdge = plan->cutoff;
        } else if (resample != 0) {
            plan->passEdge = bw;
            plan->stopEdge = sr - bw;
        } else {
            plan->passEdge = plan->stopEdge = 0.0f;
            result = 0;
        }
    }
    plan->bandwidth = bw;
    plan->stopAttenuation = 60.0f;
    plan->bandwidthRatio = bw / rawBandwidth;
    return result;
}

void SetCutoffBand(const BandwidthPlan* plan, sfbParam* r)
{
    r->cutWeight0 = 1.0f;
    r->cutWeight1 = 1.0f;
    r->cutFirstBand = 0;
    r->cutBandCount = 0;
    if (!(plan->cutoff == plan->bandwidth) || !(plan->passEdge == 0.0f || plan->passEdge >= plan->bandwidth))
        return;
    const SfbTable* t = r->sfbTable;
    const int32_t lines = t->numLines;
    const float n = plan->sampleRate * 0.5f;
    const float pos = float(lines) * plan->cutoff / n + 0.5f;
    if (!(pos < float(lines)) || !(pos >= 0.0f))
        return;
    const int32_t cut = int32_t(pos);
    int32_t band = 0;
    while (band + 1 < t->numBands && t->bandOffset[band + 1] <= cut)
        ++band;
    const int32_t below = cut - t->bandOffset[band];
    if (below > 0 && t->bandWidth[band] > 0) {
        r->cutFirstBand = band;
        r->cutBandCount = 1;
        r->cutWeight0 = float(below) / float(t->bandWidth[band]);
    }
}

void ApplyCutoffBandWeight(const sfbParam* r, float* values)
{
    const int32_t count = std::min(std::max(r->cutBandCount, 0), 2);
    const float weights[2] = {r->cutWeight0, r->cutWeight1};
    for (int32_t i = 0; i < count; ++i)
        values[r->cutFirstBand + i] *= weights[i];
}

void AverageBandwidthRatio(const ChannelCodecParams* channels, const ChannelElementList* list, float* average)
{
    float sum = 0.0f;
    int32_t counted = 0;
    const int32_t count = std::min(std::max(list->elementCount, 0), int32_t(kMaxChannelElements));
    for (int32_t i = 0; i < count; ++i) {
        const ChannelElement& e = list->elements[i];
        if (e.type == kElementSCE && e.firstChannel < kMaxPsyChannels) {
            sum += channels[e.firstChannel].plan.bandwidthRatio;
            counted += 1;
        } else if (e.type == kElementCPE && e.firstChannel < kMaxPsyChannels && e.secondChannel < kMaxPsyChannels) {
            sum += channels[e.firstChannel].plan.bandwidthRatio + channels[e.secondChannel].plan.bandwidthRatio;
            counted += 2;
        }
    }
    // Without a single or pair channel there is nothing to average: 1.0, the
    // ratio of a plan that the rate alone decides.
    *average = counted > 0 ? sum / float(counted) : 1.0f;
}
