// The encoder core's procedural interface.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/aacencifc.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_block.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psyout.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/scaling.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kSource = "aacencifc";

const CoreRateRow kLcRates[9] = {
    {8000, 8000, 24000, 12000, 16000},     {11025, 12000, 32000, 16000, 20000}, {12000, 12000, 32000, 16000, 20000},
    {16000, 12000, 48000, 20000, 24000},   {22050, 16000, 64000, 24000, 32000}, {24000, 16000, 64000, 24000, 32000},
    {32000, 24000, 96000, 32000, 48000},   {44100, 32000, 160000, 48000, 64000},
    {48000, 32000, 160000, 48000, 64000},
};
const CoreRateRow kHeRates[8] = {
    {16000, 10000, 32000, 10000, 24000}, {22050, 10000, 32000, 12000, 24000}, {24000, 12000, 32000, 16000, 24000},
    {32000, 12000, 40000, 16000, 28000}, {44100, 16000, 40000, 24000, 32000}, {48000, 16000, 40000, 24000, 32000},
    {88200, 32000, 160000, 48000, 64000}, {96000, 32000, 160000, 48000, 64000},
};
const CoreRateRow kHeSbrRates[6] = {
    {16000, 10000, 32000, 10000, 24000}, {22050, 10000, 32000, 12000, 24000}, {24000, 12000, 32000, 16000, 24000},
    {32000, 12000, 32000, 16000, 24000}, {44100, 16000, 40000, 24000, 32000}, {48000, 16000, 40000, 24000, 32000},
};

ErrorRecord* Trace(ErrorRecord* e, uint32_t line) { return AppendErrorTrace(kSource, line, nullptr, e); }

void ReleaseInstance(EncoderCoreInstance* c)
{
    DeleteQuantLoop(c->loop);
    DeleteElementTools(c->tools);
    DeletePsyMain(c->psy);
    DeleteBitEncoder(c->bitEncoder);
    std::free(c->windowArray);
    FreeAligned(c->scratch);
    FreeAligned(c);
}

} // namespace

ErrorRecord* CreateParameterSet(CoreParameterSet** out)
{
    *out = static_cast<CoreParameterSet*>(std::calloc(1, sizeof(CoreParameterSet)));
    if (*out == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "out of memory");
    (*out)->unused = 1;
    return nullptr;
}

void DeleteParameterSet(CoreParameterSet* set) { std::free(set); }

ErrorRecord* SetParameter(CoreParameterSet* set, uint32_t id, const void* value)
{
    if (set == nullptr || (value == nullptr && id != kCoreParamUnused))
        return CreateError(kSource, __LINE__, nullptr, "invalid function parameter");
    auto u32 = [&](uint32_t* field) { std::memcpy(field, value, sizeof(uint32_t)); };
    switch (id) {
    case kCoreParamAdts: u32(&set->adtsFlag); break;
    case kCoreParamOutputSampleRate: std::memcpy(&set->outputSampleRate, value, sizeof(float)); break;
    case kCoreParamFramesPerPacket: u32(&set->framesPerPacket); break;
    case kCoreParamQuality: u32(&set->quality); break;
    case kCoreParamSbr: set->sbrFlag = *static_cast<const uint8_t*>(value); break;
    case kCoreParamBitRateControlMode: u32(&set->bitRateControlMode); break;
    case kCoreParamVbrQuality: std::memcpy(&set->vbrQuality, value, sizeof(uint16_t)); break;
    case kCoreParamUnused: set->unused = 0; break;
    case kCoreParamObjectType: u32(&set->objectType); break;
    default: return CreateError(kSource, __LINE__, nullptr, "invalid function parameter");
    }
    return nullptr;
}

const CoreRateRow* GetRateTable(uint32_t* rowCount, uint8_t selector)
{
    switch (selector) {
    case 0: *rowCount = 9; return kLcRates;
    case 1: *rowCount = 8; return kHeRates;
    case 0x11: *rowCount = 6; return kHeSbrRates;
    default: *rowCount = 0; return nullptr;
    }
}

