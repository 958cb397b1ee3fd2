// The time-pitch unit's level and pitch on steady tones at the rates it is built
// for, tempi 0.5 to 2 and shifts of -2400 to +2400 cents, at render
// qualities 0 and 127.
#include "TimePitchMeasure.h"
#include "ToolSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tptest;

TEST(TimePitchLevel, ShiftsHitThePitchAtEveryRate)
{
    // Low tones at 96 kHz came out 1.3 to 1.5 % off pitch when the planned
    // crossfade was capped at 4096 frames whatever the rate; 440 Hz at
    // 48 kHz came out 0.57 % flat at +700 cents where a peak that was a
    // trough matched the crests half a period away. At eight input frames
    // per output frame (rate 2, -2400 cents) the head lagged its target by
    // more than half the ring, stopped splicing and read old input past the
    // writer: a 150 Hz tone came out 8 % off. Quality 0 spliced unaligned
    // wherever the reader reads faster than it plays (up to 6 % off).
    for (Float64 sr : {32000.0, 44100.0, 48000.0, 96000.0})
        for (Float32 rate : {0.5f, 1.0f, 2.0f})
            for (Float32 cents : {-2400.0f, -1200.0f, -700.0f, 700.0f, 1200.0f, 2400.0f})
                for (Float64 f : {150.0, 440.0, 1000.0}) {
                    const int quality = f == 440.0 ? 0 : 127;
                    const ShiftReading r = ReadShift(kTimePitchSubtype, sr, rate, cents, f, 2.0, quality);
                    EXPECT_NEAR(r.pitchRatio, 1.0, 0.005) << sr << " Hz, rate " << rate << ", " << cents << " cents, "
                                                          << f << " Hz, quality " << quality;
                }
}

TEST(TimePitchLevel, ShiftsKeepTheLevel)
{
    // A splice crossfades two heads that the peak search has aligned; under
    // power-law fades, whose gains sum to more than one, the tone came out
    // 1.1 to 2.5 dB louder whenever the reader spliced. Two octaves up the
    // resampler's filter for four input frames per output frame lost 0.3 dB
    // at DC (and more at higher ratios) on top, and there its
    // 16 taps drooped 0.4 dB at 4 kHz of a 32 kHz output. Quality 0, splicing
    // unaligned where the reader reads faster than it plays, lost up to
    // 4.8 dB there.
    for (Float64 sr : {32000.0, 44100.0, 48000.0, 96000.0})
        for (Float32 rate : {0.5f, 1.0f, 2.0f})
            for (Float32 cents : {-2400.0f, -1200.0f, -700.0f, 0.0f, 700.0f, 1200.0f, 2400.0f})
                for (Float64 f : {150.0, 440.0, 1000.0}) {
                    for (int quality : {0, 127}) {
                        const ShiftReading r = ReadShift(kTimePitchSubtype, sr, rate, cents, f, 1.0, quality);
                        EXPECT_NEAR(r.levelDb, 0.0, 0.3) << sr << " Hz, rate " << rate << ", " << cents
                                                           << " cents, " << f << " Hz, quality " << quality;
                    }
                }
    // Two octaves up a 2000 Hz tone comes out at 8 kHz, a quarter of a
    // 32 kHz output: the 32 taps of the reader's resampler at quality 64,
    // cut off at a quarter of its input's band, read it 0.6 dB low there.
    for (Float64 sr : {32000.0, 44100.0, 48000.0, 96000.0})
        for (Float32 rate : {0.5f, 1.0f, 2.0f}) {
            const ShiftReading r = ReadShift(kTimePitchSubtype, sr, rate, 2400.0f, 2000.0, 1.0, 127);
            EXPECT_NEAR(r.levelDb, 0.0, 0.3) << sr << " Hz, rate " << rate << ", +2400 cents, 2000 Hz";
        }
}

