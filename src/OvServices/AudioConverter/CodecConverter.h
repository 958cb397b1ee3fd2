// The stage that runs one codec component inside a chain: a decoder whose
// output is linear PCM or an encoder whose input is linear PCM. It opens the
// codec through the component registry, drives it only through the
// AudioCodec calls, keeps the output that did not fit a request for the next
// call, trims the leading frames the caller asked for, and maps converter
// properties onto codec properties.
#pragma once

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioComponent.h>

#include "OvServices/AudioConverter/AudioConverterBase.h"
#include "Utility/OvAudioChannelLayout.h"

#include <memory>
#include <vector>

// The codec format-list query of the format services (a codec's 'acfl' for
// a description and cookie; a null buffer asks for the size), which they
// install when they are loaded: the converter does not link them.
typedef OSStatus (*CodecFormatListQuery)(AudioComponentInstance codec, const AudioStreamBasicDescription& format,
                                         const void* cookie, UInt32 cookieSize, UInt32* ioSize, void* buffer);
void SetCodecFormatListQuery(CodecFormatListQuery query);

class CodecConverter : public BufferedAudioConverter {
public:
    // Opens an instance of the component when codec is null (its failure is
    // thrown as the status), then initialises the codec with the codec pair.
    CodecConverter(AudioComponent component, AudioCodec codec, const AudioStreamBasicDescription& codecInput,
                   const AudioStreamBasicDescription& codecOutput, const AudioStreamBasicDescription& requestedInput,
                   const AudioStreamBasicDescription& requestedOutput, bool primeInfoSet,
                   const AudioConverterPrimeInfo& primeInfo);
    ~CodecConverter() override;

    OSStatus Reset() override;
    OSStatus GetPropertyInfo(UInt32 id, UInt32* size, bool* writable) override;
    OSStatus GetProperty(UInt32 id, UInt32& size, void* value) override;
    OSStatus SetProperty(UInt32 id, UInt32 size, const void* value) override;
    OSStatus FillBuffer(UInt32& packets, AudioBufferList& output,
                        AudioStreamPacketDescription* descriptions) override;
    void PrintInfo(FILE* stream, const char* indent) const override;
    const char* GetClassName() const override { return "CodecConverter"; }
    PlStringRef GetName() const override;
    void EnableStatistics(bool on) override;
    PlTypeRef CopyStatistics() override;
    OSStatus RenderOutput(AudioBufferList&, UInt32, UInt32&, AudioStreamPacketDescription*) override
    {
        return kConverterOperationErr;
    }
    bool HasPrimeInfo() const override { return true; }
    void AddPrimeInfo(AudioConverterPrimeInfo& info) const override;
    bool HasSettings() const override;
    OSStatus CopySettings(PlDictionaryRef& settings) override;
    OSStatus SetSettings(PlDictionaryRef settings) override;
    CodecConverter* AsCodecConverter() override { return this; }
    OSStatus PrepareStage() override;

    // Throws the status of a failing codec call.
    void SetUpCodec(const void* cookie, UInt32 cookieSize);
    OSStatus GetPrimeInfo(AudioConverterPrimeInfo& info) const;
    bool PrimeInfoWritable() const;
    bool IsDecoder() const { return mIsDecoder; }
    bool IsEncoder() const { return mIsEncoder; }
    AudioCodec Codec() const { return mCodec; }
    // The pair the chain was asked for.
    const AudioStreamBasicDescription& RequestedInput() const { return mRequestedInput; }
    const AudioStreamBasicDescription& RequestedOutput() const { return mRequestedOutput; }

    OSStatus GetCodecInputLayout(OvAudioChannelLayout& layout);
    // 'flst': the codec's list for the output description and its cookie
    // through the installed query; a status when that cannot answer.
    OSStatus CodecFormatList(UInt32* ioSize, void* buffer);
    // The codec's magic cookie ('kuki'), empty when it has none.
    std::vector<unsigned char> CodecCookie();
    OSStatus GetCodecOutputLayout(OvAudioChannelLayout& layout);
    OSStatus SetCodecInputLayout(const AudioChannelLayout* layout, UInt32 size, UInt32 channels);
    OSStatus SetCodecOutputLayout(const AudioChannelLayout* layout, UInt32 size, UInt32 channels);
    // An encoder whose output layout no caller set: the first of its layouts
    // of the output's channel count that takes every speaker of the input
    // (its current one first), so that a speaker it could keep is not
    // dropped. Nothing changes when none does.
    OSStatus ChooseOutputLayoutFor(const OvAudioChannelLayout& input);
    bool AcceptsProperty(UInt32 id) const;

