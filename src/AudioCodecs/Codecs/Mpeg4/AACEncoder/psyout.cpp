#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyout.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/cod_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_block.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/sw_cont.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_chan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr const char* kSource = "psyout";

const SfbTable* ConfigTable(const PsyConfig* config, bool shortWindows)
{
    const BandwidthPlan& plan = config->channel[0].plan;
    const sfbParam* p = shortWindows ? plan.shortSfbParam : plan.longSfbParam;
    return p != nullptr ? p->sfbTable : nullptr;
}

// Group lengths from the start flags of windows 1 to 7.
void LengthsFromStarts(const bool* starts, uint32_t* count, uint32_t* lengths)
{
    uint32_t g = 0;
    lengths[0] = 1;
    for (int32_t w = 1; w < 8; ++w) {
        if (starts[w])
            lengths[++g] = 1;
        else
            ++lengths[g];
    }
    *count = g + 1;
    for (uint32_t k = g + 1; k < 8; ++k)
        lengths[k] = 0;
}

// Whether the windows' values stay within the grouping window: the sum lies
// strictly between (max - 3) c and (min + 7) c.
bool Similar(const float* v, int32_t from, int32_t to)
{
    float sum = 0.0f, lo = v[from], hi = v[from];
    for (int32_t w = from; w <= to; ++w) {
        sum += v[w];
        lo = std::min(lo, v[w]);
        hi = std::max(hi, v[w]);
    }
    const float c = float(to - from + 1);
    return sum > (hi - 3.0f) * c && sum < (lo + 7.0f) * c;
}

} // namespace

ErrorRecord* CreatePsyOutChannel(PsyOutChannel** out)
{
    *out = static_cast<PsyOutChannel*>(AllocZeroedAligned(1, sizeof(PsyOutChannel)));
    return *out == nullptr ? CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory") : nullptr;
}

int32_t BuildPsyOut(PsyOutChannel* record, const PsyConfig* config, uint8_t isMidSide, const PsyChannel* channel,
                    const CodingChannel* coding, TnsChannel* tns, int32_t windowSequence, uint8_t channelActive,
                    const PsyBlockParam* block)
{
    record->isMidSide = isMidSide;
    record->blockWord = channel->blockWord;
    record->windowSequence = uint32_t(windowSequence);
    const SfbTable* longTable = ConfigTable(config, false);
    record->linesPerWindow = longTable != nullptr ? longTable->numLines : 0;
    uint32_t coded = 0;
    if (windowSequence == 0 || windowSequence == 1 || windowSequence == 3) {
        if (longTable != nullptr) {
            const uint32_t n = std::min<uint32_t>(longTable->numBands, 51);
            record->bandsPerWindow = n;
            coded = n;
            record->groupCount = 1;
            record->groupLength[0] = 1;
            uint32_t start = 0;
            for (uint32_t b = 0; b < n; ++b) {
                record->bandWidth[b] = longTable->bandWidth[b];
                record->bandStart[b] = start;
                start += longTable->bandWidth[b];
                record->energy[b] = coding->energy[b];
                record->allowedDistortion[b] = coding->allowedDistortion[b];
            }
            record->bandStart[n] = start;
        }
    } else if (windowSequence == 2) {
        const SfbTable* t = ConfigTable(config, true);
        const BlockSwitchState* s = channel->blockState;
        if (t != nullptr && s != nullptr) {
            const uint32_t n = std::min<uint32_t>(t->numBands, 15);
            const uint32_t groups = std::min<uint32_t>(std::max<uint32_t>(s->groupCount, 1), 8);
            const int32_t upper = block != nullptr ? block->upperShortBands : 0;
            const uint32_t low = uint32_t(std::max<int32_t>(int32_t(n) - std::max(upper, 0), 0));
            record->bandsPerWindow = n;
            coded = n * groups;
            record->groupCount = groups;
            uint32_t start = 0, window = 0;
            for (uint32_t g = 0; g < groups; ++g) {
                // A length past the eight windows is cut to what is left.
                const uint32_t m = std::min<uint32_t>(std::max<uint32_t>(s->groupLengths[g], 1), 8 - window);
                record->groupLength[g] = m;
                for (uint32_t b = 0; b < n; ++b) {
                    const uint32_t i = g * n + b;
                    record->bandWidth[i] = uint32_t(t->bandWidth[b]) * m;
                    record->bandStart[i] = start;
                    start += record->bandWidth[i];
                    float energy = 0.0f, sum = 0.0f, least = coding->allowedDistortion[15 * window + b];
                    for (uint32_t w = window; w < window + m; ++w) {
                        energy += coding->energy[15 * w + b];
                        sum += coding->allowedDistortion[15 * w + b];
                        least = std::min(least, coding->allowedDistortion[15 * w + b]);
                    }
                    record->energy[i] = energy / float(m);
                    record->allowedDistortion[i] = b < low ? sum : float(m) * least;
                }
                window += m;
                if (window >= 8) {
                    record->groupCount = g + 1;
                    coded = n * (g + 1);
                    break;
                }
            }
            record->bandStart[coded] = start;
        }
    }
    record->codedBandCount = coded;
    std::memset(record->bandFlags, 0, sizeof(uint32_t) * std::min<uint32_t>(coded, 120));
    record->tns = tns;
    record->auxiliary = nullptr;
    record->toolRecord = nullptr;
    record->channelActive = channelActive;
    return 0;
}

