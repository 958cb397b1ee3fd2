// The nodes of the mix engine's processing chains: audio-unit instances and
// inserts (nodes that render through a procedure of their owner or through
// an audio converter), the chain that connects each node to the one before
// it, and the connector interface of one client's connection to a device.
#pragma once

#include "AQME/AQIONode.h"

#include <Tonivex/AudioConverter.h>
#include <Tonivex/AudioUnit.h>

#include "OvServices/AudioComponents/OvAudioUnitWrappers.h"
#include "Utility/OvBufferList.h"
#include "Utility/TimeStampHelpers.h"

#include <memory>
#include <string>
#include <vector>

class XAudioUnit;
class XProcessingInsertBase;

// A node of a processing chain.
class XProcessingBase {
public:
    virtual ~XProcessingBase() = default;
    virtual XProcessingInsertBase* AsInsert() { return nullptr; }
    virtual XAudioUnit* AsAudioUnit() { return nullptr; }
    virtual OSStatus ConnectInput(UInt32 bus, XProcessingBase* source, UInt32 sourceBus) = 0;
    virtual OSStatus SetInputFormatAndCallback(UInt32 bus, AURenderCallback proc, void* context,
                                               const AudioStreamBasicDescription* format) = 0;
    virtual OSStatus Render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32 bus,
                            UInt32 frames, AudioBufferList* data);
    virtual void SetMaxFrames(UInt32 frames) = 0;
    virtual UInt32 GetMaxFrames() = 0;
};

// Renders the node given as context.
OSStatus XGenericRenderProc(void* node, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32 bus,
                            UInt32 frames, AudioBufferList* data);

// A node that is an audio-unit instance.
class XAudioUnit : public XProcessingBase {
public:
    XAudioUnit() = default;
    ~XAudioUnit() override;
    XAudioUnit(const XAudioUnit&) = delete;
    XAudioUnit& operator=(const XAudioUnit&) = delete;

    XAudioUnit* AsAudioUnit() override { return this; }
    OSStatus ConnectInput(UInt32 bus, XProcessingBase* source, UInt32 sourceBus) override;
    OSStatus SetInputFormatAndCallback(UInt32 bus, AURenderCallback proc, void* context,
                                       const AudioStreamBasicDescription* format) override;
    OSStatus Render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames,
                    AudioBufferList* data) override;
    void SetMaxFrames(UInt32 frames) override;
    UInt32 GetMaxFrames() override;

    OSStatus Open(const OvComponent& component);
    // Disposes the instance (nothing when closed).
    void Close();
    OSStatus Initialize();
    OSStatus Uninitialize();
    OSStatus SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, Float32 value,
                          UInt32 offset);
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element);
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size);
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                         UInt32* size);
    OSStatus SetStreamFormat(AudioUnitScope scope, AudioUnitElement element, const AudioStreamBasicDescription& format);
    OSStatus GetStreamFormat(AudioUnitScope scope, AudioUnitElement element, AudioStreamBasicDescription& format);

    AudioUnit AU() const { return mUnit; }
    bool IsOpen() const { return mUnit != nullptr; }
    bool IsInitialized() const { return mInitialized; }
    const AudioComponentDescription& Description() const { return mDescription; }

    // "%p (%s, init=%d maxFrames=%d, bypass=%d)\n", or "(invalid)\n".
    void PrintDescription(FILE* stream);
    // "%s%s %s; " (prefix, label, stream format), then the channel layout or
    // "no layout", and a line end.
    void PrintFormatLine(FILE* stream, AudioUnitScope scope, AudioUnitElement element, const char* prefix,
                         const char* label);

protected:
    AudioUnit mUnit = nullptr;
    AudioComponentDescription mDescription{};
    bool mInitialized = false;
};

// An audio unit in one of a mixer channel's processor slots.
class MCAudioUnit : public XAudioUnit {
public:
    explicit MCAudioUnit(UInt32 tag) : mTag(tag) {}
    UInt32 mTag;
};

// A node that is not an audio unit.
class XProcessingInsertBase : public XProcessingBase {
public:
    XProcessingInsertBase(const char* name, AURenderCallback proc, void* context, UInt8 flag);
    ~XProcessingInsertBase() override = default;

