#include "AudioUnits/Output/OvWASAPIEngine.h"

#include "AudioUnits/Output/OvDeviceTime.h"

#include "Utility/OvException.h"
#include "Utility/OvHostTime.h"

#include <audiopolicy.h>
#include <dsound.h>
#include <ksmedia.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr HRESULT kCoNotInitialized = static_cast<HRESULT>(0x800401F0u);
constexpr OSStatus kFailedInitialization = -10875;

typedef HANDLE(WINAPI* AvSetMmThreadCharacteristicsProc)(LPCSTR, LPDWORD);
typedef BOOL(WINAPI* AvRevertMmThreadCharacteristicsProc)(HANDLE);
AvSetMmThreadCharacteristicsProc sAvSetMmThreadCharacteristics = nullptr;
AvRevertMmThreadCharacteristicsProc sAvRevertMmThreadCharacteristics = nullptr;
std::once_flag sAvrtOnce;

template <typename Proc>
Proc LookUp(HMODULE module, const char* name)
{
    return reinterpret_cast<Proc>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
}

// The scheduler's entry points, looked up once per process; a failed
// attempt is not repeated.
void LoadAvrt()
{
    std::call_once(sAvrtOnce, [] {
        const UINT oldMode = SetErrorMode(0x8001);
        HMODULE avrt = LoadLibraryA("avrt.dll");
        SetErrorMode(oldMode);
        if (avrt == nullptr)
            return;
        sAvSetMmThreadCharacteristics = LookUp<AvSetMmThreadCharacteristicsProc>(avrt, "AvSetMmThreadCharacteristicsA");
        sAvRevertMmThreadCharacteristics =
            LookUp<AvRevertMmThreadCharacteristicsProc>(avrt, "AvRevertMmThreadCharacteristics");
    });
}

void ThrowIfFailed(HRESULT hr)
{
    if (FAILED(hr))
        throw OvException(static_cast<OSStatus>(hr));
}

template <typename T>
void SafeRelease(T*& p)
{
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

// The bytes a wave format occupies: its 18-byte header and cbSize more.
size_t WaveFormatBytes(const WAVEFORMATEX* format)
{
    return sizeof(WAVEFORMATEX) + format->cbSize;
}

WAVEFORMATEX* CopyWaveFormat(const WAVEFORMATEX* format)
{
    const size_t size = WaveFormatBytes(format);
    auto* copy = static_cast<WAVEFORMATEX*>(std::malloc(size));
    if (copy == nullptr)
        throw OvException(-108);
    std::memcpy(copy, format, size);
    return copy;
}

bool SameDescription(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

GUID SubFormat(WORD tag)
{
    GUID g = KSDATAFORMAT_SUBTYPE_PCM;
    g.Data1 = tag;
    return g;
}

// The wave format the stream format asks for: the plain record for one or
// two channels of at most 16 bits, else the extensible one.
WAVEFORMATEXTENSIBLE BuildWaveFormat(const AudioStreamBasicDescription& format, UInt32 mask, bool allowAC3)
{
    WAVEFORMATEXTENSIBLE w{};
    const bool ac3 = allowAC3 && (format.mFormatID == TVX_FOURCC('c', 'a', 'c', '3') ||
                                  format.mFormatID == TVX_FOURCC('a', 'c', '-', '3'));
    const UInt32 channels = format.mChannelsPerFrame;
    w.Format.nChannels = static_cast<WORD>(channels);
    w.Format.nSamplesPerSec = static_cast<DWORD>(format.mSampleRate);
    w.Format.nBlockAlign = static_cast<WORD>(format.mBytesPerPacket);
    w.Format.wBitsPerSample = channels != 0 ? static_cast<WORD>(format.mBytesPerPacket / channels * 8) : 0;
    w.Format.nAvgBytesPerSec = w.Format.nBlockAlign * w.Format.nSamplesPerSec;
    if ((channels == 1 || channels == 2) && format.mBitsPerChannel <= 16) {
        w.Format.wFormatTag = ac3 ? WAVE_FORMAT_DOLBY_AC3_SPDIF : WAVE_FORMAT_PCM;
        w.Format.cbSize = 0;
        return w;
    }
    w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.Format.cbSize = 22;
    w.Samples.wValidBitsPerSample = static_cast<WORD>(format.mBitsPerChannel);
    w.dwChannelMask = mask;
    w.SubFormat = SubFormat(ac3 ? WAVE_FORMAT_DOLBY_AC3_SPDIF
                                : ((format.mFormatFlags & 1) != 0 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM));
    return w;
}

} // namespace

// Reference counting and QueryInterface of the engine's COM objects, each
// implementing one interface; the count starts at 1.
template <typename Interface>
class OvComObject : public Interface {
public:
    explicit OvComObject(const IID& iid) : mIID(iid) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, mIID)) {
            AddRef();
            *object = static_cast<Interface*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++mRefCount; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG n = --mRefCount;
        if (n == 0)
            delete this;
        return n;
    }

