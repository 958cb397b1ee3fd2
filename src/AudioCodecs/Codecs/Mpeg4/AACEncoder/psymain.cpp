// The psychoacoustic main module.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psymain.h"
#include "AudioCodecs/Codecs/AACDecoder/Filterbank/MDCTFilterbank.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/aux_func.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/cod_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/intensity.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ms_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ms_stereo.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_block.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyout.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/scaling.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_compute.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/tns_enc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr const char* kSource = "psymain";
constexpr int32_t kShortWindows = 8;
// The smallest allowed noise a band's entropy is measured against.
constexpr float kEntropyFloor = 1e-3f;

float* AllocFloats(size_t n) { return static_cast<float*>(AllocZeroedAligned(n, sizeof(float))); }

void Scale(float* x, int32_t n, float g)
{
    for (int32_t i = 0; i < n; ++i)
        x[i] *= g;
}

bool HasSinePart(const PsyChannel* c) { return c->spectrum[1] != c->spectrum[0]; }

// The channel's main transform of its time signal (in spectrum[0]).
void MainTransform(PsyMainState* s, int32_t c, int32_t sequence)
{
    PsyChannel* p = s->psyChannels[c];
    float* x = p->spectrum[0];
    const int32_t n = s->frameLength;
    if (HasSinePart(p)) {
        s->filterbank->Transform(uint32_t(c), s->windowShape[c], uint32_t(sequence), x, p->spectrum[1]);
        Scale(p->spectrum[1], n, 0.5f);
    } else {
        s->filterbank->TransformInPlace(uint32_t(c), s->windowShape[c], uint32_t(sequence), x);
    }
    Scale(x, n, 0.5f);
}

// Eight short windows of the channel's time signal, leaving the filterbank's
// state of the channel as it was (but for its previous shape).
void ShortAnalysis(PsyMainState* s, int32_t c, const float* time, float* out, float* sineOut)
{
    const int32_t n = s->frameLength;
    std::vector<uint8_t> state(s->filterbankStateBytes);
    uint32_t size = s->filterbankStateBytes;
    s->filterbank->GetChannelState(uint32_t(c), state.data(), &size);
    std::memcpy(out, time, sizeof(float) * size_t(n));
    if (sineOut != nullptr) {
        s->filterbank->Transform(uint32_t(c), s->windowShape[c], 2, out, sineOut);
        Scale(sineOut, n, 0.5f);
    } else {
        s->filterbank->TransformInPlace(uint32_t(c), s->windowShape[c], 2, out);
    }
    Scale(out, n, 0.5f);
    s->filterbank->SetChannelState(uint32_t(c), state.data(), size);
    s->filterbank->SetChannelFlag(uint32_t(c), uint8_t(s->windowShape[c]));
}

void LineEnergies(const float* x, const float* sine, float* e, int32_t n)
{
    if (sine == nullptr) {
        for (int32_t i = 0; i < n; ++i)
            e[i] = 2.0f * x[i] * x[i];
    } else {
        StridedPowerSpectrum(x, sine, 1, e, 1, n);
    }
}

ErrorRecord* Traced(ErrorRecord* e) { return AppendErrorTrace(kSource, __LINE__, nullptr, e); }

} // namespace

void StridedPowerSpectrum(const float* re, const float* im, int32_t ss, float* d, int32_t ds, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const float a = re[size_t(i) * size_t(ss)], b = im[size_t(i) * size_t(ss)];
        d[size_t(i) * size_t(ds)] = a * a + b * b;
    }
}

void DecideWindowShapes(const float* const* mdct, const float* const* mdst, const uint32_t* modes,
                        int32_t channelCount, int32_t frameLength, const int32_t* blockType, uint32_t* chosen,
                        uint8_t* nearThreshold)
{
    const int32_t q = frameLength / 4;
    std::vector<float> P(size_t(std::max(q, 1))), E(size_t(std::max(q, 1)));
    for (int32_t c = 0; c < channelCount; ++c) {
        nearThreshold[c] = 0;
        if (modes[c] != 4) {
            chosen[c] = modes[c];
            continue;
        }
        if (blockType[c] == 1 || blockType[c] == 2 || q < 1) {
            chosen[c] = 0;
            continue;
        }
        const float* X = mdct[c];
        const float* S = mdst[c];
        float m = 0.0f;
        for (int32_t i = 0; i < q; ++i) {
            P[size_t(i)] = X[2 * i] * X[2 * i] + S[2 * i] * S[2 * i] + X[2 * i + 1] * X[2 * i + 1] +
                           S[2 * i + 1] * S[2 * i + 1];
            m = std::max(m, P[size_t(i)]);
        }
        if (m < 10000.0f) {
            chosen[c] = 0;
            continue;
        }
        E[0] = P[0];
        for (int32_t i = 1; i < q; ++i)
            E[size_t(i)] = std::max(0.89f * E[size_t(i - 1)], P[size_t(i)]);
        for (int32_t i = q - 2; i >= 0; --i)
            E[size_t(i)] = std::max(0.89f * E[size_t(i + 1)], E[size_t(i)]);
        const float floor = std::max(m * 1e-10f, 10.0f);
        int32_t total = 1, deep = 0;
        for (int32_t i = 0; i < q; ++i) {
            if (E[size_t(i)] > floor) {
                ++total;
                if (0.0001f * E[size_t(i)] > P[size_t(i)])
                    ++deep;
            }
        }
        const float r = float(deep) / float(total);
        chosen[c] = r > 0.4333f ? 1u : 0u;
        nearThreshold[c] = std::fabs(r - 0.4333f) <= 0.1f ? 1 : 0;
    }
}

