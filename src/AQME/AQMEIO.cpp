// Device I/O over the output units, the time-stamp sanitiser and the
// output-unit manager.
#include "AQME/AQMEIO.h"

#include <Tonivex/AudioUnitProperties.h>

#include "AudioUnits/Output/AUWASAPI.h"

#include "Utility/OvBufferList.h"
#include "Utility/OvDebugOutput.h"
#include "Utility/OvHostTime.h"
#include "Utility/OvSaturate.h"

#include <windows.h>
// <windows.h> of the system defines GetCurrentTime as a macro; the I/O
// classes have a method of that name.
#undef GetCurrentTime

#include <algorithm>
#include <cmath>
#include <cstring>

#ifndef _WIN32
#include <AudioDevice/AudioDeviceSim.h>

#include <pthread.h>
#endif

namespace {

// Device-level properties the Windows output units answer (beside those of
// AUWASAPI.h and OvDeviceTime.h).
enum : AudioUnitPropertyID {
    kPropStartAtZero = 2007,
    kPropBufferFrameRange = TVX_FOURCC('f', 's', 'z', '#')
};

// In nanoseconds, 15 s by default. One value serves every device I/O object, and only waits that
// carry flag 1 read it.
std::atomic<UInt64> sStartTimeoutNanos{15000000000ull};

const char* const kOfflineUID = "AQOfflineRender";

PlStringRef OfflineUID()
{
    // Made once and held for the life of the process; each offline I/O object takes its own
    // reference through the base constructor.
    static PlStringRef uid = PlStringCreateWithCString(nullptr, kOfflineUID, kPlStringEncodingUTF8);
    return uid;
}

} // namespace

// ---- the sanitiser ----

void TimestampSanitizer::Reset()
{
    // The next cycle counts as the first again: it passes the device's sample time through with an
    // offset of 0 instead of comparing it with a cycle from before the reset.
    mFirstTime = true;
    mSampleTimeOffset = 0.0;
    mInput.mPrevious = AudioTimeStamp{};
    mOutput.mPrevious = AudioTimeStamp{};
    mPreviousFrames = 0;
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "DevTimeReset");
}

// Builds each result from its source without the sample time, then decides whether the offset
// still holds. A time line that runs on gets source plus offset; a jump derives a new sample time
// from the previous cycle's stamp and turns the difference into the new offset. The results are
// stored as the anchor for the next cycle, so the call belongs to every cycle, in order. Either
// side may be null and is then skipped.
void TimestampSanitizer::IOCycle(bool alwaysRederive, const AudioTimeStamp* input, const AudioTimeStamp* output,
                                 UInt32 frames, AudioTimeStamp* inputResult, AudioTimeStamp* outputResult)
{
    auto start = [](const AudioTimeStamp* source, AudioTimeStamp* result) {
        if (source == nullptr || result == nullptr)
            return;
        *result = AudioTimeStamp{};
        result->mHostTime = source->mHostTime;
        result->mRateScalar = source->mRateScalar;
        // Keeps the host time (2) and rate scalar (4) flags and drops the sample time flag (1).
        // Its absence later tells the finish step that the sample time still has to be filled in.
        result->mFlags = source->mFlags & 6;
    };
    start(input, inputResult);
    start(output, outputResult);

    if (mFirstTime) {
        mFirstTime = false;
        mSampleTimeOffset = 0.0;
        OV_LOG(kLogLevelDetails, kAQMEScope_aqit, "TimestampSanitizer: first time");
    } else {
        Side* side = nullptr;
        const AudioTimeStamp* current = nullptr;
        AudioTimeStamp* result = nullptr;
        // The output side is preferred as the reference; the input side decides only when there is
        // no output stamp now or none was kept from the previous cycle. Zero flags in mPrevious
        // mean that no stamp was kept.
        if (output != nullptr && mOutput.mPrevious.mFlags != 0) {
            side = &mOutput;
            current = output;
            result = outputResult;
        } else if (input != nullptr && mInput.mPrevious.mFlags != 0) {
            side = &mInput;
            current = input;
            result = inputResult;
        }
        if (side == nullptr) {
            mSampleTimeOffset = 0.0;
            OV_LOG(kLogLevelDetails, kAQMEScope_aqit, "TimestampSanitizer: got first valid output time??");
        } else {
            const AudioTimeStamp& p = side->mPrevious;
            // The device should have advanced by exactly the frames of the previous cycle. With a
            // previous sample time of 1000 and 512 frames, 1512 is expected; a device time of 2000
            // with offset 0 is a jump of 488.
            const Float64 expected = p.mSampleTime + mPreviousFrames;
            const Float64 actual = current->mSampleTime + mSampleTimeOffset;
            if (actual != expected || alwaysRederive) {
                if (result != nullptr) {
                    QueueTimeStamp r = AQMEToQueueTimeStamp(*result);
                    const QueueTimeStamp anchor = AQMEToQueueTimeStamp(p);
                    // Projects the new stamp from the previous sanitised one at mSampleRate, which
                    // is why that rate has to follow the device's output rate. The result carries
                    // over only when the projection succeeds.
                    if (AQMECompleteFromAnchor(r, anchor, mSampleRate, 0.0f)) {
                        result->mSampleTime = static_cast<Float64>(r.mSampleTime);
                        result->mHostTime = r.mHostTime;
                        result->mRateScalar = r.mRateScalar;
                        result->mFlags = r.mFlags;
                    }
                    // The offset carries the correction into later cycles. If the projection gives
                    // 1990 for a device time of 2000, the offset is -10, and a device time of 2512
                    // in the next cycle comes out as 2502, again continuous after 512 frames.
                    mSampleTimeOffset = result->mSampleTime - current->mSampleTime;
                    OV_LOG(kLogLevelDetails, kAQMEScope_aqit, "TimestampSanitizer: %s: %.f sample frame jump (%.f -> %.f)",
                           alwaysRederive ? "device/route was restarted/changed underneath us" : "overload",
                           actual - expected, expected, actual);
                }
            }
        }
    }
    auto finish = [this](const AudioTimeStamp* source, AudioTimeStamp* result) {
        if (source == nullptr || result == nullptr)
            return;
        // A sample time already derived by the projection is left alone; otherwise it is the
        // device's own time moved by the current offset.
        if ((result->mFlags & kAudioTimeStampSampleTimeValid) == 0) {
            result->mSampleTime = source->mSampleTime + mSampleTimeOffset;
            result->mFlags |= kAudioTimeStampSampleTimeValid;
        }
    };
    finish(input, inputResult);
    finish(output, outputResult);
    // What is kept is the sanitised stamp, not the device's, since the expected time of the next
    // cycle is on the corrected time line. A missing side is cleared so that a stale stamp can't
    // serve as an anchor.
    mOutput.mPrevious = (output != nullptr && outputResult != nullptr) ? *outputResult : AudioTimeStamp{};
    mInput.mPrevious = (input != nullptr && inputResult != nullptr) ? *inputResult : AudioTimeStamp{};
    mPreviousFrames = frames;
}

