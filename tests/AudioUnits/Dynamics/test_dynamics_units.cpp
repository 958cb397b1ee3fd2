// The limiter and compressor units through the AudioUnit calls only.
#include "DynamicsHarness.h"
#include "ToolSupport.h"

#include <cmath>
#include <random>

#include "AudioUnits/Dynamics/AUTesselCompressorSingleBand.h"
#include "AudioUnits/Dynamics/AUVivozorAzedi.h"

using namespace dyntest;

namespace {

// Every channel gets the same single sample; `at` must be below `frames`, as it is not checked.
Channels Impulses(UInt32 channels, size_t frames, size_t at, float value)
{
    Channels c(channels, std::vector<float>(frames, 0.0f));
    for (auto& ch : c)
        ch[at] = value;
    return c;
}

// The generator is static, so successive calls continue one sequence and give different noise.
// Channels(2, Noise(n, a)) calls it once and copies the result to both channels, while {Noise(n,
// a), Noise(n, b)} gives two unlike ones.
std::vector<float> Noise(size_t n, float amplitude)
{
    static std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// Returns the size when nothing exceeds 1e-6, so a silent output gives an index no arrival test
// expects, and the callers can test for sound with "less than size".
size_t FirstNonZero(const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (std::fabs(v[i]) > 1e-6f)
            return i;
    return v.size();
}

// In seconds, as the property gives it; the tests divide their frame counts by the sample rate to
// compare.
Float64 Latency(AudioUnit unit)
{
    Float64 latency = -1;
    tptest::GetProp(unit, kAudioUnitProperty_Latency, latency);
    return latency;
}

} // namespace

TEST(DynamicsUnits, BothOpenInitialiseAndProcess)
{
    for (OSType subtype : {kLimiterSubtype, kCompressorSubtype}) {
        Unit unit(subtype);
        ASSERT_NE(unit.unit, nullptr);
        ASSERT_EQ(tptest::Configure(unit, 44100, 2, 512), 0);
        OSStatus status = -1;
        const Channels out = Process(unit, Impulses(2, 4096, 100, 0.5f), 512, &status);
        ASSERT_EQ(status, 0);
        // An index below the size means that some sample came out; where it came out is left to
        // the latency tests.
        EXPECT_LT(FirstNonZero(out[0]), out[0].size());
    }
}

// The compressor delays the audio by its reported latency too, also with
// slices that are no multiple of its decimation and a larger maximum.
TEST(DynamicsUnits, CompressorImpulseArrivesAtTheReportedLatency)
{
    Unit unit(kCompressorSubtype);
    ASSERT_EQ(tptest::Configure(unit, 44100, 2, 4096), 0);
    EXPECT_DOUBLE_EQ(Latency(unit), 471.0 / 44100.0);
    // 1000 frames are 32 periods of 31 and 8 over, so the slices end at changing points of the
    // decimation. The impulse at 3000 is the first frame of the fourth slice and should leave at
    // 3471, inside the same slice.
    const Channels out = Process(unit, Impulses(2, 9000, 3000, 0.25f), 1000);
    EXPECT_EQ(FirstNonZero(out[0]), 3000u + 471u);
    EXPECT_EQ(FirstNonZero(out[1]), 3000u + 471u);
}

// The audio leaves exactly the reported latency late, with and without
// true-peak detection (which delays it by 21 frames more).
TEST(DynamicsUnits, LimiterImpulseArrivesAtTheReportedLatency)
{
    for (float truePeak : {0.0f, 1.0f}) {
        Unit unit(kLimiterSubtype);
        ASSERT_EQ(tptest::Configure(unit, 48000, 2, 512), 0);
        // Switched after initialisation, so the latency property has to follow a change made on a
        // live unit.
        ASSERT_EQ(tptest::SetGlobal(unit, 6, truePeak), 0);
        // The default lookahead of 0.5 ms is 24 frames at 48 kHz, and true-peak detection adds 21,
        // which makes 45.
        const size_t expected = truePeak > 0.5f ? 45 : 24;
        EXPECT_DOUBLE_EQ(Latency(unit), double(expected) / 48000.0);
        // Far below the threshold, past the window the reset filled.
        const Channels out = Process(unit, Impulses(2, 4096, 2000, 0.25f), 512);
        EXPECT_EQ(FirstNonZero(out[0]), 2000 + expected);
        // The other channel is checked for level as well: an impulse this small must come through
        // at unity gain.
        EXPECT_NEAR(out[1][2000 + expected], 0.25f, 1e-5f);
    }
}

namespace {

// Stops at the first call that fails and returns its status, so a refusal may come from a format,
// from the slice size or from AudioUnitInitialize. The formats and the maximum go in before
// initialisation because the unit sets itself up from them.
OSStatus InitWith(AudioUnit unit, Float64 inRate, UInt32 inChannels, Float64 outRate, UInt32 outChannels,
                  UInt32 maxFrames = 512)
{
    OSStatus s = unittest::SetFormat(unit, kAudioUnitScope_Input, 0, unittest::FloatFormat(inRate, inChannels));
    if (s == 0)
        s = unittest::SetFormat(unit, kAudioUnitScope_Output, 0, unittest::FloatFormat(outRate, outChannels));
    if (s == 0)
        s = tptest::SetProp(unit, kAudioUnitProperty_MaximumFramesPerSlice, maxFrames);
    return s != 0 ? s : AudioUnitInitialize(unit);
}

// This property takes the parameter ID in the place of the element number.
OSStatus ParamInfo(AudioUnit unit, AudioUnitScope scope, AudioUnitParameterID id, AudioUnitParameterInfo& info)
{
    UInt32 size = sizeof(info);
    return AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, scope, id, &info, &size);
}

// The preset is chosen by number alone; its name is left null.
OSStatus SetPreset(AudioUnit unit, SInt32 number)
{
    AUPreset preset{number, nullptr};
    return tptest::SetProp(unit, kAudioUnitProperty_PresentPreset, preset);
}

// Taking the array by reference keeps its length, so sizeof gives the full byte count and not that
// of a pointer. The array may be larger than the record: the limiter's 24 bytes are read into 84.
// The size handed back is dropped.
template <size_t N>
OSStatus ReadRecord(AudioUnit unit, AudioUnitPropertyID id, float (&record)[N])
{
    UInt32 size = sizeof(record);
    return AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, 0, record, &size);
}

} // namespace

