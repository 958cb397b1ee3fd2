#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ms_stereo.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/aux_func.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyparam.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/paminit.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr const char* kSource = "ms_stereo";

const float kAxisX[5] = {0.0f, 0.13f, 0.4f, 0.65f, 1.0f};
const float kAxisY[5] = {0.0f, 0.07f, 0.25f, 0.4219f, 1.0f};

// M and S tables below 48000 Hz and at 48000 Hz; the short-block tables hold
// the same values.
const float kM44[25] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.2f, 0.1f, 0, 0, 0};
const float kM48[25] = {0,    0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0,
                        0,    0,    0.2f, 0.2f, 0.1f, 0,    0, 0.4f, 0.3f, 0.2f, 0.1f, 0};
const float kS44[25] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, -0.35f, -0.35f, -0.15f, 0, 1, -0.35f, -0.35f, -0.25f,
                        0, 1, -0.25f, -0.35f, -0.25f, 0};
const float kS48[25] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, -0.7f, -0.7f, -0.5f, 0, 1, -0.7f, -0.7f, -0.6f,
                        0, 1, -0.6f, -0.7f, -0.6f, 0};

int32_t Cell(const float* axis, float v)
{
    int32_t i = 0;
    while (i < 5 && axis[i] < v)
        ++i;
    return std::min(std::max(i - 1, 0), 3);
}

float Bilinear(const float* t, int32_t i, int32_t j, float x, float y)
{
    const float fx = (x - kAxisX[i]) / (kAxisX[i + 1] - kAxisX[i]);
    const float fy = (y - kAxisY[j]) / (kAxisY[j + 1] - kAxisY[j]);
    const float a = t[5 * i + j] + fy * (t[5 * i + j + 1] - t[5 * i + j]);
    const float b = t[5 * (i + 1) + j] + fy * (t[5 * (i + 1) + j + 1] - t[5 * (i + 1) + j]);
    return a + fx * (b - a);
}

float LevelDifferenceWeight(float thrL, float thrR)
{
    const float d = std::fabs(10.0f * (std::log10(thrL) - std::log10(thrR)));
    return 2.0f / (1.0f + std::exp(-0.15f * d)) - 1.0f;
}

void FillCentres(float* centre, const SfbTable* t, float fs, float lines)
{
    const int32_t n = std::min<int32_t>(t->numBands, 51);
    for (int32_t k = 0; k < 52; ++k) {
        const float w = k < n ? float(t->bandWidth[k]) : 0.0f;
        const float s = float(t->bandOffset[std::min(k, n)]);
        centre[k] = (w * 0.5f + s + 0.5f) * (fs / 2.0f) / lines;
    }
}

float LimitBand(const float* centre, const SfbTable* t)
{
    const int32_t n = std::min<int32_t>(t->numBands, 52);
    for (int32_t k = 0; k < n; ++k)
        if (centre[k] >= 18000.0f)
            return float(k);
    return float(t->numBands);
}

} // namespace

const float* GetMsCorrelationTable(int32_t at48k, int32_t side)
{
    return at48k ? (side ? kS48 : kM48) : (side ? kS44 : kM44);
}

float CorrelationWeight(float c)
{
    c = std::min(std::max(c, -1.0f), 1.0f);
    return std::max(0.0f, (std::pow(1.05f - c, -0.4f) - 0.98067313f) * 0.42848924f);
}

float MsCorrelationWeight(float c) { return std::min(std::max(1.33f * CorrelationWeight(c) - 0.33f, 0.0f), 1.0f); }

void BandCorrelationPlain(int32_t first, int32_t end, const float* a, const float* b, float* out)
{
    float sa = 1e-18f, sb = 1e-18f, cross = 0.0f;
    for (int32_t k = first; k < end; ++k) {
        sa += a[k];
        sb += b[k];
        cross += std::sqrt(a[k]) * std::sqrt(b[k]);
    }
    *out = cross / (std::sqrt(sa) * std::sqrt(sb));
}

void BandCorrelation(int32_t first, int32_t end, const float* a, const float* b, float* out)
{
    BandCorrelationPlain(first, end, a, b, out);
}

