#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/intensity.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/aux_func.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ms_stereo.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/paminit.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_kernels.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/tns_enc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr const char* kSource = "intensity";
constexpr float kSmooth = 0.100000024f;

// 2^(k/4), k = 0 .. 30.
float QuarterPower(int32_t k) { return float(std::pow(2.0, double(k) / 4.0)); }

// The lines of band b in every window of a group, window after window.
struct GroupLines {
    int32_t firstWindow;
    int32_t windows;
    int32_t windowLines;
    int32_t start;
    int32_t width;
};

template <typename F> void ForLines(const GroupLines& g, F f)
{
    for (int32_t w = g.firstWindow; w < g.firstWindow + g.windows; ++w)
        for (int32_t k = 0; k < g.width; ++k)
            f(w, w * g.windowLines + g.start + k, g.start + k);
}

bool IsShort(const IntensityChannelView* v) { return v->windowSequence == 2; }

int32_t Groups(const IntensityChannelView* v) { return IsShort(v) ? std::min(std::max(v->groupCount, 1), 8) : 1; }

int32_t GroupWindows(const IntensityChannelView* v, int32_t g, int32_t done)
{
    if (!IsShort(v))
        return 1;
    return std::min(std::max<int32_t>(int32_t(v->groupLength[g]), 1), 8 - done);
}

// The band layout of a frame, checked against the state's line count.
struct FrameLayout {
    bool isShort;
    int32_t bands;
    int32_t coded;
    int32_t groups;
    int32_t windowLines;
    bool valid;
    FrameLayout(const IntensityState* s, const IntensityChannelView* l)
        : isShort(IsShort(l)), bands(std::min(l->bandsPerWindow, isShort ? 15 : 51)),
          coded(std::max(std::min(l->codedBands, bands), 0)), groups(Groups(l)),
          windowLines(isShort ? s->lineCount / 8 : s->lineCount),
          valid(bands > 0 && groups * bands <= 120 && l->bandOffset != nullptr &&
                l->bandOffset[bands] <= windowLines)
    {
    }
};

} // namespace

int32_t IntensityPosition(float r)
{
    auto positive = [](float v) {
        if (v > 27554.494f)
            return 30;
        int32_t p = 1;
        for (int32_t k = 1; k <= 28; ++k)
            if (v > float(std::pow(2.0, (2.0 * k + 1.0) / 4.0)))
                ++p;
        return p;
    };
    if (r >= 0.8408964f && r <= 1.1892071f)
        return 0;
    if (r > 1.1892071f)
        return positive(r);
    return -positive(1.0f / r);
}

ErrorRecord* CreateIntensityState(IntensityState** out, int32_t bitRate, int32_t lineCount, int32_t lowDelay,
                                  int32_t channelIndex, const PsyConfig* config)
{
    *out = nullptr;
    if (config == nullptr || channelIndex < 0 || channelIndex >= int32_t(kMaxPsyChannels) || lineCount < 1 ||
        lineCount > 1024)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid function parameters");
    const BandwidthPlan& plan = config->channel[channelIndex].plan;
    if (plan.longSfbParam == nullptr || (!lowDelay && plan.shortSfbParam == nullptr))
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid function parameters");
    ErrorRecord* e = nullptr;
    auto* s = static_cast<IntensityState*>(AllocZeroedAlignedChecked(1, sizeof(IntensityState), &e));
    if (s == nullptr)
        return e;
    s->tnsMask = static_cast<uint8_t*>(AllocZeroedAlignedChecked(120, 1, &e));
    if (e == nullptr)
        s->previousTnsMask = static_cast<uint8_t*>(AllocZeroedAlignedChecked(120, 1, &e));
    if (e != nullptr) {
        DeleteIntensityState(&s);
        return e;
    }
    s->lineCount = lineCount;
    s->lowDelay = lowDelay ? 1 : 0;
    const SfbTable* lt = plan.longSfbParam->sfbTable;
    s->longBandCount = std::min<int32_t>(lt->numBands, 51);
    s->longOffsets = lt->bandOffset;
    if (!lowDelay) {
        const SfbTable* st = plan.shortSfbParam->sfbTable;
        s->shortBandCount = std::min<int32_t>(st->numBands, 15);
        s->shortOffsets = st->bandOffset;
        int32_t i = 0;
        for (int32_t j = 0; j < s->shortBandCount; ++j)
            while (i < s->longBandCount &&
                   (s->longOffsets[i] + s->longOffsets[i + 1]) / 2 < 8 * s->shortOffsets[j + 1])
                s->longToShort[i++] = uint16_t(j);
        for (; i < 52; ++i)
            s->longToShort[i] = uint16_t(std::max(s->shortBandCount - 1, 0));
    }
    for (int32_t b = 0; b < 120; ++b) {
        s->isThreshold[b] = 1.0f;
        s->isPosition[b] = kNoIntensityPosition;
    }
    for (int32_t& d : s->previousDecision)
        d = -1;
    s->rateFactor = bitRate > 64000 ? 64000.0f / float(bitRate) : 1.0f;
    if (config->blockParam != nullptr) {
        s->minimumThreshold[0] = config->blockParam->longQuiet;
        s->minimumThreshold[1] = config->blockParam->shortQuiet;
    }
    *out = s;
    return nullptr;
}

