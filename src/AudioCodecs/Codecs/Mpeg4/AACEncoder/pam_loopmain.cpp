// The quantisation and rate loop.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_loopmain.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_enc.h"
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
        v->intensityPositions[i] = 0;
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
// coded again alone within that limit.
void RecodeHeavyGroups(QuantLoopState* s, BitEncoderState* b)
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
        lim.roundLimit = 24;
        RunGainRounds(s, list, count, lim, b, false);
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
        RunGainRounds(s, list, s->channelCount, GetFrameLimits(s, b), b, true);
        RecodeHeavyGroups(s, b);
    } else {
        for (int32_t c = 0; c < s->channelCount; ++c)
            QuantiseAndCount(s, c, false);
        b->firstPassBits = 0;
    }
    FinishFrame(s, psyOut, b);
    return nullptr;
}

ErrorRecord* RunQuantLoop(QuantLoopState* s, PsyOutChannel* const* psyOut, float initialMultiplier,
                          float levelWeight, BitEncoderState* b)
{
    (void)initialMultiplier;
    (void)levelWeight;
    return RunFastQuantLoop(s, psyOut, b);
}
