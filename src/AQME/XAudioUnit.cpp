// Audio-unit nodes, inserts and the chain that connects them.
#include "AQME/XAudioUnit.h"

#include "AQME/DebugStream.h"

#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioUnitProperties.h>

#include "Utility/OvDebugOutput.h"
#include "Utility/OvHostTime.h"
#include "Utility/OvStreamDescription.h"

#include <cstdlib>
#include <cstring>

OSStatus XProcessingBase::Render(AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32, AudioBufferList*)
{
    return kTvxMethodNotFoundErr;
}

OSStatus XGenericRenderProc(void* node, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32 bus,
                            UInt32 frames, AudioBufferList* data)
{
    return static_cast<XProcessingBase*>(node)->Render(flags, timeStamp, bus, frames, data);
}

// ---- audio units ----

XAudioUnit::~XAudioUnit() { Close(); }

void XAudioUnit::Close()
{
    if (mUnit != nullptr)
        AudioComponentInstanceDispose(mUnit);
    mUnit = nullptr;
    mInitialized = false;
}

OSStatus XAudioUnit::Open(const OvComponent& component)
{
    mDescription = component.Desc();
    if (!component.IsValid())
        return kTvxNotAudioUnitErr;
    AudioComponentInstance instance = nullptr;
    const OSStatus status = AudioComponentInstanceNew(component.Comp(), &instance);
    if (status == 0)
        mUnit = instance;
    return status;
}

OSStatus XAudioUnit::ConnectInput(UInt32 bus, XProcessingBase* source, UInt32 sourceBus)
{
    XAudioUnit* unit = source != nullptr ? source->AsAudioUnit() : nullptr;
    AudioUnitConnection c{unit != nullptr ? unit->AU() : nullptr, sourceBus, bus};
    return AudioUnitSetProperty(mUnit, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, bus, &c, sizeof(c));
}

OSStatus XAudioUnit::SetInputFormatAndCallback(UInt32 bus, AURenderCallback proc, void* context,
                                               const AudioStreamBasicDescription* format)
{
    if (format != nullptr) {
        const OSStatus status = SetStreamFormat(kAudioUnitScope_Input, bus, *format);
        if (status != 0)
            return status;
    }
    AURenderCallbackStruct cb{proc, context};
    return AudioUnitSetProperty(mUnit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, bus, &cb,
                                sizeof(cb));
}

OSStatus XAudioUnit::Render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32 bus,
                            UInt32 frames, AudioBufferList* data)
{
    return AudioUnitRender(mUnit, flags, timeStamp, bus, frames, data);
}

void XAudioUnit::SetMaxFrames(UInt32 frames)
{
    AQMEThrowIfError(SetProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames, 4),
                     "XAudioUnit::SetMaxFrames");
}

UInt32 XAudioUnit::GetMaxFrames()
{
    UInt32 frames = 1024;
    UInt32 size = 4;
    AQMEThrowIfError(GetProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &frames, &size),
                     "XAudioUnit::GetMaxFrames");
    return frames;
}

OSStatus XAudioUnit::Initialize()
{
    const OSStatus status = AudioUnitInitialize(mUnit);
    if (status == 0)
        mInitialized = true;
    return status;
}

OSStatus XAudioUnit::Uninitialize()
{
    const OSStatus status = AudioUnitUninitialize(mUnit);
    mInitialized = false;
    return status;
}

OSStatus XAudioUnit::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                  Float32 value, UInt32 offset)
{
    return AudioUnitSetParameter(mUnit, id, scope, element, value, offset);
}

OSStatus XAudioUnit::Reset(AudioUnitScope scope, AudioUnitElement element) { return AudioUnitReset(mUnit, scope, element); }

OSStatus XAudioUnit::SetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                 const void* data, UInt32 size)
{
    return AudioUnitSetProperty(mUnit, id, scope, element, data, size);
}

OSStatus XAudioUnit::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element, void* data,
                                 UInt32* size)
{
    return AudioUnitGetProperty(mUnit, id, scope, element, data, size);
}

OSStatus XAudioUnit::SetStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                     const AudioStreamBasicDescription& format)
{
    return SetProperty(kAudioUnitProperty_StreamFormat, scope, element, &format, sizeof(format));
}

OSStatus XAudioUnit::GetStreamFormat(AudioUnitScope scope, AudioUnitElement element, AudioStreamBasicDescription& format)
{
    UInt32 size = sizeof(format);
    return GetProperty(kAudioUnitProperty_StreamFormat, scope, element, &format, &size);
}

