// Capture endpoints of the simulated device: byte queues that tests fill
// and a device I/O drains one period at a time; and the real-time capture
// of the device as a program uses it.
#include "AudioDeviceAlsa.h"
#include "AudioDeviceSimInternal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct CaptureEndpoint {
    std::u16string id;
    std::vector<uint8_t> format;
    size_t bytesPerFrame = 0;
    // What waits: the bytes of pending from offset taken on (whole bytes
    // are copied in and out; the taken front is dropped now and then).
    std::vector<uint8_t> pending;
    size_t taken = 0;
    uint64_t framesTaken = 0;
    size_t Waiting() const { return pending.size() - taken; }
};

std::mutex& CaptureMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<std::unique_ptr<CaptureEndpoint>>& Endpoints()
{
    static std::vector<std::unique_ptr<CaptureEndpoint>> endpoints;
    return endpoints;
}

CaptureEndpoint* At(size_t index)
{
    auto& all = Endpoints();
    return index < all.size() ? all[index].get() : nullptr;
}

} // namespace

size_t SimAddCaptureEndpoint(const std::u16string& id, const std::vector<uint8_t>& format)
{
    std::lock_guard<std::mutex> lock(CaptureMutex());
    auto e = std::make_unique<CaptureEndpoint>();
    e->id = id;
    e->format = format;
    if (format.size() >= 18) {
        const auto* f = reinterpret_cast<const WAVEFORMATEX*>(format.data());
        e->bytesPerFrame = f->nBlockAlign;
    }
    Endpoints().push_back(std::move(e));
    return Endpoints().size() - 1;
}

size_t SimCaptureEndpointCount()
{
    std::lock_guard<std::mutex> lock(CaptureMutex());
    return Endpoints().size();
}

std::vector<uint8_t> SimCaptureEndpointFormat(size_t index)
{
    std::lock_guard<std::mutex> lock(CaptureMutex());
    CaptureEndpoint* e = At(index);
    return e != nullptr ? e->format : std::vector<uint8_t>();
}

bool SimSetCaptureEndpointFormat(size_t index, const std::vector<uint8_t>& format)
{
    std::lock_guard<std::mutex> lock(CaptureMutex());
    CaptureEndpoint* e = At(index);
    if (e == nullptr || format.size() < 18)
        return false;
    e->format = format;
    e->bytesPerFrame = reinterpret_cast<const WAVEFORMATEX*>(format.data())->nBlockAlign;
    e->pending.clear();
    e->taken = 0;
    return true;
}

void SimWriteCaptureInput(size_t index, const void* bytes, size_t size)
{
    std::lock_guard<std::mutex> lock(CaptureMutex());
    CaptureEndpoint* e = At(index);
    if (e == nullptr || bytes == nullptr)
        return;
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (e->taken != 0 && e->taken >= e->Waiting()) {
        e->pending.erase(e->pending.begin(), e->pending.begin() + std::ptrdiff_t(e->taken));
        e->taken = 0;
    }
    e->pending.insert(e->pending.end(), b, b + size);
}

uint64_t SimReadCaptureInput(size_t index, void* out, uint32_t frames)
{
    std::lock_guard<std::mutex> lock(CaptureMutex());
    CaptureEndpoint* e = At(index);
    if (e == nullptr)
        return 0;
    const size_t bytes = size_t(frames) * e->bytesPerFrame;
    const size_t take = std::min(bytes, e->Waiting());
    auto* o = static_cast<uint8_t*>(out);
    if (take != 0)
        std::memcpy(o, e->pending.data() + e->taken, take);
    std::memset(o + take, 0, bytes - take);
    e->taken += take;
    if (e->taken == e->pending.size()) {
        e->pending.clear();
        e->taken = 0;
    }
    const uint64_t first = e->framesTaken;
    e->framesTaken += frames;
    return first;
}

