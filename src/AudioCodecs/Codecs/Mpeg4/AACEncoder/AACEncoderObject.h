// The AAC encoder object between an encoder component and the encoder core:
// rate and bit-rate answers, the core configuration, input buffering with an
// optional resampler or band-pass stage, one access unit per frame (raw,
// ADIF-headed or ADTS) and the priming arithmetic.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/AACEncoderConfig.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/PolyphaseResampler.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/aacencifc.h"
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"
class ButterworthBandPass;

struct AACBitRateRange {
    double minimum;
    double maximum;
};

// One block of planar input per frame: channel c of the block at pos holds
// samples [pos + c x blockFrames, pos + (c + 1) x blockFrames).
class AACInputRingBuffer {
public:
    AACInputRingBuffer() = default;
    virtual ~AACInputRingBuffer() { Free(); }
    AACInputRingBuffer(const AACInputRingBuffer&) = delete;
    AACInputRingBuffer& operator=(const AACInputRingBuffer&) = delete;

    void SetUp(uint32_t frames, uint32_t channelCount);
    void Free();

    std::vector<float> storage;
    uint32_t capacity = 0;
    uint32_t blockSamples = 0;
    uint32_t blockFrames = 0;
    uint32_t channels = 0;
    int32_t writePos = 0;
    uint32_t readPos = 0;
};

// A channel's band limits for the band-pass stage: both edges above 0 give
// the channel a band.
struct AACChannelBand {
    float lower = 0.0f;
    float upper = 0.0f;
    float attenuation = 0.0f;
};

class AACEncoder {
public:
    static constexpr uint32_t kMaxChannels = 8;

    AACEncoder();
    virtual ~AACEncoder();
    AACEncoder(const AACEncoder&) = delete;
    AACEncoder& operator=(const AACEncoder&) = delete;

    virtual uint32_t EncodeFrame(float* input, uint32_t sampleCount, uint32_t* outBytes, uint8_t* outPacket);
    virtual uint32_t WriteFrame(uint8_t* outPacket, uint32_t frameFlags, uint32_t* outBytes);
    virtual int32_t Open(AACEncoderConfig* config, bool writeHeader);
    virtual uint32_t GetPrimingFrames(AACEncoderConfig* config);
    virtual void Close();
    virtual uint32_t GetInputSamplesPerFrame();
    virtual void PrimeInput(AACEncoderConfig* config);
    virtual uint32_t GetInputFramesFor(uint32_t frames);
    virtual void DeinterleaveInput(const float* source, float* const* blocks, uint32_t channels, uint32_t samples);
    virtual uint32_t PrepareFrame(float* input, uint32_t sampleCount) { (void)input; return sampleCount; }
    virtual uint32_t GetAdditionalDelay() { return 0; }
    virtual void SetRateRatioMode(uint32_t) {}
    virtual uint32_t GetResamplerDelay();
    virtual uint32_t GetTotalExtraDelay() { return GetResamplerDelay(); }
    virtual uint32_t GetCoreDelay();
    virtual uint32_t GetCoreDelayRemainder();
    virtual uint32_t GetCoreDelayPackets();
    virtual uint32_t GetLeadingSamples(uint32_t frames);
    virtual uint32_t SetParameterPGCM(int32_t value);
    virtual void GetSampleRates(std::vector<double>* rates);
    virtual void GetBitRates(std::vector<uint32_t>* rates, const std::vector<uint32_t>& layoutTags);
    virtual AACBitRateRange* GetApplicableBitRateRange(AACBitRateRange* range, double rate, uint32_t tag,
                                                       uint32_t framesPerPacket);
    virtual AACBitRateRange* GetRecommendedBitRateRange(AACBitRateRange* range, double rate, uint32_t tag,
                                                        uint32_t framesPerPacket);
    virtual uint32_t GetDefaultBitRate(double rate, uint32_t tag, uint32_t framesPerPacket);
    virtual double GetSampleRateForBitRate(double inputRate, uint32_t bitRate, uint32_t tag, uint32_t framesPerPacket);
    // Throws '!dat' when the core refuses the mode or rate.
    virtual AACBitRateRange* GetBitRateRangeForStrategy(AACBitRateRange* range, uint32_t strategy, uint32_t bitRate,
                                                        uint32_t tag);
    virtual AACBitRateRange* GetSBRSampleRateRange(AACBitRateRange* range);
    virtual AACBitRateRange* GetSampleRateRange(AACBitRateRange* range);
    // Null on success, else the failure chain (the caller releases it).
    virtual ErrorRecord* WriteRawDataBlock(uint32_t* outBytes, uint8_t* outPacket);
    virtual uint32_t WriteElementExtension(BitBuffer* buffer, uint32_t elementIndex) = 0;
    virtual bool ConfigureVBR(uint16_t* vbrQuality, double inputRate, double* outputRate, double reserved,
                              uint32_t* bitRate, uint32_t packetSizeLimit, uint32_t rateRatio,
                              uint32_t framesPerPacket, uint32_t tag);
    virtual uint32_t GetExtraDelayFrames() { return 0; }
    // Output frames a standard decoder adds behind the coded signal.
    virtual uint32_t GetDecoderDelayFrames() { return 0; }
    virtual uint32_t GetRateRatio() { return 1; }
    virtual bool GetERMDFlag() { return false; }
    virtual bool SetERMDFlag(uint32_t) { return false; }
    virtual uint32_t SetFramesPerPacket(uint32_t) { return 0; }
    virtual int32_t PrepareOpen(AACEncoderConfig* config);
    virtual int32_t SetUpResampler(AACEncoderConfig* config);
    virtual void BeforeResamplerSetUp() {}
    virtual void AfterResamplerSetUp() {}
    virtual uint32_t GetChannelCount();
    virtual int32_t SetUpExtension(float, uint8_t) { return 0; }
    virtual int32_t FinishOpen(AACEncoderConfig*, bool) { return 0; }
    virtual uint32_t GetFrameFlags() { return 0; }
    virtual int32_t GetWriteBlock(float** blocks);
    virtual bool NeedsResampler(float inputRate, float rateRatio);
    virtual uint32_t GetFramesPerPacket() { return mFramesPerPacket; }
    virtual bool HasBandLimits();
    virtual bool IsChannelUnlimited(uint32_t channel) { return IsChannelWithoutBand(channel); }
    virtual bool IsChannelWithoutBand(uint32_t channel);
    virtual uint32_t GetBandPassTapCount(uint32_t inputRate);
    virtual double GetBandPassCentre(double* width, uint32_t inputRate, uint32_t channel);
    virtual bool ConfigureVBRCore(uint16_t* vbrQuality, double inputRate, double* outputRate, double reserved,
                                  uint32_t* bitRate, uint32_t packetSizeLimit, uint32_t rateRatio,
                                  uint32_t framesPerPacket, uint32_t tag, bool highEfficiency, bool lowDelay);
    virtual uint32_t ComputeSkippedFrames(AACEncoderConfig* config, uint32_t delay, uint32_t extra);
    virtual uint32_t GetBaseDelay(AACEncoderConfig* config);
    virtual uint32_t GetTotalBaseDelay(AACEncoderConfig* config) { return GetBaseDelay(config); }
    virtual float GetCoreRateForOutputRate(float rate) { return rate; }
    virtual float GetCoreInputRate(uint32_t inputRate, float) { return float(inputRate); }
    virtual float GetResamplerOutputRate(float coreRate) { return coreRate; }
    virtual void SetToolFlags(AACEncoderCoreConfig* config, uint32_t channels, bool lowDelay);