protected:
    virtual ~OvComObject() = default;

private:
    const IID mIID;
    std::atomic<ULONG> mRefCount{1};
};

// Reports from Windows: device property changes (pass-through mode) and
// session disconnections (shared mode) that mean the format changed.
class OvWASAPIMMNotificationClient : public OvComObject<IMMNotificationClient> {
public:
    explicit OvWASAPIMMNotificationClient(OvWASAPIEngine* engine, const WCHAR* const* deviceID)
        : OvComObject<IMMNotificationClient>(IID_IMMNotificationClient), mEngine(engine), mDeviceID(deviceID)
    {
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR deviceID, const PROPERTYKEY key) override
    {
        const WCHAR* mine = *mDeviceID;
        if (deviceID == nullptr || mine == nullptr)
            return S_OK;
        size_t i = 0;
        while (deviceID[i] != 0 && deviceID[i] == mine[i])
            ++i;
        if (deviceID[i] == mine[i] && IsEqualGUID(key.fmtid, PKEY_AudioEngine_DeviceFormat.fmtid) &&
            key.pid == PKEY_AudioEngine_DeviceFormat.pid) {
            try {
                mEngine->FormatChanged();
            } catch (...) {
            }
        }
        return S_OK;
    }

private:
    ~OvWASAPIMMNotificationClient() override = default;
    OvWASAPIEngine* mEngine;
    const WCHAR* const* mDeviceID;
};

class OvWASAPIAudioSessionEvents : public OvComObject<IAudioSessionEvents> {
public:
    explicit OvWASAPIAudioSessionEvents(OvWASAPIEngine* engine)
        : OvComObject<IAudioSessionEvents>(IID_IAudioSessionEvents), mEngine(engine)
    {
    }
    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float, BOOL, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float[], DWORD, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason reason) override
    {
        if (reason == DisconnectReasonFormatChanged) {
            try {
                mEngine->FormatChanged();
            } catch (...) {
            }
        }
        return S_OK;
    }

private:
    ~OvWASAPIAudioSessionEvents() override = default;
    OvWASAPIEngine* mEngine;
};

OvWASAPIEngine::OvWASAPIEngine()
    : OvDeviceEngineCore(&OvWASAPIEngine::ThreadEntry, this, "OvWASAPIEngine")
{
    LoadAvrt();
}

OvWASAPIEngine::~OvWASAPIEngine() = default;

void* OvWASAPIEngine::ThreadEntry(void* engine)
{
    static_cast<OvWASAPIEngine*>(engine)->RenderThreadBody();
    return nullptr;
}

