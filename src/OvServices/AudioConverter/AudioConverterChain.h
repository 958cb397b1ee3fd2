// The converter handed to callers: an ordered list of stages made by the
// factory that matched the format pair. The chain delivers the caller's input
// to its first stage, pulls output from its last, routes properties to the
// stage that owns them, keeps the settings that survive a rebuild and
// rebuilds its stages when such a setting changes.
#pragma once

#include "OvServices/AudioConverter/AudioConverterBase.h"

#include "Utility/OvAudioChannelLayout.h"

#include <memory>
#include <vector>

class CodecConverter;

class ConverterFactory;

class AudioConverterChain : public BufferedInputAudioConverter {
public:
    AudioConverterChain(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                        ConverterFactory* factory);
    ~AudioConverterChain() override;

    // Stage list.
    void AddStage(BufferedAudioConverter* stage);
    void AddCodecStage(BufferedAudioConverter* stage);
    void SetCodecStage(BufferedAudioConverter* stage) { mCodecStage = stage; }
    // Takes ownership of every stage of the list.
    void AddStages(std::vector<BufferedAudioConverter*>& stages);
    BufferedAudioConverter* FirstStage() const { return mFirstStage; }
    BufferedAudioConverter* LastStage() const { return mLastStage; }
    BufferedAudioConverter* CodecStage() const { return mCodecStage; }
    size_t StageCount() const;

    // A factory may rewrite the chain's formats to those its stages use.
    void SetInputFormat(const AudioStreamBasicDescription& format) { mInputFormat = format; }
    void SetOutputFormat(const AudioStreamBasicDescription& format) { mOutputFormat = format; }
    // Makes the chain's own buffer lists again for its current formats.
    void RemakeBufferLists();

    OSStatus GetInputChannelLayout(OvAudioChannelLayout& layout);
    OSStatus GetOutputChannelLayout(OvAudioChannelLayout& layout);
    // The layouts the PCM planning starts from and ends at; an empty holder
    // (0 channels) means unknown.
    OSStatus PCMStartLayout(OvAudioChannelLayout& layout);
    OSStatus PCMEndLayout(OvAudioChannelLayout& layout);
    // The codec stage when it decodes (encodes), else null.
    CodecConverter* CodecStageThat(bool decodes) const;

    void GetSettings(ConverterSettings& settings);
    OSStatus Rebuild(ConverterSettings& settings);
    OSStatus SetChannelMap(const SInt32* map, UInt32 count);

    // For the stages.
    OSStatus GetChainInput(UInt32& bytesWanted, AudioBufferList& list);
    OSStatus PullInputPackets(UInt32& bytes, UInt32& packets, AudioBufferList& list,
                              AudioStreamPacketDescription** descriptions);

    // The ID handed to the caller's procedures (kept when the object leaves
    // the table during a dispose).
    UInt32 HandleID() const { return mHandleID; }
    bool InInputProc() const { return mInInputProc; }
    // The caller's input procedure has ended the input (no packets, no
    // error) since the last reset.
    bool InputEnded() const { return mInputEnded; }

    // AudioConverter operations.
    void Print(FILE* stream) const override;
    OSStatus Reset() override;
    OSStatus GetPropertyInfo(UInt32 id, UInt32* size, bool* writable) override;
    OSStatus GetProperty(UInt32 id, UInt32& size, void* value) override;
    OSStatus SetProperty(UInt32 id, UInt32 size, const void* value) override;
    void SetInputProc(AudioConverterInputDataProc simple, AudioConverterComplexInputDataProc complex,
                      void* userData) override;
    OSStatus ConvertBuffer(UInt32 inputBytes, const void* input, UInt32& outputBytes, void* output) override;
    const char* GetClassName() const override { return "CompositeConverter"; }
    PlStringRef GetName() const override;
    // The base output loop; afterwards input the caller's procedure supplied
    // beyond what was used is copied into the chain's own memory, since the
    // caller's data need not outlive the fill call.
    OSStatus FillBuffer(UInt32& packets, AudioBufferList& output,
                        AudioStreamPacketDescription* descriptions) override;
    OSStatus RenderOutput(AudioBufferList& output, UInt32 packetsWanted, UInt32& packetsProduced,
                          AudioStreamPacketDescription* descriptions) override;
    OSStatus FetchInput(UInt32 bytesWanted) override;

private:
    // GetInputChannelLayout (input) and GetOutputChannelLayout.
    OSStatus FindChannelLayout(bool input, OvAudioChannelLayout& layout);
    void PreserveHeldInput();
    void DestroyStages(BufferedAudioConverter* first);
    BufferedAudioConverter* RouteProperty(UInt32 id) const;
    OSStatus SetFormatProperty(bool input, UInt32 size, const void* value);
    OSStatus SetLayoutProperty(bool input, UInt32 size, const void* value);
    // Whether the PCM stages' channel map between the layouts they begin and
    // end at gives every speaker of the input a place (or fewer channels were
    // asked for).
    bool SpeakersPlaced();
    OSStatus GetLayoutProperty(bool input, UInt32& size, void* value);
    PlMutableArrayRef CopyStatisticsArray();
    UInt32 InputBufferCount() const { return NamedBufferList::BufferCountFor(mInputFormat); }
    UInt32 OutputBufferCount() const { return NamedBufferList::BufferCountFor(mOutputFormat); }

    ConverterFactory* mFactory;
    BufferedAudioConverter* mFirstStage = nullptr;
    BufferedAudioConverter* mLastStage = nullptr;
    std::vector<BufferedAudioConverter*> mRateStages;
    std::vector<BufferedAudioConverter*> mReinterleavers;
    BufferedAudioConverter* mCodecStage = nullptr;
    AudioConverterInputDataProc mSimpleProc = nullptr;
    AudioConverterComplexInputDataProc mComplexProc = nullptr;
    void* mUserData = nullptr;
    UInt32 mRemainingInputPackets = 0;
    // RenderOutput's record of the output sizes before the last stage
    // writes; grown when a list has more buffers, so that a render does not
    // allocate.
    std::vector<UInt32> mSizesBefore;
    std::unique_ptr<OvAudioChannelLayout> mInputLayout;
    std::unique_ptr<OvAudioChannelLayout> mOutputLayout;
    bool mInInputProc = false;
    bool mInputEnded = false;
    UInt32 mEncoderBitDepth = 0;
    bool mChannelMapSet = false;
    UInt32 mHandleID;
};
