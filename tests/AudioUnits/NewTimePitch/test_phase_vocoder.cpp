// The phase-vocoder engine on its own: the bypassed delay at any rate, the
// channel groups, reset, the hops and time mapping, the pull budget, failing
// pulls, the bin maps, peak regions and neighbour moves, the five
// processing paths at rate 1 against the delayed input, and the level of
// mid/side pairs.
#include "AudioUnits/NewTimePitch/PhaseVocoderTwo.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

using Channels = std::vector<std::vector<float>>;

struct PhaseVocoderTwoTestAccess {
    static void ComputeHops(PhaseVocoderTwo& v) { v.ComputeHops(); }
    static void AdvanceFrame(PhaseVocoderTwo& v) { v.AdvanceFrame(); }
};

namespace {

// Sequential input: every pull takes the next frames of the channels.
struct Feed {
    Channels in;
    size_t position = 0;
    std::vector<UInt32> pulls;
    OSStatus failStatus = 0;
    size_t failAt = SIZE_MAX;
    Channels scratch;
    std::vector<UInt8> listBytes;

    Feed(Channels channels, UInt32 maxPull) : in(std::move(channels))
    {
        const size_t n = in.size();
        scratch.assign(n, std::vector<float>(maxPull));
        listBytes.assign(offsetof(AudioBufferList, mBuffers) + std::max<size_t>(n, 1) * sizeof(AudioBuffer), 0);
    }
    AudioBufferList* List() { return reinterpret_cast<AudioBufferList*>(listBytes.data()); }

    static OSStatus Proc(UInt32 frames, AudioBufferList** io, void* context, Float64* ioTime)
    {
        Feed* f = static_cast<Feed*>(context);
        if (f->pulls.size() == f->failAt)
            return f->failStatus;
        f->pulls.push_back(frames);
        AudioBufferList* list = f->List();
        list->mNumberBuffers = static_cast<UInt32>(f->in.size());
        for (size_t c = 0; c < f->in.size(); ++c) {
            for (UInt32 i = 0; i < frames; ++i) {
                const size_t k = f->position + i;
                f->scratch[c][i] = k < f->in[c].size() ? f->in[c][k] : 0.0f;
            }
            list->mBuffers[c] = {1, frames * 4, f->scratch[c].data()};
        }
        *ioTime = static_cast<Float64>(f->position);
        f->position += frames;
        *io = list;
        return 0;
    }
};

void Attach(PhaseVocoderTwo& v, Feed& f)
{
    v.mPullProc = &Feed::Proc;
    v.mPullContext = &f;
}

// Renders total frames in slices; status of the first failing call.
Channels Drive(PhaseVocoderTwo& v, UInt32 channels, size_t total, UInt32 slice, OSStatus* status = nullptr)
{
    Channels out(channels);
    Channels buffers(channels, std::vector<float>(slice));
    std::vector<UInt8> bytes(offsetof(AudioBufferList, mBuffers) + channels * sizeof(AudioBuffer));
    AudioBufferList* list = reinterpret_cast<AudioBufferList*>(bytes.data());
    Float64 t = 0.0;
    for (size_t done = 0; done < total;) {
        const UInt32 n = static_cast<UInt32>(std::min<size_t>(slice, total - done));
        list->mNumberBuffers = channels;
        for (UInt32 c = 0; c < channels; ++c)
            list->mBuffers[c] = {1, n * 4, buffers[c].data()};
        const OSStatus s = v.Process(n, *list, t);
        if (status != nullptr)
            *status = s;
        if (s != 0)
            return out;
        for (UInt32 c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), buffers[c].begin(), buffers[c].begin() + n);
        done += n;
        t += n;
    }
    return out;
}

std::vector<float> Tones(size_t frames, std::initializer_list<double> freqs, double amp, double phase = 0.0)
{
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; ++i) {
        double x = 0.0;
        for (double f : freqs)
            x += amp * std::sin(2.0 * M_PI * f * double(i) / 44100.0 + f + phase);
        v[i] = float(x);
    }
    return v;
}