void MsThresholdInterp(float thrL, float thrR, float* thrM, float* thrS, float x, float y, const float* mTable,
                       const float* sTable, float floor, float scale)
{
    x = std::min(std::max(x, 0.0f), 1.0f);
    y = std::min(std::max(y, 0.0f), 1.0f);
    const int32_t i = Cell(kAxisX, x), j = Cell(kAxisY, y);
    const float vm = Bilinear(mTable, i, j, x, y);
    const float vs = Bilinear(sTable, i, j, x, y);
    const float gm[1] = {(vm >= 0.0f ? 4.0f : 9.0f) * vm * scale};
    const float gs[1] = {(vs >= 0.0f ? 4.0f : 9.0f) * vs};
    float pm, ps;
    FastDbToPower(gm, &pm, 1);
    FastDbToPower(gs, &ps, 1);
    const float t = std::min(thrL, thrR);
    *thrM = std::max(floor, t * pm);
    *thrS = std::max(floor, t * ps);
}

void MsThresholdsLong(const float* thrL, const float* thrR, float* thrM, float* thrS, const float* powerL,
                      const float* powerR, const float* floor, int32_t maxBand, const uint32_t* start,
                      const MsFrequencyRecord* fr, const float* const* tables)
{
    maxBand = std::min(maxBand, 120);
    const int32_t limit = int32_t(std::min(float(maxBand), fr->longLimitBand));
    float x[121];
    for (int32_t b = 0; b < limit; b += 2) {
        float c;
        BandCorrelation(int32_t(start[b]), int32_t(start[std::min(b + 2, maxBand)]), powerL, powerR, &c);
        x[b] = x[b + 1] = MsCorrelationWeight(c);
    }
    for (int32_t b = 0; b < limit; ++b)
        MsThresholdInterp(thrL[b], thrR[b], &thrM[b], &thrS[b], x[b], LevelDifferenceWeight(thrL[b], thrR[b]),
                          tables[0], tables[1], floor[b], 1.0f);
    for (int32_t b = std::max(limit, 0); b < maxBand; ++b)
        thrM[b] = thrS[b] = std::min(thrL[b], thrR[b]);
}

void MsThresholdsShort(const float* thrL, const float* thrR, float* thrM, float* thrS, const float* const* powerL,
                       const float* const* powerR, const float* floor, int32_t maxBand, int32_t n, int32_t groups,
                       const uint32_t* groupLength, const uint32_t* start, const MsFrequencyRecord* fr,
                       const float* const* tables)
{
    maxBand = std::min(maxBand, std::min(n, 15));
    const int32_t limit = int32_t(std::min(float(maxBand), fr->shortLimitBand));
    const uint32_t first = std::max<uint32_t>(groupLength[0], 1);
    int32_t window = 0;
    for (int32_t g = 0; g < groups && window < 8; ++g) {
        const int32_t m = std::min<int32_t>(std::max<int32_t>(int32_t(groupLength[g]), 1), 8 - window);
        float x[16];
        for (int32_t b = 0; b < limit; b += 2) {
            const int32_t from = int32_t(start[b] / first), to = int32_t(start[std::min(b + 2, maxBand)] / first);
            float sum = 0.0f;
            for (int32_t w = window; w < window + m; ++w) {
                float c;
                BandCorrelation(from, to, powerL[w], powerR[w], &c);
                sum += c;
            }
            x[b] = x[b + 1] = MsCorrelationWeight(std::min(std::max(sum / float(m), -1.0f), 1.0f));
        }
        for (int32_t b = 0; b < maxBand; ++b) {
            const int32_t i = g * n + b;
            if (b < limit)
                MsThresholdInterp(thrL[i], thrR[i], &thrM[i], &thrS[i], x[b], LevelDifferenceWeight(thrL[i], thrR[i]),
                                  tables[2], tables[3], floor[b], 1.0f);
            else
                thrM[i] = thrS[i] = std::min(thrL[i], thrR[i]);
        }
        window += m;
    }
}