void DeleteIntensityState(IntensityState** state)
{
    if (state == nullptr || *state == nullptr)
        return;
    FreeAligned((*state)->tnsMask);
    FreeAligned((*state)->previousTnsMask);
    FreeAligned(*state);
    *state = nullptr;
}

ErrorRecord* AnalyseIntensity(IntensityState* s, const IntensityChannelView* l, const IntensityChannelView* r)
{
    const FrameLayout layout(s, l);
    if (!layout.valid)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid function parameters");
    const bool isShort = layout.isShort;
    const int32_t n = layout.bands, coded = layout.coded, groups = layout.groups, windowLines = layout.windowLines;
    if (!isShort)
        std::memcpy(s->previousDownmixEnergy, s->downmixEnergy, sizeof(s->previousDownmixEnergy));
    std::swap(s->tnsMask, s->previousTnsMask);
    std::memset(s->tnsMask, 0, 120);
    int32_t done = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t m = GroupWindows(l, g, done);
        for (int32_t b = 0; b < n; ++b) {
            uint8_t value = 0;
            for (int32_t w = done; w < done + m; ++w) {
                uint8_t v = 0;
                const IntensityChannelView* views[2] = {l, r};
                for (int32_t c = 0; c < 2; ++c) {
                    const TnsChannel* t = views[c]->tns;
                    if (t == nullptr || !t->tnsPresent || t->window[w].filterCount == 0)
                        continue;
                    const TnsFilter& f = t->window[w].filters[0];
                    if (b >= f.startBand && b < f.stopBand)
                        v |= uint8_t(c == 0 ? 1 : 2);
                }
                if (w == done || (value == 3 && (v == 1 || v == 2)))
                    value = v;
                else if (value == 0)
                    value = v;
            }
            s->tnsMask[g * n + b] = value;
        }
        done += m;
    }
    if (isShort && s->previousSequence != 2 && !s->lowDelay)
        for (int32_t j = 0; j < s->shortBandCount; ++j) {
            float v = 0.0f;
            for (int32_t i = 0; i < s->longBandCount; ++i)
                if (s->longToShort[i] == j)
                    v = std::max(v, s->longErrorState[i]);
            s->shortErrorState[j] = v;
        }
    const bool twoL = l->spectrum[1] != nullptr && l->spectrum[1] != l->spectrum[0];
    const bool twoR = r->spectrum[1] != nullptr && r->spectrum[1] != r->spectrum[0];
    done = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t m = GroupWindows(l, g, done);
        for (int32_t b = 0; b < coded; ++b) {
            const int32_t i = g * n + b;
            const GroupLines lines{done, m, windowLines, l->bandOffset[b], l->bandOffset[b + 1] - l->bandOffset[b]};
            float el = 0.0f, er = 0.0f, sum = 0.0f, diff = 0.0f;
            const float* const* le = isShort ? l->shortLineEnergy : &l->lineEnergy;
            const float* const* re = isShort ? r->shortLineEnergy : &r->lineEnergy;
            ForLines(lines, [&](int32_t w, int32_t, int32_t k) {
                el += le[isShort ? w : 0][k];
                er += re[isShort ? w : 0][k];
            });
            auto spectra = [&](int32_t x, auto f) {
                f(l->spectrum[0][x], r->spectrum[0][x]);
                if (twoL || twoR)
                    f(twoL ? l->spectrum[1][x] : 0.0f, twoR ? r->spectrum[1][x] : 0.0f);
            };
            ForLines(lines, [&](int32_t, int32_t x, int32_t) {
                spectra(x, [&](float a, float c) {
                    sum += (a + c) * (a + c);
                    diff += (c - a) * (c - a);
                });
            });
            bool flip = false;
            if (sum < diff && sum < 0.1f * diff) {
                flip = true;
                sum = 0.0f;
                ForLines(lines, [&](int32_t, int32_t x, int32_t) {
                    spectra(x, [&](float a, float c) { sum += (2.0f * a + c) * (2.0f * a + c); });
                });
            }
            if (!(twoL || twoR))
                sum *= 2.0f;
            const int32_t p = IntensityPosition((el + 0.001f) / (er + 0.001f));
            s->isPosition[i] = p;
            s->isCodebookSel[i] = 0;
            s->isScale[i] = p >= 0 ? 1.0f / QuarterPower(p) : QuarterPower(-p);
            const float is = s->isScale[i];
            const float gain = std::sqrt((el + er) / ((is * is + 1.0f) * (sum + 1.1754944e-38f)));
            s->downmixGain[i] = gain;
            float dmEnergy = 0.0f, errL = 0.0f, errR = 0.0f;
            ForLines(lines, [&](int32_t, int32_t x, int32_t) {
                const float a = l->spectrum[0][x], c = r->spectrum[0][x];
                const float d = gain * ((flip ? 2.0f * a : a) + c);
                s->downmix[x] = d;
                dmEnergy += d * d;
                errL += (d - a) * (d - a);
                errR += (is * d - c) * (is * d - c);
            });
            s->downmixEnergy[i] = dmEnergy / float(std::max(lines.width, 1));
            const float thrL = l->bandThreshold[i], thrR = r->bandThreshold[i];
            const float* minimum = s->minimumThreshold[isShort ? 1 : 0];
            const float least = minimum != nullptr ? minimum[b] : 0.0f;
            s->isThreshold[i] = std::max(least, 1.4f * s->downmixEnergy[i] *
                                                    std::min(thrL / (l->bandEnergy[i] + 1.0f),
                                                             thrR / (r->bandEnergy[i] + 1.0f)));
            float x = std::max(errL / thrL, errR / thrR + 0.0001f);
            x = FastDb(&x) + 3.0f;
            if (!isShort && b < 8)
                x *= s->lowDelay ? 1.5f : 1.3f;
            x = std::max(x, 0.0f);
            x = 0.009f * x * x;
            s->errorMetric[i] = x;
            const float y = std::min(x, 5.0f);
            if (isShort) {
                s->shortErrorState[b] = std::max(x, 0.9f * s->shortErrorState[b] + kSmooth * y);
                s->errorPenalty[i] = s->shortErrorState[b];
            } else {
                s->longErrorState[b] = std::max(x, kSmooth * y + 0.9f * s->longErrorState[b]);
            }
        }
        // No downmix above the coded bands.
        for (int32_t b = coded; b < n; ++b) {
            const GroupLines lines{done, m, windowLines, l->bandOffset[b], l->bandOffset[b + 1] - l->bandOffset[b]};
            ForLines(lines, [&](int32_t, int32_t x, int32_t) { s->downmix[x] = 0.0f; });
        }
        done += m;
    }
    if (!isShort) {
        if (!s->lowDelay) {
            float top[15] = {};
            for (int32_t b = 0; b < s->longBandCount; ++b)
                top[s->longToShort[b]] = std::max(top[s->longToShort[b]], s->longErrorState[b]);
            for (int32_t b = 0; b < s->longBandCount; ++b)
                s->longErrorState[b] = top[s->longToShort[b]];
        }
        for (int32_t b = 0; b < coded; ++b)
            s->errorPenalty[b] = s->longErrorState[b];
    }
    return nullptr;
}