// ---- the base ----

AQMEIO_Base::AQMEIO_Base(PlStringRef deviceUID) : mDeviceUID(static_cast<PlStringRef>(PlRetain(deviceUID)))
{
    mSanitizer.Reset();
}

AQMEIO_Base::~AQMEIO_Base() { PlRelease(mDeviceUID); }

void AQMEIO_Base::SetStartTimeoutForTesting(UInt64 nanoseconds) { sStartTimeoutNanos.store(nanoseconds); }

// Reads the rate from the format of usage 1, the output stream. The answer is 0.0 when the format
// can't be read, so callers that divide by it have to check, as WaitForIOCycle does.
Float64 AQMEIO_Base::GetDeviceSampleRate()
{
    AudioStreamBasicDescription format{};
    OvAudioChannelLayout layout;
    UInt32 tag = 0;
    if (GetIOFormat(1, format, layout, tag) != 0)
        return 0.0;
    return format.mSampleRate;
}

void AQMEIO_Base::SetCurrentIOBufferFrameSize(SInt32)
{
    OV_LOG(kLogLevelWarning, 0, "%s: called but not implemented", "AQMEIO_Base::SetCurrentIOBufferFrameSize");
}

// A client is entered once however often it is added, so a single removal is enough. The pointers
// are not owned: a client has to remove itself before it goes away.
void AQMEIO_Base::AddNotificationClient(AQMEIO_NotificationClient* client)
{
    if (std::find(mNotificationClients.begin(), mNotificationClients.end(), client) == mNotificationClients.end())
        mNotificationClients.push_back(client);
}

void AQMEIO_Base::RemoveNotificationClient(AQMEIO_NotificationClient* client)
{
    auto it = std::find(mNotificationClients.begin(), mNotificationClients.end(), client);
    if (it != mNotificationClients.end())
        mNotificationClients.erase(it);
}

void AQMEIO_Base::SignalWaiters()
{
    // Runs at the end of a render cycle, so it takes no lock and does nothing unless a control
    // thread waits on one of the bits 1, 4 or 8 (together 13). The flags are raised before the
    // notification because the woken thread reads them to tell a real cycle from a stray wake-up.
    if ((mWaitingFlags.load() & 13) != 0) {
        mSignalledFlags.fetch_or(13);
        mStateGuard.NotifyAll();
    }
}

// Blocks a control thread until the render callback has completed a cycle, and answers false on a
// time-out. The flags choose the time-out: 1 for the first cycle after a start, 8 for about one
// buffer, anything else 2.5 s. It must not be called on the render thread, which is the one that
// ends the wait.
bool AQMEIO_Base::WaitForIOCycle(UInt32 flags)
{
    UInt64 timeout;
    if (flags & 1) {
        timeout = sStartTimeoutNanos.load();
    } else if (flags & 8) {
        const Float64 rate = GetDeviceSampleRate();
        // The duration of one buffer: 480 frames at 48000 Hz give 10,000,000 ns. When the rate or
        // the buffer size is unknown the result would be 0, and 150 ms is used in its place.
        const Float64 ns = rate != 0.0 ? GetCurrentIOBufferFrameSize() / rate * 1e9 : 0.0;
        timeout = ns > 0.0 ? static_cast<UInt64>(ns) : 150000000ull;
    } else {
        timeout = 2500000000ull;
    }
    // Bit 16 is waited for beside the caller's flags, but SignalWaiters doesn't raise it; a wait
    // that ends with it set answers false.
    flags |= 16;
    mStateGuard.Lock();
    if ((mWaitingFlags.load() & flags) != 0)
        OV_LOG(kLogLevelError, 0, "Multiple waiters on flags 0x%x", unsigned(flags));
    // Flags left from an earlier cycle are dropped before the waiting bits are set. In the other
    // order, a signal arriving in between could be erased.
    mSignalledFlags.store(0);
    mWaitingFlags.fetch_or(flags);
    UInt32 seen = 0;
    for (;;) {
        // A true result is the time-out, which clears what was seen so that the wait fails. A
        // wake-up without a matching flag goes round again with the full time-out, not with what
        // is left of it.
        if (mStateGuard.WaitFor(timeout)) {
            seen = 0;
            break;
        }
        seen = mSignalledFlags.load();
        if ((seen & flags) != 0)
            break;
    }
    mWaitingFlags.fetch_and(~flags);
    mSignalledFlags.fetch_and(~flags);
    mStateGuard.Unlock();
    return seen != 0 && (seen & 16) == 0;
}

