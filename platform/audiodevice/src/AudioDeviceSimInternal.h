// The simulated device as the WASAPI and DirectSound stand-ins see it:
// endpoints shared by their objects, the streams the clock drives, and the
// listeners that hear format changes and removal.
#ifndef TVX_AUDIODEVICE_AUDIODEVICESIMINTERNAL_H
#define TVX_AUDIODEVICE_AUDIODEVICESIMINTERNAL_H

#include "AudioDevice/AudioDeviceSim.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tvxsim {

struct Endpoint;

// A stream the clock drives. Every member is called with the device mutex
// held.
class Stream {
public:
    virtual ~Stream() = default;
    virtual bool Running() const = 0;
    // Made ready to play but not yet started for the first time: its
    // renderer is priming the buffer and starts it next.
    virtual bool Starting() const { return false; }
    // Frames one clock period consumes.
    virtual uint32_t PeriodFrames() const = 0;
    // Moves one period into the capture.
    virtual void ConsumePeriod(SimCapture& capture) = 0;
    // After the period: wake the renderer and start watching for its answer.
    virtual void Signal() = 0;
    virtual bool Answered() const = 0;
};

// Hears an endpoint's changes. Called on a reporting thread, without the
// device mutex.
class Listener {
public:
    virtual ~Listener() = default;
    virtual void FormatChanged(const std::u16string& id, SimFormatChangeReport report) = 0;
    virtual void Removed(const std::u16string& id) = 0;
};

struct Endpoint {
    SimEndpointConfig config;
    bool present = true;
    SimCapture capture;
    std::vector<Stream*> streams;
    unsigned initializeCalls = 0;
    unsigned failInitialize = 0;
    HRESULT failInitializeResult = S_OK;
    unsigned loseBuffer = 0;
    unsigned callDelay[4] = {0, 0, 0, 0};
    bool eventsSuppressed = false;
};

std::mutex& DeviceMutex();
// Notified whenever a stream answers, starts or stops.
std::condition_variable& DeviceCondition();

// With the device mutex held:
std::shared_ptr<Endpoint> DefaultEndpointLocked();
std::shared_ptr<Endpoint> FindEndpointLocked(const std::u16string& id);
std::shared_ptr<Endpoint> FindEndpointByGuidLocked(const GUID& guid);
std::vector<std::shared_ptr<Endpoint>> PresentEndpointsLocked();
void AttachStreamLocked(Endpoint& endpoint, Stream* stream);
void DetachStreamLocked(Endpoint& endpoint, Stream* stream);

// Listeners may be added and removed at any time (they are held weakly).
void AddListener(const std::shared_ptr<Listener>& listener);

// Waits, without the device mutex, as long as the endpoint's delay for the
// call says.
void DelayCall(const std::shared_ptr<Endpoint>& endpoint, SimCall call);

// The format-support answer for a mode.
HRESULT CheckFormatLocked(const Endpoint& endpoint, bool exclusive, const WAVEFORMATEX* format,
                          std::vector<uint8_t>* closest);

// Whether SimUseRealTimeDevice was called. The real-time capture, when it
// starts, lets the performance counter run freely.
bool RealTimeDeviceInUse();
void RunPerformanceCounterFreely();

// Fields of a format read safely from its bytes.
struct FormatFacts {
    bool valid = false;
    WORD tag = 0; // the sub-format's tag for extensible formats
    WORD channels = 0;
    DWORD rate = 0;
    WORD containerBits = 0;
    WORD validBits = 0;
    WORD blockAlign = 0;
};
FormatFacts ReadFormat(const WAVEFORMATEX* format);

} // namespace tvxsim

#endif