void ChooseIntensityBands(int32_t n, const float* cost0, const float* cost1, const float* change, uint8_t* decision)
{
    if (n <= 0)
        return;
    if (n < 2) {
        decision[0] = cost1[0] <= cost0[0] ? 1 : 0;
        return;
    }
    float total[2] = {std::min(cost0[0], 1e30f), std::min(cost1[0], 1e30f)};
    uint8_t from[120][2] = {};
    for (int32_t b = 1; b < n; ++b) {
        float next[2];
        for (int32_t state = 0; state < 2; ++state) {
            const float local = state == 0 ? cost0[b] : cost1[b];
            const float stay = total[state], move = total[1 - state] + change[b];
            // From state 0 first; state 1 only when strictly cheaper.
            const float via0 = state == 0 ? stay : move;
            const float via1 = state == 0 ? move : stay;
            uint8_t back = 0;
            float best = via0;
            if (via1 < via0) {
                best = via1;
                back = 1;
            }
            next[state] = std::min(best + local, 1e30f);
            from[b][state] = back;
        }
        total[0] = next[0];
        total[1] = next[1];
    }
    uint8_t state = total[1] < total[0] ? 1 : 0;
    for (int32_t b = n - 1; b >= 0; --b) {
        decision[b] = state;
        if (b > 0)
            state = from[b][state];
    }
}

