// The input manager, its dispatchers and the input converter.
#include "AQME/MEInputManager.h"

#include "AQME/AQMEIO.h"
#include "AQME/AQMixEngine.h"
#include "AQME/DebugStream.h"
#include "AQME/MEDeviceStreamClient.h"

#include "Utility/OvDebugOutput.h"
#include "Utility/OvHostTime.h"
#include "Utility/OvStreamDescription.h"

#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string FormatText(const AudioStreamBasicDescription& f)
{
    return AQMEFormatText(f);
}

// Non-interleaved audio keeps one channel in each buffer, so stereo needs two; interleaved audio
// needs one whatever its channel count. A format with zero channels still yields one buffer.
UInt32 BufferCount(const AudioStreamBasicDescription& f)
{
    return (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 ? std::max<UInt32>(f.mChannelsPerFrame, 1) : 1;
}

} // namespace

// ---- InputConverter ----

InputConverter::InputConverter(const AudioStreamBasicDescription& from, const AudioStreamBasicDescription& to,
                               UInt32 maximumFrames)
    : mInputRate(from.mSampleRate), mOutputRate(to.mSampleRate)
{
    char text[16];
    const OSStatus status = AudioConverterNew(&from, &to, &mConverter);
    if (status != 0) {
        // The object stays without output buffers, so Convert refuses each slice with kTvxParamErr
        // and the dispatcher delivers nothing, rather than passing on data in the wrong format.
        mConverter = 0;
        OV_LOG(kLogLevelError, kAQMEScope_aqme, "InputConverter: Couldn't create converter (%s), formats:\nfrom: %s\nto:   %s",
               AQMEStatusText(status, text), FormatText(from).c_str(), FormatText(to).c_str());
        return;
    }
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "InputConverter: %s", "AudioConverterRef");
    // The capacity is formed in double precision and bounded: a slice can
    // never need more than the device's largest I/O at the output rate.
    const Float64 capacity = std::trunc(Float64(maximumFrames) * mOutputRate / mInputRate) + 16.0;
    // For 4096 frames from 44100 to 48000 Hz this gives 4458 + 16 = 4474 frames. A zero input rate
    // makes the quotient infinite or NaN; both fail the range test and fall back to 16.
    mOutputCapacity = capacity > 0.0 && capacity < 1048576.0 ? UInt32(capacity) : 16;
    const UInt32 buffers = BufferCount(to);
    // For non-interleaved PCM mBytesPerFrame covers one channel, so the product is the size of a
    // single buffer in either layout: 4474 frames of float stereo take 35792 bytes interleaved, or
    // 17896 in each of two buffers.
    const UInt64 bytes = UInt64(mOutputCapacity) * to.mBytesPerFrame;
    mBytesPerBuffer = UInt32(std::min<UInt64>(bytes, 0x7FFFFFFF));
    mOutputBuffers.reset(new OvBufferList2(buffers, buffers == 1 ? to.mChannelsPerFrame : 1));
    mOutputBuffers->AllocateBuffers(mBytesPerBuffer);
    // With no valid sample time yet, the first Convert derives its output time from the input
    // time.
    mOutputTimeStamp.mFlags = 0;
}

InputConverter::~InputConverter()
{
    if (mConverter != 0)
        AudioConverterDispose(mConverter);
}

// Hands the converter the slice that Convert stored, by pointer and without copying, so the slice
// must stay valid until AudioConverterFillComplexBuffer returns.
OSStatus InputConverter::InputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData,
                                   AudioStreamPacketDescription**, void* context)
{
    auto* self = static_cast<InputConverter*>(context);
    // A slice is given once. When the converter asks again, status 1 ends the fill with what has
    // been produced so far; reporting zero packets with status 0 would instead mean the end of the
    // stream.
    if (self->mInputGiven != 0) {
        *ioPackets = 0;
        return 1;
    }
    const UInt32 n = std::min(ioData->mNumberBuffers, self->mInputList->mNumberBuffers);
    for (UInt32 i = 0; i < n; ++i)
        ioData->mBuffers[i] = self->mInputList->mBuffers[i];
    *ioPackets = self->mInputFrames;
    self->mInputGiven = 1;
    return 0;
}

