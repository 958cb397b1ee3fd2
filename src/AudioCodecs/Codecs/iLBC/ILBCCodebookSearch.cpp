// The iLBC encoder's three-stage adaptive codebook search with gain
// quantisation and the final gain correction for energy matching.
#include "AudioCodecs/Codecs/iLBC/ILBCEncoderCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kMaxGain = 1.3f;
constexpr float kNoMeasure = -10000000.0f;
constexpr float kEnergyGuard = 2.220446e-16f;

float Inverse(float e)
{
    return e > 0.0f ? 1.0f / (e + kEnergyGuard) : 0.0f;
}

struct Best {
    float mMeasure = kNoMeasure;
    uint32_t mIndex = 0;
    float mGain = 0.0f;

    void Offer(uint32_t stage, uint32_t index, float cross, float inv)
    {
        float measure;
        if (stage == 0)
            measure = cross > 0.0f ? cross * cross * inv : kNoMeasure;
        else
            measure = cross * cross * inv;
        const float gain = cross * inv;
        if (measure > mMeasure && std::fabs(gain) < kMaxGain) {
            mMeasure = measure;
            mIndex = index;
            mGain = gain;
        }
    }
};

float Dot(const float* a, const float* b, uint32_t n)
{
    float acc = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        acc += a[i] * b[i];
    return acc;
}

// One direct section (unfiltered or filtered memory) over the window
// [first, last) of indices, reported from indexBase; energies are built for
// positions 0 .. rangeForEnergy - 1 when asked.
void SearchSection(const float* mem, uint32_t M, const float* target, uint32_t L, uint32_t first, uint32_t last,
                   uint32_t indexBase, uint32_t stage, float* energy, float* inv, uint32_t energyCount, Best& best)
{
    if (energyCount > 0) {
        float e = Dot(mem + M - L, mem + M - L, L);
        energy[indexBase] = e;
        inv[indexBase] = Inverse(e);
        for (uint32_t i = 1; i < energyCount; ++i) {
            const float entering = mem[M - L - i];
            const float leaving = mem[M - i];
            e = e + entering * entering - leaving * leaving;
            energy[indexBase + i] = e;
            inv[indexBase + i] = Inverse(e);
        }
    }
    for (uint32_t i = first; i < last; ++i) {
        const float cross = Dot(target, mem + M - L - i, L);
        best.Offer(stage, indexBase + i, cross, inv[indexBase + i]);
    }
}

void SearchAugmentedCodebook(uint32_t low, uint32_t high, uint32_t stage, uint32_t firstIndex, const float* target,
                             const float* bufferEnd, Best& best, float* energy, float* inv)
{
    float recursive = 0.0f;
    for (uint32_t j = 0; j + 5 < low; ++j) {
        const float v = bufferEnd[int32_t(j) - int32_t(low) + 1];
        recursive += v * v;
    }
    for (uint32_t h = low; h <= high; ++h) {
        const uint32_t index = firstIndex + h - 20;
        const float entering = bufferEnd[-int32_t(h)];
        recursive += entering * entering;
        float e = recursive;
        float cross = 0.0f;
        for (uint32_t j = 0; j + 4 < h; ++j)
            cross += target[j] * bufferEnd[int32_t(j) - int32_t(h)];
        float alpha = 0.2f;
        for (uint32_t j = h - 4; j < h; ++j) {
            const float v = (1.0f - alpha) * bufferEnd[int32_t(j) - int32_t(h)] +
                            alpha * bufferEnd[int32_t(j) - 2 * int32_t(h)];
            e += v * v;
            cross += target[j] * v;
            alpha += 0.2f;
        }
        for (uint32_t j = h; j < 40; ++j) {
            const float v = bufferEnd[int32_t(j) - 2 * int32_t(h)];
            e += v * v;
            cross += target[j] * v;
        }
        energy[index] = e;
        inv[index] = Inverse(e);
        best.Offer(stage, index, cross, inv[index]);
    }
}

} // namespace

float QuantizeGain(float gain, float maxIn, uint32_t levels, uint32_t& index)
{
    const float scale = double(maxIn) < 0.1 ? 0.1f : maxIn;
    const float* table = levels == 8 ? kILBCGain3 : (levels == 16 ? kILBCGain4 : kILBCGain5);
    const uint32_t count = levels == 8 ? 8 : (levels == 16 ? 16 : 32);
    float minimum = 1e7f;
    index = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const float d = (gain - scale * table[i]) * (gain - scale * table[i]);
        if (d < minimum) {
            minimum = d;
            index = i;
        }
    }
    return scale * table[index];
}

