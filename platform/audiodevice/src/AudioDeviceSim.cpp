// The simulated audio device: endpoints, the clock, captures and injections.
#include "AudioDeviceAlsa.h"
#include "AudioDeviceSimInternal.h"

#include <ksmedia.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tvxsim {
namespace {

constexpr HRESULT kUnsupportedFormat = static_cast<HRESULT>(0x88890008u);

struct Device {
    std::vector<std::shared_ptr<Endpoint>> endpoints; // present ones, in order
    size_t defaultIndex = 0;
    unsigned stepTimeout = 2000;
    SimClockMode mode = SimClockMode::LockStep;
};

Device& TheDevice()
{
    static Device device;
    return device;
}

std::mutex& ListenerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::weak_ptr<Listener>>& Listeners()
{
    static std::vector<std::weak_ptr<Listener>> listeners;
    return listeners;
}

// The free-running clock thread.
std::mutex sClockThreadMutex;
std::thread sClockThread;
std::atomic<bool> sClockStop{false};
// The ALSA device the clock thread writes the default endpoint to, when one
// is open (owned and used by the clock thread while it runs).
std::unique_ptr<AlsaSink> sAlsa;
std::atomic<uint64_t> sAlsaFrames{0};

// The device as a program uses it (SimUseRealTimeDevice): the clock thread
// starts with the first stream and runs for the rest of the process.
std::atomic<bool> sRealTime{false};
bool sRealTimeClockStarted = false; // under the device mutex

std::shared_ptr<Endpoint> MakeEndpoint(const SimEndpointConfig& config)
{
    auto e = std::make_shared<Endpoint>();
    e->config = config;
    return e;
}

std::shared_ptr<Endpoint> EndpointAt(size_t index)
{
    Device& d = TheDevice();
    return index < d.endpoints.size() ? d.endpoints[index] : nullptr;
}

std::vector<std::shared_ptr<Listener>> LiveListeners()
{
    std::lock_guard<std::mutex> lock(ListenerMutex());
    std::vector<std::shared_ptr<Listener>> live;
    auto& all = Listeners();
    for (auto it = all.begin(); it != all.end();) {
        if (auto l = it->lock()) {
            live.push_back(std::move(l));
            ++it;
        } else {
            it = all.erase(it);
        }
    }
    return live;
}

REFERENCE_TIME PeriodDuration(const Endpoint& e, const Stream& s)
{
    FormatFacts f = ReadFormat(reinterpret_cast<const WAVEFORMATEX*>(e.capture.format.data()));
    if (!f.valid || f.rate == 0)
        return e.config.defaultPeriod;
    return static_cast<REFERENCE_TIME>(static_cast<double>(s.PeriodFrames()) * 1e7 / f.rate + 0.5);
}

// One period of every running stream, with the device mutex held. Answers
// the longest period stepped (100-ns units), 0 when nothing ran.
REFERENCE_TIME StepOnceLocked()
{
    REFERENCE_TIME longest = 0;
    for (auto& e : TheDevice().endpoints) {
        for (Stream* s : e->streams) {
            if (!s->Running())
                continue;
            s->ConsumePeriod(e->capture);
            longest = std::max(longest, PeriodDuration(*e, *s));
        }
    }
    return longest;
}

void RecordPeriodTimes(int64_t now)
{
    for (auto& e : TheDevice().endpoints) {
        for (Stream* s : e->streams) {
            if (s->Running())
                e->capture.periodTimes.push_back(now);
        }
    }
}

int64_t CounterNow()
{
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

// One whole clock period; with `wait`, until every signalled renderer
// answered or the time-out passed.
bool ClockPeriod(bool advanceCounter, bool wait)
{
    std::unique_lock<std::mutex> lock(DeviceMutex());
    REFERENCE_TIME longest = StepOnceLocked();
    if (longest == 0)
        return true;
    if (advanceCounter)
        Win32AdvancePerformanceCounter(longest * 100);
    RecordPeriodTimes(CounterNow());
    std::vector<Stream*> signalled;
    for (auto& e : TheDevice().endpoints) {
        for (Stream* s : e->streams) {
            if (s->Running()) {
                s->Signal();
                signalled.push_back(s);
            }
        }
    }
    if (!wait)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TheDevice().stepTimeout);
    return DeviceCondition().wait_until(lock, deadline, [&] {
        for (auto& e : TheDevice().endpoints) {
            for (Stream* s : e->streams) {
                if (std::find(signalled.begin(), signalled.end(), s) != signalled.end() && s->Running() &&
                    !s->Answered())
                    return false;
            }
        }
        return true;
    });
}

void StopClockThread()
{
    std::lock_guard<std::mutex> lock(sClockThreadMutex);
    if (sClockThread.joinable()) {
        sClockStop = true;
        sClockThread.join();
    }
    sClockStop = false;
}

// Moves what reached the default endpoint out of its capture and into the
// ALSA device (blocking while the device is full).
void WriteToAlsa(AlsaSink& sink)
{
    std::vector<uint8_t> format, bytes;
    {
        std::lock_guard<std::mutex> lock(DeviceMutex());
        auto e = DefaultEndpointLocked();
        if (!e)
            return;
        format = e->capture.format;
        bytes.swap(e->capture.bytes);
    }
    if (!bytes.empty())
        sAlsaFrames += sink.Write(format, bytes.data(), bytes.size());
}

// The shortest period of the running streams, capped at the value period
// holds on entry (left as it is when none runs); false when no stream runs.
bool ShortestRunningPeriod(REFERENCE_TIME& period)
{
    bool any = false;
    std::lock_guard<std::mutex> lock(DeviceMutex());
    for (auto& e : TheDevice().endpoints) {
        for (Stream* s : e->streams) {
            if (s->Running()) {
                any = true;
                period = std::min(period, PeriodDuration(*e, *s));
            }
        }
    }
    return any;
}

// In real time nobody reads the captures: what played, and the period
// times, go after every period, so that a long run keeps no history.
void DropPlayedLocked()
{
    for (auto& e : TheDevice().endpoints) {
        e->capture.bytes.clear();
        e->capture.periodTimes.clear();
        if (e->capture.streams.size() > 16)
            e->capture.streams.erase(e->capture.streams.begin(),
                                     e->capture.streams.end() - 16);
    }
}

// The clock of the device as a program uses it: periods paced by the wall
// clock, the performance counter running freely, and the default
// endpoint's audio played on an ALSA device when one opens (else
// discarded, said once on standard error). TVX_AUDIO_OUTPUT names the ALSA
// playback device ("default" when unset); "none" discards without trying.
void RealTimeClockBody()
{
    // Named for itself, not after the renderer whose first stream made it.
    pthread_setname_np(pthread_self(), "DeviceClock");
    const char* chosen = std::getenv("TVX_AUDIO_OUTPUT");
    const std::string name = chosen != nullptr && chosen[0] != '\0' ? chosen : "default";
    std::unique_ptr<AlsaSink> sink;
    if (name != "none") {
        sink = AlsaSink::Open(name);
        if (!sink)
            std::fprintf(stderr,
                         "Tonivex: the audio output device \"%s\" cannot be opened; playing at real-time pace "
                         "with the audio discarded\n",
                         name.c_str());
    }
    auto next = std::chrono::steady_clock::now();
    while (!sClockStop.load()) {
        REFERENCE_TIME period = 100000;
        const bool any = ShortestRunningPeriod(period);
        const auto now = std::chrono::steady_clock::now();
        if (!any) {
            // Idle: a stream that starts wakes the clock (the condition is
            // notified); the time-out only bounds how late a stop is seen.
            std::unique_lock<std::mutex> lock(DeviceMutex());
            DeviceCondition().wait_for(lock, std::chrono::milliseconds(100));
            next = std::chrono::steady_clock::now();
            continue;
        }
        next += std::chrono::microseconds(period / 10);
        // Far behind (the process stood still): go on from now rather
        // than race through the periods missed.
        if (next + std::chrono::milliseconds(200) < now)
            next = now;
        std::this_thread::sleep_until(next);
        ClockPeriod(false, false);
        if (sink)
            WriteToAlsa(*sink);
        std::lock_guard<std::mutex> lock(DeviceMutex());
        DropPlayedLocked();
    }
}

void StopRealTimeClock()
{
    sClockStop = true;
    if (sClockThread.joinable())
        sClockThread.join();
}

void ClockThreadBody(SimClockMode mode)
{
    auto next = std::chrono::steady_clock::now();
    while (!sClockStop.load()) {
        REFERENCE_TIME period = 100000;
        const bool any = ShortestRunningPeriod(period);
        if (!any) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            next = std::chrono::steady_clock::now();
            continue;
        }
        if (sAlsa) {
            ClockPeriod(false, true);
            WriteToAlsa(*sAlsa);
        } else if (mode == SimClockMode::FreeRunPaced) {
            next += std::chrono::microseconds(period / 10);
            std::this_thread::sleep_until(next);
            ClockPeriod(false, false);
        } else {
            ClockPeriod(true, true);
        }
    }
}

} // namespace

