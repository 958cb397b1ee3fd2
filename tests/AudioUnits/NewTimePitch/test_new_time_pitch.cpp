// The new time-pitch unit through the registry and the AudioUnit calls: frame
// sizes and latency, render quality, layouts, the mix engine's private
// properties and the input-range callback, ramps, random property values
// between renders, and the stretched and shifted tone beside sox, rubberband
// and soundstretch (numpy measures).
#include "TimePitchHarness.h"
#include "ToolSupport.h"

#include "NewTimePitchUnit.h"

#include <Tonivex/AudioUnitEntries.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace tptest;

namespace {

using Unit = NewTimePitchUnit;

// Collects each (first, count) pair that the unit reports through the input-range callback. The
// refCon handed over with Proc must be this object, and it has to outlive the renders that call
// it.
struct Ranges {
    std::vector<std::pair<Float64, Float64>> calls;
    static void Proc(void* refCon, const AudioTimeStamp*, Float64 first, Float64 count)
    {
        static_cast<Ranges*>(refCon)->calls.emplace_back(first, count);
    }
};

// The status of the call is dropped. The value starts at -1 so that a call that writes nothing
// cannot pass for the latency of 0 that some cases expect.
Float64 Latency(AudioUnit unit)
{
    Float64 v = -1.0;
    UInt32 size = 8;
    AudioUnitGetProperty(unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &v, &size);
    return v;
}

// Both ends are clamped to the vector's size, so a render or a peer's output that came out short
// gives a shorter or empty slice instead of reading past the end. from must not exceed to.
std::vector<float> Slice(const std::vector<float>& v, size_t from, size_t to)
{
    return std::vector<float>(v.begin() + std::min(from, v.size()), v.begin() + std::min(to, v.size()));
}

// Sums in double, and divides by at least 1 so that an empty vector reads 0 rather than NaN.
double Rms(const std::vector<float>& v)
{
    double s = 0.0;
    for (float x : v)
        s += double(x) * x;
    return std::sqrt(s / std::max<size_t>(v.size(), 1));
}

// THD+N of a steady tone in dB: the residual after the best-fitting sine at
// the dominant frequency (least squares with numpy), against that sine.
double ThdN(const std::string& dir, const std::vector<float>& v)
{
    // The file name is fixed, so each call in the same directory overwrites the last one's
    // samples. The script has to finish before the next call writes.
    WriteRaw(dir + "/thd.raw", v);
    // The strongest FFT bin, bin 0 left out, gives a first frequency: with 30000 samples the bins
    // lie 1.47 Hz apart. A bounded search 5 Hz to either side then refines it. At each trial
    // frequency least squares solves for sine, cosine and a constant, so phase, amplitude and
    // offset need no guess and an offset does not count as distortion. The result is a power
    // ratio: -40 dB means a residual of one ten-thousandth of the fit's power.
    const std::string answer = Python(dir, "import numpy as np\n"
                                           "from scipy.optimize import minimize_scalar\n"
                                           "x=np.fromfile('" + dir + "/thd.raw',dtype=np.float32).astype(float)\n"
                                           "n=np.arange(len(x))\n"
                                           "def fit(f):\n"
                                           "  A=np.stack([np.sin(2*np.pi*f*n/44100),np.cos(2*np.pi*f*n/44100),np.ones(len(x))],1)\n"
                                           "  c=np.linalg.lstsq(A,x,rcond=None)[0]\n"
                                           "  return A@c\n"
                                           "X=np.abs(np.fft.rfft(x*np.hanning(len(x))))\n"
                                           "f0=np.argmax(X[1:])+1\n"
                                           "f0=f0*44100/len(x)\n"
                                           "r=minimize_scalar(lambda f:np.sum((x-fit(f))**2),bounds=(f0-5,f0+5),method='bounded',options={'xatol':1e-4})\n"
                                           "y=fit(r.x)\n"
                                           "print('%.2f'%(10*np.log10(np.sum((x-y)**2)/np.sum(y**2))))\n");
    double d = 0.0;
    // Python's own error text does not parse as a number, so it ends up in the failure message,
    // and the caller gets 0 dB.
    if (std::sscanf(answer.c_str(), "%lf", &d) != 1)
        ADD_FAILURE() << "python: " << answer;
    return d;
}

} // namespace