ErrorRecord* OpenCore(EncoderCoreInstance** out, const AACEncoderCoreConfig* config, uint16_t bitRateControlMode,
                      uint32_t packetSizeLimit, uint32_t pakm, int32_t coreInputRate, uint32_t qualityMode,
                      uint32_t spop, const EncoderLoudnessInfo* loudness)
{
    *out = nullptr;
    if (config == nullptr || config->parameters == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "invalid procedure parameters");
    const CoreParameterSet* p = config->parameters;
    ElementConfig* mapping = const_cast<ElementConfig*>(&config->channelMapping);
    ErrorRecord* e = CreateCore(out, config->bitRate, config->bitRatePerChannel, config->vbrQualityIndex,
                                int32_t(config->coreSampleRate), config->objectType, config->sbrPresent, mapping,
                                p->framesPerPacket, p->quality, p->adtsFlag, bitRateControlMode, packetSizeLimit, pakm,
                                coreInputRate, qualityMode, spop, loudness);
    return e != nullptr ? Trace(e, __LINE__) : nullptr;
}

ErrorRecord* CreateCore(EncoderCoreInstance** out, uint32_t bitRate, uint32_t bitRatePerChannel,
                        int16_t vbrQualityIndex, int32_t coreSampleRate, uint32_t objectType, uint8_t sbrFlag,
                        ElementConfig* mapping, uint32_t framesPerPacket, uint32_t quality, uint32_t adtsFlag,
                        uint16_t bitRateControlMode, uint32_t packetSizeLimit, uint32_t pakm, int32_t coreInputRate,
                        uint32_t qualityMode, uint32_t spop, const EncoderLoudnessInfo* loudness)
{
    *out = nullptr;
    if (mapping == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "invalid procedure parameters");
    EncoderCoreInstance* c = static_cast<EncoderCoreInstance*>(AllocZeroedAligned(1, sizeof(EncoderCoreInstance)));
    if (c == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "out of memory");
    c->quality = quality;
    c->bitRateControlMode = bitRateControlMode;
    c->packetSizeLimit = packetSizeLimit;
    c->frameCounter = -1;
    c->channelCount = uint32_t(std::max(mapping->channelCount, 0));
    c->qualityMode = qualityMode;
    c->sbrPresent = sbrFlag;
    c->spop = spop;
    c->sampleRate = float(coreSampleRate);
    const float average = coreSampleRate > 0 ? float(uint64_t(bitRate) * framesPerPacket) / float(coreSampleRate) : 0;
    const uint32_t half = uint32_t(average) / 2;
    c->minimumBits = std::min(pakm, half);
    uint32_t lfe = 0;
    for (int32_t i = 0; i < mapping->elementCount; ++i)
        lfe += mapping->elements[i]->word[kCoreElemType] == kCoreLfe ? 1u : 0u;
    c->fullBandwidthChannels = c->channelCount - std::min(lfe, c->channelCount);
    ErrorRecord* e = nullptr;
    c->sfIndex = SampleRateIndex(float(coreSampleRate));
    if (c->sfIndex < 0) {
        e = CreateError(kSource, __LINE__, nullptr, "wrong samplerate");
        goto fail;
    }
    c->vbrQualityIndex = vbrQualityIndex;
    c->objectType = objectType;
    c->bitRatePerChannel = bitRatePerChannel;
    c->framesPerPacket = framesPerPacket;
    if ((e = CreatePsyMain(&c->psy, int32_t(c->channelCount), int32_t(framesPerPacket), float(coreSampleRate),
                           int32_t(bitRatePerChannel), float(coreInputRate), objectType, bitRateControlMode, spop,
                           qualityMode, quality, mapping, sbrFlag, loudness)) != nullptr ||
        (e = CreateElementTools(&c->tools, int32_t(quality), float(coreSampleRate), mapping, int32_t(framesPerPacket),
                                objectType == 23 || objectType == 39, int32_t(bitRatePerChannel))) != nullptr ||
        (e = CreateQuantLoop(&c->loop, c->psy->outChannels, mapping, int32_t(framesPerPacket), int32_t(quality),
                             UseEncoderVectorKernels() ? 1 : 0)) != nullptr ||
        (e = CreateBitEncoder(&c->bitEncoder, uint32_t(coreSampleRate), bitRate, framesPerPacket, 0,
                              bitRateControlMode, objectType, mapping, 3, uint8_t(adtsFlag != 0),
                              packetSizeLimit)) != nullptr) {
        e = Trace(e, __LINE__);
        goto fail;
    }
    c->bitEncoder->extensionBitsExcluded =
        bitRatePerChannel >= 128000 && coreInputRate >= 88200 && bitRateControlMode == 2 ? 1u : 0u;
    c->bitRate = bitRate;
    c->scratch = static_cast<float*>(AllocZeroedAligned(size_t(framesPerPacket) * c->channelCount, sizeof(float)));
    if (c->scratch == nullptr) {
        e = Trace(CreateError(kSource, __LINE__, nullptr, "out of memory"), __LINE__);
        goto fail;
    }
    *out = c;
    return nullptr;
fail:
    ReleaseInstance(c);
    return e;
}