ErrorRecord* CreateMsState(MsState** out, int32_t quality, int32_t debugMode, int32_t frameRuleOff,
                           const PsyConfig* config, float sampleRate, int32_t bitRate, int32_t* noRecord)
{
    ErrorRecord* e = nullptr;
    auto* s = static_cast<MsState*>(AllocZeroedAlignedChecked(1, sizeof(MsState), &e));
    *out = s;
    if (s == nullptr)
        return e;
    s->peWeight = 1.2f;
    s->debugMode = debugMode;
    s->allOrNothing = frameRuleOff ? 0 : 1;
    if (sampleRate > 15999.0f && sampleRate < 48001.0f && bitRate >= 12000 && quality >= 33) {
        s->corrModel = 1;
        s->peWeight = 1.0f;
        if (noRecord != nullptr)
            *noRecord = 0;
        const int32_t at48 = sampleRate >= 48000.0f ? 1 : 0;
        s->corrTables[0] = s->corrTables[2] = GetMsCorrelationTable(at48, 0);
        s->corrTables[1] = s->corrTables[3] = GetMsCorrelationTable(at48, 1);
        if (config != nullptr && config->blockParam != nullptr) {
            s->longFloor = config->blockParam->longQuiet;
            s->shortFloor = config->blockParam->shortQuiet;
        }
    }
    return nullptr;
}

ErrorRecord* FreeMsState(MsState** state)
{
    if (state == nullptr || *state == nullptr)
        return CreateErrorRecord(kSource, 381, nullptr, "tried to free a zero handle");
    FreeAligned(*state);
    *state = nullptr;
    return nullptr;
}

