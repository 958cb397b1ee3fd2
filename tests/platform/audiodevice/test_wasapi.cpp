// The WASAPI stand-in over the simulated device, driven the way an
// event-driven renderer drives Windows: endpoints, formats, the lock-step
// clock, what reaches the endpoint, and injected failures and changes.
#include <audioclient.h>

#include "AudioDevice/AudioDeviceSim.h"
#include "Com/ComStandIn.h"

#include <ksmedia.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

namespace {

template <typename T>
struct ComPtr {
    T* p = nullptr;
    ~ComPtr()
    {
        if (p != nullptr)
            p->Release();
    }
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    void** Out() { return reinterpret_cast<void**>(&p); }
};

class WasapiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SimReset());
        ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                   mEnumerator.Out()),
                  S_OK);
    }
    void TearDown() override
    {
        ComSetImplicitMTA(true);
        SimSetClockMode(SimClockMode::LockStep);
    }
    ComPtr<IMMDeviceEnumerator> mEnumerator;
};

TEST_F(WasapiTest, EndpointsIdsNamesAndDeviceFormat)
{
    SimEndpointConfig second = SimDefaultEndpointConfig();
    second.id = u"{0.0.0.00000000}.{second}";
    second.name = "Second \xC3\xA9";
    SimAddEndpoint(second);

    ComPtr<IMMDevice> device;
    ASSERT_EQ(mEnumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &device), S_OK);
    LPWSTR id = nullptr;
    ASSERT_EQ(device->GetId(&id), S_OK);
    EXPECT_EQ(std::u16string(id), SimDefaultEndpointConfig().id);
    CoTaskMemFree(id);
    ComPtr<IMMDevice> capture;
    EXPECT_EQ(mEnumerator->GetDefaultAudioEndpoint(eCapture, eMultimedia, &capture), E_NOTFOUND);

    ComPtr<IMMDeviceCollection> all;
    ASSERT_EQ(mEnumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &all), S_OK);
    UINT count = 0;
    all->GetCount(&count);
    ASSERT_EQ(count, 2u);
    ComPtr<IMMDevice> item;
    ASSERT_EQ(all->Item(1, &item), S_OK);
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(item->OpenPropertyStore(STGM_READ, &store), S_OK);
    PROPVARIANT v;
    ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, &v), S_OK);
    ASSERT_EQ(v.vt, VT_LPWSTR);
    EXPECT_EQ(std::u16string(v.pwszVal), u"Second \u00e9");
    PropVariantClear(&v);
    ASSERT_EQ(store->GetValue(PKEY_AudioEngine_DeviceFormat, &v), S_OK);
    ASSERT_EQ(v.vt, VT_BLOB);
    ASSERT_EQ(v.blob.cbSize, 40u);
    EXPECT_EQ(std::memcmp(v.blob.pBlobData, second.deviceFormat.data(), 40), 0);
    PropVariantClear(&v);
    ComPtr<IMMDevice> byId;
    EXPECT_EQ(mEnumerator->GetDevice(u"{0.0.0.00000000}.{second}", &byId), S_OK);
    ComPtr<IMMDevice> none;
    EXPECT_EQ(mEnumerator->GetDevice(u"nothing", &none), E_NOTFOUND);
    EXPECT_EQ(item->Activate(IID_IMMDevice, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
}

TEST_F(WasapiTest, ComNotInitializedOutsideAnyApartment)
{
    ComSetImplicitMTA(false);
    std::thread t([] {
        void* e = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, &e),
                  CO_E_NOTINITIALIZED);
    });
    t.join();
}