namespace {

// The M/S decision of a joint pair on the coded spectra: mid and side
// spectra, their band energies, the smaller of the two thresholds for both,
// perceptual entropies; bands coded M/S carry mid in the first record and
// side in the second, flagged in both.
ErrorRecord* DecideMidSide(PsyMainState* s, PsyPair& pair)
{
    PsyOutChannel* a = s->outChannels[pair.channel0];
    PsyOutChannel* b = s->outChannels[pair.channel1];
    float* left = s->codedSpectrum[pair.channel0];
    float* right = s->codedSpectrum[pair.channel1];
    const int32_t n = s->frameLength;
    std::vector<float> mid(static_cast<size_t>(n)), side(static_cast<size_t>(n));
    FormMidSide(n, left, right, mid.data(), side.data());
    const int32_t perGroup = int32_t(std::min<uint32_t>(a->bandsPerWindow, 120));
    const int32_t groups = int32_t(std::min<uint32_t>(std::max<uint32_t>(a->groupCount, 1), 8));
    const int32_t bands = std::min(perGroup * groups, 120);
    float energy[4][120] = {}, threshold[4][120] = {}, pe[4][120] = {};
    const float* spectra[4] = {left, right, mid.data(), side.data()};
    for (int32_t i = 0; i < bands; ++i) {
        const uint32_t start = std::min<uint32_t>(a->bandStart[i], uint32_t(n));
        const uint32_t width = std::min<uint32_t>(a->bandWidth[i], uint32_t(n) - start);
        energy[0][i] = a->energy[i];
        energy[1][i] = b->energy[i];
        for (int32_t k = 2; k < 4; ++k) {
            float sum = 0.0f;
            for (uint32_t j = start; j < start + width; ++j)
                sum += spectra[k][j] * spectra[k][j];
            energy[k][i] = sum;
        }
        // Thresholds are kept above zero so that every band has an entropy
        // (the band analysis keeps the same floor).
        threshold[0][i] = std::max(a->allowedDistortion[i], kEntropyFloor);
        threshold[1][i] = std::max(b->allowedDistortion[i], kEntropyFloor);
        threshold[2][i] = threshold[3][i] = std::min(threshold[0][i], threshold[1][i]);
        pe[0][i] = s->bandEntropy[pair.channel0][i];
        pe[1][i] = s->bandEntropy[pair.channel1][i];
    }
    StereoChannelView views[4] = {};
    for (int32_t k = 0; k < 4; ++k) {
        StereoChannelView& v = views[k];
        v.spectrum = const_cast<float*>(spectra[k]);
        v.energy = energy[k];
        v.threshold = threshold[k];
        v.pe = pe[k];
        v.blockType = int32_t(a->windowSequence);
        v.bandsPerGroup = perGroup;
        v.maxBand = int32_t(a->codedBandsPerGroup);
        v.groupCount = groups;
        v.groupLength = a->groupLength;
        v.bandWidth = a->bandWidth;
        v.bandStart = a->bandStart;
        v.bandFlags = k == 1 ? b->bandFlags : a->bandFlags;
        // The correlation model reads the channels' line energies (long, or
        // per short window).
        if (k < 2) {
            const ThresholdChannel* t = s->thresholdChannels[k == 0 ? pair.channel0 : pair.channel1];
            v.power[0] = a->windowSequence == 2 ? t->shortLineEnergy[0] : t->lineEnergy;
            for (int32_t w = 1; w < kShortWindows; ++w)
                v.power[w] = t->shortLineEnergy[w];
        }
    }
    if (ErrorRecord* e = MsStereoDecision(pair.ms, &views[0], &views[1], &views[2], &views[3], s->msRecord, 0,
                                          int32_t(s->quality)))
        return e;
    for (int32_t i = 0; i < bands; ++i) {
        if ((a->bandFlags[i] & 1u) == 0) {
            b->bandFlags[i] &= ~1u;
            continue;
        }
        b->bandFlags[i] |= 1u;
        a->energy[i] = energy[0][i];
        b->energy[i] = energy[1][i];
        a->allowedDistortion[i] = threshold[0][i];
        b->allowedDistortion[i] = threshold[1][i];
    }
    a->isMidSide = b->isMidSide = 1;
    return nullptr;
}

} // namespace

