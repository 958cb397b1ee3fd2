// The library as a program links it: libTonivex.so and nothing of its
// inside. What is checked here depends on the library being a shared object
// of its own, or on the library running as it does outside the tests (no
// test controls called).
#include <Pellan/Pellan.h>
#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioQueue.h>
#include <Tonivex/AudioUnit.h>
#include <Tonivex/AudioUnitProperties.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr UInt32 kDynamicsModeProperty = TVX_FOURCC('q', 'd', 'y', 'n');

AudioStreamBasicDescription Float32Stereo(Float64 rate)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    f.mBytesPerPacket = 8;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 8;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 32;
    return f;
}

// A loud 48 kHz stereo tone through an offline queue in dynamics mode
// `mode`: the rendered samples, or empty after a failure.
std::vector<Float32> RenderLoudTone(UInt32 mode, OSStatus& outModeStatus)
{
    const AudioStreamBasicDescription format = Float32Stereo(48000);
    AudioQueueRef queue = nullptr;
    EXPECT_EQ(0, AudioQueueNewOutput(&format, [](void*, AudioQueueRef, AudioQueueBufferRef) {}, nullptr, nullptr,
                                     nullptr, 0, &queue));
    if (queue == nullptr)
        return {};
    EXPECT_EQ(0, AudioQueueSetOfflineRenderFormat(queue, &format, nullptr));
    outModeStatus = AudioQueueSetProperty(queue, kDynamicsModeProperty, &mode, sizeof(mode));
    constexpr UInt32 kFrames = 48000;
    AudioQueueBufferRef input = nullptr;
    EXPECT_EQ(0, AudioQueueAllocateBuffer(queue, kFrames * 8, &input));
    auto* samples = static_cast<Float32*>(input->mAudioData);
    for (UInt32 n = 0; n < kFrames; ++n)
        samples[2 * n] = samples[2 * n + 1] = Float32(0.95 * std::sin(2 * M_PI * 220.0 * n / 48000.0));
    input->mAudioDataByteSize = kFrames * 8;
    EXPECT_EQ(0, AudioQueueEnqueueBuffer(queue, input, 0, nullptr));
    EXPECT_EQ(0, AudioQueueStart(queue, nullptr));
    AudioQueueBufferRef target = nullptr;
    EXPECT_EQ(0, AudioQueueAllocateBuffer(queue, 4096 * 8, &target));
    std::vector<Float32> out;
    AudioTimeStamp t{};
    t.mFlags = kAudioTimeStampSampleTimeValid;
    for (UInt32 done = 0; done < kFrames; done += 4096) {
        t.mSampleTime = done;
        const OSStatus status = AudioQueueOfflineRender(queue, &t, target, 4096);
        EXPECT_EQ(0, status);
        if (status != 0)
            break;
        const auto* rendered = static_cast<const Float32*>(target->mAudioData);
        out.insert(out.end(), rendered, rendered + target->mAudioDataByteSize / 4);
    }
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
    return out;
}

} // namespace

