// The WASAPI stand-in over the simulated device: the endpoint enumerator and
// its notifications, devices with their property stores, audio clients that
// the device clock drives, render clients and session controls.
#include <audioclient.h>

#include "../../audiodevice/src/AudioDeviceSimInternal.h"
#include "Com/ComStandIn.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

using tvxsim::DeviceCondition;
using tvxsim::DeviceMutex;
using tvxsim::Endpoint;

constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80030005u); // STG_E_ACCESSDENIED
constexpr HRESULT kInvalidDevicePeriod = AUDCLNT_ERR(0x020);
// Keeps a runaway free run from holding unbounded memory.
constexpr size_t kCaptureLimit = size_t(256) << 20;

LPWSTR CopyToTaskMemory(const std::u16string& text)
{
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (out != nullptr) {
        std::copy(text.begin(), text.end(), out);
        out[text.size()] = 0;
    }
    return out;
}

WAVEFORMATEX* CopyFormatToTaskMemory(const std::vector<uint8_t>& bytes)
{
    auto* out = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(bytes.size()));
    if (out != nullptr)
        std::memcpy(out, bytes.data(), bytes.size());
    return out;
}

std::vector<uint8_t> FormatBytes(const WAVEFORMATEX* format)
{
    const auto* p = reinterpret_cast<const uint8_t*>(format);
    return std::vector<uint8_t>(p, p + SimWaveFormatSize(format));
}

// A list of AddRef'd callback interfaces, shared with the device's listener
// table so that reports reach them after the owner is gone no longer.
template <typename Interface>
class CallbackList {
public:
    ~CallbackList()
    {
        for (Interface* i : mItems)
            i->Release();
    }
    void Add(Interface* item)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        item->AddRef();
        mItems.push_back(item);
    }
    bool Remove(Interface* item)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = std::find(mItems.begin(), mItems.end(), item);
        if (it == mItems.end())
            return false;
        mItems.erase(it);
        item->Release();
        return true;
    }
    // A referenced snapshot, called without the list's lock.
    template <typename Call>
    void ForEach(Call call)
    {
        std::vector<Interface*> items;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            items = mItems;
            for (Interface* i : items)
                i->AddRef();
        }
        for (Interface* i : items) {
            call(i);
            i->Release();
        }
    }

private:
    std::mutex mMutex;
    std::vector<Interface*> mItems;
};

class EndpointNotifications : public tvxsim::Listener, public CallbackList<IMMNotificationClient> {
public:
    void FormatChanged(const std::u16string& id, SimFormatChangeReport report) override
    {
        if (report != SimFormatChangeReport::PropertyValueChanged)
            return;
        ForEach([&](IMMNotificationClient* c) { c->OnPropertyValueChanged(id.c_str(), PKEY_AudioEngine_DeviceFormat); });
    }
    void Removed(const std::u16string& id) override
    {
        ForEach([&](IMMNotificationClient* c) {
            c->OnDeviceStateChanged(id.c_str(), DEVICE_STATE_NOTPRESENT);
            c->OnDeviceRemoved(id.c_str());
        });
    }
};

class SessionNotifications : public tvxsim::Listener, public CallbackList<IAudioSessionEvents> {
public:
    explicit SessionNotifications(std::u16string id) : mId(std::move(id)) {}
    void FormatChanged(const std::u16string& id, SimFormatChangeReport report) override
    {
        if (report != SimFormatChangeReport::SessionDisconnected || id != mId)
            return;
        ForEach([](IAudioSessionEvents* e) { e->OnSessionDisconnected(DisconnectReasonFormatChanged); });
    }
    void Removed(const std::u16string& id) override
    {
        if (id != mId)
            return;
        ForEach([](IAudioSessionEvents* e) { e->OnSessionDisconnected(DisconnectReasonDeviceRemoval); });
    }

private:
    const std::u16string mId;
};