TEST_F(WasapiTest, FormatSupportPolicies)
{
    ComPtr<IMMDevice> device;
    ASSERT_EQ(mEnumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &device), S_OK);
    ComPtr<IAudioClient> client;
    ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.Out()), S_OK);
    WAVEFORMATEX* mix = nullptr;
    ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
    EXPECT_EQ(mix->wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(mix->cbSize, 22);
    WAVEFORMATEX* closest = reinterpret_cast<WAVEFORMATEX*>(1);
    EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, mix, &closest), S_OK);
    EXPECT_EQ(closest, nullptr);

    auto pcm = SimWaveFormat(WAVE_FORMAT_PCM, 2, 44100, 16);
    ASSERT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_SHARED, reinterpret_cast<WAVEFORMATEX*>(pcm.data()), &closest),
              S_FALSE);
    ASSERT_NE(closest, nullptr);
    EXPECT_EQ(std::memcmp(closest, mix, 40), 0);
    CoTaskMemFree(closest);
    CoTaskMemFree(mix);

    auto ac3 = SimWaveFormat(WAVE_FORMAT_DOLBY_AC3_SPDIF, 2, 48000, 16);
    EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, reinterpret_cast<WAVEFORMATEX*>(ac3.data()), nullptr),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
    auto pcm48 = SimWaveFormat(WAVE_FORMAT_PCM, 2, 48000, 16);
    EXPECT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, reinterpret_cast<WAVEFORMATEX*>(pcm48.data()), nullptr),
              S_OK);
    // A policy of the test's own: a closest match in exclusive mode.
    SimSetFormatPolicy(0, true, [](const WAVEFORMATEX*, std::vector<uint8_t>* c) {
        if (c != nullptr)
            *c = SimWaveFormat(WAVE_FORMAT_PCM, 2, 48000, 16);
        return S_FALSE;
    });
    ASSERT_EQ(client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, reinterpret_cast<WAVEFORMATEX*>(ac3.data()), &closest),
              S_FALSE);
    ASSERT_NE(closest, nullptr);
    EXPECT_EQ(SimWaveFormatSize(closest), 18u);
    CoTaskMemFree(closest);
}

// An event-driven shared-mode renderer as a device engine runs one: prime
// the whole buffer, start, then fill the free space on every event. Frames
// are a counting ramp, so the capture can be checked sample by sample.
struct RampRenderer {
    IAudioClient* client = nullptr;
    IAudioRenderClient* render = nullptr;
    HANDLE event = nullptr;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> framesWritten{0};
    std::thread thread;

    void Fill(UINT32 frames)
    {
        BYTE* data = nullptr;
        ASSERT_EQ(render->GetBuffer(frames, &data), S_OK);
        auto* f = reinterpret_cast<float*>(data);
        for (UINT32 i = 0; i < frames; ++i) {
            const float v = static_cast<float>(framesWritten + i);
            f[2 * i] = v;
            f[2 * i + 1] = -v;
        }
        ASSERT_EQ(render->ReleaseBuffer(frames, 0), S_OK);
        framesWritten += frames;
    }
    void Start()
    {
        thread = std::thread([this] {
            UINT32 size = 0;
            client->GetBufferSize(&size);
            Fill(size);
            client->Start();
            while (!stop) {
                WaitForSingleObject(event, 50);
                UINT32 padding = 0;
                if (client->GetCurrentPadding(&padding) != S_OK)
                    break;
                if (size - padding != 0)
                    Fill(size - padding);
            }
            client->Stop();
        });
    }
    void Join()
    {
        stop = true;
        thread.join();
    }
};

