// The library as a program links it: libTonivex.so and nothing of its
// inside. What is checked here depends on the library being a shared object
// of its own, or on the library running as it does outside the tests (no
// test controls called).
#include <Pellan/Pellan.h>
#include <Tonivex/AudioComponent.h>
#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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