// Checks the frame size and latency that follow from sample rate, quality, rate and offline mode.
// The latencies fit half a frame plus half a frame divided by the rate: at 44100 Hz and rate 2
// that is 2048 + 1024 = 3072 frames, or 0.06966 s. Offline rendering reports none.
TEST(NewTimePitch, FrameSizesAndLatency)
{
    struct Case {
        Float64 sampleRate;
        UInt32 quality;
        Float32 rate;
        UInt32 offline;
        UInt32 frameSize;
        Float64 latency;
    } cases[] = {{44100, 128, 1.0f, 0, 4096, 0.09288}, {44100, 128, 2.0f, 0, 4096, 0.06966},
                 {44100, 32, 1.0f, 0, 2048, 0.04644},  {8000, 128, 1.0f, 0, 512, 0.064},
                 {44100, 128, 1.0f, 1, 4096, 0.0}};
    for (const Case& c : cases) {
        Unit u;
        ASSERT_NE(u.unit, nullptr);
        // 128 is what a new unit already has, and setting it is refused with an error, so the
        // default cases must skip the call.
        if (c.quality != 128) {
            ASSERT_EQ(SetProp(u.unit, kAudioUnitProperty_RenderQuality, c.quality), 0);
        }
        // Offline mode and rate are set before Configure, so the engine is first measured with
        // both in place.
        ASSERT_EQ(SetProp(u.unit, 37u, c.offline), 0);
        ASSERT_EQ(SetGlobal(u.unit, kNewTimePitchParam_Rate, c.rate), 0);
        EXPECT_EQ(Latency(u.unit), 0.0); // no engine yet
        ASSERT_EQ(Configure(u.unit, c.sampleRate, 1), 0);
        EXPECT_EQ(u.Object()->FrameSize(), c.frameSize);
        // The tolerance of 5 microseconds is about a fifth of a frame at 44100 Hz, so a latency
        // off by a single frame fails.
        EXPECT_NEAR(Latency(u.unit), c.latency, 5e-6) << c.sampleRate << " " << c.rate;
    }
}

// The default of 128 can be read but not set: -50 (paramErr) comes back and the stored value
// stays. A listener counts the announcements, and setting 100 twice counts twice although the
// second set changes nothing.
TEST(NewTimePitch, RenderQualityRefusesOverRangeAndAnnouncesOnlyChanges)
{
    Unit u;
    struct Counter {
        int calls = 0;
        static void Proc(void* refCon, AudioUnit, AudioUnitPropertyID id, AudioUnitScope, AudioUnitElement)
        {
            // The listener is registered for this one property; the check keeps the count right if
            // the procedure is ever added for another.
            if (id == kAudioUnitProperty_RenderQuality)
                ++static_cast<Counter*>(refCon)->calls;
        }
    } counter;
    ASSERT_EQ(AudioUnitAddPropertyListener(u.unit, kAudioUnitProperty_RenderQuality, Counter::Proc, &counter), 0);
    UInt32 q = 0;
    ASSERT_EQ(GetProp(u.unit, kAudioUnitProperty_RenderQuality, q), 0);
    EXPECT_EQ(q, 128u);
    EXPECT_EQ(SetProp(u.unit, kAudioUnitProperty_RenderQuality, 128u), -50);
    ASSERT_EQ(GetProp(u.unit, kAudioUnitProperty_RenderQuality, q), 0);
    EXPECT_EQ(q, 128u);
    EXPECT_EQ(SetProp(u.unit, kAudioUnitProperty_RenderQuality, 100u), 0);
    EXPECT_EQ(SetProp(u.unit, kAudioUnitProperty_RenderQuality, 100u), 0);
    // One announcement per accepted set (the framework's), none for a refused one.
    EXPECT_EQ(counter.calls, 2);
}