// The largest difference from the input delayed by delay samples, in units
// of the float epsilon at the signal's peak.
double DelayedError(const std::vector<float>& out, const std::vector<float>& in, size_t delay)
{
    double worst = 0.0, peak = 1e-30;
    for (size_t i = 0; i < out.size(); ++i) {
        const double ref = i >= delay && i - delay < in.size() ? in[i - delay] : 0.0;
        worst = std::max(worst, std::fabs(out[i] - ref));
        peak = std::max(peak, std::fabs(ref));
    }
    return worst / (peak * FLT_EPSILON);
}

double DelayedSnr(const std::vector<float>& out, const std::vector<float>& in, size_t delay, size_t from)
{
    double s = 0.0, e = 0.0;
    for (size_t i = from; i < out.size(); ++i) {
        const double ref = i >= delay && i - delay < in.size() ? in[i - delay] : 0.0;
        s += ref * ref;
        e += (out[i] - ref) * (out[i] - ref);
    }
    return 10.0 * std::log10(s / std::max(e, 1e-300));
}

} // namespace

TEST(PhaseVocoderTwo, BypassedGivesTheInputDelayedByTheFrameAtAnyRate)
{
    const std::vector<float> a = Tones(20000, {440.0, 1234.0}, 0.3);
    const std::vector<float> b = Tones(20000, {660.0, 3000.0}, 0.2, 1.0);
    for (double rate : {0.5, 1.0, 2.0}) {
        for (bool noLatency : {false, true}) {
            for (UInt32 channels : {1u, 2u}) {
                PhaseVocoderTwo v(44100.0, 1024, channels, 512, float(rate), 8.0f, nullptr, noLatency, nullptr);
                v.mRate = rate;
                Feed f(channels == 1 ? Channels{a} : Channels{a, b}, 512);
                Attach(v, f);
                const Channels out = Drive(v, channels, 16000, 512);
                const size_t delay = noLatency ? 0 : 1024;
                EXPECT_LE(DelayedError(out[0], a, delay), 4.0) << rate << " " << channels << " " << noLatency;
                if (channels == 2) {
                    EXPECT_LE(DelayedError(out[1], b, delay), 4.0) << rate << " " << noLatency;
                }
                // The bypass keeps its time line at rate 1 whatever the rate.
                EXPECT_NEAR(double(f.position), 16000.0, 1024.0);
                EXPECT_EQ(v.mRate, rate);
            }
        }
    }
}

TEST(PhaseVocoderTwo, LayoutLabelsFormTheGroups)
{
    struct Case {
        UInt32 labels[2];
        std::vector<PhaseVocoderTwo::ChannelGroup> groups;
    } cases[] = {
        {{1, 2}, {{0, 1, 2}}},
        {{2, 1}, {{1, 0, 2}}},
        {{1, 3}, {{0, -1, 1}, {1, -1, 1}}},
        {{2, 3}, {{1, -1, 1}}},
    };
    for (const Case& c : cases) {
        AudioChannelDescription d[2] = {{c.labels[0], 0, {0, 0, 0}}, {c.labels[1], 0, {0, 0, 0}}};
        PhaseVocoderTwo v(44100.0, 512, 2, 256, 1.0f, 4.0f, d, false, nullptr);
        ASSERT_EQ(v.Groups().size(), c.groups.size()) << c.labels[0] << c.labels[1];
        for (size_t i = 0; i < c.groups.size(); ++i) {
            EXPECT_EQ(v.Groups()[i].mFirst, c.groups[i].mFirst);
            EXPECT_EQ(v.Groups()[i].mPartner, c.groups[i].mPartner);
            EXPECT_EQ(v.Groups()[i].mCount, c.groups[i].mCount);
        }
    }
    // Without a layout: two channels pair up, three stay single.
    PhaseVocoderTwo two(44100.0, 512, 2, 256, 1.0f, 4.0f, nullptr, false, nullptr);
    EXPECT_EQ(two.Groups().size(), 1u);
    PhaseVocoderTwo three(44100.0, 512, 3, 256, 1.0f, 4.0f, nullptr, false, nullptr);
    EXPECT_EQ(three.Groups().size(), 3u);

    // (2, 3): channel 0 is neither read nor written.
    AudioChannelDescription d[2] = {{2, 0, {0, 0, 0}}, {3, 0, {0, 0, 0}}};
    PhaseVocoderTwo v(44100.0, 512, 2, 256, 1.0f, 4.0f, d, false, nullptr);
    Feed f({Tones(4000, {300.0}, 0.5), Tones(4000, {500.0}, 0.5)}, 256);
    Attach(v, f);
    Channels out(2, std::vector<float>(256, 7.0f));
    std::vector<UInt8> bytes(offsetof(AudioBufferList, mBuffers) + 2 * sizeof(AudioBuffer));
    AudioBufferList* list = reinterpret_cast<AudioBufferList*>(bytes.data());
    list->mNumberBuffers = 2;
    list->mBuffers[0] = {1, 1024, out[0].data()};
    list->mBuffers[1] = {1, 1024, out[1].data()};
    ASSERT_EQ(v.Process(256, *list, 0.0), 0);
    for (float x : out[0])
        ASSERT_EQ(x, 7.0f);
}

