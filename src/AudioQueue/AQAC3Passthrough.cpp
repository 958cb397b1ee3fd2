// AC-3 pass-through of an output queue made with creation flag bit 0: the
// queue plays its AC-3 stream to a device that decodes it itself. It gets
// an I/O node of its own (AQAC3IONode) on the device's exclusive
// pass-through stream, and the AC-3 codec wraps each packet into the
// device's burst format. The bursts go to the device buffer byte for byte:
// nothing on this path converts samples.
#include "AudioQueue/AudioQueueObject.h"

#include "AudioQueue/AQAC3IONode.h"
#include "AudioQueue/AQCodecConverter.h"
#include "AudioQueue/AQConverterThread.h"
#include "AudioQueue/AQServer.h"
#include "Utility/OvLogging.h"
#include "Utility/OvStreamDescription.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr UInt32 kFormatAC3Bursts = TVX_FOURCC('c', 'a', 'c', '3');
constexpr UInt32 kPropPassThrough = TVX_FOURCC('!', 'd', 'd', ' ');
constexpr UInt32 kRenderNothing = 0x400;
// The codec's input procedure reports the head buffer used up with this.
constexpr OSStatus kHeadUsedUp = 3;
// Bursts made per codec call; bytes kept ready ahead of the device.
constexpr UInt32 kBurstsPerCall = 8;

bool IsAC3Family(UInt32 formatID)
{
    return formatID == TVX_FOURCC('a', 'c', '-', '3') || formatID == TVX_FOURCC('p', 'a', 'c', '3') ||
           formatID == TVX_FOURCC('q', 'a', 'c', '3') || formatID == TVX_FOURCC('z', 'a', 'c', '3');
}

} // namespace

struct AudioQueueObject::AC3Passthrough {
    std::unique_ptr<AQAC3IONode> mNode;
    std::unique_ptr<AQAudioCodec> mCodec;
    UInt32 mBytesPerFrame = 0; // of the I/O format
    UInt64 mLowWaterBytes = 0;

    // What waits for the codec: a buffer's packets, or silence (no
    // buffer).
    struct Command {
        AQBuffer* mBuffer = nullptr;
        std::vector<AudioStreamPacketDescription> mDescriptions;
        UInt32 mPackets = 0;
        UInt32 mNextPacket = 0; // the first packet not given to the codec
        UInt64 mSilenceBytes = 0;
    };
    std::mutex mCodecMutex; // one codec call at a time
    std::mutex mWaitingMutex;
    std::deque<Command> mWaiting;
    AudioStreamPacketDescription mHandedDescription{}; // the packet given, at offset 0

    // Bursts ready to play, in order; a chunk without bytes is silence of
    // its size. The render thread only tries the lock.
    struct Chunk {
        std::vector<UInt8>* mBytes = nullptr; // owned; none for silence
        UInt64 mSize = 0;
        UInt64 mPlayed = 0;
    };
    std::mutex mReadyMutex;
    std::deque<Chunk> mReady;
    UInt64 mReadyBytes = 0;
    std::vector<std::vector<UInt8>*> mRetired; // played, freed off the render thread

    ~AC3Passthrough()
    {
        for (Chunk& c : mReady)
            delete c.mBytes;
        for (std::vector<UInt8>* bytes : mRetired)
            delete bytes;
    }
};

void AudioQueueObject::AC3PassthroughDeleter::operator()(AC3Passthrough* state) const
{
    delete state;
}

bool AudioQueueObject::IsAC3PassthroughFormat(UInt32 creationFlags, const AudioStreamBasicDescription& format)
{
    return (creationFlags & 1) != 0 && IsAC3Family(format.mFormatID);
}

void AudioQueueObject::AC3Prepare()
{
    mAC3.reset(new AC3Passthrough());
}