    // A run of coded packets the decoder refused, which the stage passed over
    // (their frames are missing from its output): the stage's output frame
    // where they would have been, counted since its last reset, and the
    // output frames they held.
    struct PassedOver {
        UInt64 mOutputFrame;
        UInt64 mFrames;
    };
    // Hands over the runs passed over since the last call or reset, and the
    // frames the stage has delivered since its last reset.
    void TakePassedOver(std::vector<PassedOver>& runs, UInt64& framesDelivered);
    // A decoder told, from within the chain's input callback, that the
    // packets it is being given do not follow those given before (their
    // reader passed over part of the stream): every earlier packet has
    // reached the codec then, and the codec learns of the break before these
    // do. Codecs that do not know of breaks ignore it.
    void NoteInputBreak();
    // A decoder delivers this many silent frames after its codec's last, at
    // each end of stream (a rate converter after it renders the client
    // frames up to that end's time from them).
    void SetTrailingSilence(UInt32 frames) { mTrailingSilence = mTrailingSilenceLeft = frames; }
    // Hands the open codec and the priming over to the next build of the
    // chain; this stage then no longer owns the codec.
    void AddSettingsPart(ConverterSettings& settings);

private:
    OSStatus DecodeLoop(UInt32& count, AudioBufferList& output);
    OSStatus EncodeLoop(UInt32& count, AudioBufferList& output, AudioStreamPacketDescription* descriptions);
    // The bytes of the whole packets among the input bytes.
    UInt32 WholePacketBytes(UInt32 bytes, UInt32 packets) const;
    OSStatus FeedCodec(UInt32 packetsWanted, UInt32& appended);
    OSStatus AppendToCodec(UInt32 bytes, const AudioBufferList& input, UInt32 packets,
                           const AudioStreamPacketDescription* descriptions);
    OSStatus AppendPending();
    OSStatus AppendEndOfData();
    void UninitializeCodec();
    bool CodecKnows(UInt32 id, UInt32* size = nullptr, bool* writable = nullptr) const;
    OSStatus CodecGetMapped(UInt32 codecID, UInt32 givenSize, UInt32& size, void* value);

    AudioComponent mComponent;
    AudioCodec mCodec = nullptr;
    AudioComponentDescription mComponentDescription{};
    bool mIsEncoder;
    bool mIsDecoder;
    bool mInputEnded = false;
    bool mCodecDone = false;
    bool mCodecHasMore = false;
    UInt32 mRateFlexibility = 0;
    bool mVariableCodedPackets = false;
    UInt32 mCodecInputBufferSize = 0;
    UInt32 mMaxCodedPacketSize = 0;
    UInt32 mFramesPerCodedPacket = 0;
    UInt32 mPacketsPerProduce = 1;
    AudioConverterPrimeInfo mCallerPrimeInfo{0, 0};
    UInt32 mLeadingFramesLeft = 0;
    UInt32 mTrailingSilence = 0, mTrailingSilenceLeft = 0;
    bool mTrimmingDone = false;
    bool mPrimeInfoSet = false;

    // Decoder: one block per output buffer holding one produce call's output.
    std::vector<std::vector<unsigned char>> mOverflow;
    UInt32 mOverflowBytes = 0;
    // Encoder: coded bytes and their descriptions of one produce call.
    std::vector<unsigned char> mCodedOverflow;
    std::vector<AudioStreamPacketDescription> mCodedOverflowDescriptions;
    std::vector<AudioStreamPacketDescription> mProduceDescriptions;
    UInt32 mHeldStart = 0;   // first held frame (decoder) or packet (encoder)
    UInt32 mHeldCount = 0;   // frames or packets still held
    UInt32 mHeldByteStart = 0;

    std::unique_ptr<NamedBufferList> mFeedView;
    std::unique_ptr<NamedBufferList> mTempInputABL;
    UInt32 mPendingBytes = 0;
    UInt32 mBytesTaken = 0; // bytes the codec took in the last append
    UInt32 mPendingPackets = 0;
    std::vector<unsigned char> mPendingData;
    std::vector<AudioStreamPacketDescription> mPendingDescriptions;

    OvAudioChannelLayout mInputLayout;
    OvAudioChannelLayout mOutputLayout;
    AudioStreamBasicDescription mRequestedInput;
    AudioStreamBasicDescription mRequestedOutput;
    bool mSetupPending = true;
    UInt32 mFailuresInARow = 0;
    // Described packets of no bytes (their reader has no data for them) met
    // in an append, passed over: those before the packets the codec took
    // are counted before those decode, those after them at the next feed.
    UInt32 mEmptyBefore = 0;
    UInt32 mEmptyAfter = 0;
    // Packets passed over and frames delivered since the last reset.
    void NotePassedOver(UInt64 outputFrame, UInt32 packets);
    std::vector<PassedOver> mPassedOver;
    UInt64 mFramesDelivered = 0;
    const AudioStreamBasicDescription* mInitInput = nullptr;
    const AudioStreamBasicDescription* mInitOutput = nullptr;
    PlStringRef mName = nullptr;
};
