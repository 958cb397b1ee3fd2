// The quantisation and rate loop.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_loopmain.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/intensity.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_enc.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_bits.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_sect.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_setup.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_sfe.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyout.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

constexpr const char* kSource = "pam_loopmain";
constexpr int32_t kIntensityFlag = 0x20;
constexpr int32_t kGroupBitsPerChannel = 5529;

inline int32_t Trunc(double v)
{
    if (!(v == v))
        return 0;
    return int32_t(std::max(-2147483648.0, std::min(2147483647.0, v)));
}

bool HasCodedBands(const PamChannel* p) { return p->numGroups * p->maxSfb > 0; }

// Keeps the bitstream's scale factor (gain + 100 - offset) of every coded
// band within 0..255.
void ClampOffsetsToGain(PamChannel* p)
{
    const int32_t g = p->scale.globalGain;
    for (int32_t grp = 0; grp < p->numGroups; ++grp)
        for (int32_t b = 0; b < p->maxSfb; ++b) {
            const int32_t i = grp * p->sfbPerGroup + b;
            const int32_t v = std::min(std::max(p->scale.sf[i], g - 155), g + 100);
            if (v != p->scale.sf[i]) {
                p->scale.sf[i] = v;
                p->scale.sfChanged[i] = 1;
            }
        }
}

void ClearSections(PamChannel* p, const PamState* pam)
{
    SectionData& s = p->scale.sections;
    s.blockType = p->blockType;
    s.sfbPerGroup = p->sfbPerGroup;
    s.maxSfb = 0;
    s.numGroups = p->numGroups;
    s.numSections = 0;
    s.sideBits = s.spectralBits = s.sfBits = s.isBits = 0;
    s.longSideInfo = pam->longSideInfoBits;
    s.shortSideInfo = pam->shortSideInfoBits;
}

// Quantises the channel at its gain and offsets and counts its bits.
int32_t QuantiseAndCount(QuantLoopState* s, int32_t c, bool limitSpread)
{
    PamChannel* p = s->pam->channels[c];
    LoopChannelState* l = s->loop[c];
    if (!HasCodedBands(p)) {
        ClearSections(p, s->pam);
        std::memset(s->signedSpectrum[c], 0, sizeof(int32_t) * kPamMaxLines);
        return 0;
    }
    ClampOffsetsToGain(p);
    if (limitSpread && l->rows > 0) {
        int32_t numbers[kPamMaxBands], changed[kPamMaxBands];
        for (int32_t r = 0; r < l->rows; ++r) {
            numbers[r] = l->bandList[r];
            l->working[r] = p->scale.sf[numbers[r]];
            changed[r] = 1;
        }
        LimitOffsetSpread(l->rows, l->working, changed, p, numbers, s->quality);
        for (int32_t r = 0; r < l->rows; ++r) {
            p->scale.sf[numbers[r]] = l->working[r];
            p->scale.sfChanged[numbers[r]] = 1;
        }
    }
    for (int32_t i = 0; i < kPamMaxBands; ++i)
        p->scale.sfChanged[i] = 1;
    ApplyChannelScaleFactors(p);
    QuantizeSpectrum(p->scale.globalGain, p->numLines, p->scaledPowSpec, p->quant);
    RestoreSigns(p->sign, p->quant, s->signedSpectrum[c], p->numLines);
    SectionData& sec = p->scale.sections;
    sec.longSideInfo = s->pam->longSideInfoBits;
    sec.shortSideInfo = s->pam->shortSideInfoBits;
    return CountChannelBits(s->signedSpectrum[c], p->scale.sf, p->scale.hasIntensity ? p->scale.isPosition : nullptr,
                            p->scale.isCodebookSel, p->blockType, p->numSfb, p->maxSfb, p->numGroups, p->bands,
                            &sec);
}

// Bitstream scale factors of neighbouring coded sections differ by at most
// 60: an offending band is moved within 60 of the last coded one, and,
// should that not settle, its lines are dropped.
int32_t SettleTransmittedDeltas(QuantLoopState* s, int32_t c, int32_t bits)
{
    PamChannel* p = s->pam->channels[c];
    if (!HasCodedBands(p))
        return bits;
    for (int32_t attempt = 0; attempt < 10; ++attempt) {
        const SectionData& sec = p->scale.sections;
        bool first = true, moved = false;
        int32_t last = 0;
        for (int32_t k = 0; k < std::min(sec.numSections, kPamMaxBands); ++k) {
            const SectionInfo& e = sec.entries[k];
            if (e.codebook == 0 || e.codebook > 11)
                continue;
            for (int32_t b = e.startBand; b < std::min(e.startBand + e.numBands, kPamMaxBands); ++b) {
                int32_t& v = p->scale.sf[b];
                if (!first && (v > last + 60 || v < last - 60)) {
                    if (attempt < 9) {
                        v = std::min(std::max(v, last - 60), last + 60);
                    } else {
                        const PamBandInfo& band = p->bands[b];
                        for (int32_t k2 = band.start; k2 < std::min(band.start + band.width, kPamMaxLines); ++k2)
                            p->powSpec[k2] = 0.0f;
                    }
                    moved = true;
                }
                first = false;
                last = v;
            }
        }
        if (!moved)
            return bits;
        bits = QuantiseAndCount(s, c, false);
    }
    return bits;
}