// Dynamics mode 1 makes the queue's chain use the library's own late-night
// unit: the library finds its factories in itself, registers the unit, and
// the loud tone comes out processed.
TEST(SharedLibrary, DynamicsModeOneUsesTheLibrarysOwnLateNightUnit)
{
    OSStatus modeStatus = -1;
    const std::vector<Float32> plain = RenderLoudTone(0, modeStatus);
    EXPECT_EQ(0, modeStatus);
    const std::vector<Float32> processed = RenderLoudTone(1, modeStatus);
    ASSERT_EQ(0, modeStatus);

    const AudioComponentDescription lateNight{TVX_FOURCC('a', 'u', 'f', 'x'), TVX_FOURCC('l', 'l', 'n', 'm'),
                                              TVX_FOURCC('n', 'r', 'l', 'o'), 0, 0};
    AudioComponent component = AudioComponentFindNext(nullptr, &lateNight);
    ASSERT_NE(nullptr, component);
    PlStringRef name = nullptr;
    ASSERT_EQ(0, AudioComponentCopyName(component, &name));
    char text[128] = {};
    ASSERT_TRUE(PlStringGetCString(name, text, sizeof(text), kPlStringEncodingUTF8));
    PlRelease(name);
    EXPECT_STREQ("Norlo: AULittleLateNightMode", text);

    ASSERT_EQ(plain.size(), processed.size());
    ASSERT_FALSE(plain.empty());
    double difference = 0;
    for (size_t i = 0; i < plain.size(); ++i)
        difference = std::max(difference, double(std::fabs(plain[i] - processed[i])));
    EXPECT_GT(difference, 1e-3) << "the tone came out of dynamics mode 1 unprocessed";

    // Back to no processing for whatever runs next in this process.
    UInt32 none = 0xFFFFFFFFu;
    const AudioStreamBasicDescription format = Float32Stereo(48000);
    AudioQueueRef queue = nullptr;
    ASSERT_EQ(0, AudioQueueNewOutput(&format, [](void*, AudioQueueRef, AudioQueueBufferRef) {}, nullptr, nullptr,
                                     nullptr, 0, &queue));
    EXPECT_EQ(0, AudioQueueSetProperty(queue, kDynamicsModeProperty, &none, sizeof(none)));
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
}

namespace {

using Clock = std::chrono::steady_clock;

double MillisSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

AudioStreamBasicDescription Int16Stereo(Float64 rate)
{
    AudioStreamBasicDescription f = Float32Stereo(rate);
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    f.mBytesPerPacket = f.mBytesPerFrame = 4;
    f.mBitsPerChannel = 16;
    return f;
}

// The device's period: 10 ms.
constexpr double kPeriodMillis = 10.0;

} // namespace

