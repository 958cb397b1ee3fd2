// An AC-3 queue made with creation flag bit 0 on a simulated endpoint that
// takes AC-3 bursts at 48 kHz in exclusive mode: the bursts reaching the
// endpoint equal ffmpeg's IEC 61937 muxer byte for byte, a stream at
// another rate is refused, a device that never cycles fails the start, and
// buffers report their actual start times.
#include "AC3Receiver.h"
#include "AQME/AQMEHarness.h"
#include "AudioQueue/AudioQueueObject.h"
#include "OvServices/AudioFormat/AC3Headers.h"
#include "ToolSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace tvxtools;

namespace {

constexpr GUID kReceiverGuid = {0x7a7a0003, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 9}};
constexpr UInt32 kAC3 = TVX_FOURCC('a', 'c', '-', '3');

AudioStreamBasicDescription AC3Format(Float64 rate)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = kAC3;
    d.mFramesPerPacket = 1536;
    d.mChannelsPerFrame = 2;
    return d;
}

std::vector<std::vector<uint8_t>> SplitFrames(const std::vector<uint8_t>& stream)
{
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    while (at + 10 <= stream.size()) {
        UInt32 bytes = 0;
        if (ParseAC3SyncFrame(stream.data() + at, 10, nullptr, nullptr, &bytes, nullptr, nullptr) != 0 || bytes == 0 ||
            at + bytes > stream.size())
            break;
        frames.emplace_back(stream.begin() + at, stream.begin() + at + bytes);
        at += bytes;
    }
    return frames;
}

class AC3QueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SimReset());
        mIndex = ac3test::AddReceiver(u"{0.0.0.00000000}.{ac3-queue-receiver}", kReceiverGuid);
        mUID = PlStringCreateWithCString(nullptr, "{7A7A0003-1234-5678-0102-030405060709}", kPlStringEncodingUTF8);
    }
    void TearDown() override { PlRelease(mUID); }

    // Enqueues the frames, a few to a buffer with their descriptions; each
    // buffer holds its frames last first, the descriptions in stream order.
    void Enqueue(AudioQueueObject& queue, const std::vector<std::vector<uint8_t>>& frames, std::vector<UInt32>& ids)
    {
        for (size_t first = 0; first < frames.size(); first += 5) {
            const size_t n = std::min<size_t>(5, frames.size() - first);
            UInt32 bytes = 0;
            std::vector<AudioStreamPacketDescription> d(n);
            for (size_t i = n; i-- > 0;) {
                d[i] = {SInt64(bytes), 0, UInt32(frames[first + i].size())};
                bytes += UInt32(frames[first + i].size());
            }
            AQBuffer* b = queue.AllocateBuffer(bytes, nullptr, nullptr, 0);
            for (size_t i = 0; i < n; ++i)
                std::memcpy(static_cast<UInt8*>(b->mAudioData) + d[i].mStartOffset, frames[first + i].data(),
                            frames[first + i].size());
            b->mAudioDataByteSize = bytes;
            ASSERT_EQ(0, queue.EnqueueBuffer(b, UInt32(n), d.data(), 0, 0));
            ids.push_back(b->mBufferID);
        }
    }

    size_t mIndex = 0;
    PlStringRef mUID = nullptr;
};

TEST_F(AC3QueueTest, TheBurstsReachTheEndpointAsFFmpegsSpdifMuxerWritesThem)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    ScratchDir dir("tvx_ac3_queue");
    const std::string ac3 = dir.Path() + "/tone.ac3";
    const std::string spdif = dir.Path() + "/tone.spdif";
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=48000:duration=0.5' "
                        "-af 'aformat=channel_layouts=stereo' -c:a ac3 -b:a 192k '" + ac3 + "'"));
    ASSERT_TRUE(RunTool("ffmpeg -v error -y -i '" + ac3 + "' -c copy -f spdif '" + spdif + "'"));
    const std::vector<std::vector<uint8_t>> frames = SplitFrames(ReadFile(ac3));
    const std::vector<uint8_t> expected = ReadFile(spdif);
    ASSERT_GT(frames.size(), 10u);
    ASSERT_EQ(frames.size() * 6144, expected.size());

    AudioQueueObject queue(AC3Format(48000), 1);
    queue.SetDeviceUID(mUID);
    std::vector<UInt32> ids;
    Enqueue(queue, frames, ids);
    // Everything is made into bursts ahead, so that the device never waits.
    UInt32 prepared = 0;
    ASSERT_EQ(0, queue.Prime(UInt32(frames.size() * 1536), prepared));
    EXPECT_EQ(frames.size() * 1536, prepared);
    // The device's bursts, as the queue's I/O format.
    EXPECT_EQ(TVX_FOURCC('c', 'a', 'c', '3'), queue.mIOFormat.mFormatID);
    EXPECT_EQ(6144u, queue.mIOFormat.mBytesPerPacket);
    EXPECT_EQ(48000.0, queue.mIOFormat.mSampleRate);
    // Each buffer went back once the codec had taken it.
    for (UInt32 id : ids)
        EXPECT_EQ(0, queue.FindBuffer(id)->mEnqueueCount.load()) << id;
    EXPECT_FALSE(queue.TakePendingCallbacks().empty());

    ASSERT_EQ(0, aqmetest::WhileStepping([&] { return queue.Start(); }));
    ASSERT_TRUE(SimStep(UInt32(frames.size() * 1536 / 480 + 10)));
    const SimCapture capture = SimGetCapture(mIndex);
    const WAVEFORMATEX* played = reinterpret_cast<const WAVEFORMATEX*>(capture.format.data());
    ASSERT_GE(capture.format.size(), sizeof(WAVEFORMATEX));
    EXPECT_EQ(WAVE_FORMAT_DOLBY_AC3_SPDIF, played->wFormatTag);
    // Silence until the first burst, the bursts unchanged, then silence.
    const std::vector<uint8_t>& got = capture.bytes;
    const uint8_t sync[4] = {0x72, 0xF8, 0x1F, 0x4E};
    const auto start = std::search(got.begin(), got.end(), sync, sync + 4);
    ASSERT_NE(got.end(), start);
    EXPECT_TRUE(std::all_of(got.begin(), start, [](uint8_t b) { return b == 0; }));
    ASSERT_GE(size_t(got.end() - start), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), start));
    EXPECT_TRUE(std::all_of(start + SInt64(expected.size()), got.end(), [](uint8_t b) { return b == 0; }));
    aqmetest::WhileStepping([&] { return queue.Stop(true); });
}