void OvWASAPIEngine::Initialize(OvWASAPIEngineClient* client, const WCHAR* deviceID, bool passThrough)
{
    mClient = client;
    mPassThrough = passThrough;
    mBufferFrames = passThrough ? 1536 : 512;
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                  reinterpret_cast<void**>(&mEnumerator));
    if (hr == kCoNotInitialized) {
        char text[128];
        std::snprintf(text, sizeof(text), "OvWASAPIEngine::Initialize() COM is not initialized !!! Error 0x%x\n",
                      static_cast<unsigned>(hr));
        OutputDebugStringA(text);
        mEnumerator = nullptr;
        throw OvException(kFailedInitialization);
    }
    if (FAILED(hr)) {
        mEnumerator = nullptr;
        throw OvException(1);
    }
    const bool useDefault = deviceID == nullptr || deviceID[0] == 0;
    if (useDefault) {
        ThrowIfFailed(mEnumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &mDevice));
        ThrowIfFailed(mDevice->GetId(&mDeviceID));
    } else {
        IMMDeviceCollection* devices = nullptr;
        ThrowIfFailed(mEnumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &devices));
        UINT count = 0;
        devices->GetCount(&count);
        for (UINT i = 0; i < count && mDevice == nullptr; ++i) {
            IMMDevice* candidate = nullptr;
            if (FAILED(devices->Item(i, &candidate)))
                continue;
            LPWSTR id = nullptr;
            if (SUCCEEDED(candidate->GetId(&id)) && id != nullptr) {
                size_t k = 0;
                while (id[k] != 0 && id[k] == deviceID[k])
                    ++k;
                if (id[k] == deviceID[k]) {
                    mDevice = candidate;
                    mDeviceID = id;
                    candidate = nullptr;
                    id = nullptr;
                }
            }
            CoTaskMemFree(id);
            SafeRelease(candidate);
        }
        devices->Release();
        // No active endpoint with that ID: the engine has no device.
        if (mDevice == nullptr)
            throw OvException(kFailedInitialization);
    }
    if (!passThrough) {
        SafeRelease(mSessionEvents);
        mSessionEvents = new OvWASAPIAudioSessionEvents(this);
    } else if (mNotificationClient == nullptr) {
        mNotificationClient = new OvWASAPIMMNotificationClient(this, &mDeviceID);
        if (mEnumerator->RegisterEndpointNotificationCallback(mNotificationClient) != S_OK)
            throw OvException(1);
    }
    CreateLocks();
    if (useDefault || !passThrough) {
        Reopen(nullptr, nullptr);
    } else {
        AudioStreamBasicDescription ac3{48000.0, TVX_FOURCC('c', 'a', 'c', '3'), 12, 4, 1, 4, 2, 16, 0};
        const UInt32 mask = 3;
        Reopen(&ac3, &mask);
    }
}

void OvWASAPIEngine::InitializeForDeviceGUID(OvWASAPIEngineClient* client, const GUID* guid, bool passThrough)
{
    mHasDeviceGUID = guid != nullptr;
    if (guid != nullptr)
        mDeviceGUID = *guid;
    WCHAR id[260] = {0};
    if (guid != nullptr) {
        struct Search {
            GUID guid;
            WCHAR* out;
        } search{*guid, id};
        DirectSoundEnumerateA(
            [](LPGUID g, LPCSTR, LPCSTR module, LPVOID context) -> BOOL {
                auto* s = static_cast<Search*>(context);
                if (g == nullptr || !IsEqualGUID(*g, s->guid) || module == nullptr)
                    return TRUE;
                const int needed = MultiByteToWideChar(0, 0, module, -1, nullptr, 0);
                if (needed > 0 && needed < 260)
                    MultiByteToWideChar(0, 0, module, -1, s->out, 260);
                return FALSE;
            },
            &search);
    }
    Initialize(client, id, passThrough);
}

void OvWASAPIEngine::Uninitialize()
{
    SetRunning(false);
    CloseLocks();
    SafeRelease(mSessionEvents);
    if (mNotificationClient != nullptr) {
        const HRESULT hr = mEnumerator != nullptr ? mEnumerator->UnregisterEndpointNotificationCallback(mNotificationClient) : S_OK;
        SafeRelease(mNotificationClient);
        if (hr != S_OK)
            throw OvException(1);
    }
    std::free(mWaveFormat);
    mWaveFormat = nullptr;
    mHasDeviceGUID = false;
    mDeviceGUID = GUID{};
    CoTaskMemFree(mDeviceID);
    mDeviceID = nullptr;
    SafeRelease(mAudioClient);
    SafeRelease(mDevice);
    SafeRelease(mEnumerator);
}