// Never destroyed: the real-time clock thread may wait on them until the
// process's exit handlers stop it.
std::mutex& DeviceMutex()
{
    static std::mutex* const sMutex = new std::mutex;
    return *sMutex;
}

std::condition_variable& DeviceCondition()
{
    static std::condition_variable* const sCondition = new std::condition_variable;
    return *sCondition;
}

std::shared_ptr<Endpoint> DefaultEndpointLocked()
{
    Device& d = TheDevice();
    if (d.endpoints.empty())
        return nullptr;
    return d.endpoints[std::min(d.defaultIndex, d.endpoints.size() - 1)];
}

std::shared_ptr<Endpoint> FindEndpointLocked(const std::u16string& id)
{
    for (auto& e : TheDevice().endpoints) {
        if (e->config.id == id)
            return e;
    }
    return nullptr;
}

std::shared_ptr<Endpoint> FindEndpointByGuidLocked(const GUID& guid)
{
    for (auto& e : TheDevice().endpoints) {
        if (IsEqualGUID(e->config.directSoundGuid, guid))
            return e;
    }
    return nullptr;
}

std::vector<std::shared_ptr<Endpoint>> PresentEndpointsLocked()
{
    return TheDevice().endpoints;
}

void AttachStreamLocked(Endpoint& endpoint, Stream* stream)
{
    endpoint.streams.push_back(stream);
    if (sRealTime.load() && !sRealTimeClockStarted) {
        sRealTimeClockStarted = true;
        TheDevice().mode = SimClockMode::FreeRunPaced;
        Win32SetManualPerformanceCounter(FALSE);
        std::lock_guard<std::mutex> lock(sClockThreadMutex);
        sClockThread = std::thread(RealTimeClockBody);
        // Registered after the device's statics were made: the clock stops
        // before they go at exit.
        std::atexit(StopRealTimeClock);
    }
}

