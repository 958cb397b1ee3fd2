// The exported AudioConverter functions: resolve the converter, check the
// arguments, mark the converter in use while it works, and turn failures into
// statuses (a thrown 32-bit integer is the status, anything else -108).
#include <Tonivex/AudioConverter.h>

#include "OvServices/AudioConverter/AudioConverterChain.h"
#include "OvServices/AudioConverter/AudioConverterInternal.h"
#include "OvServices/AudioConverter/CodecConverter.h"
#include "OvServices/AudioConverter/ConverterFactory.h"
#include "OvServices/AudioConverter/NonlinearPCMConverter.h"
#include "Utility/AudioRingBuffer.h"
#include "Utility/OvLogging.h"
#include "Utility/OvMutex.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// Serialises the creation of converters.
OvGuard sCreationGuard("AudioConverterFactoryGuard");
// Makes resolving a converter and marking it in use one step, so that a
// dispose on another thread cannot free it in between. Held only for those
// few instructions, never while a converter works: a plain process-local
// mutex, which every conversion call takes twice without a wait.
std::mutex sUseLock;

template <typename Fn>
OSStatus ConverterEdge(Fn&& fn) noexcept
{
    try {
        return fn();
    } catch (int32_t status) {
        return status;
    } catch (...) {
        return kTvxMemFullErr;
    }
}

AudioConverterChain* Resolve(AudioConverterRef id)
{
    OpaqueObject* object = OpaqueObject::ResolveOpaqueRef(&AudioConverter::sClassTag, id);
    // Stages are converters too, but only chains are handed out.
    return dynamic_cast<AudioConverterChain*>(object);
}

// A use of a converter by one exported call.
class ConverterUse {
public:
    explicit ConverterUse(AudioConverterRef id)
    {
        std::lock_guard<std::mutex> locker(sUseLock);
        mChain = Resolve(id);
        if (mChain != nullptr)
            ++mChain->mInUseCount;
    }
    ~ConverterUse()
    {
        if (mChain == nullptr)
            return;
        bool free = false;
        {
            std::lock_guard<std::mutex> locker(sUseLock);
            --mChain->mInUseCount;
            free = mChain->mInUseCount == 0 && mChain->mDisposePending;
        }
        // A dispose gave up waiting for this call: the last user frees.
        if (free)
            delete mChain;
    }
    ConverterUse(const ConverterUse&) = delete;
    ConverterUse& operator=(const ConverterUse&) = delete;

    AudioConverterChain* operator->() const { return mChain; }
    AudioConverterChain& operator*() const { return *mChain; }
    explicit operator bool() const { return mChain != nullptr; }

private:
    AudioConverterChain* mChain = nullptr;
};

bool BuffersUsable(const AudioBufferList& list)
{
    for (UInt32 i = 0; i < list.mNumberBuffers; ++i) {
        if (list.mBuffers[i].mData == nullptr || list.mBuffers[i].mDataByteSize == 0)
            return false;
    }
    return true;
}

// The packets the output buffers can hold.
UInt32 OutputCapacity(const AudioConverterChain& chain, const AudioBufferList& list, UInt32 packets)
{
    const UInt32 bytesPerPacket = chain.OutputFormat().mBytesPerPacket;
    if (bytesPerPacket == 0)
        return packets;
    for (UInt32 i = 0; i < list.mNumberBuffers; ++i)
        packets = std::min(packets, list.mBuffers[i].mDataByteSize / bytesPerPacket);
    return packets;
}

struct BufferListsRecord {
    UInt32 mDone;
    const AudioBufferList* mInput;
    UInt32 mFrames;
};

OSStatus OneShotInput(AudioConverterRef, UInt32* packets, AudioBufferList* data,
                      AudioStreamPacketDescription** descriptions, void* userData)
{
    auto* record = static_cast<BufferListsRecord*>(userData);
    if (descriptions != nullptr)
        *descriptions = nullptr;
    if (record->mDone != 0) {
        *packets = 0;
        return 0;
    }
    *packets = record->mFrames;
    data->mNumberBuffers = record->mInput->mNumberBuffers;
    for (UInt32 i = 0; i < record->mInput->mNumberBuffers; ++i)
        data->mBuffers[i] = record->mInput->mBuffers[i];
    record->mDone = 1;
    return 0;
}

} // namespace

