// Plays audio on one render endpoint through the Windows audio-session
// interfaces: an event-driven stream, shared with the system mixer or
// exclusive for AC-3 pass-through, rendered by a thread of its own that asks
// its client for exactly the frames the device can take.
#pragma once

#include <Tonivex/TonivexBase.h>

#include "AudioUnits/Output/OvDeviceTime.h"
#include "Utility/OvPThread.h"

#include <windows.h>
#include <objbase.h>
#include <audioclient.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <memory>

// What the engine calls back into: Render to get audio, and Notify with a code such as
// kWASAPINotifyStreamFormat. The engine keeps the client as a plain pointer, so the client has to
// outlive its use there.
class OvWASAPIEngineClient {
public:
    // frames 0: the engine's buffer frames.
    virtual void Render(UInt32 frames, void* data, AudioTimeStamp* timeStamp) = 0;
    virtual void Notify(UInt32 code) = 0;

protected:
    // Protected and not virtual, so a client cannot be deleted through this interface; whoever
    // owns the concrete object destroys it.
    ~OvWASAPIEngineClient() = default;
};

enum : UInt32 { kWASAPINotifyStreamFormat = TVX_FOURCC('s', 'f', 'm', 't') };

// Declared by name here because the engine holds pointers to them, for which an incomplete type is
// enough.
class OvWASAPIMMNotificationClient;
class OvWASAPIAudioSessionEvents;

class OvWASAPIEngine : public OvDeviceEngineCore {
public:
    OvWASAPIEngine();
    virtual ~OvWASAPIEngine();

    void Initialize(OvWASAPIEngineClient* client, const WCHAR* deviceID, bool passThrough);
    void InitializeForDeviceGUID(OvWASAPIEngineClient* client, const GUID* guid, bool passThrough);
    void Uninitialize();
    void SetStreamFormat(const AudioStreamBasicDescription& format);
    void SetChannelMask(UInt32 mask);
    void SetPassThrough(bool on);
    void SetBufferFrames(UInt32 frames);
    void SetPeriodMultiplier(UInt32 multiplier);
    UInt32 LatencyFrames() const;
    void FormatChanged();

    const AudioStreamBasicDescription& StreamFormat() const { return mStreamFormat; }
    UInt32 ChannelMask() const { return mChannelMask; }
    UInt32 BufferFrames() const { return mBufferFrames; }
    UInt32 PeriodMultiplier() const { return mPeriodMultiplier; }
    bool PassThrough() const { return mPassThrough; }
    // Null until a GUID has been recorded. Otherwise the pointer leads into the engine itself, so
    // it is good for as long as the engine lives and its contents change with mDeviceGUID.
    const GUID* DeviceGUID() const { return mHasDeviceGUID ? &mDeviceGUID : nullptr; }

private:
    // Static, because a thread entry is a plain function with one untyped argument; the engine
    // travels through that argument.
    static void* ThreadEntry(void* engine);
    void RenderThreadBody();
    void OpenStream();
    void CloseStream();
    void Reopen(const AudioStreamBasicDescription* format, const UInt32* mask);
    void TakeDeviceExclusiveFormat();
    void NegotiateWaveFormat(const AudioStreamBasicDescription& format, UInt32 mask);
    void DeriveStreamFormat();
    void ReplaceWaveFormat(const WAVEFORMATEX* format);
    void RenderShared(UInt32 frames);

    IMMDeviceEnumerator* mEnumerator = nullptr;
    IMMDevice* mDevice = nullptr;
    IAudioSessionControl* mSessionControl = nullptr;
    IAudioClient* mAudioClient = nullptr;
    IAudioRenderClient* mRenderClient = nullptr;
    LPWSTR mDeviceID = nullptr;
    GUID mDeviceGUID{};
    bool mHasDeviceGUID = false;
    bool mPassThrough = false;
    // REFERENCE_TIME counts units of 100 nanoseconds, so 10 milliseconds are 100000.
    REFERENCE_TIME mStreamLatency = 0;
    REFERENCE_TIME mDefaultPeriod = 0;
    OvWASAPIMMNotificationClient* mNotificationClient = nullptr;
    OvWASAPIAudioSessionEvents* mSessionEvents = nullptr;
    AudioStreamBasicDescription mStreamFormat{};
    UInt32 mChannelMask = 0;
    WAVEFORMATEX* mWaveFormat = nullptr; // 18 + cbSize bytes, owned
    OvWASAPIEngineClient* mClient = nullptr;
    UInt32 mPeriodMultiplier = 1;
    // In frames, not bytes: at 48000 frames a second the initial 512 last about 10.7 milliseconds.
    UInt32 mBufferFrames = 512;
    UInt64 mRenderCycles = 0;
    UInt64 mLastRenderTime = 0;
    HANDLE mBufferEvent = nullptr;
    UInt64 mFramesRendered = 0;
};
