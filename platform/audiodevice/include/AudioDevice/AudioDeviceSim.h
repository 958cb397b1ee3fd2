/* Test control of the simulated audio device behind the WASAPI and
   DirectSound stand-ins. Not part of Windows.

   The device has render endpoints, each with a UTF-16 ID, a name, a mix
   format, an exclusive device format (PKEY_AudioEngine_DeviceFormat), a
   policy for the formats it supports in shared and exclusive mode, a period,
   a shared buffer size, a stream latency, a DirectSound GUID and injectable
   failures. One clock drives every endpoint's running streams:

   - Lock-step (the default): nothing plays until SimStep(k), which for each
     of k periods moves one period of every running stream into its
     endpoint's capture, advances the performance counter (held by hand in
     this mode) by the period, signals the WASAPI buffer event, and waits
     until the renderer has answered (released a buffer, found no room, or,
     for DirectSound, looked at the play cursor twice).
   - Free run: a clock thread does the same by itself, paced in real time
     (the performance counter runs freely, the renderer is not waited for) or
     as fast as the renderer keeps up (the counter still moves by periods).

   Tests read what reached each endpoint (SimCapture), may write it to a WAVE
   file, and inject format changes, removal and long waits. */
#ifndef TVX_AUDIODEVICE_AUDIODEVICESIM_H
#define TVX_AUDIODEVICE_AUDIODEVICESIM_H

#include <mmreg.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

/* Answers IsFormatSupported for one share mode: S_OK, S_FALSE with
   *closest filled (a full WAVEFORMATEX(TENSIBLE), 18 + cbSize bytes), or a
   failure such as AUDCLNT_E_UNSUPPORTED_FORMAT. */
using SimFormatPolicy = std::function<HRESULT(const WAVEFORMATEX* format, std::vector<uint8_t>* closest)>;

struct SimEndpointConfig {
    std::u16string id;
    std::string name;
    std::vector<uint8_t> mixFormat;    /* 18 + cbSize bytes */
    std::vector<uint8_t> deviceFormat; /* 18 + cbSize bytes */
    REFERENCE_TIME defaultPeriod = 100000; /* 10 ms */
    REFERENCE_TIME minimumPeriod = 30000;
    UINT32 sharedBufferFrames = 0;  /* 0: two default periods */
    REFERENCE_TIME streamLatency = 0; /* 0: one default period */
    GUID directSoundGuid{};
    SimFormatPolicy sharedPolicy;    /* empty: the mix format's rate and channels only */
    SimFormatPolicy exclusivePolicy; /* empty: the device format's rate, PCM or float, at most its channels */
};

/* One WASAPI stream's part of a capture, in the order the streams played. */
struct SimCaptureStream {
    uint64_t id = 0;              /* the stream's own number */
    size_t offset = 0;            /* where its first played byte lies in the capture's bytes */
    std::vector<uint8_t> format;  /* its format */
    uint64_t droppedFrames = 0;   /* frames it still held unplayed when it was reset or released */
};

/* What reached one endpoint. */
struct SimCapture {
    std::vector<uint8_t> format; /* the format of the last stream that played */
    std::vector<uint8_t> bytes;  /* frames played, in that format */
    uint64_t periods = 0;
    uint64_t underruns = 0;      /* periods that found less than a period queued */
    uint64_t underrunFrames = 0;
    uint64_t silentFrames = 0;   /* frames released with AUDCLNT_BUFFERFLAGS_SILENT */
    std::vector<int64_t> periodTimes; /* performance counter at each period's end */
    std::vector<SimCaptureStream> streams; /* WASAPI streams since the capture began */
};

enum class SimClockMode { LockStep, FreeRunPaced, FreeRunFast };
enum class SimFormatChangeReport { PropertyValueChanged, SessionDisconnected };
/* Calls that can be made to wait. */
enum class SimCall { Initialize, Start, GetBuffer, Lock };