// Converts one captured slice and works out the time stamp of the result. The caller reads frames,
// buffers and time from the members, which the next call overwrites.
OSStatus InputConverter::Convert(const AudioTimeStamp* t, UInt32 frames, AudioBufferList* data)
{
    if (!mOutputBuffers || mConverter == 0)
        return kTvxParamErr;
    AudioBufferList& out = mOutputBuffers->List();
    // The frame count goes in as the room available and comes back as the frames produced. The
    // byte sizes are reset below for the same reason: the previous fill left them at what it
    // wrote.
    mOutputFrames = mOutputCapacity;
    for (UInt32 i = 0; i < out.mNumberBuffers; ++i)
        out.mBuffers[i].mDataByteSize = mOutputBuffers->BytesPerBuffer();
    mInputGiven = 0;
    mInputFrames = frames;
    mInputList = data;
    OSStatus status = AudioConverterFillComplexBuffer(mConverter, InputProc, this, &mOutputFrames, &out, nullptr);
    // Status 1 is InputProc's own sign that the slice is used up, not a failure.
    if (status == 1)
        status = 0;
    AudioTimeStamp& o = mOutputTimeStamp;
    if ((o.mFlags & kAudioTimeStampSampleTimeValid) == 0) {
        // Scales the device's sample time to the output rate: 4410 at 44100 Hz becomes 4800 at
        // 48000 Hz. Flags 2 and 4 (host time, rate scalar) are taken from the input and flag 1
        // (sample time) is set.
        o.mSampleTime = std::nearbyint(t->mSampleTime / mInputRate * mOutputRate);
        o.mHostTime = t->mHostTime;
        o.mRateScalar = t->mRateScalar;
        o.mFlags = (t->mFlags & 6) | 1;
    } else if (t->mSampleTime == mExpectedNextInputSampleTime) {
        // The input follows on without a gap, so the output continues where its last slice ended.
        // Scaling each input time anew could leave small gaps or overlaps, as the number of frames
        // produced need not match the exact rate ratio.
        o.mSampleTime = mNextOutputSampleTime;
        o.mHostTime = t->mHostTime;
        o.mRateScalar = t->mRateScalar;
        o.mFlags = (t->mFlags & 6) + 1;
    } else {
        // The input jumped. The copy is needed because the fields of o are overwritten before the
        // old host time, sample time and scalar are used.
        const AudioTimeStamp previous = o;
        o.mFlags = t->mFlags & 6;
        o.mHostTime = t->mHostTime;
        o.mRateScalar = t->mRateScalar;
        const bool previousBoth = (previous.mFlags & 3) == 3;
        if (previousBoth && (t->mFlags & kAudioTimeStampHostTimeValid) != 0) {
            Float64 ratio = 1.0;
            if ((t->mFlags & kAudioTimeStampRateScalarValid) != 0 && t->mRateScalar > 0.0) {
                ratio = t->mRateScalar;
            } else if ((previous.mFlags & kAudioTimeStampRateScalarValid) != 0 && previous.mRateScalar > 0.0) {
                ratio = previous.mRateScalar;
                o.mRateScalar = ratio;
                o.mFlags |= kAudioTimeStampRateScalarValid;
            }
            // The signed difference lets a host time that went backwards give a negative step.
            // With 10,000,000 ticks per second, 100,000 ticks at 48000 Hz and ratio 1 advance the
            // output by 480 frames.
            const Float64 ticks = Float64(SInt64(t->mHostTime - previous.mHostTime));
            o.mSampleTime = previous.mSampleTime +
                            std::nearbyint(ticks * mOutputRate / (HostTimeBase::GetFrequency() * ratio));
            o.mFlags |= 3;
        } else {
            // Without host times on both sides the jump can't be measured. The sample time flag
            // stays clear, so the next slice starts afresh from its own input time.
            o.mSampleTime = previous.mSampleTime;
        }
    }
    mNextOutputSampleTime = mOutputFrames + o.mSampleTime;
    mExpectedNextInputSampleTime = frames + t->mSampleTime;
    return status;
}