OSStatus AudioQueueObject::AC3Connect()
{
    // Offline renders and mixers have no device to pass the stream to.
    if (mOfflineRender)
        return kAQMEErr_InvalidFormat;
    OSStatus status = 0;
    std::unique_ptr<AQAC3IONode> node(new AQAC3IONode(mDeviceUID, status, mClientFormat.mSampleRate));
    if (status == 0)
        status = node->SelectAC3PassthroughDevice(mDeviceUID, mClientFormat.mSampleRate);
    if (status == 0)
        status = node->AddIOClient(this);
    if (status != 0)
        return status;
    // The stream passes only at the device's own rate, and only as bursts
    // when a codec can make them.
    const bool decoderMissing = AC3PassthroughDecoderMissing();
    if ((!decoderMissing && mIOFormat.mFormatID != kFormatAC3Bursts) ||
        mClientFormat.mSampleRate != mIOFormat.mSampleRate) {
        node->RemoveIOClient(this);
        return kAQMEErr_InvalidFormat;
    }
    const AudioComponentDescription codec{kAudioUnityCodecComponentType, mClientFormat.mFormatID,
                                          mPreferredManufacturer, 0, 0};
    std::unique_ptr<AQAudioCodec> converter(new AQAudioCodec(1536, mClientFormat, mIOFormat, codec, status));
    if (status == 0 && !decoderMissing) {
        const UInt32 on = 1;
        status = converter->SetProperty(kPropPassThrough, sizeof on, &on);
        if (status != 0) {
            char text[16];
            OV_LOG(kLogLevelError, 0, "Couldn't configure AC-3 conversion: %s", AQMEStatusText(status, text));
        }
    }
    if (status != 0) {
        node->RemoveIOClient(this);
        return status;
    }
    converter->Print(kLogLevelDetails, "Queue's converter/codec:");
    const UInt32 framesPerPacket = std::max<UInt32>(1, mIOFormat.mFramesPerPacket);
    mAC3->mBytesPerFrame =
        mIOFormat.mBytesPerFrame != 0 ? mIOFormat.mBytesPerFrame : mIOFormat.mBytesPerPacket / framesPerPacket;
    if (mAC3->mBytesPerFrame == 0) {
        node->RemoveIOClient(this);
        return kAQMEErr_InvalidFormat;
    }
    mAC3->mLowWaterBytes = UInt64(mDecodeLowWaterFrames) * mAC3->mBytesPerFrame;
    mAC3->mCodec = std::move(converter);
    mAC3->mNode = std::move(node);
    mNode = mAC3->mNode.get();
    return 0;
}

void AudioQueueObject::AC3ReleaseNode()
{
    if (!mAC3)
        return;
    std::lock_guard<std::mutex> lock(mAC3->mCodecMutex);
    mAC3->mCodec.reset();
    // Deleting the node lets the device go.
    mAC3->mNode.reset();
}

OSStatus AudioQueueObject::AC3EnqueueBuffer(AQBuffer* buffer, UInt32 descriptionCount,
                                            const AudioStreamPacketDescription* descriptions,
                                            const QueueTimeStamp* startTime, QueueTimeStamp* outActualStart)
{
    AC3Passthrough::Command command;
    command.mBuffer = buffer;
    const AudioStreamPacketDescription* own =
        descriptions != nullptr ? descriptions : (buffer->mPacketDescriptionCount != 0 ? buffer->mPacketDescriptions : nullptr);
    const UInt32 ownCount = descriptions != nullptr ? descriptionCount : buffer->mPacketDescriptionCount;
    if (descriptions == nullptr && ownCount != 0) {
        const OSStatus checked = buffer->CheckDescriptions(ownCount, own);
        if (checked != 0)
            return checked;
    }
    if (own != nullptr && ownCount != 0) {
        command.mDescriptions.assign(own, own + ownCount);
        command.mPackets = ownCount;
    } else if (mClientFormat.mBytesPerPacket != 0) {
        // Packets of a fixed size, one after another.
        command.mPackets = buffer->mAudioDataByteSize / mClientFormat.mBytesPerPacket;
        for (UInt32 i = 0; i < command.mPackets; ++i)
            command.mDescriptions.push_back(
                AudioStreamPacketDescription{SInt64(i) * mClientFormat.mBytesPerPacket, 0, mClientFormat.mBytesPerPacket});
    }
    // AC-3 packets differ in size: without descriptions there are none.
    if (command.mPackets == 0)
        return -50;
    // The bursts play in order as they come; the buffer's actual start is
    // worked out from the enqueue anchor as for any queue, its packets
    // moving the anchor on.
    QueueTimeStamp start = startTime != nullptr ? *startTime : QueueTimeStamp{};
    start.mFlags &= 7;
    start.mReserved = 0;
    QueueTimeStamp actual;
    {
        std::lock_guard<std::mutex> lock(mAnchorMutex);
        actual = TakeEnqueueStart(start);
        mFramesEnqueuedSinceAnchor += SInt64(command.mPackets) * SInt64(mClientFormat.mFramesPerPacket);
    }
    if (outActualStart != nullptr)
        *outActualStart = actual;
    buffer->mEnqueueCount.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(mAC3->mWaitingMutex);
        mAC3->mWaiting.push_back(std::move(command));
    }
    if (mStarted.load())
        AQConverterManager::Wake();
    return 0;
}

