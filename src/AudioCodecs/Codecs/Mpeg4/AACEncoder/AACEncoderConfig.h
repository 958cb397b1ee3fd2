// The record an AAC encoder component hands to its encoder object, and the
// channel counting of layout tags that every per-channel rate rule uses.
#pragma once

#include <cstdint>

struct EncoderLoudnessInfo;

// Stream forms of bitstreamFormat.
enum : uint16_t {
    kAACStreamRawWithHeader = 0, // raw access units; ADIF header on request
    kAACStreamRaw = 1,
    kAACStreamADTS = 2,
};

struct AACEncoderConfig {
    uint32_t inputSampleRate;
    uint32_t outputSampleRate;
    uint32_t bitRate;
    uint32_t reserved0[2];
    uint32_t channelLayoutTag;
    uint16_t bitstreamFormat;
    uint16_t reserved1[3];
    uint16_t bitRateControlMode;
    uint16_t reserved2;
    uint32_t quality;
    uint32_t packetSizeLimit; // bits; 0: none
    uint32_t pakm;
    uint32_t leadingFrames;   // set by the encoder object in Open
    uint16_t vbrQuality;
    uint16_t reserved3;
    uint32_t framesPerPacket;
    uint32_t reserved4;
    uint32_t delayMode;
    uint32_t spop;
    const EncoderLoudnessInfo* settingsParameters; // the component's loudness record
    uint8_t ermdFlag;
    uint8_t ldSbrPresent;
    uint8_t reserved5;
};

// Layout tags the rate rules name.
constexpr uint32_t kLayoutTagMono = 0x640001;
constexpr uint32_t kLayoutTagStereo = 0x650002;
constexpr uint32_t kLayoutTagAACQuadraphonic = 0x6C0004;
constexpr uint32_t kLayoutTagAAC51 = 0x7C0006;
constexpr uint32_t kLayoutTagAAC61 = 0x8E0007;
constexpr uint32_t kLayoutTagAAC71 = 0x7F0008;

// The five AAC layouts that carry an LFE channel.
bool LayoutHasLfe(uint32_t tag);
// The tag's channels less its LFE channel.
uint32_t NonLfeChannelCount(uint32_t tag);