void CreateAugmentedVector(uint32_t h, const float* bufferEnd, float* out)
{
    for (uint32_t j = 0; j + 5 < h; ++j)
        out[j] = bufferEnd[int32_t(j) - int32_t(h)];
    float a = 0.0f;
    for (uint32_t j = h - 5; j < h; ++j) {
        out[j] = (1.0f - a) * bufferEnd[int32_t(j) - int32_t(h)] + a * bufferEnd[int32_t(j) - 2 * int32_t(h)];
        a += 0.2f;
    }
    for (uint32_t j = h; j < 40; ++j)
        out[j] = bufferEnd[int32_t(j) - 2 * int32_t(h)];
}

void ConvertFirstSubframeIndices(uint32_t* indices)
{
    for (unsigned k = 1; k < 3; ++k) {
        if (indices[k] >= 108 && indices[k] < 172)
            indices[k] -= 64;
        else if (indices[k] >= 236)
            indices[k] -= 128;
    }
}

void SearchCodebook(uint32_t stateLength, uint32_t* cbIndices, uint32_t* gainIndices, const float* target,
                    const float* memory, uint32_t memoryLength, uint32_t targetLength, uint32_t stages,
                    const float* weighting, uint32_t block)
{
    (void)stateLength;
    const uint32_t M = memoryLength;
    const uint32_t L = targetLength;
    const bool subframe = L == 40;
    const uint32_t S = M - L + 1 + (subframe ? 20 : 0);

    float buffer[10 + 147 + 40] = {};
    std::memcpy(buffer + 10, memory, M * sizeof(float));
    std::memcpy(buffer + 10 + M, target, L * sizeof(float));
    AllPoleFilter10(buffer + 10, weighting, M + L);
    const float* wMem = buffer + 10;
    float tgt[40];
    std::memcpy(tgt, buffer + 10 + M, L * sizeof(float));
    const float targetEnergy = Dot(tgt, tgt, L);

    float filtered[147];
    FilterCodebookMemory(filtered, wMem, M);

    float energy[256] = {}, inv[256] = {};
    float code[40] = {};
    float gains[3] = {};
    for (uint32_t s = 0; s < stages && s < 3; ++s) {
        const uint32_t R = kILBCSearchRange[std::min<uint32_t>(block, 4)][s];
        Best best;
        SearchSection(wMem, M, tgt, L, 0, R, 0, s, energy, inv, s == 0 ? R : 0, best);
        if (subframe)
            SearchAugmentedCodebook(20, 39, s, S - 20, tgt, wMem + M, best, energy, inv);

        // The window of the filtered section around the best index so far.
        int32_t start = int32_t(best.mIndex) - 17;
        int32_t end = start + 34;
        uint32_t augLow = 0;
        bool augmented = false;
        if (subframe) {
            const int32_t augBase = int32_t(S) - 20;
            if (start < 0) {
                augLow = uint32_t(40 + start);
                augmented = true;
                start = 0;
            } else if (int32_t(best.mIndex) < augBase) {
                if (end > int32_t(R)) {
                    start = int32_t(R) - 34;
                    end = int32_t(R);
                }
            } else if (start < augBase) {
                augLow = 20;
                augmented = true;
                start = 0;
                end = 14;
            } else {
                augLow = uint32_t(20 + start - augBase);
                augmented = true;
                start = 0;
                end = int32_t(augLow) - 6;
            }
        } else {
            if (start < 0) {
                end -= start;
                start = 0;
            }
            if (end > int32_t(R)) {
                start -= end - int32_t(R);
                end = int32_t(R);
            }
        }
        SearchSection(filtered, M, tgt, L, uint32_t(start), uint32_t(end), S, s, energy, inv, s == 0 ? R : 0, best);
        if (augmented)
            SearchAugmentedCodebook(augLow, 39, s, 2 * S - 20, tgt, filtered + M, best, energy, inv);

        cbIndices[s] = best.mIndex;
        float g;
        if (s == 0) {
            const float clamped = std::min(std::max(best.mGain, 0.0f), kMaxGain);
            g = QuantizeGain(clamped, 1.0f, 32, gainIndices[0]);
        } else {
            g = QuantizeGain(best.mGain, std::fabs(gains[s - 1]), s == 1 ? 16 : 8, gainIndices[s]);
        }
        gains[s] = g;

        float vec[40];
        GetCodebookVector(vec, wMem, best.mIndex, M, S, L);
        for (uint32_t i = 0; i < L; ++i) {
            code[i] += g * vec[i];
            tgt[i] -= g * vec[i];
        }
    }

    const float codeEnergy = Dot(code, code, L);
    uint32_t j = gainIndices[0];
    for (uint32_t i = gainIndices[0]; i < 32; ++i) {
        const float t = codeEnergy * kILBCGain5[i] * kILBCGain5[i];
        if (t < targetEnergy * gains[0] * gains[0] && double(kILBCGain5[j]) < 2.0 * double(gains[0]))
            j = i;
    }
    gainIndices[0] = j;
}