void XAudioUnit::PrintDescription(FILE* stream)
{
    if (mUnit == nullptr) {
        std::fprintf(stream, "(invalid)\n");
        return;
    }
    UInt32 maxFrames = 0, bypass = 0, size = 4;
    GetProperty(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0, &maxFrames, &size);
    size = 4;
    GetProperty(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &bypass, &size);
    const std::string desc = ComponentDescriptionText(mDescription.componentType, mDescription.componentSubType,
                                                      mDescription.componentManufacturer);
    std::fprintf(stream, "%p (%s, init=%d maxFrames=%d, bypass=%d)\n", static_cast<void*>(mUnit), desc.c_str(),
                 int(mInitialized), int(maxFrames), int(bypass != 0));
}

void XAudioUnit::PrintFormatLine(FILE* stream, AudioUnitScope scope, AudioUnitElement element, const char* prefix,
                                 const char* label)
{
    AudioStreamBasicDescription format{};
    GetStreamFormat(scope, element, format);
    char* text = DebugString::FromStreamDescription(format);
    std::fprintf(stream, "%s%s %s; ", prefix, label, text != nullptr ? text : "");
    std::free(text);
    UInt32 size = 0;
    Boolean writable = false;
    if (mUnit != nullptr &&
        AudioUnitGetPropertyInfo(mUnit, kAudioUnitProperty_AudioChannelLayout, scope, element, &size, &writable) == 0 &&
        size >= AudioChannelLayoutByteSize(0)) {
        std::vector<UInt8> bytes(size);
        if (GetProperty(kAudioUnitProperty_AudioChannelLayout, scope, element, bytes.data(), &size) == 0) {
            std::fprintf(stream, "%s\n",
                         AQMELayoutSummary(*reinterpret_cast<const AudioChannelLayout*>(bytes.data())).c_str());
            return;
        }
    }
    std::fprintf(stream, "no layout\n");
}

// ---- inserts ----

XProcessingInsertBase::XProcessingInsertBase(const char* name, AURenderCallback proc, void* context, UInt8 flag)
    : mFlag(flag), mName(name != nullptr ? name : ""), mRenderProc(proc), mRenderContext(context)
{
}

OSStatus XProcessingInsertBase::ConnectInput(UInt32, XProcessingBase* source, UInt32 sourceBus)
{
    if (source != nullptr) {
        XAudioUnit* unit = source->AsAudioUnit();
        if (unit == nullptr)
            return kTvxParamErr;
        AudioStreamBasicDescription format{};
        const OSStatus status = unit->GetStreamFormat(kAudioUnitScope_Output, sourceBus, format);
        if (status != 0)
            return status;
        SetFormat(true, &format);
    }
    mSource = source;
    mSourceBus = sourceBus;
    mInputProc = nullptr;
    return 0;
}

OSStatus XProcessingInsertBase::SetInputFormatAndCallback(UInt32, AURenderCallback proc, void* context,
                                                          const AudioStreamBasicDescription* format)
{
    mInputProc = proc;
    mInputContext = context;
    mSource = nullptr;
    if (format != nullptr)
        SetFormat(true, format);
    return 0;
}

OSStatus XProcessingInsertBase::Render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32 bus,
                                       UInt32 frames, AudioBufferList* data)
{
    if (mRenderProc == nullptr)
        return kTvxMethodNotFoundErr;
    return mRenderProc(mRenderContext, flags, timeStamp, bus, frames, data);
}

OSStatus XProcessingInsertBase::PullInput(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                          UInt32 frames, AudioBufferList* data)
{
    if (mSource != nullptr)
        return mSource->Render(flags, timeStamp, mSourceBus, frames, data);
    if (mInputProc != nullptr)
        return mInputProc(mInputContext, flags, timeStamp, 0, frames, data);
    return kTvxParamErr;
}

void XProcessingInsert::SetFormat(bool, const AudioStreamBasicDescription* format)
{
    if (format != nullptr)
        mFormat = *format;
}

XConverterInsert::XConverterInsert(const char* name, const AudioStreamBasicDescription& input,
                                   const AudioStreamBasicDescription& output, TimeStampTracker* tracker, UInt32* failed)
    : XProcessingInsertBase(name, nullptr, nullptr, 1), mInputFormat(input), mOutputFormat(output), mTracker(tracker)
{
    OSStatus status = AudioConverterNew(&mInputFormat, &mOutputFormat, &mConverter);
    if (failed != nullptr)
        *failed = status != 0 ? 1 : 0;
    if (status != 0) {
        mConverter = 0;
        AQMEThrow("XConverterInsert::XConverterInsert", status);
    }
    if (mInputFormat.mSampleRate != mOutputFormat.mSampleRate) {
        const UInt32 method = 2;
        status = AudioConverterSetProperty(mConverter, kAudioConverterPrimeMethod, 4, &method);
        if (status != 0) {
            AudioConverterDispose(mConverter);
            mConverter = 0;
            AQMEThrow("XConverterInsert::XConverterInsert", status);
        }
    }
    if (mTracker != nullptr) {
        AudioConverterPrimeInfo prime{};
        UInt32 size = sizeof(prime);
        UInt64 latency = 0;
        if (AudioConverterGetProperty(mConverter, kAudioConverterPrimeInfo, &size, &prime) == 0 &&
            mInputFormat.mSampleRate > 0)
            latency = static_cast<UInt64>(prime.trailingFrames / mInputFormat.mSampleRate * HostTimeBase::GetFrequency());
        mTracker->SetOutputSampleRate(mOutputFormat.mSampleRate);
        mTracker->SetHostTimeOffset(static_cast<SInt64>(latency));
    }
    AllocateInputBuffers();
}