// The statuses of both units, one row per refusal.
TEST(DynamicsUnits, Refusals)
{
    struct Row {
        OSType subtype;
        Float64 inRate;
        UInt32 inChannels;
        Float64 outRate;
        UInt32 outChannels;
        OSStatus status;
    };
    // -10868 is kAudioUnitErr_FormatNotSupported. The rows cover unequal channel counts, unequal
    // sample rates, and 9 channels for both units, with 65 for the limiter as well.
    for (const Row& r : {Row{kLimiterSubtype, 44100, 2, 44100, 1, -10868}, Row{kLimiterSubtype, 44100, 65, 44100, 65, -10868},
                         Row{kLimiterSubtype, 44100, 9, 44100, 9, -10868}, Row{kLimiterSubtype, 44100, 2, 48000, 2, -10868},
                         Row{kCompressorSubtype, 44100, 9, 44100, 9, -10868},
                         Row{kCompressorSubtype, 44100, 2, 44100, 1, -10868},
                         Row{kCompressorSubtype, 44100, 2, 48000, 2, -10868}}) {
        Unit unit(r.subtype);
        EXPECT_EQ(InitWith(unit, r.inRate, r.inChannels, r.outRate, r.outChannels), r.status)
            << r.inChannels << " " << r.outChannels;
    }
    for (OSType subtype : {kLimiterSubtype, kCompressorSubtype}) {
        Unit unit(subtype);
        const AudioUnitPropertyID meters = subtype == kLimiterSubtype ? 6603 : 6600;
        UInt32 size = 0;
        Boolean writable = true;
        ASSERT_EQ(AudioUnitGetPropertyInfo(unit, meters, kAudioUnitScope_Global, 0, &size, &writable), 0);
        // Six floats for the limiter and 21 for the compressor, at four bytes each.
        EXPECT_EQ(size, subtype == kLimiterSubtype ? 24u : 84u);
        EXPECT_FALSE(writable);
        float record[21];
        // The unit is not initialised yet, so the meters are refused with
        // kAudioUnitErr_Uninitialized, although their size could be asked for above.
        EXPECT_EQ(ReadRecord(unit, meters, record), -10867);
        AudioUnitParameterInfo info;
        // The first ID past the end: the limiter's run from 0 to 7 and the compressor's from 0 to
        // 16.
        EXPECT_EQ(ParamInfo(unit, kAudioUnitScope_Global, subtype == kLimiterSubtype ? 8 : 17, info), -10878);
        // Parameters are described in the global scope only, even where setting one in the input
        // scope is accepted.
        EXPECT_EQ(ParamInfo(unit, kAudioUnitScope_Input, 0, info), -10878);
        // An unknown preset number is an invalid property value; the compressor's four presets are
        // 0 to 3, so 4 is the first one refused.
        EXPECT_EQ(SetPreset(unit, subtype == kLimiterSubtype ? 7 : 4), -10851);
        // No view bundle is installed.
        UInt32 viewSize = 16;
        char view[16];
        EXPECT_EQ(AudioUnitGetProperty(unit, 31, kAudioUnitScope_Global, 0, view, &viewSize), -43);
        // Initialised for 1024 frames so that the render of 1025 below is one too many. The
        // buffers and the source both hold enough, which leaves the slice limit as the reason for
        // the refusal.
        ASSERT_EQ(InitWith(unit, 44100, 2, 44100, 2, 1024), 0);
        unittest::OutputBuffers b(unittest::FloatFormat(44100, 2), 1025);
        tptest::SequentialSource source;
        source.channels = Channels(2, std::vector<float>(2048, 0.1f));
        tptest::Attach(unit, source);
        EXPECT_EQ(unittest::Render(unit, b, 1025, 0), -10874);
    }
}

