#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_kernels.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fifo_buf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_block.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"

#include <algorithm>

float SumFloatRange(const float* x, int32_t from, int32_t to)
{
    float s = 0.0f;
    for (int32_t i = from; i < to; ++i)
        s += x[i];
    return s;
}

void SumPartitionEnergies(const float* x, float* longLevel, const float* const* shortX, float* const* shortLevel,
                          const PsyBlockParam* block, PartitionWork* work, int32_t withLevels)
{
    const BandPartition& p1 = block->first;
    for (int32_t b = 0; b < p1.count; ++b)
        work->firstSums[b] = SumFloatRange(x, p1.edge[b], p1.edge[b + 1]) + 1.0f;
    const BandPartition& p2 = block->second;
    for (int32_t b = 0; b < p2.count; ++b)
        work->secondSums[b] = SumFloatRange(x, p2.edge[b], p2.edge[b + 1]);
    if (!withLevels)
        return;
    const BandPartition& p3 = block->third;
    for (int32_t b = 0; b < p3.count; ++b) {
        const float t = SumFloatRange(x, p3.edge[b], p3.edge[b + 1]) + 1.0f;
        longLevel[b] = FastDb(&t) - block->longReference[b];
    }
    if (p3.count <= 0)
        return;
    for (int32_t w = 0; w < 8; ++w) {
        int32_t from = 0;
        for (int32_t b = 0; b < p3.count; ++b) {
            const int32_t to = p3.edge[b + 1] / 8;
            work->shortSums[w][b] = SumFloatRange(shortX[w], from, to);
            from = to;
        }
        FastDbVector(work->shortSums[w], shortLevel[w], p3.count);
        for (int32_t b = 0; b < p3.count; ++b)
            shortLevel[w][b] -= block->shortReference[b];
    }
}

void SpreadBandEnergiesWith(const float* x, float* out, int32_t n, const float* up, const float* down,
                            const int32_t* lowest)
{
    if (n <= 0)
        return;
    float forward[1024], backward[1025];
    n = std::min(n, 1024);
    float acc = 0.0f;
    for (int32_t b = 0; b < n; ++b) {
        acc += x[b];
        forward[b] = acc;
        acc *= up[b];
    }
    acc = 0.0f;
    for (int32_t b = n - 1; b >= 0; --b) {
        acc += x[b];
        acc *= down[b];
        backward[b] = acc;
    }
    backward[n] = 0.0f;
    for (int32_t b = 0; b < n; ++b) {
        const int32_t k = std::min(std::max(lowest[b], 0), b);
        float v = forward[k];
        for (int32_t j = k + 1; j <= b; ++j)
            v += x[j];
        out[b] = v + backward[b + 1];
    }
}

void SpreadBandEnergies(const float* x, float* out, int32_t n, const PsyBlockParam* block)
{
    SpreadBandEnergiesWith(x, out, n, block->spreadUp, block->spreadDown, block->lowestDirect);
}

void FindPeakRuns(int32_t n, int32_t m, const float* a, const float* b, float* diff, float* peakOut)
{
    for (int32_t i = 0; i < n; ++i)
        peakOut[i] = 0.0f;
    m = std::min(m, n);
    bool inRun = false;
    int32_t start = 0, length = 0;
    float peak = 0.0f;
    for (int32_t i = 0; i < m; ++i) {
        const float d = a[i] - b[i];
        diff[i] = d;
        const bool wasInRun = inRun;
        if (inRun) {
            if (d < 0.0f)
                inRun = false;
            else
                peak = std::max(peak, d);
        } else if (d > 6.0f) {
            inRun = true;
            start = i;
            length = 0;
            peak = std::max(d, 0.0f);
        }
        if (inRun)
            ++length;
        if ((wasInRun && !inRun) || (i == m - 1 && inRun))
            peakOut[start + length / 2] = peak;
    }
    for (int32_t i = std::max(m, 0); i < n; ++i)
        diff[i] = a[i] - b[i];
}

void LimitSlopesAndRatio(const float* sd, const float* su, const float* in, int32_t n, float* out, float* ratio)
{
    if (n <= 0)
        return;
    out[n - 1] = in[n - 1];
    for (int32_t b = n - 2; b >= 0; --b)
        out[b] = std::max(out[b + 1] - 0.5f * sd[b], in[b]);
    for (int32_t b = 1; b < n; ++b)
        out[b] = std::max(out[b - 1] + 0.5f * su[b - 1], out[b]);
    for (int32_t b = 0; b < n; ++b)
        ratio[b] = out[b] > 0.0f ? in[b] / out[b] : 0.0f;
}

