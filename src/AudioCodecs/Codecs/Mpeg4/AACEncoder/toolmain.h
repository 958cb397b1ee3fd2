// The channel element configuration of the encoder core (which syntax
// elements carry which channels, their groups and tool enables), the channel
// groups derived from it, and the per-element tool set-up and frame run.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"

#include <cstdint>

// Word indices of a configuration element (sixteen 32-bit words).
enum : uint32_t {
    kCoreElemType = 0,
    kCoreElemTag = 1,
    kCoreElemChannel = 2,      // first channel of a pair
    kCoreElemSecond = 3,       // single channel / LFE: its group; pair: second channel
    kCoreElemGroup = 4,        // single channel: group; pair: first channel's group
    kCoreElemTns = 5,          // single channel: TNS allowed; pair: second channel's group
    kCoreElemPairGroup = 6,    // pair: group number
    kCoreElemPairGroupNext = 7,
    kCoreElemCommonWindow = 8, // pair: common-window mode
    kCoreElemMs = 9,
    kCoreElemIntensity = 10,
    kCoreElemTnsFirst = 11,
    kCoreElemTnsSecond = 12,
    kCoreElemToolFirst = 13,
    kCoreElemToolSecond = 14,
};

// Syntactic element types of the configuration.
enum : uint32_t {
    kCoreSce = 0,
    kCoreCpe = 1,
    kCoreCce = 2,
    kCoreLfe = 3,
    kCoreDse = 4,
    kCorePce = 5,
};

struct CoreElement {
    uint32_t word[16];
};

struct ElementConfig {
    int32_t channelMode;          // -1 when no layout fits
    int32_t channelCount;
    int32_t elementCount;
    int32_t channelConfiguration; // 0: a program configuration element describes the channels
    CoreElement** elements;       // pointers into one block
};

// Fills the configuration for 1 to 8 channels. "null pointer" for a null
// configuration; seven channels and eight without LFE need channel
// configuration 0 ("channel configuration needs a program configuration
// element"); "out of memory". On failure nothing stays allocated.
ErrorRecord* BuildElementConfig(ElementConfig* config, int32_t channels, int32_t channelConfiguration, bool hasLfe,
                                bool twoPairs, uint32_t secondToolFlag, uint32_t tnsAllowed, uint32_t msAllowed,
                                uint32_t intensityAllowed);
void FreeElementConfig(ElementConfig* config);
// A deep copy (element block owned by the copy); "out of memory".
ErrorRecord* CopyElementConfig(const ElementConfig* source, ElementConfig* copy);

// Groups in first-seen order; per channel its group and whether it is in a
// pair. Arrays hold 8 entries.
void BuildChannelGroups(const ElementConfig* config, int32_t* groupCount, int32_t* groups, int32_t* groupOfChannel,
                        uint8_t* pairedChannel);

struct ElementTools {
    int32_t channelCount;
    int32_t elementCount;
    int32_t quality;
    CoreElement* elements; // copies of the configuration's elements
};

// "wrong sample frequency" for a rate off the twelve; a coupling element
// gives "Element not be supported yet", another unknown type "unhandled
// element type".
ErrorRecord* CreateElementTools(ElementTools** out, int32_t quality, float sampleRate, const ElementConfig* config,
                                int32_t frameLength, int32_t lowDelay, int32_t bitRatePerChannel);
void DeleteElementTools(ElementTools* tools);

// The element tools' band analysis: the perceptual entropy of every band of
// one channel's coded lines (bandStart and bandWidth in lines, `bands`
// entries, groups one after the other) against the band's allowed noise,
// kept at least at `thresholdFloor`; with `perLine` the allowed noise is
// taken per line (divided by the band's width) as the intensity tool
// compares its downmix. Quality 32 and 64 use the vector form of the entropy
// when the vector library is in use, 96 the plain form. Bands reaching past
// `lineCount` are cut there; empty bands get 0.
ErrorRecord* AnalyseBands(const float* spectrum, const uint32_t* bandStart, const uint32_t* bandWidth,
                          const float* allowedNoise, int32_t bands, int32_t lineCount, float thresholdFloor,
                          bool perLine, int32_t quality, float* entropy);

// The sampling frequency index of a rate (0 = 96000 .. 11 = 8000), -1 when
// it is none of the twelve.
int32_t SampleRateIndex(float sampleRate);