// One channel layout serves both scopes: it is set on the output and read back on the input, it
// steers how the engine groups channels, and it goes away when the channel count changes.
TEST(NewTimePitch, LayoutsAndChannelCounts)
{
    Unit u;
    ASSERT_EQ(unittest::SetFormat(u.unit, kAudioUnitScope_Input, 0, unittest::FloatFormat(44100, 2)), 0);
    ASSERT_EQ(unittest::SetFormat(u.unit, kAudioUnitScope_Output, 0, unittest::FloatFormat(44100, 2)), 0);
    // The header of tag, bitmap and description count takes 12 bytes and each description 20, so
    // two channels need 52. sizeof(AudioChannelLayout) would count one description.
    std::vector<UInt8> bytes(12 + 2 * sizeof(AudioChannelDescription), 0);
    AudioChannelLayout* layout = reinterpret_cast<AudioChannelLayout*>(bytes.data());
    // This tag says that the bitmap describes the channels, and 3 is left plus right. The unit
    // refuses that form with -10851 (invalid property value) even though it matches the two
    // channels.
    layout->mChannelLayoutTag = 0x10000;
    layout->mChannelBitmap = 3;
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_AudioChannelLayout, kAudioUnitScope_Output, 0, layout,
                                   12),
              -10851);
    // Tag 0 says that the descriptions count instead. The labels are in swapped order, right (2)
    // before left (1), so that the group's first channel below has to be index 1 and cannot pass
    // by being the default 0.
    layout->mChannelLayoutTag = 0;
    layout->mChannelBitmap = 0;
    layout->mNumberChannelDescriptions = 2;
    layout->mChannelDescriptions[0].mChannelLabel = 2;
    layout->mChannelDescriptions[1].mChannelLabel = 1;
    ASSERT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_AudioChannelLayout, kAudioUnitScope_Output, 0, layout,
                                   UInt32(bytes.size())),
              0);
    bool writable = false;
    // The null pointer asks for the size alone. It equals the 52 bytes set on the output scope,
    // though the question is about the input.
    EXPECT_EQ(u.Object()->GetAudioChannelLayout(kAudioUnitScope_Input, 0, nullptr, writable), bytes.size());
    // The array holds exactly the 12 tags the unit writes, so it must grow along with the unit's
    // list.
    UInt32 tags[12] = {};
    EXPECT_EQ(u.Object()->GetChannelLayoutTags(kAudioUnitScope_Input, 0, tags), 12u);
    EXPECT_EQ(tags[3], 0x6C0004u);
    ASSERT_EQ(AudioUnitInitialize(u.unit), 0);
    // Left and right form one group rather than two single channels. The engine is reached after
    // Initialize, which is when it has taken up the layout.
    ASSERT_EQ(u.Object()->Engine()->Groups().size(), 1u);
    EXPECT_EQ(u.Object()->Engine()->Groups()[0].mFirst, 1u);
    // The formats are changed with the unit uninitialized. The output keeps its 2 channels while
    // the input goes to 1, which the last Initialize refuses with -10868 (format not supported).
    AudioUnitUninitialize(u.unit);
    // 2 -> 1 channels drops the one layout of both scopes.
    ASSERT_EQ(unittest::SetFormat(u.unit, kAudioUnitScope_Input, 0, unittest::FloatFormat(44100, 1)), 0);
    EXPECT_EQ(u.Object()->GetAudioChannelLayout(kAudioUnitScope_Output, 0, nullptr, writable), 0u);
    // Unequal sides.
    EXPECT_EQ(AudioUnitInitialize(u.unit), -10868);
}

