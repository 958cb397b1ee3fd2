// The iLBC decoder's pitch enhancer.
#include "AudioCodecs/Codecs/iLBC/ILBCEnhancer.h"

#include "AudioCodecs/Codecs/iLBC/ILBCTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>

ILBCEnhancer::ILBCEnhancer(uint32_t samplesPerFrame, uint32_t blockOffset, uint32_t downsampleLength)
    : mBlockOffset(blockOffset), mDownsampleLength(downsampleLength), mSamplesPerFrame(samplesPerFrame)
{
    std::fill(mPeriod, mPeriod + 8, 40.0f);
}

void DownsampleBy2(const float* in, uint32_t length, const float* state, float* out)
{
    const float* h = kILBCDownsampleFilter;
    auto x = [&](int64_t i) { return i < 0 ? state[6 + i] : in[i]; };
    const uint32_t outCount = length / 2;
    for (uint32_t m = 0; m + 1 < outCount; ++m) {
        float acc = 0.0f;
        for (int j = 0; j < 7; ++j)
            acc += h[j] * x(int64_t(2 * m) + 3 - j);
        out[m] = acc;
    }
    const uint32_t L = length;
    out[outCount - 1] = h[2] * in[L - 1] + h[3] * in[L - 2] + h[4] * in[L - 3] + h[5] * in[L - 4] + h[6] * in[L - 5];
}

float CorrelationCoefficient(const float* target, const float* regressor, uint32_t n)
{
    float c = 0.0f, e = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        c += target[i] * regressor[i];
        e += regressor[i] * regressor[i];
    }
    return c > 0.0f ? c * c / e : 0.0f;
}

uint32_t NearestLocation(const float* array, float x, uint32_t n)
{
    uint32_t best = 0;
    float bestDist = (array[0] - x) * (array[0] - x);
    for (uint32_t i = 1; i < n; ++i) {
        const float d = (array[i] - x) * (array[i] - x);
        if (d < bestDist) {
            bestDist = d;
            best = i;
        }
    }
    return best;
}

uint32_t NearestBlockCentre(float x)
{
    static constexpr float kLocations[8] = {40, 120, 200, 280, 360, 440, 520, 600};
    return NearestLocation(kLocations, x, 8);
}

void UpsampleCorrelation(const float* corr, uint32_t m, float* up)
{
    // The positions that refine have 4 or 5 values: each phase uses its
    // middle 5 taps (half length 2); a missing fifth value reads as 0.
    float seq[5] = {};
    std::memcpy(seq, corr, std::min<uint32_t>(m, 5) * sizeof(float));
    const uint32_t dim = 5;
    const uint32_t hfl = 2, fl = 5;
    const float* phase[4];
    for (unsigned j = 0; j < 4; ++j)
        phase[j] = kILBCPolyphase + 7 * j + 1;
    float* pu = up;
    for (uint32_t i = hfl; i < fl; ++i)
        for (unsigned j = 0; j < 4; ++j) {
            float acc = 0.0f;
            for (uint32_t k = 0; k <= i; ++k)
                acc += seq[i - k] * phase[j][k];
            *pu++ = acc;
        }
    for (uint32_t q = 1; q <= hfl; ++q)
        for (unsigned j = 0; j < 4; ++j) {
            float acc = 0.0f;
            for (uint32_t k = 0; k < fl - q; ++k)
                acc += seq[dim - 1 - k] * phase[j][q + k];
            *pu++ = acc;
        }
}

