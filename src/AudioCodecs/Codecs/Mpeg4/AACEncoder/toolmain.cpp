// Channel element configuration, channel groups and the element tools.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/toolmain.h"

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/aux_func.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr const char* kSource = "toolmain";

constexpr float kStandardRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                      24000, 22050, 16000, 12000, 11025, 8000};

struct LayoutRow {
    int32_t mode;
    int32_t count;         // elements without the program configuration element
    bool needsPce;         // only with channel configuration 0
    uint32_t types[6];
};

// Element lists by channel count (the LFE / two-pair variants separately).
const LayoutRow kMono = {0, 1, false, {kCoreSce}};
const LayoutRow kStereo = {1, 1, false, {kCoreCpe}};
const LayoutRow kThree = {1, 2, false, {kCoreSce, kCoreCpe}};
const LayoutRow kFourPairs = {3, 2, false, {kCoreCpe, kCoreCpe}};
const LayoutRow kFour = {2, 3, false, {kCoreSce, kCoreCpe, kCoreSce}};
const LayoutRow kFive = {4, 3, false, {kCoreSce, kCoreCpe, kCoreCpe}};
const LayoutRow kSixLfe = {5, 4, false, {kCoreSce, kCoreCpe, kCoreCpe, kCoreLfe}};
const LayoutRow kSix = {6, 4, false, {kCoreSce, kCoreCpe, kCoreCpe, kCoreSce}};
const LayoutRow kSevenLfe = {7, 5, true, {kCoreSce, kCoreCpe, kCoreCpe, kCoreSce, kCoreLfe}};
const LayoutRow kSeven = {8, 4, true, {kCoreSce, kCoreCpe, kCoreCpe, kCoreCpe}};
const LayoutRow kEightLfe = {9, 5, false, {kCoreSce, kCoreCpe, kCoreCpe, kCoreCpe, kCoreLfe}};
const LayoutRow kEight = {10, 5, true, {kCoreSce, kCoreCpe, kCoreCpe, kCoreCpe, kCoreSce}};

const LayoutRow* ChooseLayout(int32_t channels, bool hasLfe, bool twoPairs)
{
    switch (channels) {
    case 1: return &kMono;
    case 2: return &kStereo;
    case 3: return &kThree;
    case 4: return twoPairs ? &kFourPairs : &kFour;
    case 5: return &kFive;
    case 6: return hasLfe ? &kSixLfe : &kSix;
    case 7: return hasLfe ? &kSevenLfe : &kSeven;
    case 8: return hasLfe ? &kEightLfe : &kEight;
    default: return nullptr;
    }
}

ErrorRecord* AllocateElements(ElementConfig* config, int32_t count)
{
    CoreElement* block = static_cast<CoreElement*>(std::calloc(size_t(count > 0 ? count : 1), sizeof(CoreElement)));
    CoreElement** list = static_cast<CoreElement**>(std::calloc(size_t(count > 0 ? count : 1), sizeof(CoreElement*)));
    if (block == nullptr || list == nullptr) {
        std::free(block);
        std::free(list);
        return CreateError(kSource, __LINE__, nullptr, "out of memory");
    }
    for (int32_t i = 0; i < count; ++i)
        list[i] = block + i;
    config->elements = list;
    return nullptr;
}

} // namespace

int32_t SampleRateIndex(float sampleRate)
{
    for (int32_t i = 0; i < 12; ++i)
        if (kStandardRates[i] == sampleRate)
            return i;
    return -1;
}

