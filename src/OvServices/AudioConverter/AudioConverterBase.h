// Converter objects: the chain handed to callers and every stage inside it
// derive from AudioConverter. Data flows by pulling: the output side asks the
// last stage for packets, each stage asks the stage before it for input
// bytes, and the first stage asks the chain, which calls the caller's input
// procedure.
#pragma once

#include <Tonivex/AudioConverter.h>

#include "Utility/OpaqueObject.h"
#include "Utility/OvBufferList.h"
#include "Utility/OvStreamDescription.h"

#include <Pellan/Pellan.h>

#include <atomic>
#include <cstdio>
#include <vector>

class AudioConverterChain;
class BlockCopyConverter;
class CodecConverter;
class Reinterleaver;
class BrevoConverter;

// Four-character codes of the converter's statuses.
enum : OSStatus {
    kConverterFormatErr = static_cast<OSStatus>(TVX_FOURCC('f', 'm', 't', '?')),
    kConverterOperationErr = static_cast<OSStatus>(TVX_FOURCC('o', 'p', '?', '?')),
    kConverterPropertyErr = static_cast<OSStatus>(TVX_FOURCC('p', 'r', 'o', 'p')),
    kConverterInputSizeErr = static_cast<OSStatus>(TVX_FOURCC('i', 'n', 's', 'z')),
    kConverterOutputSizeErr = static_cast<OSStatus>(TVX_FOURCC('o', 't', 's', 'z')),
    kConverterUnspecifiedErr = static_cast<OSStatus>(TVX_FOURCC('w', 'h', 'a', 't')),
    kConverterPropertySizeErr = static_cast<OSStatus>(TVX_FOURCC('!', 's', 'i', 'z')),
    kConverterInputRateErr = static_cast<OSStatus>(TVX_FOURCC('!', 'i', 's', 'r')),
    kConverterOutputRateErr = static_cast<OSStatus>(TVX_FOURCC('!', 'o', 's', 'r'))
};

// Settings that survive a rebuild of a chain; passed to every factory.
// Zero fields ask for the factory's default.
struct ConverterSettings {
    UInt32 mRateAlgorithm = 0;
    UInt32 mRateQuality = 0;
    UInt32 mRateThirdSetting = 0;
    Float64 mRateParameter = 0.0;
    UInt8 mMinimumPhase = 0;
    UInt32 mEncoderBitDepth = 0;
    bool mPrimeInfoSet = false;
    AudioConverterPrimeInfo mPrimeInfo{0, 0};
    void* mCodecInstance = nullptr;
    std::vector<SInt32> mChannelMap;
    bool mChannelMapSet = false;
};

// A buffer list for one stream description (one buffer per channel when it
// is non-interleaved, else one buffer), with a name for debugging.
class NamedBufferList : public OvBufferList2 {
public:
    NamedBufferList(const char* name, const AudioStreamBasicDescription& format);
    const char* Name() const { return mName; }

    static UInt32 BufferCountFor(const AudioStreamBasicDescription& format);

private:
    const char* mName;
};

class AudioConverter : public OpaqueObject {
public:
    static const char sClassTag;

    AudioConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output);
    ~AudioConverter() override;

    void Print(FILE* stream) const override { PrintInfo(stream, ""); }
    bool IsKindOf(const void* classTag) const override;

    virtual OSStatus Reset();
    virtual OSStatus GetPropertyInfo(UInt32 id, UInt32* size, bool* writable) = 0;
    virtual OSStatus GetProperty(UInt32 id, UInt32& size, void* value) = 0;
    virtual OSStatus SetProperty(UInt32 id, UInt32 size, const void* value) = 0;
    virtual OSStatus FillBuffer(UInt32& packets, AudioBufferList& output,
                                AudioStreamPacketDescription* descriptions) = 0;
    virtual void SetInputProc(AudioConverterInputDataProc simple, AudioConverterComplexInputDataProc complex,
                              void* userData);
    virtual OSStatus ConvertBuffer(UInt32 inputBytes, const void* input, UInt32& outputBytes, void* output);
    virtual void PrintInfo(FILE* stream, const char* indent) const;
    virtual const char* GetClassName() const = 0;
    virtual PlStringRef GetName() const = 0;
    virtual void EnableStatistics(bool) {}
    // A new value (the caller releases it) or null.
    virtual PlTypeRef CopyStatistics() { return nullptr; }

    const OvStreamDescription& InputFormat() const { return mInputFormat; }
    const OvStreamDescription& OutputFormat() const { return mOutputFormat; }
    bool EndOfStream() const { return mEndOfStream; }

    // How many exported calls are using the object, and whether a dispose
    // waits for them to end; both are read and written only under the
    // converter use lock of the exported functions.
    UInt32 mInUseCount = 0;
    bool mDisposePending = false;