class PropertyStore : public ComObject<IPropertyStore> {
public:
    explicit PropertyStore(std::shared_ptr<Endpoint> e) : ComObject<IPropertyStore>(IID_IPropertyStore), mEndpoint(std::move(e)) {}

    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = 2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override
    {
        if (key == nullptr)
            return E_POINTER;
        if (index > 1)
            return E_INVALIDARG;
        *key = index == 0 ? PKEY_Device_FriendlyName : PKEY_AudioEngine_DeviceFormat;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override
    {
        if (value == nullptr)
            return E_POINTER;
        PropVariantInit(value);
        std::lock_guard<std::mutex> lock(DeviceMutex());
        if (IsEqualGUID(key.fmtid, PKEY_AudioEngine_DeviceFormat.fmtid) && key.pid == PKEY_AudioEngine_DeviceFormat.pid) {
            const auto& f = mEndpoint->config.deviceFormat;
            value->blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(f.size()));
            if (value->blob.pBlobData == nullptr)
                return E_OUTOFMEMORY;
            std::memcpy(value->blob.pBlobData, f.data(), f.size());
            value->blob.cbSize = static_cast<ULONG>(f.size());
            value->vt = VT_BLOB;
        } else if (IsEqualGUID(key.fmtid, PKEY_Device_FriendlyName.fmtid) && key.pid == PKEY_Device_FriendlyName.pid) {
            const std::string& name = mEndpoint->config.name;
            std::u16string wide(name.size() + 1, u'\0');
            int n = name.empty() ? 0
                                 : MultiByteToWideChar(CP_UTF8, 0, name.c_str(), static_cast<int>(name.size()),
                                                       &wide[0], static_cast<int>(wide.size()));
            wide.resize(static_cast<size_t>(std::max(n, 0)));
            value->pwszVal = CopyToTaskMemory(wide);
            if (value->pwszVal == nullptr)
                return E_OUTOFMEMORY;
            value->vt = VT_LPWSTR;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, const PROPVARIANT&) override { return kAccessDenied; }
    HRESULT STDMETHODCALLTYPE Commit() override { return kAccessDenied; }

private:
    std::shared_ptr<Endpoint> mEndpoint;
};

class AudioClient;

class RenderClient : public ComObject<IAudioRenderClient> {
public:
    explicit RenderClient(AudioClient* client);
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override;
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD flags) override;

protected:
    ~RenderClient() override;

private:
    AudioClient* mClient;
};