// Starts the unit and holds the caller until the first render cycle has run, since a successful
// StartIO alone doesn't show that the device is calling back. If no cycle comes in time the unit
// is stopped again, so a failure doesn't leave it started.
OSStatus AQMEIO_Base::StartIO_Sync()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    char text[16];
    OSStatus status = StartIO();
    if (status != 0) {
        OV_LOG(kLogLevelError, 0, "error %s", AQMEStatusText(status, text));
        return status;
    }
    if (WaitForIOCycle(1)) {
        OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "Audio device started by mix engine");
        return 0;
    }
    OV_LOG(kLogLevelError, 0, "timeout");
    StopIO();
    return kAQMEErr_CannotStart;
}

OSStatus AQMEIO_Base::AddRunningIOClient(AQMEIO_IOClient* client)
{
    // The set alone doesn't tell whether the unit runs: a recording client can be in it without
    // the output unit having been started, and a device can stop by itself. Hence the second test,
    // which starts the unit for a later client too.
    if (mRunningClients.empty() || !IsRunning()) {
        const OSStatus status = StartIO_Sync();
        if (status != 0) {
            // A failed start drops every running client, not just the new one, because none of
            // them can be served by a unit that doesn't run.
            mRunningClients.clear();
            mRunningCount = 0;
            return status;
        }
    }
    mRunningClients.insert(client);
    mRunningCount = static_cast<UInt32>(mRunningClients.size());
    return 0;
}

void AQMEIO_Base::RemoveRunningIOClient(AQMEIO_IOClient* client)
{
    // Erasing a client that isn't in the set is harmless, but the stop below depends only on the
    // set being empty, so it is then requested again.
    mRunningClients.erase(client);
    mRunningCount = static_cast<UInt32>(mRunningClients.size());
    if (mRunningClients.empty())
        StopIOWhenIdle();
}

OSStatus AQMEIO_Base::RestartIO() { return mRunningClients.empty() ? 0 : StartIO_Sync(); }

// Order matters here. The suspend count goes up first, then the loop waits for cycles already
// inside to leave; a callback raises mInIOCount before it reads mSuspendCount, so it either sees
// the suspension or is waited for. Calling this from within a render or capture cycle would wait
// for that same cycle without end.
void AQMEIO_Base::NotifyDeviceChanged()
{
    mSuspendCount.fetch_add(1);
    while (mInIOCount.load() != 0)
        Sleep(0);
    const UInt32 g = mGeneration.fetch_add(1);
    mIODisabled.store(true);
    // The time line projects with the device's output rate, which may just
    // have changed; nothing renders while the I/O is suspended.
    if (AsOfflineIO() == nullptr)
        mSanitizer.mSampleRate = GetDeviceSampleRate();
    // The clients are called from a copy, so that one that adds or removes a client while it
    // adapts doesn't invalidate the iteration.
    const std::vector<AQMEIO_NotificationClient*> clients = mNotificationClients;
    for (AQMEIO_NotificationClient* c : clients)
        c->IO_AdaptToDevice(g + 1);
    mIODisabled.store(false);
    mSuspendCount.fetch_sub(1);
}

// ---- over an output unit ----

AQMEIO_AU::AQMEIO_AU(PlStringRef deviceUID, const OvComponent& component, bool offline, OSStatus& outStatus)
    : AQMEIO_Base(deviceUID), mOffline(offline)
{
    // A failed open is reported through outStatus and leaves the object without a callback; the
    // caller has to check it and delete the object. A failure to install the callback throws
    // instead.
    outStatus = mUnit.Open(component);
    if (outStatus != 0)
        return;
    const UInt32 zero = 0;
    // The status is not looked at, so a unit that refuses this property is used all the same.
    mUnit.SetProperty(kPropStartAtZero, kAudioUnitScope_Global, 0, &zero, 4);
    AQMEThrowIfError(mUnit.SetInputFormatAndCallback(0, RenderCallback, this, nullptr), "AQMEIO_AU::AQMEIO_AU");
}

AQMEIO_AU::~AQMEIO_AU() { mUnit.Close(); }

void AQMEIO_AU::Warn(const char* operation)
{
    if (LogLevelEnabled(kLogLevelWarning, 0))
        LogFormatted(kLogLevelWarning, 0, 0, __FILE__, __LINE__, "NotImpl", "%s: called but not implemented", operation);
}

SInt32 AQMEIO_AU::GetCurrentIOBufferFrameSize()
{
    Warn("AQMEIO_AU::GetCurrentIOBufferFrameSize");
    return 0;
}

bool AQMEIO_AU::IsRunning()
{
    UInt32 running = 0, size = 4;
    AQMEThrowIfError(mUnit.GetProperty(kAudioOutputUnitProperty_IsRunning, kAudioUnitScope_Global, 0, &running, &size),
                     "AQMEIO_AU::IsRunning");
    return running != 0;
}

UInt32 AQMEIO_AU::GetNumberChannels(bool input)
{
    // The status of the query is not passed on. The format starts zeroed, so a query that fills in
    // nothing gives 0 channels.
    AudioStreamBasicDescription format{};
    if (input)
        mUnit.GetStreamFormat(kAudioUnitScope_Input, 1, format);
    else
        mUnit.GetStreamFormat(kAudioUnitScope_Output, 0, format);
    return format.mChannelsPerFrame;
}