ErrorRecord* EncodeCoreFrame(EncoderCoreInstance* c, const float* input)
{
    if (c == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "invalid procedure parameters");
    const float* source = input != nullptr ? input : c->defaultInput;
    if (source == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "invalid procedure parameters");
    c->frameCounter += 1;
    c->psy->frameCounter = c->frameCounter;
    if (c->frameCounter == int32_t(c->lookaheadFrames))
        InitRateControl(c->bitEncoder, c->framesPerPacket, c->bitRate, c->packetSizeLimit);
    const size_t count = size_t(c->framesPerPacket) * c->channelCount;
    std::memcpy(c->scratch, source, count * sizeof(float));
    // Samples beyond the clipping range are clipped; a sample that is not a
    // number is refused and stays out of the model's state.
    if (ErrorRecord* e = ClampInputSamples(c->scratch, uint32_t(count)))
        return Trace(e, __LINE__);
    if (ErrorRecord* e = RunPsyMain(c->psy, nullptr, c->scratch))
        return Trace(e, __LINE__);
    return nullptr;
}

ErrorRecord* QuantizeCoreFrame(EncoderCoreInstance* c, uint32_t optionBits)
{
    if (c == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "invalid procedure parameters");
    BudgetChannel channels[8] = {};
    uint8_t flags[8][120] = {};
    for (uint32_t ch = 0; ch < std::min(c->channelCount, 8u); ++ch) {
        const PsyOutChannel* o = c->psy->outChannels[ch];
        BudgetChannel& b = channels[ch];
        b.windowSequence = uint32_t(c->psy->blockType[ch]);
        for (int32_t i = 0; i < 120; ++i)
            flags[ch][i] = uint8_t(o->bandFlags[i] & 0xFF);
        b.bandFlags = flags[ch];
        b.groupCount = o->groupCount;
        b.bandsPerGroup = o->bandsPerWindow;
        b.maxSfb = o->codedBandsPerGroup;
        b.tns = &c->psy->tnsRecords[ch];
    }
    uint8_t common[64] = {};
    const ElementConfig& map = c->bitEncoder->elementConfig;
    for (int32_t i = 0; i < std::min(map.elementCount, 64); ++i)
        common[i] = CoreElementHasCommonWindow(c, uint32_t(i)) ? 1 : 0;
    // The option bits are the bits of extension payloads (SBR) that the frame
    // carries beside the core's elements: they come out of its budget.
    if (ErrorRecord* e = ComputeFrameBudget(c->bitEncoder, channels, common, int32_t(optionBits), optionBits))
        return Trace(e, __LINE__);
    ErrorRecord* e = c->quality == 32 ? RunFastQuantLoop(c->loop, c->psy->outChannels, c->bitEncoder)
                                      : RunQuantLoop(c->loop, c->psy->outChannels,
                                                     c->psy->configuration->blockParam->constantA,
                                                     c->psy->configuration->blockParam->constantB, c->bitEncoder);
    if (e != nullptr)
        return Trace(e, __LINE__);
    c->hasContent = false;
    for (uint32_t ch = 0; ch < c->channelCount; ++ch) {
        c->loop->views[ch]->windowShape = c->psy->windowShape[ch];
        c->loop->views[ch]->tns = c->psy->tnsRecords[ch];
        c->hasContent = c->hasContent || c->loop->views[ch]->maxSfb > 0;
    }
    return nullptr;
}

