// The default endpoint played on an ALSA device, the device clock following
// it: ALSA's "null" device (no sound card needed) and, where one opens, the
// machine's "default" device.
#include "DeviceHarness.h"

#include <chrono>
#include <thread>

using namespace unittest;

namespace {

class AlsaOutput : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override
    {
        if (mUnit != nullptr)
            AudioComponentInstanceDispose(mUnit);
        SimSetAlsaOutput(nullptr);
    }
    AudioUnit mUnit = nullptr;
};

TEST_P(AlsaOutput, RendersFollowTheDeviceAndEveryPeriodReachesIt)
{
    ASSERT_TRUE(SimReset());
    if (!SimSetAlsaOutput(GetParam()))
        GTEST_SKIP() << "no ALSA device \"" << GetParam() << "\"";
    EXPECT_EQ(SimGetClockMode(), SimClockMode::FreeRunPaced);
    Ramp ramp;
    mUnit = OpenDeviceUnit(kWASAPISubtype, ramp.source);
    ASSERT_NE(mUnit, nullptr);
    ASSERT_EQ(AudioOutputUnitStart(mUnit), 0);
    // 0.3 s of audio.
    for (int i = 0; i < 2000 && ramp.Calls() < 30; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(AudioOutputUnitStop(mUnit), 0);
    ASSERT_GE(ramp.Calls(), 30u);
    // What the endpoint played went to the device and left the capture.
    const SimCapture c = SimGetCapture(0);
    EXPECT_GE(SimAlsaFramesWritten(), 29u * 480);
    EXPECT_EQ(SimAlsaFramesWritten() * 8 + c.bytes.size(), c.periods * 480 * 8);
}

INSTANTIATE_TEST_SUITE_P(Devices, AlsaOutput, ::testing::Values("null", "default"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(AlsaOutputClosed, UnknownDeviceIsRefusedAndTheClockStays)
{
    ASSERT_TRUE(SimReset());
    EXPECT_FALSE(SimSetAlsaOutput("tvx-no-such-device"));
    EXPECT_EQ(SimGetClockMode(), SimClockMode::LockStep);
}

} // namespace