TEST(DynamicsUnits, LimiterParametersAndPresets)
{
    Unit unit(kLimiterSubtype);
    AudioUnitParameterInfo info;
    ASSERT_EQ(ParamInfo(unit, kAudioUnitScope_Global, 7, info), 0);
    EXPECT_STREQ(info.name, "Lookahead");
    EXPECT_EQ(info.unit, 24u);
    // Differs from the InputGain flags below by the bit 0x00400000, which is
    // kAudioUnitParameterFlag_NonRealTime.
    EXPECT_EQ(info.flags, 0xC8C00000u);
    EXPECT_EQ(info.defaultValue, 0.5f);
    ASSERT_EQ(ParamInfo(unit, kAudioUnitScope_Global, 2, info), 0);
    EXPECT_STREQ(info.name, "InputGain");
    EXPECT_EQ(info.flags, 0xC8800000u);
    EXPECT_EQ(info.minValue, -20.0f);
    ASSERT_EQ(tptest::Configure(unit, 44100, 2, 512), 0);
    ASSERT_EQ(tptest::SetGlobal(unit, 1, 1.0f), 0);
    // Moved off its default first, so that the 0.5 expected after the preset shows that the preset
    // wrote it.
    ASSERT_EQ(tptest::SetGlobal(unit, 7, 0.9f), 0);
    ASSERT_EQ(SetPreset(unit, 2), 0);
    const Float32 expected[8] = {0, 1, 5, -0.1f, 3, 1, 0, 0.5f};
    for (AudioUnitParameterID id = 0; id < 8; ++id)
        EXPECT_FLOAT_EQ(tptest::GetGlobal(unit, id), expected[id]) << id;
    auto* object = unittest::UnitObject<AUVivozorAzedi>(unit);
    ASSERT_NE(object, nullptr);
    // The values above come from the unit's parameters; these come from the engine, so the preset
    // must have been passed on and not just stored.
    EXPECT_FLOAT_EQ(object->Engine()->GetParameter(kLimiterParam_InputGain), 5.0f);
    EXPECT_FLOAT_EQ(object->Engine()->GetParameter(kLimiterParam_Lookahead), 0.5f);
    // A parameter set in the input scope reaches the engine.
    AudioUnitSetParameter(unit, 2, kAudioUnitScope_Input, 0, -7.0f, 0);
    EXPECT_FLOAT_EQ(object->Engine()->GetParameter(kLimiterParam_InputGain), -7.0f);
}

