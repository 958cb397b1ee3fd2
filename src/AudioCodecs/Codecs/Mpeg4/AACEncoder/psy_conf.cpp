#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bandwidth.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/paminit.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"

namespace {

constexpr const char* kSource = "psy_conf";

struct ElementWeightRow {
    uint32_t layout;
    float weights[5];
};

const ElementWeightRow kElementWeightTable[11] = {
    {0, {1, 0, 0, 0, 0}}, {1, {1, 0, 0, 0, 0}}, {2, {1, 1, 1, 0, 0}}, {3, {1, 1, 0, 0, 0}},
    {4, {1, 1, 1, 0, 0}}, {5, {1, 1, 1, 1, 0}}, {6, {1, 1, 1, 1, 0}}, {7, {1, 1, 1, 1, 1}},
    {8, {1, 1, 1, 1, 0}}, {9, {1, 1, 1, 1, 1}}, {10, {1, 1, 1, 1, 1}},
};

const char* const kNoParameterSet =
    "error initializing codParam: no parameter set found for this combination of bit rate, sample rate and "
    "channel mode";

} // namespace

const float* GetElementWeights(uint32_t layoutIndex)
{
    if (layoutIndex == 0)
        return kElementWeightTable[0].weights;
    for (int i = 1; i <= 10; ++i)
        if (kElementWeightTable[i].layout == layoutIndex)
            return kElementWeightTable[i].weights;
    return kElementWeightTable[10].weights;
}

PsyParams** GetPsyBlockParam(PsyConfig* config) { return config != nullptr ? &config->blockParam : nullptr; }

void DeletePsyConfig(PsyConfig* c)
{
    if (c == nullptr)
        return;
    for (ChannelCodecParams& ch : c->channel) {
        FreeSfbParam(ch.plan.longSfbParam);
        FreeSfbParam(ch.plan.shortSfbParam);
        ch.plan.longSfbParam = ch.plan.shortSfbParam = nullptr;
    }
    DeletePsyParams(c->blockParam);
    c->blockParam = nullptr;
    // The state is made only below mode 2 and zero otherwise: freeing it
    // always is the same and leaves nothing behind.
    FreeInputScaling(&c->scaling);
    FreeAligned(c);
}

ErrorRecord* CreatePsyConfig(PsyConfig** out, uint32_t frameLength, float sampleRate, int32_t bitRate,
                             int32_t coreSampleRate, const PsyChannelSetup* setup, uint32_t flags, uint16_t mode,
                             int32_t quality, uint32_t scalingMode, int32_t lowDelay, int32_t resample)
{
    *out = nullptr;
    PsyConfig* c = static_cast<PsyConfig*>(AllocZeroedAligned(1, sizeof(PsyConfig)));
    if (c == nullptr)
        return CreateErrorRecord(kSource, __LINE__, nullptr, "out of memory");
    c->frameLength = frameLength;
    c->quality = quality;
    c->lowDelay = lowDelay;
    if (ErrorRecord* e = CreatePsyParams(&c->blockParam)) {
        DeletePsyConfig(c);
        return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    }
    const float* weights = GetElementWeights(setup->layoutIndex);
    const ChannelElementList& list = setup->list;
    if (list.elementCount < 0 || list.elementCount > int32_t(kMaxChannelElements)) {
        DeletePsyConfig(c);
        return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid function parameters");
    }
    uint32_t position = 0;
    for (int32_t i = 0; i < list.elementCount; ++i) {
        const ChannelElement& el = list.elements[i];
        if (el.type == kElementPCE)
            continue;
        uint32_t chans[2];
        uint32_t count = 0;
        if (el.type == kElementSCE || el.type == kElementLFE) {
            chans[count++] = el.firstChannel;
        } else if (el.type == kElementCPE) {
            chans[count++] = el.firstChannel;
            chans[count++] = el.secondChannel;
        }
        // Element positions past the table's five share the last weight.
        const float weight = weights[position < 5 ? position : 4];
        ++position;
        for (uint32_t k = 0; k < count; ++k) {
            if (chans[k] >= kMaxPsyChannels) {
                DeletePsyConfig(c);
                return CreateErrorRecord(kSource, __LINE__, nullptr, "invalid function parameters");
            }
            BandwidthPlan& plan = c->channel[chans[k]].plan;
            // A channel named twice is planned once.
            FreeSfbParam(plan.longSfbParam);
            FreeSfbParam(plan.shortSfbParam);
            plan.longSfbParam = plan.shortSfbParam = nullptr;
            plan.bitRate = bitRate;
            plan.sampleRate = sampleRate;
            PlanCoreBandwidth(&plan, coreSampleRate, setup->layoutIndex, weight, flags, mode, quality, lowDelay,
                              resample);
            if (plan.cutoff == 0.0f) {
                DeletePsyConfig(c);
                return CreateErrorRecord(kSource, __LINE__, nullptr, "%s", kNoParameterSet);
            }
            if (ErrorRecord* e = CreateSfbParam(&plan, int32_t(2 * frameLength), frameLength, sampleRate, 0)) {
                DeletePsyConfig(c);
                return ChainErrorRecord(kSource, __LINE__, nullptr, e);
            }
            SetCutoffBand(&plan, plan.longSfbParam);
            if (lowDelay == 0) {
                if (ErrorRecord* e =
                        CreateSfbParam(&plan, int32_t(2 * frameLength / 8), frameLength, sampleRate, 2)) {
                    DeletePsyConfig(c);
                    return ChainErrorRecord(kSource, __LINE__, nullptr, e);
                }
                SetCutoffBand(&plan, plan.shortSfbParam);
            }
        }
    }
    AverageBandwidthRatio(c->channel, &list, &c->averageBandwidthRatio);
    c->rateClass = sampleRate > 24000.0f ? 0 : sampleRate > 12000.0f ? 1 : 2;
    c->scalingMode = scalingMode;
    if (scalingMode < 2) {
        if (ErrorRecord* e = CreateInputScaling(c, frameLength, sampleRate, lowDelay)) {
            DeletePsyConfig(c);
            return ChainErrorRecord(kSource, __LINE__, nullptr, e);
        }
        SetScalingThreshold(c->scaling.currentPlan, bitRate, quality);
        c->scaling.nextPlan->threshold = c->scaling.currentPlan->threshold;
    }
    *out = c;
    return nullptr;
}
