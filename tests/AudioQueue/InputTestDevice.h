// A device I/O for recording tests: the simulated device's output unit for
// playback, and one capture endpoint of the simulated device for input
// (usage 65), delivered to the input stream client a period at a time when
// the test runs a cycle or while a free-running thread does. Installed
// through the I/O-unit manager's test seam.
#pragma once

#include "AQME/AQMEIO.h"
#include "Utility/OvHostTime.h"

#include <AudioDevice/AudioDeviceSim.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace inputtest {

class CaptureIO : public AQMEIO_Win32 {
public:
    CaptureIO(PlStringRef uid, size_t capture, OSStatus& status)
        : AQMEIO_Win32(uid, OvComponent(TVX_FOURCC('a', 'u', 'o', 'u'), TVX_FOURCC('a', 'h', 'l', 'w'),
                                        TVX_FOURCC('n', 'r', 'l', 'o')),
                       status),
          mCapture(capture), mHostOrigin(HostTimeBase::GetTheCurrentTime())
    {
        mDeviceFormat = EndpointFormat();
        mInputFormat = mDeviceFormat;
    }
    ~CaptureIO() override { StopFreeRun(); }

    // The endpoint's wave format as a stream description.
    AudioStreamBasicDescription EndpointFormat() const
    {
        const std::vector<uint8_t> wave = SimCaptureEndpointFormat(mCapture);
        const auto* w = reinterpret_cast<const WAVEFORMATEX*>(wave.data());
        bool isFloat = w->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
        if (w->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
            const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wave.data());
            isFloat = x->SubFormat.Data1 == WAVE_FORMAT_IEEE_FLOAT;
        }
        AudioStreamBasicDescription f{};
        f.mSampleRate = w->nSamplesPerSec;
        f.mFormatID = kAudioFormatLinearPCM;
        f.mFormatFlags = (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) |
                         kAudioFormatFlagIsPacked;
        f.mBytesPerPacket = f.mBytesPerFrame = w->nBlockAlign;
        f.mFramesPerPacket = 1;
        f.mChannelsPerFrame = w->nChannels;
        f.mBitsPerChannel = w->wBitsPerSample;
        return f;
    }

    // The endpoint's format changed: the device takes it up and tells its
    // engine, as a device does when its stream format changes.
    void TakeEndpointFormat()
    {
        {
            std::lock_guard<std::mutex> lock(mCycleMutex);
            mDeviceFormat = EndpointFormat();
            mInputFormat = mDeviceFormat;
        }
        NotifyDeviceChanged();
    }

    // The channel map the device gives recording clients (empty: none).
    void SetInputChannelMap(const std::vector<SInt32>& map) { mChannelMap = map; }
    void GetInputChannelMap(const UInt64*, UInt32, std::vector<SInt32>& out) override { out = mChannelMap; }

    bool SupportsStreamUsage(UInt32 usage) override { return usage == 65 || AQMEIO_Win32::SupportsStreamUsage(usage); }
    OSStatus GetIOFormat(UInt32 usage, AudioStreamBasicDescription& format, OvAudioChannelLayout& layout,
                         UInt32& formatTag) override
    {
        if (usage < 64)
            return AQMEIO_Win32::GetIOFormat(usage, format, layout, formatTag);
        formatTag = 0;
        format = mDeviceFormat;
        return 0;
    }
    OSStatus SetIOFormat(UInt32 usage, const AudioStreamBasicDescription& format) override
    {
        if (usage < 64)
            return AQMEIO_Win32::SetIOFormat(usage, format);
        std::lock_guard<std::mutex> lock(mCycleMutex);
        mInputFormat = format;
        return 0;
    }
    OSStatus SetIOClient(AQMEIO_IOClient* client, UInt32 usage) override
    {
        if (usage < 64)
            return AQMEIO_Win32::SetIOClient(client, usage);
        mInputClient.store(client);
        return 0;
    }
    void ClearIOClient(AQMEIO_IOClient* client, bool input) override
    {
        if (!input)
            return AQMEIO_Win32::ClearIOClient(client, input);
        AQMEIO_IOClient* expected = client;
        mInputClient.compare_exchange_strong(expected, nullptr);
    }
    // The input stream runs without starting the output unit.
    OSStatus AddRunningIOClient(AQMEIO_IOClient* client) override
    {
        if (client != mInputClient.load())
            return AQMEIO_Win32::AddRunningIOClient(client);
        mRunningClients.insert(client);
        mRunningCount = UInt32(mRunningClients.size());
        return 0;
    }

    // One captured period of frames, in the input stream's format. The host
    // time follows the sample time on the device's clock; a host offset (in
    // ticks) moves it.
    void Cycle(UInt32 frames, SInt64 hostOffset = 0)
    {
        std::lock_guard<std::mutex> lock(mCycleMutex);
        const UInt32 bpf = mDeviceFormat.mBytesPerFrame;
        mRaw.resize(size_t(frames) * bpf);
        const UInt64 first = SimReadCaptureInput(mCapture, mRaw.data(), frames);
        AudioTimeStamp t{};
        t.mSampleTime = Float64(first);
        t.mHostTime = HostOf(first) + UInt64(hostOffset);
        t.mRateScalar = 1.0;
        t.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid | kAudioTimeStampRateScalarValid;
        const bool split = (mInputFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 &&
                           mInputFormat.mChannelsPerFrame > 1;
        AudioBufferList* list = mList.Make(mRaw.data(), frames, bpf, mDeviceFormat.mChannelsPerFrame, split);
        if (AQMEIO_IOClient* client = mInputClient.load())
            client->IO_PerformInput(frames, list, &t);
        mIOCycleCount.fetch_add(1);
    }

    UInt64 HostOf(UInt64 sampleTime) const
    {
        return mHostOrigin + UInt64(Float64(sampleTime) * HostTimeBase::GetFrequency() / mDeviceFormat.mSampleRate);
    }

    // Cycles of frames from another thread, every pause, until stopped.
    void StartFreeRun(UInt32 frames, std::chrono::microseconds pause)
    {
        mRunning.store(true);
        mThread = std::thread([this, frames, pause] {
            while (mRunning.load()) {
                Cycle(frames);
                std::this_thread::sleep_for(pause);
            }
        });
    }
    void StopFreeRun()
    {
        mRunning.store(false);
        if (mThread.joinable())
            mThread.join();
    }

    void SetHostOrigin(UInt64 origin) { mHostOrigin = origin; }
    bool HasInputClient() const { return mInputClient.load() != nullptr; }
    const AudioStreamBasicDescription& DeviceFormat() const { return mDeviceFormat; }

private:
    size_t mCapture;
    UInt64 mHostOrigin;
    std::vector<SInt32> mChannelMap;
    AudioStreamBasicDescription mDeviceFormat{};
    AudioStreamBasicDescription mInputFormat{};
    std::atomic<AQMEIO_IOClient*> mInputClient{nullptr};
    std::mutex mCycleMutex;
    std::vector<UInt8> mRaw;
    AQMECapturedInputList mList;
    std::atomic<bool> mRunning{false};
    std::thread mThread;
};