void DetachStreamLocked(Endpoint& endpoint, Stream* stream)
{
    endpoint.streams.erase(std::remove(endpoint.streams.begin(), endpoint.streams.end(), stream),
                           endpoint.streams.end());
    DeviceCondition().notify_all();
}

void AddListener(const std::shared_ptr<Listener>& listener)
{
    std::lock_guard<std::mutex> lock(ListenerMutex());
    Listeners().push_back(listener);
}

void DelayCall(const std::shared_ptr<Endpoint>& endpoint, SimCall call)
{
    unsigned ms;
    {
        std::lock_guard<std::mutex> lock(DeviceMutex());
        ms = endpoint->callDelay[static_cast<int>(call)];
    }
    if (ms != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

FormatFacts ReadFormat(const WAVEFORMATEX* format)
{
    FormatFacts f;
    if (format == nullptr)
        return f;
    f.tag = format->wFormatTag;
    f.channels = format->nChannels;
    f.rate = format->nSamplesPerSec;
    f.containerBits = format->wBitsPerSample;
    f.validBits = format->wBitsPerSample;
    f.blockAlign = format->nBlockAlign;
    if (f.tag == WAVE_FORMAT_EXTENSIBLE) {
        if (format->cbSize < 22)
            return f;
        const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
        f.validBits = ext->Samples.wValidBitsPerSample;
        GUID base = KSDATAFORMAT_SUBTYPE_PCM;
        base.Data1 = ext->SubFormat.Data1;
        if (!IsEqualGUID(base, ext->SubFormat) || ext->SubFormat.Data1 > 0xFFFF)
            return f;
        f.tag = static_cast<WORD>(ext->SubFormat.Data1);
    }
    f.valid = f.channels != 0 && f.rate != 0 && f.blockAlign != 0;
    return f;
}

HRESULT CheckFormatLocked(const Endpoint& endpoint, bool exclusive, const WAVEFORMATEX* format,
                          std::vector<uint8_t>* closest)
{
    const SimFormatPolicy& policy = exclusive ? endpoint.config.exclusivePolicy : endpoint.config.sharedPolicy;
    if (policy)
        return policy(format, closest);
    const FormatFacts f = ReadFormat(format);
    if (!f.valid || (f.tag != WAVE_FORMAT_PCM && f.tag != WAVE_FORMAT_IEEE_FLOAT) ||
        f.blockAlign != f.channels * (f.containerBits / 8) || f.containerBits % 8 != 0)
        return kUnsupportedFormat;
    if (exclusive) {
        const FormatFacts d = ReadFormat(reinterpret_cast<const WAVEFORMATEX*>(endpoint.config.deviceFormat.data()));
        if (f.rate == d.rate && f.channels <= d.channels)
            return S_OK;
        return kUnsupportedFormat;
    }
    const auto* mix = reinterpret_cast<const WAVEFORMATEX*>(endpoint.config.mixFormat.data());
    const FormatFacts m = ReadFormat(mix);
    if (f.rate == m.rate && f.channels == m.channels && f.tag == m.tag && f.containerBits == m.containerBits &&
        f.validBits == m.validBits)
        return S_OK;
    if (closest != nullptr)
        *closest = endpoint.config.mixFormat;
    return S_FALSE;
}

} // namespace tvxsim

using namespace tvxsim;

size_t SimWaveFormatSize(const WAVEFORMATEX* format)
{
    if (format == nullptr)
        return 0;
    if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE)
        return sizeof(WAVEFORMATEX) + std::min<size_t>(format->cbSize, 22);
    return sizeof(WAVEFORMATEX) + format->cbSize;
}

