// Device I/O: the object between a mix engine and the output unit that
// drives its device (or renders offline). It owns the unit, installs the
// render callback, starts and stops the unit with the streams' running
// clients, hands every render cycle to the output stream client with a
// sanitised time stamp and lets control threads wait for I/O cycles.
#pragma once

#include "AQME/AQIONode.h"
#include "AQME/XAudioUnit.h"

#include "Utility/OvAudioChannelLayout.h"
#include "Utility/OvMutex.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

// Told when the device changed.
class AQMEIO_NotificationClient {
public:
    virtual ~AQMEIO_NotificationClient() = default;
    virtual void IO_AdaptToDevice(UInt32 generation) = 0;
};

// Receives the render cycles of one stream.
class AQMEIO_IOClient {
public:
    virtual ~AQMEIO_IOClient() = default;
    virtual void IO_PerformInput(UInt32 frames, AudioBufferList* data, const AudioTimeStamp* timeStamp) = 0;
    // Bit 0 of the result: the buffers hold audio.
    virtual UInt32 IO_PerformOutput(UInt32 frames, AudioBufferList* data, const AudioTimeStamp* timeStamp) = 0;
};

// Keeps a device's time line continuous across cycles and notes jumps.
class TimestampSanitizer {
public:
    void Reset();
    void IOCycle(bool alwaysRederive, const AudioTimeStamp* input, const AudioTimeStamp* output, UInt32 frames,
                 AudioTimeStamp* inputResult, AudioTimeStamp* outputResult);

    Float64 mSampleRate = 0.0;
    Float64 mSampleTimeOffset = 0.0;
    bool mFirstTime = true;

private:
    struct Side {
        const char* mName;
        AudioTimeStamp mPrevious;
    };
    Side mInput{"input", {}};
    Side mOutput{"output", {}};
    UInt32 mPreviousFrames = 0;
};

// The buffer list of one captured period for an input stream client:
// interleaved frames of the device's format as they are, or split into one
// buffer per channel. The list and the split copy live here until the next
// period.
class AQMECapturedInputList {
public:
    AudioBufferList* Make(UInt8* frames, UInt32 frameCount, UInt32 bytesPerFrame, UInt32 channels, bool split);

private:
    std::vector<UInt8> mSplit, mListBytes;
};

class AQMEIO_Offline;

class AQMEIO_Base {
public:
    explicit AQMEIO_Base(PlStringRef deviceUID);
    virtual ~AQMEIO_Base();
    AQMEIO_Base(const AQMEIO_Base&) = delete;
    AQMEIO_Base& operator=(const AQMEIO_Base&) = delete;

    virtual Float64 GetDeviceSampleRate();
    virtual SInt32 GetCurrentIOBufferFrameSize() = 0;
    virtual void SetCurrentIOBufferFrameSize(SInt32 frames);
    virtual bool IsRunning() = 0;
    virtual UInt32 GetLatencySamples(bool output) = 0;
    virtual UInt32 GetNumberChannels(bool input) = 0;
    virtual OSStatus GetIOFormat(UInt32 usage, AudioStreamBasicDescription& format, OvAudioChannelLayout& layout,
                                 UInt32& formatTag) = 0;
    virtual OSStatus GetCurrentTime(AudioTimeStamp& out) = 0;
    virtual OSStatus TranslateTime(const AudioTimeStamp& in, AudioTimeStamp& out) = 0;
    virtual OSStatus GetNearestStartTime(AudioTimeStamp& ioTime, UInt32 flags) = 0;
    virtual SInt32 GetMaxIOBufferFrameSize() = 0;
    PlStringRef GetDeviceUID() const { return mDeviceUID; }
    virtual AQMEIO_Offline* AsOfflineIO() { return nullptr; }
    virtual XAudioUnit* GetXAudioUnit() = 0;
    void AddNotificationClient(AQMEIO_NotificationClient* client);
    void RemoveNotificationClient(AQMEIO_NotificationClient* client);
    virtual bool SupportsStreamUsage(UInt32 usage) { return (usage & 63) == 1; }
    virtual void GetStreamUsages(std::vector<UInt32>& out) { out.assign(1, 1u); }
    // The device channel each channel of a recording client takes (-1
    // none), for the client's channel-assignment record; empty when the
    // device gives no map.
    virtual void GetInputChannelMap(const UInt64* /*assignments*/, UInt32 /*clientChannels*/,
                                    std::vector<SInt32>& out)
    {
        out.clear();
    }
    virtual OSStatus SetIOFormat(UInt32 usage, const AudioStreamBasicDescription& format) = 0;
    virtual OSStatus SetIOClient(AQMEIO_IOClient* client, UInt32 usage) = 0;
    virtual void ClearIOClient(AQMEIO_IOClient* client, bool input) = 0;
    virtual OSStatus AddRunningIOClient(AQMEIO_IOClient* client);
    virtual void RemoveRunningIOClient(AQMEIO_IOClient* client);
    virtual bool WaitForIOCycle(UInt32 flags);
    virtual OSStatus RestartIO();
    UInt32 GetIOCycleCount() const { return mIOCycleCount.load(); }
    // Suspends rendering and tells every notification client that the
    // device changed.
    virtual void NotifyDeviceChanged();
    virtual void Print(FILE* stream) = 0;
    virtual OSStatus StartIO() = 0;
    virtual OSStatus StopIOWhenIdle() { return StopIO(); }
    virtual OSStatus StopIO() = 0;