// Walks the private properties for their access, sizes and errors. A value shorter than its
// property is refused with -10851, and the wrong direction, reading a write-only property or
// setting a read-only one, with -10879 (invalid property).
TEST(NewTimePitch, PrivatePropertiesAndTheirSizes)
{
    Unit u;
    // The first element is the question, a number of output frames, and the second receives the
    // answer in input frames. The buffer is therefore both input and output of the get call.
    UInt32 pull[2] = {512, 0};
    UInt32 size = 8;
    // The answer depends on an initialized unit; before that the call gives -10867
    // (uninitialized).
    EXPECT_EQ(AudioUnitGetProperty(u.unit, kTPProperty_InputFramesForOutput, kAudioUnitScope_Global, 0, pull, &size),
              -10867);
    // Short values are refused and change nothing.
    UInt8 state[256] = {};
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kTPProperty_TimeStampGeneratorState, kAudioUnitScope_Global, 0, state, 100),
              -10851);
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kTPProperty_TimeStampGeneratorState, kAudioUnitScope_Global, 0, state, 256),
              0);
    const Float64 origin = 1000.0;
    // Four of the eight bytes would be half a Float64. The expected render time must still read 0
    // afterwards, which shows that nothing was taken from the short value.
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kTPProperty_RampOrigin, kAudioUnitScope_Global, 0, &origin, 4), -10851);
    EXPECT_EQ(u.Object()->ExpectedRenderTime(), 0.0);
    // A single Float64 sets the position base and the time base alike;
    // ReportedRangesFollowTheRamps passes 16 bytes to give the two separately.
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kTPProperty_RampOrigin, kAudioUnitScope_Global, 0, &origin, 8), 0);
    EXPECT_EQ(u.Object()->ExpectedRenderTime(), 1000.0);
    EXPECT_EQ(u.Object()->Schedule().PositionBase(), 1000.0);
    EXPECT_EQ(u.Object()->Schedule().TimeBase(), 1000.0);
    Float64 both[2] = {0, 0};
    size = 16;
    EXPECT_EQ(AudioUnitGetProperty(u.unit, kTPProperty_RampOrigin, kAudioUnitScope_Global, 0, both, &size), -10879);
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kTPProperty_InputFramesForOutput, kAudioUnitScope_Global, 0, pull, 8),
              -10879);
    EXPECT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, pull, 2),
              -10851);
    AudioUnitReset(u.unit, kAudioUnitScope_Global, 0);

    // Pull size for 512 frames at rate 2 right after Initialize.
    ASSERT_EQ(SetGlobal(u.unit, kNewTimePitchParam_Rate, 2.0f), 0);
    ASSERT_EQ(Configure(u.unit, 44100, 1), 0);
    size = 8;
    ASSERT_EQ(AudioUnitGetProperty(u.unit, kTPProperty_InputFramesForOutput, kAudioUnitScope_Global, 0, pull, &size),
              0);
    EXPECT_EQ(pull[1], 1024u);
}

// Contiguous renders must report input ranges that join without gap or overlap and must not
// trigger the time offset. A render that starts later than expected must trigger it once, with the
// size of the gap.
TEST(NewTimePitch, LateRendersOffsetTheTimesAndTheRangesChain)
{
    Unit u;
    ASSERT_EQ(SetGlobal(u.unit, kNewTimePitchParam_Rate, 2.0f), 0);
    ASSERT_EQ(Configure(u.unit, 44100, 1), 0);
    SequentialSource src;
    src.channels = {Tones(200000, 44100, {440.0}, 0.3)};
    ASSERT_EQ(Attach(u.unit, src), 0);
    Ranges ranges;
    TPInputSamplesCallback cb{Ranges::Proc, &ranges};
    ASSERT_EQ(SetProp(u.unit, kTPProperty_InputSamplesInOutput, cb), 0);
    std::vector<Float64> offsets;
    // The hook takes a plain function pointer, so the lambda captures nothing and reaches the
    // vector through the context pointer.
    u.Object()->mOffsetHook = [](void* c, Float64 d) { static_cast<std::vector<Float64>*>(c)->push_back(d); };
    u.Object()->mOffsetHookContext = &offsets;
    OSStatus s = -1;
    RenderFrames(u.unit, 1, 512 * 20, 512, 0.0, &s);
    ASSERT_EQ(s, 0);
    EXPECT_TRUE(offsets.empty());
    ASSERT_EQ(ranges.calls.size(), 20u);
    for (size_t i = 1; i < ranges.calls.size(); ++i) {
        const auto& prev = ranges.calls[i - 1];
        const auto& cur = ranges.calls[i];
        // A range with a count of 0 is not used as the start of a chain, so its successor's
        // position goes unchecked.
        if (prev.second > 0.0) {
            EXPECT_EQ(cur.first, prev.first + prev.second) << i;
        }
        // The first 12 renders are left out while the unit fills up. After that 512 frames at rate
        // 2 need 1024 input frames on average, and a single range may differ by up to 512.
        if (i >= 12) {
            EXPECT_NEAR(cur.second, 1024.0, 512.0) << i;
        }
    }
    // The 20 renders end at frame 10240 and this one starts at 10752, so the hook must report a
    // gap of 512.
    RenderFrames(u.unit, 1, 512, 512, 512.0 * 21, &s);
    ASSERT_EQ(offsets.size(), 1u);
    EXPECT_EQ(offsets[0], 512.0);
}