// With Display on, 512-frame slices at 44.1 kHz refresh the meters on
// every fifth slice; Reset keeps them and the gain smoothing.
TEST(DynamicsUnits, LimiterMetersRefreshAndSurviveReset)
{
    Unit unit(kLimiterSubtype);
    ASSERT_EQ(tptest::Configure(unit, 44100, 2, 512), 0);
    ASSERT_EQ(tptest::SetGlobal(unit, kVivozorAzediParam_Display, 1.0f), 0);
    tptest::SequentialSource source;
    // Twenty slices of noise, ten for each of the two loops. Its peaks reach 2.0, so the limiter
    // has to work and its slow gain leaves 1.
    source.channels = Channels(2, Noise(20 * 512, 2.0f));
    tptest::Attach(unit, source);
    unittest::OutputBuffers b(unittest::FloatFormat(44100, 2), 512);
    float record[6];
    int refreshes = 0;
    float lastCursor = -1;
    for (int slice = 1; slice <= 10; ++slice) {
        ASSERT_EQ(unittest::Render(unit, b, 512, (slice - 1) * 512.0), 0);
        ASSERT_EQ(ReadRecord(unit, 6603, record), 0);
        // record[0] counts the refreshes from 0, so before the first one it already differs from
        // the -1 in lastCursor; record[4] being zero marks that state. Slice 5 then shows cursor
        // 0, slices 6 to 9 repeat it and count as stale, and slice 10 shows cursor 1.
        const bool fresh = record[4] != 0.0f && record[0] != lastCursor;
        EXPECT_EQ(fresh, slice % 5 == 0) << slice;
        if (fresh) {
            EXPECT_EQ(record[0], float(refreshes));
            ++refreshes;
            lastCursor = record[0];
        }
    }
    auto* object = unittest::UnitObject<AUVivozorAzedi>(unit);
    const float slowGain = object->Engine()->GetSlowGain();
    // A gain still at 1 would make the comparison after the reset say nothing, as a cleared engine
    // could show the same value.
    ASSERT_LT(slowGain, 1.0f);
    float before[6];
    std::memcpy(before, record, sizeof(record));
    ASSERT_EQ(AudioUnitReset(unit, kAudioUnitScope_Global, 0), 0);
    ASSERT_EQ(ReadRecord(unit, 6603, record), 0);
    EXPECT_EQ(std::memcmp(before, record, sizeof(record)), 0);
    EXPECT_EQ(object->Engine()->GetSlowGain(), slowGain);
    // With Display off the record keeps its values.
    ASSERT_EQ(tptest::SetGlobal(unit, kVivozorAzediParam_Display, 0.0f), 0);
    // Carries on from the sample time the first loop reached. These ten slices would bring two
    // refreshes if Display were on.
    for (int slice = 10; slice < 20; ++slice)
        ASSERT_EQ(unittest::Render(unit, b, 512, slice * 512.0), 0);
    ASSERT_EQ(ReadRecord(unit, 6603, record), 0);
    EXPECT_EQ(std::memcmp(before, record, sizeof(record)), 0);
}

// An engine that could not set itself up leaves the audio as it came,
// also into separate output buffers (in-place processing off).
TEST(DynamicsUnits, LimiterWithoutAWorkingEnginePassesAudioThrough)
{
    Unit unit(kLimiterSubtype);
    // Set before initialisation. With separate buffers the samples must really be copied; in
    // place, doing nothing would already look like passing them through.
    UInt32 inPlace = 0;
    ASSERT_EQ(tptest::SetProp(unit, kAudioUnitProperty_InPlaceProcessing, inPlace), 0);
    ASSERT_EQ(tptest::Configure(unit, 44100, 2, 512), 0);
    auto* object = unittest::UnitObject<AUVivozorAzedi>(unit);
    // Released after a successful initialisation, so the unit still renders but finds an engine
    // that is not ready.
    object->Engine()->Release();
    ASSERT_FALSE(object->Engine()->IsReady());
    const Channels in = {Noise(2048, 3.0f), Noise(2048, 0.5f)};
    OSStatus status = -1;
    // Holds back whatever is printed during the render; the text is dropped unread.
    testing::internal::CaptureStdout();
    const Channels out = Process(unit, in, 512, &status);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, 0);
    // Bit for bit and without delay: noise of amplitude 3 would not survive a working limiter
    // unchanged.
    EXPECT_EQ(out, in);
}