void GroupShortWindows(PsyChannel* channel, const ThresholdChannel* thresholds, int32_t n)
{
    BlockSwitchState* s = channel->blockState;
    if (s == nullptr)
        return;
    n = std::min(n, 15);
    bool starts[8] = {true, false, false, false, false, false, false, false};
    if (n < 6) {
        // Too few bands to compare: groups of 2, 2 and 4 windows.
        starts[2] = starts[4] = true;
    } else {
        const int32_t h = n / 2;
        float lo[8], hi[8];
        for (int32_t w = 0; w < 8; ++w) {
            const float* t = &thresholds->threshold[15 * w];
            float a = 0.0f, b = 0.0f;
            for (int32_t k = 2; k < h; ++k)
                a += std::log10(t[k] + 100.0f);
            for (int32_t k = h; k < n; ++k)
                b += std::log10(t[k] + 100.0f);
            lo[w] = 10.0f / float(h - 2) * a;
            hi[w] = 10.0f / float(n - h) * b;
        }
        int32_t first = 0;
        for (int32_t w = 1; w < 8; ++w) {
            if (!(Similar(lo, first, w) && Similar(hi, first, w))) {
                starts[w] = true;
                first = w;
            }
        }
    }
    LengthsFromStarts(starts, &s->groupCount, s->groupLengths);
}

void GroupPairJointly(const float* ea, const float* eb, int32_t n, uint32_t* ga, uint32_t* la, uint32_t* gb,
                      uint32_t* lb)
{
    n = std::min(n, 15);
    double a[8], b[8], sa = 0.0, sb = 0.0;
    for (int32_t w = 0; w < 8; ++w) {
        float x = 0.0f, y = 0.0f;
        for (int32_t k = 2; k < n; ++k) {
            x += std::log(ea[15 * w + k] + 100.0f);
            y += std::log(eb[15 * w + k] + 100.0f);
        }
        a[w] = x;
        b[w] = y;
        sa += x;
        sb += y;
    }
    const uint32_t total = *ga + *gb;
    uint32_t g = total / 2;
    if (total % 2 != 0)
        g += (sb <= sa ? *ga : *gb) % 2;
    g = std::min<uint32_t>(std::max<uint32_t>(g, 1), 8);
    bool starts[8] = {true, false, false, false, false, false, false, false};
    if (g > 1) {
        double best = 1e24;
        uint32_t bestPattern = 0;
        for (uint32_t pattern = 0; pattern < 128; ++pattern) {
            if (uint32_t(__builtin_popcount(pattern)) != g - 1)
                continue;
            // Bit 6 starts a group after window 0, ..., bit 0 after window 6.
            double cost = 0.0;
            int32_t from = 0;
            for (int32_t w = 1; w <= 8; ++w) {
                if (w == 8 || (pattern >> (7 - w)) & 1u) {
                    double mean = 0.0;
                    for (int32_t k = from; k < w; ++k)
                        mean += a[k] + b[k];
                    mean /= double(w - from);
                    for (int32_t k = from; k < w; ++k)
                        cost += (mean - (a[k] + b[k])) * (mean - (a[k] + b[k]));
                    from = w;
                }
            }
            if (cost < best) {
                best = cost;
                bestPattern = pattern;
            }
        }
        for (int32_t w = 1; w < 8; ++w)
            starts[w] = ((bestPattern >> (7 - w)) & 1u) != 0;
    }
    LengthsFromStarts(starts, ga, la);
    LengthsFromStarts(starts, gb, lb);
}

