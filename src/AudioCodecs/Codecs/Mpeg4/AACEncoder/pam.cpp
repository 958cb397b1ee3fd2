// The quantiser's channel state and operations.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_bits.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_noise.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

const float kPow2Int[64] = {
    0x1p0f, 0x1p1f, 0x1p2f, 0x1p3f, 0x1p4f, 0x1p5f, 0x1p6f, 0x1p7f, 0x1p8f, 0x1p9f, 0x1p10f, 0x1p11f, 0x1p12f,
    0x1p13f, 0x1p14f, 0x1p15f, 0x1p16f, 0x1p17f, 0x1p18f, 0x1p19f, 0x1p20f, 0x1p21f, 0x1p22f, 0x1p23f, 0x1p24f,
    0x1p25f, 0x1p26f, 0x1p27f, 0x1p28f, 0x1p29f, 0x1p30f, 0x1p31f, 0x1p32f, 0x1p33f, 0x1p34f, 0x1p35f, 0x1p36f,
    0x1p37f, 0x1p38f, 0x1p39f, 0x1p40f, 0x1p41f, 0x1p42f, 0x1p43f, 0x1p44f, 0x1p45f, 0x1p46f, 0x1p47f, 0x1p48f,
    0x1p49f, 0x1p50f, 0x1p51f, 0x1p52f, 0x1p53f, 0x1p54f, 0x1p55f, 0x1p56f, 0x1p57f, 0x1p58f, 0x1p59f, 0x1p60f,
    0x1p61f, 0x1p62f, 0x1p63f,
};
const float kPow2NegInt[64] = {
    0x1p-0f, 0x1p-1f, 0x1p-2f, 0x1p-3f, 0x1p-4f, 0x1p-5f, 0x1p-6f, 0x1p-7f, 0x1p-8f, 0x1p-9f, 0x1p-10f, 0x1p-11f,
    0x1p-12f, 0x1p-13f, 0x1p-14f, 0x1p-15f, 0x1p-16f, 0x1p-17f, 0x1p-18f, 0x1p-19f, 0x1p-20f, 0x1p-21f, 0x1p-22f,
    0x1p-23f, 0x1p-24f, 0x1p-25f, 0x1p-26f, 0x1p-27f, 0x1p-28f, 0x1p-29f, 0x1p-30f, 0x1p-31f, 0x1p-32f, 0x1p-33f,
    0x1p-34f, 0x1p-35f, 0x1p-36f, 0x1p-37f, 0x1p-38f, 0x1p-39f, 0x1p-40f, 0x1p-41f, 0x1p-42f, 0x1p-43f, 0x1p-44f,
    0x1p-45f, 0x1p-46f, 0x1p-47f, 0x1p-48f, 0x1p-49f, 0x1p-50f, 0x1p-51f, 0x1p-52f, 0x1p-53f, 0x1p-54f, 0x1p-55f,
    0x1p-56f, 0x1p-57f, 0x1p-58f, 0x1p-59f, 0x1p-60f, 0x1p-61f, 0x1p-62f, 0x1p-63f,
};
const float kPow2Quarter[4] = {1.0f, 1.18920712f, 1.41421356f, 1.68179283f};
const float kPow2NegQuarter[4] = {1.0f, 0.840896415f, 0.707106781f, 0.594603558f};
const float kPow2Sixteenth[16] = {
    1.0f, 1.04427378f, 1.09050773f, 1.13878863f, 1.18920712f, 1.24185781f, 1.29683955f, 1.35425555f, 1.41421356f,
    1.47682615f, 1.54221083f, 1.61049033f, 1.68179283f, 1.75625216f, 1.83400809f, 1.91520656f,
};
const float kPow2NegSixteenth[16] = {
    1.0f, 0.957603281f, 0.917004043f, 0.87812608f, 0.840896415f, 0.805245166f, 0.771105413f, 0.738413073f, 0.707106781f,
    0.677127773f, 0.648419777f, 0.620928906f, 0.594603558f, 0.569394317f, 0.545253866f, 0.522136891f,
};

namespace {

// Keeps an integer-power index within the 64-entry tables.
inline int32_t PowerIndex(int32_t k)
{
    return std::min(k, int32_t(63));
}

// Lines [start, start + width) clipped to the channel's arrays; false when
// nothing is left.
inline bool BandLines(int32_t start, int32_t width, int32_t* begin, int32_t* end)
{
    const int64_t b = std::max<int64_t>(start, 0);
    const int64_t e = std::min<int64_t>(int64_t(start) + std::max(width, int32_t(0)), kPamMaxLines);
    *begin = int32_t(b);
    *end = int32_t(std::max(b, e));
    return e > b;
}

} // namespace