// ---- InputDispatcher ----

InputDispatcher::InputDispatcher(AQIONodeClient* client, MEInputManager* manager)
    : mClient(client), mManager(manager)
{
    // A dispatcher for a client format without a rate or channels is inactive: it gets no
    // converter and delivers nothing.
    const AudioStreamBasicDescription& f = client->mIOFormat;
    mActive = f.mSampleRate > 0.0 && f.mChannelsPerFrame > 0 ? 1 : 0;
}

InputDispatcher::~InputDispatcher() = default;

// Null while the dispatcher is detached and belongs to no manager.
MEDeviceStreamClient* InputDispatcher::GetStreamClient()
{
    return mManager != nullptr ? mManager->StreamClient() : nullptr;
}

// Rebuilds the converter from the device-side format to the client's, or drops it when the data
// can pass unchanged. It replaces what DeliverInput uses, so it must run before the dispatcher is
// placed or inside the manager's Write.
void InputDispatcher::AdaptToIOFormat(bool apply, const AudioStreamBasicDescription* format)
{
    if (!apply || format == nullptr)
        return;
    const AudioStreamBasicDescription& F = *format;
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "InputDispatcher(%p, client %p)::AdaptToIOFormat: %s",
           static_cast<void*>(this), static_cast<void*>(mClient), FormatText(F).c_str());
    const UInt64* assignments = mClient->GetChannelAssignments();
    if (mActive == 0 || !(F.mSampleRate > 0.0) || F.mChannelsPerFrame == 0) {
        mConverter.reset();
        return;
    }
    // A channel map the client gave its (private) device.
    const std::vector<SInt32> clientMap =
        mManager != nullptr && mManager->Device() != nullptr ? mManager->Device()->InputChannelMap()
                                                             : std::vector<SInt32>();
    // Equal formats need no converter, unless channels must be remapped: the map is applied by the
    // converter, so either kind of map forces one.
    if (assignments == nullptr && clientMap.empty() && OvStreamDescription::IsEqual(F, mClient->mIOFormat, 0)) {
        mConverter.reset();
        return;
    }
    UInt32 maximum = 4096;
    AQMEIO_Base* io = mManager != nullptr && mManager->Device() != nullptr ? mManager->Device()->IO() : nullptr;
    if (io != nullptr && io->GetMaxIOBufferFrameSize() > 0)
        maximum = UInt32(io->GetMaxIOBufferFrameSize());
    mConverter.reset(new InputConverter(F, mClient->mIOFormat, maximum));
    AudioConverterRef c = mConverter->Converter();
    if (c == 0)
        return;
    // A channel map from the device for the client's channel assignments;
    // one that does not name a source for every client channel is not
    // offered (the converter would read past it). Refusals are ignored.
    if ((assignments != nullptr && io != nullptr) || !clientMap.empty()) {
        // The client's own map wins over its channel assignments. If it is empty, the enclosing
        // condition guarantees that io is set for the query below.
        std::vector<SInt32> map = clientMap;
        const UInt32 channels = mClient->mIOFormat.mChannelsPerFrame;
        if (map.empty())
            io->GetInputChannelMap(assignments, channels, map);
        if (!map.empty() && map.size() >= channels)
            AudioConverterSetProperty(c, TVX_FOURCC('c', 'h', 'm', 'p'), channels * UInt32(sizeof(SInt32)),
                                      map.data());
    }
    // The client's rate-converter settings apply.
    if (mClient->mSRCAlgorithm != 0) {
        const UInt32 v = mClient->mSRCAlgorithm;
        AudioConverterSetProperty(c, TVX_FOURCC('s', 'r', 'c', 'a'), sizeof(v), &v);
    }
    // Zero is a quality that can be set, so a negative value marks "not set"; for the algorithm
    // above, zero does.
    if (mClient->mSRCQuality >= 0) {
        const UInt32 v = UInt32(mClient->mSRCQuality);
        AudioConverterSetProperty(c, TVX_FOURCC('s', 'r', 'c', 'q'), sizeof(v), &v);
    }
}

