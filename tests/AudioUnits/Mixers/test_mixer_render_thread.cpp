// Parameter changes made on the mixer's own render thread: a source that
// sets its input's gain from inside its pull, on an input that has not
// rendered since its reset, gets the gain at once instead of waiting for the
// render it is inside.
#include "MixerHarness.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace unittest;

TEST(MixerRenderThread, AGainSetFromInsideTheInputsOwnPullAppliesAtOnceWithoutWaiting)
{
    // Kept alive past a hung render (the test then fails instead of
    // hanging, and the stuck thread keeps what it uses).
    auto* mixer = new Mixer(1);
    mixer->Input(0, FloatFormat(44100, 2));
    ASSERT_EQ(mixer->Gain(kAudioUnitScope_Output, 0, 1.0f), 0);
    ASSERT_EQ(mixer->Gain(kAudioUnitScope_Input, 0, 0.0f), 0);
    AudioUnit unit = mixer->unit;
    mixer->sources[0]->fill = [unit](UInt32, const AudioTimeStamp&, UInt32 frames, AudioBufferList& list,
                                     AudioUnitRenderActionFlags&) {
        for (UInt32 b = 0; b < list.mNumberBuffers; ++b)
            for (UInt32 f = 0; f < frames; ++f)
                static_cast<Float32*>(list.mBuffers[b].mData)[f] = 0.5f;
        return AudioUnitSetParameter(unit, kMCMParam_Gain, kAudioUnitScope_Input, 0, 0.75f, 0);
    };
    ASSERT_EQ(AudioUnitInitialize(unit), 0);
    ASSERT_EQ(AudioUnitReset(unit, kAudioUnitScope_Input, 0), 0);

    auto* out = new OutputBuffers(FloatFormat(44100, 2), 256);
    auto rendered = std::make_shared<std::promise<OSStatus>>();
    std::future<OSStatus> result = rendered->get_future();
    std::thread render([rendered, unit, out] { rendered->set_value(Render(unit, *out, 256, 0.0)); });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        render.detach();
        FAIL() << "the render waited for itself";
    }
    render.join();
    ASSERT_EQ(result.get(), 0);
    // Refreshed at once: the whole slice at the new gain, no ramp from 0.
    for (UInt32 c = 0; c < 2; ++c)
        for (UInt32 f = 0; f < 256; ++f)
            ASSERT_EQ(out->Channel(c)[f], 0.5f * 0.75f) << c << " " << f;
    // Once the input has rendered, a change from its pull is the render's
    // to ramp: the next slices still render, and settle at the gain.
    mixer->sources[0]->fill = [unit](UInt32, const AudioTimeStamp&, UInt32 frames, AudioBufferList& list,
                                     AudioUnitRenderActionFlags&) {
        for (UInt32 b = 0; b < list.mNumberBuffers; ++b)
            for (UInt32 f = 0; f < frames; ++f)
                static_cast<Float32*>(list.mBuffers[b].mData)[f] = 0.5f;
        return AudioUnitSetParameter(unit, kMCMParam_Gain, kAudioUnitScope_Input, 0, 0.25f, 0);
    };
    for (UInt32 slice = 1; slice < 40; ++slice)
        ASSERT_EQ(Render(unit, *out, 256, 256.0 * slice), 0);
    EXPECT_NEAR(out->Channel(0)[255], 0.5f * 0.25f, 1e-4f);
    delete out;
    delete mixer;
}
