// LSF and LPC routines of the iLBC coders: conversions between LPC vectors
// and LSFs, interpolation (by computed cosines, by the encoder's grid table
// and by the shared quantized-LSF tables), the stability check and the split
// vector quantiser.
#include "AudioCodecs/Codecs/iLBC/ILBCCommon.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kInvTwoPi = 0.15915494f;

} // namespace

ILBCModeCore::~ILBCModeCore()
{
    delete[] mGridTable;
}

void ILBCModeCore::BuildGridTable()
{
    const uint32_t n = mSteps;
    float* table = new float[n * kILBCGridSize];
    table[0] = 1.0f;
    const double twoPi = double(kTwoPi);
    double omegaPrev = 0.0;
    double omega = 0.0;
    for (uint32_t g = 1; g < kILBCGridSize; ++g) {
        omega += double(kILBCGridStep);
        for (uint32_t j = 0; j < n; ++j) {
            const float w = 1.0f - float(j + 1) / float(n);
            const float rest = 1.0f - w;
            table[(g - 1) * n + 1 + j] = float(std::cos(twoPi * (double(w) * omegaPrev + double(rest) * omega)));
        }
        omegaPrev = omega;
    }
    delete[] mGridTable;
    mGridTable = table;
}

namespace {

// cos(x) as sin(pi/2 - x) by its Taylor series through the 23rd power, in
// double, for |pi/2 - x| <= 2: accurate to a few units in the last place
// of a double, so that rounded to float it is libm's cosine rounded to
// float (the tests check every value of both table sets). Branch-free, so
// that a row's values are computed side by side.
inline double TaylorCosine(double x)
{
    constexpr double kHalfPiHigh = 1.5707963267948966;
    constexpr double kHalfPiLow = 6.123233995736766e-17;
    const double y = (kHalfPiHigh - x) + kHalfPiLow;
    const double z = y * y;
    double p = -1.0 / 25852016738884976640000.0; // -1/23!
    p = p * z + 1.0 / 51090942171709440000.0;    // 1/21!
    p = p * z - 1.0 / 121645100408832000.0;      // 1/19!
    p = p * z + 1.0 / 355687428096000.0;         // 1/17!
    p = p * z - 1.0 / 1307674368000.0;           // 1/15!
    p = p * z + 1.0 / 6227020800.0;              // 1/13!
    p = p * z - 1.0 / 39916800.0;                // 1/11!
    p = p * z + 1.0 / 362880.0;                  // 1/9!
    p = p * z - 1.0 / 5040.0;                    // 1/7!
    p = p * z + 1.0 / 120.0;                     // 1/5!
    p = p * z - 1.0 / 6.0;                       // 1/3!
    return y + y * (z * p);
}

} // namespace

void BuildLsfCosineRow(const float* codebook, const float* meanSplit, const float* weights, uint32_t n, uint32_t d,
                       float** rows, uint32_t i, uint32_t steps)
{
    const float* later = codebook + i * d;
    float* row = rows[i];
    const uint32_t count = (n + 1) * steps * d;
    std::vector<double> args(count);
    for (uint32_t j = 0; j <= n; ++j) {
        const float* earlier = j < n ? codebook + j * d : meanSplit;
        for (uint32_t k = 0; k < steps; ++k) {
            const float w = weights[k];
            for (uint32_t c = 0; c < d; ++c) {
                const float arg = ((1.0f - w) * later[c] + w * earlier[c]) * kInvTwoPi * kTwoPi;
                args[(j * steps + k) * d + c] = double(arg);
            }
        }
    }
    for (uint32_t m = 0; m < count; ++m)
        row[m] = float(TaylorCosine(args[m]));
    // Arguments outside the series' range (none from the codebooks) take
    // libm's cosine.
    for (uint32_t m = 0; m < count; ++m)
        if (!(args[m] >= -0.42 && args[m] <= 3.56))
            row[m] = float(std::cos(args[m]));
}

void LsfToCosines(float* lsf, float* p, float* q)
{
    for (unsigned i = 0; i < kILBCOrder; ++i)
        lsf[i] *= kInvTwoPi;
    if (lsf[0] <= 0.0f || lsf[9] >= 0.5f) {
        if (lsf[0] <= 0.0f)
            lsf[0] = 0.022f;
        if (lsf[9] >= 0.5f)
            lsf[9] = 0.499f;
        const float step = (lsf[9] - lsf[0]) / 9.0f;
        for (unsigned i = 1; i < kILBCOrder; ++i)
            lsf[i] = lsf[i - 1] + step;
    }
    for (unsigned i = 0; i < 5; ++i) {
        p[i] = std::cos(kTwoPi * lsf[2 * i]);
        q[i] = std::cos(kTwoPi * lsf[2 * i + 1]);
    }
}