/* Everything back to one default endpoint ("{0.0.0.00000000}.{tvx-sim-0}",
   "Simulated Speakers", 48000 Hz stereo 32-bit float extensible, device
   format 48000 Hz stereo 16-bit PCM extensible), lock-step clock, no
   injections. Fails (false) while streams are still open. */
bool SimReset();
/* The default endpoint's configuration as SimReset makes it. */
SimEndpointConfig SimDefaultEndpointConfig();
/* Adds an endpoint; answers its index. */
size_t SimAddEndpoint(const SimEndpointConfig& config);
size_t SimEndpointCount();
void SimSetDefaultEndpoint(size_t index);
/* Index of the endpoint with that ID, or SIZE_MAX. */
size_t SimFindEndpoint(const std::u16string& id);
SimEndpointConfig SimEndpoint(size_t index);
void SimSetFormatPolicy(size_t index, bool exclusive, SimFormatPolicy policy);

/* The next `count` IAudioClient::Initialize calls on the endpoint fail with
   hr. Answers how many Initialize calls the endpoint has seen so far. */
void SimFailInitialize(size_t index, unsigned count, HRESULT hr);
unsigned SimInitializeCalls(size_t index);
/* The next `count` Lock calls of DirectSound buffers on the endpoint answer
   DSERR_BUFFERLOST (until Restore). */
void SimLoseBuffer(size_t index, unsigned count);
/* Makes each call of that kind on the endpoint wait `milliseconds` first. */
void SimSetCallDelay(size_t index, SimCall call, unsigned milliseconds);
/* Stops signalling the endpoint's buffer event (a renderer then waits its
   full time-out), or resumes. */
void SimSetEventsSuppressed(size_t index, bool suppressed);

/* The clock. SimStep answers false when some renderer did not answer within
   the step time-out (default 2000 ms). */
bool SimStep(unsigned periods = 1);
void SimSetStepTimeout(unsigned milliseconds);
void SimSetClockMode(SimClockMode mode);
SimClockMode SimGetClockMode();
/* Plays what reaches the default endpoint on an ALSA playback device (a PCM
   name such as "default"), with the clock following the device: the clock
   thread steps one period, waits for the renderers as in FreeRunFast, and
   writes the period to the device, which blocks while its buffer is full.
   The performance counter runs freely (the clock mode reads FreeRunPaced).
   The written bytes leave the capture, which keeps only what has not been
   played. False when the library was built without ALSA or the device
   cannot be opened (the clock then stays as it was); null closes the device
   and returns to lock-step. */
bool SimSetAlsaOutput(const char* pcmName);
/* The device as a program uses it, outside the tests: from its first
   stream on, the clock runs in real time (periods paced by the wall clock,
   the performance counter running freely, renderers not waited for) and
   what reaches the default endpoint plays on the ALSA playback device that
   the environment variable TVX_AUDIO_OUTPUT names ("default" when unset),
   or, when that cannot be opened or the variable says "none", is
   discarded (an open that fails is reported once on standard error).
   Nothing is kept in the captures. Called by the library when it is loaded
   as a shared object; tests that link the device keep lock-step. */
void SimUseRealTimeDevice();
/* Frames the ALSA device has taken since it was opened. */
uint64_t SimAlsaFramesWritten();

/* Waits until the endpoint has a started stream (WASAPI started or
   DirectSound playing), or the time-out passes. */
bool SimWaitForRunningStream(size_t index, unsigned milliseconds);
bool SimHasRunningStream(size_t index);
/* Waits until no endpoint has a stream that was initialised and not yet
   started for the first time (a renderer that has primed its buffer and
   answered its first cycle before it starts the stream), or the time-out
   passes; false then. A step taken in that gap plays nothing, so a test
   that steps after a start waits for this first. */
bool SimWaitForStartingStreams(unsigned milliseconds);
/* The frames one period of the endpoint's running stream consumes (0 when
   none). */
uint32_t SimPeriodFrames(size_t index);

