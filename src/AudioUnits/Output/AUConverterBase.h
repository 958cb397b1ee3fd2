// The unit base that turns what arrives at input element n into the format
// of output element n through one AudioConverter per bus (or passes buffers
// through when no conversion is needed), and the stand-alone converter unit.
#pragma once

#include <Tonivex/AudioConverter.h>

#include "AudioUnits/Base/AUBase.h"
#include "AudioUnits/Output/AUUnitHelpers.h"
#include "Utility/TimeStampHelpers.h"

#include <vector>

class AUConverterBase;

// Unit properties of the converter units.
enum : AudioUnitPropertyID {
    kAUConverterProperty_SampleRateConverterComplexity = 3014,
    kAUConverterProperty_ChannelMap = 2002,
    kAUConverterProperty_StartTimestampsAtZero = 2007,
    kAUConverterProperty_LegacyComplexity = 9,
    kAUConverterProperty_DebugText = TVX_FOURCC('$', 'a', 'c', 'd')
};

class AUConverterInputElement : public AUInputElement {
public:
    enum Mode : UInt32 { kConvert = 0, kPassThrough = 1, kChannelMapCopy = 2 };

    AUConverterInputElement(AUConverterBase& owner, UInt32 bus);
    ~AUConverterInputElement() override;

    void DisposeConverter();
    // The converter from the stored formats, made when missing; false when
    // it cannot be made.
    bool EnsureConverter();

    bool mReady = false;
    bool mChannelMapSet = false;
    UInt32 mMode = kConvert;
    AudioConverterRef mConverter = 0;
    AudioStreamBasicDescription mConverterInputFormat{};
    AudioStreamBasicDescription mConverterOutputFormat{};
    AUConverterBase& mOwner;
    UInt32 mBus;
    RenderTimeStampGenerator mTimeline;
    bool mBothLinearPCM = false;
    bool mRatesDiffer = false;
    bool mInputSilent = false;
    UInt32 mSilentFrames = 4096;
    UInt64 mConverterLatency = 0;
    std::vector<SInt32> mChannelMap;
    bool mFirstRender = true;
    // The converter has taken input since it was made or reset.
    bool mConverterFed = false;
    // What the bus's rate converter still held when a reconfiguration
    // replaced it while the bus's output format stayed (an output unit's
    // device playing on): one block per output buffer, in the output
    // format, added to the start of what the bus renders next.
    std::vector<std::vector<UInt8>> mTail;
    UInt32 mTailFrames = 0;
    UInt32 mTailPlayed = 0;
    void ClearTail();
};

class AUConverterBase : public AUBase {
public:
    AUConverterBase(AudioComponentInstance instance, UInt32 numInputs, UInt32 numOutputs);
    ~AUConverterBase() override;

    OSStatus Initialize() override;
    void Cleanup() override;
    OSStatus Reset(AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, UInt32& size,
                             bool& writable) override;
    OSStatus GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data) override;
    OSStatus SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, const void* data,
                         UInt32 size) override;
    OSStatus RemovePropertyValue(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element) override;
    OSStatus RenderBus(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, UInt32 bus,
                       UInt32 frames) override;
    bool CanScheduleParameters() const override { return false; }
    Float64 GetLatency() override;
    Float64 GetTailTime() override;
    bool StreamFormatWritable(AudioUnitScope, AudioUnitElement) override { return true; }
    UInt32 SupportedNumChannels(const AUChannelInfo** outTable) override;
    bool ValidFormat(AudioUnitScope scope, AudioUnitElement element,
                     const AudioStreamBasicDescription& format) override;
    OSStatus ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                const AudioStreamBasicDescription& oldFormat,
                                const AudioStreamBasicDescription& newFormat) override;
    AUElement* CreateElement(AudioUnitScope scope, AudioUnitElement index) override;
    void SetMaxFramesPerSlice(UInt32 frames) override;

    virtual OSStatus ConfigureConverter(UInt32 bus, bool force);
    // After a successful render of a bus (the output units apply their
    // volume here).
    virtual void PostRender(const AudioTimeStamp&, UInt32, AudioBufferList&) {}

    OSStatus ConfigureAllConverters(bool force, UInt32 maxFrames);
    bool IsOutputUnit() const { return mIsOutputUnit; }
    // Held while a bus renders or converters are rebuilt.
    OvGuard& RenderGuard() { return mRenderGuard; }

protected:
    OvGuard mRenderGuard;

private:
    friend class AUConverterInputElement;
    static OSStatus ConverterInputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData,
                                       AudioStreamPacketDescription** outDescriptions, void* userData);
    AUConverterInputElement& ConverterInput(UInt32 bus);
    // The input element addressed by property 2002 and '$acd'.
    OSStatus MapElement(AudioUnitScope scope, AudioUnitElement element, AUConverterInputElement*& out);
    void ResetBus(AUConverterInputElement& input, OSStatus& status);
    // Takes out of the bus's rate converter, before a reconfiguration
    // disposes of it, the frames it still holds, when the bus goes on
    // putting out `out` (its converter's output format).
    void DrainConverterTail(AUConverterInputElement& input, const AudioStreamBasicDescription& out);
    // Adds the next of those frames into the start of a render's output.
    void MixTail(AUConverterInputElement& input, AudioBufferList& outList, UInt32 frames,
                 AudioUnitRenderActionFlags& flags);
    // The prime information of bus 0's converter and its input rate.
    bool BusZeroPrimeInfo(AudioConverterPrimeInfo& prime, Float64& rate);
    OSStatus RenderPassThrough(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                               AUConverterInputElement& input, AUOutputElement& output, UInt32 frames);
    OSStatus RenderConverted(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                             AUConverterInputElement& input, AUOutputElement& output, UInt32 frames);

    UInt32 mComplexity = 0;
    SInt32 mQuality = -1;
    UInt32 mRequestedMaxFrames;
    bool mStartAtZero = false;
    bool mIsOutputUnit;
};

class AUConverter : public AUConverterBase {
public:
    explicit AUConverter(AudioComponentInstance instance) : AUConverterBase(instance, 1, 1) {}
    ~AUConverter() override;
    OSStatus Version() override { return 0x10600; }
};