void InputDispatcher::DeliverInput(const AudioTimeStamp* time, UInt32 frames, AudioBufferList* data)
{
    // A dispatcher stays in its slot while its client is stopped, so the running state is checked
    // for each slice.
    if (mActive == 0 || !mClient->mIsRunning.load())
        return;
    const AudioTimeStamp* t = time;
    if (mConverter) {
        if (mConverter->Convert(time, frames, data) != 0)
            return;
        t = &mConverter->OutputTimeStamp();
        frames = mConverter->OutputFrames();
        data = mConverter->OutputBuffers();
    }
    // The queue counts whole frames, so the sample time is cut to an integer; only the sample
    // time, host time and rate scalar flags are kept.
    QueueTimeStamp q{SInt64(t->mSampleTime), t->mHostTime, t->mRateScalar, t->mFlags & 7, 0};
    mClient->mTimestampGenerator.SetAnchor(q);
    if (mClient->EnqueueInput(q, frames, data))
        mClient->mPulled.store(true);
}

void InputDispatcher::Print(FILE* f, int index)
{
    std::fprintf(f, "  InputDispatcher %p [%d]\n", static_cast<void*>(this), index);
    if (mConverter)
        std::fprintf(f, mConverter->Converter() != 0 ? "    AudioConverterRef %p\n" : "    null converter\n",
                     reinterpret_cast<void*>(uintptr_t(mConverter->Converter())));
    char name[129];
    mClient->GetDescription(name, sizeof(name));
    std::fprintf(f, "             %s, running: %d\n", name, int(mClient->mIsRunning.load()));
    std::fprintf(f, "                         %s\n", FormatText(mClient->mIOFormat).c_str());
}

// ---- MEInputManager ----

MEInputManager::MEInputManager(AQMEDevice* device, MEDeviceStreamClient* streamClient)
    : mDevice(device), mStreamClient(streamClient)
{
}

MEInputManager::~MEInputManager()
{
    // Only dispatchers still in a slot are deleted; detached ones belong to whoever took them.
    // Empty slots are null, which delete ignores.
    for (InputDispatcher* d : mDispatchers)
        delete d;
}

// Runs a change to the dispatchers while no I/O pass reads them. The busy count is raised before
// the wait, so new passes back off while running ones finish. It holds off I/O passes only, not
// another writer, and must not be called from within a pass, which would wait for itself.
template <typename Fn>
void MEInputManager::Write(Fn&& change)
{
    mBusyCount.fetch_add(1);
    while (mIOPasses.load() != 0)
        Sleep(0);
    change();
    mBusyCount.fetch_sub(1);
}

// Reuses the first empty slot and grows the vector only when there is none. Call it inside Write,
// since growing may move the storage.
void MEInputManager::Place(InputDispatcher* dispatcher)
{
    for (InputDispatcher*& slot : mDispatchers)
        if (slot == nullptr) {
            slot = dispatcher;
            return;
        }
    mDispatchers.push_back(dispatcher);
}

OSStatus MEInputManager::AddInputClient(AQIONodeClient* client)
{
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "MEInputManager(%p)::AddInputClient %p", static_cast<void*>(this),
           static_cast<void*>(client));
    std::unique_ptr<InputDispatcher> d(new InputDispatcher(client, this));
    // The converter is built before the dispatcher is placed, so I/O passes are held off only for
    // the placing itself.
    d->AdaptToIOFormat(true, mStreamClient != nullptr ? &mStreamClient->ClientFormat() : &client->mIOFormat);
    // The vector may grow here; no I/O pass reads it meanwhile.
    InputDispatcher* placed = d.release();
    Write([&] { Place(placed); });
    client->mConnector = placed;
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "MEInputManager::AddInputClient %p", static_cast<void*>(client));
    return 0;
}