void FillView(QuantLoopState* s, int32_t c, const PsyOutChannel* o)
{
    const PamChannel* p = s->pam->channels[c];
    ChannelBitstreamView* v = s->views[c];
    const int32_t* q = s->signedSpectrum[c];
    v->globalGain = p->scale.globalGain;
    v->windowSequence = uint32_t(p->blockType);
    v->groupCount = uint32_t(p->numGroups);
    for (int32_t g = 0; g < 8; ++g)
        v->groupLengths[g] = uint8_t(g < p->numGroups ? p->groupLength[g] : 0);
    v->bandsPerGroup = uint32_t(p->sfbPerGroup);
    v->maxSfb = HasCodedBands(p) ? uint32_t(p->maxSfb) : 0u;
    const int32_t bands = std::min(p->numSfb, kPamMaxBands);
    for (int32_t i = 0; i < kPamMaxBands; ++i) {
        v->bandStart[i] = uint16_t(i < bands ? p->bands[i].start : 0);
        v->bandWidth[i] = uint16_t(i < bands ? p->bands[i].width : 0);
        v->scaleFactorOffsets[i] = int16_t(std::min(std::max(p->scale.sf[i], -32768), 32767));
        const int32_t position = p->scale.hasIntensity != 0 ? p->scale.isPosition[i] : kNoIntensityPosition;
        v->intensityPositions[i] = int16_t(position == kNoIntensityPosition ? 0 : std::min(std::max(position, -30), 30));
        v->bandFlags[i] = uint8_t(o != nullptr ? o->bandFlags[i] & 0xFF : 0);
    }
    for (int32_t k = 0; k < kPamMaxLines; ++k)
        v->spectrum[k] = int16_t(std::min(std::max(q[k], -kPamMaxQuant), kPamMaxQuant));
    const SectionData& sec = p->scale.sections;
    SectionRecord& r = v->sections;
    r.windowSequence = uint32_t(p->blockType);
    r.bandsPerGroup = uint32_t(p->sfbPerGroup);
    r.maxSfb = v->maxSfb;
    r.groupCount = uint32_t(p->numGroups);
    r.sectionCount = v->maxSfb == 0 ? 0u : uint32_t(std::min(sec.numSections, int32_t(kMaxCodedBands)));
    for (uint32_t k = 0; k < r.sectionCount; ++k) {
        r.sections[k].codebook = uint8_t(sec.entries[k].codebook);
        r.sections[k].firstBand = uint8_t(sec.entries[k].startBand);
        r.sections[k].bandCount = uint8_t(sec.entries[k].numBands);
    }
    std::memset(&v->tns, 0, sizeof(v->tns));
}

struct FrameLimits {
    int32_t maximum;
    int32_t minimum;
    int32_t roundLimit;
};

FrameLimits GetFrameLimits(const QuantLoopState* s, const BitEncoderState* b)
{
    FrameLimits f{};
    if (b->rateMode >= 1 && b->rateMode <= 3) {
        f.maximum = std::min(b->rate.nextMax, s->channelCount * 6144);
        f.minimum = std::max(b->rate.nextMin, 0);
        f.roundLimit = 8;
    } else {
        f.maximum = b->maxFrameBits;
        f.minimum = b->minFrameBits;
        f.roundLimit = 24;
    }
    f.maximum = std::min(f.maximum, b->rate.frameCap - b->sideBits);
    f.minimum = std::min(f.minimum, f.maximum);
    return f;
}

void PrepareFrame(QuantLoopState* s, PsyOutChannel* const* psyOut)
{
    PamState* pam = s->pam;
    for (int32_t c = 0; c < s->channelCount; ++c) {
        SetupPamChannel(pam->channels[c], psyOut[c], s->frameLength, s->quality);
        s->loop[c]->rows = GetCodedBandList(pam->channels[c], s->loop[c]->bandList);
    }
    EstimateScaleFactors(s->channelCount, pam->channels, s->quality);
    for (int32_t c = 0; c < s->channelCount; ++c) {
        PamChannel* p = pam->channels[c];
        ApplyChannelScaleFactors(p);
        StepGlobalGain(p, 0, pam->pow43);
        s->loop[c]->mayLower = 1;
        s->loop[c]->canRaiseBands = 1;
    }
}

// The rounds of gain steps over the listed channels until the total lies
// within the limits (or the round limits stop them).
int32_t RunGainRounds(QuantLoopState* s, const int32_t* list, int32_t count, FrameLimits lim, BitEncoderState* b,
                      bool storeFirstPass)
{
    bool firstPass = storeFirstPass, fits = false, tooMany = false, directionChanged = false, fineSteps = false;
    bool mayLowerGain = false;
    int32_t lowerCount = 0, raiseCount = 0, rounds = 0, total = 0;
    for (;;) {
        total = 0;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t c = list[k];
            s->channelBits[c] = SettleTransmittedDeltas(s, c, QuantiseAndCount(s, c, true));
            total = int32_t(std::min<int64_t>(int64_t(total) + s->channelBits[c], INT32_MAX));
        }
        ++s->passes;
        if (firstPass) {
            b->firstPassBits = total;
            firstPass = false;
        }
        bool done = false;
        if (total > lim.maximum) {
            if (fits)
                directionChanged = true;
            tooMany = true;
            fits = false;
            mayLowerGain = false;
            if (lowerCount > 0) {
                lowerCount = 0;
                directionChanged = false;
                fineSteps = true;
            }
        } else if (total >= lim.minimum) {
            fits = true;
            mayLowerGain = false;
            done = true;
        } else {
            if (tooMany)
                directionChanged = true;
            fits = true;
            tooMany = false;
            bool blocked = false;
            for (int32_t k = 0; k < count; ++k)
                if (s->loop[list[k]]->mayLower == 0 && s->loop[list[k]]->canRaiseBands == 0)
                    blocked = true;
            mayLowerGain = !blocked && raiseCount == 0;
            if (directionChanged && !blocked) {
                if (fineSteps) {
                    mayLowerGain = false;
                    done = true;
                } else {
                    fineSteps = true;
                }
            }
        }
        ++rounds;
        if (done || (rounds > lim.roundLimit && (fits || rounds > 60)))
            break;
        if (fits && !mayLowerGain)
            break;
        bool moved = false;
        if (fits) {
            ++lowerCount;
            for (int32_t k = 0; k < count; ++k) {
                const int32_t c = list[k];
                PamChannel* p = s->pam->channels[c];
                LoopChannelState* l = s->loop[c];
                if (!HasCodedBands(p))
                    continue;
                int32_t step = fineSteps ? 1 : (Trunc(1.3 * total) < lim.minimum ? 6 : 2);
                if (step >= l->headroom) {
                    step = std::max(l->headroom, 0);
                    l->mayLower = 0;
                }
                if (step > 0) {
                    p->scale.globalGain -= step;
                    l->headroom -= step;
                    moved = true;
                } else {
                    l->canRaiseBands = uint8_t(RefineBandOffsets(p, 4, 0));
                    moved = true;
                }
            }
        } else {
            ++raiseCount;
            for (int32_t k = 0; k < count; ++k) {
                const int32_t c = list[k];
                PamChannel* p = s->pam->channels[c];
                LoopChannelState* l = s->loop[c];
                if (!HasCodedBands(p))
                    continue;
                const int32_t step = fineSteps ? 1 : (total <= Trunc(1.3 * lim.maximum) ? 2 : 5);
                const int32_t room = 155 - p->scale.globalGain;
                const int32_t applied = std::min(step, std::max(room, 0));
                if (applied > 0) {
                    p->scale.globalGain += applied;
                    l->headroom += applied;
                    l->mayLower = 1;
                    moved = true;
                }
            }
        }
        if (s->gainStepCount < 64)
            s->gainSteps[s->gainStepCount++] = fits ? -1 : 1;
        if (!moved)
            break;
    }
    s->rounds += rounds;
    return total;
}