float ScaleFactorGain(int32_t sf)
{
    if (sf >= 0) {
        const int32_t t = 3 * sf;
        return kPow2Sixteenth[t & 15] * kPow2Int[PowerIndex(t >> 4)];
    }
    const int32_t t = -3 * int64_t(sf) > INT32_MAX ? INT32_MAX : -3 * sf;
    return kPow2NegSixteenth[t & 15] * kPow2NegInt[PowerIndex(t >> 4)];
}

float QuarterStepGain(int32_t e)
{
    if (e >= 0) {
        return kPow2Int[PowerIndex(e >> 2)] * kPow2Quarter[e & 3];
    }
    const int32_t t = e == INT32_MIN ? INT32_MAX : -e;
    return kPow2NegInt[PowerIndex(t >> 2)] * kPow2NegQuarter[t & 3];
}

void* PamAlloc(size_t size, ErrorRecord** error)
{
    return AllocZeroedAlignedChecked(1, size, error);
}

PamChannel* CreatePamChannel(const int32_t* configWord)
{
    void* block = AllocZeroedAligned(1, sizeof(PamChannel));
    if (block == nullptr) {
        return nullptr;
    }
    PamChannel* channel = new (block) PamChannel();
    channel->configWord = configWord != nullptr ? *configWord : 0;
    channel->scale.lastGain = -100;
    return channel;
}

void DeletePamChannel(PamChannel* channel)
{
    FreeAligned(channel);
}

void ApplyScaleFactors(int32_t sfbPerGroup, int32_t numGroups, int32_t maxSfb, const int32_t* sfbOffset,
                       const int32_t* sfbWidth, float* destination, const float* powSpec, const int32_t* sf,
                       const int32_t* sfChanged)
{
    for (int32_t g = 0; g < numGroups; ++g) {
        for (int32_t b = 0; b < maxSfb; ++b) {
            const int32_t i = g * sfbPerGroup + b;
            if (i < 0 || i >= kPamMaxBands || sfChanged[i] == 0) {
                continue;
            }
            const float factor = ScaleFactorGain(sf[i]);
            int32_t begin, end;
            if (BandLines(sfbOffset[i], sfbWidth[i], &begin, &end)) {
                for (int32_t k = begin; k < end; ++k) {
                    destination[k] = powSpec[k] * factor;
                }
            }
        }
    }
}

void ApplyChannelScaleFactors(PamChannel* c)
{
    ApplyScaleFactors(c->sfbPerGroup, c->numGroups, c->maxSfb, c->sfbOffset, c->sfbWidth, c->scaledPowSpec,
                      c->powSpec, c->scale.sf, c->scale.sfChanged);
}

void QuantizeSpectrum(int32_t globalGain, int32_t numLines, const float* scaledPowSpec, uint32_t* quant)
{
    // 2^(-3 g / 16); a negative gain takes the positive tables.
    const float gain = ScaleFactorGain(globalGain == INT32_MIN ? INT32_MAX : -globalGain);
    const int32_t n = std::min(numLines, kPamMaxLines);
    int32_t* out = reinterpret_cast<int32_t*>(quant);
    const bool aligned = (reinterpret_cast<uintptr_t>(scaledPowSpec) & 15) == 0 &&
                         (reinterpret_cast<uintptr_t>(quant) & 15) == 0;
    if (UseEncoderVectorKernels() && aligned && n >= 20) {
        QuantizeLinesVector(kPamRoundingOffset, gain, scaledPowSpec, out, n);
    } else {
        QuantizeLines(kPamRoundingOffset, gain, scaledPowSpec, out, n);
    }
    // Magnitudes only: a negative input line quantises to 0.
    for (int32_t k = 0; k < n; ++k) {
        if (out[k] < 0) {
            out[k] = 0;
        }
    }
}

float BandNoisePlain(const float* absSpec, const uint32_t* quant, const float* pow43, float gain, int32_t count)
{
    float noise = 0.0f;
    for (int32_t k = 0; k < count; ++k) {
        const float d = absSpec[k] - gain * pow43[std::min(quant[k], kPamNoiseMaxQuant)];
        noise += d * d;
    }
    return noise;
}

