// What the device engines share: the time line (the last rendered period's
// time stamp against the host clock) and the property records that ask for
// it, and the engine thread with its mutex, stop request and stopped event.
#pragma once

#include <Tonivex/AudioUnit.h>

#include "Utility/OvException.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

// The time line of a device engine: the time stamp of the last period
// handed to the client and the stream rate, written by the engine's thread
// and read by callers asking for the time, under a lock of their own (the
// engine mutex is held across whole periods).
class OvDeviceTimeLine {
public:
    // A new run at the rate: sample time 0 at the current host time.
    void Restart(Float64 rate);
    void Rendered(const AudioTimeStamp& timeStamp);
    // Sample time now, from the last time stamp and the rate; flags 7.
    void Current(AudioTimeStamp& out) const;
    // Fills what out's flags ask for from in (which holds a sample or host
    // time; else OvException 1).
    void Translate(const AudioTimeStamp& in, AudioTimeStamp& out) const;

private:
    mutable std::mutex mMutex;
    AudioTimeStamp mLast{};
    Float64 mRate = 0;
};

class OvPThread;

// The thread of a device engine and what starts and stops it. The engine
// mutex guards the engine's state; the thread holds it except while it
// waits.
class OvDeviceEngineCore {
public:
    OvDeviceEngineCore(const OvDeviceEngineCore&) = delete;
    OvDeviceEngineCore& operator=(const OvDeviceEngineCore&) = delete;

    // Under the engine mutex: on, reset both events and start the thread
    // (once a previous run has returned); off, from the thread itself only
    // the flag changes, else signal the stop request, release the mutex and
    // wait for the stopped event. Answers the old running flag (false before
    // the locks exist).
    bool SetRunning(bool on);
    bool IsRunning() const { return mRunning; }
    bool IsStarted() const { return mStarted; }
    // The engine's times; each requires it to run (else OvException 1).
    void CurrentTime(AudioTimeStamp& out);
    void TranslateTime(const AudioTimeStamp& in, AudioTimeStamp& out);
    void CopyTimeStamp(const AudioTimeStamp& in, AudioTimeStamp& out);

protected:
    // The thread (priority 15, not fixed, not self-deleting) runs
    // entry(engine) once started.
    OvDeviceEngineCore(void* (*entry)(void*), void* engine, const char* name);
    ~OvDeviceEngineCore();
    // The mutex (unowned) and the two manual-reset events, when missing.
    void CreateLocks();
    void CloseLocks();
    // Failure throws OvException 1.
    void LockEngine();
    bool OnEngineThread() const;

    std::unique_ptr<OvPThread> mThread;
    HANDLE mMutex = nullptr;
    HANDLE mStopRequest = nullptr;
    HANDLE mStopped = nullptr;
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mStarted{false};
    OvDeviceTimeLine mTimeLine;
};

// Runs a change of the device format with the engine's thread stopped, so
// that the unit takes the new format while nothing renders; a running
// engine runs again afterwards.
template <typename Engine, typename Change>
void OvDeviceEngineWhileStopped(Engine& engine, Change&& change)
{
    const bool wasRunning = engine.SetRunning(false);
    try {
        change();
    } catch (...) {
        if (wasRunning)
            engine.SetRunning(true);
        throw;
    }
    if (wasRunning)
        engine.SetRunning(true);
}

// The value of 'ttim' and 'ntim': an input time stamp, an output one, with
// their sizes.
struct OvDeviceTimeRequest {
    const AudioTimeStamp* mInput;
    UInt32 mInputSize;
    AudioTimeStamp* mOutput;
    UInt32 mOutputSize;
};

enum : AudioUnitPropertyID {
    kAUOutputProperty_CurrentMicroseconds = 2999,
    kAUOutputProperty_CurrentTime = TVX_FOURCC('c', 't', 'i', 'm'),
    kAUOutputProperty_TranslateTime = TVX_FOURCC('t', 't', 'i', 'm'),
    kAUOutputProperty_CopyTimeStamp = TVX_FOURCC('n', 't', 'i', 'm'),
};

// The output rate 2999 converts with, read only for that property.
template <typename Element>
Float64 MicrosecondsRate(AudioUnitPropertyID id, const Element* output)
{
    return id == kAUOutputProperty_CurrentMicroseconds && output != nullptr ? output->GetStreamFormat().mSampleRate
                                                                             : 0.0;
}

// Answers the four time properties from an engine (IsRunning, CurrentTime,
// TranslateTime, CopyTimeStamp); -200 while it does not run.
template <typename Engine, typename Call>
OSStatus OvDeviceTimeProperty(Engine& engine, AudioUnitPropertyID id, void* data, Float64 outputRate, Call&& call)
{
    if (!engine.IsRunning())
        return -200;
    if (id == kAUOutputProperty_TranslateTime || id == kAUOutputProperty_CopyTimeStamp) {
        OvDeviceTimeRequest request;
        std::memcpy(&request, data, sizeof(request));
        if (request.mInput == nullptr || request.mOutput == nullptr || request.mInputSize < sizeof(AudioTimeStamp) ||
            request.mOutputSize < sizeof(AudioTimeStamp))
            return -10851;
        return call([&] {
            if (id == kAUOutputProperty_TranslateTime)
                engine.TranslateTime(*request.mInput, *request.mOutput);
            else
                engine.CopyTimeStamp(*request.mInput, *request.mOutput);
        });
    }
    AudioTimeStamp now{};
    const OSStatus status = call([&] { engine.CurrentTime(now); });
    if (status != 0)
        return status;
    if (id == kAUOutputProperty_CurrentTime) {
        std::memcpy(data, &now, sizeof(now));
    } else {
        const Float64 micros = outputRate > 0 ? now.mSampleTime / outputRate * 1000000.0 : 0.0;
        std::memcpy(data, &micros, 8);
    }
    return 0;
}