protected:
    OvStreamDescription mInputFormat;
    OvStreamDescription mOutputFormat;
    bool mEndOfStream = false;
};

// The stage base: the output loop, the input fetch from the stage before,
// statistics.
class BufferedAudioConverter : public AudioConverter {
public:
    BufferedAudioConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output);
    ~BufferedAudioConverter() override;

    OSStatus Reset() override;
    OSStatus GetPropertyInfo(UInt32 id, UInt32* size, bool* writable) override;
    OSStatus GetProperty(UInt32 id, UInt32& size, void* value) override;
    OSStatus SetProperty(UInt32 id, UInt32 size, const void* value) override;
    OSStatus FillBuffer(UInt32& packets, AudioBufferList& output,
                        AudioStreamPacketDescription* descriptions) override;
    void EnableStatistics(bool on) override;

    // Writes at each view buffer's data pointer, advancing it and lowering
    // its byte size by what it wrote.
    virtual OSStatus RenderOutput(AudioBufferList& output, UInt32 packetsWanted, UInt32& packetsProduced,
                                  AudioStreamPacketDescription* descriptions) = 0;
    virtual bool HasPrimeInfo() const { return false; }
    virtual void AddPrimeInfo(AudioConverterPrimeInfo&) const {}
    virtual bool HasSettings() const { return false; }
    virtual OSStatus CopySettings(PlDictionaryRef& settings)
    {
        settings = nullptr;
        return 0;
    }
    virtual OSStatus SetSettings(PlDictionaryRef) { return 0; }
    virtual bool MatchesSettings(PlDictionaryRef settings) const;
    virtual BlockCopyConverter* AsBlockCopyConverter() { return nullptr; }
    virtual CodecConverter* AsCodecConverter() { return nullptr; }
    virtual Reinterleaver* AsReinterleaver() { return nullptr; }
    virtual BufferedAudioConverter* AsSampleRateConverter() { return nullptr; }
    virtual BrevoConverter* AsBrevoConverter() { return nullptr; }
    virtual OSStatus PrepareStage() { return 0; }
    virtual OSStatus GetInputBytes(UInt32 bytesWanted, UInt32& bytesDelivered, AudioBufferList*& input);

    // Links, set by the chain.
    AudioConverterChain* mOwner = nullptr;
    BufferedAudioConverter* mPrevious = nullptr;
    BufferedAudioConverter* mNext = nullptr;

    UInt32 StatisticsPacketsOut() const { return mPacketsOut; }

protected:
    struct TimeRecord {
        UInt32 mCount = 0;
        UInt64 mSum = 0;
        UInt64 mMinimum = ~UInt64(0);
        UInt64 mMaximum = 0;
        void Add(UInt64 ticks);
    };

    void MakeBufferLists();

    std::unique_ptr<NamedBufferList> mInputBuffer;
    std::unique_ptr<NamedBufferList> mInputView;
    std::unique_ptr<NamedBufferList> mOutputView;
    bool mStatisticsOn = false;
    TimeRecord mTimePerFill;
    UInt32 mPacketsIn = 0;
    UInt32 mPacketsOut = 0;
};

// Adds the buffers in which input from several deliveries is joined into
// blocks of the size a stage asks for.
class BufferedInputAudioConverter : public BufferedAudioConverter {
public:
    BufferedInputAudioConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output);
    ~BufferedInputAudioConverter() override;

    OSStatus Reset() override;
    OSStatus GetInputBytes(UInt32 bytesWanted, UInt32& bytesDelivered, AudioBufferList*& input) override;

    virtual OSStatus FetchInput(UInt32 bytesWanted);
    virtual OSStatus GetInputSpan(UInt32 minimumBytes, UInt32 bytesWanted, UInt32& bytes, AudioBufferList*& list);
    virtual void ConsumeInput(UInt32 bytes);

protected:
    void MakeInputBufferLists();
    static UInt32 BytesHeld(const AudioBufferList& list)
    {
        return list.mBuffers[0].mData != nullptr ? list.mBuffers[0].mDataByteSize : 0;
    }
    static void Advance(AudioBufferList& list, UInt32 bytes);

    NamedBufferList* mCurrentInput = nullptr;
    std::unique_ptr<NamedBufferList> mSpanBuffer;
    std::unique_ptr<NamedBufferList> mSpanView;
    std::unique_ptr<NamedBufferList> mSourceView;
};