TEST_F(WasapiTest, LockStepRendersEveryPeriodAndCapturesItExactly)
{
    ComPtr<IMMDevice> device;
    ASSERT_EQ(mEnumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &device), S_OK);
    ComPtr<IAudioClient> client;
    ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.Out()), S_OK);
    REFERENCE_TIME period = 0;
    client->GetDevicePeriod(&period, nullptr);
    EXPECT_EQ(period, 100000);
    auto mix = SimDefaultEndpointConfig().mixFormat;
    ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, period, 0,
                                 reinterpret_cast<WAVEFORMATEX*>(mix.data()), nullptr),
              S_OK);
    UINT32 size = 0;
    ASSERT_EQ(client->GetBufferSize(&size), S_OK);
    EXPECT_EQ(size, 960u);
    EXPECT_EQ(client->Start(), AUDCLNT_E_EVENTHANDLE_NOT_SET);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_EQ(client->SetEventHandle(event), S_OK);
    ComPtr<IAudioRenderClient> render;
    ASSERT_EQ(client->GetService(IID_IAudioRenderClient, render.Out()), S_OK);

    // Initialised and never started: a step now would play nothing.
    EXPECT_FALSE(SimWaitForStartingStreams(20));

    RampRenderer r;
    r.client = client.p;
    r.render = render.p;
    r.event = event;
    r.Start();
    ASSERT_TRUE(SimWaitForStartingStreams(2000));
    ASSERT_TRUE(SimHasRunningStream(0));
    EXPECT_EQ(r.framesWritten.load(), 960u); // the priming fill
    EXPECT_EQ(SimPeriodFrames(0), 480u);
    LARGE_INTEGER before;
    QueryPerformanceCounter(&before);
    ASSERT_TRUE(SimStep(6));
    // The step returns once the buffer is released; the renderer counts
    // after that, so its count is read once it has ended.
    r.Join();
    EXPECT_EQ(r.framesWritten.load(), 960u + 6 * 480u);

    SimCapture c = SimGetCapture(0);
    EXPECT_EQ(c.periods, 6u);
    EXPECT_EQ(c.underruns, 0u);
    ASSERT_EQ(c.bytes.size(), 6u * 480 * 8);
    const auto* f = reinterpret_cast<const float*>(c.bytes.data());
    for (size_t i = 0; i < 6 * 480; ++i) {
        ASSERT_EQ(f[2 * i], static_cast<float>(i)) << i;
        ASSERT_EQ(f[2 * i + 1], -static_cast<float>(i)) << i;
    }
    ASSERT_EQ(c.periodTimes.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(c.periodTimes[i] - before.QuadPart, static_cast<int64_t>(i + 1) * 10000000);
    EXPECT_EQ(c.format, mix);
    CloseHandle(event);
}

TEST_F(WasapiTest, StarvedStreamCountsUnderrunsAndOutOfOrderCallsFail)
{
    ComPtr<IMMDevice> device;
    ASSERT_EQ(mEnumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &device), S_OK);
    ComPtr<IAudioClient> client;
    ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.Out()), S_OK);
    auto mix = SimDefaultEndpointConfig().mixFormat;
    ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, reinterpret_cast<WAVEFORMATEX*>(mix.data()), nullptr),
              S_OK);
    EXPECT_EQ(client->SetEventHandle(reinterpret_cast<HANDLE>(1)), AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED);
    ComPtr<IAudioRenderClient> render;
    ASSERT_EQ(client->GetService(IID_IAudioRenderClient, render.Out()), S_OK);
    BYTE* data = nullptr;
    EXPECT_EQ(render->GetBuffer(961, &data), AUDCLNT_E_BUFFER_TOO_LARGE);
    ASSERT_EQ(render->GetBuffer(100, &data), S_OK);
    EXPECT_EQ(render->GetBuffer(1, &data), AUDCLNT_E_OUT_OF_ORDER);
    EXPECT_EQ(render->ReleaseBuffer(101, 0), AUDCLNT_E_INVALID_SIZE);
    ASSERT_EQ(render->ReleaseBuffer(100, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);
    ASSERT_EQ(client->Start(), S_OK);
    SimSetStepTimeout(50);
    SimStep(2); // no renderer answers
    SimCapture c = SimGetCapture(0);
    EXPECT_EQ(c.underruns, 2u);
    EXPECT_EQ(c.underrunFrames, 960u - 100u);
    EXPECT_EQ(c.silentFrames, 100u);
    EXPECT_EQ(client->Reset(), AUDCLNT_E_NOT_STOPPED);
    EXPECT_EQ(client->Stop(), S_OK);
    EXPECT_EQ(client->Stop(), S_FALSE);
}