    OSStatus StartIO_Sync();
    size_t RunningClientCount() const { return mRunningCount; }
    UInt32 Generation() const { return mGeneration.load(); }
    TimestampSanitizer& Sanitizer() { return mSanitizer; }
    void SetAlwaysRederiveTime(bool on) { mAlwaysRederive = on; }

    // The time-out of the first-cycle wait (15 s), shortened by tests.
    static void SetStartTimeoutForTesting(UInt64 nanoseconds);

protected:
    // The render thread's side of a cycle.
    void SignalWaiters();

    PlStringRef mDeviceUID;
    std::unordered_set<AQMEIO_IOClient*> mRunningClients;
    UInt32 mRunningCount = 0;
    Waiter mStateGuard{"AQMEIO.mStateGuard"};
    std::atomic<UInt32> mWaitingFlags{0};
    std::atomic<UInt32> mSignalledFlags{0};
    std::atomic<UInt32> mSuspendCount{0};
    std::atomic<UInt32> mInIOCount{0};
    std::atomic<bool> mIODisabled{false};
    bool mAlwaysRederive = false;
    std::atomic<UInt32> mIOCycleCount{0};
    std::atomic<UInt32> mGeneration{1000};
    TimestampSanitizer mSanitizer;
    std::vector<AQMEIO_NotificationClient*> mNotificationClients;
};

// The device I/O over an output unit.
class AQMEIO_AU : public AQMEIO_Base {
public:
    AQMEIO_AU(PlStringRef deviceUID, const OvComponent& component, bool offline, OSStatus& outStatus);
    ~AQMEIO_AU() override;

    SInt32 GetCurrentIOBufferFrameSize() override;
    bool IsRunning() override;
    UInt32 GetLatencySamples(bool) override { return 0; }
    UInt32 GetNumberChannels(bool input) override;
    OSStatus GetIOFormat(UInt32 usage, AudioStreamBasicDescription& format, OvAudioChannelLayout& layout,
                         UInt32& formatTag) override;
    OSStatus GetCurrentTime(AudioTimeStamp& out) override;
    OSStatus GetNearestStartTime(AudioTimeStamp& ioTime, UInt32 flags) override;
    SInt32 GetMaxIOBufferFrameSize() override;
    XAudioUnit* GetXAudioUnit() override { return &mUnit; }
    OSStatus SetIOFormat(UInt32 usage, const AudioStreamBasicDescription& format) override;
    OSStatus SetIOClient(AQMEIO_IOClient* client, UInt32 usage) override;
    void ClearIOClient(AQMEIO_IOClient* client, bool input) override;
    void Print(FILE* stream) override;
    OSStatus StartIO() override;
    OSStatus StopIO() override;

protected:
    static OSStatus RenderCallback(void* self, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* timeStamp,
                                   UInt32 bus, UInt32 frames, AudioBufferList* data);
    void Warn(const char* operation);

    XAudioUnit mUnit;
    bool mOffline;
    std::atomic<AQMEIO_IOClient*> mIOClient{nullptr};
};

// The device I/O of a Windows device (the WASAPI or DirectSound unit).
class AQMEIO_Win32 : public AQMEIO_AU {
public:
    AQMEIO_Win32(PlStringRef deviceUID, const OvComponent& component, OSStatus& outStatus);

