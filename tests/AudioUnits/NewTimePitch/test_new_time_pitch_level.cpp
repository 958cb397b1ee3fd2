// The new time-pitch unit's level and pitch on steady tones at every rate
// it is built for, and its recovery from samples that are not finite.
#include "TimePitchMeasure.h"
#include "ToolSupport.h"

#include "NewTimePitchUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

using namespace tptest;

namespace {

using Unit = NewTimePitchUnit;

} // namespace

TEST(NewTimePitchLevel, PitchShiftsKeepTheLevelAndHitThePitch)
{
    // The level was lost where a peak's region moved by the shift of its
    // bin rather than of its measured frequency (6.7 dB two octaves up at
    // 48 kHz); the table spans the rates, tempi and shifts where it showed.
    // Without peak locking (render quality 0-32: the fast stretch on half
    // frames, 33-64: the stretch or the stretch and shift, 65 and above: the
    // rotated synthesis) each bin's synthesis phase went its own way from
    // the frames at the tone's onset: a 440 Hz tone stretched to rate 0.5
    // came out 20 dB down at 48 kHz, 37 dB at -1200 cents, and 2 to 7 dB
    // with most shifts; the fast stretch's parabola sines read 0.27 dB loud
    // and its half frames lost 2.9 dB of 150 Hz shifted to 37.5 Hz. With
    // peak locking on the same half frames (render quality 0-32) a region
    // moved below the first bin was dropped: 2.9 dB of that tone again.
    struct Setting {
        int quality, locking; // -1: the unit's default
    } settings[] = {{-1, -1}, {20, 1}, {20, 0}, {64, 0}, {127, 0}};
    for (const Setting& setting : settings) {
        for (Float64 sr : {32000.0, 44100.0, 48000.0, 96000.0}) {
            for (Float32 rate : {0.5f, 1.0f, 2.0f}) {
                for (Float32 cents : {-2400.0f, -1200.0f, -500.0f, 0.0f, 700.0f, 1200.0f, 2400.0f}) {
                    for (Float64 f : {150.0, 440.0, 1000.0}) {
                        const ShiftReading r = ReadShift(kNewTimePitchSubtype, sr, rate, cents, f, 0.75,
                                                         setting.quality, setting.locking);
                        const auto where = [&] {
                            return ::testing::Message() << "quality " << setting.quality << ", locking "
                                                        << setting.locking << ", " << sr << " Hz, rate " << rate
                                                        << ", " << cents << " cents, " << f << " Hz";
                        };
                        EXPECT_NEAR(r.levelDb, 0.0, 0.3) << where();
                        EXPECT_NEAR(r.pitchRatio, 1.0, 0.005) << where();
                    }
                }
            }
        }
    }
}