// Groups whose channels together take more than 5529 bits a channel are
// coded again alone within that limit, each group once, by the search given.
template <typename Search> void RecodeHeavyGroups(QuantLoopState* s, int32_t roundLimit, Search search)
{
    bool recoded[8] = {};
    for (int32_t pass = 0; pass < s->groupCount; ++pass) {
        int32_t chosen = -1, list[8], count = 0;
        for (int32_t g = 0; g < s->groupCount && chosen < 0; ++g) {
            if (recoded[g])
                continue;
            int64_t bits = 0;
            count = 0;
            for (int32_t c = 0; c < s->channelCount; ++c)
                if (s->groupOfChannel[c] == s->groups[g]) {
                    bits += s->channelBits[c];
                    list[count++] = c;
                }
            if (count > 0 && bits > int64_t(kGroupBitsPerChannel) * count)
                chosen = g;
        }
        if (chosen < 0)
            return;
        recoded[chosen] = true;
        FrameLimits lim;
        lim.maximum = kGroupBitsPerChannel * count;
        lim.minimum = Trunc(0.75 * lim.maximum);
        lim.roundLimit = roundLimit;
        search(list, count, lim);
    }
}

void FinishFrame(QuantLoopState* s, PsyOutChannel* const* psyOut, BitEncoderState* b)
{
    int64_t total = 0;
    for (int32_t c = 0; c < s->channelCount; ++c) {
        PamChannel* p = s->pam->channels[c];
        if (HasCodedBands(p))
            NormalizeScaleFactors(&p->scale.sections, p->scale.sf, &p->scale.globalGain);
        p->scale.globalGain = std::min(std::max(p->scale.globalGain, -100), 155);
        p->scale.lastGain = p->scale.globalGain;
        FillView(s, c, psyOut[c]);
        total += s->channelBits[c];
    }
    if (b != nullptr)
        b->loopBits = int32_t(std::min<int64_t>(total, INT32_MAX));
    s->frameReady = 1;
}

} // namespace

int32_t GetCodedBandList(const PamChannel* p, uint8_t* list)
{
    int32_t n = 0;
    const int32_t groups = std::min(std::max(p->numGroups, 0), 8);
    for (int32_t g = 0; g < groups; ++g)
        for (int32_t b = 0; b < p->maxSfb; ++b) {
            const int32_t i = g * p->sfbPerGroup + b;
            if (i < 0 || i >= kPamMaxBands)
                continue;
            if (p->hasSkippedBands != 0 && p->bandFlags != nullptr && (p->bandFlags[i] & kIntensityFlag) != 0)
                continue;
            list[n++] = uint8_t(i);
        }
    return n;
}