namespace {

// Where a segment search starts: the first of its (at most five) lags.
struct SegmentSearch {
    int32_t first;
    uint32_t count;
};

SegmentSearch SearchAround(float est)
{
    const int32_t r = int32_t(est - 0.5f);
    const int32_t first = std::max(r - 2, 0);
    const int32_t last = std::min(r + 2, 559);
    // Only positions inside the history reach here; keep the count in 1..5.
    return {first, uint32_t(std::clamp(last - first + 1, 1, 5))};
}

// The correlations of a search's lags with the 80 samples at cs, each
// summed in the order of j.
void Correlate(float* corr, const float* data, uint32_t cs, SegmentSearch q)
{
    if (q.count == 5) {
        // The five lags side by side, in locals (not through corr, which
        // the compiler must assume may alias data).
        const float* x = data + q.first;
        const float* t = data + cs;
        float c[5] = {};
        for (uint32_t j = 0; j < 80; ++j)
            for (uint32_t i = 0; i < 5; ++i)
                c[i] += x[i + j] * t[j];
        std::memcpy(corr, c, sizeof(c));
        return;
    }
    for (uint32_t i = 0; i < q.count; ++i) {
        float acc = 0.0f;
        for (uint32_t j = 0; j < 80; ++j)
            acc += data[q.first + int32_t(i + j)] * data[cs + j];
        corr[i] = acc;
    }
}

// Two or three searches of five lags in one pass: their sums are serial
// chains of 80 additions, which then run side by side.
void CorrelatePair(float* a, float* b, const float* data, uint32_t csA, uint32_t csB, int32_t firstA,
                   int32_t firstB)
{
    const float* xa = data + firstA;
    const float* xb = data + firstB;
    const float* ta = data + csA;
    const float* tb = data + csB;
    float ca[5] = {}, cb[5] = {};
    for (uint32_t j = 0; j < 80; ++j) {
        const float u = ta[j];
        const float v = tb[j];
        for (uint32_t i = 0; i < 5; ++i)
            ca[i] += xa[i + j] * u;
        for (uint32_t i = 0; i < 5; ++i)
            cb[i] += xb[i + j] * v;
    }
    std::memcpy(a, ca, sizeof(ca));
    std::memcpy(b, cb, sizeof(cb));
}

void CorrelateTriple(float* a, float* b, float* c, const float* data, const uint32_t* cs, const int32_t* first)
{
    const float* xa = data + first[0];
    const float* xb = data + first[1];
    const float* xc = data + first[2];
    const float* ta = data + cs[0];
    const float* tb = data + cs[1];
    const float* tc = data + cs[2];
    float ca[5] = {}, cb[5] = {}, cc[5] = {};
    for (uint32_t j = 0; j < 80; ++j) {
        const float u = ta[j];
        const float v = tb[j];
        const float w = tc[j];
        for (uint32_t i = 0; i < 5; ++i)
            ca[i] += xa[i + j] * u;
        for (uint32_t i = 0; i < 5; ++i)
            cb[i] += xb[i + j] * v;
        for (uint32_t i = 0; i < 5; ++i)
            cc[i] += xc[i + j] * w;
    }
    std::memcpy(a, ca, sizeof(ca));
    std::memcpy(b, cb, sizeof(cb));
    std::memcpy(c, cc, sizeof(cc));
}

// A found segment: where its interpolation starts and its phase.
struct Segment {
    int32_t start;
    uint32_t fraction;
};

// The upsampled correlation's peak: the segment and its refined position.
float PeakPosition(const float* corr, SegmentSearch q, Segment& segment)
{
    float up[20];
    UpsampleCorrelation(corr, q.count, up);
    uint32_t t = 0;
    float best = up[0];
    for (uint32_t i = 1; i < 4 * q.count; ++i)
        if (up[i] > best) {
            best = up[i];
            t = i;
        }
    const uint32_t t2 = (t + 3) / 4;
    segment.fraction = 4 * t2 - t;
    segment.start = q.first + int32_t(t2) - 3;
    return float(q.first) + float(t) / 4.0f + 1.0f;
}

// Adds the weighted segment, interpolated at its phase, to s.
void AddSegment(float* s, const float* data, Segment segment, float weight)
{
    const float* taps = kILBCPolyphase + 7 * segment.fraction;
    // The taps in the outer loop, so that the 80 outputs run side by side;
    // each output still sums its taps in order.
    const float* x = data + segment.start;
    float acc[80];
    for (uint32_t i = 0; i < 80; ++i)
        acc[i] = 0.0f + x[i] * taps[0]; // as the sum from 0
    for (uint32_t k = 1; k < 7; ++k) {
        const float tap = taps[k];
        for (uint32_t i = 0; i < 80; ++i)
            acc[i] += x[i + k] * tap;
    }
    for (uint32_t i = 0; i < 80; ++i)
        s[i] += weight * acc[i];
}

float FindSegment(const float* data, uint32_t cs, float est, Segment& segment)
{
    const SegmentSearch q = SearchAround(est);
    float corr[5] = {};
    Correlate(corr, data, cs, q);
    return PeakPosition(corr, q, segment);
}

} // namespace