void CosinesToLpc(float* a, const float* p, const float* q)
{
    // Two chains of five second-order sections 1 - 2c z^-1 + z^-2.
    float pd1[5] = {}, pd2[5] = {}, qd1[5] = {}, qd2[5] = {};
    auto run = [](const float* c, float* d1, float* d2, float x) {
        for (unsigned s = 0; s < 5; ++s) {
            const float y = x - 2.0f * c[s] * d1[s] + d2[s];
            d2[s] = d1[s];
            d1[s] = x;
            x = y;
        }
        return x;
    };
    run(p, pd1, pd2, 0.25f);
    run(q, qd1, qd2, 0.25f);
    a[0] = 1.0f;
    for (unsigned j = 0; j < kILBCOrder; ++j) {
        const float pe = run(p, pd1, pd2, j == 0 ? 0.25f : 0.0f);
        const float qo = run(q, qd1, qd2, j == 0 ? -0.25f : 0.0f);
        a[j + 1] = 2.0f * (pe + qo);
    }
}

void InterpolateVectors(float* out, const float* first, const float* second, float w, uint32_t n)
{
    const float rest = 1.0f - w;
    for (uint32_t i = 0; i < n; ++i)
        out[i] = w * first[i] + rest * second[i];
}

void InterpolateLsfToLpc(float* a, const float* earlier, const float* later, float w)
{
    float lsf[kILBCOrder];
    float p[5], q[5];
    InterpolateVectors(lsf, earlier, later, w, kILBCOrder);
    LsfToCosines(lsf, p, q);
    CosinesToLpc(a, p, q);
}

void GridLsfToLpc(const ILBCModeCore& core, float* a, const uint32_t* earlier, const uint32_t* later, uint32_t k)
{
    const uint32_t n = core.mSteps;
    const float* table = core.mGridTable;
    float p[5], q[5];
    for (unsigned i = 0; i < 5; ++i) {
        p[i] = table[k * earlier[2 * i] + (n - k) * later[2 * i]];
        q[i] = table[k * earlier[2 * i + 1] + (n - k) * later[2 * i + 1]];
    }
    CosinesToLpc(a, p, q);
}

void TableLsfToLpc(const ILBCModeCore& core, float* a, const uint32_t* earlierIdx, const uint32_t* laterIdx,
                   uint32_t k)
{
    const uint32_t n = core.mSteps;
    float cosines[kILBCOrder];
    for (unsigned s = 0; s < 3; ++s) {
        const uint32_t d = kILBCSplitDim[s];
        const float* row = core.mTables->mRows[s][laterIdx[s]] + (earlierIdx[s] * n + k) * d;
        for (uint32_t c = 0; c < d; ++c)
            cosines[kILBCSplitFirstLsf[s] + c] = row[c];
    }
    float p[5], q[5];
    for (unsigned i = 0; i < 5; ++i) {
        p[i] = cosines[2 * i];
        q[i] = cosines[2 * i + 1];
    }
    CosinesToLpc(a, p, q);
}

uint32_t CheckLsfStability(float* lsf, uint32_t count)
{
    constexpr float kMinDistance = 0.039f;
    constexpr float kHalfStep = 0.0195f;
    uint32_t changed = 0;
    for (unsigned pass = 0; pass < 2; ++pass) {
        for (uint32_t m = 0; m < count; ++m) {
            float* v = lsf + m * kILBCOrder;
            for (unsigned k = 0; k + 1 < kILBCOrder; ++k) {
                if (v[k + 1] - v[k] < kMinDistance) {
                    if (v[k + 1] < v[k]) {
                        v[k + 1] = v[k] + kHalfStep;
                        v[k] = v[k + 1] - kHalfStep;
                    } else {
                        v[k] -= kHalfStep;
                        v[k + 1] += kHalfStep;
                    }
                    changed = 1;
                }
                if (v[k] < 0.01f) {
                    v[k] = 0.01f;
                    changed = 1;
                }
                if (v[k] > 3.14f) {
                    v[k] = 3.14f;
                    changed = 1;
                }
            }
        }
    }
    return changed;
}