// Usages below 64 are output streams, the others input streams. The format comes from the device's
// side of the unit: output scope of element 0 for playback, input scope of element 1 for capture.
// SetIOFormat uses the opposite scopes, as it sets the side that the client's data passes through.
OSStatus AQMEIO_AU::GetIOFormat(UInt32 usage, AudioStreamBasicDescription& format, OvAudioChannelLayout&,
                                UInt32& formatTag)
{
    formatTag = 0;
    if (usage < 64)
        return mUnit.GetStreamFormat(kAudioUnitScope_Output, 0, format);
    return mUnit.GetStreamFormat(kAudioUnitScope_Input, 1, format);
}

OSStatus AQMEIO_AU::GetCurrentTime(AudioTimeStamp&)
{
    Warn("AQMEIO_AU::GetCurrentTime");
    return kTvxMethodNotFoundErr;
}

OSStatus AQMEIO_AU::GetNearestStartTime(AudioTimeStamp&, UInt32)
{
    Warn("AQMEIO_AU::GetNearestStartTime");
    return kTvxMethodNotFoundErr;
}

SInt32 AQMEIO_AU::GetMaxIOBufferFrameSize()
{
    Warn("AQMEIO_AU::GetMaxIOBufferFrameSize");
    return 4096;
}

OSStatus AQMEIO_AU::SetIOFormat(UInt32 usage, const AudioStreamBasicDescription& format)
{
    if (usage < 64)
        return mUnit.SetStreamFormat(kAudioUnitScope_Input, 0, format);
    return mUnit.SetStreamFormat(kAudioUnitScope_Output, 1, format);
}

OSStatus AQMEIO_AU::SetIOClient(AQMEIO_IOClient* client, UInt32 usage)
{
    // One client slot serves all output usages, and a new client replaces the one before it. The
    // slot is atomic because the render callback loads it without a lock.
    if (usage >= 64)
        return kTvxGenericErr;
    mIOClient.store(client);
    return 0;
}

void AQMEIO_AU::ClearIOClient(AQMEIO_IOClient* client, bool)
{
    AQMEIO_IOClient* expected = client;
    // Clears the slot only if it still holds this client, so a late call from a client already
    // replaced doesn't disconnect its successor.
    mIOClient.compare_exchange_strong(expected, nullptr);
}

void AQMEIO_AU::Print(FILE* stream)
{
    std::fprintf(stream, "AQMEIO_AU @ %p: ", static_cast<void*>(this));
    mUnit.PrintDescription(stream);
    mUnit.PrintFormatLine(stream, kAudioUnitScope_Input, 0, "", "input ");
    mUnit.PrintFormatLine(stream, kAudioUnitScope_Output, 0, "", "output");
}

OSStatus AQMEIO_AU::StartIO() { return AudioOutputUnitStart(mUnit.AU()); }
OSStatus AQMEIO_AU::StopIO() { return AudioOutputUnitStop(mUnit.AU()); }

// Called by the output unit for each buffer. It answers 0 on every path, so a missing client or a
// suspended device reaches the unit as silence rather than as an error. The client is loaded once
// per cycle, so a change made by a control thread takes effect from the next cycle.
OSStatus AQMEIO_AU::RenderCallback(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp* timeStamp, UInt32,
                                   UInt32 frames, AudioBufferList* data)
{
    auto* self = static_cast<AQMEIO_AU*>(refCon);
    // A cycle that renders nothing (the device being reconfigured, no
    // stream client) plays silence: a buffer list left as it was would play
    // again whatever the output unit last had in it.
    auto silence = [data] {
        if (data != nullptr)
            for (UInt32 i = 0; i < data->mNumberBuffers; ++i)
                if (data->mBuffers[i].mData != nullptr)
                    std::memset(data->mBuffers[i].mData, 0, data->mBuffers[i].mDataByteSize);
    };
    if (self->mIODisabled.load()) {
        silence();
        return 0;
    }
    // The count has to go up before the suspend count is read; NotifyDeviceChanged does the
    // reverse, and so one of the two always notices the other. Every return after this point must
    // lower the count again, or the next device change would wait for ever.
    self->mInIOCount.fetch_add(1);
    if (self->mSuspendCount.load() != 0) {
        silence();
        self->mInIOCount.fetch_sub(1);
        return 0;
    }
    self->mIOCycleCount.fetch_add(1);
    AQMEIO_IOClient* client = self->mIOClient.load();
    if (data != nullptr && client != nullptr) {
        try {
            AudioTimeStamp sanitized{};
            // Only the output side is used here, so the time line is checked against the output
            // stamps alone.
            self->mSanitizer.IOCycle(self->mAlwaysRederive, nullptr, timeStamp, frames, nullptr, &sanitized);
            const UInt32 r = client->IO_PerformOutput(frames, data, &sanitized);
            // With bit 0 clear the client wrote no audio, and what is in the buffers is not to be
            // played.
            if ((r & 1) == 0)
                silence();
        } catch (...) {
            self->mInIOCount.fetch_sub(1);
            return 0;
        }
    } else {
        silence();
    }
    // Comes after the client has been served, so a woken waiter knows that a whole cycle has
    // passed. A cycle without a client signals too, while a suspended one does not.
    self->SignalWaiters();
    self->mInIOCount.fetch_sub(1);
    return 0;
}

// ---- Windows devices ----

AQMEIO_Win32::AQMEIO_Win32(PlStringRef deviceUID, const OvComponent& component, OSStatus& outStatus)
    : AQMEIO_AU(deviceUID, component, false, outStatus)
{
    // The time line's projection expects the device's output rate.
    if (outStatus == 0)
        mSanitizer.mSampleRate = GetDeviceSampleRate();
}

