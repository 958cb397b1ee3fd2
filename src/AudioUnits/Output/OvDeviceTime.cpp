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

OvDeviceEngineCore::OvDeviceEngineCore(void* (*entry)(void*), void* engine, const char* name)
    : mThread(new OvPThread(entry, engine, 15, false, false, name))
{
}

OvDeviceEngineCore::~OvDeviceEngineCore()
{
    // A stopped engine's thread signals its end just before it returns from
    // its procedure; its thread record must outlive that return.
    if (mThread != nullptr && !mRunning)
        while (mThread->IsRunning())
            Sleep(1);
}

void OvDeviceEngineCore::CreateLocks()
{
    if (mMutex != nullptr)
        return;
    mMutex = CreateMutexA(nullptr, FALSE, nullptr);
    mStopRequest = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    mStopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

void OvDeviceEngineCore::CloseLocks()
{
    // A stopped engine's thread still releases the engine mutex after it
    // signals that it stopped: it has to have returned before the locks go.
    if (mThread != nullptr && !mRunning && !OnEngineThread())
        while (mThread->IsRunning())
            Sleep(1);
    for (HANDLE* h : {&mMutex, &mStopRequest, &mStopped}) {
        if (*h != nullptr) {
            CloseHandle(*h);
            *h = nullptr;
        }
    }
}

void OvDeviceEngineCore::LockEngine()
{
    if (WaitForSingleObject(mMutex, INFINITE) == WAIT_FAILED)
        throw OvException(1);
}

bool OvDeviceEngineCore::OnEngineThread() const
{
    return mThread->GetThreadID() == GetCurrentThreadId();
}

void OvDeviceEngineCore::CurrentTime(AudioTimeStamp& out)
{
    if (!mRunning)
        throw OvException(1);
    mTimeLine.Current(out);
}

void OvDeviceEngineCore::TranslateTime(const AudioTimeStamp& in, AudioTimeStamp& out)
{
    if (!mRunning)
        throw OvException(1);
    mTimeLine.Translate(in, out);
}

void OvDeviceEngineCore::CopyTimeStamp(const AudioTimeStamp& in, AudioTimeStamp& out)
{
    if (!mRunning)
        throw OvException(1);
    out = in;
}

bool OvDeviceEngineCore::SetRunning(bool on)
{
    if (mMutex == nullptr)
        return false;
    LockEngine();
    const bool was = mRunning;
    if (on && !was) {
        mRunning = true;
        ResetEvent(mStopRequest);
        ResetEvent(mStopped);
        // A thread that signalled its end may still be returning.
        while (mThread->IsRunning())
            Sleep(1);
        try {
            mThread->Start();
        } catch (...) {
            mRunning = false;
            ReleaseMutex(mMutex);
            throw;
        }
        ReleaseMutex(mMutex);
    } else if (!on && was) {
        mRunning = false;
        if (OnEngineThread()) {
            ReleaseMutex(mMutex);
        } else {
            SetEvent(mStopRequest);
            ReleaseMutex(mMutex);
            WaitForSingleObject(mStopped, INFINITE);
            ResetEvent(mStopped);
        }
    } else {
        ReleaseMutex(mMutex);
    }
    return was;
}