void AudioQueueObject::AC3EnqueueSilence(UInt64 frames)
{
    if (frames == 0)
        return;
    AC3Passthrough::Command silence;
    silence.mSilenceBytes = frames * std::max<UInt32>(mAC3->mBytesPerFrame, 4);
    std::lock_guard<std::mutex> lock(mAC3->mWaitingMutex);
    mAC3->mWaiting.push_back(std::move(silence));
}

OSStatus AudioQueueObject::AC3InputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData,
                                        AudioStreamPacketDescription** outDescriptions, void* context)
{
    auto* self = static_cast<AudioQueueObject*>(context);
    AC3Passthrough& state = *self->mAC3;
    std::lock_guard<std::mutex> lock(state.mWaitingMutex);
    if (*ioPackets == 0 || state.mWaiting.empty() || state.mWaiting.front().mBuffer == nullptr ||
        state.mWaiting.front().mNextPacket >= state.mWaiting.front().mPackets) {
        *ioPackets = 0;
        return kHeadUsedUp;
    }
    // One packet at a time, wherever it lies in the buffer (the
    // descriptions were checked to lie within it, in any order). The codec
    // copies the packet it holds, so the buffer may go back once its last
    // packet was taken and this procedure is asked again.
    AC3Passthrough::Command& head = state.mWaiting.front();
    const AudioStreamPacketDescription& d = head.mDescriptions[head.mNextPacket++];
    state.mHandedDescription = AudioStreamPacketDescription{0, d.mVariableFramesInPacket, d.mDataByteSize};
    ioData->mBuffers[0].mData = static_cast<UInt8*>(head.mBuffer->mAudioData) + d.mStartOffset;
    ioData->mBuffers[0].mDataByteSize = d.mDataByteSize;
    *ioPackets = 1;
    if (outDescriptions != nullptr)
        *outDescriptions = &state.mHandedDescription;
    return 0;
}

bool AudioQueueObject::AC3RunConverter()
{
    AC3Passthrough& state = *mAC3;
    std::unique_lock<std::mutex> codecLock(state.mCodecMutex, std::try_to_lock);
    if (!codecLock.owns_lock())
        return false;
    // Played bursts are freed here, away from the render thread.
    std::vector<std::vector<UInt8>*> retired;
    UInt64 ready = 0;
    {
        std::lock_guard<std::mutex> lock(state.mReadyMutex);
        retired.swap(state.mRetired);
        ready = state.mReadyBytes;
    }
    for (std::vector<UInt8>* bytes : retired)
        delete bytes;
    bool waiting = false;
    bool silence = false;
    UInt64 silenceBytes = 0;
    const bool wanted = ready <= state.mLowWaterBytes && state.mCodec;
    {
        std::lock_guard<std::mutex> lock(state.mWaitingMutex);
        waiting = !state.mWaiting.empty();
        if (wanted && waiting && state.mWaiting.front().mBuffer == nullptr) {
            silence = true;
            silenceBytes = state.mWaiting.front().mSilenceBytes;
            state.mWaiting.pop_front();
        }
    }
    if (waiting && wanted) {
        AC3Passthrough::Chunk chunk;
        AQBuffer* done = nullptr;
        if (silence) {
            chunk.mSize = silenceBytes;
        } else {
            const UInt32 burstBytes = std::max<UInt32>(mIOFormat.mBytesPerPacket, state.mBytesPerFrame);
            auto bytes = std::make_unique<std::vector<UInt8>>(size_t(burstBytes) * kBurstsPerCall);
            AudioBufferList list{};
            list.mNumberBuffers = 1;
            list.mBuffers[0].mNumberChannels = mIOFormat.mChannelsPerFrame;
            list.mBuffers[0].mDataByteSize = UInt32(bytes->size());
            list.mBuffers[0].mData = bytes->data();
            UInt32 packets = kBurstsPerCall;
            const OSStatus status = state.mCodec->FillComplexBuffer(AC3InputProc, this, &packets, &list, nullptr);
            const UInt32 made = std::min<UInt32>(list.mBuffers[0].mDataByteSize, UInt32(bytes->size()));
            if (status != 0) {
                // The head buffer is used up (or the codec failed on it): it
                // goes back; the first failure is kept for 'qcve'.
                std::lock_guard<std::mutex> lock(state.mWaitingMutex);
                if (!state.mWaiting.empty() && state.mWaiting.front().mBuffer != nullptr) {
                    done = state.mWaiting.front().mBuffer;
                    state.mWaiting.pop_front();
                }
                if (status != kHeadUsedUp) {
                    OSStatus expected = 0;
                    if (mConverterError.compare_exchange_strong(expected, status))
                        PropertyChanged(TVX_FOURCC('q', 'c', 'v', 'e'));
                    state.mCodec->Reset();
                }
            }
            bytes->resize(made);
            chunk.mSize = made;
            chunk.mBytes = made != 0 ? bytes.release() : nullptr;
        }
        if (chunk.mSize != 0) {
            std::lock_guard<std::mutex> lock(state.mReadyMutex);
            state.mReady.push_back(chunk);
            state.mReadyBytes += chunk.mSize;
        }
        if (done != nullptr) {
            done->mEnqueueCount.fetch_sub(1);
            DoBufferCallback(done);
        }
        return true;
    }
    codecLock.unlock();
    if (mStopPending.load() && !waiting && ready == 0) {
        // Played out: the server stops the queue under its lock.
        mStopPending.store(false);
        AQServer::InternalStopAsync(mServerQueueID);
    }
    return false;
}

