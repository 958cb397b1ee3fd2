// Plays audio through DirectSound: sets the primary buffer's format, plays a
// looping secondary buffer of equal periods, and refills each period just
// played with audio asked of its client, from a thread that polls the play
// cursor.
#pragma once

#include <Tonivex/TonivexBase.h>

#include "AudioUnits/Output/OvDeviceTime.h"
#include "Utility/OvPThread.h"

#include <windows.h>
#include <objbase.h>
#include <dsound.h>

#include <atomic>
#include <memory>
#include <vector>

class OvDirectSoundEngineClient {
public:
    // Fills one period (period frames in the stream format) at data.
    virtual void Render(void* data, AudioTimeStamp* timeStamp) = 0;

protected:
    ~OvDirectSoundEngineClient() = default;
};

class OvDirectSoundEngine : public OvDeviceEngineCore {
public:
    OvDirectSoundEngine();
    virtual ~OvDirectSoundEngine();

    void Initialize(OvDirectSoundEngineClient* client, const GUID* guid, HWND window);
    void Uninitialize();
    void SetStreamFormat(const AudioStreamBasicDescription& format);
    void SetChannelMask(UInt32 mask);
    void SetBufferFrames(UInt32 frames);
    void SetPeriodCount(UInt32 count);
    void SetWindow(HWND window);
    void RequestSilence();

    const AudioStreamBasicDescription& StreamFormat() const { return mStreamFormat; }
    // Frames of one period: the buffer the client renders at a time.
    UInt32 BufferFrames() const { return mPeriodFrames; }
    UInt32 ChannelMask() const { return mChannelMask; }
    UInt32 PeriodCount() const { return mPeriodCount; }
    HWND Window() const { return mWindow; }
    const GUID* DeviceGUID() const { return mHasDeviceGUID ? &mDeviceGUID : nullptr; }

private:
    static void* ThreadEntry(void* engine);
    void ThreadBody();
    void ApplyPrimaryFormat(const AudioStreamBasicDescription& format, UInt32 mask);
    void ReadPrimaryFormat();
    HRESULT LockBuffer(DWORD offset, DWORD bytes, void** p1, DWORD* b1, void** p2, DWORD* b2, DWORD flags);
    // Releases the mutex, waits for the stop request, takes it again.
    void WaitForStop(DWORD milliseconds);
    void WritePeriod();
    void WriteSilence();
    UInt32 FramesTo(DWORD fromByte, DWORD toByte) const;

    HWND mWindow = nullptr;
    GUID mDeviceGUID{};
    bool mHasDeviceGUID = false;
    IDirectSound* mDevice = nullptr;
    IDirectSoundBuffer* mPrimary = nullptr;
    IDirectSoundBuffer* mSecondary = nullptr;
    AudioStreamBasicDescription mStreamFormat{};
    UInt32 mChannelMask = 0;
    OvDirectSoundEngineClient* mClient = nullptr;
    UInt32 mPeriodCount = 16;
    UInt32 mPeriodFrames = 1024;
    std::vector<uint8_t> mPeriodBuffer;
    bool mPlaying = false; // the secondary buffer was told to play (engine thread)
    UInt64 mPeriodsWritten = 0;
    UInt64 mLastRenderTime = 0;
    volatile bool mSilenceRequest = false;
    HANDLE mSilenceDone = nullptr;
};