// Queues on the default device, made and started from several threads at
// once: each Start answers within a few device periods (priming done
// before), each immediate Stop and Dispose returns without waiting out a
// time-out.
TEST(SharedLibraryRealTime, QueuesStartStopAndDisposeOnTheDefaultDeviceWithoutWaiting)
{
    std::atomic<int> failures{0};
    std::mutex timesLock;
    std::vector<double> startTimes, stopTimes, disposeTimes;
    auto worker = [&](int) {
        for (int k = 0; k < 2; ++k) {
            const AudioStreamBasicDescription format = Int16Stereo(48000);
            AudioQueueRef queue = nullptr;
            if (AudioQueueNewOutput(&format,
                                    [](void*, AudioQueueRef q, AudioQueueBufferRef b) {
                                        b->mAudioDataByteSize = b->mAudioDataBytesCapacity;
                                        AudioQueueEnqueueBuffer(q, b, 0, nullptr);
                                    },
                                    nullptr, nullptr, nullptr, 0, &queue) != 0) {
                failures.fetch_add(1);
                continue;
            }
            for (int i = 0; i < 3; ++i) {
                AudioQueueBufferRef b = nullptr;
                if (AudioQueueAllocateBuffer(queue, 4800 * 4, &b) != 0) {
                    failures.fetch_add(1);
                    break;
                }
                std::memset(b->mAudioData, 0, 4800 * 4);
                b->mAudioDataByteSize = 4800 * 4;
                AudioQueueEnqueueBuffer(queue, b, 0, nullptr);
            }
            UInt32 prepared = 0;
            if (AudioQueuePrime(queue, 0, &prepared) != 0)
                failures.fetch_add(1);
            auto t0 = Clock::now();
            if (AudioQueueStart(queue, nullptr) != 0)
                failures.fetch_add(1);
            const double start = MillisSince(t0);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            t0 = Clock::now();
            if (AudioQueueStop(queue, true) != 0)
                failures.fetch_add(1);
            const double stop = MillisSince(t0);
            t0 = Clock::now();
            if (AudioQueueDispose(queue, true) != 0)
                failures.fetch_add(1);
            const double dispose = MillisSince(t0);
            std::lock_guard<std::mutex> lock(timesLock);
            startTimes.push_back(start);
            stopTimes.push_back(stop);
            disposeTimes.push_back(dispose);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(worker, t);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    ASSERT_EQ(8u, startTimes.size());
    // A start joins the device at its next I/O cycles (at most three
    // periods); starts made at the same moment join one after the other,
    // so with four threads the last waits for the three before it.
    for (size_t i = 0; i < startTimes.size(); ++i) {
        EXPECT_LE(startTimes[i], 4 * 3 * kPeriodMillis) << "start " << i;
        EXPECT_LE(stopTimes[i], 100.0) << "stop " << i;
        EXPECT_LE(disposeTimes[i], 100.0) << "dispose " << i;
    }
}


// The output units over the device stand-ins, started through the AudioUnit
// API: the render callback is asked for audio at the pace of the wall
// clock.
TEST(SharedLibraryRealTime, DeviceOutputUnitsRenderInRealTime)
{
    struct Case {
        const char* mName;
        OSType mSubtype;
    };
    const Case cases[] = {{"WASAPI", TVX_FOURCC('a', 'h', 'l', 'w')}, {"DirectSound", TVX_FOURCC('a', 'h', 'a', 'l')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mName);
        const AudioComponentDescription desc{TVX_FOURCC('a', 'u', 'o', 'u'), c.mSubtype, TVX_FOURCC('n', 'r', 'l', 'o'),
                                             0, 0};
        AudioComponent component = AudioComponentFindNext(nullptr, &desc);
        ASSERT_NE(nullptr, component);
        AudioUnit unit = nullptr;
        ASSERT_EQ(0, AudioComponentInstanceNew(component, &unit));
        struct Counter {
            std::atomic<UInt64> mFrames{0};
        } counter;
        const AudioStreamBasicDescription format = Float32Stereo(48000);
        EXPECT_EQ(0, AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format,
                                          sizeof(format)));
        AURenderCallbackStruct callback{};
        callback.inputProc = [](void* user, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                                UInt32 frames, AudioBufferList* data) -> OSStatus {
            for (UInt32 b = 0; data != nullptr && b < data->mNumberBuffers; ++b)
                if (data->mBuffers[b].mData != nullptr)
                    std::memset(data->mBuffers[b].mData, 0, data->mBuffers[b].mDataByteSize);
            static_cast<Counter*>(user)->mFrames.fetch_add(frames);
            return 0;
        };
        callback.inputProcRefCon = &counter;
        ASSERT_EQ(0, AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                                          &callback, sizeof(callback)));
        ASSERT_EQ(0, AudioUnitInitialize(unit));
        ASSERT_EQ(0, AudioOutputUnitStart(unit));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const UInt64 before = counter.mFrames.load();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const UInt64 frames = counter.mFrames.load() - before;
        const double seconds = MillisSince(t0) / 1000.0;
        EXPECT_EQ(0, AudioOutputUnitStop(unit));
        EXPECT_EQ(0, AudioUnitUninitialize(unit));
        EXPECT_EQ(0, AudioComponentInstanceDispose(unit));
        EXPECT_NEAR(double(frames) / 48000.0, seconds, 0.05 * seconds) << frames << " frames";
    }
}