namespace {

uint32_t NearestEntry(const float* codebook, const float* target, uint32_t n, uint32_t d)
{
    float best = 1e37f;
    uint32_t index = 0;
    for (uint32_t i = 0; i < n; ++i) {
        float dist = 0.0f;
        for (uint32_t c = 0; c < d; ++c) {
            const float e = target[c] - codebook[i * d + c];
            dist += e * e;
        }
        if (dist < best) {
            best = dist;
            index = i;
        }
    }
    return index;
}

} // namespace

void SearchLsfSplit3(float* out, uint32_t& index, const float* codebook, const float* target, uint32_t n)
{
    index = NearestEntry(codebook, target, n, 3);
    std::memcpy(out, codebook + index * 3, 3 * sizeof(float));
}

void SplitVectorQuantize(float* lsfq, uint32_t* indices, const float* lsf)
{
    SearchLsfSplit3(lsfq, indices[0], kILBCLsfCodebook, lsf, 64);
    SearchLsfSplit3(lsfq + 3, indices[1], kILBCLsfCodebook + 192, lsf + 3, 128);
    indices[2] = NearestEntry(kILBCLsfCodebook + 576, lsf + 6, 128, 4);
    std::memcpy(lsfq + 6, kILBCLsfCodebook + 576 + indices[2] * 4, 4 * sizeof(float));
}

void LpcToGridLsf(ILBCModeCore& core, float* lsf, const float* a, uint32_t slotOffset)
{
    constexpr uint32_t kGridSteps[4] = {8, 4, 2, 1};
    constexpr float kOmegaSteps[4] = {0.00635f, 0.003175f, 0.0015875f, 0.00079375f};
    float pc[5], qc[5], P[5], Q[5];
    for (unsigned i = 0; i < 5; ++i) {
        pc[i] = -(a[i + 1] + a[10 - i]);
        qc[i] = a[10 - i] - a[i + 1];
    }
    P[0] = -1.0f - pc[0];
    Q[0] = 1.0f - qc[0];
    for (unsigned i = 1; i < 5; ++i) {
        P[i] = -P[i - 1] - pc[i];
        Q[i] = Q[i - 1] - qc[i];
    }
    P[4] /= 2.0f;
    Q[4] /= 2.0f;

    const uint32_t n = core.mSteps;
    const float* table = core.mGridTable;
    uint32_t* grid = core.mGridLsf[core.mParity ^ 1] + slotOffset;
    float previous[2] = {1e37f, 1e37f};
    int32_t position = 0, restartPosition = 0;
    float omega = 0.0f, restartOmega = 0.0f;
    for (unsigned k = 0; k < kILBCOrder; ++k) {
        const float* C = (k & 1) ? Q : P;
        float& prev = previous[k & 1];
        unsigned level = 0;
        for (;;) {
            const bool inGrid = position < int32_t(kILBCGridSize);
            float v = 0.0f;
            if (inGrid) {
                // The cosine is even: a step back below 0 reads its mirror image.
                const float c = table[uint32_t(position < 0 ? -position : position) * n];
                const float h1 = 2.0f * c + C[0];
                const float h2 = 2.0f * c * h1 - 1.0f + C[1];
                const float h3 = 2.0f * c * h2 - h1 + C[2];
                const float h4 = 2.0f * c * h3 - h2 + C[3];
                v = c * h4 - h3 + C[4];
            }
            if (inGrid && prev * v > 0.0f) {
                prev = v;
                position += int32_t(kGridSteps[level]);
                omega += kOmegaSteps[level];
                continue;
            }
            if (level < 3) {
                if (level > 0) {
                    restartPosition = position;
                    restartOmega = omega;
                }
                ++level;
                position -= int32_t(kGridSteps[level]);
                omega -= kOmegaSteps[level];
                continue;
            }
            // Past the grid's end there is no value: the root is the last grid point.
            if (!inGrid || std::fabs(v) >= std::fabs(prev)) {
                position -= 1;
                omega -= kOmegaSteps[3];
            }
            if (position < 0) {
                position = 0;
                omega = 0.0f;
            }
            if (position >= int32_t(kILBCGridSize)) {
                position = int32_t(kILBCGridSize) - 1;
                omega = float(kILBCGridSize - 1) * kILBCGridStep;
            }
            lsf[k] = omega * kTwoPi;
            grid[k] = uint32_t(position);
            prev = prev >= 0.0f ? -1e37f : 1e37f;
            position = restartPosition;
            omega = restartOmega;
            break;
        }
    }
}
