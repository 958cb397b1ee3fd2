// Scale-factor estimation and limits.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_sfe.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

constexpr int32_t kSkippedBand = 0x20;
constexpr float kStepsPerLn = 7.6943736f; // 16 / (3 ln 2)
constexpr float kOverflowBias = 69.3324f;

// Truncation toward zero, saturated into int32 (NaN gives 0).
inline int32_t TruncSat(double v)
{
    if (!(v == v)) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0) {
        return INT32_MIN;
    }
    return int32_t(v);
}

inline int32_t CeilSat(double v)
{
    return TruncSat(std::ceil(v));
}

inline bool Skipped(const PamChannel* c, int32_t i)
{
    return c->bandFlags != nullptr && (c->bandFlags[i] & kSkippedBand) != 0;
}

inline int32_t ClampIndexCount(const PamChannel* c, int32_t* groups, int32_t* perGroup, int32_t* maxSfb)
{
    *groups = std::min(std::max(c->numGroups, int32_t(0)), int32_t(8));
    *perGroup = *groups > 0 ? std::min(std::max(c->sfbPerGroup, int32_t(0)), kPamMaxBands / *groups) : 0;
    *maxSfb = std::min(std::max(c->maxSfb, int32_t(0)), *perGroup);
    return *groups * *perGroup;
}

inline float BandPeakPow(const PamBandInfo& b)
{
    return b.powLines != nullptr ? b.powLines[b.peak] : 0.0f;
}

inline int64_t ClampL(int64_t v, int64_t lo, int64_t hi)
{
    return std::min(hi, std::max(lo, v));
}

void EstimateChannel(PamChannel* c, int32_t quality)
{
    int32_t groups, perGroup, maxSfb;
    ClampIndexCount(c, &groups, &perGroup, &maxSfb);
    PamScaleRecord& r = c->scale;
    // 1. Raw estimates from energy and threshold.
    for (int32_t g = 0; g < groups; ++g) {
        for (int32_t b = 0; b < maxSfb; ++b) {
            const int32_t i = g * perGroup + b;
            if (Skipped(c, i)) {
                continue;
            }
            float u = c->bands[i].energy + 1.0f;
            float v = float(c->bands[i].width) * c->bands[i].invThreshold;
            u = FastDb(&u);
            v = FastDb(&v);
            u = 0.25f * u + v;
            u = 0.885f * u - 7.465f;
            r.sf[i] = TruncSat(u);
        }
    }
    // 2. Anchor on the first unskipped band; steps of at most 60.
    int32_t s0 = 0;
    bool found = false;
    for (int32_t g = 0; g < groups && !found; ++g) {
        for (int32_t b = 0; b < maxSfb && !found; ++b) {
            const int32_t i = g * perGroup + b;
            if (!Skipped(c, i)) {
                s0 = r.sf[i];
                found = true;
            }
        }
    }
    r.globalGain = TruncSat(4.0 - double(s0));
    int64_t prev = 0;
    for (int32_t g = 0; g < groups; ++g) {
        for (int32_t b = 0; b < perGroup; ++b) {
            const int32_t i = g * perGroup + b;
            if (b >= maxSfb) {
                r.sf[i] = 0;
                continue;
            }
            r.sfChanged[i] = 1;
            if (Skipped(c, i)) {
                continue;
            }
            int64_t d = int64_t(r.sf[i]) - s0;
            d = ClampL(d, prev - 60, prev + 60);
            r.sf[i] = int32_t(ClampL(d, INT32_MIN / 4, INT32_MAX / 4));
            prev = r.sf[i];
        }
    }
    // 3. The overflow floor of the global gain.
    int64_t m = -100;
    for (int32_t g = 0; g < groups; ++g) {
        for (int32_t b = 0; b < maxSfb; ++b) {
            const int32_t i = g * perGroup + b;
            if (Skipped(c, i)) {
                continue;
            }
            const float p = BandPeakPow(c->bands[i]);
            int64_t t;
            if (quality == 32) {
                if (p > 0.0f) {
                    const float db = FastDb(&p);
                    t = int64_t(r.sf[i]) + TruncSat(1.7716949f * db - 581.30237f) + 512;
                } else {
                    t = r.sf[i];
                }
            } else {
                if (!(p > 0.0f)) {
                    continue;
                }
                const float L = std::log(p);
                const int32_t cap = CeilSat(float(float(r.globalGain) + kOverflowBias - 10.0f) - kStepsPerLn * L);
                r.sf[i] = std::min(r.sf[i], cap);
                t = int64_t(CeilSat(kStepsPerLn * L - kOverflowBias)) + r.sf[i];
            }
            m = std::max(m, t);
        }
    }
    r.gainFloor = int32_t(ClampL(m, INT32_MIN, INT32_MAX));
    if (r.globalGain < m + 10) {
        r.globalGain = int32_t(ClampL(m + 10, INT32_MIN, INT32_MAX));
    }
    // 4. Clamps.
    r.globalGain = std::min(std::max(r.globalGain, int32_t(-100)), int32_t(155));
    for (int32_t g = 0; g < groups; ++g) {
        for (int32_t b = 0; b < maxSfb; ++b) {
            const int32_t i = g * perGroup + b;
            if (!Skipped(c, i)) {
                r.sf[i] = std::min(std::max(r.sf[i], r.globalGain - 155), r.globalGain + 90);
            }
        }
    }
}

} // namespace