Float64 AQMEIO_Win32::GetDeviceSampleRate() { return AQMEIO_Base::GetDeviceSampleRate(); }

SInt32 AQMEIO_Win32::GetCurrentIOBufferFrameSize()
{
    // A failed query gives 0, which WaitForIOCycle takes as an unknown buffer duration.
    UInt32 frames = 0, size = 4;
    if (mUnit.GetProperty(kAUOutputProperty_BufferFrames, kAudioUnitScope_Global, 0, &frames, &size) != 0)
        return 0;
    return static_cast<SInt32>(frames);
}

OSStatus AQMEIO_Win32::GetCurrentTime(AudioTimeStamp& out)
{
    UInt32 size = sizeof(out);
    return mUnit.GetProperty(kAUOutputProperty_CurrentTime, kAudioUnitScope_Global, 0, &out, &size);
}

OSStatus AQMEIO_Win32::TranslateTime(const AudioTimeStamp& in, AudioTimeStamp& out)
{
    // The property is read, but the record passed as its value carries both pointers: the unit
    // takes the input stamp from the first and writes its answer through the second.
    OvDeviceTimeRequest request{&in, sizeof(AudioTimeStamp), &out, sizeof(AudioTimeStamp)};
    UInt32 size = sizeof(request);
    return mUnit.GetProperty(kAUOutputProperty_TranslateTime, kAudioUnitScope_Global, 0, &request, &size);
}

OSStatus AQMEIO_Win32::GetNearestStartTime(AudioTimeStamp& ioTime, UInt32)
{
    // The input is copied first because ioTime is also the destination, and the unit would
    // otherwise read and write the same stamp.
    const AudioTimeStamp in = ioTime;
    OvDeviceTimeRequest request{&in, sizeof(AudioTimeStamp), &ioTime, sizeof(AudioTimeStamp)};
    UInt32 size = sizeof(request);
    return mUnit.GetProperty(kAUOutputProperty_CopyTimeStamp, kAudioUnitScope_Global, 0, &request, &size);
}

SInt32 AQMEIO_Win32::GetMaxIOBufferFrameSize()
{
    AudioValueRange range{};
    UInt32 size = sizeof(range);
    if (mUnit.GetProperty(kPropBufferFrameRange, kAudioUnitScope_Global, 0, &range, &size) != 0)
        return 4096;
    return static_cast<SInt32>(range.mMaximum);
}

// Adds up, in frames, what lies between rendering a sample and hearing it: a safety offset of 128,
// a latency of 256 and a buffer of 480 make 864. A failed query of the first two throws, whereas
// an unknown buffer size counts as 0.
UInt32 AQMEIO_Win32::GetOutputLatencySamples()
{
    const UInt32 buffer = static_cast<UInt32>(GetCurrentIOBufferFrameSize());
    UInt32 safety = 0, latency = 0, size = 4;
    AQMEThrowIfError(mUnit.GetProperty(kAUOutputProperty_SafetyOffset, kAudioUnitScope_Output, 0, &safety, &size),
                     "AQMEIO_Win32::GetOutputLatencySamples");
    // GetProperty takes the size by reference and may change it, so it is set again for the second
    // query.
    size = 4;
    AQMEThrowIfError(mUnit.GetProperty(kAUOutputProperty_Latency, kAudioUnitScope_Output, 0, &latency, &size),
                     "AQMEIO_Win32::GetOutputLatencySamples");
    return safety + latency + buffer;
}

// ---- captured input ----

AudioBufferList* AQMECapturedInputList::Make(UInt8* frames, UInt32 frameCount, UInt32 bytesPerFrame, UInt32 channels,
                                             bool split)
{
    // A mono period has nothing to split and takes the path without a copy; its list points
    // straight at the caller's frames, which must stay in place while the list is used.
    split = split && channels > 1;
    const UInt32 buffers = split ? channels : 1;
    mListBytes.resize(AudioBufferListRecordSize(buffers));
    auto* list = reinterpret_cast<AudioBufferList*>(mListBytes.data());
    list->mNumberBuffers = buffers;
    const size_t bytes = size_t(frameCount) * bytesPerFrame;
    if (!split) {
        list->mBuffers[0] = AudioBuffer{channels, UInt32(bytes), frames};
        return list;
    }
    // Expects frames without padding, so that the frame size divides evenly by the channels. With
    // 480 stereo frames of 4 bytes the width is 2, mSplit holds 1920 bytes, channel 0 starts at
    // byte 0 and channel 1 at byte 960.
    const UInt32 width = bytesPerFrame / channels;
    mSplit.resize(bytes);
    for (UInt32 c = 0; c < channels; ++c) {
        UInt8* to = mSplit.data() + size_t(c) * frameCount * width;
        for (UInt32 i = 0; i < frameCount; ++i)
            std::memcpy(to + size_t(i) * width, frames + size_t(i) * bytesPerFrame + size_t(c) * width, width);
        list->mBuffers[c] = AudioBuffer{1, frameCount * width, to};
    }
    return list;
}

#ifndef _WIN32
// ---- the default device's capture (Linux) ----