TEST_F(WasapiTest, InitializeFailuresExclusiveBuffersAndRemoval)
{
    ComPtr<IMMDevice> device;
    ASSERT_EQ(mEnumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &device), S_OK);
    auto mix = SimDefaultEndpointConfig().mixFormat;
    SimFailInitialize(0, 2, AUDCLNT_E_DEVICE_IN_USE);
    for (int i = 0; i < 3; ++i) {
        ComPtr<IAudioClient> client;
        ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.Out()), S_OK);
        EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, reinterpret_cast<WAVEFORMATEX*>(mix.data()), nullptr),
                  i < 2 ? AUDCLNT_E_DEVICE_IN_USE : S_OK);
    }
    EXPECT_EQ(SimInitializeCalls(0), 3u);

    ComPtr<IAudioClient> exclusive;
    ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, exclusive.Out()), S_OK);
    auto pcm = SimWaveFormat(WAVE_FORMAT_PCM, 2, 48000, 16);
    const REFERENCE_TIME d = 320000; // 1536 frames at 48 kHz
    EXPECT_EQ(exclusive->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, d, 0,
                                    reinterpret_cast<WAVEFORMATEX*>(pcm.data()), nullptr),
              E_INVALIDARG);
    ASSERT_EQ(exclusive->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, d, d,
                                    reinterpret_cast<WAVEFORMATEX*>(pcm.data()), nullptr),
              S_OK);
    UINT32 size = 0;
    exclusive->GetBufferSize(&size);
    EXPECT_EQ(size, 1536u);

    SimRemoveEndpoint(0);
    UINT32 padding = 0;
    EXPECT_EQ(exclusive->GetCurrentPadding(&padding), AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(exclusive->Start(), AUDCLNT_E_DEVICE_INVALIDATED);
    DWORD state = 0;
    device->GetState(&state);
    EXPECT_EQ(state, DEVICE_STATE_NOTPRESENT);
    ComPtr<IMMDevice> gone;
    EXPECT_EQ(mEnumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &gone), E_NOTFOUND);
}