void EstimateScaleFactors(int32_t numChannels, PamChannel* const* channels, int32_t quality)
{
    for (int32_t ch = 0; ch < std::min(numChannels, kPamMaxChannels); ++ch) {
        if (channels[ch] != nullptr) {
            EstimateChannel(channels[ch], quality);
        }
    }
}

int32_t GainHeadroom(const PamChannel* c)
{
    int32_t groups, perGroup, maxSfb;
    ClampIndexCount(c, &groups, &perGroup, &maxSfb);
    const int64_t gg = c->scale.globalGain;
    int64_t h = 512;
    for (int32_t g = 0; g < groups; ++g) {
        for (int32_t b = 0; b < maxSfb; ++b) {
            const int32_t i = g * perGroup + b;
            if (Skipped(c, i)) {
                continue;
            }
            const float p = BandPeakPow(c->bands[i]);
            const int32_t y = p > 0.0f ? TruncSat(kStepsPerLn * std::log(p) - kOverflowBias + 1025.0f) : 512;
            const int64_t d = gg - c->scale.sf[i];
            h = std::min({h, d - y + 1024, d + 100});
        }
    }
    return int32_t(ClampL(std::min(h, gg + 100), INT32_MIN, INT32_MAX));
}

int32_t RefineBandOffsets(PamChannel* c, int32_t step, int32_t margin)
{
    int32_t groups, perGroup, maxSfb;
    const int32_t total = ClampIndexCount(c, &groups, &perGroup, &maxSfb);
    (void)total;
    PamScaleRecord& r = c->scale;
    const int64_t upper = int64_t(r.globalGain) - margin + 100;
    int32_t held = 0;
    int32_t last = 0;
    bool first = true;
    for (int32_t g = 0; g < groups; ++g) {
        for (int32_t b = 0; b < maxSfb; ++b) {
            const int32_t i = g * perGroup + b;
            if (Skipped(c, i)) {
                continue;
            }
            if (first) {
                last = i;
                first = false;
            }
            const float p = BandPeakPow(c->bands[i]);
            int64_t cap = (p > 0.0f ? -int64_t(CeilSat(kStepsPerLn * std::log(p) - kOverflowBias)) : 512) - margin +
                          r.globalGain;
            cap = std::min(cap, upper);
            int64_t low = r.sf[last];
            for (int32_t j = last; j < i; ++j) {
                if (Skipped(c, j) || (j % std::max(perGroup, int32_t(1))) >= maxSfb) {
                    continue;
                }
                if (int64_t(r.sf[j]) - r.sf[i] > 60) {
                    r.sf[j] = r.sf[i] + 60;
                }
                low = std::min<int64_t>(low, r.sf[j]);
            }
            cap = std::min(cap, low + 60);
            if (cap > r.sf[i]) {
                int64_t target = int64_t(r.sf[i]) + step;
                if (cap > target) {
                    held = 1;
                } else {
                    target = cap;
                }
                r.sf[i] = int32_t(ClampL(target, INT32_MIN, INT32_MAX));
                r.sfChanged[i] = 1;
            }
            if (p > 0.0f) {
                last = i;
            }
        }
    }
    return held;
}

