// The AAC encoder components: ACMP4AACBaseEncoder holds everything a codec
// component does (format lists, properties, input buffering, packets, magic
// cookie) over an encoder object made for the component's subtype; the LC
// ('aac ') and HE ('aach') classes add their constant tables, audio object
// types and a few HE answers.
#pragma once

#include "AudioCodecs/Codecs/Base/ACCodec.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/AACEncoderObject.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ACMP4AACEncoderSettings.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/paminit.h"
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"

#include <memory>
#include <vector>

// Drives one AACEncoder through the codec component interface. Property writes land in the fields
// at the end of the class, where the bit rate, control mode, VBR and packet limit fields constrain
// one another, or go straight to the encoder object. Property reads are worked out from those
// fields, the rate and layout tables and the encoder's own range queries. Settings are written
// while the component is uninitialized; input is then appended and packets are produced from it.
// Subclasses supply the names and audio object types through pure virtual methods.
class ACMP4AACBaseEncoder : public ACBaseCodec {
public:
    ~ACMP4AACBaseEncoder() override;


    void GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable) override;
    void GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData) override;
    void SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data) override;
    void Initialize(const AudioStreamBasicDescription* input, const AudioStreamBasicDescription* output,
                    const void* cookie, UInt32 cookieSize) override;
    void Uninitialize() override;
    void Reset() override;
    void AppendInputData(const void* data, UInt32& ioByteSize, UInt32& ioPackets,
                         const AudioStreamPacketDescription* packetDescriptions) override;
    UInt32 ProduceOutputPackets(void* outData, UInt32& ioByteSize, UInt32& ioPackets,
                                AudioStreamPacketDescription* packetDescription) override;

    UInt32 GetInputBufferByteSize() const override;
    UInt32 GetUsedInputBufferByteSize() const override;
    // Does nothing, so a caller's request for another input buffer size has no effect.
    void ReallocateInputBuffer(UInt32) override {}
    void SetCurrentInputFormat(const AudioStreamBasicDescription& format) override;
    void SetCurrentOutputFormat(const AudioStreamBasicDescription& format) override;
    UInt32 GetMagicCookieByteSize() const override;
    void GetMagicCookie(void* outData, UInt32& ioSize) const override;
    void SetMagicCookie(const void* data, UInt32 size) override;

    virtual void GetApplicableBitRateRangeForRates(AACBitRateRange& range, double rateA, double rateB,
                                                   UInt32 layoutTag);
    virtual void GetRecommendedBitRateRangeForRates(AACBitRateRange& range, double rateA, double rateB,
                                                    UInt32 layoutTag);
    // The two name keys are what the 'lnam' and 'lfor' properties hand to ACPutStringProperty.
    virtual const char* GetNameKey() const = 0;
    virtual const char* GetFormatNameKey() const = 0;
    virtual UInt32 GetTotalPrimingFrames();
    virtual void AddPaddingSamples(UInt32 count);
    virtual void FillAudioObjectTypes(AACDecoderConfig& config) const = 0;
    virtual UInt32 GetLayoutTagFromConfig(const AACDecoderConfig& config) const;
    // Accepts every rate unless a subclass narrows it; neither subclass declared below overrides
    // it.
    virtual bool IsOutputSampleRateAllowed(double) const { return true; }

    // Inspection for the settings code and tests.
    AACEncoder& Encoder() const { return *mEncoder; }
    const std::vector<double>& SampleRates() const { return mSampleRates; }
    const std::vector<UInt32>& BitRates() const { return mBitRates; }
    const std::vector<UInt32>& ChannelCounts() const { return mChannelCounts; }
    // Hands out the table itself, not a copy; the pointer is meaningful only together with count.
    const UInt32* LayoutTags(UInt32& count) const
    {
        count = mLayoutTagCount;
        return mLayoutTags;
    }
    UInt32 LayoutTag() const { return mLayoutTag; }
    UInt32 BitRateControlMode() const { return mBitRateControlMode; }
    const EncoderLoudnessInfo& LoudnessInfo() const { return mSettingsParameters; }
    const AACCodecConfig& CodecConfig() const { return mCodecConfig; }