ErrorRecord* CreatePsyMain(PsyMainState** out, int32_t channelCount, int32_t frameLength, float sampleRate,
                           int32_t bitRate, float inputRate, uint32_t objectType, uint32_t controlMode, uint32_t spop,
                           uint32_t qualityMode, uint32_t quality, ElementConfig* elements, uint32_t sbrFlag,
                           const EncoderLoudnessInfo* loudness)
{
    *out = nullptr;
    if (channelCount >= 9 || channelCount < 1)
        return CreateError(kSource, __LINE__, nullptr, "number of channels too large");
    PsyMainState* s = static_cast<PsyMainState*>(AllocZeroedAligned(1, sizeof(PsyMainState)));
    if (s == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "out of memory");
    ErrorRecord* e = nullptr;
    s->quality = quality;
    s->frameLength = frameLength;
    s->channelCount = channelCount;
    s->objectType = objectType;
    s->sampleRate = sampleRate;
    const bool lowDelay = objectType == 23 || objectType == 39;
    uint8_t intensity[kPsyMainMaxChannels] = {};
    uint8_t tnsEnabled[kPsyMainMaxChannels] = {};
    PsyChannelSetup setup{};
    setup.layoutIndex = uint32_t(std::max(elements->channelMode, 0));
    // Channels in element order; the elements learn their indices.
    int32_t next = 0;
    for (int32_t i = 0; i < elements->elementCount; ++i) {
        uint32_t* w = elements->elements[i]->word;
        const uint32_t type = w[kCoreElemType];
        if (type == kCoreCpe) {
            if (next + 2 > channelCount || s->pairCount >= kPsyMainMaxChannels / 2) {
                e = CreateError(kSource, __LINE__, nullptr, "number of channels too large");
                goto fail;
            }
            PsyPair& p = s->pairs[s->pairCount++];
            p.channel0 = next;
            p.channel1 = next + 1;
            p.element = i;
            w[kCoreElemChannel] = uint32_t(next);
            w[kCoreElemSecond] = uint32_t(next + 1);
            if (objectType == 39) {
                p.joint = 1;
                p.commonWindowAllowed = 0;
            } else {
                switch (w[kCoreElemCommonWindow]) {
                case 0: p.joint = 0; p.commonWindowAllowed = 0; break;
                case 1: p.joint = 1; p.commonWindowAllowed = 1; break;
                case 2: p.joint = 0; p.commonWindowAllowed = 1; break;
                default:
                    e = CreateError(kSource, __LINE__, nullptr, "unsupported commonWindowMode");
                    goto fail;
                }
            }
            p.msEnabled = uint8_t(w[kCoreElemMs] != 0);
            p.intensityEnabled = uint8_t(w[kCoreElemIntensity] != 0);
            intensity[next] = intensity[next + 1] = p.intensityEnabled;
            tnsEnabled[next] = uint8_t(w[kCoreElemTnsFirst] != 0);
            tnsEnabled[next + 1] = uint8_t(w[kCoreElemTnsSecond] != 0);
            if (setup.list.elementCount < int32_t(kMaxChannelElements)) {
                ChannelElement& el = setup.list.elements[setup.list.elementCount++];
                el.type = kElementCPE;
                el.tag = w[kCoreElemTag];
                el.firstChannel = uint32_t(next);
                el.secondChannel = uint32_t(next + 1);
            }
            next += 2;
        } else if (type == kCoreSce || type == kCoreCce || type == kCoreLfe) {
            if (next + 1 > channelCount) {
                e = CreateError(kSource, __LINE__, nullptr, "number of channels too large");
                goto fail;
            }
            s->isLfe[next] = type == kCoreLfe ? 1 : 0;
            tnsEnabled[next] = uint8_t(type == kCoreSce && w[kCoreElemTns] != 0);
            w[kCoreElemChannel] = uint32_t(next);
            if (setup.list.elementCount < int32_t(kMaxChannelElements)) {
                ChannelElement& el = setup.list.elements[setup.list.elementCount++];
                el.type = type == kCoreLfe ? kElementLFE : type == kCoreCce ? kElementCCE : kElementSCE;
                el.tag = w[kCoreElemTag];
                el.firstChannel = uint32_t(next);
            }
            ++next;
        }
    }
    setup.list.channelCount = uint32_t(next);
    if ((e = CreatePsyConfig(&s->configuration, uint32_t(frameLength), sampleRate, bitRate * channelCount,
                             int32_t(sampleRate), &setup, 0, uint16_t(controlMode), int32_t(quality),
                             ClampScalingMode(int32_t(qualityMode), false), lowDelay ? 1 : 0,
                             inputRate != sampleRate ? 1 : 0)) != nullptr) {
        e = Traced(e);
        goto fail;
    }
    // Scaling modes 0 and 1 run the input gain control.
    if (s->configuration->scalingMode < 2)
        s->gainPlanner = PlanInputGain;
    for (int32_t c = 0; c < channelCount; ++c) {
        if ((e = CreatePsyChannel(&s->psyChannels[c], uint32_t(frameLength), s->isLfe[c], bitRate, intensity[c],
                                  int32_t(quality))) != nullptr ||
            (e = CreateThresholdChannel(&s->thresholdChannels[c])) != nullptr ||
            (e = CreateCodingChannel(&s->codingChannels[c], s->configuration)) != nullptr ||
            (e = CreatePsyOutChannel(&s->outChannels[c])) != nullptr) {
            e = Traced(e);
            goto fail;
        }
        s->shapeMode[c] = quality == 96 ? 4u : 0u;
    }
    if ((e = InitPsyParams(s->configuration->blockParam, channelCount, frameLength, sampleRate, inputRate, bitRate,
                           loudness, int32_t(controlMode), int32_t(quality), lowDelay ? 1 : 0, int32_t(sbrFlag), 0,
                           s->thresholdChannels, &s->modelConfig, spop)) != nullptr ||
        (e = CreatePsyBlockParam(&s->block, s->configuration->blockParam)) != nullptr) {
        e = Traced(e);
        goto fail;
    }
    // The line energies the threshold computation reads (its record frees
    // them), made after the parameter set-up has given it its buffers.
    for (int32_t c = 0; c < channelCount; ++c) {
        ThresholdChannel* t = s->thresholdChannels[c];
        t->lineEnergy = AllocFloats(size_t(frameLength));
        for (auto& w : t->shortLineEnergy)
            w = AllocFloats(size_t(frameLength / kShortWindows));
        s->codedSpectrum[c] = AllocFloats(size_t(frameLength));
        bool missing = t->lineEnergy == nullptr || s->codedSpectrum[c] == nullptr;
        for (auto* w : t->shortLineEnergy)
            missing = missing || w == nullptr;
        if (missing) {
            e = CreateError(kSource, __LINE__, nullptr, "out of memory");
            goto fail;
        }
    }
    for (int32_t p = 0; p < s->pairCount; ++p) {
        if (s->pairs[p].msEnabled == 0)
            continue;
        int32_t noRecord = 1;
        if ((e = CreateMsState(&s->pairs[p].ms, int32_t(quality), 0, 0, s->configuration, sampleRate, bitRate,
                               &noRecord)) != nullptr) {
            e = Traced(e);
            goto fail;
        }
        // With the correlation model on, the M/S thresholds come from the
        // pair's band correlation and level difference: one frequency record
        // serves every pair.
        if (noRecord == 0 && s->msRecord == nullptr &&
            (e = BuildMsFrequencyRecord(&s->msRecord, sampleRate, frameLength, lowDelay ? 1 : 0)) != nullptr) {
            e = Traced(e);
            goto fail;
        }
    }
    for (int32_t p = 0; p < s->pairCount; ++p)
        if (s->pairs[p].intensityEnabled != 0 &&
            (e = CreateIntensityState(&s->pairs[p].intensity, bitRate, frameLength, lowDelay ? 1 : 0,
                                      s->pairs[p].channel0, s->configuration)) != nullptr) {
            e = Traced(e);
            goto fail;
        }
    for (int32_t c = 0; c < channelCount; ++c)
        if (tnsEnabled[c] != 0 &&
            (e = CreateTnsChannel(&s->tnsChannels[c], int32_t(sampleRate), bitRate, setup.layoutIndex,
                                  int32_t(objectType), frameLength)) != nullptr) {
            e = Traced(e);
            goto fail;
        }
    SetAttackTuning(&s->tuning, sampleRate, bitRate);
    BuildChannelGroups(elements, &s->groupCount, s->groupIds, s->channelGroupId, s->inPair);
    s->filterbank = CreateMDCTFilterbank(objectType, uint64_t(channelCount), uint32_t(frameLength));
    if (s->filterbank == nullptr) {
        e = Traced(CreateError(kSource, __LINE__, nullptr, "could not create analysis filterbank"));
        goto fail;
    }
    s->filterbankStateBytes = s->filterbank->GetStateByteSize();
    if (quality == 96) {
        s->savedInput = AllocFloats(size_t(frameLength) * size_t(channelCount));
        s->savedFilterbankState = static_cast<uint8_t*>(
            AllocZeroedAligned(size_t(s->filterbankStateBytes) * size_t(channelCount), 1));
        if (s->savedInput == nullptr || s->savedFilterbankState == nullptr) {
            e = CreateError(kSource, __LINE__, nullptr, "out of memory");
            goto fail;
        }
    }
    *out = s;
    return nullptr;
fail:
    DeletePsyMain(s);
    return e;
}