void MapPreviousDecisions(IntensityState* s, int32_t toShort)
{
    int32_t mapped[52];
    if (!toShort) {
        for (int32_t i = 0; i < 52; ++i)
            mapped[i] = i < s->longBandCount ? s->previousDecision[s->longToShort[i]] : -1;
    } else {
        for (int32_t j = 0; j < 52; ++j) {
            mapped[j] = -1;
            if (j >= s->shortBandCount)
                continue;
            float top = 0.0f;
            for (int32_t i = 0; i < s->longBandCount; ++i)
                if (s->longToShort[i] == j)
                    top = std::max(top, s->previousDownmixEnergy[i]);
            for (int32_t i = 0; i < s->longBandCount; ++i)
                if (s->longToShort[i] == j && s->previousDownmixEnergy[i] > 0.25f * top) {
                    const int32_t d = s->previousDecision[i];
                    mapped[j] = mapped[j] == -1 ? d : (mapped[j] == d ? d : 2);
                }
        }
    }
    std::memcpy(s->previousDecision, mapped, sizeof(mapped));
}

ErrorRecord* DecideIntensity(IntensityState* s, const float* peL, const float* peR, const IntensityChannelView* l,
                             const IntensityChannelView* r)
{
    const FrameLayout layout(s, l);
    if (!layout.valid)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid function parameters");
    const bool isShort = layout.isShort;
    const int32_t n = layout.bands, coded = layout.coded, groups = layout.groups, windowLines = layout.windowLines;
    const float k = s->rateFactor;
    const bool twoSpectra = l->spectrum[1] != nullptr && l->spectrum[1] != l->spectrum[0];
    // Level spreads between short and long resolution.
    if (!s->lowDelay && l->lineEnergy != nullptr && r->lineEnergy != nullptr) {
        float dbLong[52];
        bool rising[52];
        for (int32_t i = 0; i < s->longBandCount; ++i) {
            const float el = SumFloatRange(l->lineEnergy, s->longOffsets[i], s->longOffsets[i + 1]);
            const float er = SumFloatRange(r->lineEnergy, s->longOffsets[i], s->longOffsets[i + 1]);
            rising[i] = 2.0f * s->previousLeftEnergy[i] < el || 2.0f * s->previousRightEnergy[i] < er;
            s->previousLeftEnergy[i] = el;
            s->previousRightEnergy[i] = er;
            float q = (el + 0.001f) / (er + 0.001f);
            dbLong[i] = FastDb(&q);
        }
        for (int32_t j = 0; j < s->shortBandCount; ++j) {
            s->levelSpread[j] = 0.0f;
            if (l->windowSequence != 1 && l->windowSequence != 2)
                continue;
            const int32_t from = 8 * s->shortOffsets[j], to = 8 * s->shortOffsets[j + 1];
            float q = (SumFloatRange(l->lineEnergy, from, to) + 0.001f) / (SumFloatRange(r->lineEnergy, from, to) + 0.001f);
            const float dbShort = FastDb(&q);
            float spread = 0.0f;
            for (int32_t i = 0; i < s->longBandCount; ++i)
                if (s->longToShort[i] == j && !rising[i])
                    spread = std::max(spread, std::fabs(dbShort - dbLong[i]));
            s->levelSpread[j] = 1.5f * std::sqrt(spread);
        }
    }
    s->windowSpreadValid = 0;
    if (!isShort && !s->lowDelay && l->shortEnergiesValid && r->shortEnergiesValid) {
        s->windowSpreadValid = 1;
        for (int32_t j = 0; j < s->shortBandCount; ++j) {
            float v[8], mean = 0.0f;
            for (int32_t w = 0; w < 8; ++w) {
                float q = (SumFloatRange(l->shortLineEnergy[w], s->shortOffsets[j], s->shortOffsets[j + 1]) + 1.0f) /
                          (SumFloatRange(r->shortLineEnergy[w], s->shortOffsets[j], s->shortOffsets[j + 1]) + 1.0f);
                v[w] = FastDb(&q);
                mean += v[w];
            }
            mean /= 8.0f;
            float var = 0.0f;
            for (float x : v)
                var += (x - mean) * (x - mean);
            s->windowSpread[j] = std::sqrt(var / 8.0f) * (twoSpectra ? 1.0f : 0.7f);
        }
    }
    // Coherence of long band pairs from the line energies.
    if (l->lineEnergy != nullptr && r->lineEnergy != nullptr) {
        for (int32_t i = 0; i + 1 < s->longBandCount; i += 2) {
            float c;
            BandCorrelation(s->longOffsets[i], s->longOffsets[i + 2], l->lineEnergy, r->lineEnergy, &c);
            if (!twoSpectra)
                c = std::sqrt(std::max(c, 0.0f));
            const float w = CorrelationWeight(c);
            const bool changed = s->tnsMask[i] != s->previousTnsMask[i] || s->tnsMask[i + 1] != s->previousTnsMask[i + 1];
            if (i > s->coherentBands || changed)
                s->coherence[i] = s->coherence[i + 1] = w;
            else
                s->coherence[i] = s->coherence[i + 1] = 0.9f * s->coherence[i] + kSmooth * w;
        }
        s->coherentBands = s->longBandCount;
    }
    if (isShort) {
        int32_t last = 0;
        for (int32_t i = 0; i < s->longBandCount; ++i)
            if (s->longToShort[i] < coded)
                last = i;
        s->coherentBands = last;
        for (int32_t g = 0; g < groups; ++g)
            for (int32_t j = 0; j < n; ++j) {
                float top = 0.0f;
                for (int32_t i = 0; i < s->longBandCount; ++i)
                    if (s->longToShort[i] == j)
                        top = std::max(top, s->downmixEnergy[i]);
                float sum = 0.0f, count = 0.0f;
                for (int32_t i = 0; i < s->longBandCount; ++i)
                    if (s->longToShort[i] == j && s->downmixEnergy[i] > 0.25f * top) {
                        sum += s->coherence[i];
                        count += 1.0f;
                    }
                s->shortCoherence[g][j] = sum / (count + 1e-20f);
            }
    }
    for (int32_t g = 0; g < groups; ++g)
        for (int32_t b = 0; b < coded; ++b) {
            const int32_t i = g * n + b;
            const int32_t j = isShort ? b : s->longToShort[b];
            const float c = std::min(isShort ? s->shortCoherence[g][b] : s->coherence[b], 1.0f);
            float f = ((1.0f - c) - 0.35f * k) / (0.35f * k);
            if (!s->lowDelay) {
                f = std::max(f, (s->levelSpread[j] - 3.0f * k) / (3.0f * k));
                if (s->windowSpreadValid)
                    f = std::max(f, (s->windowSpread[j] - 1.5f * k) / (1.5f * k));
            } else {
                f *= 1.5f;
            }
            s->incoherencePenalty[i] = std::min(std::max(FastExp2(std::min(2.88539f * f, 127.0f)) - 1.0f, 0.0f), 1e8f);
        }
    // Entropy of the downmix.
    int32_t done = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t m = GroupWindows(l, g, done);
        for (int32_t b = 0; b < coded; ++b) {
            const int32_t i = g * n + b;
            const int32_t width = l->bandOffset[b + 1] - l->bandOffset[b];
            float pe = 0.0f;
            for (int32_t w = done; w < done + m; ++w) {
                float part;
                if (ErrorRecord* e = BandPerceptualEntropy(s->downmix + w * windowLines + l->bandOffset[b],
                                                           &s->isThreshold[i], width, &part))
                    return ChainErrorRecord(kSource, __LINE__, nullptr, e);
                pe += part;
            }
            s->isEntropy[i] = pe;
        }
        done += m;
    }
    // Previous decisions across a change between long and short windows.
    if (!s->lowDelay && (s->previousSequence == 2) != isShort)
        MapPreviousDecisions(s, isShort ? 1 : 0);
    for (int32_t g = 0; g < groups; ++g) {
        float c0[51], c1[51], change[51];
        for (int32_t b = 0; b < coded; ++b) {
            const int32_t i = g * n + b;
            const float e = peL[i] + peR[i];
            const float ratio = std::max(0.8f, (s->isEntropy[i] + 0.1f) / (e + 0.1f));
            float penalty = 2.5f * s->incoherencePenalty[i] + s->errorPenalty[i];
            if (s->tnsMask[i] == 1 || s->tnsMask[i] == 2)
                penalty += 2.0f;
            const float metric = s->errorMetric[i];
            const int32_t q = s->previousDecision[std::min(b, 51)];
            c1[b] = (ratio - 1.0f) + 0.1f * (penalty + (q == 0 ? metric : 0.0f));
            c0[b] = q == 1 ? 0.01f * metric : 0.0f;
            change[b] = 4.0f / (e + 0.1f);
        }
        ChooseIntensityBands(coded, c0, c1, change, &s->isDecision[g * n]);
        for (int32_t b = 0; b < std::min(coded, 52); ++b)
            s->previousDecision[b] = s->isDecision[g * n + b];
        for (int32_t b = std::max(coded < 2 ? 1 : coded, 0); b < 52; ++b)
            s->previousDecision[b] = -1;
    }
    return nullptr;
}

