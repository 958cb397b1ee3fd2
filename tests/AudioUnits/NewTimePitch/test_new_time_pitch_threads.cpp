// A control thread sets parameters, asks for pull sizes, replaces ramps and
// their origins and resets the unit while another thread renders; built in
// the ThreadSanitizer preset too.
#include "TimePitchHarness.h"

#include "AudioUnits/NewTimePitch/AUNewTimePitch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tptest;

TEST(NewTimePitchThreads, ControlCallsBesideRendering)
{
    AudioUnit unit = unittest::OpenUnit(kConverterType, TVX_FOURCC('n', 'u', 't', 'p'));
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(Configure(unit, 44100, 2, 1024), 0);
    SequentialSource src;
    src.channels = {Tones(20000, 44100, {300.0}), Tones(20000, 44100, {500.0})};
    ASSERT_EQ(Attach(unit, src), 0);
    std::atomic<bool> done{false};
    std::thread control([&] {
        for (int i = 0; !done.load() && i < 400; ++i) {
            SetGlobal(unit, kNewTimePitchParam_Rate, 0.5f + float(i % 7) * 0.3f);
            SetGlobal(unit, kNewTimePitchParam_Pitch, float(i % 5) * 100.0f);
            UInt32 pull[2] = {512, 0};
            UInt32 size = 8;
            AudioUnitGetProperty(unit, kTPProperty_InputFramesForOutput, kAudioUnitScope_Global, 0, pull, &size);
            RateRampRecord r{1.0, 1.5, 1000.0 * i, 1000.0 * i + 20000.0, 0.0, 0.0};
            AudioUnitSetProperty(unit, kTPProperty_RateRamps, kAudioUnitScope_Global, 0, &r, 48);
            const Float64 origins[2] = {512.0 * i, 512.0 * i};
            AudioUnitSetProperty(unit, kTPProperty_RampOrigin, kAudioUnitScope_Global, 0, origins, 16);
            if (i % 10 == 0)
                AudioUnitReset(unit, kAudioUnitScope_Global, 0);
        }
    });
    unittest::OutputBuffers b(unittest::FloatFormat(44100, 2), 512);
    Float64 t = 0.0;
    for (int i = 0; i < 300; ++i) {
        AudioUnitRenderActionFlags flags = 0;
        const AudioTimeStamp ts = unittest::SampleTime(t);
        EXPECT_EQ(AudioUnitRender(unit, &flags, &ts, 0, 512, b.list()), 0);
        t += 512;
        src.position %= 20000; // keep reading tones
    }
    done.store(true);
    control.join();
    AudioComponentInstanceDispose(unit);
}
