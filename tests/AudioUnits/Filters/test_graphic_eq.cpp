// The graphic equaliser through the registry: its response property, its
// output against scipy's sosfilt over the sections it designs, the band
// sets and their switching, saved state, the bypass fade and the statuses.
#include "FilterTestSupport.h"

#include "AudioUnits/Filters/AUGraphicEQ.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace filtertest;

namespace {

constexpr double kPi = 3.14159265358979323846;
// The index is the band's parameter id: 14 is 500 Hz, 17 is 1000 Hz and 30 is 20000 Hz. The
// sosfilt test designs its reference from these values, so an entry that differs from the unit's
// own centre makes that test fail.
const float kThirdOctave[31] = {20,   25,   31.5, 40,   50,   63,   80,    100,   125,   160,   200,
                                250,  315,  400,  500,  630,  800,  1000,  1250,  1600,  2000,  2500,
                                3150, 4000, 5000, 6300, 8000, 10000, 12000, 16000, 20000};

// Asks only for the size of the parameter list, never for the list itself, and divides by the four
// bytes of an id. The count means something only when the status is 0, which callers testing a
// refusal read through the last argument.
UInt32 ParameterCount(AudioUnit unit, AudioUnitScope scope = kAudioUnitScope_Global, OSStatus* status = nullptr)
{
    UInt32 size = 0;
    Boolean writable = false;
    const OSStatus s = AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterList, scope, 0, &size, &writable);
    if (status != nullptr)
        *status = s;
    return size / 4;
}

// The parameter id travels in the element argument of the property call, which is how one property
// serves all the parameters.
OSStatus Info(AudioUnit unit, AudioUnitParameterID id, AudioUnitParameterInfo& info,
              AudioUnitScope scope = kAudioUnitScope_Global)
{
    UInt32 size = sizeof(info);
    return AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, scope, id, &info, &size);
}

OSStatus SetBypass(AudioUnit unit, UInt32 on)
{
    return tptest::SetProp(unit, kAudioUnitProperty_BypassEffect, on);
}

} // namespace