void MEInputManager::RemoveInputClient(AQIONodeClient* client)
{
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "MEInputManager(%p)::RemoveInputClient %p", static_cast<void*>(this),
           static_cast<void*>(client));
    auto* d = static_cast<InputDispatcher*>(client->mConnector);
    if (d == nullptr)
        return;
    // A dispatcher that is not in this manager's slots is left alone, together with the client's
    // pointer to it.
    bool found = false;
    Write([&] {
        for (InputDispatcher*& slot : mDispatchers)
            if (slot == d) {
                // The slot is emptied rather than erased, so the others keep their positions. Once
                // Write returns no pass can reach the dispatcher, and it can be deleted outside.
                slot = nullptr;
                found = true;
            }
    });
    if (!found)
        return;
    client->mConnector = nullptr;
    delete d;
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "MEInputManager::RemoveInputClient %p, disposed",
           static_cast<void*>(client));
}

void MEInputManager::AdaptToIOFormat(bool apply, const AudioStreamBasicDescription* format)
{
    Write([&] {
        for (InputDispatcher* d : mDispatchers)
            if (d != nullptr)
                d->AdaptToIOFormat(apply, format);
    });
}

void MEInputManager::AdoptDispatchers(const std::vector<InputDispatcher*>& dispatchers)
{
    for (InputDispatcher* d : dispatchers) {
        // The manager is set first, so a pass never meets a placed dispatcher without one.
        d->SetManager(this);
        Write([&] { Place(d); });
    }
}

// Moves the matching dispatchers to the caller, who then owns them until they are adopted again.
// Their clients' mConnector pointers are not touched here.
void MEInputManager::DetachDispatchers(std::vector<InputDispatcher*>& out, const MEInputFilter& filter)
{
    for (InputDispatcher*& slot : mDispatchers) {
        InputDispatcher* d = slot;
        if (d == nullptr)
            continue;
        bool take;
        // Mode 0 takes every dispatcher, mode 1 those whose client has the given stream usage, and
        // other modes ask the predicate; an unset predicate takes none.
        if (filter.mMode == 0)
            take = true;
        else if (filter.mMode == 1)
            take = mDevice != nullptr && mDevice->Engine() != nullptr &&
                   mDevice->Engine()->GetStreamUsage(d->Client()) == filter.mUsage;
        else
            take = filter.mPredicate && filter.mPredicate(d->Client());
        if (!take)
            continue;
        Write([&] { slot = nullptr; });
        out.push_back(d);
        d->SetManager(nullptr);
    }
}

void MEInputManager::DeliverInput(const AudioTimeStamp* time, UInt32 frames, AudioBufferList* data)
{
    // The pass is announced before the busy count is read, the mirror of the order in Write, so at
    // least one side sees the other. While a change is pending the pass withdraws to let the
    // writer go on, and retries up to ten times; if the change is still pending then, the slice is
    // dropped instead of stalling the I/O thread further.
    mIOPasses.fetch_add(1);
    UInt32 busy = mBusyCount.load();
    for (int i = 0; i < 10 && busy != 0; ++i) {
        mIOPasses.fetch_sub(1);
        Sleep(0);
        mIOPasses.fetch_add(1);
        busy = mBusyCount.load();
    }
    if (busy == 0)
        for (InputDispatcher* d : mDispatchers)
            if (d != nullptr)
                d->DeliverInput(time, frames, data);
    mIOPasses.fetch_sub(1);
}

std::vector<AQIONodeClient*> MEInputManager::GetClients() const
{
    std::vector<AQIONodeClient*> out;
    for (InputDispatcher* d : mDispatchers)
        if (d != nullptr)
            out.push_back(d->Client());
    return out;
}

void MEInputManager::Print(FILE* f)
{
    int index = 0;
    for (InputDispatcher* d : mDispatchers) {
        if (d != nullptr)
            d->Print(f, index);
        // Empty slots are counted too, so the printed index is the slot position: with slot 1
        // empty, the output shows [0] and [2].
        ++index;
    }
}
