#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_compute.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fifo_buf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_block.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_kernels.h"

#include <algorithm>
#include <cstring>

namespace {

float Db(float x) { return FastDb(&x); }

// Moving sums of width 2h + 1 over v[0 .. u-1]: indices below 0 read v[-j];
// the last h + 1 entries hold the sum of the top width values.
void MovingSum(const float* v, float* out, int32_t u, int32_t width)
{
    if (u <= 0)
        return;
    const int32_t h = (width - 1) / 2;
    auto at = [&](int32_t j) { return v[std::min(j < 0 ? -j : j, u - 1)]; };
    float topSum = 0.0f;
    for (int32_t j = u - width; j < u; ++j)
        topSum += at(j);
    const int32_t last = u - h - 2;
    float sum = 0.0f;
    for (int32_t j = -h; j <= h; ++j)
        sum += at(j);
    for (int32_t i = 0; i <= last; ++i) {
        out[i] = sum;
        sum += at(i + h + 1) - at(i - h);
    }
    for (int32_t i = std::max(last + 1, 0); i < u; ++i)
        out[i] = topSum;
}

} // namespace

void LongBandThresholds(const float* partitionThresholds, int32_t partitions, const int32_t* bandPartitions,
                        const float* quiet, int32_t bands, float* out)
{
    for (int32_t p = 0; p < bands; ++p) {
        const int32_t a = std::min(std::max(bandPartitions[2 * p], 0), partitions - 1);
        const int32_t z = std::min(bandPartitions[2 * p + 1], partitions - 1);
        float m = partitionThresholds[a];
        for (int32_t i = a + 1; i <= z; ++i)
            m = std::min(m, partitionThresholds[i]);
        out[p] = std::max(m, quiet[p]);
    }
}

void ApplyPreEchoControl(float* longThr, const float* shortThr, int32_t nl, int32_t ns, const int32_t* sfbStartLine,
                         const int32_t* shortSfbEndLine, uint16_t info)
{
    if (ns <= 0 || ns > 15)
        return;
    const bool strong = (info & 2u) != 0;
    float M[15];
    for (int32_t q = 0; q < ns; ++q) {
        float m = 1e30f;
        for (int32_t k = 0; k < 8; ++k)
            m = std::min(m, shortThr[15 * k + q]);
        M[q] = m + (strong ? 13.03f : 15.03f);
    }
    // Long band k belongs to short band q while it starts at or below q's
    // last line.
    auto walk = [&](auto f) {
        int32_t q = 0;
        for (int32_t k = 0; k < nl; ++k) {
            while (q + 1 < ns && sfbStartLine[k] > shortSfbEndLine[q])
                ++q;
            f(k, q);
        }
    };
    float total = 0.0f;
    walk([&](int32_t k, int32_t q) { total += longThr[k] - M[q]; });
    if (total > 0.0f)
        walk([&](int32_t k, int32_t q) {
            const float d = longThr[k] - M[q];
            if (d > (strong ? 2.0f : 7.0f))
                longThr[k] = d >= 12.0f ? longThr[k] - 12.0f : M[q];
        });
}

