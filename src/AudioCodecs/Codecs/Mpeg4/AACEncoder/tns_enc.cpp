#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/tns_enc.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_block.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyparam.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr const char* kSource = "tns_enc";
constexpr float kPi = 3.14159265358979f;

const TnsTuning kLongTemplate = {12, 1.41f, 2.5f, 2500, 16000, 1275, 0, 0, 0, 0, 0, 0, 0};
const TnsTuning kShortTemplate = {7, 1.41f, 2.5f, 3750, 16000, 2750, 0, 0, 0, 0, 0, 0, 0};

struct MaxBandRow {
    int32_t rate;
    int32_t longBands;
    int32_t shortBands;
};
const MaxBandRow k1024[12] = {{96000, 31, 9},  {88200, 31, 9},  {64000, 34, 10}, {48000, 40, 14},
                              {44100, 42, 14}, {32000, 51, 14}, {24000, 46, 14}, {22050, 46, 14},
                              {16000, 42, 14}, {12000, 42, 14}, {11025, 42, 14}, {8000, 39, 14}};
const MaxBandRow k512[5] = {{48000, 31, 0}, {44100, 32, 0}, {32000, 37, 0}, {24000, 31, 0}, {22050, 31, 0}};
const MaxBandRow k480[5] = {{48000, 31, 0}, {44100, 32, 0}, {32000, 37, 0}, {24000, 30, 0}, {22050, 30, 0}};

struct RateRow {
    int32_t low, high;
    uint8_t flags[2];
    float longWidth[2];
    float shortWidth[2];
};
const RateRow kRateRows[6] = {
    {4000, 12000, {0x01, 0x01}, {0.6f, 0.6f}, {0.6f, 0.6f}},
    {12001, 17999, {0x01, 0x01}, {0.6f, 0.6f}, {0.6f, 0.6f}},
    {18000, 28000, {0x01, 0x01}, {0.5f, 0.5f}, {0.5f, 0.5f}},
    {28001, 36000, {0x03, 0x03}, {0.8f, 0.5f}, {0.3f, 0.3f}},
    {36001, 52000, {0x03, 0x03}, {0.5f, 0.5f}, {0.1f, 0.1f}},
    {52001, 320000, {0x03, 0x03}, {0.3f, 0.3f}, {0.1f, 0.1f}},
};

// Coefficient grid factors of resolution r: for non-negative and negative
// values.
float Iqfac(int32_t r) { return (float(1 << (r - 1)) - 0.5f) / (kPi / 2.0f); }
float IqfacM(int32_t r) { return (float(1 << (r - 1)) + 0.5f) / (kPi / 2.0f); }

void MakeLagWindow(float* w, float sampleRate, float width, int32_t n)
{
    const float c = kPi * sampleRate * 0.001f * width / float(n);
    for (int32_t i = 0; i < 13; ++i)
        w[i] = float(std::exp(-0.5 * double(c) * double(c) * (i + 0.5) * (i + 0.5)));
}

void FillTuning(TnsTuning* t, const SfbTable* table, int32_t limit, float fs)
{
    const int32_t n = table->numBands;
    const uint16_t* o = table->bandOffset;
    t->startBand = NearestBandEdge(float(t->startFrequency), fs, n, o);
    t->stopBand = NearestBandEdge(float(t->stopFrequency), fs, n, o);
    t->firstStartBand = NearestBandEdge(float(t->firstStartFrequency), fs, n, o);
    t->bandCount = n;
    const int32_t l = limit < 0 ? n : std::min(limit, n);
    t->maxBand = NearestBandEdge(float(o[l]) * fs / 2.0f / float(o[n]), fs, n, o);
    t->weightStartBand = NearestBandEdge(2600.0f, fs, n, o);
    t->inactive = t->startBand >= t->stopBand ? 1 : 0;
}