TEST(PhaseVocoderTwo, ResetRestoresTheLeadOfSilenceAndTheSentinels)
{
    const std::vector<float> a = Tones(12000, {440.0}, 0.5);
    PhaseVocoderTwo v(44100.0, 1024, 1, 512, 1.0f, 8.0f, nullptr, false, nullptr);
    Feed f({a}, 512);
    Attach(v, f);
    EXPECT_EQ(v.InputPositionForOutputTime(100.0), 0.0);
    Drive(v, 1, 5000, 512);
    // The window-weighted source of a recent output sample: one frame back.
    EXPECT_NEAR(v.InputPositionForOutputTime(4900.0), 4900.0 - 1024.0, 2.0);
    v.Reset();
    EXPECT_EQ(v.InputPositionForOutputTime(100.0), 0.0);
    for (UInt32 i = 0; i < PhaseVocoderTwo::kFrameMapSize; ++i) {
        EXPECT_FALSE(v.FrameMap(i).mValid);
        EXPECT_EQ(v.FrameMap(i).mInputIndex, -999999);
        EXPECT_EQ(v.FrameMap(i).mInputSampleTime, -999999.0);
    }
    f.position = 0;
    const Channels out = Drive(v, 1, 8000, 512);
    EXPECT_LE(DelayedError(out[0], a, 1024), 4.0);
}