// The device I/O the seam makes, and the capture endpoint it reads.
inline std::atomic<CaptureIO*>& CurrentIO()
{
    static std::atomic<CaptureIO*> io{nullptr};
    return io;
}
inline size_t& CurrentCapture()
{
    static size_t index = 0;
    return index;
}

// The host time of the next device I/O's first frame (0: the time it is
// made).
inline UInt64& NextHostOrigin()
{
    static UInt64 origin = 0;
    return origin;
}

// The channel map the next device I/O gives recording clients.
inline std::vector<SInt32>& NextChannelMap()
{
    static std::vector<SInt32> map;
    return map;
}

inline AQMEIO_Win32* MakeCaptureIO(PlStringRef uid)
{
    OSStatus status = 0;
    auto* io = new CaptureIO(uid, CurrentCapture(), status);
    if (NextHostOrigin() != 0)
        io->SetHostOrigin(NextHostOrigin());
    io->SetInputChannelMap(NextChannelMap());
    if (status != 0) {
        delete io;
        return nullptr;
    }
    CurrentIO().store(io);
    return io;
}

// Capture endpoint formats.
inline std::vector<uint8_t> Int16Wave(UInt32 rate, UInt16 channels)
{
    return SimWaveFormat(WAVE_FORMAT_PCM, channels, rate, 16);
}
inline std::vector<uint8_t> FloatWave(UInt32 rate, UInt16 channels)
{
    return SimWaveFormat(WAVE_FORMAT_IEEE_FLOAT, channels, rate, 32);
}

} // namespace inputtest