void OvWASAPIEngine::SetStreamFormat(const AudioStreamBasicDescription& format)
{
    if (!SameDescription(format, mStreamFormat)) {
        const UInt32 mask = mChannelMask;
        Reopen(&format, &mask);
    }
}

void OvWASAPIEngine::SetChannelMask(UInt32 mask)
{
    if (mask != mChannelMask) {
        const AudioStreamBasicDescription format = mStreamFormat;
        Reopen(&format, &mask);
    }
}

void OvWASAPIEngine::SetPassThrough(bool on)
{
    if (on == mPassThrough)
        return;
    mPassThrough = on;
    if (on) {
        mBufferFrames = 1536;
        mChannelMask = 3;
        AudioStreamBasicDescription ac3{48000.0, TVX_FOURCC('c', 'a', 'c', '3'), 12, 4, 1, 4, 2, 16, 0};
        const UInt32 mask = 3;
        Reopen(&ac3, &mask);
    } else {
        mBufferFrames = 512;
        Reopen(nullptr, nullptr);
    }
}

void OvWASAPIEngine::SetBufferFrames(UInt32 frames)
{
    if (frames == mBufferFrames)
        return;
    const bool was = SetRunning(false);
    mBufferFrames = frames;
    if (was)
        SetRunning(true);
}

void OvWASAPIEngine::SetPeriodMultiplier(UInt32 multiplier)
{
    if (multiplier == mPeriodMultiplier)
        return;
    const bool was = SetRunning(false);
    mPeriodMultiplier = multiplier;
    if (was)
        SetRunning(true);
}

UInt32 OvWASAPIEngine::LatencyFrames() const
{
    // 100-ns units times the rate, truncated once at the end.
    return static_cast<UInt32>(static_cast<double>(mStreamLatency) * mStreamFormat.mSampleRate / 10000000.0);
}

void OvWASAPIEngine::FormatChanged()
{
    // The client takes the new format before the thread renders again.
    OvDeviceEngineWhileStopped(*this, [&] {
        Reopen(nullptr, nullptr);
        if (mClient != nullptr)
            mClient->Notify(kWASAPINotifyStreamFormat);
    });
}

void OvWASAPIEngine::ReplaceWaveFormat(const WAVEFORMATEX* format)
{
    WAVEFORMATEX* copy = CopyWaveFormat(format);
    std::free(mWaveFormat);
    mWaveFormat = copy;
}

void OvWASAPIEngine::Reopen(const AudioStreamBasicDescription* format, const UInt32* mask)
{
    if (mMutex == nullptr || mDevice == nullptr)
        throw OvException(kFailedInitialization);
    // The thread is stopped before the engine mutex is taken: it needs the
    // mutex to see the stop request.
    const bool wasRunning = !OnEngineThread() && SetRunning(false);
    LockEngine();
    bool temporary = false;
    try {
        if (mAudioClient == nullptr) {
            ThrowIfFailed(mDevice->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&mAudioClient)));
            temporary = true;
        }
        if (format == nullptr) {
            if (mPassThrough) {
                TakeDeviceExclusiveFormat();
            } else {
                WAVEFORMATEX* mix = nullptr;
                ThrowIfFailed(mAudioClient->GetMixFormat(&mix));
                try {
                    ReplaceWaveFormat(mix);
                } catch (...) {
                    CoTaskMemFree(mix);
                    throw;
                }
                CoTaskMemFree(mix);
            }
        } else {
            NegotiateWaveFormat(*format, mask != nullptr ? *mask : mChannelMask);
        }
        DeriveStreamFormat();
    } catch (...) {
        if (temporary)
            SafeRelease(mAudioClient);
        ReleaseMutex(mMutex);
        throw;
    }
    if (temporary)
        SafeRelease(mAudioClient);
    ReleaseMutex(mMutex);
    if (wasRunning)
        SetRunning(true);
}

