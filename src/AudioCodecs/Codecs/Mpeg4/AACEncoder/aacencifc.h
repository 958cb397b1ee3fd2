// The encoder core's procedural interface: the numbered parameter set, the
// per-channel bit-rate tables, the creation of a core instance, the three
// per-frame steps with the after-frame bookkeeping, the ADIF header and the
// release functions. Every function reports failure as an error chain; null
// means success.
#pragma once

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_aac.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/bit_enc.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_loopmain.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/prconfig.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psymain.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/toolmain.h"

#include <cstdint>

struct EncoderLoudnessInfo;

// Parameter IDs of SetParameter.
enum : uint32_t {
    kCoreParamAdts = 0,
    kCoreParamOutputSampleRate = 2,
    kCoreParamFramesPerPacket = 3,
    kCoreParamQuality = 6,
    kCoreParamSbr = 7,
    kCoreParamBitRateControlMode = 10,
    kCoreParamVbrQuality = 11,
    kCoreParamUnused = 15,
    kCoreParamObjectType = 16,
};

struct CoreParameterSet {
    uint32_t adtsFlag;
    float outputSampleRate;
    uint32_t unused; // 1 at creation, not read by the core
    uint32_t quality;
    uint32_t sbrFlag;
    uint32_t objectType;
    uint32_t bitRateControlMode;
    uint32_t framesPerPacket;
    uint32_t reserved[3];
    uint16_t vbrQuality;
};

// The configuration the encoder object hands to OpenCore.
struct AACEncoderCoreConfig {
    CoreParameterSet* parameters;
    float coreSampleRate;
    uint32_t bitRate;
    uint32_t bitRatePerChannel;
    uint32_t toolFlags; // bit 0 intensity, bit 1 M/S, bit 2 TNS (as BuildCoreConfig reads them)
    uint32_t objectType;
    int16_t vbrQualityIndex; // -1 when not VBR
    uint8_t sbrPresent;
    ElementConfig channelMapping;
};

// A rate table row: bit rates per full-bandwidth channel.
struct CoreRateRow {
    double sampleRate;
    uint32_t minimum;
    uint32_t maximum;
    uint32_t lowerRecommended;
    uint32_t upperRecommended;
};

struct EncoderCoreInstance {
    PsyMainState* psy;
    QuantLoopState* loop;
    ElementTools* tools;
    BitEncoderState* bitEncoder;
    const float* defaultInput; // used when a frame call passes none
    uint32_t channelCount;
    uint32_t fullBandwidthChannels;
    int32_t frameCounter; // -1 at creation
    uint32_t framesPerPacket;
    uint32_t bitRatePerChannel;
    int32_t sfIndex;
    uint32_t bitRate;
    uint32_t quality;
    uint32_t qualityMode;
    uint32_t spop;
    int16_t vbrQualityIndex;
    uint16_t bitRateControlMode;
    uint32_t packetSizeLimit;
    uint32_t minimumBits;
    uint16_t lookaheadFrames; // frames that produce no packet (set by the encoder object)
    uint8_t sbrPresent;
    uint32_t objectType;
    uint64_t totalBytes;
    float sampleRate;
    // The peak window (set up by the encoder object: windowPackets P, windowSize
    // W the smallest power of two not below P, the array of W zeroed entries,
    // windowIndex W - 1).
    uint32_t windowPackets;
    uint32_t* windowArray;
    uint32_t peakBytes;
    uint32_t windowBytes;
    uint32_t windowSize;
    uint32_t windowIndex;
    // The model's fill-level values for the reservoir.
    float fillLevel;
    float smoothedFillLevel;
    float* scratch; // one frame of planar input
    bool hasContent;
};

ErrorRecord* CreateParameterSet(CoreParameterSet** out);
void DeleteParameterSet(CoreParameterSet* set);
// "invalid function parameter" for an unknown ID (the set is unchanged).
ErrorRecord* SetParameter(CoreParameterSet* set, uint32_t id, const void* value);
// Selector 0 (LC), 1 (HE output rates), 0x11 (HE SBR rates); null and 0 rows
// for any other.
const CoreRateRow* GetRateTable(uint32_t* rowCount, uint8_t selector);

ErrorRecord* OpenCore(EncoderCoreInstance** out, const AACEncoderCoreConfig* config, uint16_t bitRateControlMode,
                      uint32_t packetSizeLimit, uint32_t pakm, int32_t coreInputRate, uint32_t qualityMode,
                      uint32_t spop, const EncoderLoudnessInfo* loudness);
ErrorRecord* CreateCore(EncoderCoreInstance** out, uint32_t bitRate, uint32_t bitRatePerChannel,
                        int16_t vbrQualityIndex, int32_t coreSampleRate, uint32_t objectType, uint8_t sbrFlag,
                        ElementConfig* mapping, uint32_t framesPerPacket, uint32_t quality, uint32_t adtsFlag,
                        uint16_t bitRateControlMode, uint32_t packetSizeLimit, uint32_t pakm, int32_t coreInputRate,
                        uint32_t qualityMode, uint32_t spop, const EncoderLoudnessInfo* loudness);
// One frame of planar input: framesPerPacket samples of channel 0, then
// channel 1, and so on, on the 16-bit scale; null takes defaultInput.
ErrorRecord* EncodeCoreFrame(EncoderCoreInstance* instance, const float* input);
ErrorRecord* QuantizeCoreFrame(EncoderCoreInstance* instance, uint32_t optionBits);
// After each written packet of packetBytes bytes.
ErrorRecord* FinishCoreFrame(EncoderCoreInstance* instance, uint32_t packetBytes, uint32_t frameFlags);
void CloseCore(EncoderCoreInstance* instance);
void DeleteCoreConfig(AACEncoderCoreConfig* config);
void DeleteCoreError(ErrorRecord* error);
void FreeCoreBlock(void* block);
ErrorRecord* WriteADIFHeader(EncoderCoreInstance* instance, int32_t bitRate, int32_t programCount,
                             const ProgramConfig* programs);

// What the frame writer reads after QuantizeCoreFrame: each channel's coded
// frame (null before the first frame or for a channel out of range) and
// whether a pair element shares one window this frame.
const ChannelBitstreamView* GetCoreChannelView(const EncoderCoreInstance* instance, uint32_t channel);
bool CoreElementHasCommonWindow(const EncoderCoreInstance* instance, uint32_t element);