ErrorRecord* BuildElementConfig(ElementConfig* config, int32_t channels, int32_t channelConfiguration, bool hasLfe,
                                bool twoPairs, uint32_t secondToolFlag, uint32_t tnsAllowed, uint32_t msAllowed,
                                uint32_t intensityAllowed)
{
    if (config == nullptr)
        return CreateError(kSource, __LINE__, nullptr, "null pointer");
    std::memset(config, 0, sizeof(*config));
    config->channelMode = -1;
    const LayoutRow* row = ChooseLayout(channels, hasLfe, twoPairs);
    if (row == nullptr)
        return nullptr;
    if (row->needsPce && channelConfiguration != 0)
        return CreateError(kSource, __LINE__, nullptr,
                           "channel configuration %d cannot describe %d channels: a program configuration element "
                           "is needed",
                           int(channelConfiguration), int(channels));
    // Without a channel configuration index only a program configuration
    // element tells a decoder the channels: every layout gets one then (the
    // layouts of one to three channels too, or their streams carry no
    // channel description at all).
    const bool pce = channelConfiguration == 0;
    const int32_t count = row->count + (pce ? 1 : 0);
    if (ErrorRecord* e = AllocateElements(config, count))
        return e;
    int32_t k = 0;
    if (pce)
        config->elements[k++]->word[kCoreElemType] = kCorePce;
    uint32_t tags[6] = {};
    for (int32_t i = 0; i < row->count; ++i, ++k) {
        uint32_t* w = config->elements[k]->word;
        const uint32_t type = row->types[i];
        const uint32_t group = uint32_t(i);
        w[kCoreElemType] = type;
        w[kCoreElemTag] = tags[type]++;
        if (type == kCoreCpe) {
            w[kCoreElemGroup] = group;
            w[kCoreElemTns] = group;
            w[kCoreElemPairGroup] = group;
            w[kCoreElemPairGroupNext] = group + 1;
            w[kCoreElemCommonWindow] = 2;
            w[kCoreElemMs] = msAllowed;
            w[kCoreElemIntensity] = intensityAllowed;
            w[kCoreElemTnsFirst] = tnsAllowed;
            w[kCoreElemTnsSecond] = tnsAllowed;
            w[kCoreElemToolFirst] = secondToolFlag;
            w[kCoreElemToolSecond] = secondToolFlag;
        } else {
            w[kCoreElemSecond] = group;
            if (type == kCoreSce) {
                w[kCoreElemGroup] = group;
                w[kCoreElemTns] = tnsAllowed;
                w[kCoreElemPairGroup] = secondToolFlag;
            }
        }
    }
    config->channelMode = row->mode;
    config->channelCount = channels;
    config->elementCount = count;
    config->channelConfiguration = channelConfiguration;
    return nullptr;
}

void FreeElementConfig(ElementConfig* config)
{
    if (config == nullptr || config->elements == nullptr)
        return;
    std::free(config->elements[0]);
    std::free(config->elements);
    config->elements = nullptr;
    config->elementCount = 0;
}

ErrorRecord* CopyElementConfig(const ElementConfig* source, ElementConfig* copy)
{
    *copy = *source;
    copy->elements = nullptr;
    if (source->elementCount <= 0 || source->elements == nullptr) {
        copy->elementCount = 0;
        return nullptr;
    }
    if (ErrorRecord* e = AllocateElements(copy, source->elementCount))
        return e;
    for (int32_t i = 0; i < source->elementCount; ++i)
        *copy->elements[i] = *source->elements[i];
    return nullptr;
}