ErrorRecord* CreateQuantLoop(QuantLoopState** out, PsyOutChannel* const* psyOut, const ElementConfig* config,
                             int32_t frameLength, int32_t quality, int32_t vectorFlag)
{
    *out = nullptr;
    if (psyOut == nullptr || config == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "invalid procedure parameters");
    if (config->channelCount > 8 || config->channelCount < 0)
        return CreateError(kSource, __LINE__, nullptr, "number of channels too large");
    QuantLoopState* s = static_cast<QuantLoopState*>(AllocZeroedAligned(1, sizeof(QuantLoopState)));
    if (s == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "out of memory");
    s->channelCount = config->channelCount;
    s->quality = quality;
    s->frameLength = std::min(frameLength, kPamMaxLines);
    s->vectorFlag = vectorFlag;
    ErrorRecord* e = nullptr;
    s->pam = static_cast<PamState*>(PamAlloc(sizeof(PamState), &e));
    if (s->pam == nullptr)
        goto fail;
    s->pam->numChannels = s->channelCount;
    s->pam->frameLength = s->frameLength;
    s->pam->quality = quality;
    for (int32_t q = 0; q <= kPamMaxQuant; ++q)
        s->pam->pow43[q] = std::pow(float(q), 1.3333334f);
    BuildChannelGroups(config, &s->groupCount, s->groups, s->groupOfChannel, s->paired);
    for (int32_t c = 0; c < s->channelCount; ++c) {
        const int32_t word = 0;
        for (auto& buffer : s->pam->scratch)
            if ((buffer[c] = static_cast<float*>(PamAlloc(sizeof(float) * kPamMaxLines, &e))) == nullptr)
                goto fail;
        s->pam->channels[c] = CreatePamChannel(&word);
        s->loop[c] = static_cast<LoopChannelState*>(AllocZeroedAligned(1, sizeof(LoopChannelState)));
        s->signedSpectrum[c] = static_cast<int32_t*>(AllocZeroedAligned(kPamMaxLines, sizeof(int32_t)));
        s->views[c] = static_cast<ChannelBitstreamView*>(AllocZeroedAligned(1, sizeof(ChannelBitstreamView)));
        if (s->pam->channels[c] == nullptr || s->loop[c] == nullptr || s->signedSpectrum[c] == nullptr ||
            s->views[c] == nullptr) {
            e = CreateError(kSource, __LINE__, nullptr, "out of memory");
            goto fail;
        }
        s->pam->scaleRecords[c] = &s->pam->channels[c]->scale;
    }
    if ((e = InitPamTables(s->pam)) != nullptr)
        goto fail;
    *out = s;
    return nullptr;
fail:
    DeleteQuantLoop(s);
    return e;
}

void DeleteQuantLoop(QuantLoopState* s)
{
    if (s == nullptr)
        return;
    if (s->pam != nullptr) {
        FreePamTables(s->pam);
        for (int32_t c = 0; c < kPamMaxChannels; ++c) {
            for (auto& buffer : s->pam->scratch)
                FreeAligned(buffer[c]);
            DeletePamChannel(s->pam->channels[c]);
        }
        FreeAligned(s->pam);
    }
    for (int32_t c = 0; c < 8; ++c) {
        FreeAligned(s->loop[c]);
        FreeAligned(s->signedSpectrum[c]);
        FreeAligned(s->views[c]);
    }
    FreeAligned(s);
}

int32_t SumLoopBits(const QuantLoopState* s)
{
    int64_t total = 0;
    for (int32_t c = 0; c < s->channelCount; ++c)
        total += s->channelBits[c];
    return int32_t(std::min<int64_t>(total, INT32_MAX));
}

ErrorRecord* RunFastQuantLoop(QuantLoopState* s, PsyOutChannel* const* psyOut, BitEncoderState* b)
{
    if (s == nullptr || psyOut == nullptr || b == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "invalid procedure parameters");
    s->frameReady = 0;
    s->passes = s->rounds = s->gainStepCount = 0;
    PrepareFrame(s, psyOut);
    int32_t list[8];
    for (int32_t c = 0; c < s->channelCount; ++c) {
        list[c] = c;
        PamChannel* p = s->pam->channels[c];
        LoopChannelState* l = s->loop[c];
        p->scale.globalGain -= 2;
        l->headroom = 0;
        if (HasCodedBands(p)) {
            l->headroom = GainHeadroom(p);
            if (l->headroom < 1) {
                p->scale.globalGain -= l->headroom;
                l->headroom = 0;
                l->mayLower = 0;
            }
        }
        s->channelBits[c] = 0;
    }
    bool content = false;
    for (int32_t c = 0; c < s->channelCount; ++c)
        content = content || HasCodedBands(s->pam->channels[c]);
    if (content) {
        const FrameLimits lim = GetFrameLimits(s, b);
        RunGainRounds(s, list, s->channelCount, lim, b, true);
        RecodeHeavyGroups(s, lim.roundLimit, [&](const int32_t* members, int32_t n, FrameLimits limits) {
            RunGainRounds(s, members, n, limits, b, false);
        });
    } else {
        for (int32_t c = 0; c < s->channelCount; ++c)
            QuantiseAndCount(s, c, false);
        b->firstPassBits = 0;
    }
    FinishFrame(s, psyOut, b);
    return nullptr;
}


namespace {

constexpr int32_t kCostStart = 0x30000000;
constexpr int32_t kUnencodableDelta = 100000;

// Rounds half up (toward zero below -100000). Levels of samples far past
// full scale give costs beyond any path's: they are held within 2^26, so
// that the path sums they enter stay within 32 bits.
inline int32_t RoundCost(float x)
{
    constexpr double kBound = double(1 << 26);
    const double rounded = std::trunc(double(x) + 100000.5) - 100000.0;
    return Trunc(std::max(-kBound, std::min(kBound, rounded)));
}

// Length of the scale factor code for a difference d; differences the code
// cannot carry cost far more than any path that avoids them.
inline int32_t DeltaLength(const int32_t* table, int64_t d)
{
    return d < -60 || d > 60 ? kUnencodableDelta : table[kScaleFactorLengthOffset + int32_t(d) + 60];
}

} // namespace

