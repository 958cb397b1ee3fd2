#include "AudioUnits/Output/OvDeviceTime.h"

#include "Utility/OvHostTime.h"
#include "Utility/OvPThread.h"

#include <windows.h>

#include <algorithm>
#include <cmath>

namespace {

double NanosSince(const AudioTimeStamp& last, UInt64 hostTime)
{
    return static_cast<double>(HostTimeBase::ConvertToNanos(hostTime)) -
           static_cast<double>(HostTimeBase::ConvertToNanos(last.mHostTime));
}

} // namespace

void OvDeviceTimeLine::Restart(Float64 rate)
{
    AudioTimeStamp start{};
    start.mHostTime = HostTimeBase::GetTheCurrentTime();
    std::lock_guard<std::mutex> lock(mMutex);
    mLast = start;
    mRate = rate;
}

void OvDeviceTimeLine::Rendered(const AudioTimeStamp& timeStamp)
{
    std::lock_guard<std::mutex> lock(mMutex);
    mLast = timeStamp;
}

void OvDeviceTimeLine::Current(AudioTimeStamp& out) const
{
    std::unique_lock<std::mutex> lock(mMutex);
    const AudioTimeStamp last = mLast;
    const Float64 rate = mRate;
    lock.unlock();
    const UInt64 now = HostTimeBase::GetTheCurrentTime();
    std::memset(&out, 0, sizeof(out));
    out.mSampleTime = std::floor(NanosSince(last, now) * rate / 1e9) + last.mSampleTime;
    out.mHostTime = now;
    out.mRateScalar = 1.0;
    out.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid;
}

void OvDeviceTimeLine::Translate(const AudioTimeStamp& in, AudioTimeStamp& out) const
{
    std::unique_lock<std::mutex> lock(mMutex);
    const AudioTimeStamp last = mLast;
    const Float64 rate = mRate;
    lock.unlock();
    if ((in.mFlags & (kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid)) == 0)
        throw OvException(1);
    if ((out.mFlags & kAudioTimeStampSampleTimeValid) != 0) {
        if ((in.mFlags & kAudioTimeStampSampleTimeValid) != 0)
            out.mSampleTime = in.mSampleTime;
        else
            out.mSampleTime = std::floor(NanosSince(last, in.mHostTime) * rate / 1e9) + last.mSampleTime;
    }
    if ((out.mFlags & kAudioTimeStampHostTimeValid) != 0) {
        if ((in.mFlags & kAudioTimeStampHostTimeValid) != 0) {
            out.mHostTime = in.mHostTime;
        } else if (rate > 0) {
            const double nanos = std::floor((in.mSampleTime - last.mSampleTime) / rate * 1e9);
            const double base = static_cast<double>(HostTimeBase::ConvertToNanos(last.mHostTime));
            out.mHostTime = HostTimeBase::ConvertFromNanos(static_cast<UInt64>(std::max(0.0, base + nanos)));
        } else {
            out.mHostTime = 0;
        }
    }
    out.mRateScalar = 1.0;
}

bool OvDeviceEngineSetRunning(void* mutex, void* stopRequest, void* stopped, OvPThread& thread,
                              std::atomic<bool>& running, bool on)
{
    if (WaitForSingleObject(mutex, INFINITE) == WAIT_FAILED)
        throw OvException(1);
    const bool was = running;
    if (on && !was) {
        running = true;
        ResetEvent(stopRequest);
        ResetEvent(stopped);
        // A thread that signalled its end may still be returning.
        while (thread.IsRunning())
            Sleep(1);
        try {
            thread.Start();
        } catch (...) {
            running = false;
            ReleaseMutex(mutex);
            throw;
        }
        ReleaseMutex(mutex);
    } else if (!on && was) {
        running = false;
        if (thread.GetThreadID() == GetCurrentThreadId()) {
            ReleaseMutex(mutex);
        } else {
            SetEvent(stopRequest);
            ReleaseMutex(mutex);
            WaitForSingleObject(stopped, INFINITE);
            ResetEvent(stopped);
        }
    } else {
        ReleaseMutex(mutex);
    }
    return was;
}