float RefineSegment(float* s, const float* data, uint32_t cs, float est, float weight)
{
    Segment segment{};
    const float pos = FindSegment(data, cs, est, segment);
    AddSegment(s, data, segment, weight);
    return pos;
}

namespace {

// The surround of up to three blocks at once. Each block's segments before
// its centre and after it form two chains of searches (each starts where
// the last one ended) that depend on nothing else: step q of every chain
// runs at once, five-lag searches two by two, and each block's segments
// are added to its sum afterwards in their order (before, then after).
void SurroundBlocks(float (*s)[80], const float* data, const uint32_t* cs, uint32_t blocks, const float* period,
                    const float* plocs2)
{
    static constexpr float kBefore[3] = {0.853553414f, 0.5f, 0.146446615f};
    static constexpr float kAfter[3] = {0.853553295f, 0.5f, 0.146446496f};
    struct Chains {
        float p, est, pos, posAfter;
        bool searchBefore;
        uint32_t beforeCount;
        bool afterFound[3];
        Segment before[3], after[3];
    } c[3] = {};
    for (uint32_t b = 0; b < blocks; ++b) {
        const uint32_t k = NearestBlockCentre(0.5f * float(2 * cs[b] + 79));
        c[b].p = period[k];
        c[b].est = float(cs[b]) - c[b].p;
        c[b].pos = c[b].est;
        c[b].searchBefore = true;
        c[b].posAfter = float(cs[b]);
    }
    for (unsigned q = 0; q < 3; ++q) {
        struct Job {
            uint32_t block;
            bool after;
            SegmentSearch search;
            float corr[5];
        } jobs[6] = {};
        uint32_t count = 0;
        for (uint32_t b = 0; b < blocks; ++b) {
            Chains& h = c[b];
            if (h.searchBefore && q > 0) {
                const uint32_t k = NearestBlockCentre(h.est + 40.0f - h.p);
                h.p = period[k];
                h.est = h.pos - h.p;
            }
            if (h.est < 2.0f)
                h.searchBefore = false;
            if (h.searchBefore)
                jobs[count++] = {b, false, SearchAround(h.est), {}};
            const uint32_t ka = NearestLocation(plocs2, h.posAfter + 40.0f, 8);
            h.posAfter += period[ka];
            if (h.posAfter + 82.0f < 640.0f)
                jobs[count++] = {b, true, SearchAround(h.posAfter), {}};
        }
        // The five-lag searches three, then two at a time; the rest alone.
        Job* five[6];
        uint32_t fives = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (jobs[i].search.count == 5)
                five[fives++] = &jobs[i];
            else
                Correlate(jobs[i].corr, data, cs[jobs[i].block], jobs[i].search);
        }
        uint32_t f = 0;
        for (; f + 3 <= fives; f += 3) {
            const uint32_t centres[3] = {cs[five[f]->block], cs[five[f + 1]->block], cs[five[f + 2]->block]};
            const int32_t firsts[3] = {five[f]->search.first, five[f + 1]->search.first, five[f + 2]->search.first};
            CorrelateTriple(five[f]->corr, five[f + 1]->corr, five[f + 2]->corr, data, centres, firsts);
        }
        if (f + 2 <= fives) {
            CorrelatePair(five[f]->corr, five[f + 1]->corr, data, cs[five[f]->block], cs[five[f + 1]->block],
                          five[f]->search.first, five[f + 1]->search.first);
            f += 2;
        }
        if (f < fives)
            Correlate(five[f]->corr, data, cs[five[f]->block], five[f]->search);
        for (uint32_t i = 0; i < count; ++i) {
            const Job& j = jobs[i];
            Chains& h = c[j.block];
            if (j.after) {
                h.posAfter = PeakPosition(j.corr, j.search, h.after[q]);
                h.afterFound[q] = true;
            } else {
                h.pos = PeakPosition(j.corr, j.search, h.before[h.beforeCount++]);
            }
        }
    }
    for (uint32_t b = 0; b < blocks; ++b) {
        std::fill(s[b], s[b] + 80, 0.0f);
        for (uint32_t q = 0; q < c[b].beforeCount; ++q)
            AddSegment(s[b], data, c[b].before[q], kBefore[q]);
        for (unsigned q = 0; q < 3; ++q)
            if (c[b].afterFound[q])
                AddSegment(s[b], data, c[b].after[q], kAfter[q]);
    }
}