size_t SimCaptureInputPending(size_t index)
{
    std::lock_guard<std::mutex> lock(CaptureMutex());
    CaptureEndpoint* e = At(index);
    return e != nullptr ? e->Waiting() : 0;
}

void SimRemoveCaptureEndpoints()
{
    std::lock_guard<std::mutex> lock(CaptureMutex());
    Endpoints().clear();
}

namespace {

// The capture device in real time: what the ALSA device captured, or
// silence, handed out no sooner than the wall clock has it.
class RealTimeCapture : public SimRealTimeCapture {
public:
    RealTimeCapture(std::vector<uint8_t> format, std::unique_ptr<tvxsim::AlsaSource> source)
        : mFormat(std::move(format)), mSource(std::move(source))
    {
        const auto* f = reinterpret_cast<const WAVEFORMATEX*>(mFormat.data());
        mRate = f->nSamplesPerSec;
        mBlockAlign = f->nBlockAlign;
    }

    const std::vector<uint8_t>& Format() const override { return mFormat; }

    uint64_t Read(void* out, uint32_t frames) override
    {
        using Clock = std::chrono::steady_clock;
        if (mFrames == 0)
            mStart = Clock::now();
        auto* bytes = static_cast<uint8_t*>(out);
        if (mSource) {
            // A device that fails for good leaves the rest of the recording
            // silent, at the same pace.
            if (!mSource->Read(bytes, frames)) {
                mSource.reset();
                std::fprintf(stderr, "Tonivex: the audio input device failed; recording silence\n");
            }
        } else {
            std::memset(bytes, 0, size_t(frames) * mBlockAlign);
        }
        const uint64_t first = mFrames;
        mFrames += frames;
        // Due when the wall clock has passed the last frame. A device that
        // paces itself is let run up to a read ahead (its clock differs a
        // little from the wall clock's); one that answers at once (a null
        // device, silence) waits.
        const auto due = mStart + std::chrono::microseconds(int64_t(double(mFrames) * 1e6 / mRate));
        const auto slack = mSource ? std::chrono::microseconds(int64_t(double(frames) * 1e6 / mRate))
                                   : std::chrono::microseconds(0);
        const auto now = Clock::now();
        if (now + slack < due)
            std::this_thread::sleep_until(due - slack);
        else if (now > due + std::chrono::milliseconds(200))
            // Far behind (the reader stood still): the pace goes on from now.
            mStart = now - std::chrono::microseconds(int64_t(double(mFrames) * 1e6 / mRate));
        return first;
    }

private:
    std::vector<uint8_t> mFormat;
    std::unique_ptr<tvxsim::AlsaSource> mSource;
    uint32_t mRate = 0;
    size_t mBlockAlign = 0;
    uint64_t mFrames = 0;
    std::chrono::steady_clock::time_point mStart;
};

} // namespace

std::vector<uint8_t> SimRealTimeCaptureFormat()
{
    if (!tvxsim::RealTimeDeviceInUse())
        return {};
    return SimWaveFormat(WAVE_FORMAT_PCM, 2, 48000, 16);
}

std::unique_ptr<SimRealTimeCapture> SimOpenRealTimeCapture()
{
    std::vector<uint8_t> format = SimRealTimeCaptureFormat();
    if (format.empty())
        return nullptr;
    tvxsim::RunPerformanceCounterFreely();
    const char* chosen = std::getenv("TVX_AUDIO_INPUT");
    const std::string name = chosen != nullptr && chosen[0] != '\0' ? chosen : "default";
    std::unique_ptr<tvxsim::AlsaSource> source;
    if (name != "none") {
        source = tvxsim::AlsaSource::Open(name, format);
        static std::atomic<bool> sReported{false};
        if (!source && !sReported.exchange(true))
            std::fprintf(stderr,
                         "Tonivex: the audio input device \"%s\" cannot be opened; recording silence at real-time "
                         "pace\n",
                         name.c_str());
    }
    return std::unique_ptr<SimRealTimeCapture>(new RealTimeCapture(std::move(format), std::move(source)));
}
