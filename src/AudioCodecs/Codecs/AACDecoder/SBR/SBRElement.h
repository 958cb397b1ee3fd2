// The SBR elements of an HE-AAC stream (one per channel element of the
// core), the SBR decoder that holds them and receives their payloads from
// the fill elements, and the payload handlers of extension types 13 and 14.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "AudioCodecs/Codecs/AACDecoder/Decoder/AACLCDecoder.h"
#include "AudioCodecs/Codecs/AACDecoder/SBR/SBRChannel.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/PolyphaseResampler.h"

// Edges of one band-split filter: low and high edge in Hz, attenuation in
// dB; a filter exists when both edges are above 0.
struct SBRBandEdges {
    float low = 0.0f;
    float high = 0.0f;
    float attenuation = 0.0f;
    bool IsSet() const { return low > 0.0f && high > 0.0f; }
};

enum : uint32_t { kSBRElementSingle = 0, kSBRElementPair = 1, kSBRElementLfe = 3 };

// headerStatus values.
enum : uint32_t { kSBRHeaderUnchanged = 0, kSBRHeaderChanged = 1, kSBRHeaderOverran = 2, kSBRHeaderNone = 3 };

class SBRElement {
public:
    SBRElement(const SBRFrequencyBand* band, const SBRConfig& config, uint32_t elementType);
    virtual ~SBRElement();
    SBRElement(const SBRElement&) = delete;
    SBRElement& operator=(const SBRElement&) = delete;

    // sbr_extension_data up to endBit: 0, or 1 when the frame's data is
    // unusable (the frame is then concealed).
    virtual int32_t ReadExtensionData(WordBitReader& reader, int64_t endBit);
    int32_t ParsePayload(WordBitReader& reader, int64_t endBit) { return ReadExtensionData(reader, endBit); }
    // Sets up the channels for the configuration.
    virtual int32_t Prepare();
    void MarkError() { mErrorFlag = 1; }
    int32_t Reset(bool keepHeader);
    uint32_t GetHeaderStatus() const { return mHeaderStatus; }
    void ClearHeaderStatus() { mHeaderStatus = kSBRHeaderUnchanged; }
    uint32_t GetElementType() const { return mElementType; }
    uint32_t GetSBRState() const { return mState; }
    // Flags the frame when the payload's length disagrees with what was
    // read (headBits: the bits before the SBR data, the extension type's
    // and the CRC's).
    void CheckPayloadLength(int64_t bitsConsumed, int64_t payloadBytes);
    void InvalidateHeader() { mState = 1; }
    // A 13-byte header record (as a configuration carries it).
    void SetHeader(const uint8_t* record);
    int32_t DeriveFrequencyTables();
    virtual int32_t ResetChannels();
    virtual int32_t PrepareFrame();
    virtual int32_t ProcessFrame(float** channelSlots);
    virtual int32_t ReadChannelElementData(WordBitReader& reader, int64_t endBit);
    uint32_t GetMaxBandWidth() const;
    virtual uint32_t ChannelCount() const { return 1; }
    uint32_t GetHeaderWord() const { return mHeader.word; }
    uint8_t GetErrorFlag() const { return mErrorFlag; }
    uint32_t GetErrorCount() const { return mErrorCount; }
    const SBRFrequencyTables& Tables() const { return mTables; }
    SBRChannel& Channel(uint32_t i) { return *mChannels[i]; }
    uint32_t RateRatio() const { return mRateRatio; }