void BuildChannelGroups(const ElementConfig* config, int32_t* groupCount, int32_t* groups, int32_t* groupOfChannel,
                        uint8_t* pairedChannel)
{
    int32_t count = 0;
    auto add = [&](uint32_t id) {
        for (int32_t i = 0; i < count; ++i)
            if (groups[i] == int32_t(id))
                return;
        if (count < 8)
            groups[count++] = int32_t(id);
    };
    for (int32_t e = 0; e < config->elementCount; ++e) {
        const uint32_t* w = config->elements[e]->word;
        const uint32_t t = w[kCoreElemType];
        if (t == kCoreCpe) {
            add(w[kCoreElemGroup]);
            add(w[kCoreElemTns]);
        } else if (t == kCoreSce || t == kCoreCce || t == kCoreLfe) {
            add(w[kCoreElemSecond]);
        }
    }
    for (int32_t e = 0; e < config->elementCount; ++e) {
        const uint32_t* w = config->elements[e]->word;
        const uint32_t t = w[kCoreElemType];
        if (t == kCoreCpe) {
            const uint32_t a = w[kCoreElemChannel], b = w[kCoreElemSecond];
            if (a < 8) {
                groupOfChannel[a] = int32_t(w[kCoreElemGroup]);
                pairedChannel[a] = 1;
            }
            if (b < 8) {
                groupOfChannel[b] = int32_t(w[kCoreElemTns]);
                pairedChannel[b] = 1;
            }
        } else if (t == kCoreSce || t == kCoreCce || t == kCoreLfe) {
            const uint32_t a = w[kCoreElemChannel];
            if (a < 8) {
                groupOfChannel[a] = int32_t(w[kCoreElemSecond]);
                pairedChannel[a] = 0;
            }
        }
    }
    *groupCount = count;
}

ErrorRecord* CreateElementTools(ElementTools** out, int32_t quality, float sampleRate, const ElementConfig* config,
                                int32_t frameLength, int32_t lowDelay, int32_t bitRatePerChannel)
{
    (void)frameLength;
    (void)lowDelay;
    (void)bitRatePerChannel;
    *out = nullptr;
    if (SampleRateIndex(sampleRate) < 0)
        return CreateError(kSource, __LINE__, nullptr, "wrong sample frequency");
    for (int32_t e = 0; e < config->elementCount; ++e) {
        const uint32_t t = config->elements[e]->word[kCoreElemType];
        if (t == kCoreCce)
            return CreateError(kSource, __LINE__, nullptr, "Element not be supported yet");
        if (t != kCoreSce && t != kCoreCpe && t != kCoreLfe && t != kCorePce)
            return CreateError(kSource, __LINE__, nullptr, "unhandled element type");
    }
    ElementTools* tools = new (std::nothrow) ElementTools();
    CoreElement* copies =
        static_cast<CoreElement*>(std::calloc(size_t(config->elementCount > 0 ? config->elementCount : 1),
                                              sizeof(CoreElement)));
    if (tools == nullptr || copies == nullptr) {
        delete tools;
        std::free(copies);
        return CreateError(kSource, __LINE__, nullptr, "out of memory");
    }
    for (int32_t e = 0; e < config->elementCount; ++e)
        copies[e] = *config->elements[e];
    tools->channelCount = config->channelCount;
    tools->elementCount = config->elementCount;
    tools->quality = quality;
    tools->elements = copies;
    *out = tools;
    return nullptr;
}

void DeleteElementTools(ElementTools* tools)
{
    if (tools == nullptr)
        return;
    std::free(tools->elements);
    delete tools;
}

ErrorRecord* AnalyseBands(const float* spectrum, const uint32_t* bandStart, const uint32_t* bandWidth,
                          const float* allowedNoise, int32_t bands, int32_t lineCount, float thresholdFloor,
                          bool perLine, int32_t quality, float* entropy)
{
    auto form = quality == 32 || quality == 64 ? BandPerceptualEntropy : BandPerceptualEntropyPlain;
    const uint32_t n = uint32_t(std::max(lineCount, 0));
    for (int32_t i = 0; i < bands; ++i) {
        entropy[i] = 0.0f;
        const uint32_t start = std::min(bandStart[i], n);
        const uint32_t width = std::min(bandWidth[i], n - start);
        if (width == 0)
            continue;
        const float noise = perLine ? allowedNoise[i] / float(width) : allowedNoise[i];
        const float threshold = std::max(noise, thresholdFloor);
        if (ErrorRecord* e = form(spectrum + start, &threshold, int32_t(width), &entropy[i]))
            return ChainErrorRecord(kSource, __LINE__, nullptr, e);
    }
    return nullptr;
}