void DeletePsyMain(PsyMainState* s)
{
    if (s == nullptr)
        return;
    FreeAligned(s->savedInput);
    FreeAligned(s->savedFilterbankState);
    delete s->filterbank;
    for (int32_t c = 0; c < kPsyMainMaxChannels; ++c) {
        if (s->tnsChannels[c] != nullptr)
            DeleteTnsChannel(&s->tnsChannels[c]);
        DeletePsyChannel(s->psyChannels[c]);
        DeleteThresholdChannel(s->thresholdChannels[c]);
        DeleteCodingChannel(s->codingChannels[c]);
        FreeAligned(s->outChannels[c]);
        FreeAligned(s->codedSpectrum[c]);
    }
    for (int32_t p = 0; p < s->pairCount; ++p)
        if (s->pairs[p].ms != nullptr)
            DeleteError(FreeMsState(&s->pairs[p].ms));
    for (int32_t p = 0; p < s->pairCount; ++p)
        DeleteIntensityState(&s->pairs[p].intensity);
    FreeMsFrequencyRecord(s->msRecord);
    DeletePsyBlockParam(s->block);
    DeletePsyConfig(s->configuration);
    FreeAligned(s);
}

namespace {

// TNS of one channel on its lines at the model's scale (the filter is linear,
// so the coded lines at twice the scale carry the same filter).
void RunChannelTns(PsyMainState* s, int32_t c)
{
    TnsRecord& record = s->tnsRecords[c];
    std::memset(&record, 0, sizeof(record));
    TnsChannel* tns = s->tnsChannels[c];
    if (tns == nullptr)
        return;
    const int32_t type = s->blockType[c];
    const bool isShort = type == 2;
    const ChannelCodecParams& params = s->configuration->channel[c];
    const sfbParam* param = isShort ? params.plan.shortSfbParam : params.plan.longSfbParam;
    if (param == nullptr || param->sfbTable == nullptr)
        return;
    float* lines = s->psyChannels[c]->spectrum[0];
    AnalyseTnsChannel(tns, lines, param, type, 4, s->frameLength, int32_t(s->quality));
    DecideTnsChannel(tns, nullptr, 0, 0, lines, nullptr, param, type, s->frameLength,
                     isShort ? &s->block->tnsShort : &s->block->tnsLong);
    if (tns->tnsPresent == 0)
        return;
    record.active = 1;
    record.windowCount = uint8_t(isShort ? 8 : 1);
    const uint32_t bands = param->sfbTable->numBands;
    for (int32_t w = 0; w < record.windowCount; ++w) {
        const TnsWindowInfo& info = tns->window[w];
        TnsWindowRecord& out = record.windows[w];
        out.filterCount = uint8_t(std::min(std::max(info.filterCount, 0), 1));
        out.coefResolution = uint8_t(info.coefResolution);
        // The first filter's length counts down from the last band.
        out.topBand = uint8_t(bands);
        if (out.filterCount == 0)
            continue;
        const TnsFilter& f = info.filters[0];
        TnsFilterRecord& filter = out.filters[0];
        filter.startBand = uint8_t(std::min<int32_t>(std::max(f.startBand, 0), int32_t(bands)));
        filter.endBand = uint8_t(bands);
        filter.order = uint8_t(std::min(std::max(f.order, 0), 12));
        filter.direction = uint8_t(f.direction != 0);
        for (int32_t k = 0; k < filter.order; ++k)
            filter.coefficients[k] = f.coefIndex[k];
    }
}


// Intensity stereo of a joint pair works at the model's scale on the lines
// window after window (the output records hold the coded lines at twice that
// scale, short windows grouped and interleaved, and energies and thresholds
// at four times it).
struct PairIntensity {
    IntensityChannelView view[2];
    float energy[2][120];
    float threshold[2][120];
};

void BuildIntensityViews(PsyMainState* s, const PsyPair& pair, const uint8_t* shortValid, PairIntensity& x)
{
    const int32_t channels[2] = {pair.channel0, pair.channel1};
    for (int32_t k = 0; k < 2; ++k) {
        const int32_t c = channels[k];
        const PsyOutChannel* o = s->outChannels[c];
        const ThresholdChannel* t = s->thresholdChannels[c];
        const bool isShort = s->blockType[c] == 2;
        const BandwidthPlan& plan = s->configuration->channel[c].plan;
        const sfbParam* param = isShort ? plan.shortSfbParam : plan.longSfbParam;
        IntensityChannelView& v = x.view[k];
        v = IntensityChannelView{};
        v.windowSequence = s->blockType[c];
        v.bandsPerWindow = int32_t(o->bandsPerWindow);
        v.codedBands = int32_t(o->codedBandsPerGroup);
        v.groupCount = int32_t(o->groupCount);
        v.groupLength = o->groupLength;
        v.bandOffset = param != nullptr && param->sfbTable != nullptr ? param->sfbTable->bandOffset : nullptr;
        v.lineEnergy = t->lineEnergy;
        for (int32_t w = 0; w < kShortWindows; ++w)
            v.shortLineEnergy[w] = t->shortLineEnergy[w];
        v.shortEnergiesValid = shortValid[c];
        v.spectrum[0] = s->psyChannels[c]->spectrum[0];
        v.spectrum[1] = nullptr;
        const uint32_t bands = std::min<uint32_t>(o->codedBandCount, 120);
        for (uint32_t b = 0; b < 120; ++b) {
            x.energy[k][b] = b < bands ? 0.25f * o->energy[b] : 0.0f;
            x.threshold[k][b] = b < bands ? 0.25f * o->allowedDistortion[b] : 1.0f;
        }
        v.bandEnergy = x.energy[k];
        v.bandThreshold = x.threshold[k];
        v.tns = s->tnsChannels[c] != nullptr && s->tnsRecords[c].active != 0 ? s->tnsChannels[c] : nullptr;
    }
}

// The pair's band entropies on the coded lines (the M/S decision may have
// turned bands to mid and side), the band choice, and the rewrite of the
// chosen bands: the first channel codes the downmix, the second only its
// intensity position.
ErrorRecord* FinishPairIntensity(PsyMainState* s, const PsyPair& pair, PairIntensity& x)
{
    const int32_t n = s->frameLength;
    const int32_t channels[2] = {pair.channel0, pair.channel1};
    PsyOutChannel* out[2] = {s->outChannels[pair.channel0], s->outChannels[pair.channel1]};
    const uint32_t bands = std::min<uint32_t>(out[0]->codedBandCount, 120);
    float pe[2][120] = {};
    // The entropies compare each line with a threshold per line, as the
    // downmix's do.
    for (int32_t k = 0; k < 2; ++k)
        if (ErrorRecord* e = AnalyseBands(s->codedSpectrum[channels[k]], out[k]->bandStart, out[k]->bandWidth,
                                          out[k]->allowedDistortion, int32_t(bands), n, kEntropyFloor, true,
                                          int32_t(s->quality), pe[k]))
            return e;
    IntensityState* state = pair.intensity;
    if (ErrorRecord* e = DecideIntensity(state, pe[0], pe[1], &x.view[0], &x.view[1]))
        return e;
    std::vector<float> lines[2] = {std::vector<float>(size_t(n)), std::vector<float>(size_t(n))};
    for (int32_t k = 0; k < 2; ++k)
        std::memcpy(lines[k].data(), s->psyChannels[channels[k]]->spectrum[0], sizeof(float) * size_t(n));
    if (ErrorRecord* e = ApplyIntensity(state, lines[0].data(), lines[1].data(), x.energy[0], x.energy[1],
                                        x.threshold[0], x.threshold[1], pe[0], pe[1], &x.view[0], out[0]->bandFlags,
                                        out[1]->bandFlags))
        return e;
    bool any = false;
    for (uint32_t i = 0; i < bands; ++i)
        any = any || (out[1]->bandFlags[i] & kBandFlagIntensity) != 0;
    if (!any)
        return nullptr;
    // The rewritten lines in the coded layout; only the intensity bands are
    // taken from them.
    const SfbTable* shortTable = GetSfbTable(2, s->sampleRate, uint32_t(n));
    std::vector<float> coded(static_cast<size_t>(n));
    for (int32_t k = 0; k < 2; ++k) {
        PsyOutChannel* o = out[k];
        if (s->blockType[channels[k]] == 2 && shortTable != nullptr)
            InterleaveShortWindows(lines[k].data(), int32_t(o->bandsPerWindow), shortTable->bandWidth,
                                   int32_t(o->groupCount), o->groupLength, n, coded.data());
        else
            std::memcpy(coded.data(), lines[k].data(), sizeof(float) * size_t(n));
        float* target = s->codedSpectrum[channels[k]];
        for (uint32_t i = 0; i < bands; ++i) {
            if ((out[1]->bandFlags[i] & kBandFlagIntensity) == 0)
                continue;
            const uint32_t start = std::min<uint32_t>(o->bandStart[i], uint32_t(n));
            const uint32_t end = std::min<uint32_t>(start + o->bandWidth[i], uint32_t(n));
            for (uint32_t j = start; j < end; ++j)
                target[j] = 2.0f * coded[j];
            // The tool gives the downmix's energy and threshold per line; the
            // record holds the band's energy per window and its threshold
            // over all lines of the group.
            const float lines = float(end - start);
            const float windows = float(std::max<uint32_t>(
                s->blockType[channels[k]] == 2 ? o->groupLength[std::min<uint32_t>(i / std::max(o->bandsPerWindow, 1u), 7)] : 1, 1));
            o->energy[i] = 4.0f * x.energy[k][i] * lines / windows;
            o->allowedDistortion[i] = 4.0f * x.threshold[k][i] * (k == 0 ? lines : 1.0f);
            if (k == 1)
                o->bandFlags[i] &= ~uint32_t(kBandFlagMidSide);
        }
    }
    // The second channel's quantiser set-up reads the positions from here.
    out[1]->auxiliary = state;
    return nullptr;
}

} // namespace