std::vector<uint8_t> SimWaveFormat(WORD tag, WORD channels, DWORD rate, WORD bits)
{
    WAVEFORMATEX w{};
    w.wFormatTag = tag;
    w.nChannels = channels;
    w.nSamplesPerSec = rate;
    w.wBitsPerSample = bits;
    w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    w.nAvgBytesPerSec = w.nBlockAlign * rate;
    w.cbSize = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(&w);
    return std::vector<uint8_t>(p, p + sizeof(w));
}

std::vector<uint8_t> SimWaveFormatExtensible(const GUID& subFormat, WORD channels, DWORD rate, WORD containerBits,
                                             WORD validBits, DWORD channelMask)
{
    WAVEFORMATEXTENSIBLE w{};
    w.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    w.Format.nChannels = channels;
    w.Format.nSamplesPerSec = rate;
    w.Format.wBitsPerSample = containerBits;
    w.Format.nBlockAlign = static_cast<WORD>(channels * containerBits / 8);
    w.Format.nAvgBytesPerSec = w.Format.nBlockAlign * rate;
    w.Format.cbSize = 22;
    w.Samples.wValidBitsPerSample = validBits;
    w.dwChannelMask = channelMask;
    w.SubFormat = subFormat;
    const auto* p = reinterpret_cast<const uint8_t*>(&w);
    return std::vector<uint8_t>(p, p + sizeof(w));
}

SimEndpointConfig SimDefaultEndpointConfig()
{
    SimEndpointConfig c;
    c.id = u"{0.0.0.00000000}.{tvx-sim-0}";
    c.name = "Simulated Speakers";
    c.mixFormat = SimWaveFormatExtensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 48000, 32, 32, KSAUDIO_SPEAKER_STEREO);
    c.deviceFormat = SimWaveFormatExtensible(KSDATAFORMAT_SUBTYPE_PCM, 2, 48000, 16, 16, KSAUDIO_SPEAKER_STEREO);
    c.directSoundGuid = {0x7A1D0C00, 0x5E1F, 0x4D2B, {0x9A, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
    return c;
}

bool SimReset()
{
    StopClockThread();
    sAlsa.reset();
    std::lock_guard<std::mutex> lock(DeviceMutex());
    Device& d = TheDevice();
    for (auto& e : d.endpoints) {
        if (!e->streams.empty())
            return false;
    }
    d.endpoints.clear();
    d.endpoints.push_back(MakeEndpoint(SimDefaultEndpointConfig()));
    d.defaultIndex = 0;
    d.stepTimeout = 2000;
    d.mode = SimClockMode::LockStep;
    Win32SetManualPerformanceCounter(TRUE);
    return true;
}

namespace {
// The device starts as SimReset leaves it.
struct InitialDevice {
    InitialDevice()
    {
        TheDevice().endpoints.push_back(MakeEndpoint(SimDefaultEndpointConfig()));
    }
};
InitialDevice& EnsureInitialDevice()
{
    static InitialDevice initial;
    return initial;
}
const InitialDevice& sInitialDevice = EnsureInitialDevice();
} // namespace

size_t SimAddEndpoint(const SimEndpointConfig& config)
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    TheDevice().endpoints.push_back(MakeEndpoint(config));
    return TheDevice().endpoints.size() - 1;
}