// With a rate ramp in place the reported input positions must follow the integral of the rate over
// output time, and the engine runs without latency.
TEST(NewTimePitch, ReportedRangesFollowTheRamps)
{
    Unit u;
    // The first value is the position origin and the second the time origin; both are 0, so
    // positions and times below need no correction.
    const Float64 origins[2] = {0.0, 0.0};
    ASSERT_EQ(AudioUnitSetProperty(u.unit, kTPProperty_RampOrigin, kAudioUnitScope_Global, 0, origins, 16), 0);
    // Rate 1 to 2 over 30000 input frames: 20000 output frames.
    RateRampRecord r{1.0, 2.0, 0.0, 30000.0, 0.0, 0.0};
    // The set call also writes to the caller's record: mEndTime goes in as 0 and comes back
    // computed. The mean rate is 1.5, and 30000 / 1.5 gives 20000. The record passed here must
    // therefore be writable.
    ASSERT_EQ(AudioUnitSetProperty(u.unit, kTPProperty_RateRamps, kAudioUnitScope_Global, 0, &r, 48), 0);
    EXPECT_NEAR(r.mEndTime, 20000.0, 1e-9);
    ASSERT_EQ(Configure(u.unit, 44100, 1), 0);
    EXPECT_TRUE(u.Object()->Engine()->NoLatency());
    SequentialSource src;
    src.channels = {Tones(100000, 44100, {440.0}, 0.3)};
    ASSERT_EQ(Attach(u.unit, src), 0);
    Ranges ranges;
    TPInputSamplesCallback cb{Ranges::Proc, &ranges};
    ASSERT_EQ(SetProp(u.unit, kTPProperty_InputSamplesInOutput, cb), 0);
    OSStatus s = -1;
    RenderFrames(u.unit, 1, 512 * 36, 512, 0.0, &s);
    ASSERT_EQ(s, 0);
    ASSERT_EQ(ranges.calls.size(), 36u);
    const Float64 hop = 512.0;
    for (size_t i = 0; i < ranges.calls.size(); ++i) {
        const Float64 t = 512.0 * i;
        const Float64 slope = 1.0 / 20000.0;
        // The rate at output time t is 1 + t / 20000, and its integral is the input position. At
        // render 20, t is 10240 and the position 10240 + 2621.44 = 12861.44. The reported start
        // may be off by one hop of 512.
        const Float64 expected = t < 20000.0 ? t + 0.5 * slope * t * t : 30000.0 + 2.0 * (t - 20000.0);
        EXPECT_NEAR(ranges.calls[i].first, expected, hop) << i;
    }
    RateRampRecord back{};
    UInt32 size = 48;
    ASSERT_EQ(AudioUnitGetProperty(u.unit, kTPProperty_RateRamps, kAudioUnitScope_Global, 0, &back, &size), 0);
    EXPECT_EQ(back.mEndPosition, 30000.0);
}