    // Band-split output at 88200 Hz and above: the core band (0.934 F_x to
    // F_x) and the high band (F_x to 0.934 F_x) of the last changed header.
    const SBRBandEdges& CoreBandEdges() const { return mCoreBand; }
    const SBRBandEdges& HighBandEdges() const { return mHighBand; }
    bool UsesBandSplit() const { return mBandSplit && mElementType != kSBRElementLfe; }
    // Set by the decoder when its output takes the band split.
    void EnableBandSplit(bool on);
    // The core of each SBR channel, delayed and zero-stuffed to the output
    // rate, into buffers[bufferSlot ...] (nothing for an LFE element).
    void FeedCoreBand(float* const* channelSlots, float* const* buffers);
    // One resampler channel per SBR channel (none for an LFE element): 0 or
    // the resampler's status.
    int32_t AddCoreBandFilters(PolyphaseResampler& resampler, uint32_t taps, uint32_t outputRate);
    int32_t AddHighBandFilters(PolyphaseResampler& resampler, uint32_t taps, uint32_t outputRate);

protected:
    // sbr_extension after bs_extended_data 1 (single channel elements).
    virtual int32_t ReadSBRExtensionData(WordBitReader& reader, int64_t endBit)
    {
        return ReadSBRExtension(reader, endBit);
    }
    // One channel through the frame; the envelope status is returned.
    int32_t RunChannel(SBRChannel& channel, float*& slot, int32_t envelopeStatus);
    uint32_t ResolvedAmpRes(const SBRGrid& grid) const
    {
        return grid.ampRes >= 2 ? sbrheader::AmpRes(mHeader.word) : grid.ampRes;
    }
    void CountError();
    void SetBandSplitEdges();
    void ClearBandSplitEdges();
    int32_t AddBandFilters(PolyphaseResampler& resampler, const SBRBandEdges& edges, uint32_t taps,
                           uint32_t outputRate, uint32_t kind);

    const SBRFrequencyBand* mBand;
    SBRConfig mConfig;
    uint32_t mState = 1;
    SBRHeaderState mHeader;
    SBRFrequencyTables mTables;
    uint32_t mPreviousKx = 32;
    uint32_t mHeaderStatus = kSBRHeaderNone;
    uint32_t mElementType;
    uint32_t mMaxBandWidth = 48;
    uint8_t mCoupling = 0;
    uint8_t mErrorFlag = 0;
    uint8_t mLastErrorFlag = 0;
    uint32_t mRateRatio;
    uint32_t mErrorCount = 0;
    std::vector<std::unique_ptr<SBRChannel>> mChannels;
    SBRBandEdges mCoreBand;
    SBRBandEdges mHighBand;
    bool mBandSplit = false;
};

class SBRSingleChannelElement : public SBRElement {
public:
    SBRSingleChannelElement(const SBRFrequencyBand* band, const SBRConfig& config)
        : SBRElement(band, config, kSBRElementSingle)
    {
    }
};

class SBRChannelPairElement : public SBRElement {
public:
    SBRChannelPairElement(const SBRFrequencyBand* band, const SBRConfig& config);
    int32_t ReadChannelElementData(WordBitReader& reader, int64_t endBit) override;
    int32_t ProcessFrame(float** channelSlots) override;
    uint32_t ChannelCount() const override { return 2; }
};

// Its payloads are consumed and change nothing; its channel is only brought
// to the output rate.
class SBRLfeElement : public SBRElement {
public:
    SBRLfeElement(const SBRFrequencyBand* band, const SBRConfig& config) : SBRElement(band, config, kSBRElementLfe)
    {
    }
    int32_t ReadExtensionData(WordBitReader&, int64_t) override { return 0; }
    int32_t PrepareFrame() override;
};

class SBRDecoder {
public:
    SBRDecoder() = default;
    virtual ~SBRDecoder() { Clear(); }
    SBRDecoder(const SBRDecoder&) = delete;
    SBRDecoder& operator=(const SBRDecoder&) = delete;

    void Clear();
    // The element at the next position answers the core's element key.
    void AddElement(uint32_t key, std::unique_ptr<SBRElement> element);
    // The core's element list: when the core adopts another instance tag,
    // the payload of that key goes to the element of the same position.
    void SetCoreElements(const AACElementList* elements) { mCoreElements = elements; }
    int32_t Prepare(uint32_t outputRate, uint32_t frameLength);
    void BeginFrame();
    void ResetElements();
    // headBits: the bits of the fill payload before the SBR data (the
    // extension type, and the CRC).
    int32_t ParsePayload(WordBitReader& reader, int32_t& bitsLeft, uint32_t key, int32_t headBits = 4);
    int32_t MarkPayloadError(uint32_t key);
    int32_t Process(float** channelSlots);