TEST(DynamicsUnits, CompressorParametersPresetsAndLatency)
{
    Unit unit(kCompressorSubtype);
    UInt32 size = 0;
    Boolean writable = false;
    ASSERT_EQ(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size,
                                       &writable),
              0);
    EXPECT_EQ(size, 17 * sizeof(AudioUnitParameterID));
    PlArrayRef presets = nullptr;
    ASSERT_EQ(tptest::GetProp(unit, kAudioUnitProperty_FactoryPresets, presets), 0);
    ASSERT_NE(presets, nullptr);
    EXPECT_EQ(PlArrayGetCount(presets), 4);
    // The property hands out a reference that the caller owns, so it is released here.
    PlRelease(presets);
    AudioUnitParameterInfo info;
    ASSERT_EQ(ParamInfo(unit, kAudioUnitScope_Global, 6, info), 0);
    EXPECT_STREQ(info.name, "UpwardCompressorRatio");
    EXPECT_EQ(info.unit, 25u);
    EXPECT_EQ(info.defaultValue, 5.0f);
    EXPECT_EQ(info.flags, 0xC8C00000u);
    ASSERT_EQ(tptest::Configure(unit, 44100, 2, 512), 0);
    EXPECT_DOUBLE_EQ(Latency(unit), 471.0 / 44100.0);
    auto* object = unittest::UnitObject<AUTesselCompressorSingleBand>(unit);
    DspLibTesselCompressor* engine = object->Engine();
    EXPECT_EQ(engine->GetParameter(kTesselParam_InputGain), 8.0f);
    EXPECT_EQ(engine->GetParameter(kTesselParam_IdleGain), 16.0f);
    ASSERT_EQ(tptest::SetGlobal(unit, 0, 0.0f), 0);
    // Set on the engine directly, past the unit. It is still 4 after the preset, so the preset
    // leaves this value alone, while InputGain going from 8 to 11 shows that the preset was
    // applied.
    engine->SetParameter(kTesselParam_MakeupGain, 4.0f);
    ASSERT_EQ(SetPreset(unit, 1), 0);
    EXPECT_EQ(engine->GetParameter(kTesselParam_ActivityMode), 2.0f);
    EXPECT_EQ(engine->GetParameter(kTesselParam_MakeupGain), 4.0f);
    EXPECT_EQ(engine->GetParameter(kTesselParam_InputGain), 11.0f);
    EXPECT_FLOAT_EQ(tptest::GetGlobal(unit, 7), 2.135f);
}