// An input queue on the default device records at the pace of the wall
// clock: with no capture device (TVX_AUDIO_INPUT=none, silence) and on
// ALSA's null device (silence as well, at real-time pace whether or not it
// opens here). Stop and Dispose return at once.
TEST(SharedLibraryRealTime, InputQueueRecordsInRealTimeOnTheDefaultDevice)
{
    struct Recorded {
        std::atomic<UInt64> mBytes{0};
        std::atomic<UInt64> mNonZeroBytes{0};
    };
    for (const char* input : {"none", "null"}) {
        SCOPED_TRACE(input);
        ASSERT_EQ(0, setenv("TVX_AUDIO_INPUT", input, 1));
        const AudioStreamBasicDescription format = Int16Stereo(48000);
        Recorded recorded;
        AudioQueueRef queue = nullptr;
        ASSERT_EQ(0, AudioQueueNewInput(&format,
                                        [](void* user, AudioQueueRef q, AudioQueueBufferRef b, const AudioTimeStamp*,
                                           UInt32, const AudioStreamPacketDescription*) {
                                            auto* r = static_cast<Recorded*>(user);
                                            const auto* bytes = static_cast<const UInt8*>(b->mAudioData);
                                            UInt64 nonZero = 0;
                                            for (UInt32 i = 0; i < b->mAudioDataByteSize; ++i)
                                                nonZero += bytes[i] != 0 ? 1 : 0;
                                            r->mNonZeroBytes.fetch_add(nonZero);
                                            r->mBytes.fetch_add(b->mAudioDataByteSize);
                                            AudioQueueEnqueueBuffer(q, b, 0, nullptr);
                                        },
                                        &recorded, nullptr, nullptr, 0, &queue));
        // 10 ms buffers: the count is exact to a buffer or two.
        for (int i = 0; i < 8; ++i) {
            AudioQueueBufferRef b = nullptr;
            ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 480 * 4, &b));
            ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, b, 0, nullptr));
        }
        ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const UInt64 before = recorded.mBytes.load();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const UInt64 frames = (recorded.mBytes.load() - before) / 4;
        const double seconds = MillisSince(t0) / 1000.0;
        auto t1 = Clock::now();
        EXPECT_EQ(0, AudioQueueStop(queue, true));
        const double stop = MillisSince(t1);
        t1 = Clock::now();
        EXPECT_EQ(0, AudioQueueDispose(queue, true));
        const double dispose = MillisSince(t1);
        EXPECT_NEAR(double(frames) / 48000.0, seconds, 0.05 * seconds) << frames << " frames";
        EXPECT_EQ(0u, recorded.mNonZeroBytes.load()) << "silence recorded";
        EXPECT_LE(stop, 100.0);
        EXPECT_LE(dispose, 100.0);
    }
    unsetenv("TVX_AUDIO_INPUT");
}

namespace {

// The names of this process's threads, as the system lists them.
std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return names;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name))
            names.push_back(name);
    }
    closedir(tasks);
    return names;
}

} // namespace

// A playing queue's threads carry their names: the client's run-loop
// thread, the converter thread and the device's render thread (names cut
// to the 15 characters Linux keeps).
TEST(SharedLibraryRealTime, QueueThreadsCarryTheirNames)
{
    const AudioStreamBasicDescription format = Int16Stereo(48000);
    AudioQueueRef queue = nullptr;
    ASSERT_EQ(0, AudioQueueNewOutput(&format,
                                     [](void*, AudioQueueRef q, AudioQueueBufferRef b) {
                                         AudioQueueEnqueueBuffer(q, b, 0, nullptr);
                                     },
                                     nullptr, nullptr, nullptr, 0, &queue));
    for (int i = 0; i < 3; ++i) {
        AudioQueueBufferRef b = nullptr;
        ASSERT_EQ(0, AudioQueueAllocateBuffer(queue, 4800 * 4, &b));
        std::memset(b->mAudioData, 0, 4800 * 4);
        b->mAudioDataByteSize = 4800 * 4;
        ASSERT_EQ(0, AudioQueueEnqueueBuffer(queue, b, 0, nullptr));
    }
    ASSERT_EQ(0, AudioQueueStart(queue, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::vector<std::string> names = ThreadNames();
    EXPECT_EQ(0, AudioQueueDispose(queue, true));
    for (const char* expected : {"AQClient", "AQConverterThre", "OvWASAPIEngine"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}