// Throws random sizes, scopes and bytes at the properties between renders of random length, rate
// and pitch. Beyond the setup no result is checked: the test passes if every call returns. The
// fixed seed makes a failing sequence repeatable.
TEST(NewTimePitch, RandomPropertyValuesBetweenRenders)
{
    std::mt19937 rng(1234);
    for (int round = 0; round < 4; ++round) {
        Unit u;
        ASSERT_EQ(Configure(u.unit, 44100, round % 2 + 1, 1024), 0);
        SequentialSource src;
        src.channels = {Tones(400000, 44100, {440.0}, 0.3), Tones(400000, 44100, {550.0}, 0.3)};
        ASSERT_EQ(Attach(u.unit, src), 0);
        const AudioUnitPropertyID ids[] = {21, 26, 31, 37, 39, 49, 3801, 3802, 3803, 3804, 12, 13, 19, 14};
        // Sizes drawn below reach 299, so a set call that trusts its size stays inside these 400
        // bytes.
        std::vector<UInt8> bytes(400);
        Float64 t = 0.0;
        for (int i = 0; i < 150; ++i) {
            const AudioUnitPropertyID id = ids[rng() % (sizeof(ids) / sizeof(ids[0]))];
            // One draw in four picks among the three scopes, the rest take global, so five in six
            // go to scope 0, where most private properties are answered.
            const AudioUnitScope scope = rng() % 4 == 0 ? rng() % 3 : 0;
            UInt32 size = rng() % 300;
            for (auto& b : bytes)
                b = UInt8(rng());
            if (id == 49)
                std::memset(bytes.data(), 0, 16); // no random procedure
            if (id == 3803 || id == 3804) {
                // Plausible values, sometimes not.
                Float64 v[8];
                // Each of the eight values is NaN one time in five, and otherwise below 100000 or
                // a hundredth of that. The size is still random, so a record may be cut off in the
                // middle of a value.
                for (Float64& x : v)
                    x = (rng() % 5 == 0) ? std::nan("") : double(rng() % 100000) * (rng() % 2 ? 1 : 0.01);
                std::memcpy(bytes.data(), v, sizeof(v));
            }
            if (rng() % 2) {
                AudioUnitSetProperty(u.unit, id, scope, 0, bytes.data(), size);
            } else {
                UInt32 want = 0;
                Boolean w = 0;
                // The unit states the size first, and a property that would not fit the buffer is
                // skipped.
                if (AudioUnitGetPropertyInfo(u.unit, id, scope, 0, &want, &w) == 0 && want <= bytes.size()) {
                    // These bytes are 512 in little-endian order, a plausible frame count for a
                    // property that reads its question from the buffer, as
                    // kTPProperty_InputFramesForOutput does.
                    std::memcpy(bytes.data(), "\x00\x02\x00\x00", 4);
                    AudioUnitGetProperty(u.unit, id, scope, 0, bytes.data(), &want);
                }
            }
            SetGlobal(u.unit, kNewTimePitchParam_Rate, float(rng() % 4000) / 1000.0f + 0.1f);
            // The cast to int comes before the subtraction: the generator's type is unsigned, and
            // 100 - 2400 would wrap to a huge pitch instead of -2300.
            SetGlobal(u.unit, kNewTimePitchParam_Pitch, float(int(rng() % 4800) - 2400));
            OSStatus s = 0;
            const UInt32 n = 1 + rng() % 1024;
            // One render in eight starts 300 frames late, which takes the path for time gaps. t
            // then continues from the late start, so the following render is contiguous again.
            const Float64 at = rng() % 8 == 0 ? t + 300 : t;
            RenderFrames(u.unit, round % 2 + 1, n, n, at, &s);
            t = at + n;
        }
    }
}