TEST(NewTimePitchLevel, SpeechKeepsItsLevel)
{
    // espeak-ng's speech at 48 kHz: the RMS of everything the unit renders
    // for it (its latency trimmed) against the input's. Speech's partials
    // glide and change from frame to frame, so its stretched or shifted
    // frames do not overlap-add in phase and their sum fell short of the
    // input's level: 1.3 dB at rate 2 without a shift, 2.8 dB at +1200 cents,
    // 4.6 dB at both, where the peers keep within 0.8 dB; without peak
    // locking 2 to 7 dB at every stretch or shift.
    TVX_SKIP_UNLESS_TOOLS("espeak-ng", "sox");
    tvxtools::ScratchDir dir("tvx_newtimepitch_speech");
    const std::string d = dir.Path(), raw = d + "/speech.raw";
    ASSERT_EQ(std::system(("espeak-ng -w '" + d + "/speech.wav' 'The quick brown fox jumps over the lazy dog, "
                           "and then it rests for a while beside the river.' >/dev/null 2>&1 && sox '" + d +
                           "/speech.wav' -r 48000 -e floating-point -b 32 -t raw '" + raw + "' gain -n -6 2>/dev/null")
                              .c_str()),
              0);
    const Float64 sr = 48000.0;
    const std::vector<float> speech = ReadRaw(raw);
    ASSERT_GT(speech.size(), size_t(sr));
    const double in = RmsOf(speech, 0, speech.size());
    // The default (peak locking, render quality 128), and each path without
    // peak locking.
    struct Setting {
        UInt32 quality;
        Float32 locking;
    } settings[] = {{128, 1.0f}, {20, 0.0f}, {64, 0.0f}, {127, 0.0f}};
    for (const Setting& setting : settings) {
        for (Float32 rate : {0.5f, 1.0f, 2.0f}) {
            for (Float32 cents : {-1200.0f, -700.0f, 0.0f, 700.0f, 1200.0f}) {
                Unit u;
                SetGlobal(u.unit, kNewTimePitchParam_Rate, rate);
                SetGlobal(u.unit, kNewTimePitchParam_Pitch, cents);
                SetGlobal(u.unit, kNewTimePitchParam_PeakLocking, setting.locking);
                if (setting.quality <= 127) {
                    ASSERT_EQ(AudioUnitSetProperty(u.unit, kAudioUnitProperty_RenderQuality,
                                                   kAudioUnitScope_Global, 0, &setting.quality,
                                                   sizeof(setting.quality)),
                              0);
                }
                ASSERT_EQ(Configure(u.unit, sr, 1), 0);
                SequentialSource src;
                src.channels = {speech};
                Attach(u.unit, src);
                Float64 latency = 0.0;
                UInt32 size = sizeof(latency);
                AudioUnitGetProperty(u.unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &latency, &size);
                const size_t skip = size_t(latency * sr + 0.5), frames = size_t(double(speech.size()) / rate);
                OSStatus s = -1;
                const Channels out = RenderFrames(u.unit, 1, skip + frames, 512, 0.0, &s);
                ASSERT_EQ(s, 0);
                const double level = 20.0 * std::log10(RmsOf(out[0], skip, skip + frames) / in);
                std::printf("speech, quality %u, locking %.0f, rate %.1f, %+.0f cents: %+.2f dB\n", setting.quality,
                            setting.locking, rate, cents, level);
                EXPECT_NEAR(level, 0.0, 0.5) << "quality " << setting.quality << ", locking " << setting.locking
                                             << ", rate " << rate << ", " << cents << " cents";
            }
        }
    }
}

namespace {

// Each tone's level (dB against its amplitude) over the output's steady
// part, and the RMS level against the input's, through the unit with its
// defaults at a rate and shift (rendering without latency, as offline
// queues do), for a sum of tones of one amplitude.
struct ToneSetReading {
    std::vector<double> notes;
    double levelDb;
};

ToneSetReading ReadTones(Float64 sr, std::initializer_list<Float64> freqs, Float64 amp, Float32 rate, Float32 cents)
{
    Unit u;
    SetGlobal(u.unit, kNewTimePitchParam_Rate, rate);
    SetGlobal(u.unit, kNewTimePitchParam_Pitch, cents);
    const UInt32 offline = 1;
    EXPECT_EQ(SetProp(u.unit, 37u, offline), 0); // offline render
    EXPECT_EQ(Configure(u.unit, sr, 1), 0);
    const std::vector<float> in = Tones(size_t(sr * 4.0 * rate) + size_t(sr), sr, freqs, amp);
    SequentialSource src;
    src.channels = {in};
    Attach(u.unit, src);
    OSStatus s = -1;
    const size_t frames = size_t(sr * 4.0);
    const Channels out = RenderFrames(u.unit, 1, frames, 512, 0.0, &s);
    EXPECT_EQ(s, 0);
    ToneSetReading r{std::vector<double>(freqs.size(), -999.0), -999.0};
    if (s != 0)
        return r;
    const size_t a = size_t(sr * 0.5), b = frames - size_t(sr * 0.2);
    const std::vector<float> seg(out[0].begin() + a, out[0].begin() + b);
    const double ratio = std::pow(2.0, cents / 1200.0);
    size_t i = 0;
    for (Float64 f : freqs)
        r.notes[i++] = 10.0 * std::log10(FitPower(seg, f * ratio / sr) / (amp * amp * double(seg.size()) / 2.0));
    r.levelDb = 20.0 * std::log10(RmsOf(out[0], a, b) / RmsOf(in, size_t(a * rate), size_t(b * rate)));
    return r;
}

// A four-note chord (220, 277.18, 329.63 and 440 Hz, 0.15 each).
ToneSetReading ReadChord(Float64 sr, Float32 rate, Float32 cents)
{
    return ReadTones(sr, {220.0, 277.18, 329.63, 440.0}, 0.15, rate, cents);
}

} // namespace