    XProcessingInsertBase* AsInsert() override { return this; }
    OSStatus ConnectInput(UInt32 bus, XProcessingBase* source, UInt32 sourceBus) override;
    OSStatus SetInputFormatAndCallback(UInt32 bus, AURenderCallback proc, void* context,
                                       const AudioStreamBasicDescription* format) override;
    OSStatus Render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames,
                    AudioBufferList* data) override;
    void SetMaxFrames(UInt32 frames) override { mMaxFrames = frames; }
    UInt32 GetMaxFrames() override { return mMaxFrames; }
    virtual void SetFormat(bool inputSide, const AudioStreamBasicDescription* format) = 0;
    virtual const AudioStreamBasicDescription* GetFormat(bool inputSide) = 0;

    // Pulls what feeds this insert: its source unit, else its input
    // procedure, else -50.
    OSStatus PullInput(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32 frames,
                       AudioBufferList* data);

    const char* Name() const { return mName.c_str(); }
    AURenderCallback RenderProc() const { return mRenderProc; }
    void* RenderContext() const { return mRenderContext; }
    UInt8 mFlag;

protected:
    std::string mName;
    AURenderCallback mRenderProc;
    void* mRenderContext;
    UInt32 mMaxFrames = 4096;
    XProcessingBase* mSource = nullptr;
    UInt32 mSourceBus = 0;
    AURenderCallback mInputProc = nullptr;
    void* mInputContext = nullptr;
};

// An insert that renders through a procedure of its owner.
class XProcessingInsert : public XProcessingInsertBase {
public:
    using XProcessingInsertBase::XProcessingInsertBase;
    void SetFormat(bool, const AudioStreamBasicDescription* format) override;
    const AudioStreamBasicDescription* GetFormat(bool) override { return &mFormat; }

private:
    AudioStreamBasicDescription mFormat{};
};

// An insert that converts what it pulls with an audio converter.
class XConverterInsert : public XProcessingInsertBase {
public:
    // Throws OvException (with *failed 1) when no converter can be made.
    XConverterInsert(const char* name, const AudioStreamBasicDescription& input,
                     const AudioStreamBasicDescription& output, TimeStampTracker* tracker, UInt32* failed);
    ~XConverterInsert() override;

    OSStatus Render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32 bus, UInt32 frames,
                    AudioBufferList* data) override;
    void SetMaxFrames(UInt32 frames) override;
    void SetFormat(bool inputSide, const AudioStreamBasicDescription* format) override;
    const AudioStreamBasicDescription* GetFormat(bool inputSide) override
    {
        return inputSide ? &mInputFormat : &mOutputFormat;
    }
    AudioConverterRef Converter() const { return mConverter; }
    UInt32 NumberInputBuffers() const { return mInputBuffers ? mInputBuffers->NumberBuffers() : 0; }
    UInt32 InputBufferBytes() const { return mInputBuffers ? mInputBuffers->BytesPerBuffer() : 0; }

private:
    static OSStatus InputProc(AudioConverterRef converter, UInt32* packets, AudioBufferList* data,
                              AudioStreamPacketDescription** descriptions, void* insert);
    void AllocateInputBuffers();

    AudioStreamBasicDescription mInputFormat;
    AudioStreamBasicDescription mOutputFormat;
    AudioConverterRef mConverter = 0;
    TimeStampTracker* mTracker;
    std::unique_ptr<OvBufferList2> mInputBuffers;
    AudioUnitRenderActionFlags* mRenderFlags = nullptr;
    const AudioTimeStamp* mRenderTime = nullptr;
};

// A row of nodes, each feeding the next. Does not own them.
class XProcessingChain {
public:
    // Appends one node and connects it to the node before it; a failing
    // connection throws OvException (the node stays appended).
    void addNode(XProcessingBase* node);
    void addNode(const std::vector<XProcessingBase*>& nodes);

    std::vector<XProcessingBase*> mNodes;
};

class MEDeviceStreamClient;

// One client's connection to a device stream.
class MEConnector {
public:
    virtual ~MEConnector() = default;
    virtual OSStatus SetParameters(const QueueTimeStamp* when, SInt32 count, const void* entries) = 0;
    virtual OSStatus ClearScheduledParameters() = 0;
    virtual OSStatus GetParameters(SInt32 count, const UInt32* ids, Float32* values) = 0;
    virtual OSStatus IsProcessorEnabled(UInt32 type, UInt32* outEnabled) = 0;
    virtual OSStatus EnableProcessor(UInt32 type, bool enable, AudioStreamBasicDescription* outFormat) = 0;
    virtual OSStatus AccessProcessorProperty(UInt32 type, UInt32 property, bool set, UInt32* ioSize, void* data) = 0;
    virtual OSStatus ResetProcessors(bool startingTimeline) = 0;
    virtual MEDeviceStreamClient* GetStreamClient() = 0;
};

// A parameter entry of the connector calls.
struct MEParameterEntry {
    UInt32 mID;
    Float32 mValue;
};