// Enhances the blocks centred at cs[0..blocks) into out, 80 samples each.
void EnhanceBlocksAt(float* out, const float* data, const uint32_t* cs, uint32_t blocks, const float* period,
                     const float* plocs2)
{
    float surround[3][80];
    SurroundBlocks(surround, data, cs, blocks, period, plocs2);
    for (uint32_t b = 0; b < blocks; ++b)
        SmoothBlock(out + 80 * b, surround[b], data + cs[b]);
}

} // namespace

void PitchSynchronousSurround(float* s, const float* data, uint32_t cs, const float* period, const float* plocs2)
{
    float surround[1][80];
    SurroundBlocks(surround, data, &cs, 1, period, plocs2);
    std::memcpy(s, surround[0], sizeof(surround[0]));
}

void SmoothBlock(float* out, const float* s, const float* x)
{
    float w00 = 0.0f, w11 = 0.0f, w10 = 0.0f;
    for (unsigned i = 0; i < 80; ++i) {
        w00 += x[i] * x[i];
        w11 += s[i] * s[i];
        w10 += s[i] * x[i];
    }
    if (w11 < 1.0f)
        w11 = 1.0f;
    const float g = float(std::sqrt(double(w00 / w11)));
    float errs = 0.0f;
    for (unsigned i = 0; i < 80; ++i) {
        out[i] = g * s[i];
        const float e = x[i] - out[i];
        errs += e * e;
    }
    if (errs > 0.05f * w00) {
        if (w00 < 1.0f)
            w00 = 1.0f;
        const float d = (w11 * w00 - w10 * w10) / (w00 * w00);
        float A, B;
        if (d > 0.0001f) {
            A = float(std::sqrt(double(0.049375f / d)));
            B = -0.025f - A * w10 / w00;
            B = B + 1.0f;
        } else {
            A = 0.0f;
            B = 1.0f;
        }
        for (unsigned i = 0; i < 80; ++i)
            out[i] = A * s[i] + B * x[i];
    }
}

void EnhanceBlock(float* out, const float* data, uint32_t cs, const float* period, const float* plocs2)
{
    float surround[80];
    PitchSynchronousSurround(surround, data, cs, period, plocs2);
    SmoothBlock(out, surround, data + cs);
}

void ILBCEnhancer20ms::EnhanceBlocks(float* out, const float* buf, const float* period, const float* plocs2)
{
    static constexpr uint32_t kCentres[2] = {440, 520};
    EnhanceBlocksAt(out, buf, kCentres, 2, period, plocs2);
}

void ILBCEnhancer30ms::EnhanceBlocks(float* out, const float* buf, const float* period, const float* plocs2)
{
    static constexpr uint32_t kCentres[3] = {320, 400, 480};
    EnhanceBlocksAt(out, buf, kCentres, 3, period, plocs2);
}

namespace {

// The lag search's sums over i < 40 of target[i] * target[i - lag] and of
// target[i - lag] squared, for the lags 59 - m with m from m0 to
// m0 + 4 V - 1, in SSE2 registers (every level has them): lane m reads
// target + i - 59 + m, so that the lanes of a lag range are one load.
// corr and energy are indexed by m; each lane sums in the order of i.
template <int V>
void LagSums(const float* target, int m0, float* corr, float* energy)
{
    __m128 c[V], e[V];
    for (int v = 0; v < V; ++v)
        c[v] = e[v] = _mm_setzero_ps();
    const float* w = target - 59 + m0;
    for (unsigned i = 0; i < 40; ++i) {
        const __m128 t = _mm_set1_ps(target[i]);
        for (int v = 0; v < V; ++v) {
            const __m128 r = _mm_loadu_ps(w + i + 4 * v);
            c[v] = _mm_add_ps(c[v], _mm_mul_ps(t, r));
            e[v] = _mm_add_ps(e[v], _mm_mul_ps(r, r));
        }
    }
    for (int v = 0; v < V; ++v) {
        _mm_storeu_ps(corr + m0 + 4 * v, c[v]);
        _mm_storeu_ps(energy + m0 + 4 * v, e[v]);
    }
}

} // namespace