namespace {

// The level (dB against the input) and frequency ratio of a 0.5-amplitude
// tone after the unit at a smoothness (parameter 3, percent), over 0.35 s
// to 0.95 s of one second of output.
ShiftReading ReadShiftAtSmoothness(Float64 sr, Float32 rate, Float32 cents, Float64 f, Float32 smoothness)
{
    AudioUnit unit = unittest::OpenUnit(kConverterType, kTimePitchSubtype);
    if (unit == nullptr)
        return {-999.0, 0.0};
    SetGlobal(unit, 0, rate);
    SetGlobal(unit, 1, cents);
    SetGlobal(unit, 3, smoothness);
    std::vector<float> out;
    if (Configure(unit, sr, 1) == 0) {
        SequentialSource src;
        src.channels = {Tones(size_t(sr * rate + sr), sr, {f}, 0.5)};
        Attach(unit, src);
        OSStatus s = -1;
        Channels o = RenderFrames(unit, 1, size_t(sr), 512, 0.0, &s);
        if (s == 0)
            out = o[0];
    }
    AudioComponentInstanceDispose(unit);
    const size_t a = size_t(sr * 0.35), b = size_t(sr * 0.95);
    if (out.size() < b)
        return {-999.0, 0.0};
    const double want = f * std::pow(2.0, cents / 1200.0);
    const std::vector<float> seg(out.begin() + a, out.begin() + b);
    return {20.0 * std::log10(RmsOf(out, a, b) / (0.5 / std::sqrt(2.0))), ToneFrequency(seg, sr, want) / want};
}

} // namespace

TEST(TimePitchLevel, LongFadesAtHighReadRatesKeepTheTone)
{
    // Reading 8 to 16 times as fast as it plays, the heads fall behind the
    // writer by 7 to 15 frames a frame. With the fades of full smoothness
    // (or at 16 times), the old head fell more than half the ring behind,
    // where the search window's distance to the writer, taken round the
    // ring, read as a lead and cut the window to 4 frames (a splice matched
    // no peak: 150 Hz 1.5 % off pitch); and through its fade the writer
    // overwrote what it had still to read (the tone up to 4.7 dB down).
    struct Cell {
        Float32 smoothness, rate, cents;
    } cells[] = {{100, 2, -2400}, {75, 2, -2400}, {50, 4, -2400}, {100, 4, -1200}};
    for (Float64 sr : {44100.0, 96000.0})
        for (const Cell& c : cells)
            for (Float64 f : {150.0, 1000.0}) {
                const ShiftReading r = ReadShiftAtSmoothness(sr, c.rate, c.cents, f, c.smoothness);
                EXPECT_NEAR(r.levelDb, 0.0, 0.3) << sr << " Hz, smoothness " << c.smoothness << ", rate " << c.rate
                                                   << ", " << c.cents << " cents, " << f << " Hz";
                EXPECT_NEAR(r.pitchRatio, 1.0, 0.005) << sr << " Hz, smoothness " << c.smoothness << ", rate "
                                                        << c.rate << ", " << c.cents << " cents, " << f << " Hz";
            }
}

namespace {

// The energy of everything the unit renders for a signal (followed by
// silence that flushes it) against the signal's, per frame of input time:
// a level that does not depend on where the splices fall in speech's pauses.
double EnergyLevelDb(const std::vector<float>& signal, Float64 sr, Float32 rate, Float32 cents, int quality)
{
    AudioUnit unit = unittest::OpenUnit(kConverterType, kTimePitchSubtype);
    if (unit == nullptr)
        return -999.0;
    SetGlobal(unit, 0, rate);
    SetGlobal(unit, 1, cents);
    const UInt32 q = UInt32(quality);
    AudioUnitSetProperty(unit, kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0, &q, sizeof(q));
    double level = -999.0;
    if (Configure(unit, sr, 1) == 0) {
        SequentialSource src;
        src.channels = {signal};
        src.channels[0].resize(signal.size() + size_t(sr * 4.0), 0.0f);
        Attach(unit, src);
        OSStatus s = -1;
        const Channels out = RenderFrames(unit, 1, size_t(double(signal.size()) / rate + sr), 512, 0.0, &s);
        double in = 0.0, got = 0.0;
        for (float x : signal)
            in += double(x) * x;
        for (float x : out[0])
            got += double(x) * x;
        if (s == 0 && in > 0.0)
            level = 10.0 * std::log10(got * rate / in);
    }
    AudioComponentInstanceDispose(unit);
    return level;
}

} // namespace