XConverterInsert::~XConverterInsert()
{
    if (mConverter != 0)
        AudioConverterDispose(mConverter);
}

void XConverterInsert::AllocateInputBuffers()
{
    const bool interleaved = (mInputFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    const UInt32 channels = mInputFormat.mChannelsPerFrame;
    const UInt32 buffers = interleaved ? 1 : (channels != 0 ? channels : 1);
    mInputBuffers.reset(new OvBufferList2(buffers, interleaved ? channels : 1));
    mInputBuffers->AllocateBuffers(GetMaxFrames() * mInputFormat.mBytesPerFrame);
}

void XConverterInsert::SetMaxFrames(UInt32 frames)
{
    mMaxFrames = frames;
    AllocateInputBuffers();
}

void XConverterInsert::SetFormat(bool inputSide, const AudioStreamBasicDescription* format)
{
    const AudioStreamBasicDescription& mine = inputSide ? mInputFormat : mOutputFormat;
    if (format == nullptr || !OvStreamDescription::IsEqual(*format, mine, 0))
        throw OvXException("", kTvxGenericErr);
}

OSStatus XConverterInsert::Render(AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp, UInt32,
                                  UInt32 frames, AudioBufferList* data)
{
    mRenderFlags = flags;
    if (mTracker != nullptr)
        mTracker->SetInputTime(*timeStamp, frames);
    else
        mRenderTime = timeStamp;
    UInt32 packets = frames;
    return AudioConverterFillComplexBuffer(mConverter, InputProc, this, &packets, data, nullptr);
}

OSStatus XConverterInsert::InputProc(AudioConverterRef, UInt32* packets, AudioBufferList* data,
                                     AudioStreamPacketDescription**, void* insert)
{
    auto* self = static_cast<XConverterInsert*>(insert);
    const UInt32 n = std::min(self->GetMaxFrames(), *packets);
    *packets = n;
    AudioBufferList& own = self->mInputBuffers->List();
    const UInt32 bytes = n * self->mInputFormat.mBytesPerFrame;
    for (UInt32 i = 0; i < data->mNumberBuffers && i < own.mNumberBuffers; ++i) {
        data->mBuffers[i].mData = own.mBuffers[i].mData;
        data->mBuffers[i].mDataByteSize = std::min(bytes, self->mInputBuffers->BytesPerBuffer());
    }
    const AudioTimeStamp* t = self->mTracker != nullptr ? &self->mTracker->NextOutputTime(n) : self->mRenderTime;
    return self->PullInput(self->mRenderFlags, t, n, data);
}

// ---- chains ----

void XProcessingChain::addNode(XProcessingBase* node)
{
    XProcessingBase* previous = mNodes.empty() ? nullptr : mNodes.back();
    mNodes.push_back(node);
    if (previous == nullptr)
        return;
    node->ConnectInput(0, nullptr, 0);
    OSStatus status;
    if (XProcessingInsertBase* insert = previous->AsInsert()) {
        const bool own = insert->RenderProc() != nullptr;
        AURenderCallback proc = own ? insert->RenderProc() : XGenericRenderProc;
        void* context = own ? insert->RenderContext() : static_cast<void*>(previous);
        if (node->AsAudioUnit() == nullptr)
            if (XProcessingInsertBase* next = node->AsInsert())
                next->mFlag = insert->mFlag != 0 ? 1 : 0;
        status = node->SetInputFormatAndCallback(0, proc, context, insert->GetFormat(false));
    } else if (previous->AsAudioUnit() != nullptr) {
        status = node->ConnectInput(0, previous, 0);
    } else {
        status = kTvxMethodNotFoundErr;
    }
    AQMEThrowIfError(status, "XProcessingChain::addNode");
}

void XProcessingChain::addNode(const std::vector<XProcessingBase*>& nodes)
{
    for (XProcessingBase* node : nodes)
        addNode(node);
}