int32_t SearchScaleFactorPath(CandidateRow* rows, int32_t rowCount, const int32_t* s, int32_t n, float lambda)
{
    if (rowCount <= 0 || n <= 0)
        return 0;
    n = std::min(n, kLoopCandidateSlots);
    const int32_t* table = GetHuffmanBitTable();
    int32_t cost[kLoopCandidateSlots], next[kLoopCandidateSlots];
    for (int32_t k = 0; k < n; ++k) {
        cost[k] = (rows[0].bits[k] - rows[0].bits[0]) - RoundCost((rows[0].level[0] - rows[0].level[k]) * lambda);
        rows[0].back[k] = 0;
    }
    for (int32_t r = 1; r < rowCount; ++r) {
        CandidateRow& row = rows[r];
        for (int32_t k = 0; k < n; ++k) {
            int32_t best = kCostStart, at = 0;
            for (int32_t j = 0; j < n; ++j) {
                const int32_t v = cost[j] + DeltaLength(table, int64_t(s[r - 1]) + j - (int64_t(s[r]) + k));
                if (v < best) {
                    best = v;
                    at = j;
                }
            }
            row.back[k] = uint8_t(at);
            next[k] = best - RoundCost((row.level[0] - row.level[k]) * lambda) + (row.bits[k] - row.bits[0]);
        }
        std::memcpy(cost, next, sizeof(int32_t) * size_t(n));
    }
    int32_t end = 0;
    for (int32_t k = 1; k < n; ++k)
        if (cost[k] < cost[end])
            end = k;
    return end;
}

int32_t SearchScaleFactorPathVector(CandidateRow* rows, int32_t rowCount, const int32_t* s, int32_t n,
                                    float lambda)
{
    if (rowCount <= 0 || n <= 0)
        return 0;
    n = std::min(n, kLoopCandidateSlots);
    const int32_t* table = GetHuffmanBitTable();
    constexpr int32_t N = kLoopCandidateSlots;
    // Twelve slots throughout; the unused ones hold a tiny level and a cost
    // that never wins.
    const float tiny = 1.0f / 2147483648.0f;
    auto level = [&](const CandidateRow& row, int32_t k) { return k < n ? row.level[k] : tiny; };
    int32_t cost[N], next[N];
    for (int32_t k = 0; k < N; ++k)
        cost[k] = k < n ? (rows[0].bits[k] - rows[0].bits[0]) -
                              RoundCost((level(rows[0], 0) - level(rows[0], k)) * lambda)
                        : kCostStart;
    for (int32_t k = 0; k < n; ++k)
        rows[0].back[k] = 0;
    for (int32_t r = 1; r < rowCount; ++r) {
        CandidateRow& row = rows[r];
        // The code lengths of every difference this row's transitions take,
        // (s[r - 1] + j) - (s[r] + k) at index j - k + N - 1.
        int32_t deltaBits[2 * N - 1];
        const int64_t d0 = int64_t(s[r - 1]) - int64_t(s[r]) - (N - 1);
        for (int32_t t = 0; t < 2 * N - 1; ++t)
            deltaBits[t] = DeltaLength(table, d0 + t);
        for (int32_t k = 0; k < N; ++k) {
            if (k >= n) {
                next[k] = kCostStart;
                continue;
            }
            int32_t sums[N];
            for (int32_t j = 0; j < N; ++j)
                sums[j] = j < n ? cost[j] + deltaBits[j - k + N - 1] : kCostStart;
            int32_t best = kCostStart;
            for (int32_t j = 0; j < N; ++j)
                best = std::min(best, sums[j]);
            // The lowest slot holding the minimum (a mask of equal slots).
            uint32_t mask = 0;
            for (int32_t j = 0; j < N; ++j)
                mask |= (sums[j] == best ? 1u : 0u) << j;
            const int32_t at = best < kCostStart && mask != 0 ? __builtin_ctz(mask) : 0;
            row.back[k] = uint8_t(at);
            next[k] = best - RoundCost((level(row, 0) - level(row, k)) * lambda) + (row.bits[k] - row.bits[0]);
        }
        std::memcpy(cost, next, sizeof(cost));
    }
    int32_t best = cost[0];
    for (int32_t k = 1; k < n; ++k)
        best = std::min(best, cost[k]);
    for (int32_t k = 0; k < n; ++k)
        if (cost[k] == best)
            return k;
    return 0;
}