TEST_F(AC3QueueTest, AStreamAtAnotherRateThanTheDeviceIsRefused)
{
    AudioQueueObject queue(AC3Format(44100), 1);
    queue.SetDeviceUID(mUID);
    EXPECT_EQ(-66628, aqmetest::WhileStepping([&] { return queue.Start(); }));
    EXPECT_FALSE(queue.IsStarted());
    // Offline there is no device to take the stream.
    AudioQueueObject other(AC3Format(48000), 1);
    const AudioStreamBasicDescription pcm{48000, kAudioFormatLinearPCM, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked,
                                          8, 1, 8, 2, 32, 0};
    EXPECT_EQ(-66628, other.SetOfflineRenderFormat(&pcm, nullptr));
    EXPECT_FALSE(other.IsOfflineRender());
}

TEST_F(AC3QueueTest, ADeviceThatNeverCyclesFailsTheStartAndLeavesTheQueueStopped)
{
    AudioQueueObject queue(AC3Format(48000), 1);
    queue.SetDeviceUID(mUID);
    // Lock-step without steps: no cycle comes.
    AQMEIO_Base::SetStartTimeoutForTesting(50000000ull);
    EXPECT_EQ(-66681, queue.Start());
    AQMEIO_Base::SetStartTimeoutForTesting(15000000000ull);
    EXPECT_FALSE(queue.IsStarted());
    EXPECT_FALSE(queue.mIsRunning.load());
}

} // namespace

// Each buffer reports where it starts in the queue's time: without a start
// time right after the frames enqueued before it (1536 per packet), with
// one at that time, from which the next ones follow; a stop starts over at 0.
TEST_F(AC3QueueTest, BuffersReportTheirActualStartTimesFromTheEnqueueAnchor)
{
    AudioQueueObject queue(AC3Format(48000), 1);
    auto enqueue = [&](UInt32 packets, const QueueTimeStamp* start) {
        AQBuffer* b = queue.AllocateBuffer(packets * 64, nullptr, nullptr, 0);
        std::vector<AudioStreamPacketDescription> d(packets);
        for (UInt32 i = 0; i < packets; ++i)
            d[i] = {SInt64(i) * 64, 0, 64};
        b->mAudioDataByteSize = packets * 64;
        QueueTimeStamp actual{12345, 0, 0.0, 7, 0};
        EXPECT_EQ(0, queue.EnqueueBuffer(b, packets, d.data(), 0, 0, start, 0, nullptr, &actual));
        return actual;
    };
    struct Row {
        UInt32 mPackets;
        SInt64 mGiven; // kInvalidSampleTime: no start time
        SInt64 mExpected;
    };
    const Row rows[] = {{5, kInvalidSampleTime, 0},
                        {3, kInvalidSampleTime, 5 * 1536},
                        {2, kInvalidSampleTime, 8 * 1536},
                        {4, 100000, 100000},
                        {1, kInvalidSampleTime, 100000 + 4 * 1536}};
    for (const Row& r : rows) {
        const QueueTimeStamp given{r.mGiven, 0, 0.0, 1, 0};
        const QueueTimeStamp actual = enqueue(r.mPackets, r.mGiven == kInvalidSampleTime ? nullptr : &given);
        EXPECT_EQ(1u, actual.mFlags) << r.mExpected;
        EXPECT_EQ(r.mExpected, actual.mSampleTime);
    }
    ASSERT_EQ(0, queue.Stop(true));
    EXPECT_EQ(0, enqueue(2, nullptr).mSampleTime);
    EXPECT_EQ(2 * 1536, enqueue(2, nullptr).mSampleTime);
}