int32_t ComputeChannelThresholds(PsyChannel* channel, int32_t blockType, int32_t, const PsyBlockParam* bp,
                                 ThresholdChannel* tc, int32_t quality)
{
    const int32_t n = bp->numPartitions, nl = bp->numSfb, ns = bp->numShortSfb;
    uint16_t info = channel->previousInfo;
    bool S = info != 0 || blockType == 2;
    // Without the line energies there is nothing to analyse; without the
    // short windows' energies no short analysis.
    bool haveShort = true;
    for (const float* e : tc->shortLineEnergy)
        haveShort = haveShort && e != nullptr;
    if (tc->lineEnergy == nullptr || (blockType == 2 && !haveShort) || n < 1)
        return 0;
    S = S && haveShort && ns > 0;
    float* const* w = bp->work;
    float* longLevel = w[0];
    float* L = w[1];
    float* E1 = w[2];
    float* E = w[3];
    float* diff = w[4];
    float* peaks = w[5];
    float* limited = w[6];
    float* ratio = w[7];
    float* tonal = w[8];
    float* R = w[9];
    float* X = w[10];
    float* spread = w[11];
    float* A = w[12];
    float* D = w[13];
    float* T = w[14];
    float* G = w[15];
    float* longThr = w[16];
    float* shortThr = w[17]; // 15 per window
    float* windowMean = w[18];
    float* longEnergy = w[19];

    // 1. Partition sums and levels.
    PartitionWork work{tc->partitionSum, longEnergy, {}};
    float* shortLevel[8];
    for (int32_t k = 0; k < 8; ++k) {
        work.shortSums[k] = tc->shortWindowWork[0][k];
        shortLevel[k] = tc->shortWindowWork[1][k];
    }
    SumPartitionEnergies(tc->lineEnergy, longLevel, tc->shortLineEnergy, shortLevel, bp, &work, S ? 1 : 0);
    // 2. Weighted partition levels.
    for (int32_t b = 0; b < n; ++b)
        L[b] = Db(tc->partitionSum[b] * bp->partitionWeight[b]);
    // 3. The upper band of the signal.
    const int32_t W1 = bp->envelopeWidth1, W2 = bp->envelopeWidth2;
    int32_t U = n;
    {
        float peak = L[0], floor = L[0] - 24.0f;
        for (int32_t b = 1; b < n; ++b) {
            peak -= 2.0f;
            if (L[b] > std::max(peak, floor)) {
                peak = L[b];
                floor = L[b] - 24.0f;
                U = b;
            }
        }
        if (U < 21) {
            U = n;
        } else {
            U = std::min(std::max(U, std::max(W1 + 1, W2 + 1)), n);
            float s1 = 0.0f, s2 = 0.0f;
            for (int32_t b = std::max(U - 20, 0); b < U; ++b) {
                s1 += L[b];
                s2 += L[b] * L[b];
            }
            if (0.05f * s2 - 0.0025f * s1 * s1 > 60.0f)
                U = n;
        }
    }
    // 4. Envelope: a mean of moving means.
    MovingSum(L, E1, U, W1);
    MovingSum(E1, E, U, W2);
    for (int32_t b = 0; b < U; ++b)
        E[b] *= bp->envelopeNorm1 * bp->envelopeNorm2;
    for (int32_t b = U; b < n; ++b)
        E[b] = L[b];
    // 5. to 8. Peaks, their slopes, the tonal weight and the reduction.
    FindPeakRuns(n, U, L, E, diff, peaks);
    LimitSlopesAndRatio(bp->slopeDown, bp->slopeUp, peaks, n, limited, ratio);
    {
        float sum = ratio[0];
        int32_t lo = 0, hi = 1;
        for (int32_t b = 0; b < n; ++b) {
            for (int32_t k = 0; k < bp->tonalLeft[b] && lo < n; ++k)
                sum -= ratio[lo++];
            for (int32_t k = 0; k < bp->tonalRight[b] && hi <= n - 1; ++k)
                sum += ratio[hi++];
            const float t = sum * bp->tonalScale[b] * bp->tonalGain;
            const float t2 = t * t;
            tonal[b] = 1.0f / (t2 * t2 + 1.0f);
        }
    }
    ReduceExcessOverReference(U, n, tonal, E, L, bp->excessSlope, bp->excessOffset, R);
    // 9. Spreading in the power domain.
    FastDbToPower(R, X, n);
    SpreadBandEnergies(X, spread, n, bp);
    FastDbVector(spread, spread, n);
    StridedVectorSubtract(bp->spreadReference, 1, spread, 1, X, 1, n);
    // 10. to 12.
    AccumulateWithGrowingDecay(n, bp->accumIncrement, bp->accumDecrement, X, bp->accumStep, A);
    ComputeLevelDifferences(n, bp->levelOffsetB, bp->levelOffsetA, A, R, D, T);
    FastDbVector(tc->partitionSum, G, n);
    SubtractInPlace(n, D, G);
    // 13. High-band lift.
    if (bp->highBandLift > 0.0f) {
        const int32_t k0 = int32_t(0.9f * float(U));
        const float step = bp->highBandLift / float(std::max(1, U - k0));
        for (int32_t b = 0; b < n; ++b) {
            if (b < k0 || !(G[b] < 0.0f))
                continue;
            const float delta = std::min(-G[b], b < U ? float(b - k0 + 1) * step : bp->highBandLift);
            G[b] += delta;
            D[b] -= delta;
            T[b] -= delta;
        }
    }
    // 14. Low-band smoothing.
    const float c = bp->lowBandSmoothing;
    if (c > 0.0f) {
        tc->lowBandState = std::max(-30.0f, 0.5f * tc->lowBandState + 0.5f * L[0]);
        T[0] = (1.0f - c) * T[0] + c * std::min(T[0], tc->lowBandState);
    }
    // 15. Long thresholds: the smallest partition threshold of the band, at
    // least the threshold in quiet (compared as floats).
    LongBandThresholds(T, n, bp->sfbPartitions, bp->longQuiet, nl, longThr);
    // 16. Short thresholds.
    if (S) {
        for (int32_t q = 0; q < ns; ++q) {
            const int32_t a = bp->shortSfbPartitions[2 * q], z = std::min(bp->shortSfbPartitions[2 * q + 1], n - 1);
            float mean = 0.0f, least = T[a];
            for (int32_t i = a; i <= z; ++i) {
                mean += T[i];
                least = std::min(least, T[i]);
            }
            mean /= float(std::max(z - a + 1, 1));
            tc->shortOffset[q] = longLevel[q] - (q == 0 && c > 0.0f ? least : mean);
        }
        for (int32_t k = 0; k < 8; ++k) {
            float sum = 0.0f;
            int32_t count = 0;
            for (int32_t q = 0; q < ns; ++q) {
                const float v = (shortLevel[k][q] - tc->shortOffset[q]) + bp->shortLevelOffset;
                shortThr[15 * k + q] = std::max(bp->shortQuiet[q], v);
                if (v > bp->shortQuiet[q]) {
                    sum += v;
                    ++count;
                }
            }
            windowMean[k] = count > 0 ? sum / float(count) : 100.0f;
        }
    }
    // 17. Pre-echo control of the long thresholds.
    if (quality <= 32)
        info = 0;
    if ((info & 1u) && blockType != 2) {
        const int32_t* start = bp->sfbStartLine;
        const int32_t a = start[bp->lowRangeFirst], m = start[bp->lowRangeEnd], z = start[nl];
        float e1 = 1.0f, e2 = 1.0f;
        for (int32_t i = a; i < m; ++i)
            e1 += tc->lineEnergy[i];
        for (int32_t i = m; i < z; ++i)
            e2 += tc->lineEnergy[i];
        const float low = float(std::max(m - a, 1)), all = float(std::max(z - a, 1));
        if ((e1 / low) / (e2 / all) < 10000.0f)
            info = uint16_t(info & ~1u);
    }
    if (info != 0 && blockType != 2 && ns > 0)
        ApplyPreEchoControl(longThr, shortThr, nl, ns, bp->sfbStartLine, bp->shortSfbEndLine, info);
    // 18. Combination with the previous frames' curves.
    PushFloatFifo(tc->longCurves, longThr);
    CombineThresholdCurves(tc->longCurves, bp->longCombineOffset[0], bp->longCombineOffset[1],
                           bp->longCombineOffset[2], nl, longThr);
    if (S && tc->shortCurves != nullptr) {
        for (int32_t k = 0; k < 8; ++k) {
            float o1 = bp->shortCombineOffset[1], o2 = bp->shortCombineOffset[2];
            if (!tc->lastShortAnalysed && k == 0)
                o1 = o2 = 1000.0f;
            if (!tc->lastShortAnalysed && k == 1)
                o2 = 1000.0f;
            PushFloatFifo(tc->shortCurves, &shortThr[15 * k]);
            CombineThresholdCurves(tc->shortCurves, bp->shortCombineOffset[0], o1, o2, ns, &shortThr[15 * k]);
        }
    }
    // 19. Final offsets and power.
    for (int32_t p = 0; p < nl; ++p)
        longThr[p] += bp->longFinalOffset[p];
    FastDbToPower(longThr, longThr, nl);
    if (S) {
        for (int32_t k = 0; k < 8; ++k)
            for (int32_t q = 0; q < ns; ++q)
                shortThr[15 * k + q] += bp->shortFinalOffsetA[q] + bp->shortFinalOffsetB[q];
        for (int32_t k = 0; k < 8; ++k)
            FastDbToPower(&shortThr[15 * k], &shortThr[15 * k], ns);
    }
    // 20. Energy floor.
    if (bp->useEnergyFloor)
        for (int32_t p = 0; p < nl; ++p)
            longThr[p] = std::max(longThr[p], bp->energyFloorRatio[p] * longEnergy[p]);
    // The record gets the layout of the block type.
    if (blockType == 2) {
        for (int32_t k = 0; k < 8; ++k)
            for (int32_t q = 0; q < ns; ++q) {
                tc->threshold[15 * k + q] = shortThr[15 * k + q];
                tc->energy[15 * k + q] = work.shortSums[k][q];
            }
    } else {
        std::memcpy(tc->threshold, longThr, sizeof(float) * size_t(nl));
        std::memcpy(tc->energy, longEnergy, sizeof(float) * size_t(nl));
    }
    // 21.
    tc->lastBlockType = blockType;
    tc->lastShortAnalysed = S ? 1 : 0;
    return 0;
}