void ReduceExcessOverReference(int32_t m, int32_t n, const float* w, const float* r, const float* x, float slope,
                               float offset, float* out)
{
    m = std::min(m, n);
    for (int32_t b = 0; b < m; ++b) {
        const float e = x[b] - (offset + r[b]);
        out[b] = e > 0.0f ? x[b] - std::min(e * slope * w[b], 15.0f) : x[b];
    }
    for (int32_t b = std::max(m, 0); b < n; ++b)
        out[b] = x[b];
}

void AccumulateWithGrowingDecay(int32_t n, const float* x, const float* y, const float* a, float step, float* out)
{
    if (n <= 0)
        return;
    float acc = a[0], g = 0.0f;
    out[0] = a[0];
    for (int32_t b = 1; b < n; ++b) {
        acc = acc + x[b - 1] - g * g;
        if (acc > a[b]) {
            g += step;
            out[b] = acc;
        } else {
            acc = a[b];
            g = 0.0f;
            out[b] = a[b];
        }
    }
    for (int32_t b = n - 2; b >= 0; --b)
        out[b] = std::max(out[b + 1] - y[b], out[b]);
}

void ComputeLevelDifferencesPlain(int32_t n, const float* b, const float* a, const float* c, float* e, float* d,
                                  float* f)
{
    for (int32_t i = 0; i < n; ++i) {
        d[i] = c[i] - a[i];
        e[i] = e[i] - a[i];
        f[i] = b[i] + d[i];
    }
}

void ComputeLevelDifferences(int32_t n, const float* b, const float* a, const float* c, float* e, float* d, float* f)
{
    if (!UseEncoderVectorKernels()) {
        ComputeLevelDifferencesPlain(n, b, a, c, e, d, f);
        return;
    }
    StridedVectorSubtract(a, 1, c, 1, d, 1, n);
    StridedVectorSubtract(a, 1, e, 1, e, 1, n);
    StridedVectorAdd(b, 1, d, 1, f, 1, n);
}

void SubtractInPlacePlain(int32_t n, const float* a, float* b)
{
    for (int32_t i = 0; i < n; ++i)
        b[i] = b[i] - a[i];
}

void SubtractInPlace(int32_t n, const float* a, float* b)
{
    if (!UseEncoderVectorKernels()) {
        SubtractInPlacePlain(n, a, b);
        return;
    }
    StridedVectorSubtract(a, 1, b, 1, b, 1, n);
}

void CombineThresholdCurvesPlain(const FloatFifo* curves, float o0, float o1, float o2, int32_t n, float* out)
{
    const float* l0 = GetFloatFifo(curves, 0);
    const float* l1 = GetFloatFifo(curves, 1);
    const float* l2 = GetFloatFifo(curves, 2);
    if (l0 == nullptr || l1 == nullptr || l2 == nullptr)
        return;
    for (int32_t i = 0; i < n; ++i) {
        float t = std::min(l1[i] + o1, l0[i]);
        t = std::min(l2[i] + o2, t);
        out[i] = std::max(l0[i] + o0, t);
    }
}

void CombineThresholdCurves(const FloatFifo* curves, float o0, float o1, float o2, int32_t n, float* out)
{
    if (!UseEncoderVectorKernels()) {
        CombineThresholdCurvesPlain(curves, o0, o1, o2, n, out);
        return;
    }
    const float* l0 = GetFloatFifo(curves, 0);
    const float* l1 = GetFloatFifo(curves, 1);
    const float* l2 = GetFloatFifo(curves, 2);
    if (l0 == nullptr || l1 == nullptr || l2 == nullptr || n <= 0)
        return;
    float t[1024];
    for (int32_t from = 0; from < n; from += 1024) {
        const int32_t k = std::min(n - from, 1024);
        StridedScalarAdd(l1 + from, 1, &o1, t, 1, k);
        StridedVectorMinimum(t, 1, l0 + from, 1, out + from, 1, k);
        StridedScalarAdd(l2 + from, 1, &o2, t, 1, k);
        StridedVectorMinimum(t, 1, out + from, 1, out + from, 1, k);
        StridedScalarAdd(l0 + from, 1, &o0, t, 1, k);
        StridedVectorMaximum(t, 1, out + from, 1, out + from, 1, k);
    }
}