    // The largest access unit in bits: every raw block the object writes
    // fits (6144 bits per channel, LFE included, plus the ADTS header and
    // the in-band program config element).
    uint32_t GetMaxFrameBits();
    uint32_t GetLookaheadFrames();
    uint32_t ConvertPaddingCount(uint32_t frames);
    uint32_t HasPeakBitRate();
    uint32_t GetPeakBitRate();

    // The core configuration for Open; null on success.
    ErrorRecord* BuildCoreConfig(AACEncoderConfig* config, AACEncoderCoreConfig** out, CoreParameterSet* parameters);

    void SetProgramConfig(MP4ProgramConfig* record) { mProgramConfig = record; }
    // The band-pass stage's per-channel band limits (settings of the
    // component), consulted at Open.
    void SetChannelBand(uint32_t channel, const AACChannelBand& band);
    uint32_t GetQualityMode() const { return mQualityMode; }
    uint32_t GetObjectType() const { return mObjectType; }
    int32_t mQualOffset = 0;
    bool mEsadFlag = false;

    // Inspection for the owner and tests.
    EncoderCoreInstance* Core() { return mCore; }
    const PolyphaseResampler* Resampler() const { return mResampler.get(); }
    bool HasBandPassFilters() const { return !mBandPassFilters.empty(); }

protected:
    const CoreRateRow* FindRow(double rate) const;
    void ThrowWithoutCore() const;
    void ClearProgramConfigFlags();
    ErrorRecord* PrepareProgramConfig(const AACEncoderConfig& config, bool writeHeader);
    ErrorRecord* WriteEncoderTagHeader();

    EncoderCoreInstance* mCore = nullptr;
    const CoreRateRow* mRateTable = nullptr;
    uint32_t mRateTableRows = 0;
    uint32_t mFramesPerPacket = 0;
    uint32_t mHighEfficiency = 0;
    uint32_t mObjectType = 2;
    uint32_t mQualityMode = 2;
    AACInputRingBuffer mInput;
    std::vector<float> mResampleScratch[kMaxChannels];
    std::unique_ptr<PolyphaseResampler> mResampler;
    std::vector<std::unique_ptr<ButterworthBandPass>> mBandPassFilters;
    MP4ProgramConfig* mProgramConfig = nullptr;
    MP4ProgramConfig mOwnProgramConfig{}; // when the component gave none
    AACChannelBand mBands[kMaxChannels];

    // Per-open state the assembly needs.
    uint16_t mBitstreamFormat = kAACStreamRaw;
    uint32_t mResamplerDelay = 0;
    uint32_t mSkippedFrames = 0;
    uint32_t mDelayMode = 0;
    uint32_t mChannelConfiguration = 0;
    uint32_t mHeaderBits = 0;        // ADIF header bits waiting before the first block
    uint32_t mInfoDelay = 0;         // frameLength + frameLength / 16
    float mInfoSampleRate = 0.0f;
    uint32_t mInfoFrameLength = 1024;
    std::unique_ptr<BitBuffer, void (*)(BitBuffer*)> mFrameBuffer;
};

class AACLowComplexityEncoder : public AACEncoder {
public:
    AACLowComplexityEncoder();
    void GetBitRates(std::vector<uint32_t>* rates, const std::vector<uint32_t>& layoutTags) override;
    uint32_t WriteElementExtension(BitBuffer*, uint32_t) override { return 0; }
};

// 'aac ': the LC object; 'aach': the HE-AAC object. Any other subtype
// throws an exception with "Unsupported audio object type".
std::unique_ptr<AACEncoder> CreateAACEncoder(uint32_t subtype);

// The text of the ADIF header's program config element comment.
const char* AACEncoderTagText();