void OvWASAPIEngine::TakeDeviceExclusiveFormat()
{
    IPropertyStore* store = nullptr;
    ThrowIfFailed(mDevice->OpenPropertyStore(STGM_READ, &store));
    PROPVARIANT value;
    PropVariantInit(&value);
    HRESULT hr = store->GetValue(PKEY_AudioEngine_DeviceFormat, &value);
    store->Release();
    ThrowIfFailed(hr);
    WAVEFORMATEX* closest = nullptr;
    try {
        if (value.vt != VT_BLOB || value.blob.cbSize < sizeof(WAVEFORMATEX) ||
            value.blob.cbSize < WaveFormatBytes(reinterpret_cast<const WAVEFORMATEX*>(value.blob.pBlobData)))
            throw OvException(kFailedInitialization);
        const auto* device = reinterpret_cast<const WAVEFORMATEX*>(value.blob.pBlobData);
        const WAVEFORMATEX* passed = device;
        hr = mAudioClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, device, &closest);
        WAVEFORMATEX pcm{};
        if (hr == AUDCLNT_E_UNSUPPORTED_FORMAT && (device->nChannels == 1 || device->nChannels == 2)) {
            pcm = *device;
            pcm.wFormatTag = WAVE_FORMAT_PCM;
            pcm.cbSize = 0;
            CoTaskMemFree(closest);
            closest = nullptr;
            hr = mAudioClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, &pcm, &closest);
            passed = &pcm;
        }
        ThrowIfFailed(hr);
        if (hr == S_OK)
            ReplaceWaveFormat(passed);
        else if (hr == S_FALSE && closest != nullptr)
            ReplaceWaveFormat(closest);
        // S_FALSE without a match keeps the format in use.
    } catch (...) {
        PropVariantClear(&value);
        CoTaskMemFree(closest);
        throw;
    }
    PropVariantClear(&value);
    CoTaskMemFree(closest);
}

void OvWASAPIEngine::NegotiateWaveFormat(const AudioStreamBasicDescription& format, UInt32 mask)
{
    const WAVEFORMATEXTENSIBLE built = BuildWaveFormat(format, mask, true);
    WAVEFORMATEX* closest = nullptr;
    const HRESULT hr = mAudioClient->IsFormatSupported(
        mPassThrough ? AUDCLNT_SHAREMODE_EXCLUSIVE : AUDCLNT_SHAREMODE_SHARED, &built.Format, &closest);
    try {
        if (hr == S_OK)
            ReplaceWaveFormat(&built.Format);
        else if (hr == S_FALSE && closest != nullptr)
            ReplaceWaveFormat(closest);
        // Any other answer keeps the current wave format.
    } catch (...) {
        CoTaskMemFree(closest);
        throw;
    }
    CoTaskMemFree(closest);
}