// At 48 kHz a snapshot is taken on every fifth 512-frame call; Reset
// clears only the delay line.
TEST(DynamicsUnits, CompressorSnapshotsAndReset)
{
    Unit unit(kCompressorSubtype);
    ASSERT_EQ(tptest::Configure(unit, 48000, 1, 512), 0);
    tptest::SequentialSource source;
    source.channels = Channels(1, Noise(40 * 512, 0.05f));
    tptest::Attach(unit, source);
    unittest::OutputBuffers b(unittest::FloatFormat(48000, 1), 512);
    float meters[21];
    // Two curves of 101 points, the attack curve first; only that half is compared below.
    float curves[202];
    EXPECT_EQ(ReadRecord(unit, 6600, meters), 0);
    EXPECT_EQ(meters[9], 0.0f);
    float cursor = -1;
    for (int call = 1; call <= 10; ++call) {
        ASSERT_EQ(unittest::Render(unit, b, 512, (call - 1) * 512.0), 0);
        ASSERT_EQ(ReadRecord(unit, 6600, meters), 0);
        // As with the limiter's meters, two tests are needed: meters[12] is zero until the first
        // snapshot, and meters[9] is a cursor that changes with each one. The first is due on call
        // 5 and the second on call 10.
        const bool fresh = meters[12] != 0.0f && meters[9] != cursor;
        EXPECT_EQ(fresh, call % 5 == 0) << call;
        if (fresh)
            cursor = meters[9];
    }
    auto* object = unittest::UnitObject<AUTesselCompressorSingleBand>(unit);
    // meters[12] is the total gain in decibels and the fallback gain is the same value as a
    // factor: -6 dB, for example, would be about 0.501.
    EXPECT_NEAR(object->FallbackGain(), std::pow(10.0f, meters[12] / 20.0f), 1e-5f);
    ASSERT_EQ(ReadRecord(unit, 6601, curves), 0);
    float attack[101];
    object->Engine()->GetAttackCurve(attack, -100, 0, 101);
    // Equal bytes, so the property must hand out what the engine computes for -100 to 0 dB in
    // steps of 1 dB, without rounding it again.
    EXPECT_EQ(std::memcmp(attack, curves, sizeof(attack)), 0);
    // With Display off the snapshot and the fallback gain stay.
    const float fallback = object->FallbackGain();
    ASSERT_EQ(tptest::SetGlobal(unit, 1, 0.0f), 0);
    float later[21];
    // Calls 15 and 20 would each take a snapshot if Display were on, so unchanged meters show that
    // the switch stops them.
    for (int call = 10; call < 20; ++call)
        ASSERT_EQ(unittest::Render(unit, b, 512, call * 512.0), 0);
    ASSERT_EQ(ReadRecord(unit, 6600, later), 0);
    EXPECT_EQ(std::memcmp(meters, later, sizeof(later)), 0);
    EXPECT_EQ(object->FallbackGain(), fallback);
    const float gain = object->Engine()->GetCompressorGain();
    ASSERT_EQ(AudioUnitReset(unit, kAudioUnitScope_Global, 0), 0);
    // The smoothed gain outlives the reset, so the level does not jump when playback goes on.
    EXPECT_EQ(object->Engine()->GetCompressorGain(), gain);
    // The delay line is empty again: the next output starts with silence.
    const Channels out = Process(unit, Channels(1, std::vector<float>(512, 0.5f)), 512);
    // Noise left in the delay line would come out in these 471 frames, ahead of the new input.
    for (size_t i = 0; i < 471; ++i)
        ASSERT_EQ(out[0][i], 0.0f) << i;
}

