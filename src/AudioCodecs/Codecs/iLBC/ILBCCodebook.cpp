// Reconstruction of the iLBC excitation from its indices: the start state
// (scale, levels and the all-pass fold), the codebook vectors of the direct,
// augmented and filtered sections, and the three-stage sums of the
// start-state extension and of the 40-sample sub-frames.
#include "AudioCodecs/Codecs/iLBC/ILBCCommon.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const float* ILBCStateScaleTable()
{
    static const struct Table {
        float mValues[64];
        Table()
        {
            for (unsigned i = 0; i < 64; ++i)
                mValues[i] = float(std::pow(10.0, double(kILBCStateScaleLog[i])));
        }
    } sTable;
    return sTable.mValues;
}

const float* const kILBCGainTables[3] = {kILBCGain5, kILBCGain4, kILBCGain3};

namespace {

// The recursive part of one output past the first kILBCOrder: the ten
// older outputs subtracted newest first, the newest passed in a register
// so that the recursion does not wait for its own store.
inline float SubtractPast(float acc, const float* a, float newest, const float* y)
{
    acc -= a[1] * newest;
    acc -= a[2] * y[-2];
    acc -= a[3] * y[-3];
    acc -= a[4] * y[-4];
    acc -= a[5] * y[-5];
    acc -= a[6] * y[-6];
    acc -= a[7] * y[-7];
    acc -= a[8] * y[-8];
    acc -= a[9] * y[-9];
    acc -= a[10] * y[-10];
    return acc;
}

} // namespace

void StateAllPassFilter(const float* in, const float* a, uint32_t len, float* y)
{
    // y has room for 2 len samples; input past len is zero. Each output
    // sums its input terms j with 0 <= n - j < len in ascending j, then
    // subtracts its past outputs in ascending j.
    const uint32_t total = 2 * len;
    const uint32_t head = std::min<uint32_t>(kILBCOrder, total);
    for (uint32_t n = 0; n < head; ++n) {
        float acc = 0.0f;
        const uint32_t jFirst = n >= len ? n - len + 1 : 0;
        for (uint32_t j = jFirst; j <= n; ++j)
            acc += a[kILBCOrder - j] * in[n - j];
        for (uint32_t j = 1; j <= n; ++j)
            acc -= a[j] * y[n - j];
        y[n] = acc;
    }
    if (head == total)
        return;
    float newest = y[head - 1];
    for (uint32_t n = head; n < total; ++n) {
        float acc = 0.0f;
        const uint32_t jFirst = n >= len ? n - len + 1 : 0;
        for (uint32_t j = jFirst; j <= kILBCOrder; ++j)
            acc += a[kILBCOrder - j] * in[n - j];
        newest = SubtractPast(acc, a, newest, y + n);
        y[n] = newest;
    }
}

void ConstructStateVector(uint32_t scaleIndex, const uint32_t* levelIndices, const float* a, float* out,
                          uint32_t len, const float* levelTable, const float* scaleTable)
{
    const float scale = scaleTable[scaleIndex & 63] * 0.22222222f;
    float tmp[80] = {};
    float y[160];
    for (uint32_t k = 0; k < len; ++k)
        tmp[k] = scale * levelTable[levelIndices[len - 1 - k] & 7];
    StateAllPassFilter(tmp, a, len, y);
    for (uint32_t k = 0; k < len; ++k)
        out[k] = y[len - 1 - k] + y[2 * len - 1 - k];
}

namespace {

// One output of the codebook memory's filter near an edge of the memory:
// only the taps inside it.
float FilterEdge(const float* memory, uint32_t n, uint32_t m)
{
    float acc = 0.0f;
    const int tFirst = m >= 3 ? -3 : -int(m);
    const int tLast = m + 4 < n ? 4 : int(n - 1 - m);
    for (int t = tFirst; t <= tLast; ++t)
        acc += memory[int64_t(m) + t] * kILBCCodebookFilter[4 - t];
    return acc;
}

// Rules 1 and 2 on one memory (unfiltered or filtered); false for an index
// that addresses no vector of this memory.
bool SectionVector(float* vec, const float* mem, uint32_t index, uint32_t M, uint32_t L)
{
    const uint32_t direct = M - L + 1;
    if (index < direct) {
        std::memcpy(vec, mem + M - index - L, L * sizeof(float));
        return true;
    }
    if (L != 40 || index >= direct + 20)
        return false;
    const uint32_t k = 2 * (index - direct) + L;
    const uint32_t h = k / 2;
    for (uint32_t j = 0; j + 5 < h; ++j)
        vec[j] = mem[M - h + j];
    float alpha = 0.0f;
    for (uint32_t j = h - 5; j < h; ++j) {
        vec[j] = (1.0f - alpha) * mem[M - h + j] + alpha * mem[M - k + j];
        alpha += 0.2f;
    }
    for (uint32_t j = h; j < L; ++j)
        vec[j] = mem[M - k + j];
    return true;
}

} // namespace

