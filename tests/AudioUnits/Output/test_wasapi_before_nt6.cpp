// The WASAPI unit on a system older than NT 6, which it reads once per
// process (hence a program of its own): it opens, but every call answers
// -10875 and nothing reaches the device. The DirectSound unit still plays.
#include "DeviceHarness.h"

#include "AudioUnits/Output/AUWASAPI.h"

#include <windows.h>

using namespace unittest;

namespace {

constexpr OSStatus kFailed = -10875;

class BeforeNT6 : public ::testing::Environment {
public:
    // XP: 5.1, before any unit reads the version.
    void SetUp() override { Win32SetTestVersion(5, 1, 2600, VER_PLATFORM_WIN32_NT, VER_NT_WORKSTATION); }
};
::testing::Environment* const sBeforeNT6 = ::testing::AddGlobalTestEnvironment(new BeforeNT6);

TEST(WASAPIBeforeNT6, EveryCallAnswersFailedInitializationAndNothingOpens)
{
    ASSERT_TRUE(SimReset());
    AudioUnit unit = OpenUnit(kOutputType, kWASAPISubtype);
    ASSERT_NE(unit, nullptr);
    Source source;
    AudioStreamBasicDescription format = FloatFormat(48000, 2);
    UInt32 size = sizeof(format);
    Boolean writable = 0;
    Float32 volume = 0;
    AURenderCallbackStruct cb{Source::Callback, &source};
    const GUID* guid = nullptr;
    const OSStatus statuses[] = {
        AudioUnitGetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0, &format, &size),
        AudioUnitGetPropertyInfo(unit, kAUOutputProperty_BufferFrames, kAudioUnitScope_Global, 0, &size, &writable),
        AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0, &format, sizeof(format)),
        AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof(cb)),
        AudioUnitSetProperty(unit, kAUWASAPIProperty_DeviceGUID, kAudioUnitScope_Global, 0, &guid, sizeof(guid)),
        AudioUnitInitialize(unit),
        AudioOutputUnitStart(unit),
        AudioOutputUnitStop(unit),
        AudioUnitReset(unit, kAudioUnitScope_Global, 0),
        AudioUnitGetParameter(unit, kAUOutputParam_Volume, kAudioUnitScope_Global, 0, &volume),
        AudioUnitSetParameter(unit, kAUOutputParam_Volume, kAudioUnitScope_Global, 0, 0.5f, 0),
    };
    for (size_t i = 0; i < sizeof(statuses) / sizeof(statuses[0]); ++i)
        EXPECT_EQ(statuses[i], kFailed) << i;
    EXPECT_EQ(source.calls, 0);
    EXPECT_FALSE(SimHasRunningStream(0));
    EXPECT_EQ(SimInitializeCalls(0), 0u);
    EXPECT_EQ(AudioComponentInstanceDispose(unit), 0);
}

TEST(WASAPIBeforeNT6, DirectSoundUnitStillPlays)
{
    ASSERT_TRUE(SimReset());
    Ramp ramp(true);
    AudioUnit unit = OpenDeviceUnit(kDirectSoundSubtype, ramp.source);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(AudioOutputUnitStart(unit), 0);
    ASSERT_TRUE(SimWaitForRunningStream(0, 3000));
    ASSERT_TRUE(SimStep(6));
    ASSERT_EQ(StopWhileStepping(unit), 0);
    EXPECT_GT(ramp.source.calls, 0);
    AudioComponentInstanceDispose(unit);
}

} // namespace