ErrorRecord* RunPsyMain(PsyMainState* s, const ElementConfig* elements, const float* input)
{
    (void)elements;
    const int32_t n = s->frameLength;
    const int32_t nc = s->channelCount;
    const int32_t shortLines = n / kShortWindows;
    // 1. Input and block switching (pairs agree on their sequence).
    PsyChannelPair pairs[kPsyMainMaxChannels / 2];
    for (int32_t p = 0; p < s->pairCount; ++p)
        pairs[p] = {uint32_t(s->pairs[p].channel0), uint32_t(s->pairs[p].channel1)};
    const uint8_t keep[kPsyMainMaxChannels] = {};
    DecideWindowSequences(s->psyChannels, uint32_t(nc), uint32_t(n), input, 1, &s->tuning, 0, pairs,
                          uint32_t(s->pairCount), s->blockType, keep);
    // Input gain: the plan looks at the frame that comes next (the input just
    // taken, with its attack flags) and the current plan scales the delayed
    // frame that is transformed now, so a peak is faded into ahead of time.
    if (s->gainPlanner != nullptr) {
        s->gainPlanner(s->configuration, s->psyChannels, input, uint32_t(nc), uint32_t(n));
        ApplyInputGain(s->configuration, s->psyChannels, uint32_t(nc));
    }
    std::vector<float> shortSpectrum(static_cast<size_t>(n)), shortSine(static_cast<size_t>(n));
    const bool sine = HasSinePart(s->psyChannels[0]);
    uint8_t shortValid[kPsyMainMaxChannels] = {};
    // 2. Transforms and line energies.
    for (int32_t c = 0; c < nc; ++c) {
        PsyChannel* p = s->psyChannels[c];
        ThresholdChannel* t = s->thresholdChannels[c];
        const int32_t type = s->blockType[c];
        if (type == 1 || type == 2)
            s->windowShape[c] = 0;
        std::memcpy(p->spectrum[0], p->delayedInput, sizeof(float) * size_t(n));
        if (s->quality == 96 && type != 2 && s->isLfe[c] == 0) {
            std::memcpy(s->savedInput + size_t(c) * size_t(n), p->delayedInput, sizeof(float) * size_t(n));
            uint32_t size = s->filterbankStateBytes;
            s->filterbank->GetChannelState(uint32_t(c), s->savedFilterbankState + size_t(c) * size, &size);
        }
        const bool shortAnalysis = type == 2 || p->previousInfo != 0;
        shortValid[c] = shortAnalysis ? 1 : 0;
        if (shortAnalysis) {
            ShortAnalysis(s, c, p->delayedInput, shortSpectrum.data(), sine ? shortSine.data() : nullptr);
            for (int32_t w = 0; w < kShortWindows; ++w)
                LineEnergies(shortSpectrum.data() + w * shortLines,
                             sine ? shortSine.data() + w * shortLines : nullptr, t->shortLineEnergy[w], shortLines);
        }
        MainTransform(s, c, type == 2 ? 0 : type);
        LineEnergies(p->spectrum[0], sine ? p->spectrum[1] : nullptr, t->lineEnergy, n);
        if (type == 2)
            std::memcpy(p->spectrum[0], shortSpectrum.data(), sizeof(float) * size_t(n));
        if (s->isLfe[c] != 0)
            for (int32_t k = 12; k < n; ++k)
                p->spectrum[0][k] = 0.0f;
    }
    // 3. Automatic window shapes, with a second transform when one changes.
    if (s->quality == 96 && sine) {
        const float* mdct[kPsyMainMaxChannels];
        const float* mdst[kPsyMainMaxChannels];
        for (int32_t c = 0; c < nc; ++c) {
            mdct[c] = s->psyChannels[c]->spectrum[0];
            mdst[c] = s->psyChannels[c]->spectrum[1];
        }
        DecideWindowShapes(mdct, mdst, s->shapeMode, nc, n, s->blockType, s->chosenShape, s->nearThreshold);
        bool changed = false;
        for (int32_t c = 0; c < nc; ++c) {
            if (s->isLfe[c] != 0 || s->nearThreshold[c] != 0)
                continue;
            const int32_t type = s->blockType[c];
            if ((type == 0 || type == 3) && s->chosenShape[c] != s->windowShape[c])
                changed = true;
            s->windowShape[c] = s->chosenShape[c];
        }
        if (changed) {
            for (int32_t c = 0; c < nc; ++c) {
                if (s->blockType[c] == 2 || s->isLfe[c] != 0)
                    continue;
                PsyChannel* p = s->psyChannels[c];
                std::memcpy(p->spectrum[0], s->savedInput + size_t(c) * size_t(n), sizeof(float) * size_t(n));
                const uint32_t size = s->filterbankStateBytes;
                s->filterbank->SetChannelState(uint32_t(c), s->savedFilterbankState + size_t(c) * size, size);
                MainTransform(s, c, s->blockType[c]);
                LineEnergies(p->spectrum[0], p->spectrum[1], s->thresholdChannels[c]->lineEnergy, n);
            }
        }
    }
    // 4. Thresholds and the grouping of short windows.
    const SfbTable* shortTable = GetSfbTable(2, s->sampleRate, uint32_t(n));
    for (int32_t c = 0; c < nc; ++c) {
        PsyChannel* p = s->psyChannels[c];
        ThresholdChannel* t = s->thresholdChannels[c];
        const int32_t type = s->blockType[c];
        ComputeChannelThresholds(p, type, 0, s->block, t, int32_t(s->quality));
        if (type == 2)
            GroupShortWindows(p, t, s->block->numShortSfb);
    }
    // 5. Pairs with equal block types and shapes may share one window (and,
    // for short windows, one grouping).
    for (int32_t q = 0; q < s->pairCount; ++q) {
        PsyPair& pair = s->pairs[q];
        if (s->objectType == 39)
            continue;
        const int32_t a = pair.channel0, b = pair.channel1;
        pair.joint = 0;
        if (nc < 2 || pair.commonWindowAllowed == 0 || s->blockType[a] != s->blockType[b] ||
            s->windowShape[a] != s->windowShape[b])
            continue;
        const ThresholdChannel* thr[2] = {s->thresholdChannels[a], s->thresholdChannels[b]};
        PsyChannel* const psy[2] = {s->psyChannels[a], s->psyChannels[b]};
        const int32_t sequences[2] = {s->blockType[a], s->blockType[b]};
        ChannelElement element{};
        element.type = kElementCPE;
        element.firstChannel = uint32_t(a);
        element.secondChannel = uint32_t(b);
        pair.joint = uint8_t(DecideCommonWindow(thr, psy, sequences, &element, s->configuration->channel, 0));
    }
    // 6. TNS: analysis, decision (the accepted filters are left applied to
    // the channel's lines) and the filters for the writers.
    for (int32_t c = 0; c < nc; ++c)
        RunChannelTns(s, c);
    // 7. Coding bands and the output records.
    for (int32_t c = 0; c < nc; ++c) {
        PsyChannel* p = s->psyChannels[c];
        ThresholdChannel* t = s->thresholdChannels[c];
        const int32_t type = s->blockType[c];
        ComputeCodingBands(s->codingChannels[c], p->spectrum[0], t->threshold, type, &s->configuration->channel[c],
                           1);
        PsyOutChannel* o = s->outChannels[c];
        BuildPsyOut(o, s->configuration, 0, p, s->codingChannels[c], nullptr, type, 1, s->block);
        float* coded = s->codedSpectrum[c];
        if (type == 2 && shortTable != nullptr)
            InterleaveShortWindows(p->spectrum[0], int32_t(o->bandsPerWindow), shortTable->bandWidth,
                                   int32_t(o->groupCount), o->groupLength, n, coded);
        else
            std::memcpy(coded, p->spectrum[0], sizeof(float) * size_t(n));
        // The model works on the transform's lines times 0.5; the quantiser
        // codes the lines at the decoder's scale (the inverse transform
        // reconstructs the input from the full lines), so the coded lines are
        // doubled and the band energies (sums of squared model lines) scaled
        // with them. The allowed distortions are at that scale already: the
        // thresholds follow the line energies, which are twice the squared
        // model lines (or MDCT plus MDST power), and the allowed distortion
        // is twice the threshold, so band energy over allowed distortion is
        // the model's signal-to-mask ratio. Scaling them too would allow 6 dB
        // more noise than the model asks for.
        for (int32_t k = 0; k < n; ++k)
            coded[k] *= 2.0f;
        for (uint32_t b = 0; b < std::min<uint32_t>(o->codedBandCount, 120); ++b)
            o->energy[b] *= 4.0f;
        o->spectrum = coded;
        o->codedBandsPerGroup = uint32_t(
            CountCodedBands(int32_t(o->bandsPerWindow), int32_t(o->groupCount), o->bandWidth, o->bandStart, coded));
        // A channel that codes no band codes no filter either.
        if (o->codedBandsPerGroup == 0)
            s->tnsRecords[c].active = 0;
    }
    // 8. Band analysis: the entropy of every band of the channels of joint
    // pairs with stereo tools, on the coded lines before any tool runs; the
    // M/S decision compares the pair's left and right coding with it.
    for (int32_t q = 0; q < s->pairCount; ++q) {
        const PsyPair& pair = s->pairs[q];
        if (pair.joint == 0 || pair.ms == nullptr)
            continue;
        for (const int32_t c : {pair.channel0, pair.channel1}) {
            const PsyOutChannel* o = s->outChannels[c];
            const int32_t perGroup = int32_t(std::min<uint32_t>(o->bandsPerWindow, 120));
            const int32_t groups = int32_t(std::min<uint32_t>(std::max<uint32_t>(o->groupCount, 1), 8));
            if (ErrorRecord* e = AnalyseBands(s->codedSpectrum[c], o->bandStart, o->bandWidth, o->allowedDistortion,
                                              std::min(perGroup * groups, 120), n, kEntropyFloor, false,
                                              int32_t(s->quality), s->bandEntropy[c]))
                return Traced(e);
        }
    }
    // 9. Joint pairs: one band count for both, and M/S where it pays.
    for (int32_t q = 0; q < s->pairCount; ++q) {
        PsyPair& pair = s->pairs[q];
        if (pair.joint == 0)
            continue;
        PsyOutChannel* a = s->outChannels[pair.channel0];
        PsyOutChannel* b = s->outChannels[pair.channel1];
        const uint32_t common = std::max(a->codedBandsPerGroup, b->codedBandsPerGroup);
        a->codedBandsPerGroup = b->codedBandsPerGroup = common;
        // Intensity analysis on the pair's left and right lines, the M/S
        // decision, then the intensity decision and rewrite.
        PairIntensity intensity;
        if (pair.intensity != nullptr) {
            BuildIntensityViews(s, pair, shortValid, intensity);
            if (ErrorRecord* e = AnalyseIntensity(pair.intensity, &intensity.view[0], &intensity.view[1]))
                return Traced(e);
        }
        if (pair.ms != nullptr)
            if (ErrorRecord* e = DecideMidSide(s, pair))
                return Traced(e);
        if (pair.intensity != nullptr)
            if (ErrorRecord* e = FinishPairIntensity(s, pair, intensity))
                return Traced(e);
    }
    // 10. Coding order by group.
    int32_t listed = 0, groups = 0;
    for (int32_t g = 0; g < s->groupCount; ++g) {
        int32_t count = 0;
        for (int32_t c = 0; c < nc; ++c) {
            if (s->channelGroupId[c] != s->groupIds[g])
                continue;
            s->groupChannels[listed++] = c;
            ++count;
        }
        s->groupChannelCount[groups++] = count;
    }
    s->codingGroups = groups;
    return nullptr;
}