class SessionControl : public ComObject<IAudioSessionControl> {
public:
    explicit SessionControl(std::u16string id)
        : ComObject<IAudioSessionControl>(IID_IAudioSessionControl),
          mEvents(std::make_shared<SessionNotifications>(std::move(id)))
    {
        tvxsim::AddListener(mEvents);
    }
    HRESULT STDMETHODCALLTYPE GetState(AudioSessionState* state) override
    {
        if (state == nullptr)
            return E_POINTER;
        *state = AudioSessionStateActive;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDisplayName(LPWSTR* name) override
    {
        if (name == nullptr)
            return E_POINTER;
        *name = CopyToTaskMemory(u"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDisplayName(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetIconPath(LPWSTR* path) override { return GetDisplayName(path); }
    HRESULT STDMETHODCALLTYPE SetIconPath(LPCWSTR, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetGroupingParam(GUID* grouping) override
    {
        if (grouping == nullptr)
            return E_POINTER;
        *grouping = GUID{};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetGroupingParam(LPCGUID, LPCGUID) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RegisterAudioSessionNotification(IAudioSessionEvents* events) override
    {
        if (events == nullptr)
            return E_POINTER;
        mEvents->Add(events);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterAudioSessionNotification(IAudioSessionEvents* events) override
    {
        if (events == nullptr)
            return E_POINTER;
        return mEvents->Remove(events) ? S_OK : E_NOTFOUND;
    }

private:
    std::shared_ptr<SessionNotifications> mEvents;
};

class AudioClient : public ComObject<IAudioClient>, public tvxsim::Stream {
public:
    explicit AudioClient(std::shared_ptr<Endpoint> e) : ComObject<IAudioClient>(IID_IAudioClient), mEndpoint(std::move(e)) {}

    // Stream, with the device mutex held.
    bool Running() const override { return mStarted && mEndpoint->present; }
    bool Starting() const override { return mInitialized && !mEverStarted && mEndpoint->present; }
    uint32_t PeriodFrames() const override { return mPeriodFrames; }
    void ConsumePeriod(SimCapture& capture) override
    {
        const size_t queued = QueuedFrames();
        const size_t take = std::min<size_t>(queued, mPeriodFrames);
        const size_t bytes = take * mBlockAlign;
        CapturePart(capture);
        if (capture.bytes.size() + bytes <= kCaptureLimit)
            capture.bytes.insert(capture.bytes.end(), mQueue.begin() + static_cast<long>(mHead),
                                 mQueue.begin() + static_cast<long>(mHead + bytes));
        mHead += bytes;
        if (mHead == mQueue.size()) {
            mQueue.clear();
            mHead = 0;
        } else if (mHead > (size_t(1) << 20)) {
            mQueue.erase(mQueue.begin(), mQueue.begin() + static_cast<long>(mHead));
            mHead = 0;
        }
        capture.format = mFormat;
        ++capture.periods;
        if (take < mPeriodFrames) {
            ++capture.underruns;
            capture.underrunFrames += mPeriodFrames - take;
        }
        capture.silentFrames += mSilentPending;
        mSilentPending = 0;
    }
    void Signal() override
    {
        mAnswered = false;
        if (mEvent != nullptr && !mEndpoint->eventsSuppressed)
            SetEvent(mEvent);
    }
    bool Answered() const override { return mAnswered; }

    HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME bufferDuration,
                                         REFERENCE_TIME periodicity, const WAVEFORMATEX* format, LPCGUID) override
    {
        tvxsim::DelayCall(mEndpoint, SimCall::Initialize);
        std::lock_guard<std::mutex> lock(DeviceMutex());
        ++mEndpoint->initializeCalls;
        if (!mEndpoint->present)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (mInitialized)
            return AUDCLNT_E_ALREADY_INITIALIZED;
        if (mEndpoint->failInitialize > 0) {
            --mEndpoint->failInitialize;
            return mEndpoint->failInitializeResult;
        }
        if (format == nullptr)
            return E_POINTER;
        if (mode != AUDCLNT_SHAREMODE_SHARED && mode != AUDCLNT_SHAREMODE_EXCLUSIVE)
            return E_INVALIDARG;
        const bool exclusive = mode == AUDCLNT_SHAREMODE_EXCLUSIVE;
        if (tvxsim::CheckFormatLocked(*mEndpoint, exclusive, format, nullptr) != S_OK)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        const tvxsim::FormatFacts f = tvxsim::ReadFormat(format);
        if (!f.valid)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        const SimEndpointConfig& c = mEndpoint->config;
        const bool events = (flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
        auto framesOf = [&](REFERENCE_TIME t) { return static_cast<uint32_t>((t * f.rate + 5000000) / 10000000); };
        if (exclusive) {
            if (bufferDuration < c.minimumPeriod)
                return kInvalidDevicePeriod;
            if (events && periodicity != bufferDuration)
                return E_INVALIDARG;
            mBufferFrames = framesOf(bufferDuration);
            mPeriodFrames = mBufferFrames;
        } else {
            mPeriodFrames = framesOf(c.defaultPeriod);
            mBufferFrames = c.sharedBufferFrames != 0 ? c.sharedBufferFrames
                                                      : framesOf(std::max(bufferDuration, 2 * c.defaultPeriod));
            mBufferFrames = std::max(mBufferFrames, mPeriodFrames);
        }
        if (mBufferFrames == 0 || mPeriodFrames == 0)
            return AUDCLNT_E_BUFFER_SIZE_ERROR;
        mFormat = FormatBytes(format);
        mBlockAlign = f.blockAlign;
        mEventDriven = events;
        mExclusive = exclusive;
        mScratch.assign(size_t(mBufferFrames) * mBlockAlign, 0);
        mLatency = c.streamLatency != 0 ? c.streamLatency : c.defaultPeriod;
        mInitialized = true;
        tvxsim::AttachStreamLocked(*mEndpoint, this);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override
    {
        if (frames == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(DeviceMutex());
        if (!mInitialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        *frames = mBufferFrames;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override
    {
        if (latency == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(DeviceMutex());
        if (!mInitialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        *latency = mLatency;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) override
    {
        if (frames == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(DeviceMutex());
        if (!mInitialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (!mEndpoint->present)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        *frames = static_cast<UINT32>(QueuedFrames());
        if (*frames >= mBufferFrames) {
            mAnswered = true;
            DeviceCondition().notify_all();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                                WAVEFORMATEX** closest) override
    {
        if (closest != nullptr)
            *closest = nullptr;
        if (format == nullptr || (mode == AUDCLNT_SHAREMODE_SHARED && closest == nullptr))
            return E_POINTER;
        if (mode != AUDCLNT_SHAREMODE_SHARED && mode != AUDCLNT_SHAREMODE_EXCLUSIVE)
            return E_INVALIDARG;
        std::vector<uint8_t> match;
        HRESULT hr;
        {
            std::lock_guard<std::mutex> lock(DeviceMutex());
            if (!mEndpoint->present)
                return AUDCLNT_E_DEVICE_INVALIDATED;
            hr = tvxsim::CheckFormatLocked(*mEndpoint, mode == AUDCLNT_SHAREMODE_EXCLUSIVE, format, &match);
        }
        if (hr == S_FALSE && closest != nullptr && match.size() >= sizeof(WAVEFORMATEX)) {
            *closest = CopyFormatToTaskMemory(match);
            if (*closest == nullptr)
                return E_OUTOFMEMORY;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override
    {
        if (format == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(DeviceMutex());
        if (!mEndpoint->present)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        *format = CopyFormatToTaskMemory(mEndpoint->config.mixFormat);
        return *format != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override
    {
        if (defaultPeriod == nullptr && minimumPeriod == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(DeviceMutex());
        if (defaultPeriod != nullptr)
            *defaultPeriod = mEndpoint->config.defaultPeriod;
        if (minimumPeriod != nullptr)
            *minimumPeriod = mEndpoint->config.minimumPeriod;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start() override
    {
        tvxsim::DelayCall(mEndpoint, SimCall::Start);
        std::lock_guard<std::mutex> lock(DeviceMutex());
        if (!mInitialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (!mEndpoint->present)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (mStarted)
            return AUDCLNT_E_NOT_STOPPED;
        if (mEventDriven && mEvent == nullptr)
            return AUDCLNT_E_EVENTHANDLE_NOT_SET;
        mStarted = true;
        mEverStarted = true;
        mAnswered = true;
        DeviceCondition().notify_all();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override
    {
        std::lock_guard<std::mutex> lock(DeviceMutex());
        if (!mInitialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        const bool was = mStarted;
        mStarted = false;
        DeviceCondition().notify_all();
        return was ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        std::lock_guard<std::mutex> lock(DeviceMutex());
        if (!mInitialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (mStarted)
            return AUDCLNT_E_NOT_STOPPED;
        if (mPendingFrames != kNoPending)
            return AUDCLNT_E_BUFFER_OPERATION_PENDING;
        DropQueued();
        mQueue.clear();
        mHead = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override
    {
        std::lock_guard<std::mutex> lock(DeviceMutex());
        if (!mInitialized)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (!mEventDriven)
            return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
        if (event == nullptr)
            return E_INVALIDARG;
        mEvent = event;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** service) override
    {
        if (service == nullptr)
            return E_POINTER;
        *service = nullptr;
        std::u16string id;
        {
            std::lock_guard<std::mutex> lock(DeviceMutex());
            if (!mInitialized)
                return AUDCLNT_E_NOT_INITIALIZED;
            id = mEndpoint->config.id;
        }
        if (IsEqualGUID(iid, IID_IAudioRenderClient)) {
            *service = static_cast<IAudioRenderClient*>(new RenderClient(this));
            return S_OK;
        }
        if (IsEqualGUID(iid, IID_IAudioSessionControl)) {
            *service = static_cast<IAudioSessionControl*>(new SessionControl(id));
            return S_OK;
        }
        return E_NOINTERFACE;
    }

    HRESULT GetRenderBuffer(UINT32 frames, BYTE** data)
    {
        if (data == nullptr)
            return E_POINTER;
        *data = nullptr;
        tvxsim::DelayCall(mEndpoint, SimCall::GetBuffer);
        std::lock_guard<std::mutex> lock(DeviceMutex());
        if (!mEndpoint->present)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (mPendingFrames != kNoPending)
            return AUDCLNT_E_OUT_OF_ORDER;
        if (frames > mBufferFrames - std::min<size_t>(QueuedFrames(), mBufferFrames))
            return AUDCLNT_E_BUFFER_TOO_LARGE;
        if (frames == 0)
            return S_OK;
        mPendingFrames = frames;
        *data = mScratch.data();
        return S_OK;
    }
    HRESULT ReleaseRenderBuffer(UINT32 frames, DWORD flags)
    {
        std::lock_guard<std::mutex> lock(DeviceMutex());
        if (mPendingFrames == kNoPending) {
            if (frames != 0)
                return AUDCLNT_E_OUT_OF_ORDER;
            mAnswered = true;
            DeviceCondition().notify_all();
            return S_OK;
        }
        if (frames > mPendingFrames)
            return AUDCLNT_E_INVALID_SIZE;
        const size_t bytes = size_t(frames) * mBlockAlign;
        if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
            mQueue.insert(mQueue.end(), bytes, 0);
            mSilentPending += frames;
        } else {
            mQueue.insert(mQueue.end(), mScratch.begin(), mScratch.begin() + static_cast<long>(bytes));
        }
        mPendingFrames = kNoPending;
        mAnswered = true;
        DeviceCondition().notify_all();
        return S_OK;
    }

protected:
    ~AudioClient() override
    {
        std::lock_guard<std::mutex> lock(DeviceMutex());
        if (mInitialized)
            tvxsim::DetachStreamLocked(*mEndpoint, this);
        DropQueued();
    }

private:
    static constexpr UINT32 kNoPending = 0xFFFFFFFFu;

    size_t QueuedFrames() const { return mBlockAlign == 0 ? 0 : (mQueue.size() - mHead) / mBlockAlign; }

    // This stream's part of the capture, begun when it first plays (or
    // drops) something into it.
    SimCaptureStream& CapturePart(SimCapture& capture)
    {
        if (capture.streams.empty() || capture.streams.back().id != mId) {
            SimCaptureStream part;
            part.id = mId;
            part.offset = capture.bytes.size();
            part.format = mFormat;
            capture.streams.push_back(part);
        }
        return capture.streams.back();
    }
    // What the stream still holds is gone: counted for the tests.
    void DropQueued()
    {
        const size_t queued = QueuedFrames();
        if (queued != 0 && mInitialized)
            CapturePart(mEndpoint->capture).droppedFrames += queued;
    }

    static uint64_t NextId()
    {
        static std::atomic<uint64_t> sNext{1};
        return sNext.fetch_add(1);
    }
    const uint64_t mId = NextId();

    std::shared_ptr<Endpoint> mEndpoint;
    bool mInitialized = false;
    bool mExclusive = false;
    bool mEventDriven = false;
    bool mStarted = false;
    bool mEverStarted = false;
    bool mAnswered = true;
    std::vector<uint8_t> mFormat;
    WORD mBlockAlign = 0;
    UINT32 mBufferFrames = 0;
    UINT32 mPeriodFrames = 0;
    REFERENCE_TIME mLatency = 0;
    HANDLE mEvent = nullptr;
    std::vector<uint8_t> mScratch;
    std::vector<uint8_t> mQueue;
    size_t mHead = 0;
    UINT32 mPendingFrames = kNoPending;
    uint64_t mSilentPending = 0;
};

RenderClient::RenderClient(AudioClient* client) : ComObject<IAudioRenderClient>(IID_IAudioRenderClient), mClient(client)
{
    mClient->AddRef();
}

RenderClient::~RenderClient()
{
    mClient->Release();
}

HRESULT STDMETHODCALLTYPE RenderClient::GetBuffer(UINT32 frames, BYTE** data)
{
    return mClient->GetRenderBuffer(frames, data);
}

HRESULT STDMETHODCALLTYPE RenderClient::ReleaseBuffer(UINT32 frames, DWORD flags)
{
    return mClient->ReleaseRenderBuffer(frames, flags);
}

class Device : public ComObject<IMMDevice> {
public:
    explicit Device(std::shared_ptr<Endpoint> e) : ComObject<IMMDevice>(IID_IMMDevice), mEndpoint(std::move(e)) {}

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD context, PROPVARIANT*, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if ((context & CLSCTX_ALL) == 0)
            return E_INVALIDARG;
        {
            std::lock_guard<std::mutex> lock(DeviceMutex());
            if (!mEndpoint->present)
                return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        if (!IsEqualGUID(iid, IID_IAudioClient))
            return E_NOINTERFACE;
        *object = static_cast<IAudioClient*>(new AudioClient(mEndpoint));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) override
    {
        if (store == nullptr)
            return E_POINTER;
        *store = nullptr;
        if (access != STGM_READ)
            return E_ACCESSDENIED;
        *store = new PropertyStore(mEndpoint);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override
    {
        if (id == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(DeviceMutex());
        *id = CopyToTaskMemory(mEndpoint->config.id);
        return *id != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override
    {
        if (state == nullptr)
            return E_POINTER;
        std::lock_guard<std::mutex> lock(DeviceMutex());
        *state = mEndpoint->present ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }

private:
    std::shared_ptr<Endpoint> mEndpoint;
};

class Collection : public ComObject<IMMDeviceCollection> {
public:
    explicit Collection(std::vector<std::shared_ptr<Endpoint>> e)
        : ComObject<IMMDeviceCollection>(IID_IMMDeviceCollection), mEndpoints(std::move(e))
    {
    }
    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = static_cast<UINT>(mEndpoints.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override
    {
        if (device == nullptr)
            return E_POINTER;
        *device = nullptr;
        if (index >= mEndpoints.size())
            return E_INVALIDARG;
        *device = new Device(mEndpoints[index]);
        return S_OK;
    }

private:
    std::vector<std::shared_ptr<Endpoint>> mEndpoints;
};

class Enumerator : public ComObject<IMMDeviceEnumerator> {
public:
    Enumerator() : ComObject<IMMDeviceEnumerator>(IID_IMMDeviceEnumerator), mNotifications(std::make_shared<EndpointNotifications>())
    {
        tvxsim::AddListener(mNotifications);
    }
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, IMMDeviceCollection** devices) override
    {
        if (devices == nullptr)
            return E_POINTER;
        *devices = nullptr;
        if (flow != eRender && flow != eCapture && flow != eAll)
            return E_INVALIDARG;
        if ((stateMask & ~DEVICE_STATEMASK_ALL) != 0)
            return E_INVALIDARG;
        std::vector<std::shared_ptr<Endpoint>> list;
        if (flow != eCapture && (stateMask & DEVICE_STATE_ACTIVE) != 0) {
            std::lock_guard<std::mutex> lock(DeviceMutex());
            list = tvxsim::PresentEndpointsLocked();
        }
        *devices = new Collection(std::move(list));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) override
    {
        if (endpoint == nullptr)
            return E_POINTER;
        *endpoint = nullptr;
        if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications)
            return E_INVALIDARG;
        if (flow == eCapture)
            return E_NOTFOUND;
        std::lock_guard<std::mutex> lock(DeviceMutex());
        auto e = tvxsim::DefaultEndpointLocked();
        if (!e)
            return E_NOTFOUND;
        *endpoint = new Device(e);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override
    {
        if (id == nullptr || device == nullptr)
            return E_POINTER;
        *device = nullptr;
        std::lock_guard<std::mutex> lock(DeviceMutex());
        auto e = tvxsim::FindEndpointLocked(id);
        if (!e)
            return E_NOTFOUND;
        *device = new Device(e);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override
    {
        if (client == nullptr)
            return E_POINTER;
        mNotifications->Add(client);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override
    {
        if (client == nullptr)
            return E_POINTER;
        return mNotifications->Remove(client) ? S_OK : E_NOTFOUND;
    }

private:
    std::shared_ptr<EndpointNotifications> mNotifications;
};

HRESULT MakeEnumerator(REFIID iid, void** object)
{
    auto* e = new Enumerator();
    HRESULT hr = e->QueryInterface(iid, object);
    e->Release();
    return hr;
}

struct Registration {
    Registration() { ComRegisterClass(CLSID_MMDeviceEnumerator, &MakeEnumerator); }
} sRegistration;

} // namespace