ErrorRecord* FinishCoreFrame(EncoderCoreInstance* c, uint32_t packetBytes, uint32_t frameFlags)
{
    (void)frameFlags;
    if (c == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "invalid procedure parameters");
    const uint32_t W = c->windowSize, P = c->windowPackets;
    if (c->windowArray != nullptr && W > 0 && P <= W) {
        c->windowIndex %= W;
        c->windowBytes -= c->windowArray[c->windowIndex];
        c->windowArray[c->windowIndex] = packetBytes;
        c->windowBytes += c->windowArray[(P - W + c->windowIndex + W) % W];
        c->windowIndex = (c->windowIndex + 1) % W;
        c->peakBytes = std::max(c->peakBytes, c->windowBytes);
    }
    c->totalBytes += packetBytes;
    UpdateReservoirFillLevel(c->bitEncoder, &c->fillLevel, &c->smoothedFillLevel);
    UpdateRateControl(c->bitEncoder, int32_t(std::min<uint64_t>(uint64_t(packetBytes) * 8, INT32_MAX)),
                      c->bitEncoder->extensionBits);
    PsyParams* params = c->psy->configuration->blockParam;
    const int32_t step = params->rateStep;
    ControlRateStep(c->bitEncoder, params, c->hasContent, c->spop, c->sbrPresent);
    if (params->rateStep != step)
        RefreshPsyBlockParam(c->psy->block);
    return nullptr;
}

void CloseCore(EncoderCoreInstance* c)
{
    if (c != nullptr)
        ReleaseInstance(c);
}

void DeleteCoreConfig(AACEncoderCoreConfig* config)
{
    if (config == nullptr)
        return;
    FreeElementConfig(&config->channelMapping);
    std::free(config);
}

void DeleteCoreError(ErrorRecord* error) { DeleteError(error); }

void FreeCoreBlock(void* block) { std::free(block); }

ErrorRecord* WriteADIFHeader(EncoderCoreInstance* c, int32_t bitRate, int32_t programCount,
                             const ProgramConfig* programs)
{
    if (c == nullptr || programCount < 0)
        return CreateError(kSource, __LINE__, nullptr, "invalid procedure parameters");
    const int32_t effective = c->bitRateControlMode == 0 ? bitRate : 0;
    if (ErrorRecord* e = WriteAdifHeader(c->bitEncoder->bitBuffer, effective, uint32_t(programCount), programs))
        return AppendErrorTrace("bit_aac", __LINE__, nullptr, e);
    return nullptr;
}

const ChannelBitstreamView* GetCoreChannelView(const EncoderCoreInstance* c, uint32_t channel)
{
    if (c == nullptr || c->loop == nullptr || channel >= c->channelCount || c->loop->frameReady == 0)
        return nullptr;
    return c->loop->views[channel];
}

bool CoreElementHasCommonWindow(const EncoderCoreInstance* c, uint32_t element)
{
    if (c == nullptr || c->psy == nullptr)
        return false;
    for (int32_t p = 0; p < c->psy->pairCount; ++p)
        if (c->psy->pairs[p].element == int32_t(element))
            return c->psy->pairs[p].joint != 0;
    return false;
}