// Stretches and shifts a 440 Hz sine, checks its length, pitch and level, and compares it with the
// peers. sox and Python are required; rubberband and soundstretch are looked up later, and their
// parts are left out when absent.
TEST(NewTimePitch, StretchedAndShiftedToneBesidePeers)
{
    TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy", "sox");
    tvxtools::ScratchDir dir("tvx_newtimepitch");
    const std::string sine = dir.Path() + "/sine.raw";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 1 -b 32 -e float -t raw " + sine + " synth 4 sine 440 vol 0.5")
                              .c_str()),
              0);
    const std::vector<float> tone = ReadRaw(sine);
    ASSERT_GT(tone.size(), 170000u);

    // Makes a new unit for each call, so no phase or history passes from one setting to the next.
    // consumed receives how many input frames the unit pulled.
    auto ours = [&](Float32 rate, Float32 cents, size_t frames, size_t* consumed) {
        Unit u;
        SetGlobal(u.unit, kNewTimePitchParam_Rate, rate);
        SetGlobal(u.unit, kNewTimePitchParam_Pitch, cents);
        EXPECT_EQ(Configure(u.unit, 44100, 1), 0);
        SequentialSource src;
        src.channels = {tone};
        Attach(u.unit, src);
        OSStatus s = -1;
        Channels out = RenderFrames(u.unit, 1, frames, 512, 0.0, &s);
        EXPECT_EQ(s, 0);
        if (consumed != nullptr)
            *consumed = src.position;
        return out[0];
    };
    // The command's options go before the file names, as rubberband takes them; soundstretch wants
    // them after the files and so is run on its own below. A failure in any step of the chain
    // gives an empty vector, which the callers catch by its size.
    auto peer = [&](const std::string& command, const std::string& name) {
        const std::string wav = dir.Path() + "/" + name + ".wav", outWav = dir.Path() + "/" + name + "_out.wav";
        const std::string raw = dir.Path() + "/" + name + "_out.raw";
        std::string cmd = "sox -r 44100 -c 1 -b 32 -e float -t raw " + sine + " -b 16 " + wav + " && " + command + " " +
                          wav + " " + outWav + " >/dev/null 2>&1 && sox " + outWav +
                          " -r 44100 -c 1 -b 32 -e float -t raw " + raw;
        if (std::system(cmd.c_str()) != 0)
            return std::vector<float>();
        return ReadRaw(raw);
    };
    // Rate and pitch: the length follows the rate within a hop, the tone stays.
    const Float64 hop = 512.0;
    for (Float32 rate : {0.5f, 2.0f}) {
        // 160000 output frames at rate 2 would ask for more input than the sine holds, so n is
        // limited to 80000: at most 160000 input frames plus one frame of 4096.
        const size_t frames = size_t(160000 / rate) > 300000 ? 300000 : size_t(160000 / rate);
        const size_t n = std::min<size_t>(frames, 80000);
        size_t consumed = 0;
        const std::vector<float> out = ours(rate, 0.0f, n, &consumed);
        // At rate 2 the unit should pull 160000 + 4096 input frames, give or take 4096 + 1024. The
        // extra frame is what it reads ahead.
        EXPECT_NEAR(double(consumed), rate * n + 4096.0, 4096.0 + hop * rate) << rate;
        // The first 10000 frames hold the latency and the onset and are left out of the
        // measurement.
        EXPECT_NEAR(DominantFrequency(dir.Path(), Slice(out, 10000, n), 44100), 440.0, 1.0) << rate;
    }
    const std::vector<float> up = ours(1.0f, 1200.0f, 80000, nullptr);
    EXPECT_NEAR(DominantFrequency(dir.Path(), Slice(up, 10000, 80000), 44100), 880.0, 1.0);

    // Levels beside the peers (the finer engine of rubberband: its default
    // one leaves a steady tone about 1.2 dB lower than it came in).
    const std::vector<float> slow = ours(0.5f, 0.0f, 200000, nullptr);
    // Each peer command matches one of our renders: -t 2 doubles the duration as rate 0.5 does, -p
    // 12 is 12 semitones or 1200 cents, and soundstretch runs with a tempo of -50 percent.
    struct Peer {
        const char* command;
        const char* name;
        const std::vector<float>* mine;
    } peers[] = {{"rubberband -3 -t 2", "rb_t2", &slow},
                 {"rubberband -3 -p 12", "rb_p12", &up},
                 {"soundstretch", "st_tempo", &slow}};
    for (const Peer& p : peers) {
        const std::string cmd = std::string(p.command);
        std::vector<float> theirs;
        if (cmd == "soundstretch") {
            if (!tvxtools::HaveTool("soundstretch"))
                continue;
            const std::string wav = dir.Path() + "/st.wav", outWav = dir.Path() + "/st_out.wav";
            const std::string raw = dir.Path() + "/st_out.raw";
            const std::string all = "sox -r 44100 -c 1 -b 32 -e float -t raw " + sine + " -b 16 " + wav +
                                    " && soundstretch " + wav + " " + outWav + " -tempo=-50 >/dev/null 2>&1 && sox " +
                                    outWav + " -r 44100 -c 1 -b 32 -e float -t raw " + raw;
            if (std::system(all.c_str()) == 0)
                theirs = ReadRaw(raw);
        } else {
            if (!tvxtools::HaveTool("rubberband"))
                continue;
            theirs = peer(cmd, p.name);
        }
        ASSERT_GT(theirs.size(), 60000u) << p.command;
        // Both levels come from the same stretch of 40000 samples. The tone is steady there, so
        // differing latencies do not matter.
        const double a = Rms(Slice(*p.mine, 20000, 60000)), b = Rms(Slice(theirs, 20000, 60000));
        // Positive when ours is louder; the printed value has its sign turned, as it gives the
        // peer's level against ours.
        const double db = 20.0 * std::log10(a / b);
        std::printf("%s: level %.2f dB beside ours\n", p.command, -db);
        EXPECT_NEAR(db, 0.0, 1.0) << p.command;
    }

    // THD+N of the stretched and shifted tone beside both peers (reported;
    // the goal is to be no worse than soundstretch at quality 127 with peak
    // locking).
    if (!tvxtools::HaveTool("rubberband") || !tvxtools::HaveTool("soundstretch"))
        return;
    struct Stretch {
        Float32 rate, cents;
    } stretches[] = {{0.5f, 0.0f}, {0.8f, 0.0f}, {1.25f, 0.0f}, {2.0f, 0.0f}, {1.0f, 700.0f}};
    for (const Stretch& st : stretches) {
        const size_t n = 30000;
        const std::vector<float> mine = Slice(ours(st.rate, st.cents, n + 20000, nullptr), 20000, n + 20000);
        char rb[128], ss[128];
        // The settings are converted to each tool's units. Rate 0.8 becomes a duration factor of
        // 1.25 for rubberband and a tempo of -20 percent for soundstretch, and 700 cents become 7
        // semitones for both.
        std::snprintf(rb, sizeof(rb), "rubberband -t %.6f -p %.4f", 1.0 / st.rate, st.cents / 100.0);
        std::snprintf(ss, sizeof(ss), "-tempo=%.4f -pitch=%.4f", (st.rate - 1.0) * 100.0,
                      st.cents / 100.0);
        const std::vector<float> theirs = Slice(peer(rb, "thd_rb"), 20000, n + 20000);
        const std::string wav = dir.Path() + "/thd_st.wav", outWav = dir.Path() + "/thd_st_out.wav";
        const std::string raw = dir.Path() + "/thd_st_out.raw";
        const std::string all = "sox -r 44100 -c 1 -b 32 -e float -t raw " + sine + " -b 16 " + wav +
                                " && soundstretch " + wav + " " + outWav + " " + std::string(ss) +
                                " >/dev/null 2>&1 && sox " + outWav + " -r 44100 -c 1 -b 32 -e float -t raw " + raw;
        std::vector<float> touch;
        if (std::system(all.c_str()) == 0)
            touch = Slice(ReadRaw(raw), 20000, n + 20000);
        // A peer that failed leaves an empty or short slice and is printed as 0.0 dB, which here
        // means no measurement.
        std::printf("THD+N rate %.2f, %+.0f cents: ours %.1f dB, rubberband %.1f dB, soundstretch %.1f dB\n",
                    st.rate, st.cents, ThdN(dir.Path(), mine), theirs.size() > 1000 ? ThdN(dir.Path(), theirs) : 0.0,
                    touch.size() > 1000 ? ThdN(dir.Path(), touch) : 0.0);
    }
}