namespace {
// A linear PCM frame holds one sample of each channel: interleaved, its bytes
// split evenly among the channels, each sample at least as wide as the bits
// it carries; non-interleaved, one sample of those bits. The stages size
// their reads by channel and sample width, so a frame that cannot hold them
// (8 interleaved channels of 32 bits in 4 bytes) would read past the caller's
// buffers.
bool PCMFrameHoldsItsChannels(const OvStreamDescription& d)
{
    if (d.mFormatID != kOvFormatLinearPCM || d.mBytesPerFrame == 0 || d.mChannelsPerFrame == 0)
        return true;
    const bool interleaved = (d.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    const UInt32 channels = interleaved ? d.mChannelsPerFrame : 1;
    if (d.mBytesPerFrame % channels != 0)
        return false;
    return UInt64(d.mBytesPerFrame / channels) * 8 >= d.mBitsPerChannel;
}

// Rings that store through a converter reach it with these calls; a ring can
// only hold a converter once one has been made, so installing them here is
// early enough.
void InstallRingBufferConverterCalls()
{
    static const bool sInstalled = [] {
        SetAudioRingBufferConverterCalls(AudioRingBufferConverterCalls{AudioConverterConvertBufferLists,
                                                                      AudioConverterDispose});
        return true;
    }();
    (void)sInstalled;
}
} // namespace

OSStatus AudioConverterNewSpecific(const AudioStreamBasicDescription* inSourceFormat,
                                   const AudioStreamBasicDescription* inDestinationFormat,
                                   UInt32 inNumberClassDescriptions, const AudioClassDescription* inClassDescriptions,
                                   AudioConverterRef* outAudioConverter)
{
    InstallRingBufferConverterCalls();
    return ConverterEdge([&]() -> OSStatus {
        OvMutexLocker guard(sCreationGuard);
        if (outAudioConverter == nullptr)
            return kTvxParamErr;
        *outAudioConverter = 0;
        if (inSourceFormat == nullptr || inDestinationFormat == nullptr)
            return kTvxParamErr;
        OvStreamDescription input(*inSourceFormat);
        OvStreamDescription output(*inDestinationFormat);
        if (!input.IsPlausible() || !output.IsPlausible())
            return kTvxParamErr;
        for (OvStreamDescription* d : {&input, &output}) {
            if (d->mFormatID == kOvFormatLinearPCM && d->mChannelsPerFrame == 1)
                d->mFormatFlags &= ~static_cast<UInt32>(kAudioFormatFlagIsNonInterleaved);
        }
        if (!PCMFrameHoldsItsChannels(input) || !PCMFrameHoldsItsChannels(output))
            return kTvxParamErr;

        ConverterFactoryList& list = GetConverterFactoryList();
        ConverterFactory* factory = FindConverterFactories(list, input.mFormatID, output.mFormatID,
                                                           inNumberClassDescriptions, inClassDescriptions);
        if (factory == nullptr)
            return kConverterFormatErr;
        std::unique_ptr<AudioConverterChain> chain(new AudioConverterChain(input, output, factory));
        ConverterSettings settings;
        const OSStatus status = factory->CreateConverter(input, output, settings, *chain, *list.mPCMFactory);
        if (status != 0)
            return status;
        if (chain->FirstStage() == nullptr)
            chain->AddStage(new BlockCopyConverter(chain->InputFormat(), chain->OutputFormat()));
        chain->RemakeBufferLists();
        const UInt32 id = chain->HandleID();
        if (id == 0)
            return kConverterUnspecifiedErr;
        chain.release();
        *outAudioConverter = id;
        return 0;
    });
}

OSStatus AudioConverterNew(const AudioStreamBasicDescription* inSourceFormat,
                           const AudioStreamBasicDescription* inDestinationFormat,
                           AudioConverterRef* outAudioConverter)
{
    return AudioConverterNewSpecific(inSourceFormat, inDestinationFormat, 0, nullptr, outAudioConverter);
}

OSStatus AudioConverterDispose(AudioConverterRef inAudioConverter)
{
    return ConverterEdge([&]() -> OSStatus {
        AudioConverterChain* chain = nullptr;
        bool free = false;
        {
            std::lock_guard<std::mutex> locker(sUseLock);
            chain = Resolve(inAudioConverter);
            if (chain == nullptr)
                return kTvxParamErr;
            // No new call can reach it from now on.
            chain->DestroyOpaqueRef();
            free = chain->mInUseCount == 0;
        }
        if (!free) {
            if (LogLevelEnabled(kLogLevelError, 0))
                LogFormatted(kLogLevelError, 0, 0, __FILE__, __LINE__, "AudioConverterDispose",
                             "Someone is deleting an AudioConverter while it is in use.\n");
            for (int i = 0; i < 8 && !free; ++i) {
                Sleep(50);
                std::lock_guard<std::mutex> locker(sUseLock);
                free = chain->mInUseCount == 0;
            }
            if (!free) {
                std::lock_guard<std::mutex> locker(sUseLock);
                free = chain->mInUseCount == 0;
                // Still in use: the call using it frees it when it ends.
                if (!free)
                    chain->mDisposePending = true;
            }
        }
        if (free)
            delete chain;
        return 0;
    });
}

OSStatus AudioConverterReset(AudioConverterRef inAudioConverter)
{
    return ConverterEdge([&]() -> OSStatus {
        ConverterUse chain(inAudioConverter);
        if (!chain)
            return kTvxParamErr;
        return chain->Reset();
    });
}

OSStatus AudioConverterGetPropertyInfo(AudioConverterRef inAudioConverter, UInt32 inPropertyID, UInt32* outSize,
                                       Boolean* outWritable)
{
    return ConverterEdge([&]() -> OSStatus {
        ConverterUse chain(inAudioConverter);
        if (!chain)
            return kTvxParamErr;
        bool writable = false;
        const OSStatus status = chain->GetPropertyInfo(inPropertyID, outSize, &writable);
        if (status == 0 && outWritable != nullptr)
            *outWritable = writable ? 1 : 0;
        return status;
    });
}

OSStatus AudioConverterGetProperty(AudioConverterRef inAudioConverter, UInt32 inPropertyID,
                                   UInt32* ioPropertyDataSize, void* outPropertyData)
{
    return ConverterEdge([&]() -> OSStatus {
        ConverterUse chain(inAudioConverter);
        if (!chain || ioPropertyDataSize == nullptr || outPropertyData == nullptr)
            return kTvxParamErr;
        return chain->GetProperty(inPropertyID, *ioPropertyDataSize, outPropertyData);
    });
}

OSStatus AudioConverterSetProperty(AudioConverterRef inAudioConverter, UInt32 inPropertyID,
                                   UInt32 inPropertyDataSize, const void* inPropertyData)
{
    return ConverterEdge([&]() -> OSStatus {
        ConverterUse chain(inAudioConverter);
        if (!chain || inPropertyData == nullptr)
            return kTvxParamErr;
        return chain->SetProperty(inPropertyID, inPropertyDataSize, inPropertyData);
    });
}

OSStatus AudioConverterConvertBuffer(AudioConverterRef inAudioConverter, UInt32 inInputDataSize,
                                     const void* inInputData, UInt32* ioOutputDataSize, void* outOutputData)
{
    return ConverterEdge([&]() -> OSStatus {
        ConverterUse chain(inAudioConverter);
        if (!chain || inInputData == nullptr || ioOutputDataSize == nullptr || outOutputData == nullptr)
            return kTvxParamErr;
        return chain->ConvertBuffer(inInputDataSize, inInputData, *ioOutputDataSize, outOutputData);
    });
}

OSStatus AudioConverterFillBuffer(AudioConverterRef inAudioConverter, AudioConverterInputDataProc inInputDataProc,
                                  void* inInputDataProcUserData, UInt32* ioOutputDataSize, void* outOutputData)
{
    return ConverterEdge([&]() -> OSStatus {
        ConverterUse chain(inAudioConverter);
        if (!chain || inInputDataProc == nullptr || ioOutputDataSize == nullptr || outOutputData == nullptr)
            return kTvxParamErr;
        const OvStreamDescription& out = chain->OutputFormat();
        if (!out.IsInterleaved() && out.mChannelsPerFrame >= 2)
            return kTvxParamErr;
        if (out.mBytesPerPacket == 0)
            return kConverterOperationErr;
        AudioBufferList list;
        list.mNumberBuffers = 1;
        list.mBuffers[0].mNumberChannels = out.IsInterleaved() ? out.mChannelsPerFrame : 1;
        list.mBuffers[0].mDataByteSize = *ioOutputDataSize;
        list.mBuffers[0].mData = outOutputData;
        UInt32 packets = *ioOutputDataSize / out.mBytesPerPacket;
        chain->SetInputProc(inInputDataProc, nullptr, inInputDataProcUserData);
        const OSStatus status = chain->FillBuffer(packets, list, nullptr);
        *ioOutputDataSize = packets * out.mBytesPerPacket;
        return status;
    });
}

OSStatus AudioConverterFillComplexBuffer(AudioConverterRef inAudioConverter,
                                         AudioConverterComplexInputDataProc inInputDataProc,
                                         void* inInputDataProcUserData, UInt32* ioOutputDataPacketSize,
                                         AudioBufferList* outOutputData,
                                         AudioStreamPacketDescription* outPacketDescription)
{
    return ConverterEdge([&]() -> OSStatus {
        ConverterUse chain(inAudioConverter);
        if (!chain || inInputDataProc == nullptr || ioOutputDataPacketSize == nullptr || outOutputData == nullptr)
            return kTvxParamErr;
        if (outOutputData->mNumberBuffers != NamedBufferList::BufferCountFor(chain->OutputFormat()) ||
            !BuffersUsable(*outOutputData))
            return kTvxParamErr;
        // Never more packets than the caller's buffers hold.
        *ioOutputDataPacketSize = OutputCapacity(*chain, *outOutputData, *ioOutputDataPacketSize);
        chain->SetInputProc(nullptr, inInputDataProc, inInputDataProcUserData);
        return chain->FillBuffer(*ioOutputDataPacketSize, *outOutputData, outPacketDescription);
    });
}

namespace {

// Runs fn on the decoding codec stage of a converter: 'prop' when it has
// none.
template <typename Fn>
OSStatus WithDecoderStage(AudioConverterRef inAudioConverter, Fn&& fn)
{
    return ConverterEdge([&]() -> OSStatus {
        ConverterUse chain(inAudioConverter);
        if (!chain)
            return kTvxParamErr;
        CodecConverter* codec = chain->CodecStageThat(true);
        if (codec == nullptr)
            return kConverterPropertyErr;
        fn(*codec);
        return 0;
    });
}

} // namespace

OSStatus AudioConverterTakePassedOverPackets(AudioConverterRef inAudioConverter,
                                             std::vector<ConverterPassedOverRun>& outRuns, UInt64& outDecodedFrames,
                                             Float64& outDecodedRate)
{
    outRuns.clear();
    outDecodedFrames = 0;
    outDecodedRate = 0;
    return WithDecoderStage(inAudioConverter, [&](CodecConverter& codec) {
        std::vector<CodecConverter::PassedOver> runs;
        codec.TakePassedOver(runs, outDecodedFrames);
        for (const CodecConverter::PassedOver& r : runs)
            outRuns.push_back(ConverterPassedOverRun{r.mOutputFrame, r.mFrames});
        outDecodedRate = codec.OutputFormat().mSampleRate;
    });
}

OSStatus AudioConverterNoteInputBreak(AudioConverterRef inAudioConverter)
{
    return WithDecoderStage(inAudioConverter, [](CodecConverter& codec) { codec.NoteInputBreak(); });
}

OSStatus AudioConverterSetTrailingSilence(AudioConverterRef inAudioConverter, UInt32 inFrames)
{
    return WithDecoderStage(inAudioConverter, [&](CodecConverter& codec) { codec.SetTrailingSilence(inFrames); });
}

OSStatus AudioConverterConvertBufferLists(AudioConverterRef inAudioConverter, UInt32 inFrameCount,
                                          const AudioBufferList* inInputData, AudioBufferList* outOutputData)
{
    return ConverterEdge([&]() -> OSStatus {
        ConverterUse chain(inAudioConverter);
        if (!chain || inInputData == nullptr || outOutputData == nullptr)
            return kTvxParamErr;
        if (inInputData->mNumberBuffers != NamedBufferList::BufferCountFor(chain->InputFormat()) ||
            outOutputData->mNumberBuffers != NamedBufferList::BufferCountFor(chain->OutputFormat()) ||
            !BuffersUsable(*inInputData) || !BuffersUsable(*outOutputData))
            return kTvxParamErr;
        BufferListsRecord record{0, inInputData, inFrameCount};
        chain->SetInputProc(nullptr, OneShotInput, &record);
        UInt32 packets = OutputCapacity(*chain, *outOutputData, inFrameCount);
        const OSStatus status = chain->FillBuffer(packets, *outOutputData, nullptr);
        // The record lives on this stack only.
        chain->SetInputProc(nullptr, nullptr, nullptr);
        if (status != 0)
            return status;
        return packets != inFrameCount ? kConverterInputSizeErr : 0;
    });
}