namespace {

// Positions [from, n) of the filtered memory (samples outside 0..n-1 read as 0).
void FilterCodebookRange(float* out, const float* memory, uint32_t n, uint32_t from)
{
    // Outputs with all eight taps inside the memory run side by side, the
    // taps in the same order as at the edges.
    const uint32_t innerFirst = std::max(from, 3u);
    const uint32_t innerEnd = n >= 4 ? n - 4 : 0;
    if (innerFirst < innerEnd) {
        for (uint32_t m = innerFirst; m < innerEnd; ++m)
            out[m] = 0.0f + memory[m - 3] * kILBCCodebookFilter[7]; // as the sum from 0
        for (int t = -2; t <= 4; ++t) {
            const float tap = kILBCCodebookFilter[4 - t];
            for (uint32_t m = innerFirst; m < innerEnd; ++m)
                out[m] += memory[int64_t(m) + t] * tap;
        }
        for (uint32_t m = from; m < innerFirst; ++m)
            out[m] = FilterEdge(memory, n, m);
        for (uint32_t m = innerEnd; m < n; ++m)
            out[m] = FilterEdge(memory, n, m);
        return;
    }
    for (uint32_t m = from; m < n; ++m)
        out[m] = FilterEdge(memory, n, m);
}

} // namespace

void FilterCodebookMemory(float* out, const float* memory, uint32_t n)
{
    FilterCodebookRange(out, memory, n, 0);
}

void GetCodebookVector(float* vec, const float* mem, uint32_t index, uint32_t memLength, uint32_t baseSize,
                       uint32_t vecLength)
{
    bool ok;
    if (index < baseSize) {
        ok = SectionVector(vec, mem, index, memLength, vecLength);
    } else {
        // Only the part of the filtered memory that the vector reads.
        const uint32_t i = index - baseSize;
        const uint32_t direct = memLength - vecLength + 1;
        uint32_t from = 0;
        if (i < direct)
            from = memLength - i - vecLength;
        else if (vecLength == 40 && i < direct + 20)
            from = memLength - (2 * (i - direct) + vecLength);
        float filtered[147];
        FilterCodebookRange(filtered, mem, memLength, from);
        ok = SectionVector(vec, filtered, i, memLength, vecLength);
    }
    if (!ok)
        std::fill(vec, vec + vecLength, 0.0f);
}

float DequantizeGain(uint32_t stage, uint32_t index, float previous)
{
    static constexpr uint32_t kMasks[3] = {31, 15, 7};
    const float scale = stage == 0 ? 1.0f : std::max(std::fabs(previous), 0.1f);
    return scale * kILBCGainTables[stage][index & kMasks[stage]];
}

namespace {

void ThreeStageVector(float* out, const float* mem, const ILBCCodebookConfig& cfg, const uint32_t* indices,
                      const uint32_t* gains)
{
    float vec[40];
    float g = 1.0f;
    std::fill(out, out + cfg.mVectorLength, 0.0f);
    for (uint32_t s = 0; s < 3; ++s) {
        g = DequantizeGain(s, gains[s], g);
        GetCodebookVector(vec, mem, indices[s], cfg.mMemoryLength, cfg.mBaseSize, cfg.mVectorLength);
        for (uint32_t j = 0; j < cfg.mVectorLength; ++j)
            out[j] += g * vec[j];
    }
}

} // namespace

void ConstructExtensionForward(const ILBCCodebookConstructor& c, float* out, const float* mem)
{
    ThreeStageVector(out, mem, c.ExtensionConfig(), c.mExtensionIndices, c.mExtensionGains);
}

void ConstructExtensionReversed(const ILBCCodebookConstructor& c, float* out, const float* mem)
{
    float vec[40];
    const ILBCCodebookConfig cfg = c.ExtensionConfig();
    ThreeStageVector(vec, mem, cfg, c.mExtensionIndices, c.mExtensionGains);
    for (uint32_t j = 0; j < cfg.mVectorLength; ++j)
        out[cfg.mVectorLength - 1 - j] = vec[j];
}

void ConstructSubframe(const ILBCCodebookConstructor& c, float* mem, uint32_t k)
{
    float vec[40];
    ThreeStageVector(vec, mem, ILBCCodebookConstructor::SubframeConfig(), c.mSubIndices[k], c.mSubGains[k]);
    std::memmove(mem, mem + 40, 107 * sizeof(float));
    std::memcpy(mem + 107, vec, 40 * sizeof(float));
}