TEST(NewTimePitchLevel, AToneAfterSilenceStartsAtItsLevel)
{
    // A 440 Hz tone after a quarter of a second of silence: its 20 ms
    // blocks from the end of the rise (the first block past a tenth of the
    // amplitude) to 0.3 s against the input's level. The level keeping
    // made up the first, almost silent hops of the onset, whose frames do
    // not add in phase, and carried that gain into the tone: 3 to 4 dB loud
    // for a fifth of a second at every rate and shift but rate 1 without a
    // shift, with latency and without.
    const Float64 sr = 48000.0;
    const double in = 0.5 / std::sqrt(2.0);
    struct Setting {
        Float32 rate, cents;
    } settings[] = {{0.5f, 0.0f}, {1.25f, 0.0f}, {2.0f, 0.0f}, {1.0f, 700.0f}, {2.0f, 700.0f}, {0.75f, -500.0f}};
    for (const UInt32 offline : {0u, 1u}) {
        for (const Setting& setting : settings) {
            SCOPED_TRACE(::testing::Message() << "offline " << offline << ", rate " << setting.rate << ", "
                                              << setting.cents << " cents");
            Unit u;
            SetGlobal(u.unit, kNewTimePitchParam_Rate, setting.rate);
            SetGlobal(u.unit, kNewTimePitchParam_Pitch, setting.cents);
            EXPECT_EQ(SetProp(u.unit, 37u, offline), 0);
            ASSERT_EQ(Configure(u.unit, sr, 1), 0);
            std::vector<float> x(size_t(sr / 4), 0.0f);
            const std::vector<float> tone = Tones(size_t(sr * setting.rate) + size_t(sr), sr, {440.0}, 0.5);
            x.insert(x.end(), tone.begin(), tone.end());
            SequentialSource src;
            src.channels = {x};
            Attach(u.unit, src);
            OSStatus s = -1;
            const Channels out = RenderFrames(u.unit, 1, size_t(sr), 512, 0.0, &s);
            ASSERT_EQ(s, 0);
            const std::vector<float>& y = out[0];
            size_t onset = 0;
            while (onset < y.size() && std::fabs(y[onset]) < 0.05f)
                ++onset;
            const size_t block = size_t(sr / 50), from = onset + block, to = onset + size_t(0.3 * sr);
            ASSERT_LE(to, y.size());
            double loudest = -999.0, quietest = 999.0;
            for (size_t b = from; b + block <= to; b += block) {
                const double db = 20.0 * std::log10(RmsOf(y, b, b + block) / in);
                loudest = std::max(loudest, db);
                quietest = std::min(quietest, db);
            }
            const double first = 20.0 * std::log10(RmsOf(y, from, onset + size_t(0.2 * sr)) / in);
            EXPECT_NEAR(first, 0.0, 0.5);
            EXPECT_LT(loudest, 1.0);
            EXPECT_GT(quietest, -1.0);
        }
    }
}