uint32_t ILBCEnhancer::EnhanceFrame(float* out, const float* in, uint32_t prevConcealed)
{
    const uint32_t o = mBlockOffset;
    const uint32_t n = 80 >> o;
    const uint32_t B = mSamplesPerFrame;
    std::memmove(mPeriod, mPeriod + (3 - o), (5 + o) * sizeof(float));

    float ds[180];
    const float* dsIn = mBuffer + 280 + 80 * o;
    DownsampleBy2(dsIn, mDownsampleLength, dsIn - 6, ds);

    uint32_t lag = 10;
    for (uint32_t b = 0; b + o < 3; ++b) {
        const float* target = ds + 60 + 40 * b;
        uint32_t bestLag = 10;
        float bestC = 0.0f, bestE = 0.0f;
        // The correlations and energies of the 50 lags side by side, each
        // summed in the order of i.
        float byAddress[2][52];
        LagSums<4>(target, 0, byAddress[0], byAddress[1]);
        LagSums<4>(target, 16, byAddress[0], byAddress[1]);
        LagSums<5>(target, 32, byAddress[0], byAddress[1]);
        float corr[50], energy[50];
        for (uint32_t q = 0; q < 50; ++q) {
            corr[q] = byAddress[0][49 - q];
            energy[q] = byAddress[1][49 - q];
        }
        for (uint32_t l = 10; l < 60; ++l) {
            float c = corr[l - 10];
            const float e = energy[l - 10];
            if (c < 0.0f)
                c = 0.0f;
            if (l == 10 || bestC * bestC * e < c * c * bestE) {
                bestLag = l;
                bestC = c;
                bestE = e;
            }
        }
        mPeriod[5 + o + b] = float(2 * bestLag);
        lag = bestLag;
    }

    // After a concealed frame the refined lag is in samples: the result is
    // then twice the period.
    if (prevConcealed == 1) {
        const uint32_t inlag = uint32_t(mPeriod[5 + o]);
        lag = inlag - 1;
        float cc = CorrelationCoefficient(in, in + lag, n);
        for (uint32_t l = inlag; l <= inlag + 1; ++l) {
            const float c = CorrelationCoefficient(in, in + l, n);
            if (c > cc) {
                cc = c;
                lag = l;
            }
        }
        mPeriod[4 + o] = float(lag);

        float pred[80];
        const uint32_t direct = std::min(lag, n);
        for (uint32_t k = 0; k < direct; ++k)
            pred[n - 1 - k] = in[lag - 1 - k];
        for (uint32_t k = 0; lag + k < n; ++k)
            pred[n - 1 - lag - k] = mBuffer[639 - B - k];

        float eNew = 0.0f, eOld = 0.0f;
        for (uint32_t i = 0; i < n; ++i) {
            eNew += pred[i] * pred[i];
            const float v = mBuffer[640 - B - n + i];
            eOld += v * v;
        }
        const float rNew = float(std::sqrt(double(eNew / float(n))));
        const float rOld = float(std::sqrt(double(eOld / float(n))));
        if (rNew > 2.0f * rOld && rNew > 0.0f) {
            const float f = 2.0f * rOld / rNew;
            for (uint32_t i = 0; i + 10 < n; ++i)
                pred[i] *= f;
            for (uint32_t i = n - 10; i < n; ++i)
                pred[i] *= float(int32_t(i) - int32_t(n) + 10) * (1.0f - f) / 10.0f + f;
        }
        for (uint32_t i = 0; i < n; ++i) {
            const float w = float(i + 1) / float(n + 1);
            float& v = mBuffer[639 - B - i];
            v = w * v + (1.0f - w) * pred[n - 1 - i];
        }
    }

    float plocs2[8];
    for (unsigned k = 0; k < 8; ++k)
        plocs2[k] = float(40 + 80 * k) - mPeriod[k];
    EnhanceBlocks(out, mBuffer, mPeriod, plocs2);
    return 2 * lag;
}
