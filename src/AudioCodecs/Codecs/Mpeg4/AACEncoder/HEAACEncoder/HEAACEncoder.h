// The HE-AAC encoder object: an AAC-LC core at half the output rate (or at
// the output rate in single-rate operation) beside the SBR encoder, which
// codes the band above the core's crossover. It answers the HE-AAC rate and
// bit-rate tables, fixes each element's SBR range from the core's audio
// bandwidth and narrows the core to the crossover, decimates the input for
// the core, reserves each frame's SBR payload out of the core's budget and
// writes the payloads behind their elements.
#pragma once

#include <cstdint>
#include <memory>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/AACEncoderObject.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/SbrDriver.h"

// A row of the HE-AAC bit-rate tables: per coded channel, bits per second.
struct HEAACRateRow {
    double sampleRate;
    uint32_t minimum;
    uint32_t maximum;
    uint32_t lowerRecommended;
    uint32_t defaultRate;
};

class AACHighEfficiencyEncoder : public AACEncoder {
public:
    AACHighEfficiencyEncoder();
    ~AACHighEfficiencyEncoder() override;

    // Rate answers: the single-rate table for a packet length of 1024, the
    // dual-rate table otherwise.
    void GetSampleRates(std::vector<double>* rates) override;
    AACBitRateRange* GetApplicableBitRateRange(AACBitRateRange* range, double rate, uint32_t tag,
                                               uint32_t framesPerPacket) override;
    AACBitRateRange* GetRecommendedBitRateRange(AACBitRateRange* range, double rate, uint32_t tag,
                                                uint32_t framesPerPacket) override;
    uint32_t GetDefaultBitRate(double rate, uint32_t tag, uint32_t framesPerPacket) override;
    double GetSampleRateForBitRate(double maximumRate, uint32_t bitRate, uint32_t tag,
                                   uint32_t framesPerPacket) override;
    AACBitRateRange* GetSampleRateRange(AACBitRateRange* range) override;

    uint32_t WriteElementExtension(BitBuffer* buffer, uint32_t elementIndex) override;
    uint32_t GetExtraDelayFrames() override { return mExtensionDelay; }
    // The SBR filterbanks' delay: 481 core-rate samples (962 output
    // samples in dual-rate mode).
    uint32_t GetDecoderDelayFrames() override { return 481u * mRateRatio; }
    uint32_t GetRateRatio() override { return mRateRatio; }
    bool GetERMDFlag() override { return mErmdFlag != 0; }
    bool SetERMDFlag(uint32_t flag) override
    {
        mErmdFlag = flag != 0 ? 1 : 0;
        return true;
    }
    uint32_t SetFramesPerPacket(uint32_t frames) override
    {
        mRateRatio = frames == 1024 ? 1 : 2;
        return 0;
    }
    void SetRateRatioMode(uint32_t singleRate) override { mRateRatio = singleRate ? 1 : 2; }

    int32_t PrepareOpen(AACEncoderConfig* config) override;
    int32_t SetUpExtension(float coreSampleRate, uint8_t flag) override;
    int32_t FinishOpen(AACEncoderConfig* config, bool writeHeader) override;
    void Close() override;
    int32_t GetWriteBlock(float** blocks) override;
    uint32_t PrepareFrame(float* input, uint32_t sampleCount) override;
    uint32_t GetFrameFlags() override { return mSbr != nullptr ? mSbr->GetTotalPayloadBits() : 0; }
    bool NeedsResampler(float inputRate, float ratio) override { (void)inputRate; return ratio < 1.0f; }
    uint32_t GetFramesPerPacket() override { return mRateRatio * mFramesPerPacket; }
    bool IsChannelUnlimited(uint32_t) override { return false; }
    uint32_t GetBandPassTapCount(uint32_t inputRate) override;
    double GetBandPassCentre(double* width, uint32_t inputRate, uint32_t channel) override;
    uint32_t GetTotalBaseDelay(AACEncoderConfig* config) override;
    float GetCoreRateForOutputRate(float rate) override { return rate / float(mRateRatio); }
    float GetCoreInputRate(uint32_t, float coreRate) override { return float(mRateRatio) * coreRate; }
    float GetResamplerOutputRate(float coreRate) override { return float(mRateRatio) * coreRate; }

    // The delay of the core's decimator in output samples (0 without one).
    uint32_t GetInputPathDelay() const;
    SBREnc::SBREncodeFrame* Sbr() const { return mSbr.get(); }
    uint32_t GetOutputSampleRate() const { return mOutputSampleRate; }

private:
    const HEAACRateRow* FindHERow(double rate, uint32_t framesPerPacket, uint32_t* rows = nullptr) const;
    void BuildElementList();
    int32_t ConfigureBands(float coreRate);
    void ApplyCrossover(float coreRate);
    int32_t CreateInputFilter(float coreRate);
    uint32_t ComputeExtensionDelay() const;

    std::unique_ptr<SBREnc::SBREncodeFrame> mSbr;
    std::unique_ptr<SBRFrequencyBand> mFrequencyBands;
    std::unique_ptr<PolyphaseResampler> mInputFilter;
    ChannelElementList mElementList{};
    uint32_t mOutputSampleRate = 44100;
    uint32_t mExtensionDelay = 0;
    uint32_t mInputFrameLength = 0;
    uint32_t mRateRatio = 2;
    uint8_t mErmdFlag = 0;
    float mStopFrequency = 0.0f; // the highest SBR stop frequency of the elements
};