TEST(NewTimePitchLevel, AChordKeepsEveryNote)
{
    // With peak locking a region's last bin kept its own rotation and the
    // map entry of an earlier frame, 0 from the start. Where a note's
    // strongest bin has the valley right after it, that bin is its region's
    // last and was dropped: the 277 Hz note lost 8 dB at 32 kHz and the low
    // notes 0.4 to 0.7 dB at 48 kHz, even at rate 1 without a shift.
    // Stretched or shifted, the last bin's own rotation kept whatever phase
    // relation to its peak the frames at the onset gave it, up to opposite
    // phase: 4.7 dB of the 220 Hz note at 32 kHz and rate 0.5, the chord
    // 0.4 to 0.9 dB down.
    for (Float64 sr : {32000.0, 44100.0, 48000.0, 96000.0}) {
        // At rate 1 and no shift the frames are the input's own: every note
        // comes out whole.
        const ToneSetReading whole = ReadChord(sr, 1.0f, 0.0f);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(whole.notes[i], 0.0, 0.05) << sr << " Hz, note " << i;
        EXPECT_NEAR(whole.levelDb, 0.0, 0.05) << sr << " Hz";
        // Stretched and shifted: the chord within 0.5 dB. Each note within
        // 0.3 dB where the frame resolves the notes (from 44.1 kHz, 4.7
        // bins apart or more); at 32 kHz they lie 3.4 to 3.7 bins apart, a
        // note's bins beyond the valley turn with its neighbour, and a note
        // keeps to within 1.25 dB.
        const double noteTolerance = sr < 44100.0 ? 1.25 : 0.3;
        struct Setting {
            Float32 rate, cents;
        } settings[] = {{0.5f, 0.0f},      {0.75f, 0.0f},   {1.5f, 0.0f},  {2.0f, 0.0f},     {1.0f, -1200.0f},
                        {1.0f, -500.0f},   {1.0f, 700.0f},  {1.0f, 1200.0f}, {0.75f, 300.0f}, {1.25f, -700.0f}};
        for (const Setting& c : settings) {
            const ToneSetReading r = ReadChord(sr, c.rate, c.cents);
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(r.notes[i], 0.0, noteTolerance)
                    << sr << " Hz, rate " << c.rate << ", " << c.cents << " cents, note " << i;
            EXPECT_NEAR(r.levelDb, 0.0, 0.5) << sr << " Hz, rate " << c.rate << ", " << c.cents << " cents";
        }
    }
}

TEST(NewTimePitchLevel, TwoCloseTonesKeepTheirLevel)
{
    // Two tones 26 to 30 Hz apart, 2.2 to 2.8 bins of the frame at every
    // rate: the bins between their peaks turn with one peak or the other,
    // which spreads the other tone's part of the frame towards its ends.
    // The level keeping measured the frames after the synthesis window and
    // so lost what the window took there with the output: 0.8 dB of 250 and
    // 277 Hz, 0.2 to 0.5 dB of the others (soundstretch loses 0.06 to 0.16
    // dB of them).
    for (Float64 sr : {44100.0, 48000.0, 96000.0}) {
        struct Pair {
            Float64 low, high;
        } pairs[] = {{250.0, 277.0}, {300.0, 330.0}, {440.0, 466.0}};
        struct Setting {
            Float32 rate, cents;
        } settings[] = {{1.25f, 0.0f}, {0.8f, 0.0f}, {1.0f, 200.0f}, {1.0f, -300.0f}};
        for (const Pair& pair : pairs)
            for (const Setting& c : settings) {
                const ToneSetReading r = ReadTones(sr, {pair.low, pair.high}, 0.1, c.rate, c.cents);
                const auto where = [&] {
                    return ::testing::Message() << sr << " Hz, " << pair.low << " and " << pair.high << " Hz, rate "
                                                << c.rate << ", " << c.cents << " cents";
                };
                EXPECT_NEAR(r.levelDb, 0.0, 0.2) << where();
                // The bins from the valley up turn with the upper tone's
                // peak: some of the lower tone's level moves to the upper
                // one (up to 3.2 dB of 250 Hz, 1.5 dB of 277 Hz; 0.2 to 1.1
                // dB of the others), both still there.
                for (double note : r.notes)
                    EXPECT_NEAR(note, 0.0, 4.0) << where();
            }
    }
}