#ifdef TVX_TVCONVERT
// Runs the command-line converter on a 2 s stereo tone and checks the length and pitch of what it
// writes.
TEST(NewTimePitch, TvconvertTempoAndPitch)
{
    TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy", "sox");
    tvxtools::ScratchDir dir("tvx_newtimepitch_cli");
    const std::string in = dir.Path() + "/in.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + in + " synth 2 sine 440 vol 0.5").c_str()), 0);
    // The expected length is 2 s divided by the tempo, whatever the pitch: 2 / 0.5 gives 4 s. 1200
    // cents double the frequency, and -1200 halve it to 220 Hz.
    struct Case {
        const char* options;
        double seconds, frequency;
    } cases[] = {{"--tempo 2", 1.0, 440.0}, {"--pitch 1200", 2.0, 880.0}, {"--tempo 0.5 --pitch -1200", 4.0, 220.0}};
    for (const Case& c : cases) {
        const std::string out = dir.Path() + "/out.wav", raw = dir.Path() + "/out.raw";
        // remix 1 keeps one of the two channels, so the number of samples read back is the number
        // of frames and dividing by 44100 gives seconds.
        const std::string cmd = std::string(TVX_TVCONVERT) + " -q " + c.options + " " + in + " " + out +
                                " && sox " + out + " -r 44100 -c 1 -b 32 -e float -t raw " + raw + " remix 1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << c.options;
        const std::vector<float> v = ReadRaw(raw);
        EXPECT_NEAR(double(v.size()) / 44100.0, c.seconds, 0.01) << c.options;
        // 8000 samples are cut from each end to keep the onset and the tail out; the shortest
        // case, 1 s, still leaves about 28100.
        EXPECT_NEAR(DominantFrequency(dir.Path(), Slice(v, 8000, v.size() - 8000), 44100), c.frequency, 1.0)
            << c.options;
    }
    // A tempo out of range is refused before anything is written.
    EXPECT_NE(std::system((std::string(TVX_TVCONVERT) + " -q --tempo 0 " + in + " " + dir.Path() +
                           "/bad.wav 2>/dev/null").c_str()),
              0);
}
#endif
