// The SBR encoder's frame driver: one object per HE-AAC encoder that holds
// the planar full-rate input of a frame, one state per single channel or
// channel pair element (header values, frequency tables, payload buffer),
// the channel analysis with its coder, and the header repetition policy. Per
// frame it analyses and codes every element and hands out each element's
// payload for the AAC fill element that follows it.
#pragma once

#include <cstdint>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/SbrEnvelope.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/SbrPayload.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/sbrEncodeChannel.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"

namespace SBREnc {

constexpr uint32_t kSBRMaxElements = 5;

// What the HE-AAC object decides for an element's SBR range.
struct SBRElementConfig {
    float startFrequency; // Hz: k0 x sample rate / (2 x QMF bands)
    float stopFrequency;  // Hz
    uint32_t k0;
    uint32_t k2;
    uint32_t startIndex;  // bs_start_freq
    uint32_t stopIndex;   // bs_stop_freq
};

struct SBRElementConfigTable {
    SBRElementConfig elements[kSBRMaxElements];
    uint32_t value; // the HE-AAC object keeps the core sample rate here
};

class SBREncodeFrame {
public:
    // frameLength samples per channel at the SBR rate (2048, or 1920).
    SBREncodeFrame(uint32_t frameLength, uint32_t channels, uint32_t sampleRate);
    virtual ~SBREncodeFrame();
    SBREncodeFrame(const SBREncodeFrame&) = delete;
    SBREncodeFrame& operator=(const SBREncodeFrame&) = delete;

    virtual ErrorRecord* EncodeSingleElement(SBRElementState* element, uint32_t channel);
    // Header values, stereo mode and split threshold from the rate, the
    // element's weight and kind; "out of memory  " without a state.
    virtual ErrorRecord* ConfigureHeader(SBRElementState* element, const SBRElementConfig& config, float bitRate,
                                         float weight, uint8_t isPair);
    virtual ErrorRecord* DeriveBandTables(SBRElementState& element);
    virtual ErrorRecord* CountPatches(SBRElementState& element, const SBRFrequencyBand& band);
    // Once per frame: does this frame carry a header?
    virtual bool DecideHeader(uint32_t phase, uint32_t forced);
    virtual bool PeriodicHeader(uint32_t phase);
    virtual bool ForcedHeader(uint32_t forced);
    virtual ErrorRecord* InitChannel(SBRElementState& element, uint32_t channel);
    virtual ErrorRecord* ResetChannel(SBRElementState& element, uint32_t channel);
    virtual uint32_t GetElementCount() const { return mElementCount; }
    // Headers in this frame and the next two, then the periodic rule from
    // phase 0.
    virtual int32_t ForceHeaders();
    virtual const uint8_t* GetHeaderFields(uint32_t element) const;
    virtual const SBRBandRecord* GetBandRecord(uint32_t element) const;
    // Allocates the table, the input and the element states and creates the
    // analysis; std::bad_alloc when memory runs out.
    virtual void Create(uint32_t ignored, uint16_t bandFactor, uint8_t crc, uint32_t tuningFlags);
    virtual ErrorRecord* GetInputPointers(float** pointers, uint32_t count);
    // Analyses and codes every element; the first element's failure is
    // returned (the others still run).
    virtual ErrorRecord* EncodeFrame(const float* interleaved, uint32_t phase, uint32_t forced);
    virtual uint32_t WriteFillElements(BitBuffer* writer, uint32_t element);
    virtual uint32_t CopyPayload(BitBuffer* writer, uint32_t element);
    virtual void SetDelay(uint32_t coreDelay, uint32_t resamplerDelay, uint32_t furtherDelay, uint32_t ratio);
    virtual void SetTuningFlags(uint32_t flags) { mTuningFlags = flags; }
    virtual ErrorRecord* Init(const ChannelElementList* list, SBRFrequencyBand* band);
    virtual ErrorRecord* Reset(const ChannelElementList* list, SBRFrequencyBand* band);
    virtual ErrorRecord* ConfigureElement(SBRFrequencyBand& band, SBRElementConfigTable& table, uint32_t element,
                                          float bitRate, float weight, uint8_t isPair);
    virtual void CreateElements(uint8_t crc);
    virtual uint32_t GetTotalPayloadBits() const;
    virtual uint32_t GetConfigValue() const { return mConfig != nullptr ? mConfig->value : 0; }
    virtual uint32_t GetStartBand(uint32_t element) const;
    virtual uint32_t GetFrameLength() const { return mFrameLength; }
    virtual SBRElementConfigTable* GetElementConfig() { return mConfig; }
    virtual void GatherInput(float* out, uint32_t channels, uint32_t n) const;
    virtual float* GetAnalysisBuffer(uint32_t channel = 0) const;
    virtual SBRChannelRecord* GetChannel(uint32_t channel) const;

    SBRElementState* GetElementState(uint32_t element) const
    {
        return element < kSBRMaxElements ? mElements[element] : nullptr;
    }
    uint32_t GetHeaderPeriod() const { return mHeaderPeriod; }
    uint32_t GetInputDelay() const { return mDelay; }
    SBREncodeChannel* GetAnalysis() const { return mChannel; }

private:
    ErrorRecord* SetUpElements(const ChannelElementList* list, SBRFrequencyBand* band, bool reset);
    SBRChannelSetup SetupOf(const SBRElementState& element) const;

    const ChannelElementList* mList = nullptr;
    int32_t mHeaderPhase = -1;
    SBREncodeChannel* mChannel = nullptr;
    float* mInput = nullptr;
    SBRElementConfigTable* mConfig = nullptr;
    uint32_t mFrameLength;
    uint32_t mChannelCount;
    uint32_t mElementCount = 0;
    uint32_t mSampleRate;
    uint16_t mTimeStep = 2;
    uint16_t mBandFactor = 2;
    uint32_t mFrameCounter = 0;
    uint32_t mForcedCount = 0;
    uint32_t mHeaderPeriod = 1;
    uint32_t mForcedLimit = 3;
    uint8_t mForcedMode = 0;
    uint32_t mDelay = 0;
    uint32_t mTuningFlags = 0;
    SBRElementState* mElements[kSBRMaxElements] = {};
};

} // namespace SBREnc