namespace {

// An exponential sweep from 100 Hz to 3 kHz over 8 s, amplitude 0.5.
std::vector<float> Sweep(Float64 sr, size_t frames)
{
    std::vector<float> x(frames);
    const double seconds = 8.0, k = std::log(30.0);
    for (size_t i = 0; i < frames; ++i) {
        const double t = std::min(double(i) / sr, seconds);
        x[i] = float(0.5 * std::sin(2.0 * M_PI * 100.0 * seconds / k * (std::exp(t / seconds * k) - 1.0)));
    }
    return x;
}

// The sweep through the unit with its defaults (rendering without latency)
// at a rate and shift: the level over the output of 0.2 s to 7.8 s of the
// sweep, and its quietest and loudest 0.2 s blocks, against the input's.
struct SweepReading {
    double levelDb, quietestDb, loudestDb;
};

SweepReading ReadSweep(Float64 sr, Float32 rate, Float32 cents)
{
    Unit u;
    SetGlobal(u.unit, kNewTimePitchParam_Rate, rate);
    SetGlobal(u.unit, kNewTimePitchParam_Pitch, cents);
    const UInt32 offline = 1;
    EXPECT_EQ(SetProp(u.unit, 37u, offline), 0); // offline render
    EXPECT_EQ(Configure(u.unit, sr, 1), 0);
    SequentialSource src;
    src.channels = {Sweep(sr, size_t(sr * 8.5))};
    Attach(u.unit, src);
    OSStatus s = -1;
    const size_t a = size_t(sr * 0.2 / rate), b = size_t(sr * 7.8 / rate);
    const Channels out = RenderFrames(u.unit, 1, b, 512, 0.0, &s);
    EXPECT_EQ(s, 0);
    if (s != 0)
        return {-999.0, -999.0, -999.0};
    const double in = 0.5 / std::sqrt(2.0);
    SweepReading r{20.0 * std::log10(RmsOf(out[0], a, b) / in), 999.0, -999.0};
    const size_t block = size_t(sr * 0.2);
    for (size_t at = a; at + block <= b; at += block) {
        const double db = 20.0 * std::log10(std::max(RmsOf(out[0], at, at + block), 1e-9) / in);
        r.quietestDb = std::min(r.quietestDb, db);
        r.loudestDb = std::max(r.loudestDb, db);
    }
    return r;
}

} // namespace

TEST(NewTimePitchLevel, AnExponentialSweepKeepsItsLevel)
{
    // A tone that glides moves, at a shift, by a number of bins that
    // follows its measured frequency and so changes from frame to frame;
    // moved content kept its phase at the frame's start and turned by half a
    // cycle at its centre with each odd change, and consecutive frames
    // cancelled: a sweep shifted up an octave came out 0.7 dB down over all
    // and 4 to 14 dB down above 1.3 kHz at 48 kHz.
    struct Setting {
        Float32 rate, cents;
    } settings[] = {{1.0f, 1200.0f}, {1.0f, -1200.0f}, {1.0f, 700.0f}, {1.0f, -500.0f},
                    {0.5f, 0.0f},    {2.0f, 0.0f},     {0.75f, 300.0f}, {1.5f, -700.0f}};
    for (Float64 sr : {32000.0, 48000.0, 96000.0})
        for (const Setting& c : settings) {
            const SweepReading r = ReadSweep(sr, c.rate, c.cents);
            EXPECT_NEAR(r.levelDb, 0.0, 0.5) << sr << " Hz, rate " << c.rate << ", " << c.cents << " cents";
            EXPECT_GT(r.quietestDb, -1.5) << sr << " Hz, rate " << c.rate << ", " << c.cents << " cents";
            EXPECT_LT(r.loudestDb, 1.5) << sr << " Hz, rate " << c.rate << ", " << c.cents << " cents";
        }
}