namespace {

// A wave format of interleaved PCM or float samples as a stream description
// (empty when the record is too short or not such a format).
AudioStreamBasicDescription WaveToDescription(const std::vector<UInt8>& wave)
{
    AudioStreamBasicDescription f{};
    // 18 bytes are a WAVEFORMATEX including its cbSize field; a shorter record can't be read as
    // one.
    if (wave.size() < 18)
        return f;
    const auto* w = reinterpret_cast<const WAVEFORMATEX*>(wave.data());
    WORD tag = w->wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE) {
        if (wave.size() < sizeof(WAVEFORMATEXTENSIBLE))
            return f;
        // An extensible format names its sample type in the sub-format GUID, whose first field
        // carries the plain format tag for PCM and float.
        tag = static_cast<WORD>(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wave.data())->SubFormat.Data1);
    }
    if ((tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) || w->nChannels == 0 || w->nBlockAlign == 0 ||
        w->nSamplesPerSec == 0)
        return f;
    f.mSampleRate = w->nSamplesPerSec;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = (tag == WAVE_FORMAT_IEEE_FLOAT ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                     kAudioFormatFlagIsPacked;
    f.mBytesPerPacket = f.mBytesPerFrame = w->nBlockAlign;
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = w->nChannels;
    f.mBitsPerChannel = w->wBitsPerSample;
    return f;
}

} // namespace

AQMEIO_Win32Capture::AQMEIO_Win32Capture(PlStringRef deviceUID, const OvComponent& component,
                                         const std::vector<UInt8>& captureFormat, OSStatus& outStatus)
    : AQMEIO_Win32(deviceUID, component, outStatus), mDeviceFormat(WaveToDescription(captureFormat))
{
}

// The thread has to be joined before the members it uses go away; destroying a std::thread that is
// still joinable would also end the program.
AQMEIO_Win32Capture::~AQMEIO_Win32Capture() { StopCapture(); }

bool AQMEIO_Win32Capture::SupportsStreamUsage(UInt32 usage)
{
    // A format that couldn't be understood has 0 channels, and the device then offers no input
    // stream.
    return (usage == 65 && mDeviceFormat.mChannelsPerFrame != 0) || AQMEIO_Win32::SupportsStreamUsage(usage);
}

OSStatus AQMEIO_Win32Capture::GetIOFormat(UInt32 usage, AudioStreamBasicDescription& format,
                                          OvAudioChannelLayout& layout, UInt32& formatTag)
{
    if (usage < 64)
        return AQMEIO_Win32::GetIOFormat(usage, format, layout, formatTag);
    formatTag = 0;
    format = mDeviceFormat;
    return 0;
}

