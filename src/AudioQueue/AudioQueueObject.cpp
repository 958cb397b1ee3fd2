#include "AudioQueue/AudioQueueObject.h"

#include "AQME/ParameterSchedule.h"
#include "AudioQueue/AQConverterThread.h"
#include "AudioQueue/AQOfflineMixer.h"
#include "AudioQueue/AQServer.h"
#include "AudioQueue/AQInputQueue.h"
#include "AudioQueue/AQProcessingTap.h"
#include "Utility/OvException.h"
#include "Utility/OvStreamDescription.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <vantor/vantor.h>

namespace {

constexpr OSStatus kParamErr = -50;
constexpr UInt32 kRenderNothing = 0x400;

enum class SampleKind { kInt16, kInt32, kFloat32 };

bool ClientSampleKind(const AudioStreamBasicDescription& f, SampleKind& out)
{
    if ((f.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0)
        return false;
    if ((f.mFormatFlags & kAudioFormatFlagIsFloat) != 0) {
        if (f.mBitsPerChannel != 32)
            return false;
        out = SampleKind::kFloat32;
        return true;
    }
    if ((f.mFormatFlags & kAudioFormatFlagIsSignedInteger) == 0)
        return false;
    if (f.mBitsPerChannel == 16)
        out = SampleKind::kInt16;
    else if (f.mBitsPerChannel == 32)
        out = SampleKind::kInt32;
    else
        return false;
    return true;
}

UInt32 SampleBytes(SampleKind kind)
{
    return kind == SampleKind::kInt16 ? 2 : 4;
}

Float32 ReadSample(const UInt8* p, SampleKind kind)
{
    switch (kind) {
    case SampleKind::kInt16: {
        SInt16 v;
        std::memcpy(&v, p, 2);
        return Float32(v) * (1.0f / 32768.0f);
    }
    case SampleKind::kInt32: {
        SInt32 v;
        std::memcpy(&v, p, 4);
        return Float32(Float64(v) * (1.0 / 2147483648.0));
    }
    case SampleKind::kFloat32:
        break;
    }
    Float32 v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

AudioQueueObject::AudioQueueObject(const AudioStreamBasicDescription& clientFormat, UInt32 creationFlags)
    : mClientFormat(clientFormat), mCreationFlags(creationFlags)
{
    InitParameterDefaults();
    const AudioStreamBasicDescription& f = clientFormat;
    mDeviceUID = PlStringCreateWithCString(nullptr, "AQDefaultOutput", kPlStringEncodingUTF8);
    // 1.5 s of decoded reserve, 0.2 s per decoder call at most, refilled
    // once 1.3 s or less is left.
    const Float64 rate = f.mSampleRate > 0 && f.mSampleRate < 1e7 ? f.mSampleRate : 44100.0;
    mDecodeBufferFrames = UInt32(rate * 1.5);
    mMaxFramesToConvert = std::min<UInt32>(UInt32(rate * 0.2), mDecodeBufferFrames / 3);
    mDecodeLowWaterFrames = mDecodeBufferFrames - mMaxFramesToConvert;
    // Linear PCM: one interleaved block per buffer, each frame holding its
    // channels' samples.
    SampleKind kind = SampleKind::kFloat32;
    const bool pcm = f.mFormatID == kAudioFormatLinearPCM;
    const bool nonInterleaved = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    const bool direct = pcm && ClientSampleKind(f, kind) && !nonInterleaved &&
                        f.mBytesPerFrame == SampleBytes(kind) * f.mChannelsPerFrame;
    const UInt64 sampleBytes = (UInt64(f.mBitsPerChannel) + 7) / 8;
    const bool plausible =
        f.mSampleRate > 0 && f.mChannelsPerFrame != 0 && f.mChannelsPerFrame <= 64 &&
        (!pcm || (f.mFramesPerPacket == 1 && f.mBytesPerPacket == f.mBytesPerFrame && f.mBitsPerChannel != 0 &&
                  f.mBitsPerChannel <= 64 && (!nonInterleaved || f.mChannelsPerFrame == 1) &&
                  UInt64(f.mBytesPerFrame) >= sampleBytes * f.mChannelsPerFrame));
    if (!plausible) {
        PlRelease(mDeviceUID);
        mDeviceUID = nullptr;
        throw OvException(kParamErr);
    }
    if (IsAC3PassthroughFormat(creationFlags, f)) {
        AC3Prepare();
        return;
    }
    if (!direct) {
        // Decoded (or, for other PCM layouts, converted) to packed
        // interleaved float in the client's rate and channels; the node
        // converts from there.
        const UInt32 bytes = 4 * f.mChannelsPerFrame;
        mDecodedFormat = AudioStreamBasicDescription{f.mSampleRate, kAudioFormatLinearPCM,
                                                     kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                                     bytes, 1, bytes, f.mChannelsPerFrame, 32, 0};
        const OSStatus status = AudioConverterNew(&f, &mDecodedFormat, &mDecoder);
        if (status != 0) {
            PlRelease(mDeviceUID);
            mDeviceUID = nullptr;
            mDecoder = 0;
            throw OvException(status);
        }
    }
}

void AudioQueueObject::InitParameterDefaults()
{
    // Volume, Rate, Volume2, Volume3, Volume4, VolumeProcessMute and Rate2
    // start at 1, the rest at 0.
    for (UInt32 id = 1; id <= kParameterCount; ++id)
        mParameterValues[id - 1] = (id == 1 || id == 2 || id == 5 || id == 9 || id == 11 || id == 14 || id == 21) ? 1.0f : 0.0f;
}

AudioQueueObject::~AudioQueueObject()
{
    mDisposalPending.store(true);
    AQConverterManager::RemoveClient(this);
    if (mNode != nullptr) {
        if (mStarted.load() && !mReleasedForPause)
            mNode->RemoveRunningClient(this, !mOfflineRender);
        Disconnect();
    }
    ReleaseProcessingTap();
    if (mDeviceUID != nullptr)
        PlRelease(mDeviceUID);
    mIsRunning.store(false);
    for (PlayCommand& command : mPlayList)
        delete command.mDecoded;
    for (std::vector<Float32>* decoded : mRetired)
        delete decoded;
    if (mDecoder != 0)
        AudioConverterDispose(mDecoder);
    if (mEncoder != 0)
        AudioConverterDispose(mEncoder);
}

void AudioQueueObject::SetDeviceUID(PlStringRef uid)
{
    if (uid != nullptr)
        PlRetain(uid);
    if (mDeviceUID != nullptr)
        PlRelease(mDeviceUID);
    mDeviceUID = uid;
}

OSStatus AudioQueueObject::Connect()
{
    if (mNode != nullptr)
        return 0;
    if (mAC3)
        return AC3Connect();
    if (mOfflineRender && mOfflineMixer != nullptr) {
        AQMixEngine_Offline* engine = mOfflineMixer->Engine();
        const OSStatus status = engine != nullptr ? engine->AddIOClient(this) : kAudioQueueErr_InvalidDevice;
        if (status != 0)
            return status;
        mNode = engine;
        ApplyTimePitch(mNode);
        ApplyProcessorSettings(mNode);
        ApplyTapProcessor();
        return 0;
    }
    if (mOfflineRender) {
        auto engine = std::make_unique<AQMixEngine_Offline>(mOfflineFormat, mOfflineLayout);
        const OSStatus status = JoinNewEngine(*engine);
        if (status != 0)
            return status;
        mOfflineEngine = std::move(engine);
        mNode = mOfflineEngine.get();
        ApplyTimePitch(mNode);
        ApplyProcessorSettings(mNode);
        ApplyTapProcessor();
        return 0;
    }
    if (mChannelMap.Get() != nullptr)
        return ConnectWithChannelMap();
    AQMixEngine* node = AQIONodeManager::FindOrCreateEngine(mDeviceUID);
    if (node == nullptr)
        return kAudioQueueErr_InvalidDevice;
    const OSStatus status = node->AddIOClient(this);
    if (status != 0) {
        AQIONodeManager::ReleaseEngine(node);
        return status;
    }
    mSharedEngine = node;
    mNode = node;
    ApplyTimePitch(mNode);
    ApplyProcessorSettings(mNode);
    ApplyTapProcessor();
    if (mIsInput) {
        const OSStatus prepared = PrepareInput();
        if (prepared != 0) {
            Disconnect();
            return prepared;
        }
    }
    return 0;
}

void AudioQueueObject::Disconnect()
{
    if (mNode == nullptr)
        return;
    mNode->RemoveIOClient(this);
    if (mSharedEngine != nullptr)
        AQIONodeManager::ReleaseEngine(mSharedEngine);
    mSharedEngine = nullptr;
    mOfflineEngine.reset();
    mPrivateEngine.reset();
    AC3ReleaseNode();
    mNode = nullptr;
}

OSStatus AudioQueueObject::SetOfflineRenderFormat(const AudioStreamBasicDescription* format,
                                                  const AudioChannelLayout* layout)
{
    if (mOfflineRender) {
        Stop(true);
        Disconnect();
        mOfflineRender = false;
        mOfflineMixer = nullptr;
        // What completed while rendering offline goes to the client now.
        DeliverPlayedBuffers();
    }
    if (format == nullptr)
        return 0;
    if (format->mFormatID != kAudioFormatLinearPCM ||
        (format->mChannelsPerFrame > 1 && (format->mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0) ||
        format->mBytesPerFrame == 0 || format->mChannelsPerFrame == 0)
        return OSStatus(TVX_FOURCC('f', 'm', 't', '?'));
    Stop(true);
    Disconnect();
    mOfflineRender = true;
    mOfflineFormat = *format;
    mOfflineLayout = layout != nullptr ? OvAudioChannelLayout(layout) : OvAudioChannelLayout();
    const OSStatus status = Connect();
    if (status != 0)
        mOfflineRender = false;
    return status;
}

OSStatus AudioQueueObject::OfflineRender(const QueueTimeStamp& start, AQBuffer* buffer, UInt32 frames,
                                         std::vector<UInt32>& completed)
{
    if (!mOfflineRender)
        return -66626;
    if (buffer == nullptr)
        return kParamErr;
    const UInt32 bytesPerFrame = mOfflineFormat.mBytesPerFrame;
    // The byte count is formed in 64 bits: a 32-bit product could wrap
    // below the capacity and let the render write past the buffer.
    if (UInt64(frames) * bytesPerFrame > buffer->mAudioDataBytesCapacity)
        return kParamErr;
    OSStatus status = Connect();
    if (status != 0)
        return status;
    AQMEIO_Offline* io = mNode->GetOfflineIO();
    if (io == nullptr)
        return -1;
    if ((start.mFlags & 1) == 0)
        return kParamErr;
    buffer->mAudioDataByteSize = 0;
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = mOfflineFormat.mChannelsPerFrame;
    Float64 t = Float64(start.mSampleTime);
    UInt32 rendered = 0;
    while (rendered < frames) {
        const UInt32 chunk = std::min<UInt32>(frames - rendered, 512);
        if (Decodes()) {
            // Offline the decoder runs here, ahead of what this chunk needs
            // (the rate converter of the node may ask for more).
            std::lock_guard<std::mutex> decodeLock(mDecodeMutex);
            while (FramesPending() < UInt64(chunk) * 2 + 4096 && DecodeStep()) {
            }
        }
        list.mBuffers[0].mData = static_cast<UInt8*>(buffer->mAudioData) + UInt64(rendered) * bytesPerFrame;
        list.mBuffers[0].mDataByteSize = chunk * bytesPerFrame;
        io->Render(chunk, t, &list);
        rendered += chunk;
        t += chunk;
        buffer->mAudioDataByteSize = rendered * bytesPerFrame;
    }
    completed = TakeCompletedBufferIDs();
    // An asynchronous stop ends here once everything has played.
    if (mStopPending.load() && FramesPending() == 0 && DecodeCommandsPending() == 0) {
        mStopPending.store(false);
        Stop(true);
    }
    return 0;
}

OSStatus AudioQueueObject::Start()
{
    if (mStarted.load() && !mPaused.load())
        return 0;
    OSStatus status = Connect();
    if (status != 0)
        return status;
    if (mPaused.load()) {
        mPauseReleaseDeadline = 0;
        if (mReleasedForPause) {
            // The device went during the pause: the queue runs on it again.
            status = mNode->AddRunningClient(this, !mOfflineRender);
            if (status != 0)
                return status;
            mReleasedForPause = false;
        }
        SendRateHistoryToNode();
        // The next render places the queue's time where it paused.
        mResumePending.store(true);
        mPaused.store(false);
        return 0;
    }
    mAnchorIOSampleTime.store(kInvalidSampleTime);
    mNextIOSampleTime.store(kInvalidSampleTime);
    mCheckIOSampleTime.store(kInvalidSampleTime);
    mPauseSampleTime.store(0);
    if (mIsInput)
        StartInput();
    mStarted.store(true);
    mStopPending.store(false);
    mResetMeters.store(true);
    SendRateHistoryToNode();
    // A recording queue is pulled by its first captured cycle, which may
    // come after Start returns.
    status = mNode->AddRunningClient(this, !mOfflineRender && !mIsInput);
    if (status != 0) {
        mStarted.store(false);
        return status;
    }
    if (!mOfflineRender)
        AQConverterManager::AddClient(this);
    PropertyChanged(kAudioQueueProperty_IsRunning);
    return 0;
}

OSStatus AudioQueueObject::Pause()
{
    if (!mStarted.load() || mPaused.load())
        return 0;
    mPaused.store(true);
    // A render under way finishes before the time is taken.
    if (mNode != nullptr && !mOfflineRender)
        mNode->WaitForIOCycle(true);
    const SInt64 anchor = mAnchorIOSampleTime.load();
    if (anchor != kInvalidSampleTime)
        mPauseSampleTime.store(std::max<SInt64>(mPauseSampleTime.load(), mNextIOSampleTime.load() - anchor));
    if (!mOfflineRender && mPauseReleaseDelayMs > 0) {
        const SInt64 delay = SInt64(mPauseReleaseDelayMs) * VANTOR_NSEC_PER_MSEC;
        mPauseReleaseDeadline = vantor_time(VANTOR_TIME_NOW, delay);
        AQServer::CheckStopFromPauseAfter(mServerQueueID, delay + VANTOR_NSEC_PER_MSEC);
    }
    return 0;
}

void AudioQueueObject::CheckStopFromPause()
{
    if (mPauseReleaseDeadline == 0 || vantor_time(VANTOR_TIME_NOW, 0) < mPauseReleaseDeadline)
        return;
    mPauseReleaseDeadline = 0;
    if (!mPaused.load() || mReleasedForPause || mNode == nullptr || !mStarted.load())
        return;
    OV_LOG(kLogLevelDetails, 0, "aq@%p: ionode %p", static_cast<void*>(this), static_cast<void*>(mNode));
    mNode->RemoveRunningClient(this, true);
    mReleasedForPause = true;
}

OSStatus AudioQueueObject::Stop(bool immediate)
{
    if (!immediate && mStarted.load() && !mPaused.load() && mIsInput)
        return StopInputAsync();
    if (!immediate && mStarted.load() && !mPaused.load() && !mIsInput) {
        // Plays out: the converter thread (or the offline render) stops the
        // queue once the last frame has played.
        ScheduleFlush();
        // Offline, silence follows for as long as the time-pitch unit still
        // holds audio, so that its tail plays too.
        EnqueueTimePitchTailSilence();
        mStopPending.store(true);
        AQConverterManager::Wake();
        return 0;
    }
    mStopPending.store(false);
    const bool wasStarted = mStarted.exchange(false);
    mPaused.store(false);
    mResumePending.store(false);
    Reset();
    mPauseReleaseDeadline = 0;
    if (wasStarted && mNode != nullptr && !mReleasedForPause)
        mNode->RemoveRunningClient(this, !mOfflineRender);
    mReleasedForPause = false;
    mAnchorIOSampleTime.store(kInvalidSampleTime);
    mNextIOSampleTime.store(kInvalidSampleTime);
    ResetEnqueueAnchor(true);
    ClearRateHistory();
    AQConverterManager::RemoveClient(this);
    if (wasStarted)
        PropertyChanged(kAudioQueueProperty_IsRunning);
    return 0;
}

OSStatus AudioQueueObject::GetCurrentTime(QueueTimeStamp& out)
{
    out = QueueTimeStamp{kInvalidSampleTime, 0, 0.0, 0, 0};
    const SInt64 anchor = mAnchorIOSampleTime.load();
    const SInt64 next = mNextIOSampleTime.load();
    if (!mStarted.load() || anchor == kInvalidSampleTime || next == kInvalidSampleTime)
        return kAudioQueueErr_InvalidRunState;
    out.mSampleTime = mPaused.load() ? mPauseSampleTime.load() : next - anchor;
    out.mFlags = 1;
    return 0;
}

AQBuffer* AudioQueueObject::AllocateBuffer(UInt32 capacity, void* memory,
                                           AudioStreamPacketDescription* descriptionMemory, UInt32 descriptionCount)
{
    // A PCM buffer holds at least one frame.
    if (!Decodes() && capacity < mClientFormat.mBytesPerFrame)
        throw OvException(kParamErr);
    std::unique_ptr<AQBuffer> buffer(AQBuffer::Create(capacity, memory, descriptionMemory, descriptionCount));
    buffer->mQueue = this;
    buffer->mChannels = mClientFormat.mChannelsPerFrame;
    AQBuffer* result = buffer.get();
    std::lock_guard<std::mutex> lock(mBuffersMutex);
    mBuffers.emplace(result->mBufferID, std::move(buffer));
    return result;
}

AQBuffer* AudioQueueObject::FindBuffer(UInt32 bufferID)
{
    std::lock_guard<std::mutex> lock(mBuffersMutex);
    auto it = mBuffers.find(bufferID);
    return it == mBuffers.end() ? nullptr : it->second.get();
}

OSStatus AudioQueueObject::FreeBuffer(UInt32 bufferID)
{
    std::lock_guard<std::mutex> lock(mBuffersMutex);
    auto it = mBuffers.find(bufferID);
    if (it == mBuffers.end())
        return kParamErr;
    const SInt32 count = it->second->mEnqueueCount.load();
    if (count > 0) {
        OV_LOG(kLogLevelError, 0, "AQBuffer * %p has enqueue count of %d", static_cast<void*>(it->second.get()),
               int(count));
        return kAudioQueueErr_BufferInQueue;
    }
    mBuffers.erase(it);
    return 0;
}

OSStatus AudioQueueObject::EnqueueBuffer(AQBuffer* buffer, UInt32 descriptionCount,
                                         const AudioStreamPacketDescription* descriptions, UInt32 trimAtStart,
                                         UInt32 trimAtEnd)
{
    if (buffer == nullptr || buffer->mQueue != this)
        return kParamErr;
    if (mIsInput)
        return EnqueueInputBuffer(buffer);
    if (buffer->mAudioDataByteSize == 0)
        return kAudioQueueErr_BufferEmpty;
    // The valid bytes lie within the buffer.
    if (buffer->mAudioDataByteSize > buffer->mAudioDataBytesCapacity)
        return kParamErr;
    const OSStatus checked = buffer->CheckDescriptions(descriptionCount, descriptions);
    if (checked != 0)
        return checked;
    if (descriptions != nullptr && descriptions == buffer->mPacketDescriptions)
        buffer->mPacketDescriptionCount = descriptionCount;
    if (mAC3)
        return AC3EnqueueBuffer(buffer, descriptionCount, descriptions);

    const UInt64 trims = UInt64(trimAtStart) + trimAtEnd;
    if (Decodes()) {
        const AudioStreamPacketDescription* own =
            descriptions != nullptr ? descriptions
                                    : (buffer->mPacketDescriptionCount != 0 ? buffer->mPacketDescriptions : nullptr);
        const UInt32 ownCount = descriptions != nullptr ? descriptionCount : buffer->mPacketDescriptionCount;
        if (descriptions == nullptr && ownCount != 0) {
            const OSStatus ownChecked = buffer->CheckDescriptions(ownCount, own);
            if (ownChecked != 0)
                return ownChecked;
        }
        DecodeCommand command;
        command.mBuffer = buffer;
        if (own != nullptr)
            command.mDescriptions.assign(own, own + ownCount);
        // Packets and frames of the buffer, for the trims: by bytes per
        // packet when the format has it, else by the descriptions.
        UInt64 frames = 0;
        if (mClientFormat.mBytesPerPacket != 0) {
            command.mPackets = buffer->mAudioDataByteSize / mClientFormat.mBytesPerPacket;
            frames = UInt64(command.mPackets) * std::max<UInt32>(mClientFormat.mFramesPerPacket, 1);
        } else {
            command.mPackets = ownCount;
            if (mClientFormat.mFramesPerPacket != 0)
                frames = UInt64(ownCount) * mClientFormat.mFramesPerPacket;
            else
                for (const AudioStreamPacketDescription& d : command.mDescriptions)
                    frames += d.mVariableFramesInPacket;
        }
        if (command.mPackets == 0 && mClientFormat.mBytesPerPacket == 0)
            return kParamErr; // variable-size packets need their descriptions
        buffer->mEnqueueCount.fetch_add(1);
        std::lock_guard<std::mutex> lock(mDecodeListMutex);
        if (trims > frames) {
            OV_LOG(kLogLevelError, 0,
                   "AudioQueue: request to trim %u + %u = %llu frames from buffer containing %llu frames", trimAtStart,
                   trimAtEnd, static_cast<unsigned long long>(trims), static_cast<unsigned long long>(frames));
            mTrimQueue.push_back(UInt32(std::min<UInt64>(frames, 0x7FFFFFFF)));
        } else {
            if (trimAtStart != 0)
                mTrimQueue.push_back(0x80000000u | std::min<UInt32>(trimAtStart, 0x7FFFFFFF));
            mTrimQueue.push_back(UInt32(std::min<UInt64>(frames - trims, 0x7FFFFFFF)));
            if (trimAtEnd != 0)
                mTrimQueue.push_back(0x80000000u | std::min<UInt32>(trimAtEnd, 0x7FFFFFFF));
        }
        mDecodeQueue.push_back(std::move(command));
        if (mStarted.load() && !mOfflineRender)
            AQConverterManager::Wake();
        return 0;
    }

    const UInt64 frames = buffer->mAudioDataByteSize / mClientFormat.mBytesPerFrame;
    // The trims add up in 64 bits; together more than the buffer holds,
    // they are ignored and the whole buffer plays.
    PlayCommand command;
    command.mBuffer = buffer;
    command.mEndFrame = frames;
    if (trims > frames) {
        OV_LOG(kLogLevelError, 0, "AudioQueue: request to trim %u + %u = %llu frames from buffer containing %llu frames",
               trimAtStart, trimAtEnd, static_cast<unsigned long long>(trims),
               static_cast<unsigned long long>(frames));
    } else {
        command.mNextFrame = trimAtStart;
        command.mEndFrame = frames - trimAtEnd;
    }
    buffer->mEnqueueCount.fetch_add(1);
    std::lock_guard<std::mutex> lock(mPlayMutex);
    mPlayList.push_back(command);
    return 0;
}

void AudioQueueObject::Complete(PlayCommand& command)
{
    if (command.mDecoded != nullptr) {
        mRetired.push_back(command.mDecoded);
        command.mDecoded = nullptr;
    }
    if (command.mBuffer != nullptr) {
        command.mBuffer->mEnqueueCount.fetch_sub(1);
        mCompleted.push_back(command.mBuffer->mBufferID);
    }
}

void AudioQueueObject::Reset()
{
    ResetEnqueueAnchor(false);
    ClearRateHistory();
    if (mIsInput) {
        ResetInput();
        return;
    }
    if (mAC3)
        AC3Reset();
    {
        // The decoder first: no decoder call runs while its commands go.
        std::lock_guard<std::mutex> decodeLock(mDecodeMutex);
        std::lock_guard<std::mutex> listLock(mDecodeListMutex);
        std::lock_guard<std::mutex> lock(mPlayMutex);
        for (DecodeCommand& command : mDecodeQueue)
            if (command.mBuffer != nullptr) {
                command.mBuffer->mEnqueueCount.fetch_sub(1);
                mCompleted.push_back(command.mBuffer->mBufferID);
            }
        mDecodeQueue.clear();
        mTrimQueue.clear();
        mFlushAfterBuffer = false;
        if (mDecoder != 0)
            AudioConverterReset(mDecoder);
        for (PlayCommand& command : mPlayList)
            Complete(command);
        mPlayList.clear();
    }
    DeliverPlayedBuffers();
}

std::vector<UInt32> AudioQueueObject::TakeCompletedBufferIDs()
{
    std::lock_guard<std::mutex> lock(mPlayMutex);
    std::vector<UInt32> out;
    out.swap(mCompleted);
    return out;
}

UInt64 AudioQueueObject::FramesPending()
{
    std::lock_guard<std::mutex> lock(mPlayMutex);
    UInt64 frames = 0;
    for (const PlayCommand& command : mPlayList)
        frames += command.mEndFrame - command.mNextFrame;
    return frames;
}

UInt64 AudioQueueObject::DecodeCommandsPending()
{
    std::lock_guard<std::mutex> lock(mDecodeListMutex);
    return mDecodeQueue.size();
}

void AudioQueueObject::GetProposedIOFormat(AudioStreamBasicDescription& ioFormat, UInt32)
{
    ioFormat.mSampleRate = mClientFormat.mSampleRate;
    ioFormat.mChannelsPerFrame = mClientFormat.mChannelsPerFrame;
}

void AudioQueueObject::RenderFrames(const PlayCommand& command, UInt64 firstFrame, UInt32 count,
                                    AudioBufferList* data, UInt32 outOffset) const
{
    // Decoded frames are packed float in the client's channels; silence
    // has no frames.
    SampleKind kind = SampleKind::kFloat32;
    const UInt8* frames = nullptr;
    UInt32 bytesPerFrame = 0;
    if (command.mDecoded != nullptr) {
        frames = reinterpret_cast<const UInt8*>(command.mDecoded->data());
        bytesPerFrame = mDecodedFormat.mBytesPerFrame;
    } else if (command.mBuffer != nullptr) {
        ClientSampleKind(mClientFormat, kind);
        frames = static_cast<const UInt8*>(command.mBuffer->mAudioData);
        bytesPerFrame = mClientFormat.mBytesPerFrame;
    }
    const UInt32 inChannels = mClientFormat.mChannelsPerFrame;
    const UInt32 sampleBytes = SampleBytes(kind);
    const UInt8* in = frames != nullptr ? frames + firstFrame * bytesPerFrame : nullptr;
    const bool outNonInterleaved = (mIOFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    const UInt32 outChannels = mIOFormat.mChannelsPerFrame;
    for (UInt32 c = 0; c < outChannels; ++c) {
        const UInt32 bufferIndex = outNonInterleaved ? c : 0;
        if (bufferIndex >= data->mNumberBuffers)
            break;
        AudioBuffer& out = data->mBuffers[bufferIndex];
        const UInt32 stride = outNonInterleaved ? 1 : outChannels;
        const UInt32 channelOffset = outNonInterleaved ? 0 : c;
        auto* samples = static_cast<Float32*>(out.mData);
        const UInt64 available = out.mDataByteSize / 4;
        for (UInt32 i = 0; i < count; ++i) {
            const UInt64 index = UInt64(outOffset + i) * stride + channelOffset;
            if (index >= available)
                break;
            samples[index] = (in != nullptr && c < inChannels)
                                 ? ReadSample(in + UInt64(i) * bytesPerFrame + c * sampleBytes, kind)
                                 : 0.0f;
        }
    }
}

UInt32 AudioQueueObject::DequeueOutput(const QueueTimeStamp& ioTime, UInt32 frames, AudioBufferList* data, bool)
{
    if ((ioTime.mFlags & 1) != 0) {
        // A cycle that does not start where the last one ended marks every
        // timeline.
        const SInt64 expected = mCheckIOSampleTime.exchange(ioTime.mSampleTime + SInt64(frames));
        if (expected != kInvalidSampleTime && expected != ioTime.mSampleTime) {
            std::lock_guard<std::mutex> lock(mTimelineMutex);
            for (auto& timeline : mTimelines)
                timeline.second = true;
        }
    }
    if ((ioTime.mFlags & 1) != 0 && mStarted.load()) {
        // Time: the first render places the queue's time 0; a resume places
        // the paused time at this render's start.
        if (mAnchorIOSampleTime.load() == kInvalidSampleTime)
            mAnchorIOSampleTime.store(ioTime.mSampleTime);
        else if (mResumePending.exchange(false))
            mAnchorIOSampleTime.store(ioTime.mSampleTime - mPauseSampleTime.load());
        if (!mPaused.load())
            mNextIOSampleTime.store(ioTime.mSampleTime + SInt64(frames));
    }
    if (mPaused.load() || mResumePending.load())
        return kRenderNothing;
    if (mAC3)
        return AC3Render(frames, data);
    std::unique_lock<std::mutex> lock(mPlayMutex, std::try_to_lock);
    if (!lock.owns_lock())
        return kRenderNothing;
    if (mPlayList.empty()) {
        if (!mOfflineRender && (Decodes() || mStopPending.load()))
            AQConverterManager::Wake();
        UpdateLevelMeters(data, frames, false);
        return kRenderNothing;
    }
    UInt32 written = 0;
    bool completed = false;
    while (written < frames && !mPlayList.empty()) {
        PlayCommand& command = mPlayList.front();
        const UInt64 left = command.mEndFrame - command.mNextFrame;
        const UInt32 count = UInt32(std::min<UInt64>(left, frames - written));
        RenderFrames(command, command.mNextFrame, count, data, written);
        command.mNextFrame += count;
        written += count;
        if (command.mNextFrame >= command.mEndFrame) {
            Complete(command);
            mPlayList.pop_front();
            completed = true;
        }
    }
    if (!mOfflineRender) {
        // The converter thread hands back what played and refills the
        // decoded reserve once it is down to the low-water mark.
        bool low = false;
        if (Decodes()) {
            UInt64 reserve = 0;
            for (const PlayCommand& command : mPlayList)
                reserve += command.mEndFrame - command.mNextFrame;
            low = reserve <= mDecodeLowWaterFrames;
        }
        if (completed || low || mPlayList.empty())
            AQConverterManager::Wake();
    }
    // Silence after the last queued frame.
    if (written < frames) {
        const AudioBufferList& list = *data;
        const bool nonInterleaved = (mIOFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
        const UInt32 stride = nonInterleaved ? 1 : mIOFormat.mChannelsPerFrame;
        for (UInt32 b = 0; b < list.mNumberBuffers; ++b) {
            auto* samples = static_cast<Float32*>(list.mBuffers[b].mData);
            const UInt64 available = list.mBuffers[b].mDataByteSize / 4;
            const UInt64 from = std::min<UInt64>(UInt64(written) * stride, available);
            const UInt64 to = std::min<UInt64>(UInt64(frames) * stride, available);
            std::fill(samples + from, samples + to, 0.0f);
        }
    }
    UpdateLevelMeters(data, frames, written != 0);
    return 0;
}

namespace {
constexpr UInt32 kParamLoudnessAdj = 19;
constexpr UInt32 kParamRate2 = 21;
constexpr OSStatus kStatusNotForYou = OSStatus(TVX_FOURCC('n', 't', '4', 'u'));
constexpr OSStatus kStatusNoRate2 = OSStatus(TVX_FOURCC('n', 'o', 'r', '2'));

using ParameterEvent = QueueParameterEvent;

enum : UInt32 {
    kPropIsRunning = TVX_FOURCC('a', 'q', 'r', 'n'),
    kPropStreamDescription = TVX_FOURCC('a', 'q', 'f', 't'),
    kPropPauseTimeout = TVX_FOURCC('p', 't', 'm', 'o'),
    kPropConverterError = TVX_FOURCC('q', 'c', 'v', 'e'),
    kPropRate2Scheduling = TVX_FOURCC('q', 's', 'r', '2'),
    kPropProcessID = TVX_FOURCC('q', 'p', 'i', 'd')
};
} // namespace

OSStatus AudioQueueObject::GetParameter(UInt32 id, Float32& out)
{
    if (id < 1 || id > kParameterCount)
        return kAudioQueueErr_InvalidParameter;
    if (id == kAudioQueueParam_PlayRate && mNode != nullptr) {
        Float32 value = 0;
        const OSStatus status = mNode->GetParameters(this, 1, &id, &value);
        if (status != 0)
            return status;
        out = value;
        return 0;
    }
    out = mParameterValues[id - 1];
    return 0;
}

OSStatus AudioQueueObject::SetParameter(UInt32 id, Float32 value)
{
    if (id < 1 || id > kParameterCount)
        return kAudioQueueErr_InvalidParameter;
    if (id == kParamLoudnessAdj)
        return kStatusNotForYou;
    if (id == kParamRate2)
        return kStatusNoRate2;
    if (id == kAudioQueueParam_PlayRate) {
        const OSStatus rule = SetRate1(value);
        if (rule != 0)
            return rule;
    }
    OV_LOG(kLogLevelMinutiae, 0, "aq@%p: %s %d=%g", static_cast<void*>(this), ParameterSchedule::ParameterName(id),
           int(id), double(value));
    mParameterValues[id - 1] = value;
    mParameterSet[id - 1] = true;
    if (mNode == nullptr)
        return 0;
    const ParameterEvent event{id, value};
    return mNode->SetParameters(this, nullptr, 1, &event);
}

void AudioQueueObject::RestoreParameters(AQIONode* node)
{
    if (node == nullptr)
        return;
    // Ramp times and curves first, so that the values after them take
    // effect with them.
    auto first = [](UInt32 id) { return id == 4 || id == 6 || id == 10 || id == 12 || (id >= 15 && id <= 18); };
    for (int pass = 0; pass < 2; ++pass)
        for (UInt32 id = 1; id <= kParameterCount; ++id) {
            if (!mParameterSet[id - 1] || id == kParamRate2 || first(id) != (pass == 0))
                continue;
            if (id == kAudioQueueParam_PlayRate && !RateHistoryEmpty())
                continue;
            const ParameterEvent event{id, mParameterValues[id - 1]};
            node->SetParameters(this, nullptr, 1, &event);
        }
}

namespace {
constexpr UInt32 kPropCurrentDevice = TVX_FOURCC('a', 'q', 'c', 'd');
constexpr UInt32 kPropMagicCookie = TVX_FOURCC('a', 'q', 'm', 'c');
constexpr UInt32 kPropDecodeBufferFrames = TVX_FOURCC('d', 'c', 'b', 'f');
constexpr UInt32 kPropDecodeLowWater = TVX_FOURCC('d', 'c', 'b', 'l');
constexpr UInt32 kPropMaxFramesToConvert = TVX_FOURCC('d', 'm', 'f', 'c');
constexpr UInt32 kPropCodecManufacturer = TVX_FOURCC('c', 'm', 'a', 'n');
constexpr UInt32 kConverterDecompressionCookie = TVX_FOURCC('d', 'm', 'g', 'c');

bool IsWordProperty(UInt32 id)
{
    switch (id) {
    case kPropIsRunning:
    case kPropPauseTimeout:
    case kPropConverterError:
    case kPropRate2Scheduling:
    case kPropProcessID:
    case kPropDecodeBufferFrames:
    case kPropDecodeLowWater:
    case kPropMaxFramesToConvert:
    case kPropCodecManufacturer:
        return true;
    default:
        return false;
    }
}
} // namespace

// Properties the queue does not answer itself are its converter's (the
// magic cookie is the decoder's): without a converter there are none.
UInt32 AudioQueueObject::ConverterPropertyID(UInt32 id) const
{
    return id == kPropMagicCookie ? kConverterDecompressionCookie : id;
}

OSStatus AudioQueueObject::GetPropertySize(UInt32 id, UInt32& outSize)
{
    if (IsMeteringProperty(id))
        return GetMeteringPropertySize(id, outSize);
    if (IsDeviceProperty(id, false))
        return GetDevicePropertySize(id, outSize);
    if (IsTimePitchProperty(id)) {
        outSize = id == TVX_FOURCC('q', 'r', 'c', 'o') ? 16 : 4;
        return 0;
    }
    if (id == kPropStreamDescription) {
        outSize = sizeof(AudioStreamBasicDescription);
        return 0;
    }
    if (IsWordProperty(id)) {
        outSize = 4;
        return 0;
    }
    if (id == kPropCurrentDevice) {
        outSize = sizeof(PlStringRef);
        return 0;
    }
    if (!Decodes())
        return kAudioQueueErr_InvalidProperty;
    std::lock_guard<std::mutex> lock(mDecodeMutex);
    UInt32 size = 0;
    if (AudioConverterGetPropertyInfo(mDecoder, ConverterPropertyID(id), &size, nullptr) != 0)
        return kAudioQueueErr_InvalidProperty;
    outSize = size;
    return 0;
}

OSStatus AudioQueueObject::GetProperty(UInt32 id, void* data, UInt32& ioSize)
{
    UInt32 size = 0;
    const OSStatus status = GetPropertySize(id, size);
    if (status != 0)
        return status;
    if (data == nullptr)
        return kParamErr;
    if (ioSize < size)
        return kAudioQueueErr_InvalidPropertySize;
    if (IsTimePitchProperty(id))
        return GetTimePitchProperty(id, data, ioSize);
    if (IsMeteringProperty(id))
        return GetMeteringProperty(id, data, ioSize);
    if (IsDeviceProperty(id, false))
        return GetDeviceProperty(id, data, ioSize);
    if (id == kPropStreamDescription) {
        std::memcpy(data, &mClientFormat, sizeof(mClientFormat));
        ioSize = size;
        return 0;
    }
    if (id == kPropCurrentDevice) {
        // A new reference: the reply's writer releases it.
        PlStringRef uid = static_cast<PlStringRef>(PlRetain(mDeviceUID));
        std::memcpy(data, &uid, sizeof(uid));
        ioSize = size;
        return 0;
    }
    if (!IsWordProperty(id)) {
        std::lock_guard<std::mutex> lock(mDecodeMutex);
        UInt32 got = size;
        if (AudioConverterGetProperty(mDecoder, ConverterPropertyID(id), &got, data) != 0)
            return kAudioQueueErr_InvalidProperty;
        ioSize = got;
        return 0;
    }
    UInt32 word = 0;
    switch (id) {
    case kPropIsRunning:
        word = (mStarted.load() && mAnchorIOSampleTime.load() != kInvalidSampleTime) ? 1 : 0;
        break;
    case kPropPauseTimeout:
        word = mPauseReleaseDelayMs;
        break;
    case kPropConverterError:
        word = UInt32(mConverterError.exchange(0));
        break;
    case kPropRate2Scheduling:
        word = mRate2SchedulingEnabled ? 1 : 0;
        break;
    case kPropProcessID:
        word = UInt32(getpid());
        break;
    case kPropDecodeBufferFrames:
        word = mDecodeBufferFrames;
        break;
    case kPropDecodeLowWater:
        word = mDecodeLowWaterFrames;
        break;
    case kPropMaxFramesToConvert:
        word = mMaxFramesToConvert;
        break;
    case kPropCodecManufacturer:
        word = mPreferredManufacturer;
        break;
    default:
        break;
    }
    std::memcpy(data, &word, 4);
    ioSize = 4;
    return 0;
}

OSStatus AudioQueueObject::SetProperty(UInt32 id, const void* data, UInt32 size)
{
    if (data == nullptr && size != 0)
        return kParamErr;
    if (IsTimePitchProperty(id))
        return SetTimePitchProperty(id, data, size);
    if (IsMeteringProperty(id))
        return SetMeteringProperty(id, data, size);
    if (IsDeviceProperty(id, true))
        return SetDeviceProperty(id, data, size);
    if (id == TVX_FOURCC('c', 'm', 't', 'i') && mTap.load() != nullptr)
        return SetTapClientData(data, size);
    if (id == kPropCurrentDevice) {
        if (size != sizeof(PlStringRef))
            return kAudioQueueErr_InvalidPropertySize;
        if (mStarted.load())
            return kAudioQueueErr_InvalidRunState;
        if (mOfflineRender)
            return -66626;
        PlStringRef uid = nullptr;
        std::memcpy(&uid, data, sizeof(uid));
        PlStringRef chosen =
            uid != nullptr ? static_cast<PlStringRef>(PlRetain(uid))
                           : PlStringCreateWithCString(nullptr, "AQDefaultOutput", kPlStringEncodingUTF8);
        Disconnect();
        SetDeviceUID(chosen);
        PlRelease(chosen);
        return 0;
    }
    const bool word = id == kPropPauseTimeout || id == kPropRate2Scheduling || id == kPropDecodeBufferFrames ||
                      id == kPropDecodeLowWater || id == kPropMaxFramesToConvert || id == kPropCodecManufacturer;
    if (!word) {
        // The general path: the converter's property, when there is one.
        if (!Decodes())
            return (mCreationFlags & 1) != 0 ? 0 : kAudioQueueErr_InvalidProperty;
        std::lock_guard<std::mutex> lock(mDecodeMutex);
        return AudioConverterSetProperty(mDecoder, ConverterPropertyID(id), size, data);
    }
    if (size != 4)
        return kAudioQueueErr_InvalidPropertySize;
    UInt32 value = 0;
    std::memcpy(&value, data, 4);
    switch (id) {
    case kPropPauseTimeout:
        mPauseReleaseDelayMs = value;
        return 0;
    case kPropCodecManufacturer:
        mPreferredManufacturer = value;
        return 0;
    default:
        break;
    }
    if (mStarted.load())
        return kAudioQueueErr_InvalidRunState;
    switch (id) {
    case kPropRate2Scheduling:
        mRate2SchedulingEnabled = value != 0;
        return 0;
    case kPropDecodeBufferFrames:
        // The reserve and the sizes derived from it; at least one frame.
        if (value == 0)
            return kAudioQueueErr_InvalidPropertyValue;
        mDecodeBufferFrames = value;
        mMaxFramesToConvert = std::min<UInt32>(UInt32(mClientFormat.mSampleRate * 0.2), value / 3);
        mDecodeLowWaterFrames = value - mMaxFramesToConvert;
        return 0;
    case kPropDecodeLowWater:
        mDecodeLowWaterFrames = mMaxFramesToConvert = std::min<UInt32>(UInt32(UInt64(mDecodeBufferFrames) * 2 / 3), value);
        return 0;
    case kPropMaxFramesToConvert:
        mMaxFramesToConvert = std::min<UInt32>(mDecodeBufferFrames / 2, value);
        return 0;
    default:
        return kAudioQueueErr_InvalidProperty;
    }
}

void AudioQueueObject::GetDescription(char* buffer, size_t size) const
{
    if (size == 0)
        return;
    // The queue's name ('cuid') when it has one, at most 128 bytes of it.
    char name[129] = {};
    const auto named = static_cast<PlStringRef>(mQueueName.Get());
    if (named == nullptr || !PlStringGetCString(named, name, sizeof name, kPlStringEncodingUTF8))
        std::snprintf(name, sizeof name, "%s", mIsInput ? "rec" : "play");
    std::snprintf(buffer, size, "<AudioQueueObject@%p; %s>", static_cast<const void*>(this), name);
}

// ---- decoding ----

namespace {
// The input procedure's answer when the head buffer is used up: the decoder
// keeps what it holds and the call returns with what it produced.
constexpr OSStatus kHeadBufferUsedUp = 3;
constexpr UInt32 kDecodeChunkFrames = 4096;
} // namespace

OSStatus AudioQueueObject::DecoderInputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData,
                                            AudioStreamPacketDescription** outDescriptions, void* context)
{
    auto* self = static_cast<AudioQueueObject*>(context);
    std::lock_guard<std::mutex> lock(self->mDecodeListMutex);
    const UInt32 wanted = *ioPackets;
    *ioPackets = 0;
    if (self->mDecodeQueue.empty())
        return kHeadBufferUsedUp;
    DecodeCommand& head = self->mDecodeQueue.front();
    if (head.mType == DecodeCommand::kFlush)
        return 0; // end of input: the decoder gives out what it still holds
    if (head.mType != DecodeCommand::kBuffer || head.mNextPacket >= head.mPackets)
        return kHeadBufferUsedUp;
    const AQBuffer& buffer = *head.mBuffer;
    const UInt32 n = std::min(std::max<UInt32>(wanted, 1), head.mPackets - head.mNextPacket);
    ioData->mNumberBuffers = 1;
    ioData->mBuffers[0].mNumberChannels = self->mClientFormat.mChannelsPerFrame;
    if (!head.mDescriptions.empty()) {
        // The packets handed over and only their bytes: the descriptions
        // rebased to the first one's start (all lie within the buffer's
        // valid bytes, as the enqueue checked).
        const AudioStreamPacketDescription* given = head.mDescriptions.data() + head.mNextPacket;
        SInt64 first = given[0].mStartOffset, end = first;
        for (UInt32 i = 0; i < n; ++i) {
            first = std::min(first, given[i].mStartOffset);
            end = std::max(end, given[i].mStartOffset + SInt64(given[i].mDataByteSize));
        }
        head.mHanded.assign(given, given + n);
        for (AudioStreamPacketDescription& d : head.mHanded)
            d.mStartOffset -= first;
        ioData->mBuffers[0].mData = static_cast<UInt8*>(buffer.mAudioData) + first;
        ioData->mBuffers[0].mDataByteSize = UInt32(end - first);
        if (outDescriptions != nullptr)
            *outDescriptions = head.mHanded.data();
    } else {
        const UInt64 bpp = self->mClientFormat.mBytesPerPacket;
        ioData->mBuffers[0].mData = static_cast<UInt8*>(buffer.mAudioData) + head.mNextPacket * bpp;
        ioData->mBuffers[0].mDataByteSize = UInt32(n * bpp);
        if (outDescriptions != nullptr)
            *outDescriptions = nullptr;
    }
    head.mNextPacket += n;
    *ioPackets = n;
    return 0;
}

void AudioQueueObject::PerformTrimming(std::vector<Float32>& frames)
{
    const UInt32 channels = mDecodedFormat.mChannelsPerFrame;
    const UInt64 total = frames.size() / channels;
    std::vector<Float32> kept;
    bool dropped = false;
    UInt64 at = 0;
    {
        std::lock_guard<std::mutex> lock(mDecodeListMutex);
        while (at < total && !mTrimQueue.empty()) {
            UInt32& entry = mTrimQueue.front();
            const bool drop = (entry & 0x80000000u) != 0;
            const UInt64 n = std::min<UInt64>(entry & 0x7FFFFFFFu, total - at);
            if (drop) {
                if (!dropped) {
                    kept.assign(frames.begin(), frames.begin() + at * channels);
                    dropped = true;
                }
            } else if (dropped) {
                kept.insert(kept.end(), frames.begin() + at * channels, frames.begin() + (at + n) * channels);
            }
            at += n;
            entry = (entry & 0x80000000u) | ((entry & 0x7FFFFFFFu) - UInt32(n));
            if ((entry & 0x7FFFFFFFu) == 0)
                mTrimQueue.pop_front();
        }
    }
    // Frames beyond the trim queue (the decoder's tail after a flush) play.
    if (dropped) {
        kept.insert(kept.end(), frames.begin() + at * channels, frames.end());
        frames.swap(kept);
    }
}

bool AudioQueueObject::DecodeStep()
{
    DecodeCommand::Type type;
    {
        std::lock_guard<std::mutex> lock(mDecodeListMutex);
        if (mDecodeQueue.empty())
            return false;
        DecodeCommand& head = mDecodeQueue.front();
        type = head.mType;
        if (type == DecodeCommand::kSilence) {
            PlayCommand silence;
            silence.mEndFrame = head.mSilenceFrames;
            mDecodeQueue.pop_front();
            if (silence.mEndFrame != 0) {
                std::lock_guard<std::mutex> playLock(mPlayMutex);
                mPlayList.push_back(silence);
            }
            return true;
        }
    }
    const UInt32 channels = mDecodedFormat.mChannelsPerFrame;
    auto decoded = std::make_unique<std::vector<Float32>>(size_t(kDecodeChunkFrames) * channels);
    AudioBufferList list{};
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = channels;
    list.mBuffers[0].mDataByteSize = kDecodeChunkFrames * mDecodedFormat.mBytesPerFrame;
    list.mBuffers[0].mData = decoded->data();
    UInt32 produced = kDecodeChunkFrames;
    const OSStatus status = AudioConverterFillComplexBuffer(mDecoder, DecoderInputProc, this, &produced, &list, nullptr);
    if (status != 0 && status != kHeadBufferUsedUp)
        produced = std::min<UInt32>(produced, list.mBuffers[0].mDataByteSize / mDecodedFormat.mBytesPerFrame);

    AQBuffer* done = nullptr;
    {
        std::lock_guard<std::mutex> lock(mDecodeListMutex);
        if (!mDecodeQueue.empty()) {
            DecodeCommand& head = mDecodeQueue.front();
            if (head.mType == DecodeCommand::kFlush) {
                // Drained once a call comes back short: ready for new input.
                if (status != 0 || produced < kDecodeChunkFrames) {
                    mDecodeQueue.pop_front();
                    AudioConverterReset(mDecoder);
                }
            } else if (head.mType == DecodeCommand::kBuffer &&
                       (status != 0 || (head.mNextPacket >= head.mPackets && produced < kDecodeChunkFrames))) {
                done = head.mBuffer;
                mDecodeQueue.pop_front();
            }
        }
    }
    if (status != 0 && status != kHeadBufferUsedUp) {
        // The first failure is kept for 'qcve'; the buffer still comes back.
        OSStatus expected = 0;
        if (mConverterError.compare_exchange_strong(expected, status))
            PropertyChanged(TVX_FOURCC('q', 'c', 'v', 'e'));
    }
    if (produced != 0) {
        decoded->resize(size_t(produced) * channels);
        PerformTrimming(*decoded);
        if (!decoded->empty()) {
            PlayCommand command;
            command.mEndFrame = decoded->size() / channels;
            command.mDecoded = decoded.release();
            std::lock_guard<std::mutex> playLock(mPlayMutex);
            mPlayList.push_back(command);
        }
    }
    if (done != nullptr) {
        // A decoded buffer goes back as soon as the decoder has consumed it.
        done->mEnqueueCount.fetch_sub(1);
        DoBufferCallback(done->mBufferID);
    }
    return true;
}

void AudioQueueObject::DoBufferCallback(UInt32 bufferID)
{
    if (mDisposalPending.load())
        return;
    if (mOfflineRender) {
        std::lock_guard<std::mutex> lock(mPlayMutex);
        mCompleted.push_back(bufferID);
        return;
    }
    mCallbacks.AppendOutputBufferDone(bufferID);
}

void AudioQueueObject::DeliverPlayedBuffers()
{
    std::vector<UInt32> completed;
    std::vector<std::vector<Float32>*> retired;
    {
        std::lock_guard<std::mutex> lock(mPlayMutex);
        retired.swap(mRetired);
        if (!mOfflineRender)
            completed.swap(mCompleted);
    }
    for (std::vector<Float32>* decoded : retired)
        delete decoded;
    for (UInt32 id : completed)
        DoBufferCallback(id);
}

bool AudioQueueObject::RunConverter()
{
    if (mIsInput)
        return RunInputConverter();
    if (mAC3)
        return AC3RunConverter();
    std::unique_lock<std::mutex> decodeLock(mDecodeMutex, std::try_to_lock);
    if (!decodeLock.owns_lock())
        return false;
    DeliverPlayedBuffers();
    if (Decodes() && DecodeCommandsPending() != 0 && FramesPending() <= mDecodeLowWaterFrames && DecodeStep())
        return true;
    decodeLock.unlock();
    if (mStopPending.load() && !mOfflineRender && DecodeCommandsPending() == 0 && FramesPending() == 0) {
        // Played out: the server stops the queue under its lock.
        mStopPending.store(false);
        AQServer::InternalStopAsync(mServerQueueID);
    }
    return false;
}

// ---- silence, prime, flush ----

OSStatus AudioQueueObject::EnqueueSilence(UInt32 flags, SInt64 value)
{
    // A start time places nothing here (the queue plays in order); a count
    // of frames plays that much silence.
    const UInt64 frames = (flags & kAudioQueueSilenceFlag_FrameCount) != 0 && value > 0 ? UInt64(value) : 0;
    if (mAC3) {
        AC3EnqueueSilence(frames);
    } else if (Decodes()) {
        std::lock_guard<std::mutex> lock(mDecodeListMutex);
        DecodeCommand flush;
        flush.mType = DecodeCommand::kFlush;
        mDecodeQueue.push_back(flush);
        DecodeCommand silence;
        silence.mType = DecodeCommand::kSilence;
        silence.mSilenceFrames = frames;
        mDecodeQueue.push_back(silence);
    } else if (frames != 0) {
        PlayCommand silence;
        silence.mEndFrame = frames;
        std::lock_guard<std::mutex> lock(mPlayMutex);
        mPlayList.push_back(silence);
    }
    if ((flags & kAudioQueueSilenceFlag_EndOfStream) != 0)
    if (mStarted.load() && !mOfflineRender)
        AQConverterManager::Wake();
    return 0;
}

OSStatus AudioQueueObject::ScheduleFlush()
{
    if (!Decodes())
        return 0;
    {
        std::lock_guard<std::mutex> lock(mDecodeListMutex);
        DecodeCommand flush;
        flush.mType = DecodeCommand::kFlush;
        mDecodeQueue.push_back(flush);
    }
    if (mStarted.load() && !mOfflineRender)
        AQConverterManager::Wake();
    return 0;
}

OSStatus AudioQueueObject::Prime(UInt32 frames, UInt32& outPrepared)
{
    outPrepared = 0;
    OV_LOG(kLogLevelDetails, 0, "aq@%p: Entering (0x%x frames requested)", static_cast<void*>(this), frames);
    const UInt64 wanted = frames != 0 ? frames : UInt64(mClientFormat.mSampleRate / 4);
    OSStatus status = 0;
    if (mAC3)
        return AC3Prime(UInt32(std::min<UInt64>(wanted, 0xFFFFFFFF)), outPrepared);
    if (Decodes()) {
        // A decoder that does not deliver the frames within half a second
        // more than they last has stalled.
        const auto deadline = PrimeDeadline(wanted);
        std::lock_guard<std::mutex> decodeLock(mDecodeMutex);
        while (FramesPending() < wanted && mConverterError.load() == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                status = kAudioQueueErr_PrimeTimedOut;
                break;
            }
            if (!DecodeStep())
                break;
        }
        DeliverPlayedBuffers();
    }
    if (status == 0)
        status = mConverterError.load();
    outPrepared = UInt32(std::min<UInt64>(FramesPending(), wanted));
    if (status == 0 && outPrepared >= wanted)
        OV_LOG(kLogLevelDetails, 0, "Exiting because 0x%x frames were primed (0x%x were requested)", outPrepared,
               unsigned(std::min<UInt64>(wanted, 0xFFFFFFFFu)));
    else if (status == 0)
        OV_LOG(kLogLevelDetails, 0, "Prime: Exiting because the work queue has reached a %s command (0x%x req, 0x%x primed)",
               "null", unsigned(std::min<UInt64>(wanted, 0xFFFFFFFFu)), outPrepared);
    if (status != 0) {
        // A failed prime stops the queue.
        OV_LOG(kLogLevelError, 0, "failed (%d); will stop (%u/%u frames)", int(status), outPrepared,
               unsigned(std::min<UInt64>(wanted, 0xFFFFFFFFu)));
        Stop(true);
    }
    return status;
}

// ---- identity, listeners, parameters ----

void AudioQueueObject::SetServerIDs(UInt32 serverQueueID, UInt32 clientPort)
{
    mServerQueueID = serverQueueID;
    mCallbacks.SetIDs(serverQueueID, clientPort);
}

void AudioQueueObject::AddPropertyListener(UInt32 id)
{
    std::lock_guard<std::mutex> lock(mListenerMutex);
    if (std::find(mListenedProperties.begin(), mListenedProperties.end(), id) == mListenedProperties.end())
        mListenedProperties.push_back(id);
}

void AudioQueueObject::RemovePropertyListener(UInt32 id)
{
    std::lock_guard<std::mutex> lock(mListenerMutex);
    mListenedProperties.erase(std::remove(mListenedProperties.begin(), mListenedProperties.end(), id),
                              mListenedProperties.end());
}

void AudioQueueObject::PropertyChanged(UInt32 id)
{
    OV_LOG(kLogLevelDetails, 0, "aq@%p: %u (mDisposalPending=%d)", static_cast<void*>(this), id,
           int(mDisposalPending.load()));
    {
        std::lock_guard<std::mutex> lock(mListenerMutex);
        if (std::find(mListenedProperties.begin(), mListenedProperties.end(), id) == mListenedProperties.end())
            return;
    }
    if (!mDisposalPending.load())
        mCallbacks.AppendPropertyChanged(id);
}

OSStatus AudioQueueObject::ScheduleParameters(const QueueTimeStamp& start, UInt32 count, const UInt32* ids,
                                              const Float32* values)
{
    const bool timed = (start.mFlags & 7) != 0;
    if (!timed) {
        // Without a time each pair is set at once, in order.
        for (UInt32 i = 0; i < count; ++i) {
            const OSStatus status = SetParameter(ids[i], values[i]);
            if (status != 0)
                return status;
        }
        return 0;
    }
    OSStatus status = Connect();
    if (status != 0)
        return status;
    std::vector<ParameterEvent> events;
    events.reserve(count);
    for (UInt32 i = 0; i < count; ++i) {
        if (ids[i] < 1 || ids[i] > kParameterCount)
            return kAudioQueueErr_InvalidParameter;
        if (ids[i] == kParamLoudnessAdj)
            return kStatusNotForYou;
        if (ids[i] == kParamRate2 && !mRate2SchedulingEnabled)
            return OSStatus(TVX_FOURCC('!', 'r', 'a', '2'));
        // The scheduled value replaces the stored one later.
        mParameterSet[ids[i] - 1] = false;
        events.push_back(ParameterEvent{ids[i], values[i]});
    }
    ExamineScheduledParams(start, events);
    return mNode->SetParameters(this, &start, count, events.data());
}

OSStatus AudioQueueObject::DeviceTime(DeviceTimeQuery query, const QueueTimeStamp& in, UInt32 flags,
                                      QueueTimeStamp& out)
{
    OSStatus status = Connect();
    if (status != 0)
        return status;
    AudioTimeStamp request = AQMEToAudioTimeStamp(in);
    AudioTimeStamp answer{};
    {
        OvMutexLocker lock(AQIONodeManager::GetMutex());
        AQMEIO_Base* io = mNode->GetIOUnit(this);
        if (io == nullptr)
            return kAudioQueueErr_InvalidDevice;
        switch (query) {
        case DeviceTimeQuery::kCurrent:
            status = io->GetCurrentTime(answer);
            break;
        case DeviceTimeQuery::kNearestStart:
            status = io->GetNearestStartTime(request, flags);
            answer = request;
            break;
        case DeviceTimeQuery::kTranslate:
            status = io->TranslateTime(request, answer);
            break;
        }
    }
    if (status != 0)
        return status;
    out = QueueTimeStamp{SInt64(answer.mSampleTime), answer.mHostTime, answer.mRateScalar, answer.mFlags & 7, 0};
    return 0;
}

OSStatus AudioQueueObject::GetCurrentTime(SInt32 timeline, QueueTimeStamp& out, bool& outDiscontinuity)
{
    OV_LOG(kLogLevelDetails, kAQMEScope_aqit, "->AudioQueueObject::GetCurrentQueueTime %p", static_cast<void*>(this));
    outDiscontinuity = false;
    if (timeline != 0) {
        std::lock_guard<std::mutex> lock(mTimelineMutex);
        if (timeline < 1 || size_t(timeline) > mTimelines.size())
            return kParamErr;
        outDiscontinuity = mTimelines[size_t(timeline) - 1].second;
        mTimelines[size_t(timeline) - 1].second = false;
    }
    const OSStatus status = GetCurrentTime(out);
    if (status == 0 && mPaused.load())
        OV_LOG(kLogLevelDetails, kAQMEScope_aqit,
               "<-AudioQueueObject::GetCurrentQueueTime - paused; result is mPauseSampleTime(%lld)",
               static_cast<long long>(out.mSampleTime));
    else if (status == 0)
        OV_LOG(kLogLevelDetails, kAQMEScope_aqit, "<-AudioQueueObject::GetCurrentQueueTime success");
    return status;
}

SInt32 AudioQueueObject::CreateTimeline()
{
    std::lock_guard<std::mutex> lock(mTimelineMutex);
    for (size_t i = 0; i < mTimelines.size(); ++i)
        if (mTimelines[i].first) {
            mTimelines[i] = {false, false};
            return SInt32(i + 1);
        }
    mTimelines.push_back({false, false});
    return SInt32(mTimelines.size());
}

OSStatus AudioQueueObject::DisposeTimeline(SInt32 timeline)
{
    std::lock_guard<std::mutex> lock(mTimelineMutex);
    if (timeline < 1 || size_t(timeline) > mTimelines.size())
        return kParamErr;
    mTimelines[size_t(timeline) - 1].first = true;
    return 0;
}