TEST(PhaseVocoderTwo, HopsAndTimeMappingEdgeValues)
{
    struct Case {
        UInt32 n;
        float overlap;
        double rate;
        double hs, ha;
    } cases[] = {{2048, 8.0f, 1.0, 256, 256}, {2048, 8.0f, 1.5, 256, 384}, {2048, 8.0f, 0.3, 256, 77},
                 {1024, 3.0f, 1.0, 341, 341}};
    for (const Case& c : cases) {
        PhaseVocoderTwo v(44100.0, c.n, 1, 512, float(c.rate), c.overlap, nullptr, false, nullptr);
        v.mRate = c.rate;
        EXPECT_EQ(v.SynthesisHop(), c.hs);
        PhaseVocoderTwoTestAccess::ComputeHops(v);
        EXPECT_EQ(v.AnalysisHop(), c.ha);
        EXPECT_EQ(v.CurrentFrameInputPosition(), c.ha);
        EXPECT_EQ(v.CurrentFrameOutputTime(), c.hs);
    }

    // The rate minimum applies even when no frame is needed.
    PhaseVocoderTwo v(44100.0, 2048, 1, 512, 1.0f, 8.0f, nullptr, false, nullptr);
    v.mRate = 3.0;
    EXPECT_EQ(v.InputFramesNeeded(100, 0.0), 300);
    v.mRate = 1.0;
    EXPECT_EQ(v.InputFramesNeeded(100, 0.0), 100);
    EXPECT_EQ(v.InputFramesNeeded(512, 0.0), 512);

    // OffsetTimes by +512 at rate 2.
    v.mRate = 2.0;
    v.OffsetTimes(512.0);
    EXPECT_EQ(v.NextInputSampleTime(), 1024.0);
    EXPECT_EQ(v.PreviousFrameInputPosition(), 1024.0);
    EXPECT_EQ(v.CurrentFrameInputPosition(), 1024.0);
    EXPECT_EQ(v.PreviousFrameOutputTime(), 512.0);

    // Past the last ramp the schedule extrapolates at its end rate.
    RateRampSchedule schedule;
    RateRampRecord r{2.0, 2.0, 0.0, 1000.0, 0.0, 0.0};
    schedule.Replace(1, &r, 0.03125, 32.0, 1.0);
    EXPECT_EQ(r.mEndTime, 500.0);
    PhaseVocoderTwo ramped(44100.0, 2048, 1, 512, 1.0f, 8.0f, nullptr, false, &schedule);
    EXPECT_TRUE(ramped.NoLatency());
    EXPECT_EQ(ramped.InputPositionForOutputTime(1000.0), 2000.0);
    EXPECT_EQ(ramped.InputPositionForOutputTime(250.0), 500.0);
}

TEST(PhaseVocoderTwo, PullsStayWithinTheLimitAndFollowTheRate)
{
    const UInt32 maxPull = 512;
    for (double rate : {0.5, 1.37, 2.0}) {
        PhaseVocoderTwo v(44100.0, 2048, 1, maxPull, float(rate), 8.0f, nullptr, false, nullptr);
        v.mRate = rate;
        v.SetBypassed(false);
        Feed f({Tones(size_t(441000 * rate) + 10000, {440.0}, 0.3)}, maxPull);
        Attach(v, f);
        const size_t total = 441000;
        Drive(v, 1, total, 512);
        size_t sum = 0;
        for (UInt32 n : f.pulls) {
            ASSERT_LE(n, maxPull);
            sum += n;
        }
        EXPECT_NEAR(double(sum), rate * total, 2048.0) << rate;
    }
}

TEST(PhaseVocoderTwo, AFailingPullReturnsItsStatusAndKeepsThePositions)
{
    for (bool bypassed : {true, false}) {
        PhaseVocoderTwo v(44100.0, 1024, 1, 256, 1.5f, 8.0f, nullptr, false, nullptr);
        v.mRate = 1.5;
        v.SetBypassed(bypassed);
        const std::vector<float> a = Tones(40000, {440.0}, 0.3);
        Feed f({a}, 256);
        f.failAt = 5;
        f.failStatus = -1234;
        Attach(v, f);
        OSStatus s = 0;
        Drive(v, 1, 4096, 512, &s);
        EXPECT_EQ(s, -1234);
        EXPECT_EQ(v.mRate, 1.5);
        EXPECT_EQ(v.Overlap(), 8.0f);
        EXPECT_EQ(v.InputWritePosition(), SInt64(1024 + f.position));
        EXPECT_LE(v.OutputReadPosition(), v.SynthesisPosition() + 1024);
        // Pulling resumes where it stopped.
        f.failAt = SIZE_MAX;
        Drive(v, 1, 4096, 512, &s);
        EXPECT_EQ(s, 0);
    }
}