void OvWASAPIEngine::DeriveStreamFormat()
{
    if (mWaveFormat == nullptr)
        return;
    const WAVEFORMATEX& w = *mWaveFormat;
    AudioStreamBasicDescription f{};
    if (w.wFormatTag != WAVE_FORMAT_EXTENSIBLE) {
        f.mSampleRate = w.nSamplesPerSec;
        f.mFormatID = w.wFormatTag == WAVE_FORMAT_DOLBY_AC3_SPDIF ? TVX_FOURCC('c', 'a', 'c', '3') : TVX_FOURCC('l', 'p', 'c', 'm');
        f.mFormatFlags = w.wBitsPerSample > 8 ? 12 : 8;
        f.mFramesPerPacket = 1;
        f.mChannelsPerFrame = w.nChannels;
        f.mBitsPerChannel = w.wBitsPerSample;
        f.mBytesPerFrame = f.mBytesPerPacket = w.wBitsPerSample / 8 * w.nChannels;
        mChannelMask = w.nChannels == 2 ? 3 : 0;
    } else if (w.cbSize >= 22) {
        const auto& x = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(w);
        const bool isFloat = IsEqualGUID(x.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
        const bool isPCM = IsEqualGUID(x.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
        f.mSampleRate = w.nSamplesPerSec;
        f.mFormatID = isFloat || isPCM ? TVX_FOURCC('l', 'p', 'c', 'm') : TVX_FOURCC('c', 'a', 'c', '3');
        f.mFormatFlags = w.wBitsPerSample == x.Samples.wValidBitsPerSample ? 8 : 16;
        if (isFloat)
            f.mFormatFlags |= 1;
        else if (w.wBitsPerSample > 8)
            f.mFormatFlags |= 4;
        f.mFramesPerPacket = 1;
        f.mChannelsPerFrame = w.nChannels;
        f.mBitsPerChannel = x.Samples.wValidBitsPerSample;
        f.mBytesPerFrame = f.mBytesPerPacket = w.wBitsPerSample / 8 * w.nChannels;
        mChannelMask = x.dwChannelMask;
    }
    mStreamFormat = f;
}

void OvWASAPIEngine::OpenStream()
{
    if (mAudioClient == nullptr)
        ThrowIfFailed(mDevice->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&mAudioClient)));
    ThrowIfFailed(mAudioClient->GetDevicePeriod(&mDefaultPeriod, nullptr));
    if (mWaveFormat == nullptr)
        throw OvException(kFailedInitialization);
    HRESULT hr;
    if (!mPassThrough) {
        for (int attempt = 0;; ++attempt) {
            hr = mAudioClient->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, mDefaultPeriod, 0,
                                          mWaveFormat, nullptr);
            if (SUCCEEDED(hr) || attempt == 9)
                break;
            Sleep(500);
        }
        ThrowIfFailed(hr);
    } else {
        const float seconds = static_cast<float>(mPeriodMultiplier) * static_cast<float>(mBufferFrames) /
                              static_cast<float>(mStreamFormat.mSampleRate);
        const REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(seconds * 10000000.0f);
        ThrowIfFailed(mAudioClient->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, duration,
                                               duration, mWaveFormat, nullptr));
    }
    UINT32 frames = 0;
    ThrowIfFailed(mAudioClient->GetBufferSize(&frames));
    mBufferFrames = frames;
    if (mBufferEvent != nullptr)
        CloseHandle(mBufferEvent);
    mBufferEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ThrowIfFailed(mAudioClient->SetEventHandle(mBufferEvent));
    ThrowIfFailed(mAudioClient->GetStreamLatency(&mStreamLatency));
    if (FAILED(mAudioClient->GetService(IID_IAudioRenderClient, reinterpret_cast<void**>(&mRenderClient))))
        throw OvException(1);
    if (!mPassThrough) {
        if (FAILED(mAudioClient->GetService(IID_IAudioSessionControl, reinterpret_cast<void**>(&mSessionControl))) ||
            mSessionControl->RegisterAudioSessionNotification(mSessionEvents) != S_OK)
            throw OvException(1);
    }
}

void OvWASAPIEngine::CloseStream()
{
    if (mAudioClient != nullptr)
        mAudioClient->Stop();
    mStarted = false;
    mDefaultPeriod = 0;
    mStreamLatency = 0;
    if (mBufferEvent != nullptr) {
        CloseHandle(mBufferEvent);
        mBufferEvent = nullptr;
    }
    SafeRelease(mRenderClient);
    SafeRelease(mAudioClient);
    if (mSessionControl != nullptr) {
        mSessionControl->UnregisterAudioSessionNotification(mSessionEvents);
        SafeRelease(mSessionControl);
    }
}

void OvWASAPIEngine::RenderShared(UInt32 frames)
{
    BYTE* data = nullptr;
    ThrowIfFailed(mRenderClient->GetBuffer(frames, &data));
    AudioTimeStamp ts{};
    ts.mSampleTime = static_cast<Float64>(mFramesRendered);
    ts.mHostTime = HostTimeBase::GetTheCurrentTime();
    ts.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
    mTimeLine.Rendered(ts);
    mLastRenderTime = HostTimeBase::ConvertToNanos(ts.mHostTime);
    mClient->Render(frames, data, &ts);
    ThrowIfFailed(mRenderClient->ReleaseBuffer(frames, 0));
    mFramesRendered += frames;
    ++mRenderCycles;
}