// The response is asked for twice, before and after Initialize, because the sections depend on the
// sample rate and the property is refused until the unit is initialised.
TEST(GraphicEQ, ResponseReadsTheBoostAtItsCentreAndTheFloorAtZero)
{
    Unit eq(kGraphicEQ);
    ASSERT_NE(eq.unit, nullptr);
    OSStatus status = 0;
    Response(eq, {1000.0}, &status);
    EXPECT_EQ(status, -10867); // not initialised
    // Sixteen silent samples are enough, since nothing is rendered here and the source only lets
    // the unit be configured.
    Input source{{std::vector<float>(16)}};
    ASSERT_EQ(tptest::Attach(eq, source), 0);
    ASSERT_EQ(tptest::Configure(eq, 44100.0, 1), 0);
    ASSERT_EQ(tptest::SetGlobal(eq, 17, 12.0f), 0); // 1000 Hz
    // One boosted band is probed at its centre, at 0 Hz and far to either side. The entry at 0 Hz
    // reads the fixed floor of -200 dB although the filter is flat there, so it can't serve as a
    // measurement of the gain.
    const std::vector<double> db = Response(eq, {1000.0, 0.0, 15.0, 19000.0}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(db[0], 12.0, 1e-4);
    EXPECT_EQ(db[1], -200.0);
    EXPECT_NEAR(db[2], 0.0, 0.01);
    EXPECT_NEAR(db[3], 0.0, 0.01);
}

// Compares the equaliser's own band design with the general toolkit's parametric section of the
// same centre, gain and Q, which is about 1.414 for 10 bands and 4.243 for 31. The tolerance of
// 1e-6 leaves room for the rounding of the Float32 arguments and intermediates; exact equality
// would fail.
TEST(GraphicEQ, BandDesignIsTheParametricSectionWithSinglePrecisionIntermediates)
{
    // Octave bands have Q sqrt(2), third-octave bands 3 sqrt(2).
    for (UInt32 bands : {10u, 31u}) {
        double ours[5], reference[5];
        const double fs = 48000.0, f = 2000.0, gain = -7.5;
        DesignGraphicEQBand(ours, Float32(f), Float32(gain), fs, bands);
        DesignBiquadWithQ(reference, BiquadFilter::kBiquadParametric, 2 * kPi * f / fs,
                          (bands == 10 ? 1.0 : 3.0) * std::sqrt(2.0), gain);
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(ours[i], reference[i], 1e-6) << bands << " bands, coefficient " << i;
    }
}

// The reference uses the same band design function as the unit, so this test checks the rendering:
// the order of sections, the state carried across 512-frame slices and the separation of the two
// channels. An error in the design itself would cancel out here and has to be caught by the test
// above.
TEST(GraphicEQ, RenderingEqualsSosfiltOverTheDesignedSections)
{
    TVX_REQUIRE_SCIPY();
    for (UInt32 bands : {31u, 10u}) {
        SCOPED_TRACE(std::to_string(bands) + " bands");
        Unit eq(kGraphicEQ);
        const double fs = 48000.0;
        // The band count has to be set before the gains, because switching to 10 bands zeroes
        // every gain.
        if (bands == 10) {
            ASSERT_EQ(tptest::SetGlobal(eq, kGraphicEQParam_NumberOfBands, 0.0f), 0);
        }
        std::vector<float> gains(bands);
        for (UInt32 i = 0; i < bands; ++i) {
            // Spreads the gains over -20 up to just under 20 dB without a simple pattern: band 0
            // gets -20, band 3 gets 21.9 - 20 = 1.9, and band 6 wraps, 43.8 - 40 - 20 = -16.2.
            gains[i] = float(std::fmod(i * 7.3, 40.0) - 20.0);
            ASSERT_EQ(tptest::SetGlobal(eq, i, gains[i]), 0);
        }
        Input source{{dsptest::Noise(8192, 1, 0.3f), dsptest::Noise(8192, 2, 0.3f)}};
        const Channels out = RenderThrough(eq, source, fs, 512);
        // The 10-band set needs no table, as its centres are octaves computed below: 32 << 0 is 32
        // Hz and 32 << 9 is 16384 Hz.
        const float* centres = bands == 10 ? nullptr : kThirdOctave;
        std::vector<double> blocks(size_t(bands) * 5);
        for (UInt32 i = 0; i < bands; ++i) {
            const float centre = centres != nullptr ? centres[i] : float(32 << i);
            DesignGraphicEQBand(&blocks[5 * i], centre, gains[i], fs, bands);
        }
        for (UInt32 c = 0; c < 2; ++c) {
            const std::vector<double> ref =
                dsptest::Scipy("sosfilt", dsptest::Concat(SosRows(blocks), dsptest::ToDouble(source.channels[c])),
                               std::to_string(bands));
            // The double-precision reference is narrowed to float first, so both sides of the
            // comparison carry the same output rounding.
            std::vector<float> expected(ref.begin(), ref.end());
            EXPECT_LT(MaxAbsDifference(out[c], expected), 1e-5) << "channel " << c;
        }
    }
}

TEST(GraphicEQ, FlatBandsPassAudioUnchanged)
{
    // 0 dB everywhere, and a boosted 16384 Hz band at 32 kHz sampling, which
    // lies above the highest designable frequency.
    for (bool highBand : {false, true}) {
        Unit eq(kGraphicEQ);
        // At 32000 Hz Nyquist is 16000 Hz, just below the 16384 Hz centre of band 9, so its 15 dB
        // must have no effect.
        const double fs = highBand ? 32000.0 : 44100.0;
        if (highBand) {
            ASSERT_EQ(tptest::SetGlobal(eq, kGraphicEQParam_NumberOfBands, 0.0f), 0);
            ASSERT_EQ(tptest::SetGlobal(eq, 9, 15.0f), 0);
        }
        Input source{{dsptest::Noise(4096, 4, 0.5f)}};
        // 333 doesn't divide 4096 (12 slices make 3996), so the signal isn't cut into equal
        // power-of-two blocks.
        const Channels out = RenderThrough(eq, source, fs, 333);
        EXPECT_LT(MaxAbsDifference(out[0], source.channels[0]), 1e-6);
        if (highBand) {
            // Two of the points lie just under Nyquist, where a band designed at a clamped
            // frequency would show its boost first.
            const std::vector<double> db = Response(eq, {15000.0, 15800.0, 100.0});
            for (double v : db)
                EXPECT_NEAR(v, 0.0, 1e-5);
        }
    }
}

// Follows the band count through three units: one that switches and saves, one that restores the
// saved state, and one that restores a state without the count. The parameter list is the visible
// sign of the count, with one entry per band plus the count itself: 32 or 11.
TEST(GraphicEQ, BandCountSwitchAndSavedState)
{
    Unit eq(kGraphicEQ);
    EXPECT_EQ(ParameterCount(eq), 32u);
    ASSERT_EQ(tptest::SetGlobal(eq, 3, 6.0f), 0);
    // Any value but 0 keeps 31 bands, and the gains stay.
    ASSERT_EQ(tptest::SetGlobal(eq, kGraphicEQParam_NumberOfBands, 0.5f), 0);
    EXPECT_EQ(ParameterCount(eq), 32u);
    EXPECT_EQ(tptest::GetGlobal(eq, 3), 6.0f);

    // The listener is added after the 0.5 setting above, so the single change it counts belongs to
    // the switch to 10 bands.
    int listChanges = 0;
    auto listener = [](void* refCon, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
        ++*static_cast<int*>(refCon);
    };
    ASSERT_EQ(AudioUnitAddPropertyListener(eq, kAudioUnitProperty_ParameterList, listener, &listChanges), 0);
    // Switching to 10 bands zeroes every gain.
    ASSERT_EQ(tptest::SetGlobal(eq, kGraphicEQParam_NumberOfBands, 0.0f), 0);
    EXPECT_EQ(listChanges, 1);
    EXPECT_EQ(ParameterCount(eq), 11u);
    EXPECT_EQ(tptest::GetGlobal(eq, 3), 0.0f);
    AudioUnitParameterInfo info;
    ASSERT_EQ(Info(eq, 9, info), 0);
    EXPECT_STREQ(info.name, "16384 Hz");
    // With 10 bands the ids run from 0 to 9, so id 10, valid a moment ago, is now refused.
    EXPECT_EQ(Info(eq, 10, info), -10878);

    // A saved 10-band state restores its gains into a 31-band unit.
    ASSERT_EQ(tptest::SetGlobal(eq, 2, -4.0f), 0);
    // The dictionary read from the property belongs to the test, which releases it once the second
    // unit has taken it.
    PlDictionaryRef state = nullptr;
    ASSERT_EQ(tptest::GetProp(eq, kAudioUnitProperty_ClassInfo, state), 0);
    SInt32 saved = 0;
    PlTypeRef count = PlDictionaryGetValue(state, __PlStringMakeConstantString("Num EQ Bands"));
    ASSERT_NE(count, nullptr);
    PlNumberGetValue(static_cast<PlNumberRef>(count), kPlNumberSInt32Type, &saved);
    EXPECT_EQ(saved, 10);

    Unit other(kGraphicEQ);
    // A gain is set on a band the saved state holds at 0 dB, so the check below shows that a
    // restore replaces old gains instead of merging with them.
    ASSERT_EQ(tptest::SetGlobal(other, 5, 3.0f), 0);
    ASSERT_EQ(tptest::SetProp(other, kAudioUnitProperty_ClassInfo, state), 0);
    EXPECT_EQ(ParameterCount(other), 11u);
    EXPECT_EQ(tptest::GetGlobal(other, 2), -4.0f);
    EXPECT_EQ(tptest::GetGlobal(other, 5), 0.0f);
    EXPECT_EQ(tptest::GetGlobal(other, kGraphicEQParam_NumberOfBands), 0.0f);
    PlRelease(state);

    // Without the key a state restores as 31 bands.
    Unit third(kGraphicEQ);
    // This unit starts from 10 bands, so ending at 31 proves that the restore changed the count.
    // From a new unit, which already has 31, the check would pass even if the missing key were
    // ignored.
    ASSERT_EQ(tptest::SetGlobal(third, kGraphicEQParam_NumberOfBands, 0.0f), 0);
    PlDictionaryRef full = nullptr;
    ASSERT_EQ(tptest::GetProp(third, kAudioUnitProperty_ClassInfo, full), 0);
    PlMutableDictionaryRef stripped = PlDictionaryCreateMutableCopy(nullptr, 0, full);
    PlDictionaryRemoveValue(stripped, __PlStringMakeConstantString("Num EQ Bands"));
    ASSERT_EQ(tptest::SetProp(third, kAudioUnitProperty_ClassInfo, PlDictionaryRef(stripped)), 0);
    EXPECT_EQ(ParameterCount(third), 32u);
    PlRelease(full);
    PlRelease(stripped);
}

// The timeline is 200 filtered frames, bypass on for 500, off for 100, then on again for 500. Each
// render call passes its start position (0, 200, 700, 800), so frame i of a result lines up with
// x[start + i]. A second unit that is never bypassed supplies the purely filtered signal.
TEST(GraphicEQ, BypassFadesOverFiftyMillisecondsAndRestartsFromItsEndPoint)
{
    const double fs = 8000.0; // a 400-frame fade
    Unit eq(kGraphicEQ), reference(kGraphicEQ);
    // The boost sits on the frequency of the tone and multiplies it by about 7.9, so filtered and
    // dry samples are far apart and a partly finished fade is easy to tell from the input.
    for (AudioUnit u : {eq.unit, reference.unit})
        ASSERT_EQ(tptest::SetGlobal(u, 14, 18.0f), 0); // 500 Hz
    const std::vector<float> x = tptest::Tones(2000, fs, {500.0}, 0.3);
    Input a{{x}}, b{{x}};
    ASSERT_EQ(tptest::Attach(eq, a), 0);
    ASSERT_EQ(tptest::Configure(eq, fs, 1), 0);
    ASSERT_EQ(tptest::Attach(reference, b), 0);
    ASSERT_EQ(tptest::Configure(reference, fs, 1), 0);
    const Channels filtered = tptest::RenderFrames(reference, 1, 2000, 100);

    tptest::RenderFrames(eq, 1, 200, 100, 0.0);
    ASSERT_EQ(SetBypass(eq, 1), 0);
    UInt32 value = 0;
    ASSERT_EQ(tptest::GetProp(eq, kAudioUnitProperty_BypassEffect, value), 0);
    EXPECT_EQ(value, 1u);
    // Switched on: the fade starts from the filtered signal and ends on the
    // input after 400 frames.
    Channels fading = tptest::RenderFrames(eq, 1, 500, 100, 200.0);
    EXPECT_NEAR(fading[0][0], filtered[0][200], 1e-6);
    // Equality is exact here: once the fade has ended the input must come through untouched, not
    // merely mixed at a weight close to dry.
    for (size_t i = 400; i < 500; ++i)
        ASSERT_EQ(fading[0][i], x[200 + i]);
    // Switched off: the unit resets and the fade starts from the dry end
    // point (position 0).
    ASSERT_EQ(SetBypass(eq, 0), 0);
    Channels off = tptest::RenderFrames(eq, 1, 100, 100, 700.0);
    EXPECT_EQ(off[0][0], x[700]);
    EXPECT_NE(off[0][99], x[799]);
    // Switched on again a quarter into that fade: the fade restarts from the
    // filtered end point (position 1) and takes the whole 400 frames, rather
    // than running back from where it stood.
    ASSERT_EQ(SetBypass(eq, 1), 0);
    Channels on = tptest::RenderFrames(eq, 1, 500, 100, 800.0);
    // A fade that ran back from the quarter mark would be over after about 100 frames. Frames 300
    // to 399 still differing from the input shows that the full 400-frame fade was started again.
    for (size_t i = 300; i < 400; ++i)
        ASSERT_NE(on[0][i], x[800 + i]) << i;
    for (size_t i = 400; i < 500; ++i)
        ASSERT_EQ(on[0][i], x[800 + i]) << i;
    // Setting the same state again changes nothing, and a short value is
    // refused.
    EXPECT_EQ(SetBypass(eq, 0), 0);
    // Two bytes are offered where the property takes a four-byte value, so the refusal comes from
    // the size, not from the value.
    const UInt16 shortValue = 1;
    EXPECT_EQ(AudioUnitSetProperty(eq, kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &shortValue, 2),
              -10851);
}

// Works on a unit that is never initialised: parameter information and value strings must be
// available in that state, while the frequency response must not.
TEST(GraphicEQ, Statuses)
{
    Unit eq(kGraphicEQ);
    OSStatus status = 0;
    ParameterCount(eq, kAudioUnitScope_Input, &status);
    EXPECT_EQ(status, -10866);
    AudioUnitParameterInfo info;
    EXPECT_EQ(Info(eq, 0, info, kAudioUnitScope_Output), -10866);
    // Id 31 is one past the last band and 9999 one before the band-count parameter, so both edges
    // of the gap between the valid ids are checked.
    EXPECT_EQ(Info(eq, 31, info), -10878);
    EXPECT_EQ(Info(eq, 9999, info), -10878);
    ASSERT_EQ(Info(eq, 30, info), 0);
    EXPECT_STREQ(info.name, "20000.0 Hz");
    EXPECT_EQ(info.unit, 13u);
    EXPECT_EQ(info.minValue, -20.0f);
    EXPECT_EQ(info.maxValue, 20.0f);
    EXPECT_EQ(info.clumpID, 2u);
    EXPECT_EQ(info.flags, 0xC8100000u);
    ASSERT_EQ(Info(eq, kGraphicEQParam_NumberOfBands, info), 0);
    EXPECT_STREQ(info.name, "number of bands");
    // The flags differ from those of a band by the single bit 0x10000000.
    EXPECT_EQ(info.flags, 0xD8100000u);
    EXPECT_EQ(info.clumpID, 1u);
    EXPECT_EQ(info.defaultValue, 1.0f);

    PlArrayRef strings = nullptr;
    UInt32 size = sizeof(strings);
    ASSERT_EQ(AudioUnitGetProperty(eq, kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global,
                                   kGraphicEQParam_NumberOfBands, &strings, &size),
              0);
    // The strings are indexed by parameter value: entry 1, "31 Bands", names the value 1 that is
    // also the default. Band gains have no such names, and neither do other scopes, hence the two
    // refusals that follow.
    ASSERT_EQ(PlArrayGetCount(strings), 2);
    char text[16];
    PlStringGetCString(static_cast<PlStringRef>(PlArrayGetValueAtIndex(strings, 1)), text, sizeof text,
                       kPlStringEncodingUTF8);
    EXPECT_STREQ(text, "31 Bands");
    PlRelease(strings);
    EXPECT_EQ(AudioUnitGetProperty(eq, kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Global, 0, &strings,
                                   &size),
              -10879);
    EXPECT_EQ(AudioUnitGetProperty(eq, kAudioUnitProperty_ParameterValueStrings, kAudioUnitScope_Input,
                                   kGraphicEQParam_NumberOfBands, &strings, &size),
              -10879);
    // The buffer has the full size of 1024 frequency and level pairs, so the status can only stem
    // from the unit not being initialised.
    double points[2048] = {};
    size = sizeof points;
    EXPECT_EQ(AudioUnitGetProperty(eq, 52, kAudioUnitScope_Global, 0, points, &size), -10867);
}

// The formats take a rate of 0 (and the sample-rate property too), but the
// bands cannot be designed there: Initialize refuses with '!osr' instead of
// rendering NaN. A tiny positive rate designs every band flat (all lie above
// Nyquist), and a refused unit initialises once it has a usable rate.
TEST(GraphicEQ, InitializeRefusesARateTheBandsCannotBeDesignedAt)
{
    const OSStatus kRateOutOfRange = static_cast<OSStatus>(TVX_FOURCC('!', 'o', 's', 'r'));
    {
        Unit eq(kGraphicEQ);
        ASSERT_EQ(tptest::SetGlobal(eq, 12, 12.0f), 0);
        EXPECT_EQ(tptest::Configure(eq, 0.0, 2), kRateOutOfRange);
        Input source{{dsptest::Noise(4096, 5, 0.5f), dsptest::Noise(4096, 6, 0.5f)}};
        EXPECT_EQ(tptest::Attach(eq, source), 0);
        // RenderThrough attaches and configures again, now at 44100 Hz, on the very unit that was
        // just refused. The finite samples show that the failed attempt left nothing behind in the
        // sections.
        const Channels out = RenderThrough(eq, source, 44100.0, 512);
        for (const auto& channel : out)
            for (float v : channel)
                ASSERT_TRUE(std::isfinite(v));
        // The second way to a zero rate is the sample-rate property on an uninitialised unit.
        // Setting it succeeds, so Initialize is the point where the rate is checked.
        EXPECT_EQ(AudioUnitUninitialize(eq), 0);
        const Float64 zero = 0.0;
        ASSERT_EQ(AudioUnitSetProperty(eq, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0, &zero,
                                       sizeof zero),
                  0);
        EXPECT_EQ(AudioUnitInitialize(eq), kRateOutOfRange);
    }
    {
        Unit eq(kGraphicEQ);
        ASSERT_EQ(tptest::SetGlobal(eq, 12, 12.0f), 0);
        Input source{{dsptest::Noise(2048, 7, 0.5f)}};
        // Nyquist is 5e-301 Hz here, below the lowest centre of 20 Hz. The 12 dB on band 12 (315
        // Hz) therefore has no effect, and the output must equal the input.
        const Channels out = RenderThrough(eq, source, 1e-300, 256);
        EXPECT_LT(MaxAbsDifference(out[0], source.channels[0]), 1e-6);
    }
}