namespace {

// Quantises the coded bands at gain g with the channel's present offsets and
// stores, per band, its level (noise against threshold in dB) and the bits of
// its best codebook.
void EvaluateCandidateGain(QuantLoopState* s, int32_t c, int32_t g, float* levels, int32_t* bits)
{
    PamChannel* p = s->pam->channels[c];
    const int32_t saved = p->scale.globalGain;
    p->scale.globalGain = g;
    QuantizeSpectrum(g, p->numLines, p->scaledPowSpec, p->quant);
    CalcChannelNoise(p, s->pam->pow43);
    p->scale.globalGain = saved;
    const int32_t* table = GetHuffmanBitTable();
    int32_t values[kPamMaxLines];
    for (int32_t i = 0; i < kPamMaxBands; ++i) {
        levels[i] = 0.0f;
        bits[i] = 1000;
    }
    const LoopChannelState* l = s->loop[c];
    for (int32_t r = 0; r < l->rows; ++r) {
        const int32_t b = l->bandList[r];
        const PamBandInfo& band = p->bands[b];
        const int32_t start = std::min(std::max(band.start, 0), kPamMaxLines);
        const int32_t width = std::min(std::max(band.width, 0), kPamMaxLines - start);
        int32_t m = 0;
        for (int32_t k = 0; k < width; ++k) {
            values[k] = int32_t(p->sign[start + k]) * int32_t(p->quant[start + k]);
            m = std::max(m, int32_t(p->quant[start + k]));
        }
        int32_t count = 0, codebook = 0;
        if (m == 0) {
            count = 0;
        } else {
            count = kInvalidCodebookBits;
            FindBestCodebookSigned(table, values, width, m, &count, &codebook);
        }
        bits[b] = count;
        const float noise = std::max(p->bandNoise[b], 1e-10f);
        levels[b] = FastDb(&noise);
    }
}

void StoreCandidate(QuantLoopState* s, int32_t c, float weight, int32_t k, const float* levels, const int32_t* bits)
{
    LoopChannelState* l = s->loop[c];
    for (int32_t r = 0; r < l->rows; ++r) {
        const int32_t b = l->bandList[r];
        float v = levels[b] * weight;
        if (levels[b] < 0.0f)
            v = v / (1.0f - v);
        l->table[r].level[k] = v;
        l->table[r].bits[k] = bits[b];
    }
}

void MoveCandidate(LoopChannelState* l, int32_t from, int32_t to)
{
    for (int32_t r = 0; r < l->rows; ++r) {
        l->table[r].level[to] = l->table[r].level[from];
        l->table[r].bits[to] = l->table[r].bits[from];
    }
}

void EvaluateAndStore(QuantLoopState* s, int32_t c, float weight, int32_t k)
{
    float levels[kPamMaxBands];
    int32_t bits[kPamMaxBands];
    EvaluateCandidateGain(s, c, s->pam->channels[c]->scale.globalGain - k, levels, bits);
    StoreCandidate(s, c, weight, k, levels, bits);
}

void EvaluateAll(QuantLoopState* s, int32_t c, float weight)
{
    ApplyChannelScaleFactors(s->pam->channels[c]);
    for (int32_t k = 0; k < s->loop[c]->candidates; ++k)
        EvaluateAndStore(s, c, weight, k);
}

// Zero bands (their candidate codes no bits) take the offsets of their
// neighbours within their ceilings, so that they cost no scale factor bits
// when they do code lines later.
void FixZeroBandScaleFactors(QuantLoopState* s, int32_t c, int32_t* offsets)
{
    const PamChannel* p = s->pam->channels[c];
    const LoopChannelState* l = s->loop[c];
    auto isZero = [&](int32_t r) { return l->table[r].bits[std::min<int32_t>(l->chosen[r], 9)] == 0; };
    auto ceiling = [&](int32_t r) {
        return ZeroBandOffset(&p->scale, &p->bands[l->bandList[r]], 1, s->quality);
    };
    int32_t first = -1;
    for (int32_t r = 0; r < l->rows && first < 0; ++r)
        if (!isZero(r))
            first = r;
    if (first < 0)
        return;
    int32_t running = offsets[first];
    for (int32_t r = first - 1; r >= 0; --r) {
        const int32_t v = std::min(ceiling(r), running);
        if (v > offsets[r])
            offsets[r] = v;
        running = offsets[r];
    }
    for (int32_t r = 1; r < l->rows; ++r) {
        if (!isZero(r))
            continue;
        const int32_t v = std::min(ceiling(r), offsets[r - 1]);
        if (v > offsets[r])
            offsets[r] = v;
    }
}

struct LagrangeFlags {
    bool firstPass = true, estimate = true, lastPassExact = true, fits = false, tooMany = false;
    bool directionChanged = false, mayLowerGain = false, finalRound = false, fineSteps = false;
    bool reusePath = false, mostlyZero = true, blocked = false;
    int32_t lowerCount = 0, raiseCount = 0, stall = 0, previous = 0, rounds = 0;
};

// One pass over the listed channels: the path of each, then either the
// estimate of its bits from the table or the exact count.
int32_t LagrangePass(QuantLoopState* s, const int32_t* list, int32_t count, float lambda, LagrangeFlags& f)
{
    f.mostlyZero = true;
    int64_t total = 0;
    const bool estimation = f.estimate && !f.firstPass;
    const int32_t* table = GetHuffmanBitTable();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t c = list[i];
        PamChannel* p = s->pam->channels[c];
        LoopChannelState* l = s->loop[c];
        if (!HasCodedBands(p) || l->rows == 0) {
            s->channelBits[c] = QuantiseAndCount(s, c, false);
            l->haveExact = 0;
            continue;
        }
        for (int32_t r = 0; r < l->rows; ++r)
            l->working[r] = p->scale.sf[l->bandList[r]];
        int32_t end = l->chosen[l->rows - 1];
        if (!f.reusePath)
            end = s->vectorFlag != 0
                      ? SearchScaleFactorPathVector(l->table, l->rows, l->working, l->candidates, lambda)
                      : SearchScaleFactorPath(l->table, l->rows, l->working, l->candidates, lambda);
        // The path back from the end candidate.
        int32_t k = end;
        int32_t zeroPicks = 0;
        for (int32_t r = l->rows - 1; r >= 0; --r) {
            const int32_t pick = std::min(k, 9);
            l->chosen[r] = uint8_t(pick);
            zeroPicks += pick == 0 ? 1 : 0;
            k = l->table[r].back[std::min(k, kLoopCandidateSlots - 1)];
        }
        if (float(zeroPicks) <= 0.7f * float(l->rows))
            f.mostlyZero = false;
        if (estimation) {
            int64_t bits = 0;
            int32_t nextOffset = 0;
            for (int32_t r = l->rows - 1; r >= 0; --r) {
                int32_t o = l->working[r] + l->chosen[r];
                if (r < l->rows - 1)
                    o = std::min(std::max(o, nextOffset - 60), nextOffset + 60);
                bits += l->table[r].bits[l->chosen[r]];
                if (r < l->rows - 1)
                    bits += DeltaLength(table, int64_t(o) - nextOffset);
                nextOffset = o;
            }
            s->channelBits[c] = Trunc(1.07 * double(bits));
            f.lastPassExact = false;
        } else {
            int32_t offsets[kPamMaxBands];
            for (int32_t r = 0; r < l->rows; ++r)
                offsets[r] = l->working[r] + l->chosen[r];
            FixZeroBandScaleFactors(s, c, offsets);
            // Counted at the path's offsets; the table's base offsets stay.
            int32_t base[kPamMaxBands];
            std::memcpy(base, p->scale.sf, sizeof(base));
            for (int32_t r = 0; r < l->rows; ++r)
                p->scale.sf[l->bandList[r]] = offsets[r];
            s->channelBits[c] = SettleTransmittedDeltas(s, c, QuantiseAndCount(s, c, true));
            std::memcpy(l->exactSf, p->scale.sf, sizeof(l->exactSf));
            l->exactGain = p->scale.globalGain;
            l->haveExact = 1;
            std::memcpy(p->scale.sf, base, sizeof(base));
            for (int32_t b = 0; b < kPamMaxBands; ++b)
                p->scale.sfChanged[b] = 1;
            ApplyChannelScaleFactors(p);
            f.lastPassExact = true;
        }
        total += s->channelBits[c];
    }
    ++s->passes;
    return int32_t(std::min<int64_t>(total, INT32_MAX));
}

