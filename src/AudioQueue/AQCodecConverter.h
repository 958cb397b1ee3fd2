// The queue's converter interface and its codec form: for formats that a
// codec component serves directly, the queue drives the codec with the
// codec API (append input, produce output) instead of an AudioConverter,
// pulling input through the same input procedure.
#pragma once

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioConverter.h>

#include <vector>

// What the queue converts with.
class AQConverterOrCodec {
public:
    explicit AQConverterOrCodec(UInt32 framesPerRequest) : mFramesPerRequest(framesPerRequest) {}
    virtual ~AQConverterOrCodec() = default;
    AQConverterOrCodec(const AQConverterOrCodec&) = delete;
    AQConverterOrCodec& operator=(const AQConverterOrCodec&) = delete;

    virtual void Print(SInt32 level, const char* title) const = 0;
    virtual OSStatus SetProperty(UInt32 id, UInt32 size, const void* data) = 0;
    virtual OSStatus GetPropertyInfo(UInt32 id, UInt32* outSize, Boolean* outWritable) = 0;
    virtual OSStatus GetProperty(UInt32 id, UInt32* ioSize, void* data) = 0;
    virtual OSStatus Reset() = 0;
    virtual OSStatus FillComplexBuffer(AudioConverterComplexInputDataProc proc, void* context, UInt32* ioPackets,
                                       AudioBufferList* output, AudioStreamPacketDescription* descriptions) = 0;
    virtual UInt32 Reserved() const { return 0; }
    UInt32 FramesPerRequest() const { return mFramesPerRequest; }

private:
    UInt32 mFramesPerRequest;
};

class AQAudioCodec : public AQConverterOrCodec {
public:
    // Opens the first component of the description and chooses the output
    // format among those it offers for the input: -9405 without a
    // component, 'fmt?' when the output format is not offered; a non-zero
    // outStatus leaves an object to delete.
    AQAudioCodec(UInt32 framesPerRequest, const AudioStreamBasicDescription& input,
                 const AudioStreamBasicDescription& output, const AudioComponentDescription& component,
                 OSStatus& outStatus);
    ~AQAudioCodec() override;

    void Print(SInt32 level, const char* title) const override;
    // 'dmgc' names the codec's magic cookie ('kuki'). Setting a property
    // other than 'powr', 'abtd' or one starting with '^' initialises the
    // codec again (a cookie is kept for every later initialisation).
    OSStatus SetProperty(UInt32 id, UInt32 size, const void* data) override;
    OSStatus GetPropertyInfo(UInt32 id, UInt32* outSize, Boolean* outWritable) override;
    OSStatus GetProperty(UInt32 id, UInt32* ioSize, void* data) override;
    OSStatus Reset() override;
    // Fills the output list's one buffer with whole packets, at most the
    // packets asked for and the buffer holds; -1 for another buffer count
    // or an output format without bytes per packet, 'what' for a produce
    // status the codec should not give, 'nope' when the codec asks for
    // input and takes none of it.
    OSStatus FillComplexBuffer(AudioConverterComplexInputDataProc proc, void* context, UInt32* ioPackets,
                               AudioBufferList* output, AudioStreamPacketDescription* descriptions) override;

private:
    OSStatus Initialize();
    void ClearPendingInput();

    AudioComponentInstance mCodec = nullptr;
    bool mInitialized = false;
    bool mInputExhausted = false;
    AudioStreamBasicDescription mInputFormat;
    AudioStreamBasicDescription mOutputFormat;
    std::vector<UInt8> mMagicCookie;
    UInt32 mPendingPackets = 0;
    AudioStreamPacketDescription* mPendingDescriptions = nullptr;
    UInt32 mPendingBytes = 0;
    std::vector<UInt8> mInputListMemory;
    AudioBufferList* mInputList = nullptr;
};
