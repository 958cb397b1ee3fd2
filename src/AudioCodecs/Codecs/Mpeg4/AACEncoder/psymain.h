// The psychoacoustic main module: the per-channel states of the
// psychoacoustic stage and the per-frame sequence that turns a frame of input
// into the output records the rate loop codes: block switching, the
// analysis filterbank, window shapes, line energies, thresholds, coding
// bands, grouping of short windows and the coding order of the channels.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/attack_detect.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_aac.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/paminit.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/toolmain.h"

#include <cstdint>

class MDCTFilterbank;
struct PsyConfig;
struct PsyBlockParam;
struct ThresholdChannel;
struct CodingChannel;
struct PsyOutChannel;
struct MsState;
struct TnsChannel;
struct IntensityState;
struct MsFrequencyRecord;

constexpr int32_t kPsyMainMaxChannels = 8;

struct PsyPair {
    int32_t channel0;
    int32_t channel1;
    uint8_t joint;
    uint8_t commonWindowAllowed;
    uint8_t msEnabled;
    uint8_t intensityEnabled;
    int32_t element; // index in the element configuration
    MsState* ms;     // the M/S decision state, when M/S is enabled
    IntensityState* intensity; // the intensity stereo state, when intensity is enabled
};

// Plans the input gain from the frame that comes next (the input scaling
// stage's planner).
using InputGainPlanner = void (*)(PsyConfig* config, PsyChannel* const* channels, const float* signal,
                                  uint32_t channelCount, uint32_t channelStride);

struct PsyMainState {
    int32_t channelCount;
    int32_t frameLength;
    float sampleRate;
    PsyConfig* configuration;
    InputGainPlanner gainPlanner; // set when the configuration runs the input gain control
    PsyBlockParam* block;
    PsyModelConfig modelConfig;
    AttackTuning tuning;
    PsyChannel* psyChannels[kPsyMainMaxChannels];
    TnsChannel* tnsChannels[kPsyMainMaxChannels]; // null where the element has TNS off
    TnsRecord tnsRecords[kPsyMainMaxChannels];    // the frame's filters as the writers take them
    ThresholdChannel* thresholdChannels[kPsyMainMaxChannels];
    CodingChannel* codingChannels[kPsyMainMaxChannels];
    PsyOutChannel* outChannels[kPsyMainMaxChannels];
    float* codedSpectrum[kPsyMainMaxChannels]; // the spectrum the output record points at
    float bandEntropy[kPsyMainMaxChannels][120]; // per coded band, from the band analysis of joint pairs
    int32_t blockType[kPsyMainMaxChannels];
    uint32_t windowShape[kPsyMainMaxChannels];
    uint32_t chosenShape[kPsyMainMaxChannels];
    uint8_t nearThreshold[kPsyMainMaxChannels];
    uint32_t shapeMode[kPsyMainMaxChannels]; // 4: automatic, else a fixed shape
    int32_t groupCount;
    int32_t groupIds[kPsyMainMaxChannels];
    int32_t channelGroupId[kPsyMainMaxChannels];
    uint8_t inPair[kPsyMainMaxChannels];
    int32_t groupChannelCount[2 * kPsyMainMaxChannels];
    int32_t groupChannels[kPsyMainMaxChannels];
    int32_t codingGroups; // entries of groupChannelCount in use
    int32_t pairCount;
    PsyPair pairs[kPsyMainMaxChannels / 2];
    MsFrequencyRecord* msRecord; // the M/S correlation model's band centres, when it is on
    uint8_t isLfe[kPsyMainMaxChannels];
    MDCTFilterbank* filterbank;
    uint32_t quality;
    uint32_t objectType;
    int32_t frameCounter;
    float* savedInput;          // quality 96: N floats per channel
    uint8_t* savedFilterbankState; // quality 96: 4N + 1 bytes per channel
    uint32_t filterbankStateBytes;
};

// "number of channels too large", "out of memory", "unsupported
// commonWindowMode", "could not create analysis filterbank"; the element
// configuration learns its channel indices; loudness (may be null) is the
// component's loudness record, read by the parameter set-up. On failure
// nothing stays allocated and *out is null.
ErrorRecord* CreatePsyMain(PsyMainState** out, int32_t channelCount, int32_t frameLength, float sampleRate,
                           int32_t bitRate, float inputRate, uint32_t objectType, uint32_t controlMode, uint32_t spop,
                           uint32_t qualityMode, uint32_t quality, ElementConfig* elements, uint32_t sbrFlag,
                           const EncoderLoudnessInfo* loudness = nullptr);
// One frame from planar input (frameLength samples per channel).
ErrorRecord* RunPsyMain(PsyMainState* state, const ElementConfig* elements, const float* input);
void DeletePsyMain(PsyMainState* state);

// The window shape each channel should use; mode 4 chooses from the MDCT and
// MDST lines (see the algorithm in the source).
void DecideWindowShapes(const float* const* mdct, const float* const* mdst, const uint32_t* modes,
                        int32_t channelCount, int32_t frameLength, const int32_t* blockType, uint32_t* chosen,
                        uint8_t* nearThreshold);

// destination[i * ds] = re[i * ss]^2 + im[i * ss]^2.
void StridedPowerSpectrum(const float* re, const float* im, int32_t sourceStride, float* destination,
                          int32_t destinationStride, int32_t count);