    Float64 GetDeviceSampleRate() override;
    SInt32 GetCurrentIOBufferFrameSize() override;
    UInt32 GetLatencySamples(bool) override { return GetOutputLatencySamples(); }
    OSStatus GetCurrentTime(AudioTimeStamp& out) override;
    OSStatus TranslateTime(const AudioTimeStamp& in, AudioTimeStamp& out) override;
    OSStatus GetNearestStartTime(AudioTimeStamp& ioTime, UInt32 flags) override;
    SInt32 GetMaxIOBufferFrameSize() override;
    UInt32 GetOutputLatencySamples();
};

#ifndef _WIN32
class SimRealTimeCapture;

// The device I/O of the default device as a program uses it on Linux: the
// output unit for playback, and the device's real-time capture for input
// (usage 65), handed to the input stream client a period (10 ms) at a time
// on a capture thread of its own while a recording client runs.
class AQMEIO_Win32Capture : public AQMEIO_Win32 {
public:
    // captureFormat: the capture's wave format (18 + cbSize bytes).
    AQMEIO_Win32Capture(PlStringRef deviceUID, const OvComponent& component, const std::vector<UInt8>& captureFormat,
                        OSStatus& outStatus);
    ~AQMEIO_Win32Capture() override;

    bool SupportsStreamUsage(UInt32 usage) override;
    OSStatus GetIOFormat(UInt32 usage, AudioStreamBasicDescription& format, OvAudioChannelLayout& layout,
                         UInt32& formatTag) override;
    OSStatus SetIOFormat(UInt32 usage, const AudioStreamBasicDescription& format) override;
    OSStatus SetIOClient(AQMEIO_IOClient* client, UInt32 usage) override;
    void ClearIOClient(AQMEIO_IOClient* client, bool input) override;
    // The input stream runs the capture without starting the output unit.
    OSStatus AddRunningIOClient(AQMEIO_IOClient* client) override;
    void RemoveRunningIOClient(AQMEIO_IOClient* client) override;

private:
    void StopCapture();
    void CaptureLoop(std::unique_ptr<SimRealTimeCapture> capture);
    // One captured period, in the device's format, to the input client.
    void DeliverInput(UInt32 frames, UInt64 firstFrame);

    AudioStreamBasicDescription mDeviceFormat{};
    std::atomic<bool> mSplitInput{false};
    std::atomic<AQMEIO_IOClient*> mInputClient{nullptr};
    AQMEIO_IOClient* mCaptureClient = nullptr;
    std::mutex mCaptureLock;
    std::thread mCaptureThread;
    std::atomic<bool> mCaptureStop{false};
    UInt64 mHostOrigin = 0;
    std::vector<UInt8> mRaw;
    AQMECapturedInputList mList;
};
#endif

// The offline I/O over the generic output unit.
class AQMEIO_Offline : public AQMEIO_AU {
public:
    AQMEIO_Offline(const OvComponent& component, const AudioStreamBasicDescription& renderFormat, OSStatus& outStatus);

    OSStatus TranslateTime(const AudioTimeStamp& in, AudioTimeStamp& out) override;
    SInt32 GetMaxIOBufferFrameSize() override { return 4096; }
    AQMEIO_Offline* AsOfflineIO() override { return this; }
    bool WaitForIOCycle(UInt32) override { return true; }

    OSStatus Render(UInt32 frames, Float64 sampleTime, AudioBufferList* data);
    UInt64 HostTimeOrigin() const { return mOrigin; }
    // Completes a stamp with the offline clock.
    void CompleteTime(AudioTimeStamp& stamp) const;

private:
    AudioStreamBasicDescription mRenderFormat;
    UInt64 mOrigin;
};

// The output units of the devices in use.
class AQMEIOManager {
public:
    static AQMEIO_Win32* _FindIOUnit(PlStringRef deviceUID);
    static void _ReleaseIOUnit(AQMEIO_Win32* unit);

    // The output unit subtype for a Windows version and processor
    // architecture: 'ahlw' (WASAPI) or 'ahal' (DirectSound).
    static OSType ChooseOutputSubtype(UInt32 platformId, UInt32 major, UInt32 minor, UInt16 architecture);

    // Tests put their own device I/O in place of the one made for a device
    // (null: the usual choice again). The factory answers null on failure.
    typedef AQMEIO_Win32* (*IOUnitFactory)(PlStringRef deviceUID);
    static void SetIOUnitFactoryForTesting(IOUnitFactory factory);

private:
    static AQMEIOManager& Instance();
    OvMutex mLock{""};
    struct Entry {
        AQMEIO_Win32* mUnit;
        UInt32 mUseCount;
    };
    std::vector<Entry> mUnits;
    IOUnitFactory mFactory = nullptr;
};