TEST(TimePitchLevel, SpeechAndNoiseKeepTheirLevel)
{
    // espeak-ng's speech at 32 to 96 kHz and sox's noise (band-limited to
    // 8 kHz, so that shifts up lose nothing past the output's band) at
    // 48 kHz. A fade's ramps sum to one, which keeps heads that match; heads
    // that do not (noise, speech that no alignment matches) add by power and
    // dipped to half of it in each fade's middle: speech came out 0.8 to
    // 1.5 dB low, noise 1.3 to 2 dB. Where the splices landed followed the
    // speech's level: crossfades that started at the loudest sample of the
    // search window left speech read 1.5 times as fast as it plays 0.6 to
    // 0.7 dB low, and a match searched over 35 ms landed on the loudest
    // stretch, 4 times as fast 0.75 dB loud.
    TVX_SKIP_UNLESS_TOOLS("espeak-ng", "sox");
    tvxtools::ScratchDir dir("tvx_timepitch_speech");
    const std::string d = dir.Path();
    ASSERT_EQ(std::system(("espeak-ng -w '" + d + "/speech.wav' 'The quick brown fox jumps over the lazy dog, "
                           "and then it rests for a while beside the river. A time and pitch unit should keep "
                           "the level of speech at every shift. Please read this sentence again, slowly and "
                           "clearly, so that the test has enough material.' >/dev/null 2>&1 && sox -R -n -r 48000 "
                           "-c 1 -e floating-point -b 32 -t raw '" + d + "/noise.raw' synth 3 whitenoise sinc -8000 "
                           "vol 0.3 2>/dev/null")
                              .c_str()),
              0);
    for (Float64 rate : {32000.0, 44100.0, 48000.0, 96000.0}) {
        const std::string raw = d + "/speech" + std::to_string(int(rate)) + ".raw";
        ASSERT_EQ(std::system(("sox '" + d + "/speech.wav' -r " + std::to_string(int(rate)) +
                               " -e floating-point -b 32 -t raw '" + raw + "' gain -n -6 2>/dev/null")
                                  .c_str()),
                  0);
        const std::vector<float> speech = ReadRaw(raw);
        ASSERT_GT(speech.size(), size_t(rate));
        for (Float32 tempo : {0.5f, 1.0f, 2.0f})
            for (Float32 cents : {-1200.0f, -700.0f, 0.0f, 700.0f, 1200.0f}) {
                const double level = EnergyLevelDb(speech, rate, tempo, cents, 127);
                std::printf("speech, %.0f Hz, rate %.1f, %+.0f cents: %+.2f dB\n", rate, tempo, cents, level);
                EXPECT_NEAR(level, 0.0, 0.5) << "speech, " << rate << " Hz, rate " << tempo << ", " << cents
                                             << " cents";
            }
    }
    const Float64 sr = 48000.0;
    const std::vector<float> noise = ReadRaw(d + "/noise.raw");
    ASSERT_GT(noise.size(), size_t(sr));
    for (Float32 rate : {0.5f, 1.0f, 2.0f})
        for (Float32 cents : {-1200.0f, -700.0f, 700.0f, 1200.0f})
            for (int quality : {0, 127}) {
                const double level = EnergyLevelDb(noise, sr, rate, cents, quality);
                EXPECT_NEAR(level, 0.0, 0.3) << "noise, rate " << rate << ", " << cents << " cents, quality " << quality;
            }
}