TEST(NewTimePitchLevel, ASweepShiftedBesideSoundstretch)
{
    // sox's exponential sweep of 100 Hz to 3 kHz shifted by soundstretch
    // and by the unit: both keep its level (soundstretch within 0.15 dB
    // here), the unit within 0.5 dB of the input and of soundstretch.
    TVX_SKIP_UNLESS_TOOLS("sox", "soundstretch");
    tvxtools::ScratchDir dir("tvx_newtimepitch_sweep");
    const std::string d = dir.Path();
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 '" + d + "/sweep.wav' synth 8 sine 100/3000 vol 0.5 && sox '" +
                           d + "/sweep.wav' -e floating-point -b 32 -t raw '" + d + "/sweep.raw'")
                              .c_str()),
              0);
    const std::vector<float> sweep = ReadRaw(d + "/sweep.raw");
    ASSERT_GT(sweep.size(), size_t(7 * 48000));
    const double in = RmsOf(sweep, 24000, 7 * 48000);
    for (Float32 cents : {1200.0f, -1200.0f, 700.0f}) {
        char semitones[32];
        std::snprintf(semitones, sizeof semitones, "%.2f", cents / 100.0);
        const std::string command = "soundstretch '" + d + "/sweep.wav' '" + d + "/out.wav' -pitch=" + semitones +
                                    " >/dev/null 2>&1 && sox '" + d + "/out.wav' -e floating-point -b 32 -t raw '" + d +
                                    "/out.raw'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::vector<float> theirs = ReadRaw(d + "/out.raw");
        ASSERT_GT(theirs.size(), size_t(7 * 48000));
        Unit u;
        SetGlobal(u.unit, kNewTimePitchParam_Pitch, cents);
        ASSERT_EQ(Configure(u.unit, 48000, 1), 0);
        SequentialSource src;
        src.channels = {sweep};
        Attach(u.unit, src);
        Float64 latency = 0.0;
        UInt32 size = sizeof(latency);
        AudioUnitGetProperty(u.unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &latency, &size);
        const size_t skip = size_t(latency * 48000 + 0.5);
        OSStatus s = -1;
        const Channels out = RenderFrames(u.unit, 1, skip + 7 * 48000, 512, 0.0, &s);
        ASSERT_EQ(s, 0);
        const double ours = 20.0 * std::log10(RmsOf(out[0], skip + 24000, skip + 7 * 48000) / in);
        const double peer = 20.0 * std::log10(RmsOf(theirs, 24000, 7 * 48000) / in);
        EXPECT_NEAR(ours, 0.0, 0.5) << cents << " cents";
        EXPECT_NEAR(ours, peer, 0.5) << cents << " cents";
    }
}

namespace {

// Index of the first frame after which every sample of every channel is
// finite, or out's length when the last one is not.
size_t FiniteFrom(const Channels& out)
{
    size_t from = 0;
    for (const std::vector<float>& ch : out)
        for (size_t i = 0; i < ch.size(); ++i)
            if (!std::isfinite(ch[i]))
                from = std::max(from, i + 1);
    return from;
}

} // namespace

