// Level meters of a recording queue: every captured cycle is measured, the
// levels those of the captured samples (sox's statistics of the same
// samples as the oracle); cycles before a start time leave nothing behind.
#include "InputTestDevice.h"
#include "QueueDeviceSupport.h"
#include "ToolSupport.h"

#include <Tonivex/AudioQueue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

void Keep(void*, AudioQueueRef queue, AudioQueueBufferRef buffer, const AudioTimeStamp*, UInt32,
          const AudioStreamPacketDescription*)
{
    AudioQueueEnqueueBuffer(queue, buffer, 0, nullptr);
}

// A mono 16-bit recording queue at 48 kHz with level metering, on a float
// capture endpoint that the test cycles by hand.
class InputQueueMeters : public ::testing::Test {
protected:
    void SetUp() override
    {
        inputtest::CurrentCapture() = SimAddCaptureEndpoint(u"tvx-capture", inputtest::FloatWave(48000, 1));
        AQMEIOManager::SetIOUnitFactoryForTesting(inputtest::MakeCaptureIO);
        const AudioStreamBasicDescription client = queuetest::Int16(48000, 1);
        ASSERT_EQ(0, AudioQueueNewInput(&client, Keep, nullptr, nullptr, nullptr, 0, &mQueue));
        for (int i = 0; i < 3; ++i) {
            AudioQueueBufferRef b = nullptr;
            ASSERT_EQ(0, AudioQueueAllocateBuffer(mQueue, 4096, &b));
            ASSERT_EQ(0, AudioQueueEnqueueBuffer(mQueue, b, 0, nullptr));
        }
        // Metering connects the queue to the device.
        const UInt32 on = 1;
        ASSERT_EQ(0, AudioQueueSetProperty(mQueue, kAudioQueueProperty_EnableLevelMetering, &on, 4));
        mIO = inputtest::CurrentIO().load();
        ASSERT_NE(nullptr, mIO);
    }
    void TearDown() override
    {
        EXPECT_EQ(0, AudioQueueDispose(mQueue, true));
        AQMEIOManager::SetIOUnitFactoryForTesting(nullptr);
        inputtest::CurrentIO().store(nullptr);
        SimRemoveCaptureEndpoints();
    }
    // The samples captured in cycles of 512 frames, then the meter.
    AudioQueueLevelMeterState CaptureAndMeter(const std::vector<float>& samples)
    {
        SimWriteCaptureInput(inputtest::CurrentCapture(), samples.data(), samples.size() * 4);
        for (size_t i = 0; i < samples.size() / 512; ++i)
            mIO->Cycle(512);
        AudioQueueLevelMeterState level{};
        UInt32 size = sizeof level;
        EXPECT_EQ(0, AudioQueueGetProperty(mQueue, kAudioQueueProperty_CurrentLevelMeter, &level, &size));
        EXPECT_EQ(8u, size);
        return level;
    }

    AudioQueueRef mQueue = nullptr;
    inputtest::CaptureIO* mIO = nullptr;
};

TEST_F(InputQueueMeters, CapturedCyclesAreMeteredAsSoxMeasuresThem)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    // A float capture of a 750 Hz tone at 48 kHz, 0.3 s.
    const size_t frames = 512 * 28;
    std::vector<float> tone(frames);
    for (size_t i = 0; i < frames; ++i)
        tone[i] = float(0.6 * std::sin(2 * M_PI * 750.0 * double(i) / 48000.0));
    ASSERT_EQ(0, AudioQueueStart(mQueue, nullptr));
    const AudioQueueLevelMeterState level = CaptureAndMeter(tone);

    tvxtools::ScratchDir dir("tvx_input_meters");
    const std::string raw = dir.Path() + "/tone.f32";
    std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(tone.data()), std::streamsize(frames * 4));
    const std::string text = tvxtools::Output("sox -t raw -e floating-point -b 32 -r 48000 -c 1 " + raw + " -n stat 2>&1");
    const size_t p = text.find("Maximum amplitude:"), r = text.find("RMS     amplitude:");
    ASSERT_NE(std::string::npos, p);
    ASSERT_NE(std::string::npos, r);
    const double peak = std::atof(text.c_str() + p + 18), rms = std::atof(text.c_str() + r + 18);
    EXPECT_NEAR(peak, level.mPeakPower, 1e-5);
    EXPECT_NEAR(rms * std::sqrt(2.0), level.mAveragePower, 0.03 * rms * std::sqrt(2.0));
}

// A recording started at a host time within the fourth cycle: each cycle
// that begins before the start time starts the meters over, so a loud
// first cycle is not held in the peak; the peak is that of the cycles from
// the fourth on, which are metered whole.
TEST_F(InputQueueMeters, CyclesBeforeTheStartTimeStartTheMetersOver)
{
    const size_t frames = 512 * 10;
    std::vector<float> capture(frames);
    for (size_t i = 0; i < frames; ++i)
        capture[i] = float((i < 512 ? 0.9 : 0.2) * std::sin(2 * M_PI * 750.0 * double(i) / 48000.0));
    AudioTimeStamp start{};
    start.mFlags = kAudioTimeStampHostTimeValid;
    start.mHostTime = mIO->HostOf(3 * 512 + 100);
    ASSERT_EQ(0, AudioQueueStart(mQueue, &start));
    const AudioQueueLevelMeterState level = CaptureAndMeter(capture);
    float peak = 0.0f;
    for (size_t i = 3 * 512; i < frames; ++i)
        peak = std::max(peak, std::fabs(capture[i]));
    EXPECT_NEAR(peak, level.mPeakPower, 1e-5);
}

} // namespace
