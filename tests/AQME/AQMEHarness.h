// Test clients of the mix engine: node clients that play known PCM and
// record what the node asked of them, and helpers that render an offline
// engine or run a simulated device's clock while a call waits for it.
#pragma once

#include "AQME/AQMixEngine.h"

// The simulated device (not in the Windows build, whose engines play on the
// system's endpoints).
#if !defined(_WIN32)
#include "AudioDevice/AudioDeviceSim.h"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace aqmetest {

inline AudioStreamBasicDescription FloatNI(Float64 rate, UInt32 channels)
{
    return MEDeviceStreamClient::FloatFormat(rate, channels);
}

// A client that plays signal(frame, channel) in its I/O format (float,
// non-interleaved) and remembers what it was asked.
class TestClient : public AQIONodeClient {
public:
    explicit TestClient(std::function<Float32(UInt64, UInt32)> signal = {}, Float64 rate = 0, UInt32 channels = 0)
        : mSignal(std::move(signal)), mRate(rate), mChannels(channels)
    {
    }
    ~TestClient() override { mIsRunning.store(false); }

    void GetProposedIOFormat(AudioStreamBasicDescription& ioFormat, UInt32) override
    {
        if (mRate != 0)
            ioFormat.mSampleRate = mRate;
        if (mChannels != 0)
            ioFormat.mChannelsPerFrame = mChannels;
    }
    const OvAudioChannelLayout& GetIOChannelLayout() override { return mLayout; }
    UInt32 GetCreationFlags() override { return mFlags; }
    const UInt64* GetChannelAssignments() override { return &mAssignments; }
    UInt32 DequeueOutput(const QueueTimeStamp& t, UInt32 frames, AudioBufferList* data, bool) override
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mTimes.push_back(t);
        }
        mDequeues.fetch_add(1);
        if (!mSignal)
            return 0x400;
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
            auto* out = static_cast<Float32*>(data->mBuffers[b].mData);
            const UInt32 n = std::min<UInt32>(frames, data->mBuffers[b].mDataByteSize / 4);
            for (UInt32 i = 0; i < n; ++i)
                out[i] = mSignal(mProduced + i, b);
        }
        mProduced += frames;
        return 0;
    }
    bool EnqueueInput(const QueueTimeStamp&, UInt32, const AudioBufferList*) override { return false; }
    void HardwareFormatChanged(UInt32 generation, UInt32 flags) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mFormatChanges.push_back({generation, flags});
    }
    void CheckConnectionAndIOFormats() override {}
    void RestoreParameters(AQIONode*) override { ++mRestores; }

    MEMixerChannel* Channel() const { return dynamic_cast<MEMixerChannel*>(mConnector); }
    std::vector<std::pair<UInt32, UInt32>> FormatChanges()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFormatChanges;
    }

    std::function<Float32(UInt64, UInt32)> mSignal;
    Float64 mRate;
    UInt32 mChannels;
    UInt32 mFlags = 0;
    OvAudioChannelLayout mLayout;
    UInt64 mAssignments = 0;
    UInt64 mProduced = 0;
    std::atomic<int> mDequeues{0};
    int mRestores = 0;
    std::mutex mMutex;
    std::vector<QueueTimeStamp> mTimes;
    std::vector<std::pair<UInt32, UInt32>> mFormatChanges;
};

// Owned non-interleaved float buffers.
struct Buffers {
    Buffers(UInt32 channels, UInt32 frames) : mFrames(frames), mData(size_t(channels) * frames, 0.0f)
    {
        mHeader.resize(sizeof(AudioBufferList) + sizeof(AudioBuffer) * channels);
        List()->mNumberBuffers = channels;
        for (UInt32 c = 0; c < channels; ++c)
            List()->mBuffers[c] = AudioBuffer{1, frames * 4, mData.data() + size_t(c) * frames};
    }
    AudioBufferList* List() { return reinterpret_cast<AudioBufferList*>(mHeader.data()); }
    const Float32* Channel(UInt32 c) const { return mData.data() + size_t(c) * mFrames; }
    UInt32 mFrames;
    std::vector<Float32> mData;
    std::vector<UInt8> mHeader;
};

// An offline engine rendering float non-interleaved PCM.
struct Offline {
    explicit Offline(Float64 rate = 44100, UInt32 channels = 2)
        : mFormat(FloatNI(rate, channels)), mEngine(mFormat, OvAudioChannelLayout())
    {
        mStatus = mEngine.InitPhase2();
    }
    // Renders n frames at the running sample time.
    OSStatus Render(Buffers& b)
    {
        const OSStatus s = mEngine.GetOfflineIO()->Render(b.mFrames, mTime, b.List());
        mTime += b.mFrames;
        return s;
    }
    OSStatus Start(TestClient& c)
    {
        OSStatus s = mEngine.AddIOClient(&c);
        return s != 0 ? s : mEngine.AddRunningClient(&c, false);
    }
    SubmixGraph& Graph() { return mEngine.GetDevice().OutputStreams().at(0)->Graph(); }

    AudioStreamBasicDescription mFormat;
    AQMixEngine_Offline mEngine;
    OSStatus mStatus;
    Float64 mTime = 0;
};

// Loudness information of a programme measured at `loudness` LUFS with a
// true peak of `truePeak` dBTP (the main loudness parameters); the caller
// releases it.
inline PlDictionaryRef MainLoudnessInfo(Float32 loudness, Float32 truePeak)
{
    PlMutableDictionaryRef main =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    PlNumberRef l = PlNumberCreate(nullptr, kPlNumberFloat32Type, &loudness);
    PlNumberRef p = PlNumberCreate(nullptr, kPlNumberFloat32Type, &truePeak);
    PlDictionarySetValue(main, PLSTR("aa itu loudness"), l);
    PlDictionarySetValue(main, PLSTR("aa itu true peak"), p);
    PlMutableDictionaryRef info =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    PlDictionarySetValue(info, PLSTR("main loudness parameters"), main);
    PlRelease(l);
    PlRelease(p);
    PlRelease(main);
    return info;
}

#if !defined(_WIN32)
// Runs fn on a thread of its own while the simulated device's clock steps,
// one period a millisecond, until it returns. A start returns once the
// device's renderer has primed its buffer, which may be before the renderer
// starts the stream; the periods stepped in that gap would play nothing, so
// the stream has started before this returns and the caller's next step is
// the device's next cycle.
template <typename Fn>
auto WhileStepping(Fn&& fn) -> decltype(fn())
{
    auto done = std::async(std::launch::async, std::forward<Fn>(fn));
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        SimStep(1);
    EXPECT_TRUE(SimWaitForStartingStreams(10000)) << "a renderer primed its stream and did not start it";
    return done.get();
}
#endif

} // namespace aqmetest