    uint32_t ElementCount() const { return static_cast<uint32_t>(mElements.size()); }
    SBRElement* Element(uint32_t i) { return mElements[i].get(); }
    bool PayloadSeen() const { return mPayloadSeen != 0; }
    bool HighRate() const { return mHighRate != 0; }
    void SetParametricStereo(bool on) { mParametricStereo = on ? 1 : 0; }
    bool ParametricStereo() const { return mParametricStereo != 0; }
    uint32_t Delay() const { return mDelay; }
    const PolyphaseResampler* CoreResampler() const { return mCoreResampler.get(); }
    const PolyphaseResampler* HighBandResampler() const { return mHighBandResampler.get(); }

private:
    // The element index of a key, or -1.
    int32_t FindElement(uint32_t key);
    // The band-split filters from the elements' edges; without an element
    // whose edges are set there is none and the SBR synthesis gives the
    // whole band.
    int32_t BuildCoreResampler();
    int32_t BuildHighBandResampler();
    int32_t BuildBandResampler(std::unique_ptr<PolyphaseResampler>& resampler, bool highBand);
    // The band split around the SBR elements' frame processing.
    int32_t ProcessHighRate(float** channelSlots);
    int32_t ProcessElements(float** channelSlots);

    std::map<uint8_t, uint8_t> mKeyMap;
    std::vector<std::unique_ptr<SBRElement>> mElements;
    const AACElementList* mCoreElements = nullptr;
    uint8_t mParametricStereo = 0;
    uint8_t mPayloadSeen = 0;
    uint8_t mHighRate = 0;
    uint32_t mDelay = 0;
    uint32_t mFrameLength = 1024;
    uint32_t mOutputRate = 0;
    std::unique_ptr<PolyphaseResampler> mCoreResampler;
    std::unique_ptr<PolyphaseResampler> mHighBandResampler;
    // Per decoded channel position, 2 x frameLength floats each; empty
    // positions (LFE) stay empty.
    std::vector<std::vector<float>> mBandInput;
    std::vector<std::vector<float>> mCoreBand;
};

// out[k][i] = a[k][i] + b[k][i].
void AddChannelBuffers(float* const* a, const float* const* b, float* const* out, uint32_t channelCount,
                       uint32_t length);

class SBRPayloadHandler : public AACExtensionPayloadHandler {
public:
    explicit SBRPayloadHandler(SBRDecoder* decoder) : mDecoder(decoder) {}
    int32_t Parse(WordBitReader& reader, int32_t& bitsLeft, uint32_t key) override
    {
        return mDecoder->ParsePayload(reader, bitsLeft, key);
    }
    uint32_t GetExtensionType() const override { return 13; }

private:
    SBRDecoder* mDecoder;
};

class SBRPayloadHandlerWithCRC : public AACExtensionPayloadHandler {
public:
    explicit SBRPayloadHandlerWithCRC(SBRDecoder* decoder) : mDecoder(decoder) {}
    int32_t Parse(WordBitReader& reader, int32_t& bitsLeft, uint32_t key) override;
    uint32_t GetExtensionType() const override { return 14; }

private:
    SBRDecoder* mDecoder;
};

// The HE-AAC decoder object: the LC core, the SBR decoder on its output and
// the two payload handlers.
class AACDecoderCore : public AACDecoderBase {
public:
    AACDecoderCore();
    ~AACDecoderCore() override;
    int32_t Configure(const AACDecoderConfig& config) override;
    void Reset() override;
    int32_t DecodeAccessUnit(const uint8_t* data, uint32_t byteCount, AACOutputRequest& request) override;

    AACLCDecoder& Core() { return mCore; }
    SBRDecoder& SBR() { return mSBR; }
    bool IsConfigured() const { return mConfigured != 0; }

private:
    uint8_t mConfigured = 0;
    std::unique_ptr<SBRConfig> mSBRConfig;
    std::unique_ptr<SBRFrequencyBand> mFrequencyBand;
    AACLCDecoder mCore;
    AACOutputRequest mCoreRequest{};
    SBRDecoder mSBR;
    SBRPayloadHandler mSBRHandler;
    SBRPayloadHandlerWithCRC mSBRCrcHandler;
    uint8_t mSingleRateSBR = 0;
    std::vector<float> mCoreBuffers;
    std::vector<float> mDownmix;
};