// Normalises lines 0 .. n-1 of x into y by their (smoothed) envelope.
void Normalise(const float* x, float* y, int32_t n, bool smoothed)
{
    float peak = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        y[i] = std::fabs(x[i]);
        peak = std::max(peak, y[i]);
    }
    if (smoothed) {
        for (int32_t pass = 0; pass < 3; ++pass) {
            float s = 0.0f;
            for (int32_t i = 0; i < n; ++i)
                y[i] = s = 0.85f * s + 0.15f * y[i];
            s = 0.0f;
            for (int32_t i = n - 1; i >= 0; --i)
                y[i] = s = 0.85f * s + 0.15f * y[i];
        }
        peak = 0.0f;
        for (int32_t i = 0; i < n; ++i)
            peak = std::max(peak, y[i]);
    }
    const float floor = 0.001f * peak;
    for (int32_t i = 0; i < n; ++i)
        y[i] = x[i] / ((y[i] >= floor ? y[i] : floor) + 1e-30f);
}

float SumSquaresRange(const float* x, int32_t from, int32_t to)
{
    float s = 0.0f;
    for (int32_t i = from; i < to; ++i)
        s += x[i] * x[i];
    return s;
}

} // namespace

void LookUpTnsMaxBands(int32_t sampleRate, int32_t frameLength, int32_t* longBands, int32_t* shortBands)
{
    *longBands = *shortBands = -1;
    const MaxBandRow* rows = frameLength == 1024 ? k1024 : frameLength == 512 ? k512 : frameLength == 480 ? k480
                                                                                                          : nullptr;
    const int32_t count = frameLength == 1024 ? 12 : 5;
    if (rows == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
        if (rows[i].rate == sampleRate) {
            *longBands = rows[i].longBands;
            *shortBands = rows[i].shortBands;
        }
}

void LookUpTnsRateTuning(TnsRateTuning* t, uint32_t layoutIndex, int32_t bitRate)
{
    if (layoutIndex > 10)
        return;
    const int32_t k = layoutIndex == 0 ? 0 : 1;
    for (const RateRow& row : kRateRows)
        if (bitRate >= row.low && bitRate <= row.high) {
            t->direction = 1;
            t->flags = row.flags[k];
            t->longWidth = row.longWidth[k];
            t->shortWidth = row.shortWidth[k];
            return;
        }
}

ErrorRecord* CreateTnsChannel(TnsChannel** out, int32_t sampleRate, int32_t bitRate, uint32_t layoutIndex,
                              int32_t objectType, int32_t frameLength)
{
    *out = nullptr;
    auto* r = static_cast<TnsChannel*>(AllocZeroedAligned(1, sizeof(TnsChannel)));
    if (r != nullptr) {
        r->longTuning = static_cast<TnsTuning*>(AllocZeroedAligned(1, sizeof(TnsTuning)));
        r->shortTuning = static_cast<TnsTuning*>(AllocZeroedAligned(1, sizeof(TnsTuning)));
        r->rateTuning = static_cast<TnsRateTuning*>(AllocZeroedAligned(1, sizeof(TnsRateTuning)));
        r->copyLength = std::max(frameLength, 0);
        r->copy = static_cast<float*>(AllocZeroedAligned(size_t(std::max(frameLength, 1)), sizeof(float)));
    }
    if (r == nullptr || r->longTuning == nullptr || r->shortTuning == nullptr || r->rateTuning == nullptr ||
        r->copy == nullptr) {
        DeleteTnsChannel(&r);
        return CreateErrorRecord(kSource, __LINE__, nullptr, "CreateTnsChannel() failed");
    }
    *r->longTuning = kLongTemplate;
    *r->shortTuning = kShortTemplate;
    LookUpTnsMaxBands(sampleRate, frameLength, &r->maxBandsLong, &r->maxBandsShort);
    LookUpTnsRateTuning(r->rateTuning, layoutIndex, bitRate);
    const bool lowDelay = objectType == 23 || objectType == 39;
    const float fs = float(sampleRate);
    if (frameLength > 0) {
        MakeLagWindow(r->lagWindowLong, fs, r->rateTuning->longWidth, frameLength);
        if (!lowDelay && frameLength >= 8)
            MakeLagWindow(r->lagWindowShort, fs, r->rateTuning->shortWidth, frameLength / 8);
    }
    const SfbTable* lt = GetSfbTable(0, fs, uint32_t(frameLength));
    if (lt != nullptr)
        FillTuning(r->longTuning, lt, r->maxBandsLong, fs);
    else
        r->longTuning->inactive = 1;
    const SfbTable* st = lowDelay ? nullptr : GetSfbTable(2, fs, uint32_t(frameLength));
    if (st != nullptr)
        FillTuning(r->shortTuning, st, r->maxBandsShort, fs);
    else
        r->shortTuning->inactive = 1;
    *out = r;
    return nullptr;
}

void DeleteTnsChannel(TnsChannel** record)
{
    if (record == nullptr || *record == nullptr)
        return;
    TnsChannel* r = *record;
    FreeAligned(r->longTuning);
    FreeAligned(r->shortTuning);
    FreeAligned(r->rateTuning);
    FreeAligned(r->copy);
    FreeAligned(r);
    *record = nullptr;
}

float TnsSchurRecursion(const float* r, int32_t p, float* parcor)
{
    float g0[13], g1[13];
    for (int32_t m = 0; m < p; ++m) {
        g0[m] = r[m];
        g1[m] = r[m + 1];
    }
    for (int32_t i = 0; i < p; ++i) {
        const float k = g0[0] == 0.0f ? 0.0f : -g1[i] / g0[0];
        parcor[i] = k;
        for (int32_t m = 0; m < p - i; ++m) {
            const float a = g0[m], b = g1[i + m];
            g0[m] = a + k * b;
            g1[i + m] = b + k * a;
        }
    }
    const float last = p > 0 ? g0[0] : r[0];
    return (r[0] + 1e-30f) / (last + 1e-30f);
}

void TnsParcorToLpc(const float* k, int32_t order, float* a)
{
    float prev[12];
    for (int32_t i = 0; i < order; ++i) {
        for (int32_t j = 0; j < i; ++j)
            prev[j] = a[j];
        a[i] = k[i];
        for (int32_t j = 0; j < i; ++j)
            a[j] = prev[j] + k[i] * prev[i - 1 - j];
    }
}

void TnsAnalysisFilter(float* x, int32_t n, const float* a, int32_t p, int32_t direction)
{
    if (n <= 0 || p <= 0)
        return;
    // Filtering runs from the far end so that the inputs are still unfiltered.
    if (direction == 0) {
        for (int32_t i = n - 1; i >= 0; --i) {
            float e = x[i];
            for (int32_t k = 1; k <= p && i - k >= 0; ++k)
                e += a[k - 1] * x[i - k];
            x[i] = e;
        }
    } else {
        for (int32_t i = 0; i < n; ++i) {
            float e = x[i];
            for (int32_t k = 1; k <= p && i + k < n; ++k)
                e += a[k - 1] * x[i + k];
            x[i] = e;
        }
    }
}

void QuantiseTnsFilter(float* spectrum, int32_t bandBound, const uint16_t* bandStart, float* parcor, int32_t count,
                       int32_t r, TnsFilter* f, float* lpc)
{
    count = std::min(std::max(count, 0), 12);
    r = std::min(std::max(r, 2), 5);
    const int32_t top = (1 << (r - 1)) - 1, bottom = -(1 << (r - 1));
    const float fq = Iqfac(r), fqm = IqfacM(r);
    int32_t order = 0;
    for (int32_t i = 0; i < count; ++i) {
        // A coefficient at or past +-1 (or a NaN) would leave the grid.
        float k = parcor[i];
        if (!(k == k))
            k = 0.0f;
        k = std::min(std::max(k, -0.99999f), 0.99999f);
        const float s = std::asin(k);
        int32_t q = int32_t(std::lround(s * (k >= 0.0f ? fq : fqm)));
        q = std::min(std::max(q, bottom), top);
        f->coefIndex[i] = int16_t(q);
        parcor[i] = q >= 0 ? std::sin(float(q) / fq) : std::sin(float(q) / fqm);
        if (parcor[i] > 0.1f || parcor[i] < -0.1f)
            order = i + 1;
    }
    TnsParcorToLpc(parcor, order, lpc);
    f->order = order;
    const int32_t stop = std::min(f->stopBand, bandBound);
    if (f->startBand < 0 || stop <= f->startBand)
        return;
    const int32_t from = bandStart[f->startBand], to = bandStart[stop];
    TnsAnalysisFilter(spectrum + from, to - from, lpc, order, f->direction);
}

void AnalyseTnsChannel(TnsChannel* record, const float* spectrum, const sfbParam* param, int32_t windowSequence,
                       int32_t resolution, int32_t frameLength, int32_t quality)
{
    const bool isShort = windowSequence == 2;
    const TnsTuning* t = isShort ? record->shortTuning : record->longTuning;
    const float* lag = isShort ? record->lagWindowShort : record->lagWindowLong;
    record->windowCount = isShort ? 8 : 1;
    record->tnsPresent = 0;
    for (TnsWindowInfo& w : record->window)
        w.filterCount = 0;
    if (param == nullptr || param->sfbTable == nullptr || frameLength <= 0)
        return;
    const SfbTable* table = param->sfbTable;
    const int32_t bands = std::min<int32_t>(table->numBands, 51);
    const int32_t windowLines = isShort ? frameLength / 8 : frameLength;
    const int32_t end = std::min<int32_t>(table->bandOffset[bands], windowLines);
    const int32_t maxBands = isShort ? record->maxBandsShort : record->maxBandsLong;
    float y[2048];
    for (int32_t w = 0; w < record->windowCount; ++w) {
        TnsWindowInfo& info = record->window[w];
        const float* x = spectrum + w * windowLines;
        info.bandCount = bands;
        info.bandStart = table->bandOffset;
        info.bandBound = maxBands < 0 ? bands : std::min(maxBands, bands);
        const int32_t p = std::min(std::max(t->maxOrder, 0), 12);
        info.maxOrder = p;
        const int32_t n = std::min(end, 2048);
        Normalise(x, y, n, quality != 32);
        const int32_t from = table->bandOffset[std::min(std::max(t->startBand, 0), bands)];
        const int32_t to = std::min<int32_t>(table->bandOffset[std::min(std::max(t->stopBand, 0), bands)], n);
        float r[13] = {};
        for (int32_t k = 0; k <= p; ++k) {
            float s = 0.0f;
            for (int32_t i = from; i + k < to; ++i)
                s += y[i] * y[i + k];
            r[k] = s * lag[k];
        }
        info.predictionGain = TnsSchurRecursion(r, p, info.parcor);
        info.coefResolution = resolution >= 3 ? resolution
                              : (isShort || info.predictionGain > t->highResolutionGain) ? 4 : 3;
    }
}

void DecideTnsChannel(TnsChannel* record, const TnsChannel* partner, int32_t keepCopy, int32_t mode, float* spectrum,
                      float* copyBuffer, const sfbParam* param, int32_t windowSequence, int32_t frameLength,
                      const BandPartition* bands)
{
    const bool isShort = windowSequence == 2;
    record->tnsPresent = 0;
    for (TnsWindowInfo& w : record->window)
        w.filterCount = 0;
    record->windowCount = isShort ? 8 : 1;
    const TnsTuning* t = isShort ? record->shortTuning : record->longTuning;
    if (t->inactive || param == nullptr || frameLength <= 0)
        return;
    if (frameLength > record->copyLength && !keepCopy)
        return;
    float* copy = keepCopy ? copyBuffer : record->copy;
    const float energyRatio = isShort ? 2.2f : 1.4f;
    const float gainFactor = isShort ? 1.0f : 1.2f;
    const int32_t windowLines = isShort ? frameLength / 8 : frameLength;
    std::memcpy(copy, spectrum, sizeof(float) * size_t(frameLength));
    for (int32_t w = 0; w < record->windowCount; ++w) {
        for (float& v : record->bandWeight[w])
            v = 1.0f;
        TnsWindowInfo& info = record->window[w];
        TnsFilter& f = info.filters[0];
        float* x = spectrum + w * windowLines;
        const float* c = copy + w * windowLines;
        if (info.bandStart == nullptr)
            continue;
        auto restore = [&]() { std::memcpy(x, c, sizeof(float) * size_t(windowLines)); };
        auto rangeEnergy = [&](float* res, float* orig) {
            const int32_t start = info.bandStart[f.startBand];
            const int32_t end = std::min<int32_t>(info.bandStart[std::min(f.stopBand, info.bandBound)],
                                                  param->cutoffLine - 1);
            if (end > start) {
                *res = SumSquaresRange(x, start, end);
                *orig = SumSquaresRange(c, start, end);
                return true;
            }
            *res = 100.0f;
            *orig = 1.0f;
            return false;
        };
        float parcor[12];
        auto trial = [&]() {
            std::memcpy(parcor, info.parcor, sizeof(parcor));
            QuantiseTnsFilter(x, info.bandBound, info.bandStart, parcor, info.maxOrder, info.coefResolution, &f,
                              info.lpc);
        };
        float eres = 100.0f, eorig = 1.0f;
        bool accepted;
        if (mode != 2) {
            if (info.predictionGain < t->minPredictionGain)
                continue;
            f.startBand = std::min(t->firstStartBand, info.bandCount);
            f.stopBand = info.bandCount;
            f.direction = record->rateTuning->direction;
            f.ratio = info.predictionGain;
            info.filterCount = 1;
            trial();
            auto test = [&]() {
                rangeEnergy(&eres, &eorig);
                return eres * energyRatio <= eorig && eres * info.predictionGain <= eorig * gainFactor;
            };
            accepted = test();
            if (!accepted && f.startBand < t->startBand) {
                restore();
                f.startBand = std::min(t->startBand, info.bandCount);
                trial();
                accepted = test();
            }
            if (!accepted) {
                restore();
                info.filterCount = 0;
                continue;
            }
            f.ratio = std::min(6.0f, eorig / eres);
            std::memcpy(info.parcor, parcor, sizeof(parcor));
        } else {
            if (partner == nullptr || !partner->tnsPresent || partner->window[w].filterCount == 0)
                continue;
            f.startBand = std::min(partner->window[w].filters[0].startBand, info.bandCount);
            f.stopBand = std::min(partner->window[w].filters[0].stopBand, info.bandCount);
            f.direction = record->rateTuning->direction;
            info.filterCount = 1;
            trial();
            f.ratio = rangeEnergy(&eres, &eorig) ? std::min(6.0f, eorig / eres) : 0.01f;
            std::memcpy(info.parcor, parcor, sizeof(parcor));
        }
        record->tnsPresent = 1;
        // The band weights from the first partition band at the filter's start.
        if (bands != nullptr && (record->rateTuning->flags & 0x02) != 0 && f.ratio >= 4.0f) {
            const int32_t startLine = info.bandStart[f.startBand];
            int32_t b0 = 0;
            while (b0 < bands->count && bands->edge[b0] < startLine)
                ++b0;
            for (int32_t b = std::max(b0, t->weightStartBand); b < std::min(t->maxBand, 115); ++b)
                record->bandWeight[w][b] = 1.67f;
        }
    }
}

void ApplyTnsChannel(PsyChannel* channel, TnsChannel* record, int32_t windowSequence, int32_t frameLength)
{
    const bool isShort = windowSequence == 2;
    for (int32_t w = 0; w < record->windowCount; ++w) {
        TnsWindowInfo& info = record->window[w];
        if (info.filterCount == 0 || info.bandStart == nullptr)
            continue;
        float* first = isShort ? channel->shortSpectrum[w][0] : channel->spectrum[0];
        float* second = isShort ? channel->shortSpectrum[w][1] : channel->spectrum[1];
        float parcor[12];
        std::memcpy(parcor, info.parcor, sizeof(parcor));
        float lpc[12];
        if (first != nullptr)
            QuantiseTnsFilter(first, info.bandBound, info.bandStart, parcor, info.maxOrder, info.coefResolution,
                              &info.filters[0], lpc);
        if (second != nullptr && second != first) {
            std::memcpy(parcor, info.parcor, sizeof(parcor));
            QuantiseTnsFilter(second, info.bandBound, info.bandStart, parcor, info.maxOrder, info.coefResolution,
                              &info.filters[0], lpc);
        }
    }
    (void)frameLength;
}

void ApplyTnsBandWeights(const TnsChannel* record, int32_t window, int32_t count, float* values)
{
    if (record->tnsPresent != 1 || window < 0 || window > 7)
        return;
    count = std::min(count, 115);
    for (int32_t b = 0; b < count; ++b)
        values[b] *= record->bandWeight[window][b];
}