int32_t ZeroBandOffset(const PamScaleRecord* record, const PamBandInfo* band, int32_t direction, int32_t quality)
{
    if (!(band->energy > 0.0f)) {
        return 1000;
    }
    const float a = band->absLines != nullptr ? band->absLines[band->peak] : 0.0f;
    float v;
    if (quality == 32) {
        const float l2 = FastLog2(&a);
        v = 4.0f * (direction == 1 ? l2 + 0.01f : l2 - 0.01f);
    } else {
        // Direction 1 leans to the coarse (all-zero) side for levels below 1
        // as well as above: the larger scale only raises v where ln(a) >= 0.
        const float l = std::log(a);
        const bool larger = (direction == 1) == (l >= 0.0f);
        v = l * (larger ? 5.771357f : 5.770203f);
    }
    return int32_t(ClampL(int64_t(TruncSat(std::floor(-4.0000463f - v))) + record->globalGain, -100000, 100000));
}

int32_t LimitOffsetSpread(int32_t n, int32_t* offsets, int32_t* changed, const PamChannel* c,
                          const int32_t* bandNumbers, int32_t quality)
{
    if (n <= 0) {
        return 0;
    }
    auto zero = [&](int32_t j, int32_t direction) {
        const int32_t band = bandNumbers[j];
        if (band < 0 || band >= kPamMaxBands) {
            return 1000;
        }
        return ZeroBandOffset(&c->scale, &c->bands[band], direction, quality);
    };
    int32_t pass = 0;
    for (; pass < 500; ++pass) {
        const int32_t hi = *std::max_element(offsets, offsets + n);
        const int32_t lo = *std::min_element(offsets, offsets + n);
        if (int64_t(hi) - lo - 60 < 1) {
            break;
        }
        const int32_t rangeLo = hi - 60, rangeHi = lo + 60;
        bool moved = false;
        auto set = [&](int32_t j, int32_t value) {
            if (offsets[j] != value) {
                moved = true;
            }
            offsets[j] = value;
            changed[j] = 1;
        };
        for (int32_t j = 0; j + 1 < n; ++j) {
            const int32_t s = offsets[j];
            if (s >= rangeLo && s <= rangeHi) {
                continue;
            }
            const int32_t z = zero(j, 1);
            if (s < z) {
                const int32_t v = std::min(rangeLo, z);
                if (rangeHi < std::max(v, s)) {
                    set(j, rangeHi);
                } else if (v > s) {
                    set(j, v);
                } else {
                    set(j, s);
                }
            }
        }
        for (int32_t i = 0; i + 1 < n; ++i) {
            if (offsets[i] >= rangeLo && offsets[i] <= rangeHi) {
                continue;
            }
            auto limitPair = [&](int32_t j) {
                if (int64_t(offsets[i]) > int64_t(offsets[j]) + 60) {
                    set(i, offsets[j] + 60);
                } else if (int64_t(offsets[j]) > int64_t(offsets[i]) + 60) {
                    set(j, offsets[i] + 60);
                }
            };
            for (int32_t j = i - 1; j >= 0; --j) {
                limitPair(j);
                if (offsets[j] > zero(j, 0)) {
                    break; // a coded neighbour: the walk ends here
                }
            }
            for (int32_t j = i + 1; j < n; ++j) {
                limitPair(j);
                if (offsets[j] > zero(j, 0)) {
                    break;
                }
            }
        }
        if (!moved) {
            ++pass;
            break;
        }
    }
    return pass;
}
