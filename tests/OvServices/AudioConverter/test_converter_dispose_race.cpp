// AudioConverterDispose racing with conversions on other threads: a call
// either finds the converter and keeps it alive until it returns, or gets
// -50; the converter is never used after it was freed.
#include <Tonivex/AudioConverter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

AudioStreamBasicDescription Pcm(UInt32 flags, UInt32 bits, UInt32 bytes)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = 44100;
    d.mFormatID = TVX_FOURCC('l', 'p', 'c', 'm');
    d.mFormatFlags = flags;
    d.mBitsPerChannel = bits;
    d.mChannelsPerFrame = 2;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = d.mBytesPerPacket = bytes * 2;
    return d;
}

struct Source {
    std::vector<int16_t> samples = std::vector<int16_t>(2 * 256, 7);
    std::atomic<bool>* hold = nullptr;
    std::atomic<bool>* entered = nullptr;
};

OSStatus Endless(AudioConverterRef, UInt32* packets, AudioBufferList* data, AudioStreamPacketDescription**, void* user)
{
    auto* s = static_cast<Source*>(user);
    if (s->entered != nullptr)
        s->entered->store(true);
    while (s->hold != nullptr && s->hold->load())
        std::this_thread::yield();
    const UInt32 n = std::min<UInt32>(*packets, 256);
    data->mBuffers[0].mData = s->samples.data();
    data->mBuffers[0].mDataByteSize = n * 4;
    *packets = n;
    return 0;
}

OSStatus FillOnce(AudioConverterRef ref, Source& source)
{
    std::vector<float> out(2 * 512);
    AudioBufferList list;
    list.mNumberBuffers = 1;
    list.mBuffers[0] = AudioBuffer{2, UInt32(out.size() * 4), out.data()};
    UInt32 packets = 512;
    return AudioConverterFillComplexBuffer(ref, Endless, &source, &packets, &list, nullptr);
}

TEST(ConverterDisposeRace, CallsAndDisposeOnOtherThreads)
{
    const AudioStreamBasicDescription in = Pcm(0xC, 16, 2), out = Pcm(0x9, 32, 4);
    for (int round = 0; round < 40; ++round) {
        AudioConverterRef ref = 0;
        ASSERT_EQ(AudioConverterNew(&in, &out, &ref), 0);
        std::atomic<int> finished{0};
        std::vector<std::thread> users;
        for (int t = 0; t < 3; ++t) {
            users.emplace_back([&, t] {
                Source source;
                // One thread converts (a converter takes one caller at a
                // time), the others read a property; every answer is 0 until
                // the converter is gone, then -50.
                for (int i = 0; i < 200; ++i) {
                    AudioStreamBasicDescription d;
                    UInt32 size = sizeof(d);
                    const OSStatus status =
                        t == 0 ? FillOnce(ref, source)
                               : AudioConverterGetProperty(ref, kAudioConverterCurrentInputStreamDescription, &size, &d);
                    if (status == kTvxParamErr)
                        break;
                    EXPECT_EQ(status, 0);
                }
                ++finished;
            });
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (round % 7)));
        EXPECT_EQ(AudioConverterDispose(ref), 0);
        for (auto& u : users)
            u.join();
        EXPECT_EQ(finished.load(), 3);
        EXPECT_EQ(AudioConverterReset(ref), kTvxParamErr);
    }
}

TEST(ConverterDisposeRace, DisposeWhileACallRunsLeavesTheFreeingToTheCall)
{
    const AudioStreamBasicDescription in = Pcm(0xC, 16, 2), out = Pcm(0x9, 32, 4);
    AudioConverterRef ref = 0;
    ASSERT_EQ(AudioConverterNew(&in, &out, &ref), 0);
    std::atomic<bool> hold{true}, entered{false};
    Source source;
    source.hold = &hold;
    source.entered = &entered;
    OSStatus fillStatus = -1;
    std::thread user([&] { fillStatus = FillOnce(ref, source); });
    while (!entered.load())
        std::this_thread::yield();
    // The call stays inside the input procedure for longer than the dispose
    // waits; the dispose returns and the converter can no longer be named.
    EXPECT_EQ(AudioConverterDispose(ref), 0);
    EXPECT_EQ(AudioConverterReset(ref), kTvxParamErr);
    hold.store(false);
    user.join();
    EXPECT_EQ(fillStatus, 0);
}

} // namespace