size_t SimEndpointCount()
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    return TheDevice().endpoints.size();
}

void SimSetDefaultEndpoint(size_t index)
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    TheDevice().defaultIndex = index;
}

size_t SimFindEndpoint(const std::u16string& id)
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    auto& all = TheDevice().endpoints;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i]->config.id == id)
            return i;
    }
    return SIZE_MAX;
}

SimEndpointConfig SimEndpoint(size_t index)
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    auto e = EndpointAt(index);
    return e ? e->config : SimEndpointConfig();
}

void SimSetFormatPolicy(size_t index, bool exclusive, SimFormatPolicy policy)
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    if (auto e = EndpointAt(index))
        (exclusive ? e->config.exclusivePolicy : e->config.sharedPolicy) = std::move(policy);
}

void SimFailInitialize(size_t index, unsigned count, HRESULT hr)
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    if (auto e = EndpointAt(index)) {
        e->failInitialize = count;
        e->failInitializeResult = hr;
    }
}

unsigned SimInitializeCalls(size_t index)
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    auto e = EndpointAt(index);
    return e ? e->initializeCalls : 0;
}

void SimLoseBuffer(size_t index, unsigned count)
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    if (auto e = EndpointAt(index))
        e->loseBuffer = count;
}

void SimSetCallDelay(size_t index, SimCall call, unsigned milliseconds)
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    if (auto e = EndpointAt(index))
        e->callDelay[static_cast<int>(call)] = milliseconds;
}

void SimSetEventsSuppressed(size_t index, bool suppressed)
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    if (auto e = EndpointAt(index))
        e->eventsSuppressed = suppressed;
}

bool SimStep(unsigned periods)
{
    bool answered = true;
    for (unsigned i = 0; i < periods; ++i)
        answered = ClockPeriod(true, true) && answered;
    return answered;
}

void SimSetStepTimeout(unsigned milliseconds)
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    TheDevice().stepTimeout = milliseconds;
}

void SimSetClockMode(SimClockMode mode)
{
    StopClockThread();
    sAlsa.reset();
    {
        std::lock_guard<std::mutex> lock(DeviceMutex());
        TheDevice().mode = mode;
    }
    Win32SetManualPerformanceCounter(mode == SimClockMode::FreeRunPaced ? FALSE : TRUE);
    if (mode != SimClockMode::LockStep) {
        std::lock_guard<std::mutex> lock(sClockThreadMutex);
        sClockThread = std::thread(ClockThreadBody, mode);
    }
}

bool SimSetAlsaOutput(const char* pcmName)
{
    std::unique_ptr<AlsaSink> sink;
    if (pcmName != nullptr) {
        sink = AlsaSink::Open(pcmName);
        if (!sink)
            return false;
    }
    StopClockThread();
    sAlsa = std::move(sink);
    sAlsaFrames = 0;
    {
        std::lock_guard<std::mutex> lock(DeviceMutex());
        TheDevice().mode = sAlsa ? SimClockMode::FreeRunPaced : SimClockMode::LockStep;
    }
    Win32SetManualPerformanceCounter(sAlsa ? FALSE : TRUE);
    if (sAlsa) {
        std::lock_guard<std::mutex> lock(sClockThreadMutex);
        sClockThread = std::thread(ClockThreadBody, SimClockMode::FreeRunPaced);
    }
    return true;
}

void SimUseRealTimeDevice()
{
    static std::once_flag once;
    std::call_once(once, [] { sRealTime = true; });
}

namespace tvxsim {

bool RealTimeDeviceInUse()
{
    return sRealTime.load();
}

void RunPerformanceCounterFreely()
{
    Win32SetManualPerformanceCounter(FALSE);
}

} // namespace tvxsim