void OvWASAPIEngine::RenderThreadBody()
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool locked = false;
    HANDLE task = nullptr;
    DWORD taskIndex = 0;
    try {
        if (WaitForSingleObject(mStopRequest, 0) == WAIT_OBJECT_0) {
            ResetEvent(mStopRequest);
            mRunning = false;
        }
        LockEngine();
        locked = true;
        if (WaitForSingleObject(mStopRequest, 0) == WAIT_OBJECT_0) {
            ResetEvent(mStopRequest);
            mRunning = false;
        }
        if (mRunning) {
            OpenStream();
            mRenderCycles = 0;
            mFramesRendered = 0;
            mLastRenderTime = HostTimeBase::GetCurrentTimeInNanos();
            mTimeLine.Restart(mStreamFormat.mSampleRate);
            const bool guidPassThrough = mPassThrough && mHasDeviceGUID;
            if (!guidPassThrough) {
                UINT32 frames = 0;
                ThrowIfFailed(mAudioClient->GetBufferSize(&frames));
                RenderShared(frames);
            } else {
                BYTE* data = nullptr;
                ThrowIfFailed(mRenderClient->GetBuffer(mBufferFrames, &data));
                ThrowIfFailed(mRenderClient->ReleaseBuffer(mBufferFrames, AUDCLNT_BUFFERFLAGS_SILENT));
            }
            if (sAvSetMmThreadCharacteristics != nullptr)
                task = sAvSetMmThreadCharacteristics("Pro Audio", &taskIndex);
            ThrowIfFailed(mAudioClient->Start());
            mStarted = true;
            while (mRunning) {
                ReleaseMutex(mMutex);
                locked = false;
                const bool stop = WaitForSingleObject(mStopRequest, 0) == WAIT_OBJECT_0;
                LockEngine();
                locked = true;
                if (stop || WaitForSingleObject(mStopRequest, 0) == WAIT_OBJECT_0) {
                    ResetEvent(mStopRequest);
                    mRunning = false;
                    break;
                }
                WaitForSingleObject(mBufferEvent, 2000);
                if (!guidPassThrough) {
                    UINT32 padding = 0;
                    ThrowIfFailed(mAudioClient->GetCurrentPadding(&padding));
                    const UINT32 frames = mBufferFrames - std::min(padding, mBufferFrames);
                    if (frames != 0)
                        RenderShared(frames);
                } else {
                    BYTE* data = nullptr;
                    ThrowIfFailed(mRenderClient->GetBuffer(mBufferFrames, &data));
                    AudioTimeStamp ts{};
                    ts.mSampleTime = static_cast<Float64>(mBufferFrames) * static_cast<Float64>(mRenderCycles);
                    ts.mHostTime = HostTimeBase::GetTheCurrentTime();
                    ts.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;
                    mTimeLine.Rendered(ts);
                    mLastRenderTime = HostTimeBase::ConvertToNanos(ts.mHostTime);
                    mClient->Render(0, data, &ts);
                    ThrowIfFailed(mRenderClient->ReleaseBuffer(mBufferFrames, 0));
                    ++mRenderCycles;
                }
            }
            if (mBufferEvent != nullptr)
                WaitForSingleObject(mBufferEvent, 2000);
        }
    } catch (...) {
        // A stream that cannot be opened or rendered leaves the engine
        // without a started stream; SetRunning(false) still returns.
        mRunning = false;
    }
    if (!locked)
        WaitForSingleObject(mMutex, INFINITE);
    CloseStream();
    if (task != nullptr && taskIndex != 0 && sAvRevertMmThreadCharacteristics != nullptr)
        sAvRevertMmThreadCharacteristics(task);
    SetEvent(mStopped);
    ReleaseMutex(mMutex);
    if (SUCCEEDED(com))
        CoUninitialize();
}
