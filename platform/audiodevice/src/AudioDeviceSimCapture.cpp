// Capture endpoints of the simulated device: byte queues that tests fill
// and a device I/O drains one period at a time.
#include <AudioDevice/AudioDeviceSim.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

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