#ifdef TVX_TVFX
// tvfx renders a file through the units: quiet audio leaves unchanged and
// aligned with the input (the latency is taken off), hot audio leaves with
// no sample above full scale, as sox reads them.
TEST(DynamicsUnits, TvfxThroughSox)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    tvxtools::ScratchDir dir("tvx_tvfx");
    const std::string d = dir.Path();
    ASSERT_TRUE(tvxtools::RunTool("sox -n -r 44100 -c 2 -e floating-point -b 32 '" + d +
                                  "/quiet.wav' synth 1 sine 440 sine 1250 gain -20"));
    // 26 dB on top of -20 dB asks for 6 dB above full scale, so the limiter has to act.
    ASSERT_TRUE(tvxtools::RunTool("sox '" + d + "/quiet.wav' '" + d + "/hot.wav' gain 26"));
    ASSERT_TRUE(tvxtools::RunTool(std::string(TVX_TVFX) + " --limit '" + d + "/quiet.wav' '" + d + "/quiet-out.wav'"));
    ASSERT_TRUE(tvxtools::RunTool(std::string(TVX_TVFX) + " --limit '" + d + "/hot.wav' '" + d + "/hot-out.wav'"));
    ASSERT_TRUE(tvxtools::RunTool(std::string(TVX_TVFX) + " --compress 1 '" + d + "/quiet.wav' '" + d + "/comp.wav'"));
    // The compressor has presets 0 to 3, so the tool must report failure for 9.
    EXPECT_FALSE(tvxtools::RunTool(std::string(TVX_TVFX) + " --compress 9 '" + d + "/quiet.wav' '" + d + "/x.wav'"));
    // Headerless 32-bit floats, so the files can be read straight into vectors of interleaved
    // samples.
    for (const char* name : {"quiet", "quiet-out", "hot-out", "comp"})
        ASSERT_TRUE(tvxtools::RunTool("sox '" + d + "/" + name + ".wav' -t f32 '" + d + "/" + name + ".raw'"));
    const std::vector<float> quiet = tptest::ReadRaw(d + "/quiet.raw"), quietOut = tptest::ReadRaw(d + "/quiet-out.raw"),
                             hotOut = tptest::ReadRaw(d + "/hot-out.raw"), comp = tptest::ReadRaw(d + "/comp.raw");
    // Equal lengths show that taking the latency off the start does not cost frames at the end.
    ASSERT_EQ(quietOut.size(), quiet.size());
    ASSERT_EQ(hotOut.size(), quiet.size());
    ASSERT_EQ(comp.size(), quiet.size());
    // Tight enough to catch a shift of one frame: a 440 Hz sine of amplitude 0.1 moves by up to
    // 0.006 between frames at 44.1 kHz.
    for (size_t i = 0; i < quiet.size(); ++i)
        ASSERT_NEAR(quietOut[i], quiet[i], 1e-6f) << i;
    float peak = 0;
    for (float v : hotOut)
        peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 1.0f + 1e-5f);
    // The limited audio must also stay near full scale, so an output that is silent or turned far
    // down fails.
    EXPECT_GT(peak, 0.9f);
}
#endif

// A parameter that is not a number takes the engine's default: the units
// keep working and their output stays finite. The saved state restores
// into the engine.
TEST(DynamicsUnits, NanParametersAndRestoredState)
{
    for (OSType subtype : {kLimiterSubtype, kCompressorSubtype}) {
        Unit unit(subtype);
        ASSERT_EQ(tptest::Configure(unit, 44100, 2, 512), 0);
        const UInt32 count = subtype == kLimiterSubtype ? 8 : 17;
        // Saved before the parameters are spoiled, and owned by this test until the release
        // further down.
        PlTypeRef state = nullptr;
        ASSERT_EQ(tptest::GetProp(unit, kAudioUnitProperty_ClassInfo, state), 0);
        // Runs over every parameter of the unit. The statuses are not looked at: what counts is
        // that the render below still works.
        for (AudioUnitParameterID id = 0; id < count; ++id)
            AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, std::nanf(""), 0);
        OSStatus status = -1;
        const Channels out = Process(unit, Channels(2, Noise(4096, 2.0f)), 512, &status);
        ASSERT_EQ(status, 0);
        // A single bad value held in a filter or a smoothed gain would spread to later samples, so
        // all 4096 frames of both channels are checked.
        for (const auto& ch : out)
            for (float v : ch)
                ASSERT_TRUE(std::isfinite(v));
        ASSERT_EQ(tptest::SetProp(unit, kAudioUnitProperty_ClassInfo, state), 0);
        PlRelease(state);
        if (subtype == kLimiterSubtype) {
            auto* object = unittest::UnitObject<AUVivozorAzedi>(unit);
            EXPECT_TRUE(object->Engine()->IsReady());
            // Read from the engine and not from the unit, since a restore that only filled the
            // unit's parameters would not be heard.
            EXPECT_EQ(object->Engine()->GetParameter(kLimiterParam_Drive), 3.0f);
            EXPECT_EQ(object->Engine()->GetParameter(kLimiterParam_Lookahead), 0.5f);
        } else {
            auto* object = unittest::UnitObject<AUTesselCompressorSingleBand>(unit);
            EXPECT_TRUE(object->Engine()->IsReady());
            EXPECT_EQ(object->Engine()->GetParameter(kTesselParam_InputGain), 8.0f);
            EXPECT_EQ(object->Engine()->GetParameter(kTesselParam_DownsamplingFactor), 31.0f);
        }
    }
}
