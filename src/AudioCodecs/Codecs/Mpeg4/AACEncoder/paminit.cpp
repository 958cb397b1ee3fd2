#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/paminit.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/EncoderLoudnessInfo.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/cm_utils.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fifo_buf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyparam.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_chan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kSource = "paminit";

double ErbRate(double f) { return 21.4 * std::log10(0.00437 * f + 1.0); }
double Erb(double f) { return 24.7 * (0.00437 * f + 1.0); }

// The curve tables: 20 rows of 8 curve values (dB at the frequencies
// below), 4 offsets, a float and an integer. Rows 0, 10 and 19 are the tuned
// ones; the rows between are interpolated linearly, and every rate class
// uses the same rows until each is tuned on its own.
const float kCurveFrequencies[8] = {0, 500, 1000, 2000, 5000, 10000, 20000, 1000000};
const float kCurveRow0[12] = {-5, -4, -3, -2, 0.5f, 0.5f, 0.5f, 0.5f, -0.39f, -1.48f, -1.84f, -1.85f};
const float kCurveRow10[12] = {14.25f, 13.25f, 11.75f, 10.25f, 8.25f, 6.25f, 4.25f, 2.25f, 0, -0.16f, -2.38f, -2.4f};
const float kCurveRow19[12] = {60, 58.5f, 57, 55.5f, 53.5f, 51.5f, 47.5f, 47.5f, 0, 0, 0, 0};

struct CurveRow {
    float values[12];
    float extraFloat;
    int32_t extraInteger;
};

CurveRow GetCurveRow(int32_t /*table*/, int32_t row)
{
    row = std::min(std::max(row, 0), 19);
    CurveRow r{};
    const float* a = row <= 10 ? kCurveRow0 : kCurveRow10;
    const float* b = row <= 10 ? kCurveRow10 : kCurveRow19;
    const float t = row <= 10 ? float(row) / 10.0f : float(row - 10) / 9.0f;
    for (int i = 0; i < 12; ++i)
        r.values[i] = a[i] + (b[i] - a[i]) * t;
    return r;
}

int32_t CurveTableIndex(float sr)
{
    const float limits[7] = {8000, 12000, 16000, 24000, 32000, 48000, 96000};
    for (int32_t i = 0; i < 7; ++i)
        if (limits[i] >= sr)
            return i;
    return 6;
}

template <typename T> T* Alloc(size_t n, ErrorRecord** error)
{
    return static_cast<T*>(AllocZeroedAlignedChecked(n > 0 ? n : 1, sizeof(T), error));
}

size_t RoundUp4(int32_t n) { return size_t((n + 3) & ~3); }

} // namespace