uint64_t SimAlsaFramesWritten()
{
    return sAlsaFrames.load();
}

SimClockMode SimGetClockMode()
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    return TheDevice().mode;
}

bool SimHasRunningStream(size_t index)
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    auto e = EndpointAt(index);
    if (!e)
        return false;
    for (Stream* s : e->streams) {
        if (s->Running())
            return true;
    }
    return false;
}

bool SimWaitForRunningStream(size_t index, unsigned milliseconds)
{
    std::unique_lock<std::mutex> lock(DeviceMutex());
    auto e = EndpointAt(index);
    if (!e)
        return false;
    return DeviceCondition().wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        for (Stream* s : e->streams) {
            if (s->Running())
                return true;
        }
        return false;
    });
}

bool SimWaitForStartingStreams(unsigned milliseconds)
{
    std::unique_lock<std::mutex> lock(DeviceMutex());
    return DeviceCondition().wait_for(lock, std::chrono::milliseconds(milliseconds), [] {
        for (auto& e : TheDevice().endpoints) {
            for (Stream* s : e->streams) {
                if (s->Starting())
                    return false;
            }
        }
        return true;
    });
}

uint32_t SimPeriodFrames(size_t index)
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    auto e = EndpointAt(index);
    if (!e)
        return 0;
    for (Stream* s : e->streams) {
        if (s->Running())
            return s->PeriodFrames();
    }
    return 0;
}

SimCapture SimGetCapture(size_t index)
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    auto e = EndpointAt(index);
    return e ? e->capture : SimCapture();
}

void SimClearCapture(size_t index)
{
    std::lock_guard<std::mutex> lock(DeviceMutex());
    if (auto e = EndpointAt(index)) {
        std::vector<uint8_t> format = e->capture.format;
        e->capture = SimCapture();
        e->capture.format = format;
    }
}

bool SimWriteCaptureWave(size_t index, const std::string& path)
{
    SimCapture c = SimGetCapture(index);
    if (c.format.size() < sizeof(WAVEFORMATEX) || c.bytes.size() > 0xFFFFFF00u - 100)
        return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    auto u32 = [&](uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        std::fwrite(b, 1, 4, f);
    };
    const uint32_t fmtSize = static_cast<uint32_t>(c.format.size());
    const uint32_t dataSize = static_cast<uint32_t>(c.bytes.size());
    std::fwrite("RIFF", 1, 4, f);
    u32(4 + 8 + fmtSize + 8 + dataSize + (dataSize & 1));
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(fmtSize);
    std::fwrite(c.format.data(), 1, fmtSize, f);
    std::fwrite("data", 1, 4, f);
    u32(dataSize);
    std::fwrite(c.bytes.data(), 1, dataSize, f);
    if (dataSize & 1)
        std::fputc(0, f);
    return std::fclose(f) == 0;
}

void SimInjectFormatChange(size_t index, SimFormatChangeReport report, const std::vector<uint8_t>& newMixFormat,
                           const std::vector<uint8_t>& newDeviceFormat)
{
    std::u16string id;
    {
        std::lock_guard<std::mutex> lock(DeviceMutex());
        auto e = EndpointAt(index);
        if (!e)
            return;
        if (!newMixFormat.empty())
            e->config.mixFormat = newMixFormat;
        if (!newDeviceFormat.empty())
            e->config.deviceFormat = newDeviceFormat;
        id = e->config.id;
    }
    std::thread reporter([id, report] {
        for (auto& l : LiveListeners())
            l->FormatChanged(id, report);
    });
    reporter.join();
}

void SimRemoveEndpoint(size_t index)
{
    std::u16string id;
    {
        std::lock_guard<std::mutex> lock(DeviceMutex());
        Device& d = TheDevice();
        if (index >= d.endpoints.size())
            return;
        auto e = d.endpoints[index];
        e->present = false;
        id = e->config.id;
        d.endpoints.erase(d.endpoints.begin() + static_cast<long>(index));
        if (d.defaultIndex >= d.endpoints.size())
            d.defaultIndex = 0;
        DeviceCondition().notify_all();
    }
    std::thread reporter([id] {
        for (auto& l : LiveListeners())
            l->Removed(id);
    });
    reporter.join();
}