void CalcBandNoise(const float* absSpec, const uint32_t* quant, const float* pow43, const PamBandInfo* bands,
                   int32_t globalGain, const int32_t* sf, float* out, int32_t maxSfb, int32_t sfbPerGroup,
                   int32_t numGroups)
{
    CalcBandNoiseForm(absSpec, quant, pow43, bands, globalGain, sf, out, maxSfb, sfbPerGroup, numGroups,
                      UseEncoderVectorKernels());
}

void CalcBandNoiseForm(const float* absSpec, const uint32_t* quant, const float* pow43, const PamBandInfo* bands,
                       int32_t globalGain, const int32_t* sf, float* out, int32_t maxSfb, int32_t sfbPerGroup,
                       int32_t numGroups, bool vector)
{
    bool haveGain = false;
    int32_t lastSf = 0;
    float gain = 0.0f;
    for (int32_t g = 0; g < numGroups; ++g) {
        for (int32_t b = 0; b < maxSfb; ++b) {
            const int32_t i = g * sfbPerGroup + b;
            if (i < 0 || i >= kPamMaxBands) {
                continue;
            }
            if (!haveGain || sf[i] != lastSf) {
                gain = QuarterStepGain(int32_t(std::max<int64_t>(
                    INT32_MIN, std::min<int64_t>(INT32_MAX, int64_t(globalGain) - sf[i]))));
                lastSf = sf[i];
                haveGain = true;
            }
            float noise = 0.0f;
            int32_t begin, end;
            if (BandLines(bands[i].start, bands[i].width, &begin, &end))
                noise = vector ? aacenc_l0::BandNoise(absSpec + begin, quant + begin, pow43, gain, end - begin)
                               : BandNoisePlain(absSpec + begin, quant + begin, pow43, gain, end - begin);
            out[i] = noise * bands[i].invThreshold;
        }
    }
}

void CalcChannelNoise(PamChannel* c, const float* pow43)
{
    CalcBandNoise(c->absSpec, c->quant, pow43, c->bands, c->scale.globalGain, c->scale.sf, c->bandNoise, c->maxSfb,
                  c->sfbPerGroup, c->numGroups);
}

void StepGlobalGain(PamChannel* c, int32_t delta, const float* pow43)
{
    c->scale.globalGain += delta;
    QuantizeSpectrum(c->scale.globalGain, c->numLines, c->scaledPowSpec, c->quant);
    CalcChannelNoise(c, pow43);
}

void RestoreSigns(const int8_t* sign, const uint32_t* quant, int32_t* out, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        out[i] = int32_t(sign[i]) * int32_t(quant[i]);
    }
}

void NormalizeScaleFactors(const SectionData* sections, int32_t* sf, int32_t* globalGain)
{
    const int32_t count = std::min(std::max(sections->numSections, int32_t(0)), kPamMaxBands);
    auto isIntensity = [](int32_t cb) { return cb == 14 || cb == 15; };
    int32_t s0 = 0;
    for (int32_t s = 0; s < count; ++s) {
        const SectionInfo& e = sections->entries[s];
        if (e.codebook != 0 && !isIntensity(e.codebook)) {
            if (e.startBand >= 0 && e.startBand < kPamMaxBands) {
                s0 = sf[e.startBand];
            }
            break;
        }
    }
    if (s0 == 0) {
        return;
    }
    for (int32_t s = 0; s < count; ++s) {
        const SectionInfo& e = sections->entries[s];
        if (isIntensity(e.codebook)) {
            continue;
        }
        for (int32_t b = std::max(e.startBand, int32_t(0));
             b < std::min(e.startBand + e.numBands, kPamMaxBands); ++b) {
            sf[b] -= s0;
        }
    }
    *globalGain -= s0;
}

ErrorRecord* InitPamTables(PamState* state)
{
    for (int32_t n = 0; n <= 52; ++n) {
        state->longSideInfoBits[n] = 4 + 5 * ((n + 31) / 31);
    }
    for (int32_t n = 0; n < 16; ++n) {
        state->shortSideInfoBits[n] = n <= 6 ? 7 : n <= 13 ? 10 : 13;
    }
    ErrorRecord* error = nullptr;
    state->huffmanBitTable =
        static_cast<int32_t*>(PamAlloc(sizeof(int32_t) * size_t(kHuffmanBitTableWords), &error));
    if (state->huffmanBitTable == nullptr) {
        return error;
    }
    BuildHuffmanBitTable(state->huffmanBitTable);
    return nullptr;
}

void FreePamTables(PamState* state)
{
    FreeAlignedAndClear(&state->huffmanBitTable);
}