ErrorRecord* CreatePsyParams(PsyParams** out)
{
    *out = static_cast<PsyParams*>(AllocZeroedAligned(1, sizeof(PsyParams)));
    if (*out == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    return nullptr;
}

namespace {

void FreeArrays(PsyParams* p)
{
    FreeAlignedAndClear(&p->longBandOffsets);
    FreeAlignedAndClear(&p->shortBandOffsets);
    FreeAlignedAndClear(&p->partitionTable);
    FreeAlignedAndClear(&p->partitionCentre);
    FreeAlignedAndClear(&p->partitionWidth);
    FreeAlignedAndClear(&p->widthErb);
    FreeAlignedAndClear(&p->spacingErb);
    FreeAlignedAndClear(&p->spacingLevel);
    FreeAlignedAndClear(&p->lowFreqWeight);
    FreeAlignedAndClear(&p->lowFreqWeightPower);
    FreeAlignedAndClear(&p->erbDistance);
    for (float*& s : p->slopes)
        FreeAlignedAndClear(&s);
    FreeAlignedAndClear(&p->spreadingLower);
    FreeAlignedAndClear(&p->spreadingUpper);
    FreeAlignedAndClear(&p->windowLeaving);
    FreeAlignedAndClear(&p->windowEntering);
    FreeAlignedAndClear(&p->windowNorm);
    FreeAlignedAndClear(&p->halfErbStart);
    FreeAlignedAndClear(&p->longBandPartitions);
    FreeAlignedAndClear(&p->shortBandPartitions);
    FreeAlignedAndClear(&p->longWidthLevel);
    FreeAlignedAndClear(&p->shortWidthLevel);
    FreeAlignedAndClear(&p->shortWidthLevelLong);
    FreeAlignedAndClear(&p->longQuiet);
    FreeAlignedAndClear(&p->shortQuiet);
    FreeAlignedAndClear(&p->partitionQuiet);
    FreeAlignedAndClear(&p->bandWeights);
    FreeAlignedAndClear(&p->offsetCurve);
    FreeAlignedAndClear(&p->shortRamp);
    FreeAlignedAndClear(&p->modelBlock);
}

// How many parts a long band is split into, by rate.
int32_t PartsOfBand(float sr, int32_t band, int32_t bands)
{
    const bool last = band == bands - 1;
    if (sr < 8000.5f)
        return last ? 2 : band <= 5 ? 4 : band <= 37 ? 2 : 1;
    if (sr < 16000.5f)
        return last ? 2 : band <= 4 ? 4 : band <= 40 ? 2 : 1;
    if (sr < 24000.5f)
        return last ? 4 : band <= 45 ? 4 : 1;
    if (sr < 32000.5f)
        return last ? 1 : band <= 30 ? 4 : band <= 42 ? 2 : 1;
    if (sr < 48000.5f)
        return last ? 4 : band <= 30 ? 4 : band <= 38 ? 2 : 1;
    return last ? 1 : band <= 31 ? 4 : band <= 40 ? 2 : 1;
}

} // namespace

void DeletePsyParams(PsyParams* params)
{
    if (params == nullptr)
        return;
    FreeArrays(params);
    FreeAligned(params);
}

float ThresholdInQuiet(float f, float sampleRate, int32_t bitRate, float offset)
{
    if (f < 0.0f)
        return 250.0f;
    double fu = 20000.0, top = 50.0, bottom = 70.0;
    if (sampleRate >= 50000.0f) {
        fu = 24000.0;
    } else if (bitRate > 77000) {
        const double r = std::min(1.0, (bitRate - 77000) / 51000.0);
        fu = 20000.0 + 4000.0 * r;
        top = 50.0 - 14.0 * r;
        bottom = 70.0 - 30.0 * r;
    }
    double v;
    if (f < 500.0f) {
        const double l = std::log10(0.02), x = std::log10(f / 500.0);
        v = bottom / (l * l) * x * x + offset + 22.0;
    } else if (f > 10000.0f) {
        const double l = std::log10(fu / 10000.0), x = std::log10(f / 10000.0);
        v = top / (l * l) * x * x + offset + 22.0;
    } else {
        v = offset + 22.0;
    }
    return float(std::min(v, 250.0));
}

float GetInputLevelOffset(int32_t channels, float sampleRate, int32_t bitRate, const EncoderLoudnessInfo* levels)
{
    if (levels == nullptr || float(bitRate) / sampleRate < 1.3125f)
        return 0.0f;
    const uint32_t flags = levels->mVersionMinorAndFlags;
    bool haveV = false, haveW = false;
    float v = 0.0f, w = 0.0f;
    if ((flags & kLoudnessNoiseFloorPresent) != 0) {
        // The master's level per channel in dBFS; the record holds two, and
        // further channels have no entry of their own.
        float low = -96.0f;
        bool first = true;
        for (int32_t c = 0; c < channels && c < 2; ++c) {
            const float l = levels->mNoiseFloorMaster[c];
            if (std::isnan(l) || l == 100.0f)
                continue;
            if (first || l < low)
                low = l;
            first = false;
        }
        v = low + 96.0f;
        haveV = true;
    }
    if ((flags & kLoudnessBitDepthPresent) != 0 && levels->mBitDepthPCMMaster > 16) {
        w = float(levels->mBitDepthPCMMaster - 16) * -6.0f;
        haveW = true;
    }
    if (haveV && haveW)
        return std::max(w, v);
    return haveW ? w : haveV ? v : 0.0f;
}

float GetThresholdOffset(int32_t br, int32_t /*reserved*/, float sr, float inputRate, int32_t ch, float blend,
                         uint32_t spop, int32_t q, int32_t lowDelay, int32_t sbr)
{
    struct Row {
        float rate, a, b, c;
    };
    const Row rows[7] = {{8000, 2.0f, 0, 2}, {12000, 2.5f, 0, 2},    {16000, 2.8f, 0, 2},   {24000, 2.7f, 0, 2},
                         {32000, 2.5f, 0, 2}, {48000, 2.5f, 0.5f, 2}, {96000, 2.5f, 0.5f, 2}};
    Row row = rows[6];
    for (const Row& r : rows)
        if (r.rate >= sr) {
            row = r;
            break;
        }
    const double base = (1.0 - blend) * row.c * br / sr;
    const double b = br, s = sr;
    double t = 0.0;
    auto done = [&]() { return float(base + t); };
    // The tail of the non-low-delay offsets.
    auto tail = [&]() {
        t += row.b;
        const double x = 0.5 * b / s;
        if (ch == 1 && x <= 1.0)
            t += 1.3 * std::pow(x, 0.8) / x;
        if (sr >= 44100.0f)
            t -= 1.0;
        return done();
    };
    auto lowDelayTail = [&]() {
        t += row.b;
        const double x = 0.33 * b / s;
        if (x < 1.0)
            t += 2.5 * std::pow(x, 0.75) / x;
        if (sr >= 44100.0f)
            t -= 1.0;
        return done();
    };
    // The last steps shared by every path.
    auto finish = [&]() {
        if (q > 32 && ch > 1)
            t += 0.3;
        if (q != 32)
            return done();
        return lowDelay != 0 ? lowDelayTail() : tail();
    };
    const bool r22 = sr > 22000.0f && sr < 24001.0f;
    const bool r16 = sr > 15990.0f && sr < 16001.0f;
    if (lowDelay == 0) {
        if (sbr == 0)
            return finish();
        if ((spop & 5) == 0 || sr >= 24001.0f) {
            if (sr > 44000.0f) {
                const double m = std::max(0.0, 2.0 * (1.0 - b / 64000.0));
                t = -0.5 - m - (ch > 2 ? 0.5 : 0.0);
            } else if (r22) {
                t = br <= 28000 ? -0.5 : br <= 40000 ? 0.5 : 1.5;
            } else if (r16) {
                t = br <= 20000 ? -1.0 : -0.4;
            }
            if (q != 32)
                return finish();
            if (r22)
                t += 0.2;
            else if (r16)
                t += 0.3;
            return tail();
        }
        if (sr > 22000.0f) {
            t = br == 28000 ? 3.3 : br == 24000 ? 2.9 : br == 20000 ? 2.4 : br <= 18000 ? 1.2 : 3.8;
            if (ch > 1) {
                if (br >= 28000)
                    t -= 0.9;
                else if (br <= 18000)
                    t += 0.5;
            }
        } else if (r16) {
            t = br == 16000 ? 1.9 : br == 14000 ? 0.5 : br <= 12000 ? -0.5 : 3.0;
            if (ch >= 2 && br >= 28000)
                t -= 1.1;
        }
        if (q != 32)
            return finish();
        if (sr > 22000.0f)
            t += 1.0;
        else if (r16)
            t += 0.6;
        return tail();
    }
    if (q == 32)
        t = row.a;
    if (sbr != 0) {
        if (std::trunc(double(inputRate) / double(sr) + 0.5) != 1.0) {
            if (ch < 3)
                t += 0.5;
            if (sr > 22000.0f) {
                t += ch == 1 ? 3.5 : 4.0;
                t -= ch == 1 ? std::max(0.0, 8.0 * (1.0 - b / 64000.0)) : std::max(0.0, 11.5 * (1.0 - b / 40000.0));
            } else if (sr > 15990.0f) {
                t -= std::max(0.0, 4.0 * (1.0 - b / 18000.0));
            }
            if (q != 32)
                return finish();
            const double m = sr > 22000.0f ? std::max(0.0, 10.0 * (1.0 - b / 56000.0))
                                           : std::max(0.0, 11.0 * (1.0 - b / 28000.0));
            t -= m;
            return lowDelayTail();
        }
        if (sr > 44000.0f) {
            t += std::min(1.0, 4.0 * b / 56000.0 - 3.0) - 1.0;
        } else if (sr > 31990.0f) {
            t += std::min(1.0, 4.0 * b / 36000.0 - 3.0) - 0.2;
        } else if (sr > 23990.0f) {
            t += 5.0;
            t += br == 28000 ? -0.9 : br == 24000 ? -1.7 : br == 20000 ? -3.8 : br <= 18000 ? -5.3 : 0.0;
        } else if (sr > 22000.0f) {
            t += 5.5;
            if (br < 64000)
                t += 1.0;
            t += br == 28000 ? -0.9 : br == 24000 ? -1.7 : br == 20000 ? -4.7 : br <= 18000 ? -6.3 : 0.0;
        } else {
            t += 0.5;
            if (br >= 20000 && br <= 28000)
                t += 0.9;
        }
        return finish();
    }
    if (ch > 2)
        t -= 1.2;
    return finish();
}

void SetModelRate(PsyModelConfig* config, float sampleRate, int32_t bitRate)
{
    if (config == nullptr)
        return;
    config->sampleRate = sampleRate;
    config->bitRate = bitRate;
}

void SetRateStepLimits(float sampleRate, int32_t bitRate, PsyParams* p)
{
    const int32_t k = GetBitRateIndex(bitRate);
    const int32_t row = std::max(GetQualityRow(std::min(k, 29), GetSampleRateClass(sampleRate)), 0);
    p->stepLow = std::max(-row, -4);
    p->stepHigh = std::min(29 - k, 4);
}

void SetUpBandWeights(PsyParams* p, int32_t bitRate, float sampleRate, int32_t lowDelay)
{
    const int32_t bands = p->numLongBands;
    for (int32_t b = 0; b < bands; ++b)
        p->bandWeights[b] = 1000.0f;
    p->weightFlag = 0;
    if (lowDelay == 0)
        return;
    const int32_t adjust = p->stepLow > 0 ? p->stepLow : p->stepHigh < 0 ? p->stepHigh : 0;
    const int32_t index = GetBitRateIndex(bitRate) + adjust;
    const int32_t row = std::max(GetQualityRow(std::min(std::max(index, 0), 29), GetSampleRateClass(sampleRate)), 0);
    if (row > 13)
        return;
    static const float kLevels[14][4] = {
        {15, 15, 5, 1}, {15, 15, 5, 1}, {15, 15, 5, 1},   {15, 15, 5, 1},     {15, 15, 5, 1},
        {15, 15, 5, 1}, {16, 16, 6, 1.5f}, {18, 17, 7, 2}, {20, 18, 8, 2.5f}, {30, 21, 12, 5},
        {40, 25, 16, 10}, {50, 30, 20, 15}, {60, 40, 30, 20}, {70, 50, 40, 25},
    };
    const float* level = kLevels[row];
    const float fractions[3] = {0.5f, 0.7f, 1.0f};
    int32_t start = 0;
    float last = 1000.0f;
    for (int32_t s = 0; s < 3; ++s) {
        const int32_t end = std::min(int32_t(fractions[s] * float(bands) + 0.5f), bands);
        for (int32_t b = start; b < end; ++b) {
            const float f = end > start ? float(b - start) / float(end - start) : 0.0f;
            const float l = level[s] + (level[s + 1] - level[s]) * f;
            p->bandWeights[b] = last = std::pow(10.0f, -0.1f * l);
        }
        start = std::max(start, end);
    }
    for (int32_t b = start; b < bands; ++b)
        p->bandWeights[b] = last;
    p->weightFlag = 1;
}

void SetRateStep(float sr, int32_t br, uint32_t spop, int32_t lowDelay, int32_t sbr, int32_t channels, int32_t step,
                 PsyParams* p)
{
    const int32_t table = CurveTableIndex(sr);
    const int32_t clamped = std::min(std::max(step, p->stepLow), p->stepHigh);
    const int32_t index = GetBitRateIndex(br) + clamped;
    p->rateStep = step;
    p->stepOffset = 0.25f * float(step) + float(step - clamped);
    const int32_t row =
        std::max(GetQualityRow(std::min(std::max(index, 0), 29), std::min(GetSampleRateClass(sr), 11)), 0);
    const int32_t loudRow = sbr != 0 && (lowDelay != 0 || (spop & 5) != 0) && sr < 24001.0f ? std::max(row, 4) : row;
    static const float kLoud[4][6] = {
        {-100, 16, 80, -20, 18, 80}, {-100, 10, 80, -20, 12, 80}, {-100, 6, 80, -20, 8, 80}, {-100, 3, 80, -20, 3, 80}};
    const float* loud = kLoud[loudRow <= 1 ? 0 : loudRow == 2 ? 1 : loudRow == 3 ? 2 : 3];
    std::memcpy(p->loudness, loud, sizeof(p->loudness));
    const float rampWidth = row <= 1 ? 1.5f : row <= 4 ? 1.0f : 0.0f;
    const float rampCentre = row <= 1 ? -3.0f : row == 2 ? -2.5f : -2.0f;
    const float spreading[6] = {rampWidth, rampCentre, 0.5f, 0.0f, 350.0f, 6.0f};
    std::memcpy(p->spreading, spreading, sizeof(p->spreading));
    const int32_t P = p->numPartitions;
    const double z = double(P) / ErbRate(sr / 2.0);
    p->longWindowLength = 2 * int32_t(std::floor(5.0 * z)) + 1;
    p->shortWindowLength = 2 * int32_t(std::floor(3.0 * z)) + 1;
    p->longWindowInverse = 1.0f / float(p->longWindowLength);
    p->shortWindowInverse = 1.0f / float(p->shortWindowLength);
    const CurveRow curve = GetCurveRow(table, row);
    p->curveFloat = curve.extraFloat;
    p->curveInteger = curve.extraInteger;
    const int32_t which = lowDelay != 0 ? (channels == 1 ? 3 : 1) : (channels == 1 ? 2 : 0);
    const float extra = p->stepOffset + p->thresholdOffset + curve.values[8 + which];
    for (int32_t k = 0; k < P; ++k) {
        const float f = p->partitionCentre[k];
        int32_t j = 0;
        while (j < 6 && kCurveFrequencies[j + 1] < f)
            ++j;
        const float f0 = kCurveFrequencies[j], f1 = kCurveFrequencies[j + 1];
        const float t = std::min(std::max((f - f0) / (f1 - f0), 0.0f), 1.0f);
        p->offsetCurve[k] = curve.values[j] + (curve.values[j + 1] - curve.values[j]) * t + extra;
    }
    const int32_t sb = p->numShortBands;
    for (int32_t b = 0; b < sb; ++b)
        p->shortRamp[b] =
            (sb > 1 ? float(b) * rampWidth / float(sb - 1) : 0.0f) + (rampCentre - rampWidth / 2.0f);
    p->rateRatio = 1.0f;
    SetModelRate(p->modelConfig, sr, br);
}

ErrorRecord* SetUpPartitions(PsyParams* p, int32_t frameLength, float sr)
{
    if (!(sr >= 7999.5f) || !(sr < 96000.5f))
        return CreateErrorRecord(kSource, __LINE__, nullptr, "Sampling rate not supported");
    // A rate off the table list takes the tables of its rate class.
    const float tableRate = kPsySampleRates[GetSampleRateClass(sr)];
    const SfbTable* lt = GetSfbTable(0, tableRate, uint32_t(frameLength));
    const SfbTable* st = GetSfbTable(2, tableRate, uint32_t(frameLength));
    if (lt == nullptr || st == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "Sampling rate not supported");
    FreeArrays(p);
    ErrorRecord* e = nullptr;
    const int32_t nl = lt->numBands, ns = st->numBands;
    p->frameLength = frameLength;
    p->sampleRate = sr;
    p->numLongBands = nl;
    p->numShortBands = ns;
#define TVX_ALLOC(field, type, n)                                                                                      \
    do {                                                                                                               \
        p->field = Alloc<type>(size_t(n), &e);                                                                         \
        if (e != nullptr)                                                                                              \
            return ChainErrorRecord(kSource, __LINE__, nullptr, e);                                                    \
    } while (0)
    TVX_ALLOC(longBandOffsets, int32_t, nl + 1);
    TVX_ALLOC(shortBandOffsets, int32_t, ns + 1);
    for (int32_t b = 0; b <= nl; ++b)
        p->longBandOffsets[b] = lt->bandOffset[b];
    for (int32_t b = 0; b <= ns; ++b)
        p->shortBandOffsets[b] = 8 * st->bandOffset[b];
    // Partitions: every long band split by the rate's rule.
    int32_t count = 0;
    for (int32_t b = 0; b < nl; ++b)
        count += PartsOfBand(sr, b, nl);
    const int32_t P = count;
    p->numPartitions = P;
    TVX_ALLOC(partitionTable, int32_t, P + 1);
    int32_t k = 0;
    for (int32_t b = 0; b < nl; ++b) {
        const int32_t start = p->longBandOffsets[b], len = p->longBandOffsets[b + 1] - start;
        const int32_t parts = PartsOfBand(sr, b, nl);
        for (int32_t j = 0; j < parts; ++j)
            p->partitionTable[k++] = b == nl - 1 ? start + len * j / parts : start + j * (len / parts);
    }
    p->partitionTable[P] = p->longBandOffsets[nl];
    const double df = double(sr) / (2.0 * frameLength);
    TVX_ALLOC(partitionCentre, float, P);
    TVX_ALLOC(partitionWidth, float, P);
    TVX_ALLOC(widthErb, float, P);
    TVX_ALLOC(spacingErb, float, P);
    TVX_ALLOC(spacingLevel, float, P);
    TVX_ALLOC(lowFreqWeight, float, P);
    TVX_ALLOC(lowFreqWeightPower, float, P);
    TVX_ALLOC(erbDistance, float, P);
    TVX_ALLOC(slopes[0], float, P);
    TVX_ALLOC(slopes[1], float, P);
    TVX_ALLOC(slopes[2], float, P);
    TVX_ALLOC(slopes[3], float, P);
    TVX_ALLOC(spreadingLower, float, P);
    TVX_ALLOC(spreadingUpper, float, P);
    TVX_ALLOC(windowLeaving, int32_t, P);
    TVX_ALLOC(windowEntering, int32_t, P);
    TVX_ALLOC(windowNorm, float, P);
    TVX_ALLOC(halfErbStart, int32_t, P);
    TVX_ALLOC(longBandPartitions, int32_t, 2 * nl);
    TVX_ALLOC(shortBandPartitions, int32_t, 2 * ns);
    TVX_ALLOC(longWidthLevel, float, nl);
    TVX_ALLOC(shortWidthLevel, float, ns);
    TVX_ALLOC(shortWidthLevelLong, float, ns);
    TVX_ALLOC(longQuiet, float, nl);
    TVX_ALLOC(shortQuiet, float, ns);
    TVX_ALLOC(partitionQuiet, float, P);
    TVX_ALLOC(bandWeights, float, nl);
    TVX_ALLOC(offsetCurve, float, P);
    TVX_ALLOC(shortRamp, float, ns);
#undef TVX_ALLOC
    std::vector<double> erbRate(static_cast<size_t>(P));
    for (int32_t i = 0; i < P; ++i) {
        const double a = p->partitionTable[i], b = p->partitionTable[i + 1];
        const double centre = (a + b) / 2.0 * df, width = (b - a) * df;
        p->partitionCentre[i] = float(centre);
        p->partitionWidth[i] = float(width);
        p->widthErb[i] = float(width / Erb(centre));
        p->spacingErb[i] = float(df / Erb(centre));
        p->spacingLevel[i] = float(10.0 * std::log10(df / Erb(centre)));
        const double w = -20.0 * std::log10(1.0 + 400.0 / centre);
        p->lowFreqWeight[i] = float(w);
        p->lowFreqWeightPower[i] = float(std::pow(10.0, w / 10.0));
        erbRate[size_t(i)] = ErbRate(centre);
    }
    for (int32_t i = 0; i + 1 < P; ++i) {
        const double d = erbRate[size_t(i) + 1] - erbRate[size_t(i)];
        p->erbDistance[i] = float(d);
        p->slopes[0][i] = float(-6.0 * d);
        p->slopes[1][i] = float(12.0 * d);
        p->slopes[2][i] = float(-10.0 * d);
        p->slopes[3][i] = float(14.0 * d);
        p->spreadingLower[i + 1] = float(std::pow(10.0, -3.0 * d));
        p->spreadingUpper[i] = float(std::pow(10.0, -1.5 * d));
    }
    p->spreadingLower[0] = 0.0f;
    p->spreadingUpper[P - 1] = 0.0f;
    // Spreading windows reaching 2.5 ERB on each side, kept as the counts
    // that leave and enter from one partition to the next.
    int32_t lo = 0, hi = -1, prevLo = 0, prevHi = -1;
    for (int32_t i = 0; i < P; ++i) {
        while (hi + 1 < P && erbRate[size_t(hi) + 1] - erbRate[size_t(i)] < 2.5)
            ++hi;
        if (hi < i)
            hi = i;
        while (lo < i && erbRate[size_t(i)] - erbRate[size_t(lo)] > 2.5)
            ++lo;
        p->windowLeaving[i] = lo - prevLo;
        p->windowEntering[i] = hi - prevHi;
        prevLo = lo;
        prevHi = hi;
        double width = 0.0;
        for (int32_t j = lo; j <= hi; ++j)
            width += p->widthErb[j];
        p->windowNorm[i] = float(1.0 / width);
        double sum = 0.0;
        int32_t start = i;
        while (start > 0 && sum + p->widthErb[start] < 0.5) {
            sum += p->widthErb[start];
            --start;
        }
        p->halfErbStart[i] = start;
    }
    // Bands to partitions.
    auto partitionOf = [&](int32_t line) {
        int32_t j = 0;
        while (j + 1 < P && p->partitionTable[j + 1] <= line)
            ++j;
        return j;
    };
    for (int32_t b = 0; b < nl; ++b) {
        p->longBandPartitions[2 * b] = partitionOf(p->longBandOffsets[b]);
        p->longBandPartitions[2 * b + 1] = partitionOf(p->longBandOffsets[b + 1] - 1);
        p->longWidthLevel[b] = float(10.0 * std::log10(double(lt->bandWidth[b])));
    }
    for (int32_t b = 0; b < ns; ++b) {
        p->shortBandPartitions[2 * b] = partitionOf(p->shortBandOffsets[b]);
        p->shortBandPartitions[2 * b + 1] = partitionOf(p->shortBandOffsets[b + 1] - 1);
        p->shortWidthLevel[b] = float(10.0 * std::log10(double(st->bandWidth[b])));
        p->shortWidthLevelLong[b] = float(10.0 * std::log10(8.0 * st->bandWidth[b]));
    }
    return nullptr;
}

namespace {

// Thresholds in quiet of the bands (power) and partitions (dB).
void SetUpQuietThresholds(PsyParams* p, int32_t bitRate, float offset)
{
    const float sr = p->sampleRate;
    const double df = double(sr) / (2.0 * p->frameLength);
    for (int32_t b = 0; b < p->numLongBands; ++b) {
        float m = 250.0f;
        for (int32_t line = p->longBandOffsets[b]; line < p->longBandOffsets[b + 1]; ++line) {
            const double f = (line - 0.5) * df;
            if (f > 0.0)
                m = std::min(m, ThresholdInQuiet(float(f), sr, bitRate, offset));
        }
        p->longQuiet[b] = m;
    }
    for (int32_t b = 0; b < p->numShortBands; ++b) {
        float m = 250.0f;
        for (int32_t line = p->shortBandOffsets[b]; line < p->shortBandOffsets[b + 1]; line += 8) {
            const double f = (line / 8 + 0.5) * 8.0 * df;
            m = std::min(m, ThresholdInQuiet(float(f), sr, bitRate, offset));
        }
        p->shortQuiet[b] = m;
    }
    for (int32_t i = 0; i < p->numPartitions; ++i)
        p->partitionQuiet[i] = ThresholdInQuiet(p->partitionCentre[i], sr, bitRate, offset);
    FastDbToPower(p->longQuiet, p->longQuiet, p->numLongBands);
    FastDbToPower(p->shortQuiet, p->shortQuiet, p->numShortBands);
}

} // namespace

void FreePsyChannelBuffers(ThresholdChannel* const* channels, int32_t count)
{
    if (channels == nullptr)
        return;
    for (int32_t c = 0; c < count; ++c)
        ReleaseThresholdBuffers(channels[c]);
}

ErrorRecord* CreatePsyChannelBuffers(const PsyParams* p, ThresholdChannel* const* channels, int32_t count)
{
    const int32_t P = p->numPartitions, nl = p->numLongBands, ns = p->numShortBands;
    for (int32_t c = 0; c < count; ++c) {
        ThresholdChannel* t = channels[c];
        if (t == nullptr)
            continue;
        ReleaseThresholdBuffers(t);
        ErrorRecord* e = nullptr;
        auto fail = [&](ErrorRecord* error) { return ChainErrorRecord(kSource, __LINE__, nullptr, error); };
        if ((t->partitionSum = Alloc<float>(RoundUp4(P), &e)) == nullptr ||
            (t->partitionLevel = Alloc<float>(RoundUp4(P), &e)) == nullptr ||
            (t->partitionSpread = Alloc<float>(size_t(P), &e)) == nullptr ||
            (t->partitionThreshold = Alloc<float>(size_t(P), &e)) == nullptr ||
            (t->longBandWork[0] = Alloc<float>(RoundUp4(nl), &e)) == nullptr ||
            (t->longBandWork[1] = Alloc<float>(RoundUp4(nl), &e)) == nullptr ||
            (t->shortOffset = Alloc<float>(size_t(ns), &e)) == nullptr)
            return fail(e);
        for (auto& set : t->shortWindowWork)
            for (float*& w : set)
                if ((w = Alloc<float>(RoundUp4(ns), &e)) == nullptr)
                    return fail(e);
        if ((e = CreateFloatFifo(&t->longCurves, 3, uint32_t(nl), 0)) != nullptr)
            return fail(e);
        for (int k = 0; k < 3; ++k)
            PushFloatFifo(t->longCurves, p->longQuiet);
        if (ns > 0) {
            if ((e = CreateFloatFifo(&t->shortCurves, 3, uint32_t(ns), 0)) != nullptr)
                return fail(e);
            for (int k = 0; k < 3; ++k)
                PushFloatFifo(t->shortCurves, p->shortQuiet);
        }
        if ((e = CreateFloatFifo(&t->sampleHistory, 3, uint32_t(p->frameLength), 0)) != nullptr)
            return fail(e);
        for (int k = 0; k < 3; ++k)
            PushZeroFloatFifo(t->sampleHistory);
        t->levelValue = -30.0f;
        t->lowBandState = 0.0f;
        t->lastBlockType = 0;
    }
    return nullptr;
}

ErrorRecord* InitPsyParams(PsyParams* p, int32_t channels, int32_t frameLength, float sampleRate, float inputRate,
                           int32_t bitRate, const EncoderLoudnessInfo* levels, int32_t strategy, int32_t quality,
                           int32_t lowDelay, int32_t sbr, int32_t /*model*/, ThresholdChannel* const* channelRecords,
                           PsyModelConfig* modelConfig, uint32_t spop)
{
    if (ErrorRecord* e = SetUpPartitions(p, frameLength, sampleRate))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    p->channels = channels;
    p->bitRate = bitRate;
    p->quality = quality;
    p->modelConfig = modelConfig;
    const float offset = GetInputLevelOffset(channels, sampleRate, bitRate, levels);
    SetUpQuietThresholds(p, bitRate, offset);
    p->loudnessBlend = bitRate > 80000 && quality >= 33 && frameLength == 1024
                           ? std::min(1.0f, float(bitRate - 80000) / 48000.0f)
                           : 0.0f;
    p->band200Hz = FindBandAtFrequency(200.0f, sampleRate, frameLength, p->numLongBands, p->longBandOffsets);
    p->band5000Hz = FindBandAtFrequency(5000.0f, sampleRate, frameLength, p->numLongBands, p->longBandOffsets);
    p->constantA = 0.5f;
    p->constantB = 1.1f;
    p->stepOffset = 0.0f;
    p->thresholdOffset = GetThresholdOffset(bitRate, 0, sampleRate, inputRate, channels, p->loudnessBlend, spop,
                                            quality, lowDelay, sbr);
    if (modelConfig != nullptr) {
        if (strategy == 3 || (strategy == 2 && bitRate >= 96000))
            modelConfig->flags |= 1;
        if (quality > 32 && lowDelay == 0 &&
            ((sampleRate > 24000.0f && bitRate > 32000) ||
             (sampleRate > 16000.0f && sampleRate <= 24000.0f && bitRate > 24000)))
            modelConfig->flags |= 2;
    }
    // The band weights read the step limits before they are set: a
    // repeated set-up starts from none, as the first one does.
    p->stepLow = p->stepHigh = 0;
    SetUpBandWeights(p, bitRate, sampleRate, lowDelay);
    SetRateStepLimits(sampleRate, bitRate, p);
    SetRateStep(sampleRate, bitRate, spop, lowDelay, sbr, channels, 0, p);
    if (ErrorRecord* e = CreatePsyChannelBuffers(p, channelRecords, channelRecords != nullptr ? channels : 0))
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    // The model's scratch: a count and its block.
    ErrorRecord* e = nullptr;
    FreeAlignedAndClear(&p->modelBlock);
    p->modelBlock = Alloc<uint8_t>(12, &e);
    if (e != nullptr)
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    p->modelCount = 3;
    return nullptr;
}