UInt32 AudioQueueObject::AC3Render(UInt32 frames, AudioBufferList* data)
{
    AC3Passthrough& state = *mAC3;
    if (data == nullptr || data->mNumberBuffers == 0 || data->mBuffers[0].mData == nullptr)
        return kRenderNothing;
    AudioBuffer& out = data->mBuffers[0];
    auto* to = static_cast<UInt8*>(out.mData);
    const UInt64 wanted = std::min<UInt64>(UInt64(frames) * state.mBytesPerFrame, out.mDataByteSize);
    UInt64 written = 0;
    bool audio = false;
    std::unique_lock<std::mutex> lock(state.mReadyMutex, std::try_to_lock);
    if (lock.owns_lock()) {
        while (written < wanted && !state.mReady.empty()) {
            AC3Passthrough::Chunk& chunk = state.mReady.front();
            const UInt64 n = std::min(chunk.mSize - chunk.mPlayed, wanted - written);
            if (chunk.mBytes != nullptr) {
                std::memcpy(to + written, chunk.mBytes->data() + chunk.mPlayed, n);
                audio = true;
            } else {
                std::memset(to + written, 0, n);
            }
            chunk.mPlayed += n;
            written += n;
            state.mReadyBytes -= n;
            if (chunk.mPlayed >= chunk.mSize) {
                if (chunk.mBytes != nullptr)
                    state.mRetired.push_back(chunk.mBytes);
                state.mReady.pop_front();
            }
        }
        if (state.mReadyBytes <= state.mLowWaterBytes)
            AQConverterManager::Wake();
    }
    std::memset(to + written, 0, wanted - written);
    return audio ? 0 : kRenderNothing;
}

void AudioQueueObject::AC3Reset()
{
    AC3Passthrough& state = *mAC3;
    std::vector<AQBuffer*> returned;
    {
        std::lock_guard<std::mutex> codecLock(state.mCodecMutex);
        std::lock_guard<std::mutex> waitingLock(state.mWaitingMutex);
        std::lock_guard<std::mutex> readyLock(state.mReadyMutex);
        for (AC3Passthrough::Command& command : state.mWaiting)
            if (command.mBuffer != nullptr) {
                command.mBuffer->mEnqueueCount.fetch_sub(1);
                returned.push_back(command.mBuffer);
            }
        state.mWaiting.clear();
        for (AC3Passthrough::Chunk& chunk : state.mReady)
            delete chunk.mBytes;
        state.mReady.clear();
        state.mReadyBytes = 0;
        if (state.mCodec)
            state.mCodec->Reset();
    }
    for (AQBuffer* buffer : returned)
        DoBufferCallback(buffer);
}

OSStatus AudioQueueObject::AC3Prime(UInt32 frames, UInt32& outPrepared)
{
    // Bursts are made ahead, on the caller's thread, until the frames are
    // ready or nothing waits.
    outPrepared = 0;
    const OSStatus status = Connect();
    if (status != 0)
        return status;
    AC3Passthrough& state = *mAC3;
    const UInt64 wanted = UInt64(frames) * state.mBytesPerFrame;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(state.mReadyMutex);
            if (state.mReadyBytes >= wanted)
                break;
        }
        {
            std::lock_guard<std::mutex> lock(state.mWaitingMutex);
            if (state.mWaiting.empty())
                break;
        }
        if (!AC3RunConverter())
            break;
    }
    std::lock_guard<std::mutex> lock(state.mReadyMutex);
    outPrepared = UInt32(std::min<UInt64>(frames, state.mReadyBytes / state.mBytesPerFrame));
    return mConverterError.load();
}