ErrorRecord* ApplyIntensity(IntensityState* s, float* leftSpectrum, float* rightSpectrum, float* leftEnergy,
                            float* rightEnergy, float* leftThreshold, float* rightThreshold, float* leftEntropy,
                            float* rightEntropy, const IntensityChannelView* l, uint32_t* leftFlags,
                            uint32_t* rightFlags)
{
    const FrameLayout layout(s, l);
    if (!layout.valid)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid function parameters");
    const int32_t n = layout.bands, coded = layout.coded, groups = layout.groups, windowLines = layout.windowLines;
    int32_t done = 0;
    for (int32_t g = 0; g < groups; ++g) {
        const int32_t m = GroupWindows(l, g, done);
        for (int32_t b = 0; b < n; ++b) {
            const int32_t i = g * n + b;
            if (b < coded && s->isDecision[i] == 1) {
                leftFlags[i] = (leftFlags[i] & ~(1u | 4u)) | 2u;
                rightFlags[i] |= 32u;
                const GroupLines lines{done, m, windowLines, l->bandOffset[b], l->bandOffset[b + 1] - l->bandOffset[b]};
                ForLines(lines, [&](int32_t, int32_t x, int32_t) {
                    leftSpectrum[x] = s->downmix[x];
                    rightSpectrum[x] = 0.0f;
                });
                leftEnergy[i] = s->downmixEnergy[i];
                rightEnergy[i] = 0.0f;
                leftThreshold[i] = s->isThreshold[i];
                rightThreshold[i] = 1.0f;
                leftEntropy[i] = s->isEntropy[i];
                rightEntropy[i] = 0.0f;
            } else {
                s->isPosition[i] = kNoIntensityPosition;
                s->isCodebookSel[i] = 0;
                s->isDecision[i] = 0;
            }
        }
        done += m;
    }
    for (int32_t b = 0; b < 52; ++b)
        s->previousDecision[b] = b < coded ? s->isDecision[b] : -1;
    s->previousSequence = l->windowSequence;
    return nullptr;
}