int32_t DecideCommonWindow(const ThresholdChannel* const thr[2], PsyChannel* const channels[2],
                           const int32_t seq[2], const ChannelElement* pair, const ChannelCodecParams* params,
                           int32_t force)
{
    if (seq[0] != seq[1])
        return 0;
    const BandwidthPlan& plan = params[pair->firstChannel].plan;
    auto similarEnough = [&](const float* ea, const float* eb, int32_t n, double* total, double* similar) {
        for (int32_t b = 0; b < n; ++b) {
            const float m = std::max(ea[b], eb[b]);
            *total += m;
            if (0.7f * m - std::fabs(eb[b] - ea[b]) > 0.0f)
                *similar += m;
        }
    };
    if (seq[0] != 2) {
        if (force)
            return 1;
        if (plan.longSfbParam == nullptr)
            return 0;
        double total = 0.0, similar = 0.0;
        similarEnough(thr[0]->energy, thr[1]->energy, std::min<int32_t>(plan.longSfbParam->sfbTable->numBands, 120),
                      &total, &similar);
        return similar > 0.3 * total ? 1 : 0;
    }
    if (plan.shortSfbParam == nullptr)
        return 0;
    const int32_t n = std::min<int32_t>(plan.shortSfbParam->sfbTable->numBands, 15);
    if (!force) {
        double total = 0.0, similar = 0.0;
        for (int32_t w = 0; w < 8; ++w)
            similarEnough(&thr[0]->energy[15 * w], &thr[1]->energy[15 * w], n, &total, &similar);
        if (similar <= 0.3 * total)
            return 0;
    }
    BlockSwitchState* a = channels[0]->blockState;
    BlockSwitchState* b = channels[1]->blockState;
    if (a == nullptr || b == nullptr)
        return 0;
    GroupPairJointly(thr[0]->energy, thr[1]->energy, n, &a->groupCount, a->groupLengths, &b->groupCount,
                     b->groupLengths);
    return 1;
}

int32_t CountCodedBands(int32_t n, int32_t groups, const uint32_t* widths, const uint32_t* starts,
                        const float* spectrum)
{
    for (int32_t b = n - 1; b >= 0; --b)
        for (int32_t g = 0; g < groups; ++g) {
            const int32_t i = g * n + b;
            for (uint32_t k = 0; k < widths[i]; ++k) {
                const float v = spectrum[starts[i] + k];
                if (v != 0.0f) // a NaN compares unequal too
                    return b + 1;
            }
        }
    return 0;
}

void InterleaveShortWindows(const float* spectrum, int32_t n, const uint16_t* widths, int32_t groups,
                            const uint32_t* lengths, int32_t total, float* out)
{
    const int32_t windowLines = total / 8;
    int32_t pos = 0, window = 0;
    for (int32_t g = 0; g < groups && window < 8; ++g) {
        const int32_t m = std::min<int32_t>(int32_t(lengths[g]), 8 - window);
        int32_t start = 0;
        for (int32_t b = 0; b < n; ++b) {
            const int32_t w = widths[b];
            for (int32_t k = window; k < window + m; ++k) {
                if (start + w > windowLines || pos + w > total)
                    continue;
                std::memcpy(out + pos, spectrum + k * windowLines + start, sizeof(float) * size_t(w));
                pos += w;
            }
            start += w;
        }
        window += m;
    }
    for (; pos < total; ++pos)
        out[pos] = 0.0f;
}