ErrorRecord* BuildMsFrequencyRecord(MsFrequencyRecord** out, float fs, int32_t frameLength, int32_t longOnly)
{
    *out = nullptr;
    auto* r = static_cast<MsFrequencyRecord*>(AllocZeroedAligned(1, sizeof(MsFrequencyRecord)));
    if (r == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    r->sampleRate = fs;
    const SfbTable* lt = GetSfbTable(0, fs, uint32_t(frameLength));
    if (lt != nullptr) {
        FillCentres(r->longCentre, lt, fs, float(frameLength));
        r->longLimitBand = LimitBand(r->longCentre, lt);
    }
    const SfbTable* st = longOnly ? nullptr : GetSfbTable(2, fs, uint32_t(frameLength));
    if (st != nullptr) {
        FillCentres(r->shortCentre, st, fs, float(frameLength / 8));
        r->shortLimitBand = LimitBand(r->shortCentre, st);
    }
    *out = r;
    return nullptr;
}

void FreeMsFrequencyRecord(MsFrequencyRecord* record) { FreeAligned(record); }

ErrorRecord* MsStereoDecision(MsState* st, StereoChannelView* l, StereoChannelView* r, StereoChannelView* m,
                              StereoChannelView* s, const MsFrequencyRecord* fr, int32_t startBand, int32_t quality)
{
    const int32_t n = l->bandsPerGroup, groups = l->groupCount;
    const int32_t maxBand = std::min(l->maxBand, n);
    if (n <= 0 || groups <= 0 || n * groups > 120)
        return nullptr;
    const bool isShort = l->blockType == 2;
    startBand = std::max(startBand, 0);
    int32_t limit = 0;
    if (st->corrModel > 0 && fr != nullptr) {
        limit = int32_t(isShort ? fr->shortLimitBand : fr->longLimitBand);
        const float* floorValues = isShort ? st->shortFloor : st->longFloor;
        float zeros[120] = {};
        if (floorValues == nullptr)
            floorValues = zeros;
        if (isShort)
            MsThresholdsShort(l->threshold, r->threshold, m->threshold, s->threshold, l->power, r->power,
                              floorValues, maxBand, n, groups, l->groupLength, l->bandStart, fr, st->corrTables);
        else
            MsThresholdsLong(l->threshold, r->threshold, m->threshold, s->threshold, l->power[0], r->power[0],
                             floorValues, maxBand, l->bandStart, fr, st->corrTables);
    }
    for (int32_t g = 0; g < groups; ++g)
        for (int32_t b = 0; b < std::min(startBand, n); ++b)
            l->bandFlags[g * n + b] = uint32_t(st->bandFlag[g * n + b]);
    for (int32_t g = 0; g < groups; ++g)
        for (int32_t b = startBand; b < maxBand; ++b) {
            const int32_t i = g * n + b;
            const int32_t w = int32_t(l->bandWidth[i]);
            auto pe = (quality == 32 || quality == 64) ? BandPerceptualEntropy : BandPerceptualEntropyPlain;
            ErrorRecord* e = pe(m->spectrum + l->bandStart[i], &m->threshold[i], w, &m->pe[i]);
            if (e == nullptr)
                e = pe(s->spectrum + l->bandStart[i], &s->threshold[i], w, &s->pe[i]);
            if (e != nullptr)
                return ChainErrorRecord(kSource, 596, nullptr, e);
        }
    auto setAll = [&](bool on) {
        for (int32_t g = 0; g < groups; ++g)
            for (int32_t b = startBand; b < maxBand; ++b) {
                uint32_t& f = l->bandFlags[g * n + b];
                f = on ? (f | 1u) : (f & ~1u);
            }
    };
    if (st->debugMode == 0) {
        float loss = 0.0f, gains = 0.0f;
        for (int32_t g = 0; g < groups; ++g)
            for (int32_t b = startBand; b < maxBand; ++b) {
                const int32_t i = g * n + b;
                uint32_t& f = l->bandFlags[i];
                f &= ~1u;
                const float gain = (l->pe[i] + r->pe[i]) * st->peWeight - m->pe[i] - s->pe[i];
                if (gain < 0.0f) {
                    loss += -gain;
                } else if ((quality == 64 || quality == 96) && (st->corrModel < 1 || b >= limit)) {
                    gains += gain;
                    const float el = l->energy[i], er = r->energy[i];
                    if (0.9f * std::max(el, er) > std::fabs(el - er))
                        f |= 1u;
                } else {
                    f |= 1u;
                    gains += gain;
                }
            }
        if (st->allOrNothing) {
            const float count = float((maxBand - startBand) * groups);
            if (0.75f * count > loss)
                setAll(true);
            else if (gains != 0.0f && 0.75f * count > gains)
                setAll(false);
        }
    } else if (st->debugMode == 1) {
        setAll(true);
    } else if (st->debugMode == 2) {
        for (int32_t g = 0; g < groups; ++g)
            for (int32_t b = startBand; b < maxBand; ++b) {
                const int32_t i = g * n + b;
                l->bandFlags[i] = (i & 1) ? (l->bandFlags[i] | 1u) : (l->bandFlags[i] & ~1u);
            }
    } else {
        return CreateErrorRecord(kSource, 737, nullptr, "this is not a valid ms debug mode");
    }
    for (int32_t g = 0; g < groups; ++g)
        for (int32_t b = startBand; b < maxBand; ++b) {
            const int32_t i = g * n + b;
            st->bandFlag[i] = (st->bandFlag[i] & ~1) | int32_t(l->bandFlags[i] & 1u);
        }
    for (int32_t g = 0; g < groups; ++g)
        for (int32_t b = startBand; b < maxBand; ++b) {
            const int32_t i = g * n + b;
            if (st->bandFlag[i] & 1) {
                l->bandFlags[i] |= 1u;
                l->threshold[i] = m->threshold[i];
                l->energy[i] = m->energy[i];
                l->pe[i] = m->pe[i];
                r->threshold[i] = s->threshold[i];
                r->energy[i] = s->energy[i];
                r->pe[i] = s->pe[i];
                const size_t bytes = sizeof(float) * l->bandWidth[i];
                std::memcpy(l->spectrum + l->bandStart[i], m->spectrum + l->bandStart[i], bytes);
                std::memcpy(r->spectrum + l->bandStart[i], s->spectrum + l->bandStart[i], bytes);
            } else {
                l->bandFlags[i] &= ~1u;
            }
        }
    return nullptr;
}