SimCapture SimGetCapture(size_t index);
void SimClearCapture(size_t index);
/* Writes the capture as a RIFF WAVE file; false on an I/O failure. */
bool SimWriteCaptureWave(size_t index, const std::string& path);

/* Changes the endpoint's mix and device formats (empty: unchanged) and
   reports the change to the listeners of that kind, from another thread;
   returns after the reports were delivered. */
void SimInjectFormatChange(size_t index, SimFormatChangeReport report, const std::vector<uint8_t>& newMixFormat = {},
                           const std::vector<uint8_t>& newDeviceFormat = {});
/* Removes the endpoint: it is no longer listed, its open streams answer
   AUDCLNT_E_DEVICE_INVALIDATED, and the notification clients hear
   OnDeviceStateChanged(id, DEVICE_STATE_NOTPRESENT) and OnDeviceRemoved(id),
   from another thread. */
void SimRemoveEndpoint(size_t index);

/* Wave-format helpers for tests and policies. */
std::vector<uint8_t> SimWaveFormat(WORD tag, WORD channels, DWORD rate, WORD bits);
std::vector<uint8_t> SimWaveFormatExtensible(const GUID& subFormat, WORD channels, DWORD rate, WORD containerBits,
                                             WORD validBits, DWORD channelMask);
/* 18 + cbSize bytes of a format (40 at most for extensible tags). */
size_t SimWaveFormatSize(const WAVEFORMATEX* format);

/* Capture endpoints: what a recording on the device hears. Each has an ID
   and a wave format; tests write frames into it and a device I/O takes them
   out a period at a time. They are kept apart from the render endpoints
   (indices of their own) and SimReset leaves them alone. */
size_t SimAddCaptureEndpoint(const std::u16string& id, const std::vector<uint8_t>& format);
size_t SimCaptureEndpointCount();
std::vector<uint8_t> SimCaptureEndpointFormat(size_t index);
/* The endpoint's format changes (as when the user picks another one): what
   waits is dropped, and frames are counted on from where they stood. False
   for an unknown endpoint or a format too short to be one. */
bool SimSetCaptureEndpointFormat(size_t index, const std::vector<uint8_t>& format);
/* Appends bytes (whole frames of the endpoint's format) to what waits. */
void SimWriteCaptureInput(size_t index, const void* bytes, size_t size);
/* Takes the next frames into out (frames the test has not written read as
   silence) and answers the endpoint's sample time of the first of them:
   the frames taken before. */
uint64_t SimReadCaptureInput(size_t index, void* out, uint32_t frames);
/* Bytes written and not yet taken. */
size_t SimCaptureInputPending(size_t index);
/* Removes every capture endpoint. */
void SimRemoveCaptureEndpoints();

/* Recording on the device as a program uses it (after SimUseRealTimeDevice):
   the default capture device, in 48000 Hz stereo 16-bit PCM, a period at a
   time at real-time pace. */
class SimRealTimeCapture {
public:
    virtual ~SimRealTimeCapture() = default;
    /* The wave format of what Read gives (18 + cbSize bytes). */
    virtual const std::vector<uint8_t>& Format() const = 0;
    /* Waits until the next `frames` frames are due on the wall clock (or
       the capture device has them), copies them into out (frames times the
       format's block align bytes) and answers the sample time of the first
       of them: the frames read before. */
    virtual uint64_t Read(void* out, uint32_t frames) = 0;
};
/* The format of the real-time capture; empty unless the device is used as
   a program uses it. */
std::vector<uint8_t> SimRealTimeCaptureFormat();
/* Starts a recording: the ALSA capture device that the environment variable
   TVX_AUDIO_INPUT names ("default" when unset), or, when that cannot be
   opened or fails, or the variable says "none", silence (an open that fails
   is reported once on standard error). Null unless the device is used as a
   program uses it. */
std::unique_ptr<SimRealTimeCapture> SimOpenRealTimeCapture();

#endif /* TVX_AUDIODEVICE_AUDIODEVICESIM_H */