struct Recorder : ComObject<IMMNotificationClient> {
    Recorder() : ComObject<IMMNotificationClient>(IID_IMMNotificationClient) {}
    std::atomic<int> propertyChanges{0}, removals{0}, states{0};
    std::atomic<DWORD> thread{0};
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD s) override
    {
        if (s == DEVICE_STATE_NOTPRESENT)
            ++states;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override
    {
        ++removals;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override
    {
        if (std::u16string(id) == SimDefaultEndpointConfig().id &&
            IsEqualGUID(key.fmtid, PKEY_AudioEngine_DeviceFormat.fmtid) && key.pid == 0)
            ++propertyChanges;
        thread = GetCurrentThreadId();
        return S_OK;
    }
};

struct SessionRecorder : ComObject<IAudioSessionEvents> {
    SessionRecorder() : ComObject<IAudioSessionEvents>(IID_IAudioSessionEvents) {}
    std::atomic<int> formatDisconnects{0};
    HRESULT STDMETHODCALLTYPE OnDisplayNameChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnIconPathChanged(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSimpleVolumeChanged(float, BOOL, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnChannelVolumeChanged(DWORD, float[], DWORD, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnGroupingParamChanged(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnStateChanged(AudioSessionState) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnSessionDisconnected(AudioSessionDisconnectReason r) override
    {
        if (r == DisconnectReasonFormatChanged)
            ++formatDisconnects;
        return S_OK;
    }
};

TEST_F(WasapiTest, FormatChangesAndRemovalReachTheListenersFromAnotherThread)
{
    auto* recorder = new Recorder();
    auto* session = new SessionRecorder();
    ASSERT_EQ(mEnumerator->RegisterEndpointNotificationCallback(recorder), S_OK);
    ComPtr<IMMDevice> device;
    ASSERT_EQ(mEnumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &device), S_OK);
    ComPtr<IAudioClient> client;
    ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.Out()), S_OK);
    auto mix = SimDefaultEndpointConfig().mixFormat;
    ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, reinterpret_cast<WAVEFORMATEX*>(mix.data()), nullptr),
              S_OK);
    ComPtr<IAudioSessionControl> control;
    ASSERT_EQ(client->GetService(IID_IAudioSessionControl, control.Out()), S_OK);
    ASSERT_EQ(control->RegisterAudioSessionNotification(session), S_OK);

    auto newMix = SimWaveFormatExtensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 44100, 32, 32, KSAUDIO_SPEAKER_STEREO);
    SimInjectFormatChange(0, SimFormatChangeReport::PropertyValueChanged, newMix);
    EXPECT_EQ(recorder->propertyChanges.load(), 1);
    EXPECT_NE(recorder->thread.load(), GetCurrentThreadId());
    EXPECT_EQ(session->formatDisconnects.load(), 0);
    SimInjectFormatChange(0, SimFormatChangeReport::SessionDisconnected);
    EXPECT_EQ(session->formatDisconnects.load(), 1);
    WAVEFORMATEX* now = nullptr;
    ASSERT_EQ(client->GetMixFormat(&now), S_OK);
    EXPECT_EQ(now->nSamplesPerSec, 44100u);
    CoTaskMemFree(now);

    EXPECT_EQ(control->UnregisterAudioSessionNotification(session), S_OK);
    EXPECT_EQ(control->UnregisterAudioSessionNotification(session), E_NOTFOUND);
    SimRemoveEndpoint(0);
    EXPECT_EQ(recorder->removals.load(), 1);
    EXPECT_EQ(recorder->states.load(), 1);
    EXPECT_EQ(mEnumerator->UnregisterEndpointNotificationCallback(recorder), S_OK);
    recorder->Release();
    session->Release();
}

TEST_F(WasapiTest, FreeRunFastKeepsTheRendererBusyAndTheCaptureWritesAsWave)
{
    ComPtr<IMMDevice> device;
    ASSERT_EQ(mEnumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, &device), S_OK);
    ComPtr<IAudioClient> client;
    ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.Out()), S_OK);
    auto mix = SimDefaultEndpointConfig().mixFormat;
    ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0,
                                 reinterpret_cast<WAVEFORMATEX*>(mix.data()), nullptr),
              S_OK);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    client->SetEventHandle(event);
    ComPtr<IAudioRenderClient> render;
    ASSERT_EQ(client->GetService(IID_IAudioRenderClient, render.Out()), S_OK);
    RampRenderer r;
    r.client = client.p;
    r.render = render.p;
    r.event = event;
    SimSetClockMode(SimClockMode::FreeRunFast);
    r.Start();
    for (int i = 0; i < 2000 && SimGetCapture(0).periods < 50; ++i)
        Sleep(1);
    r.Join();
    SimSetClockMode(SimClockMode::LockStep);
    SimCapture c = SimGetCapture(0);
    ASSERT_GE(c.periods, 50u);
    const auto* f = reinterpret_cast<const float*>(c.bytes.data());
    for (size_t i = 0; i < c.bytes.size() / 8; ++i)
        ASSERT_EQ(f[2 * i], static_cast<float>(i));

    const std::string path = ::testing::TempDir() + "tvx_sim_capture.wav";
    ASSERT_TRUE(SimWriteCaptureWave(0, path));
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    uint8_t header[12 + 8 + 40 + 8];
    ASSERT_EQ(std::fread(header, 1, sizeof(header), file), sizeof(header));
    std::fclose(file);
    EXPECT_EQ(std::memcmp(header, "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(header + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(header[16], 40);
    EXPECT_EQ(std::memcmp(header + 20, mix.data(), 40), 0);
    EXPECT_EQ(std::memcmp(header + 60, "data", 4), 0);
    std::remove(path.c_str());
    CloseHandle(event);
}

} // namespace