void LowerGain(QuantLoopState* s, const int32_t* list, int32_t count, float weight, LagrangeFlags& f)
{
    if (!f.finalRound)
        f.estimate = true;
    ++f.lowerCount;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t c = list[i];
        PamChannel* p = s->pam->channels[c];
        LoopChannelState* l = s->loop[c];
        if (!HasCodedBands(p) || l->rows == 0)
            continue;
        int32_t step = f.fineSteps ? 1 : 6;
        if (l->headroom <= l->candidates + step) {
            l->mayLower = 0;
            step = l->headroom - l->candidates;
        }
        step = std::max(0, std::min(step, p->scale.globalGain + 100));
        l->headroom = l->headroom > l->candidates + step ? l->headroom - step : l->candidates;
        p->scale.globalGain -= step;
        if (step > 0) {
            for (int32_t k = 0; k < l->candidates - step; ++k)
                MoveCandidate(l, step + k, k);
            for (int32_t k = std::max(l->candidates - step, 0); k < l->candidates; ++k)
                EvaluateAndStore(s, c, weight, k);
        } else {
            l->canRaiseBands = uint8_t(RefineBandOffsets(p, 4, l->headroom));
            ApplyChannelScaleFactors(p);
            StepGlobalGain(p, 0, s->pam->pow43);
            EvaluateAll(s, c, weight);
        }
    }
}

void RaiseGain(QuantLoopState* s, const int32_t* list, int32_t count, float weight, int32_t total,
               int32_t maximum, LagrangeFlags& f)
{
    if (!f.finalRound)
        f.estimate = true;
    ++f.raiseCount;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t c = list[i];
        PamChannel* p = s->pam->channels[c];
        LoopChannelState* l = s->loop[c];
        if (!HasCodedBands(p) || l->rows == 0)
            continue;
        int32_t step = f.fineSteps ? std::min(l->candidates, 1)
                                   : (total > Trunc(1.3 * maximum) ? Trunc(l->candidates * 0.5)
                                                                    : Trunc(l->candidates * 0.3));
        if (l->candidates >= 1)
            step = std::max(step, 1);
        step = std::max(0, std::min(step, 155 - p->scale.globalGain));
        if (step == 0)
            continue;
        p->scale.globalGain += step;
        l->headroom += step;
        if (l->headroom > 10) {
            l->headroom = 10;
            l->candidates = 10;
            l->mayLower = 1;
        } else {
            l->candidates = std::max(l->headroom, 1);
            l->mayLower = 0;
        }
        for (int32_t k = l->candidates - 1; k >= step; --k)
            MoveCandidate(l, k - step, k);
        for (int32_t k = std::min(step, l->candidates) - 1; k >= 0; --k)
            EvaluateAndStore(s, c, weight, k);
    }
}

bool AnyGainMovable(const QuantLoopState* s, const int32_t* list, int32_t count, bool raising)
{
    for (int32_t i = 0; i < count; ++i) {
        const PamChannel* p = s->pam->channels[list[i]];
        if (!HasCodedBands(p))
            continue;
        if (raising ? p->scale.globalGain < 155 : true)
            return true;
    }
    return false;
}