OSStatus AQMEIO_Win32Capture::SetIOFormat(UInt32 usage, const AudioStreamBasicDescription& format)
{
    if (usage < 64)
        return AQMEIO_Win32::SetIOFormat(usage, format);
    // The captured samples stay in the device's format; the input stream
    // asks only whether its channels come interleaved or one per buffer.
    mSplitInput.store((format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 &&
                      mDeviceFormat.mChannelsPerFrame > 1);
    return 0;
}

OSStatus AQMEIO_Win32Capture::SetIOClient(AQMEIO_IOClient* client, UInt32 usage)
{
    if (usage < 64)
        return AQMEIO_Win32::SetIOClient(client, usage);
    if (usage != 65 || mDeviceFormat.mChannelsPerFrame == 0)
        return kTvxGenericErr;
    mInputClient.store(client);
    return 0;
}

void AQMEIO_Win32Capture::ClearIOClient(AQMEIO_IOClient* client, bool input)
{
    if (!input)
        return AQMEIO_Win32::ClearIOClient(client, input);
    AQMEIO_IOClient* expected = client;
    mInputClient.compare_exchange_strong(expected, nullptr);
}

OSStatus AQMEIO_Win32Capture::AddRunningIOClient(AQMEIO_IOClient* client)
{
    // Only the client set for input takes the capture path; output clients, and a null one, go
    // through the base and start the output unit.
    if (client == nullptr || client != mInputClient.load())
        return AQMEIO_Win32::AddRunningIOClient(client);
    {
        std::lock_guard<std::mutex> lock(mCaptureLock);
        // A capture that already runs is kept, so adding the client again opens no second one.
        // When opening fails, the client isn't entered as running.
        if (!mCaptureThread.joinable()) {
            std::unique_ptr<SimRealTimeCapture> capture = SimOpenRealTimeCapture();
            if (!capture)
                return kAQMEErr_CannotStart;
            mCaptureStop.store(false);
            mCaptureClient = client;
            // Set before the thread starts, as DeliverInput adds each period's offset to it to get
            // the host time.
            mHostOrigin = HostTimeBase::GetTheCurrentTime();
            mCaptureThread = std::thread(&AQMEIO_Win32Capture::CaptureLoop, this, std::move(capture));
        }
    }
    mRunningClients.insert(client);
    mRunningCount = static_cast<UInt32>(mRunningClients.size());
    return 0;
}

void AQMEIO_Win32Capture::RemoveRunningIOClient(AQMEIO_IOClient* client)
{
    bool capturing = false;
    {
        std::lock_guard<std::mutex> lock(mCaptureLock);
        capturing = client != nullptr && client == mCaptureClient;
    }
    // Done after the lock above has been released, because StopCapture takes the same lock and
    // std::mutex can't be locked twice by one thread.
    if (capturing)
        StopCapture();
    AQMEIO_Win32::RemoveRunningIOClient(client);
}

void AQMEIO_Win32Capture::StopCapture()
{
    // The lock is held across the join, which works because the capture thread never takes it. The
    // call must not come from the input client's own callback: that runs on the capture thread,
    // which can't join itself.
    std::lock_guard<std::mutex> lock(mCaptureLock);
    mCaptureStop.store(true);
    // The capture thread sees the stop after at most one period.
    if (mCaptureThread.joinable())
        mCaptureThread.join();
    mCaptureClient = nullptr;
}

void AQMEIO_Win32Capture::CaptureLoop(std::unique_ptr<SimRealTimeCapture> capture)
{
    pthread_setname_np(pthread_self(), "AQMECapture");
    // A hundredth of a second, rounded down: 480 frames at 48000 Hz, 110 at 11025 Hz. At least one
    // frame is read, so the loop moves on at very low rates too.
    const UInt32 frames = std::max<UInt32>(1, static_cast<UInt32>(mDeviceFormat.mSampleRate / 100.0));
    mRaw.resize(size_t(frames) * mDeviceFormat.mBytesPerFrame);
    while (!mCaptureStop.load()) {
        const UInt64 first = capture->Read(mRaw.data(), frames);
        // Read may have waited while the stop was requested; the period is then dropped instead of
        // being handed to a client that is being removed.
        if (mCaptureStop.load())
            break;
        DeliverInput(frames, first);
    }
}

void AQMEIO_Win32Capture::DeliverInput(UInt32 frames, UInt64 firstFrame)
{
    // As the render callback: nothing is delivered while the device is
    // being reconfigured.
    if (mIODisabled.load())
        return;
    mInIOCount.fetch_add(1);
    if (mSuspendCount.load() != 0) {
        mInIOCount.fetch_sub(1);
        return;
    }
    AudioTimeStamp t{};
    t.mSampleTime = Float64(firstFrame);
    // The host time follows from the frame position instead of being read from the clock, so the
    // stamps don't jitter with the thread. With 10,000,000 ticks a second at 48000 Hz, frame 480
    // lies 100,000 ticks after the origin.
    t.mHostTime = mHostOrigin + UInt64(Float64(firstFrame) * HostTimeBase::GetFrequency() / mDeviceFormat.mSampleRate);
    t.mRateScalar = 1.0;
    t.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid;
    AudioBufferList* list = mList.Make(mRaw.data(), frames, mDeviceFormat.mBytesPerFrame,
                                       mDeviceFormat.mChannelsPerFrame, mSplitInput.load());
    mIOCycleCount.fetch_add(1);
    if (AQMEIO_IOClient* client = mInputClient.load()) {
        try {
            // An exception is swallowed so that it neither ends the program from the thread
            // function nor skips lowering mInIOCount below.
            client->IO_PerformInput(frames, list, &t);
        } catch (...) {
        }
    }
    mInIOCount.fetch_sub(1);
}
#endif

// ---- offline ----

AQMEIO_Offline::AQMEIO_Offline(const OvComponent& component, const AudioStreamBasicDescription& renderFormat,
                               OSStatus& outStatus)
    : AQMEIO_AU(OfflineUID(), component, true, outStatus), mRenderFormat(renderFormat)
{
    HostTimeBase::Initialize();
    // The origin lies 100 s of ticks above zero, which leaves room for the host times of negative
    // sample times.
    mOrigin = static_cast<UInt64>(HostTimeBase::GetFrequency() * 100.0);
    mSanitizer.mSampleRate = renderFormat.mSampleRate;
    if (outStatus != 0)
        return;
    AQMEThrowIfError(mUnit.SetStreamFormat(kAudioUnitScope_Output, 0, renderFormat), "AQMEIO_Offline::AQMEIO_Offline");
}

void AQMEIO_Offline::CompleteTime(AudioTimeStamp& stamp) const
{
    const UInt32 f = stamp.mFlags;
    // Nothing to do when all three parts are valid, and nothing possible when neither a sample
    // time nor a host time is there to project from.
    if ((f & 7) == 7 || (f & 3) == 0)
        return;
    if ((f & 4) == 0) {
        stamp.mRateScalar = 1.0;
        stamp.mFlags |= 4;
    }
    const Float64 ticks = HostTimeBase::GetFrequency();
    const Float64 rate = stamp.mRateScalar;
    // A sample time before the origin (a mixer reset to a negative time) is
    // a host time before it: the offset goes signed, held within 64 bits,
    // and wraps as host times do.
    if ((f & 2) == 0)
        stamp.mHostTime = mOrigin + static_cast<UInt64>(SaturatingCast<SInt64>(
                                        stamp.mSampleTime * (ticks * rate / mRenderFormat.mSampleRate)));
    // The inverse of the projection above: the difference is taken as signed so that a host time
    // before the origin gives a negative sample time, and it is rounded to a whole frame.
    if ((f & 1) == 0)
        stamp.mSampleTime = std::round(static_cast<Float64>(static_cast<SInt64>(stamp.mHostTime - mOrigin)) *
                                       mRenderFormat.mSampleRate / (ticks * rate));
    stamp.mFlags |= 3;
}

OSStatus AQMEIO_Offline::TranslateTime(const AudioTimeStamp& in, AudioTimeStamp& out)
{
    out = in;
    CompleteTime(out);
    return 0;
}

// Renders one slice on the caller's thread. The caller supplies the sample time and has to advance
// it by the frames rendered; the host time is derived from it, not from the real clock. The unit
// pulls its input through the callback installed by the AQMEIO_AU constructor.
OSStatus AQMEIO_Offline::Render(UInt32 frames, Float64 sampleTime, AudioBufferList* data)
{
    AudioTimeStamp stamp{};
    stamp.mSampleTime = sampleTime;
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    CompleteTime(stamp);
    mIOCycleCount.fetch_add(1);
    AudioUnitRenderActionFlags flags = 0;
    return mUnit.Render(&flags, &stamp, 0, frames, data);
}

// ---- the output-unit manager ----

AQMEIOManager& AQMEIOManager::Instance()
{
    // Allocated once and not deleted, so units can still be released while static objects are
    // being destroyed at exit.
    static AQMEIOManager* sManager = new AQMEIOManager;
    return *sManager;
}

// Version 6.0 is told apart by architecture: with 9 it gets DirectSound, otherwise WASAPI. Version
// 6.1 gets WASAPI on either, and 5.1 DirectSound. All zeros, as left by a failed version query,
// also end at DirectSound.
OSType AQMEIOManager::ChooseOutputSubtype(UInt32 platformId, UInt32 major, UInt32 minor, UInt16 architecture)
{
    const OSType wasapi = TVX_FOURCC('a', 'h', 'l', 'w');
    const OSType directSound = TVX_FOURCC('a', 'h', 'a', 'l');
    if (platformId != 2 || major < 6)
        return directSound;
    if (major == 6 && minor == 0 && architecture == 9)
        return directSound;
    return wasapi;
}

// Makes a unit for the device and enters it with a use count of 1; the caller gives it back with
// _ReleaseIOUnit. The answer is null when there is no device UID or the unit can't be made. The
// manager's lock is held throughout, so units are made one at a time.
AQMEIO_Win32* AQMEIOManager::_FindIOUnit(PlStringRef deviceUID)
{
    char text[16];
    if (deviceUID == nullptr) {
        if (LogLevelEnabled(kLogLevelError, 0))
            LogFormatted(kLogLevelError, 0, 0, __FILE__, __LINE__, "AQMEIOManager::_FindIOUnit", "error %s",
                         AQMEStatusText(TVX_FOURCC('N', 'o', 'H', 'W'), text));
        return nullptr;
    }
    AQMEIOManager& m = Instance();
    OvMutexLocker lock(m.mLock);
    if (m.mFactory != nullptr) {
        AQMEIO_Win32* unit = m.mFactory(deviceUID);
        // A unit from the factory is entered like any other, so it must come from new:
        // _ReleaseIOUnit deletes it.
        if (unit != nullptr)
            m.mUnits.push_back({unit, 1});
        return unit;
    }
    struct Platform {
        UInt32 mPlatformId = 0, mMajor = 0, mMinor = 0;
        UInt16 mArchitecture = 0;
    };
    static const Platform sPlatform = [] {
        Platform p;
        OSVERSIONINFOEXA info{};
        // GetVersionExA reads the size before it fills the record, and fails if it doesn't match a
        // known layout.
        info.dwOSVersionInfoSize = 156;
        if (GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&info))) {
            p.mPlatformId = info.dwPlatformId;
            p.mMajor = info.dwMajorVersion;
            p.mMinor = info.dwMinorVersion;
        }
        SYSTEM_INFO system{};
        typedef void(WINAPI * NativeInfoProc)(LPSYSTEM_INFO);
        HMODULE kernel = GetModuleHandleA("kernel32.dll");
        // Looked up at run time, with GetSystemInfo as the fallback where the function doesn't
        // exist. The native call matters for a 32-bit process on 64-bit Windows, where
        // GetSystemInfo reports the emulated processor.
        FARPROC proc = kernel != nullptr ? GetProcAddress(kernel, "GetNativeSystemInfo") : nullptr;
        if (proc != nullptr)
            reinterpret_cast<NativeInfoProc>(reinterpret_cast<void (*)()>(proc))(&system);
        else
            GetSystemInfo(&system);
        p.mArchitecture = system.wProcessorArchitecture;
        return p;
    }();
    const OSType subtype = ChooseOutputSubtype(sPlatform.mPlatformId, sPlatform.mMajor, sPlatform.mMinor,
                                               sPlatform.mArchitecture);
    OvComponent component(TVX_FOURCC('a', 'u', 'o', 'u'), subtype, TVX_FOURCC('n', 'r', 'l', 'o'));
    OSStatus status = 0;
    AQMEIO_Win32* unit = nullptr;
    try {
#ifndef _WIN32
        // The device as a program uses it records too.
        const std::vector<UInt8> capture = SimRealTimeCaptureFormat();
        if (!capture.empty())
            unit = new AQMEIO_Win32Capture(deviceUID, component, capture, status);
        else
#endif
            unit = new AQMEIO_Win32(deviceUID, component, status);
    } catch (const OvException& e) {
        // Construction fails in two ways: an exception leaves unit null with its status taken
        // here, while a failed open returns an object with status set. The test below covers both,
        // and deleting null is harmless.
        status = e.Status();
    }
    if (unit != nullptr && status == 0) {
        m.mUnits.push_back({unit, 1});
        OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "UID %p, new IOUnit %p", static_cast<const void*>(deviceUID),
               static_cast<void*>(unit));
        return unit;
    }
    delete unit;
    OV_LOG(kLogLevelError, 0, "error %s", AQMEStatusText(status, text));
    return nullptr;
}

void AQMEIOManager::SetIOUnitFactoryForTesting(IOUnitFactory factory)
{
    AQMEIOManager& m = Instance();
    OvMutexLocker lock(m.mLock);
    m.mFactory = factory;
}

// Lowers the use count and deletes the unit when it reaches 0, after which the caller's pointer is
// dead. A unit that isn't in the list is ignored and not deleted.
void AQMEIOManager::_ReleaseIOUnit(AQMEIO_Win32* unit)
{
    AQMEIOManager& m = Instance();
    OvMutexLocker lock(m.mLock);
    for (auto it = m.mUnits.begin(); it != m.mUnits.end(); ++it) {
        if (it->mUnit != unit)
            continue;
        OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "IOUnit %p new refcount %d", static_cast<void*>(unit),
               int(it->mUseCount) - 1);
        if (--it->mUseCount == 0) {
            // Erasing invalidates the iterator, so the loop has to be left right after this, as
            // the return below does.
            m.mUnits.erase(it);
            delete unit;
        }
        return;
    }
}