protected:
    // encoder: the object to drive; null makes one for the subtype.
    ACMP4AACBaseEncoder(AudioComponentInstance instance, UInt32 subtype, const UInt32* layoutTags,
                        UInt32 layoutTagCount, const std::vector<AudioStreamBasicDescription>& outputTemplates,
                        const AudioStreamBasicDescription& defaultOutput, std::unique_ptr<AACEncoder> encoder);

    void ConvertInput(const void* source, float* destination, UInt32 samples) const;
    void PadFrame(UInt32 missing);
    // Asks the encoder on each call instead of caching, so the answer follows the encoder's
    // current setup.
    UInt32 NeedSamples() const { return mEncoder->GetInputSamplesPerFrame(); }
    void GetRateList(UInt32 id, UInt32& ioSize, void* outData);
    void GetBitRateList(UInt32 id, UInt32& ioSize, void* outData);
    void GetFormatInfo(UInt32& ioSize, void* ioData) const;
    void SetGapAudio(UInt32 size, const void* data);
    // Parses a bare or wrapped ES descriptor into record; false when it
    // does not parse (record then cleared).
    static bool ParseCookie(const void* cookie, UInt32 size, AACCodecConfig& record);

    float* mInputBuffer = nullptr;
    UInt64 mInputBufferCapacity = 0;
    UInt32 mBufferedSamples = 0;
    bool mFrameReady = false;
    bool mStreamFinished = false;
    bool mEmptyAppendEndsInput = true;
    bool mInputEnded = false;
    UInt32 mMaxPacketBytes = 0;
    UInt32 mPrimingFrames = 0;
    // Dereferenced without a null check by the accessors and property code, so it has to be set
    // once construction ends.
    std::unique_ptr<AACEncoder> mEncoder;
    AACCodecConfig mCodecConfig{};
    bool mWhrdSet = false;
    // Held as a bare pointer and walked by layout reads and checks, so the table must stay valid
    // as long as the component.
    const UInt32* mLayoutTags = nullptr;
    UInt32 mLayoutTagCount = 0;
    // Must be ascending: the rate lists stop at the first entry above the input rate and take the
    // front entry as the lowest.
    std::vector<double> mSampleRates;
    // Must be ascending too, since the bit rate lists stop at the first entry above the range.
    std::vector<UInt32> mBitRates;
    std::vector<UInt32> mChannelCounts;
    // One tag serves both input and output layout; a write to the input layout changes what both
    // report.
    UInt32 mLayoutTag = 0;
    UInt32 mPaddingSamples = 0;
    UInt32 mTrailingFrames = 0;
    // Property writes store only 32, 64 or 96 here.
    UInt32 mQuality = 64;
    // -1 means no quality has been chosen, which is also the condition for setting a packet size
    // limit.
    SInt32 mVBRQuality = -1;
    UInt32 mDelayMode = 0;
    UInt32 mBitRate = 0;
    // Nonzero when the client asked for a bit rate. Clearing it through 'oppr' leaves mBitRate as
    // it was.
    UInt32 mRequestedBitRate = 0;
    UInt32 mVBRBitRate = 0;
    // Zero means no limit. A nonzero limit ties the control mode to 3 and blocks writes of VBR
    // quality and VBR bit rate.
    UInt32 mPacketSizeLimit = 0;
    UInt32 mPakm = 0;
    UInt32 mBitRateControlMode = 1;
    // Stays -1 until the client writes a control mode itself; until then a VBR write may switch
    // mBitRateControlMode to 3.
    SInt32 mBitRateControlModeSet = -1;
    UInt32 mAbsf = 0;
    // Zero means the client has not asked for an output rate.
    double mRequestedOutputRate = 0;
    // Receives this before the members declared below it are constructed, so its constructor must
    // not use them.
    EncoderSettingsHolder mSettings{this};
    // Holds the loudness data written through 'scdc', not the settings dictionary, which goes
    // through mSettings.
    EncoderLoudnessInfo mSettingsParameters{};
    std::vector<UInt8> mLeadingGap;
    std::vector<UInt8> mTrailingGap;
    UInt32 mLeadingGapBytes = 0;
    // Bit 0 is set while leading gap audio is held, bit 1 while trailing gap audio is held.
    UInt32 mGapFlags = 0;
    UInt32 mSpop = 0;
};

// Takes the base class's property answers unchanged and adds just names, version and object types.
class ACMP4AACLowComplexityEncoder : public ACMP4AACBaseEncoder {
public:
    explicit ACMP4AACLowComplexityEncoder(AudioComponentInstance instance,
                                          std::unique_ptr<AACEncoder> encoder = nullptr);
    OSStatus Version() override { return 0x10701; }
    const char* GetNameKey() const override { return "MPEG-4 AAC Encoder"; }
    const char* GetFormatNameKey() const override { return "MPEG-4 AAC"; }
    void FillAudioObjectTypes(AACDecoderConfig& config) const override;
};

// Overrides the property methods to answer the format list and to scale the priming figures by the
// encoder's rate ratio; other ids pass to the base class.
class ACMP4AACHighEfficiencyEncoder : public ACMP4AACBaseEncoder {
public:
    explicit ACMP4AACHighEfficiencyEncoder(AudioComponentInstance instance,
                                           std::unique_ptr<AACEncoder> encoder = nullptr);
    OSStatus Version() override { return 0x10200; }
    const char* GetNameKey() const override { return "MPEG-4 HE AAC Encoder"; }
    const char* GetFormatNameKey() const override { return "MPEG-4 HE AAC"; }
    void FillAudioObjectTypes(AACDecoderConfig& config) const override;
    UInt32 GetTotalPrimingFrames() override;
    void GetPropertyInfo(AudioCodecPropertyID id, UInt32& outSize, bool& outWritable) override;
    void GetProperty(AudioCodecPropertyID id, UInt32& ioSize, void* outData) override;
    void SetProperty(AudioCodecPropertyID id, UInt32 size, const void* data) override;

private:
    void RestrictOutputFormats(const std::vector<AudioStreamBasicDescription>& templates);
};