// The rounds of the multiplier search over the listed channels.
void RunLagrangeRounds(QuantLoopState* s, const int32_t* list, int32_t count, FrameLimits lim, float lambda0,
                       float weight, BitEncoderState* b, bool storeFirstPass)
{
    LagrangeFlags f;
    f.firstPass = storeFirstPass;
    int32_t lastAdjusted = list[0];
    constexpr int32_t kPassLimit = 600;
    for (bool roundsDone = false; !roundsDone;) {
        float step = 0.4f, lambda = lambda0;
        int32_t stepCounter = 0, total = 0;
        bool frameDone = false;
        for (;;) {
            const bool reused = f.reusePath;
            total = LagrangePass(s, list, count, lambda, f);
            const bool exact = f.lastPassExact;
            if (f.firstPass && storeFirstPass)
                b->firstPassBits = total;
            if (Trunc(1.02 * f.previous) > total && Trunc(1.02 * total) > f.previous && !reused)
                ++f.stall;
            else
                f.stall = 0;
            f.previous = total;
            f.reusePath = false;
            bool another = false;
            if (total > lim.maximum) {
                if (f.fits)
                    f.directionChanged = true;
                f.tooMany = true;
                f.fits = false;
                f.mayLowerGain = false;
                if (f.mostlyZero || f.stall > 0 || total > Trunc(1.3 * lim.maximum) || f.fineSteps)
                    stepCounter = 49;
                if (f.lowerCount > 0 && !f.finalRound) {
                    f.lowerCount = 0;
                    f.fineSteps = f.finalRound = true;
                    f.estimate = f.firstPass = f.directionChanged = f.fits = false;
                } else if (stepCounter < 49) {
                    if (step < 0.6f && f.directionChanged)
                        step = std::sqrt(step);
                    lambda *= step;
                    ++stepCounter;
                    another = true;
                }
            } else if (total >= lim.minimum) {
                if (exact) {
                    f.fits = true;
                    f.mayLowerGain = false;
                    frameDone = true;
                } else {
                    f.estimate = false;
                    f.reusePath = true;
                    stepCounter = 30;
                    another = true;
                }
            } else {
                if (f.tooMany)
                    f.directionChanged = true;
                f.fits = true;
                f.blocked = false;
                for (int32_t i = 0; i < count; ++i)
                    if (s->loop[list[i]]->mayLower == 0 && s->loop[list[i]]->canRaiseBands == 0)
                        f.blocked = true;
                if (!f.blocked && f.raiseCount == 0)
                    f.mayLowerGain = true;
                if (!f.blocked && f.raiseCount > 0 && !f.finalRound) {
                    f.raiseCount = 0;
                    stepCounter = 49;
                    f.fineSteps = f.finalRound = f.tooMany = true;
                    f.estimate = f.directionChanged = f.fits = false;
                }
                if (f.stall < 2 && Trunc(1.5 * total) >= lim.minimum && !f.fineSteps && stepCounter < 49) {
                    if (step < 0.6f && f.directionChanged)
                        step = std::sqrt(step);
                    lambda /= step;
                    ++stepCounter;
                    another = true;
                } else if (f.stall > 2) {
                    f.estimate = f.firstPass = false;
                    f.finalRound = true;
                }
            }
            f.firstPass = false;
            if (!another || s->passes > kPassLimit)
                break;
        }
        if (frameDone || s->passes > kPassLimit)
            break;
        ++f.rounds;
        const PamChannel* last = s->pam->channels[lastAdjusted];
        if (f.rounds > lim.roundLimit || last->scale.globalGain >= s->loop[lastAdjusted]->frameStartGain + 25) {
            if ((f.fits && f.lastPassExact) || f.rounds > 60)
                break;
            f.estimate = false;
            f.finalRound = true;
        }
        if (f.fits && !f.mayLowerGain) {
            roundsDone = true;
        } else if (f.fits) {
            LowerGain(s, list, count, weight, f);
        } else {
            if (!AnyGainMovable(s, list, count, true))
                break;
            RaiseGain(s, list, count, weight, total, lim.maximum, f);
        }
        if (s->gainStepCount < 64)
            s->gainSteps[s->gainStepCount++] = f.fits ? -1 : 1;
        lastAdjusted = list[count - 1];
    }
    s->rounds += f.rounds;
    // The frame is left with an exact count of every listed channel.
    bool missing = false;
    for (int32_t i = 0; i < count; ++i)
        missing = missing || (HasCodedBands(s->pam->channels[list[i]]) && s->loop[list[i]]->haveExact == 0);
    if (missing || !f.lastPassExact) {
        f.estimate = false;
        f.firstPass = false;
        f.reusePath = true;
        LagrangePass(s, list, count, lambda0, f);
    }
}

void SetUpCandidates(QuantLoopState* s, int32_t c, float weight)
{
    PamChannel* p = s->pam->channels[c];
    LoopChannelState* l = s->loop[c];
    l->haveExact = 0;
    l->candidates = kLoopCandidates;
    l->frameStartGain = p->scale.globalGain;
    if (!HasCodedBands(p) || l->rows == 0)
        return;
    l->headroom = GainHeadroom(p);
    if (l->headroom < 11) {
        p->scale.globalGain += 10 - l->headroom;
        l->headroom = 10;
        l->mayLower = 0;
    }
    p->scale.globalGain = std::min(p->scale.globalGain, 155);
    std::memset(l->chosen, 0, sizeof(l->chosen));
    EvaluateAll(s, c, weight);
}

} // namespace

ErrorRecord* RunQuantLoop(QuantLoopState* s, PsyOutChannel* const* psyOut, float initialMultiplier,
                          float levelWeight, BitEncoderState* b)
{
    if (s == nullptr || psyOut == nullptr || b == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "invalid procedure parameters");
    s->frameReady = 0;
    s->passes = s->rounds = s->gainStepCount = 0;
    PrepareFrame(s, psyOut);
    int32_t list[8];
    bool content = false;
    for (int32_t c = 0; c < s->channelCount; ++c) {
        list[c] = c;
        s->channelBits[c] = 0;
        SetUpCandidates(s, c, levelWeight);
        content = content || (HasCodedBands(s->pam->channels[c]) && s->loop[c]->rows > 0);
    }
    if (!content) {
        for (int32_t c = 0; c < s->channelCount; ++c)
            QuantiseAndCount(s, c, false);
        b->firstPassBits = 0;
        FinishFrame(s, psyOut, b);
        return nullptr;
    }
    RunLagrangeRounds(s, list, s->channelCount, GetFrameLimits(s, b), initialMultiplier, levelWeight, b, true);
    // Channel groups over their limit are searched again alone.
    RecodeHeavyGroups(s, GetFrameLimits(s, b).roundLimit, [&](const int32_t* members, int32_t n, FrameLimits lim) {
        RunLagrangeRounds(s, members, n, lim, initialMultiplier, levelWeight, b, false);
    });
    // The exact passes' offsets and gains become the channels'.
    for (int32_t c = 0; c < s->channelCount; ++c) {
        PamChannel* p = s->pam->channels[c];
        LoopChannelState* l = s->loop[c];
        if (HasCodedBands(p) && l->haveExact != 0) {
            std::memcpy(p->scale.sf, l->exactSf, sizeof(l->exactSf));
            p->scale.globalGain = l->exactGain;
            s->channelBits[c] = SettleTransmittedDeltas(s, c, QuantiseAndCount(s, c, false));
        }
    }
    FinishFrame(s, psyOut, b);
    return nullptr;
}