TEST(NewTimePitchLevel, NonFiniteInputDoesNotLatch)
{
    // One bad sample used to turn every later frame into NaN until Reset.
    const Float64 sr = 44100.0;
    const UInt32 frameSize = 4096;
    struct Layout {
        UInt32 channels;
        UInt32 badChannel;
    } layouts[] = {{1, 0}, {2, 0}, {2, 1}, {3, 2}};
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 3.0e38f};
    for (const Layout& l : layouts) {
        for (float value : bad) {
            for (Float32 rate : {1.0f, 1.25f}) {
                Unit u;
                SetGlobal(u.unit, kNewTimePitchParam_Rate, rate);
                SetGlobal(u.unit, kNewTimePitchParam_Pitch, 300.0f);
                ASSERT_EQ(Configure(u.unit, sr, l.channels), 0);
                SequentialSource src;
                for (UInt32 c = 0; c < l.channels; ++c)
                    src.channels.push_back(Tones(size_t(sr * 4), sr, {330.0 + 110.0 * c}, 0.3));
                const size_t at = 20000;
                src.channels[l.badChannel][at] = value;
                // 3e38 is finite but its transform is not: a few of them.
                if (std::isfinite(value))
                    for (size_t k = 1; k < 64; ++k)
                        src.channels[l.badChannel][at + k] = value;
                Attach(u.unit, src);
                OSStatus s = -1;
                const Channels out = RenderFrames(u.unit, l.channels, size_t(sr * 2), 512, 0.0, &s);
                ASSERT_EQ(s, 0);
                // The bad input reaches the output after the latency, scaled
                // by the tempo, and may spoil the frames that hold it.
                Float64 latency = 0.0;
                UInt32 size = sizeof(latency);
                AudioUnitGetProperty(u.unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, &latency, &size);
                const double bound = double(at) / rate + latency * sr + frameSize;
                EXPECT_LE(double(FiniteFrom(out)), bound)
                    << l.channels << " channels, bad channel " << l.badChannel << ", value " << value << ", rate "
                    << rate;
                EXPECT_GT(RmsOf(out[0], out[0].size() - 20000, out[0].size()), 0.05) << "the tone comes back";
            }
        }
    }
}

#ifdef TVX_TVCONVERT
TEST(NewTimePitchLevel, TvconvertTempoSurvivesANaNSample)
{
    // A 4 s float WAV with one NaN sample, written here (no tool writes
    // NaN on purpose); ffmpeg copies the result's float samples as they are
    // (sox would pass them through integers).
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    tvxtools::ScratchDir dir("tvx_newtimepitch_nan");
    const std::string in = dir.Path() + "/nan.wav", out = dir.Path() + "/out.wav", raw = dir.Path() + "/out.raw";
    const UInt32 rate = 44100, channels = 2, frames = rate * 4;
    std::vector<float> samples(size_t(frames) * channels);
    for (UInt32 i = 0; i < frames; ++i)
        for (UInt32 c = 0; c < channels; ++c)
            samples[size_t(i) * channels + c] = float(0.3 * std::sin(2.0 * M_PI * 440.0 * i / rate));
    samples[size_t(rate) * channels] = std::numeric_limits<float>::quiet_NaN();
    {
        std::ofstream f(in, std::ios::binary);
        auto u32 = [&](UInt32 v) { f.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](UInt16 v) { f.write(reinterpret_cast<const char*>(&v), 2); };
        const UInt32 data = UInt32(samples.size() * 4);
        f.write("RIFF", 4);
        u32(36 + data);
        f.write("WAVEfmt ", 8);
        u32(16);
        u16(3);
        u16(UInt16(channels));
        u32(rate);
        u32(rate * channels * 4);
        u16(UInt16(channels * 4));
        u16(32);
        f.write("data", 4);
        u32(data);
        f.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(data));
    }
    const std::string cmd = std::string(TVX_TVCONVERT) + " -q --tempo 1.25 " + in + " " + out +
                            " && ffmpeg -v error -y -i " + out + " -map_channel 0.0.0 -c:a pcm_f32le -f f32le " + raw;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<float> v = ReadRaw(raw);
    ASSERT_NEAR(double(v.size()) / rate, 3.2, 0.02);
    // Finite again within a frame and the latency of the NaN's place.
    EXPECT_LE(double(FiniteFrom(Channels{v})), rate / 1.25 + 0.1 * rate + 4096);
    EXPECT_GT(RmsOf(v, v.size() - 40000, v.size() - 8000), 0.1);
}
#endif