TEST(PhaseVocoderTwo, BinMapsForPitchTwoAndOneHalf)
{
    PhaseVocoderTwo v(44100.0, 512, 1, 256, 1.0f, 4.0f, nullptr, false, nullptr);
    v.SetUp();
    v.mPitchRatio = 2.0f;
    v.BuildPitchMap();
    for (UInt32 k = 0; k < 256; ++k)
        ASSERT_EQ(v.BinMap()[k], k < 128 ? 2 * k : 0u) << k;
    v.mPitchRatio = 0.5f;
    v.BuildPitchMap();
    for (UInt32 j = 0; j < 256; ++j)
        ASSERT_EQ(v.BinMap()[j], (j + 1) / 2) << j;
    EXPECT_EQ(v.BinMapPitch(), 0.5f);
    v.mPitchRatio = 1.0f;
    v.BuildPitchMap();
    for (UInt32 j = 0; j < 256; ++j)
        ASSERT_EQ(v.BinMap()[j], j);
}

TEST(PhaseVocoderTwo, PeakRegionsOnCraftedMagnitudes)
{
    PhaseVocoderTwo v(44100.0, 16, 1, 16, 1.0f, 4.0f, nullptr, false, nullptr);
    v.SetUp();
    auto load = [&](std::initializer_list<float> mags) {
        std::copy(mags.begin(), mags.end(), v.Magnitudes());
        for (UInt32 k = 0; k < 8; ++k) {
            v.Rotation()[k] = 0.01f * float(k);
            v.Frequencies()[k] = float(k);
        }
        v.mPitchRatio = 1.0f;
        v.BuildPitchMap();
    };
    // Peaks at 2 (region 1..3) and 5 (region 4..7).
    load({0.0f, 1.0f, 3.0f, 1.0f, 0.5f, 2.0f, 0.5f, 0.0f});
    v.LockToPeaks();
    // Every bin of a region, its last included, turns by its peak's rotation.
    const float expectRotation[8] = {0.0f, 0.02f, 0.02f, 0.02f, 0.05f, 0.05f, 0.05f, 0.05f};
    for (UInt32 k = 0; k < 8; ++k) {
        EXPECT_FLOAT_EQ(v.Rotation()[k], expectRotation[k]) << k;
        EXPECT_EQ(v.BinMap()[k], k) << k;
    }
    // At pitch 2 each region moves by its peak's shift, its last bin with
    // it; past the top it drops.
    load({0.0f, 1.0f, 3.0f, 1.0f, 0.5f, 2.0f, 0.5f, 0.0f});
    v.mPitchRatio = 2.0f;
    v.LockToPeaks();
    const UInt32 expectMap[8] = {0, 3, 4, 5, 0, 0, 0, 0};
    for (UInt32 k = 0; k < 8; ++k)
        EXPECT_EQ(v.BinMap()[k], expectMap[k]) << k;
    // A region moves by the shift of its peak's measured frequency, not of
    // its bin: a peak in bin 2 measured at 2.4 bins moves by 2 at pitch 2
    // (2.4 -> 4.8, 0.4 bins left over) and by 4 at pitch 3 (2.4 -> 7.2,
    // dropped past the top); what is left over is made up in the gain.
    load({0.0f, 1.0f, 3.0f, 1.0f, 0.5f, 0.4f, 0.3f, 0.0f});
    v.Frequencies()[2] = 2.4f;
    v.mPitchRatio = 2.0f;
    v.LockToPeaks();
    EXPECT_EQ(v.BinMap()[2], 4u);
    EXPECT_NEAR(v.RegionGains()[2], 1.0f / PhaseVocoderTwo::OffBinLevel(0.4f), 1e-3f);
    EXPECT_NEAR(v.RegionGains()[3], 1.0f / PhaseVocoderTwo::OffBinLevel(0.4f), 1e-3f);
    load({0.0f, 1.0f, 3.0f, 1.0f, 0.5f, 0.4f, 0.3f, 0.0f});
    v.Frequencies()[2] = 2.1f;
    v.mPitchRatio = 1.5f;
    v.LockToPeaks(); // shift 1.05: by one bin, 0.05 left over
    EXPECT_EQ(v.BinMap()[2], 3u);
    EXPECT_EQ(v.BinMap()[1], 2u);
    // Two octaves down: the region of bin 2 (2.4 bins, shift -1.8) moves by
    // -2, the one of bin 5 (shift -3.75) by -4; what lands below the first
    // bin is mirrored onto bin -t, conjugated (on DC, its real part twice).
    // The regions' last bins move with them, and a later frame that moves
    // nothing below leaves no mirrored entry behind.
    const UInt32 m = PhaseVocoderTwo::kMirrored;
    load({0.0f, 1.0f, 3.0f, 1.0f, 0.5f, 2.0f, 0.5f, 0.0f});
    v.Frequencies()[2] = 2.4f;
    v.mPitchRatio = 0.25f;
    v.LockToPeaks();
    const UInt32 expectDown[8] = {0, 1u | m, m, 1, m, 1, 2, 3};
    for (UInt32 k = 1; k < 8; ++k)
        EXPECT_EQ(v.BinMap()[k], expectDown[k]) << k;
    load({0.0f, 1.0f, 0.5f, 3.0f, 1.0f, 0.5f, 0.4f, 0.0f});
    v.mPitchRatio = 2.0f;
    v.LockToPeaks();
    for (UInt32 k = 0; k < 8; ++k)
        EXPECT_EQ(v.BinMap()[k] & m, 0u) << k;
    // The level the overlap-add keeps off bins, against a direct sum of
    // Hann-squared frames turning by 2 pi e Hs / N per hop (overlap 8).
    for (float e : {0.0f, 0.1f, 0.25f, 0.5f}) {
        const int n = 4096, hop = 512;
        double re = 0.0, im = 0.0, total = 0.0;
        for (int m = -8; m <= 8; ++m) {
            const int i = n / 2 - m * hop;
            if (i < 0 || i >= n)
                continue;
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / n);
            re += w * w * std::cos(2.0 * M_PI * e * m * hop / n);
            im += w * w * std::sin(2.0 * M_PI * e * m * hop / n);
            total += w * w;
        }
        EXPECT_NEAR(PhaseVocoderTwo::OffBinLevel(e), std::hypot(re, im) / total, 2e-3) << e;
    }
    // Silence: one region from bin 0 with the rotation of bin 1; a NaN is
    // never a peak.
    load({0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    v.LockToPeaks();
    for (UInt32 k = 0; k < 8; ++k)
        EXPECT_FLOAT_EQ(v.Rotation()[k], 0.01f) << k;
    load({0.0f, 1.0f, NAN, 1.0f, 0.5f, 0.4f, 0.3f, 0.0f});
    v.LockToPeaks();
    for (UInt32 k = 1; k < 8; ++k)
        EXPECT_FLOAT_EQ(v.Rotation()[k], 0.03f) << k; // the one peak is bin 3
}

TEST(PhaseVocoderTwo, NeighbourRotationsAndMovesOnCraftedMagnitudes)
{
    PhaseVocoderTwo v(44100.0, 16, 1, 16, 1.0f, 4.0f, nullptr, false, nullptr);
    v.SetUp();
    auto run = [&](float pitch) {
        const float mags[8] = {0.0f, 1.0f, 3.0f, 1.0f, 0.5f, 2.0f, 0.5f, 0.0f};
        std::copy(mags, mags + 8, v.Magnitudes());
        for (UInt32 k = 0; k < 8; ++k) {
            v.Rotation()[k] = 0.01f * float(k);
            v.Frequencies()[k] = float(k);
        }
        v.Frequencies()[2] = 2.4f; // the strong bin measures 2.4 bins
        v.mPitchRatio = pitch;
        v.LockToNeighbours();
    };
    // Each bin turns by the rotation of the strongest of itself and its
    // two neighbours.
    run(1.0f);
    const float expectRotation[8] = {0.01f, 0.02f, 0.02f, 0.02f, 0.05f, 0.05f, 0.05f, 0.06f};
    for (UInt32 k = 0; k < 8; ++k) {
        EXPECT_FLOAT_EQ(v.Rotation()[k], expectRotation[k]) << k;
        EXPECT_EQ(v.NeighbourMap()[k], k) << k;
        EXPECT_EQ(v.RegionGains()[k], 1.0f) << k;
    }
    // Pitch 2: bins 1-3 move by the whole shift nearest bin 2's 2.4 bins,
    // the leftover 0.4 made up in their gain; bins 4-6 move by 5 and drop
    // past the top.
    run(2.0f);
    const UInt32 expectUp[8] = {1, 3, 4, 5, 0, 0, 0, 0};
    for (UInt32 k = 0; k < 8; ++k)
        EXPECT_EQ(v.NeighbourMap()[k], expectUp[k]) << k;
    EXPECT_NEAR(v.RegionGains()[2], 1.0f / PhaseVocoderTwo::OffBinLevel(0.4f), 1e-3f);
    // Two octaves down: 2.4 bins shift by -1.8, so bins 1-3 move by -2;
    // bin 1 lands below DC and is mirrored onto bin 1, bin 2 on DC.
    run(0.25f);
    const UInt32 m = PhaseVocoderTwo::kMirrored;
    EXPECT_EQ(v.NeighbourMap()[0], 1u | m); // bin 1's 1.0 bins shift by -0.75: by -1
    EXPECT_EQ(v.NeighbourMap()[1], 1u | m);
    EXPECT_EQ(v.NeighbourMap()[2], m);
    EXPECT_EQ(v.NeighbourMap()[3], 1u);
    EXPECT_EQ(v.NeighbourMap()[5], 1u); // 5 bins shift by -3.75: by -4
    EXPECT_NEAR(v.RegionGains()[0], 1.0f / PhaseVocoderTwo::OffBinLevel(0.25f), 1e-3f);
}

TEST(PhaseVocoderTwo, EveryPathAtRateOneGivesTheDelayedInput)
{
    // Pinned from measured values with a margin of a few dB.
    struct Case {
        bool locking;
        UInt32 quality;
        double minSnr;
    } cases[] = {{false, 20, 25.0}, {false, 50, 60.0}, {false, 100, 60.0}, {true, 100, 60.0}};
    const std::vector<float> a = Tones(30000, {440.0, 1000.0, 2500.0}, 0.2);
    const std::vector<float> b = Tones(30000, {660.0, 1500.0}, 0.2, 0.5);
    for (const Case& c : cases) {
        for (UInt32 channels : {1u, 2u}) {
            PhaseVocoderTwo v(44100.0, 2048, channels, 512, 1.0f, 8.0f, nullptr, false, nullptr);
            v.SetBypassed(false);
            v.mPeakLocking = c.locking;
            v.mRenderQuality = c.quality;
            Feed f(channels == 1 ? Channels{a} : Channels{a, b}, 512);
            Attach(v, f);
            const Channels out = Drive(v, channels, 24000, 512);
            const double snr = DelayedSnr(out[0], a, 2048, 4096);
            std::printf("path locking %d quality %u, %u channels: %.1f dB\n", c.locking, c.quality, channels, snr);
            EXPECT_GE(snr, c.minSnr);
            if (channels == 2) {
                EXPECT_GE(DelayedSnr(out[1], b, 2048, 4096), c.minSnr);
            }
        }
    }
    // The shifting path at pitch 1 through an identity map.
    PhaseVocoderTwo v(44100.0, 2048, 1, 512, 1.0f, 8.0f, nullptr, false, nullptr);
    v.SetBypassed(false);
    v.mPeakLocking = false;
    v.mRenderQuality = 50;
    v.mPitchRatio = 1.0f;
    EXPECT_EQ(PhaseVocoderTwo::ChoosePath(false, 50, true), PhaseVocoderTwo::Path::StretchAndShift);
    EXPECT_EQ(PhaseVocoderTwo::ChoosePath(false, 32, false), PhaseVocoderTwo::Path::FastStretch);
    EXPECT_EQ(PhaseVocoderTwo::ChoosePath(false, 33, false), PhaseVocoderTwo::Path::Stretch);
    EXPECT_EQ(PhaseVocoderTwo::ChoosePath(false, 65, true), PhaseVocoderTwo::Path::Rotated);
    EXPECT_EQ(PhaseVocoderTwo::ChoosePath(true, 0, false), PhaseVocoderTwo::Path::RotatedLocked);
}

TEST(PhaseVocoderTwo, EqualChannelsStayEqual)
{
    const std::vector<float> a = Tones(30000, {440.0, 1700.0}, 0.3);
    for (double rate : {0.7, 1.6}) {
        for (bool locking : {false, true}) {
            PhaseVocoderTwo v(44100.0, 2048, 2, 512, float(rate), 8.0f, nullptr, false, nullptr);
            v.mRate = rate;
            v.SetBypassed(false);
            v.mPeakLocking = locking;
            v.mRenderQuality = 100;
            v.mPitchRatio = 1.2f;
            Feed f({a, a}, 512);
            Attach(v, f);
            const Channels out = Drive(v, 2, 12000, 512);
            for (size_t i = 0; i < out[0].size(); ++i)
                ASSERT_EQ(out[0][i], out[1][i]) << i;
        }
    }
}

TEST(PhaseVocoderTwo, MidSideGroupsKeepTheLevelOfEachChannel)
{
    // A stereo pair runs as mid and side, the side turned by the mid's
    // rotations (and, without peak locking, moved by its bin moves): a tone
    // on each side keeps its level on both outputs, stretched and shifted.
    const size_t frames = 88200;
    const std::vector<float> a = Tones(frames, {440.0}, 0.4), b = Tones(frames, {660.0}, 0.3, 0.5);
    const double inA = 0.4 / std::sqrt(2.0), inB = 0.3 / std::sqrt(2.0);
    for (bool locking : {false, true}) {
        for (float pitch : {1.0f, 1.25f}) {
            PhaseVocoderTwo v(44100.0, 4096, 2, 512, 0.5f, 8.0f, nullptr, false, nullptr);
            v.mRate = 0.5;
            v.SetBypassed(false);
            v.mPeakLocking = locking;
            v.mRenderQuality = 100;
            v.mPitchRatio = pitch;
            Feed f({a, b}, 512);
            Attach(v, f);
            const Channels out = Drive(v, 2, 2 * frames - 20000, 512);
            for (int c = 0; c < 2; ++c) {
                double sum = 0.0;
                const size_t from = 30000, to = out[c].size();
                for (size_t i = from; i < to; ++i)
                    sum += double(out[c][i]) * out[c][i];
                const double level = 20.0 * std::log10(std::sqrt(sum / double(to - from)) / (c == 0 ? inA : inB));
                EXPECT_NEAR(level, 0.0, 0.3) << "locking " << locking << ", pitch " << pitch << ", channel " << c;
            }
        }
    }
}

TEST(PhaseVocoderTwo, AJumpOfTheRampsKeepsPullsBounded)
{
    // Ramps whose input lies 10^12 frames ahead: the process call skips the
    // unreachable input instead of pulling all of it, and no pull
    // overwrites input still to be analysed.
    RateRampSchedule schedule;
    RateRampRecord r{1.0, 1.0, 1.0e12, 1.0e12 + 1.0e6, 0.0, 0.0};
    schedule.Replace(1, &r, 0.03125, 32.0, 1.0);
    PhaseVocoderTwo v(44100.0, 1024, 1, 512, 1.0f, 8.0f, nullptr, false, &schedule);
    v.SetBypassed(false);
    Feed f({Tones(100000, {440.0}, 0.3)}, 512);
    Attach(v, f);
    OSStatus s = -1;
    const Channels out = Drive(v, 1, 8192, 512, &s);
    EXPECT_EQ(s, 0);
    EXPECT_LT(f.position, 40000u);
    for (UInt32 n : f.pulls)
        ASSERT_LE(n, 512u);
    for (float x : out[0])
        ASSERT_TRUE(std::isfinite(x));
    EXPECT_LE(v.InputWritePosition() - v.AnalysisPosition(), SInt64(v.InputRingSize()));
}
