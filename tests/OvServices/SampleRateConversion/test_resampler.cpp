// Resampler2: frame arithmetic, push and pull modes, flushing, the cursor's
// predictions, rate ramps, and the polyphase kernel of every CPU level
// against a scalar reference.
#include "SrcTestSupport.h"

#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspTypes.h"
#include "OvServices/SampleRateConversion/Resampler2.h"
#include "OvServices/SampleRateConversion/SRCKernel.h"

#include <gtest/gtest.h>

#include <cpuid.h>
#include <limits>
#include <random>

using namespace srctest;

namespace {

constexpr UInt32 kNorm = kResamplerAlgorithmNormal;

// A pull source reading a long test signal; counts what it hands out.
struct Source {
    std::vector<float> a, b;
    size_t position = 0;
    size_t pulled = 0;
    size_t calls = 0;
    static void One(float* dst, UInt32 frames, void* context)
    {
        auto* s = static_cast<Source*>(context);
        for (UInt32 i = 0; i < frames; ++i)
            dst[i] = s->position + i < s->a.size() ? s->a[s->position + i] : 0.0f;
        s->position += frames;
        s->pulled += frames;
        ++s->calls;
    }
    static void Two(float* da, float* db, UInt32 frames, void* context)
    {
        auto* s = static_cast<Source*>(context);
        for (UInt32 i = 0; i < frames; ++i) {
            const size_t j = s->position + i;
            da[i] = j < s->a.size() ? s->a[j] : 0.0f;
            if (db != nullptr)
                db[i] = j < s->b.size() ? s->b[j] : 0.0f;
        }
        s->position += frames;
        s->pulled += frames;
        ++s->calls;
    }
};

std::vector<float> Noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.7f, 0.7f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

bool LevelSupported(int level)
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    __get_cpuid(1, &a, &b, &c, &d);
    switch (level) {
    case 0:
        return true;
    case 1:
        return __builtin_cpu_supports("sse3");
    case 2:
        return __builtin_cpu_supports("ssse3");
    case 3:
        return __builtin_cpu_supports("ssse3") && ((c >> 22) & 1);
    case 4:
        return __builtin_cpu_supports("sse4.2");
    case 5:
        return __builtin_cpu_supports("avx");
    default:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }
}

} // namespace

// ---- Frame arithmetic --------------------------------------------------------------------

TEST(Resampler2Counts, InputForOutputAtTwoToOne)
{
    Resampler2 r(96000, 48000, kNorm, 64, 1, 0.0, false, false);
    ASSERT_EQ(r.Taps(), 32u);
    EXPECT_EQ(r.Fill(), 15u);
    EXPECT_EQ(r.InputFramesForOutput(100), 216u); // 200 - 15 + 31
    EXPECT_EQ(r.InputFramesForOutput(0), 0u);
    const std::vector<float> in = Noise(216, 1);
    std::vector<float> out(300);
    UInt32 inFrames = 216, outFrames = 300;
    r.Process(in.data(), nullptr, out.data(), nullptr, &inFrames, &outFrames, 1, 1, 0);
    EXPECT_EQ(outFrames, 100u);
}

TEST(Resampler2Counts, OutputForInputByPrimeMethod)
{
    for (UInt32 method : {0u, 2u}) {
        Resampler2 r(48000, 44100, kNorm, 0, method, 0.0, false, false);
        ASSERT_EQ(r.Taps(), 16u);
        EXPECT_EQ(r.OutputFramesForInput(0), 0u) << method;
    }
    Resampler2 r(48000, 44100, kNorm, 0, 2, 0.0, false, false);
    EXPECT_EQ(r.Fill(), 15u);
    for (UInt32 k : {1u, 10u, 147u, 1000u})
        EXPECT_EQ(r.OutputFramesForInput(k), static_cast<UInt32>(std::floor(k * (44100.0 / 48000.0) + 1e-10))) << k;
}

TEST(Resampler2Counts, FlushFrames)
{
    // 16 taps, prime method 1: taps/2 zeros, one more when downsampling.
    Resampler2 up(44100, 48000, kNorm, 0, 1, 0.0, false, false);
    EXPECT_EQ(up.AppendFlushFrames(), 8u);
    Resampler2 down(48000, 44100, kNorm, 0, 1, 0.0, false, false);
    EXPECT_EQ(down.AppendFlushFrames(), 9u);
    Resampler2 none(48000, 44100, kNorm, 0, 2, 0.0, false, false);
    EXPECT_EQ(none.AppendFlushFrames(), 17u);
    Resampler2 pre(48000, 44100, kNorm, 0, 0, 0.0, false, false);
    EXPECT_EQ(pre.AppendFlushFrames(), 1u);

    // A nearly full history takes only what fits.
    Resampler2 full(44100, 48000, kNorm, 0, 1, 0.0, false, false);
    const UInt32 room = full.Capacity() - full.Fill();
    std::vector<float> in(room - 3, 0.25f), out(1);
    UInt32 inFrames = room - 3, outFrames = 0;
    full.Process(in.data(), nullptr, out.data(), nullptr, &inFrames, &outFrames, 1, 1, 0);
    // With no output asked only what one output frame needs is kept.
    EXPECT_EQ(full.Fill(), 7u);
    Resampler2 nearly(44100, 48000, kNorm, 0, 1, 0.0, false, false);
    nearly.mInputProc = Source::One;
    Source s;
    s.a.assign(100000, 0.1f);
    nearly.mInputProcContext = &s;
    nearly.ProcessChunk(out.data(), nullptr, 0, room - 3, 1);
    EXPECT_EQ(nearly.AppendFlushFrames(), 3u);
    EXPECT_EQ(nearly.Fill(), nearly.Capacity());
}

// ---- Push and pull -----------------------------------------------------------------------

struct ModeCase {
    Float64 in, out;
    UInt32 algorithm;
    SInt32 quality;
    UInt32 prime;
};

class Resampler2Modes : public ::testing::TestWithParam<ModeCase> {};

// Push in random chunk sizes gives what one call gives, and pull mode gives
// it too; a pull asks for exactly InputFramesForOutput(frames) however it
// is cut, and never writes past the history.
TEST_P(Resampler2Modes, PushChunksOneCallAndPullAgree)
{
    const ModeCase m = GetParam();
    const std::vector<float> a = Noise(30000, 7), b = Noise(30000, 8);
    const UInt32 total = 30000;

    Resampler2 one(m.in, m.out, m.algorithm, m.quality, m.prime, 0.0, false, false);
    const size_t most = static_cast<size_t>(total * m.out / m.in) + 2000;
    std::vector<float> refA(most), refB(most);
    UInt32 inFrames = total, outFrames = static_cast<UInt32>(refA.size());
    one.Process(a.data(), b.data(), refA.data(), refB.data(), &inFrames, &outFrames, 1, 1, 0);
    refA.resize(outFrames);
    refB.resize(outFrames);
    ASSERT_GT(outFrames, 1000u);

    std::mt19937 rng(3);
    Resampler2 chunked(m.in, m.out, m.algorithm, m.quality, m.prime, 0.0, false, false);
    std::vector<float> gotA, gotB;
    for (UInt32 done = 0; done < total;) {
        const UInt32 n = std::min<UInt32>(total - done, 1 + rng() % 3000);
        std::vector<float> oa(static_cast<size_t>(n * m.out / m.in) + 200), ob(oa.size());
        UInt32 in = n, out = static_cast<UInt32>(oa.size());
        // Interleaved pairs exercise the strides.
        std::vector<float> inter(2 * n);
        for (UInt32 i = 0; i < n; ++i) {
            inter[2 * i] = a[done + i];
            inter[2 * i + 1] = b[done + i];
        }
        chunked.Process(inter.data(), inter.data() + 1, oa.data(), ob.data(), &in, &out, 2, 1, 0);
        gotA.insert(gotA.end(), oa.begin(), oa.begin() + out);
        gotB.insert(gotB.end(), ob.begin(), ob.begin() + out);
        done += n;
    }
    ASSERT_EQ(gotA.size(), refA.size());
    for (size_t i = 0; i < refA.size(); ++i) {
        ASSERT_NEAR(gotA[i], refA[i], 2e-6) << i;
        ASSERT_NEAR(gotB[i], refB[i], 2e-6) << i;
    }

    Resampler2 pull(m.in, m.out, m.algorithm, m.quality, m.prime, 0.0, false, false);
    Source s;
    s.a = a;
    s.b = b;
    pull.mInputProc2 = Source::Two;
    pull.mInputProcContext = &s;
    std::vector<float> pa, pb;
    for (UInt32 done = 0; done < refA.size();) {
        const UInt32 n = std::min<UInt32>(static_cast<UInt32>(refA.size()) - done, 1 + rng() % 20000);
        const size_t before = s.pulled;
        const UInt32 expected = pull.InputFramesForOutput(n, 0);
        std::vector<float> oa(n), ob(n);
        pull.ProcessInChunks(oa.data(), ob.data(), n, 1);
        EXPECT_EQ(s.pulled - before, expected);
        EXPECT_LE(pull.Fill(), pull.Capacity());
        pa.insert(pa.end(), oa.begin(), oa.end());
        pb.insert(pb.end(), ob.begin(), ob.end());
        done += n;
    }
    for (size_t i = 0; i < refA.size(); ++i) {
        ASSERT_NEAR(pa[i], refA[i], 2e-6) << i;
        ASSERT_NEAR(pb[i], refB[i], 2e-6) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, Resampler2Modes,
                         ::testing::Values(ModeCase{44100, 48000, kNorm, 64, 1}, ModeCase{48000, 44100, kNorm, 127, 1},
                                           ModeCase{8000, 48000, kNorm, 96, 2}, ModeCase{96000, 44100, kNorm, 0, 0},
                                           ModeCase{11025, 96000, kResamplerAlgorithmMastering, 0, 1},
                                           ModeCase{48000, 16000, kResamplerAlgorithmLinear, 0, 1},
                                           ModeCase{8000, 44100, kResamplerAlgorithmLinear, 0, 1}));

TEST(Resampler2Pull, UpsamplingChunksFitTheHistory)
{
    // A fixed-rate history holds about 4096 x ratio input frames; pulling
    // 4096 input frames' worth of output at 1:6 must cut smaller chunks.
    Resampler2 r(8000, 48000, kNorm, 127, 1, 0.0, false, false);
    Source s;
    s.a = Noise(50000, 2);
    r.mInputProc = Source::One;
    r.mInputProcContext = &s;
    EXPECT_LT(static_cast<Float64>(r.PullChunkFrames()) * r.Ratio() + r.Taps(), r.Capacity());
    std::vector<float> out(100000);
    const UInt32 expected = r.InputFramesForOutput(100000);
    r.ProcessInChunksNoOutputPointer(out.data(), 100000, 1);
    EXPECT_EQ(s.pulled, expected);
    EXPECT_LE(r.Fill(), r.Capacity());
    // The output is the push-mode output.
    Resampler2 p(8000, 48000, kNorm, 127, 1, 0.0, false, false);
    std::vector<float> ref(100000);
    UInt32 in = expected, n = 100000;
    p.Process(s.a.data(), nullptr, ref.data(), nullptr, &in, &n, 1, 1, 0);
    ASSERT_EQ(n, 100000u);
    for (size_t i = 0; i < ref.size(); i += 97)
        ASSERT_NEAR(out[i], ref[i], 2e-6) << i;
}

TEST(Resampler2Push, ZeroOutputKeepsOnlyWhatOneFrameNeeds)
{
    Resampler2 r(48000, 44100, kNorm, 64, 1, 0.0, false, false);
    const UInt32 need = r.InputFramesForOutput(1);
    std::vector<float> in(1000, 0.5f), out(1);
    UInt32 n = need, zero = 0;
    const UInt32 fill = r.Fill();
    r.Process(in.data(), nullptr, out.data(), nullptr, &n, &zero, 1, 1, 0);
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(r.Fill(), fill + need);
    n = need + 1;
    r.Process(in.data(), nullptr, out.data(), nullptr, &n, &zero, 1, 1, 0);
    EXPECT_EQ(r.Fill(), fill + need) << "a larger leftover is not kept";
}

TEST(Resampler2Push, EndMarkerWritesZerosFromTheMarkedFrame)
{
    Resampler2 r(48000, 48000, kNorm, 64, 0, 0.0, false, false);
    std::vector<float> in(200, 1.0f), out(400, 7.0f);
    UInt32 n = 200, o = 100;
    r.Process(in.data(), nullptr, out.data(), nullptr, &n, &o, 1, 1, 0);
    ASSERT_EQ(o, 100u);
    // From here every block carries the marker: the history frames held now
    // are the last real ones; once the position reaches the marked frame the
    // output is silence, while the position keeps advancing by the ratio.
    const UInt32 marked = r.Fill();
    Float64 consumed = r.InputTime() + r.Position();
    UInt32 real = 0;
    bool silent = false;
    for (int block = 0; block < 6; ++block) {
        n = 100;
        o = 100;
        r.Process(in.data(), nullptr, out.data(), nullptr, &n, &o, 1, 1, 1);
        ASSERT_EQ(o, 100u);
        if (out[0] == 0.0f && out[o - 1] == 0.0f) {
            silent = true;
            for (UInt32 i = 0; i < o; ++i)
                ASSERT_EQ(out[i], 0.0f);
        } else {
            ASSERT_FALSE(silent) << "sound after silence";
            real += o;
        }
        EXPECT_EQ(r.InputTime() + r.Position(), consumed + o);
        consumed += o;
    }
    EXPECT_TRUE(silent);
    EXPECT_GE(real, marked);
    EXPECT_LE(real, marked + 100);
}

TEST(Resampler2Pull, BypassCopiesTheHistory)
{
    Resampler2 r(44100, 44100, kNorm, 64, 2, 0.0, true, false);
    Source s;
    s.a = Noise(5000, 4);
    r.mInputProc = Source::One;
    r.mInputProcContext = &s;
    r.mBypass = true;
    std::vector<float> out(1000);
    r.ProcessInChunksNoOutputPointer(out.data(), 1000, 1);
    // The history starts with taps - 1 priming zeros, so output frame i is
    // history frame taps/2 + i.
    const UInt32 taps = r.Taps();
    for (UInt32 i = 0; i < 1000; ++i) {
        const int j = static_cast<int>(i + taps / 2) - static_cast<int>(taps - 1);
        ASSERT_EQ(out[i], j < 0 ? 0.0f : s.a[j]) << i;
    }
}

// After a reset the history reads zero to its end whatever had been pulled
// into it: pulls of chunks as large as the history takes, and for a
// variable rate a change of rate that moved the fill. The history clears only the frames
// ever written, so this checks that every write is counted; a second round
// of pulls and a second reset check it again.
TEST(Resampler2Pull, AResetClearsEverythingPulled)
{
    struct Case {
        Float64 in, out;
        UInt32 algorithm;
        bool variable;
    };
    const Case cases[] = {{44100, 48000, kNorm, false},
                          {8000, 48000, kNorm, false},
                          {48000, 8000, kNorm, false},
                          {48000, 16000, kResamplerAlgorithmLinear, false},
                          {44100, 44100, kNorm, true}};
    Resampler2::AcquireFilter(64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        Source s;
        s.a = Noise(400000, 13);
        s.b = Noise(400000, 14);
        Resampler2 r(c.in, c.out, c.algorithm, 64, 1, 0.0, c.variable, false);
        r.mInputProc2 = Source::Two;
        r.mInputProcContext = &s;
        for (int round = 0; round < 2; ++round) {
            for (UInt32 n : {700u, 20000u, 1u, 9000u}) {
                std::vector<float> oa(n), ob(n);
                r.ProcessInChunks(oa.data(), ob.data(), n, 1);
            }
            if (c.variable) {
                r.SetRate(3.0);
                std::vector<float> oa(5000), ob(5000);
                r.ProcessInChunks(oa.data(), ob.data(), 5000, 1);
                r.SetRate(1.0);
            }
            r.Reset();
            for (UInt32 i = 0; i < r.Capacity(); ++i)
                ASSERT_EQ(r.HistoryA()[i], 0.0f) << i;
        }
    }
    Resampler2::ReleaseFilter(64);
}

// ---- Variable rate -----------------------------------------------------------------------

TEST(Resampler2Rate, SetRateAndRampNeedVariableRate)
{
    Resampler2 r(44100, 48000, kNorm, 64, 1, 0.0, false, false);
    const Float64 ratio = r.Ratio();
    const ResamplerFilter* filter = r.CurrentFilter();
    Resampler2::AcquireFilter(64);
    r.SetRate(2.0);
    RateRamp ramp;
    ramp.mStartRate = 1.5;
    ramp.mEndRate = 2.5;
    r.SetRamp(&ramp);
    EXPECT_EQ(r.Ratio(), ratio);
    EXPECT_EQ(r.CurrentFilter(), filter);
    EXPECT_FALSE(r.RampActive());
    Resampler2::ReleaseFilter(64);
}

// A rate that is not a finite positive number is no rate: the resampler
// keeps the one it has (an infinite rate once made every position not a
// number, which the kernels then truncated to an index).
TEST(Resampler2Rate, RatesNotFinitePositiveLeaveTheRate)
{
    Resampler2::AcquireFilter(64);
    for (Float64 bad : {std::numeric_limits<Float64>::infinity(), -std::numeric_limits<Float64>::infinity(),
                        std::numeric_limits<Float64>::quiet_NaN(), 0.0, -2.0}) {
        SCOPED_TRACE(bad);
        Resampler2 plain(44100, 44100, kNorm, 64, 1, 0.0, true, false);
        Resampler2 asked(44100, 44100, kNorm, 64, 1, 0.0, true, false);
        Source a, b;
        a.a = b.a = Noise(40000, 3);
        plain.mInputProc = asked.mInputProc = Source::One;
        plain.mInputProcContext = &a;
        asked.mInputProcContext = &b;
        plain.SetRate(1.5);
        asked.SetRate(1.5);
        std::vector<float> x(6000), y(6000);
        plain.ProcessInChunksNoOutputPointer(x.data(), 3000, 1);
        asked.ProcessInChunksNoOutputPointer(y.data(), 3000, 1);
        asked.SetRate(bad);
        EXPECT_EQ(asked.Ratio(), 1.5);
        plain.ProcessInChunksNoOutputPointer(x.data() + 3000, 3000, 1);
        asked.ProcessInChunksNoOutputPointer(y.data() + 3000, 3000, 1);
        EXPECT_EQ(x, y);
        EXPECT_EQ(a.pulled, b.pulled);
    }
    Resampler2::ReleaseFilter(64);
}

namespace {

RateRamp MakeRamp(Float64 r0, Float64 r1, Float64 t0, Float64 t1, Float64 p0)
{
    RateRamp ramp;
    ramp.mStartRate = r0;
    ramp.mEndRate = r1;
    ramp.mStartOutputTime = t0;
    ramp.mEndOutputTime = t1;
    ramp.mSlope = (r1 - r0) / (t1 - t0);
    ramp.mStartInputPosition = p0;
    ramp.mEndInputPosition = p0 + (r0 + r1) / 2.0 * (t1 - t0);
    return ramp;
}

} // namespace

TEST(Resampler2Rate, CursorPredictsPulls)
{
    for (SInt32 quality : {0, 64, 127}) {
        Resampler2::AcquireFilter(quality);
        Resampler2 r(44100, 44100, kNorm, quality, 1, 0.0, true, false);
        Source s;
        s.a = Noise(400000, 5);
        r.mInputProc = Source::One;
        r.mInputProcContext = &s;
        std::mt19937 rng(quality + 1);
        std::vector<float> out(40000);
        for (int block = 0; block < 24; ++block) {
            const UInt32 frames = 1 + rng() % 9000;
            const int kind = block % 3;
            if (kind == 0) {
                r.SetRate(0.5 + (rng() % 300) / 100.0);
            } else if (kind == 1) { // NOLINT
                const Float64 t = r.OutputTime();
                const RateRamp ramp = MakeRamp(0.6 + (rng() % 100) / 50.0, 0.6 + (rng() % 100) / 50.0, t,
                                               t + frames / 2 + rng() % frames, r.InputTime() + r.Position());
                r.SetRamp(&ramp);
            } else {
                r.SetRamp(nullptr);
            }
            const size_t before = s.pulled;
            Resampler2Cursor c;
            c.Init(r);
            // Init copies the rate but not the ramp; the owner gives the
            // cursor the same ramp it gave the resampler.
            if (r.RampActive())
                c.SetRamp(&r.Ramp());
            const UInt32 predicted = c.Step(frames);
            r.ProcessInChunksNoOutputPointer(out.data(), frames, 1);
            EXPECT_EQ(s.pulled - before, predicted) << "quality " << quality << " block " << block;
            EXPECT_EQ(c.Fill(), r.Fill());
            EXPECT_DOUBLE_EQ(c.Position(), r.Position());
            EXPECT_EQ(c.InputTime(), r.InputTime());
        }
        Resampler2::ReleaseFilter(quality);
    }
}

TEST(Resampler2Rate, RampConsumptionFollowsTheRamp)
{
    Resampler2::AcquireFilter(96);
    Resampler2 r(48000, 48000, kNorm, 96, 1, 0.0, true, false);
    Source s;
    s.a = Noise(200000, 9);
    r.mInputProc = Source::One;
    r.mInputProcContext = &s;
    std::vector<float> out(20000);
    r.SetRate(1.0);
    r.ProcessInChunksNoOutputPointer(out.data(), 3000, 1);
    // A ramp from rate 0.8 to 1.7 over 9000 frames, from where the
    // resampler stands; then constant 1.7.
    const Float64 t0 = r.OutputTime();
    const RateRamp ramp = MakeRamp(0.8, 1.7, t0, t0 + 9000, r.InputTime() + r.Position());
    r.SetRamp(&ramp);
    Float64 t = t0;
    for (UInt32 n : {1000u, 4096u, 5000u, 1u, 7000u}) {
        r.ProcessInChunksNoOutputPointer(out.data(), n, 1);
        t += n;
        EXPECT_NEAR(r.InputTime() + r.Position(), ramp.InputPositionAtTime(t - 1.0), 1e-9) << t;
        EXPECT_EQ(r.OutputTime(), t);
    }
    Resampler2::ReleaseFilter(96);
}

// ---- Kernels -----------------------------------------------------------------------------

namespace {

// The polyphase sums written out plainly, in the kernels' order.
void ReferencePolyphase(Resampler2PolyphaseBlock& b)
{
    const Float64 start = b.mPosition;
    for (UInt32 n = 0; n < b.mFrames; ++n) {
        const Float64 position = start + n * b.mRatio;
        const UInt32 i = static_cast<UInt32>(position);
        const Float64 ph = (position - i) * b.mPhases;
        const UInt32 p = static_cast<UInt32>(ph);
        const float w = static_cast<float>(ph - p);
        const float* r0 = b.mCoefficients + size_t(p) * b.mTaps;
        const float* r1 = r0 + b.mTaps;
        for (int ch = 0; ch < (b.mHistoryB != nullptr ? 2 : 1); ++ch) {
            const float* x = (ch == 0 ? b.mHistoryA : b.mHistoryB) + i;
            float lane0[8] = {}, lane1[8] = {};
            for (UInt32 k = 0; k < b.mTaps; ++k) {
                lane0[k % 8] += x[k] * r0[k];
                lane1[k % 8] += x[k] * r1[k];
            }
            auto sum = [](const float* l) { return ((l[0] + l[4]) + (l[2] + l[6])) + ((l[1] + l[5]) + (l[3] + l[7])); };
            const float s0 = sum(lane0), s1 = sum(lane1);
            (ch == 0 ? b.mOutputA : b.mOutputB)[n * b.mOutputStride] = s0 + w * (s1 - s0);
        }
    }
    b.mPosition = start + b.mFrames * b.mRatio;
}

} // namespace

TEST(Resampler2Kernels, EveryLevelMatchesTheScalarReferenceExactly)
{
    const std::vector<float> hist = Noise(20000, 11), hist2 = Noise(20000, 12);
    for (UInt32 taps : {16u, 32u, 64u, 96u, 1152u}) {
        const UInt32 phases = taps > 96 ? 512 : 128;
        std::vector<float> coefficients = Noise(size_t(phases + 1) * taps, taps);
        for (int level = 0; level < 7; ++level) {
            if (!LevelSupported(level))
                continue;
            for (bool two : {false, true}) {
                for (UInt32 stride : {1u, 2u}) {
                    for (Float64 ratio : {0.37, 0.91875, 1.0, 2.5}) {
                        // 301 frames: groups of four frames, some left over.
                        const UInt32 frames = 301;
                        std::vector<float> wantA(stride * frames, 9.0f), wantB(stride * frames, 9.0f);
                        std::vector<float> gotA(stride * frames + 2, 9.0f), gotB(stride * frames + 2, 9.0f);
                        Resampler2PolyphaseBlock ref{coefficients.data(), taps, phases, hist.data(),
                                                     two ? hist2.data() : nullptr, wantA.data(),
                                                     two ? wantB.data() : nullptr, stride, frames, 0.3, ratio};
                        Resampler2PolyphaseBlock got = ref;
                        got.mOutputA = gotA.data() + 1;
                        got.mOutputB = two ? gotB.data() + 1 : nullptr;
                        ReferencePolyphase(ref);
                        Resampler2PolyphaseForLevel(level)(got);
                        EXPECT_EQ(got.mPosition, ref.mPosition);
                        EXPECT_EQ(gotA[0], 9.0f) << "guard before";
                        EXPECT_EQ(gotA[stride * frames + 1], 9.0f) << "guard after";
                        for (UInt32 n = 0; n < frames; ++n) {
                            ASSERT_EQ(gotA[1 + stride * n], wantA[stride * n])
                                << "level " << level << " taps " << taps << " stride " << stride << " n " << n;
                            if (stride == 2) {
                                ASSERT_EQ(gotA[2 + 2 * n], 9.0f) << "stride gap";
                            }
                            if (two) {
                                ASSERT_EQ(gotB[1 + stride * n], wantB[stride * n])
                                    << "level " << level << " taps " << taps << " stride " << stride;
                            }
                        }
                    }
                }
            }
        }
    }
}

namespace {

// The slot kernels' sums written out plainly: one row per frame, nearest
// slot of the position's fraction, in the two-row kernels' order.
void ReferenceSlots(Resampler2PolyphaseBlock& b, const float* rows, UInt32 slots)
{
    const Float64 start = b.mPosition;
    for (UInt32 n = 0; n < b.mFrames; ++n) {
        const Float64 position = start + n * b.mRatio;
        const UInt32 i = static_cast<UInt32>(position);
        const UInt32 j = static_cast<UInt32>(std::floor((position - i) * slots + 0.5));
        const float* r = rows + size_t(j) * b.mTaps;
        for (int ch = 0; ch < (b.mHistoryB != nullptr ? 2 : 1); ++ch) {
            const float* x = (ch == 0 ? b.mHistoryA : b.mHistoryB) + i;
            float lane[8] = {};
            for (UInt32 k = 0; k < b.mTaps; ++k)
                lane[k % 8] += x[k] * r[k];
            (ch == 0 ? b.mOutputA : b.mOutputB)[n * b.mOutputStride] =
                ((lane[0] + lane[4]) + (lane[2] + lane[6])) + ((lane[1] + lane[5]) + (lane[3] + lane[7]));
        }
    }
    b.mPosition = start + b.mFrames * b.mRatio;
}

} // namespace

TEST(Resampler2Kernels, SlotRowsAreTheInterpolatedPhases)
{
    // 4 taps, 8 phases, 3 slots: slot j lies at phase j x 8 / 3.
    const UInt32 taps = 4, phases = 8, slots = 3;
    std::vector<float> c((phases + 1) * taps);
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = static_cast<float>(i * i % 17);
    std::vector<float> rows((slots + 1) * taps, -1.0f);
    Resampler2BuildSlotRows(c.data(), taps, phases, slots, rows.data());
    for (UInt32 j = 0; j <= slots; ++j) {
        const double ph = j == slots ? phases : j * double(phases) / slots;
        const UInt32 p = std::min<UInt32>(static_cast<UInt32>(ph), phases - 1);
        for (UInt32 k = 0; k < taps; ++k) {
            const double want = c[p * taps + k] + (ph - p) * (double(c[(p + 1) * taps + k]) - c[p * taps + k]);
            EXPECT_NEAR(rows[j * taps + k], want, 1e-5) << "slot " << j << " tap " << k;
        }
    }
}

TEST(Resampler2Kernels, SlotKernelOfEveryLevelMatchesTheScalarReferenceExactly)
{
    const std::vector<float> hist = Noise(20000, 21), hist2 = Noise(20000, 22);
    struct Ratio {
        UInt32 a, b;
    };
    for (UInt32 taps : {16u, 96u, 1152u}) {
        for (Ratio q : {Ratio{147, 160}, Ratio{160, 147}, Ratio{2, 1}, Ratio{1, 2}, Ratio{80, 441}}) {
            const std::vector<float> rows = Noise(size_t(q.b + 1) * taps, taps + q.b);
            for (int level = 0; level < 7; ++level) {
                if (!LevelSupported(level))
                    continue;
                for (bool two : {false, true}) {
                    for (UInt32 stride : {1u, 2u}) {
                        const UInt32 frames = 301;
                        std::vector<float> wantA(stride * frames, 9.0f), wantB(stride * frames, 9.0f);
                        std::vector<float> gotA(stride * frames + 2, 9.0f), gotB(stride * frames + 2, 9.0f);
                        // Starting a slot in, as a block after the first does.
                        Resampler2PolyphaseBlock ref{nullptr, taps, 0, hist.data(), two ? hist2.data() : nullptr,
                                                     wantA.data(), two ? wantB.data() : nullptr, stride, frames,
                                                     double(q.b - 1) / q.b, double(q.a) / q.b};
                        Resampler2PolyphaseBlock got = ref;
                        got.mOutputA = gotA.data() + 1;
                        got.mOutputB = two ? gotB.data() + 1 : nullptr;
                        ReferenceSlots(ref, rows.data(), q.b);
                        Resampler2SlotsForLevel(level)(got, rows.data(), q.b);
                        EXPECT_EQ(got.mPosition, ref.mPosition);
                        EXPECT_EQ(gotA[0], 9.0f) << "guard before";
                        EXPECT_EQ(gotA[stride * frames + 1], 9.0f) << "guard after";
                        for (UInt32 n = 0; n < frames; ++n) {
                            ASSERT_EQ(gotA[1 + stride * n], wantA[stride * n])
                                << "level " << level << " taps " << taps << " ratio " << q.a << "/" << q.b << " n "
                                << n;
                            if (stride == 2) {
                                ASSERT_EQ(gotA[2 + 2 * n], 9.0f) << "stride gap";
                            }
                            if (two) {
                                ASSERT_EQ(gotB[1 + stride * n], wantB[stride * n]) << "level " << level;
                            }
                        }
                    }
                }
            }
        }
    }
}

// Whole rates run on slot rows; a rate a hair off a whole number runs the
// two-row kernel over practically the same positions. Both must give the
// same conversion to within the float sums' rounding, from a slot start
// (initial phase 0) and from a start off the slots (which falls back).
TEST(Resampler2Kernels, SlotRowsConvertAsTheTwoRowKernelDoes)
{
    struct Case {
        UInt32 algorithm;
        SInt32 quality;
        double in, out;
        double phase;
        UInt32 slots;
    };
    const UInt32 kBats = kResamplerAlgorithmMastering;
    for (const Case& c : {Case{kNorm, 127, 44100, 48000, 0.0, 160}, Case{kBats, 0, 44100, 48000, 0.0, 160},
                          Case{kBats, 0, 48000, 44100, 0.0, 147}, Case{kNorm, 64, 96000, 48000, 0.0, 1},
                          Case{kNorm, 96, 22050, 44100, 0.0, 2}, Case{kNorm, 127, 8000, 44100, 0.0, 441},
                          Case{kNorm, 127, 44100, 48000, 0.3, 160}}) {
        for (bool two : {false, true}) {
            const size_t frames = 30000;
            const std::vector<float> xa = Noise(frames, 31), xb = Noise(frames, 32);
            std::vector<float> out[2][2];
            for (int nudged = 0; nudged < 2; ++nudged) {
                Resampler2 r(c.in + (nudged ? 1e-7 : 0.0), c.out, c.algorithm, c.quality, 1, c.phase, false, false);
                EXPECT_EQ(r.Slots(), nudged ? 0u : c.slots);
                const size_t capacity = static_cast<size_t>(frames * c.out / c.in) + 16;
                out[nudged][0].assign(capacity, 0.0f);
                out[nudged][1].assign(capacity, 0.0f);
                size_t done = 0;
                for (size_t i = 0; i < frames; i += 1000) {
                    UInt32 in = 1000, n = static_cast<UInt32>(capacity - done);
                    r.Process(xa.data() + i, two ? xb.data() + i : nullptr, out[nudged][0].data() + done,
                              two ? out[nudged][1].data() + done : nullptr, &in, &n, 1, 1, 0);
                    done += n;
                }
                out[nudged][0].resize(done);
                out[nudged][1].resize(done);
            }
            // The nudged rate may count one frame fewer at the end.
            const size_t common = std::min(out[0][0].size(), out[1][0].size());
            ASSERT_LE(std::max(out[0][0].size(), out[1][0].size()) - common, 1u);
            ASSERT_GT(common, 0.95 * frames * c.out / c.in);
            for (int ch = 0; ch < (two ? 2 : 1); ++ch) {
                double worst = 0.0;
                for (size_t n = 0; n < common; ++n)
                    worst = std::max(worst, std::fabs(double(out[0][ch][n]) - out[1][ch][n]));
                EXPECT_LT(worst, 2e-6) << c.in << " -> " << c.out << " q" << c.quality << " phase " << c.phase
                                       << " channel " << ch;
            }
        }
    }
}

TEST(Resampler2Kernels, TheProcessorsLevelIsUsed)
{
    InitDspLibraryOnce();
    EXPECT_EQ(Resampler2CurrentPolyphase(), Resampler2PolyphaseForLevel(gDspCpuLevel));
    EXPECT_EQ(Resampler2CurrentSlots(), Resampler2SlotsForLevel(gDspCpuLevel));
    if (const char* expect = std::getenv("TVX_DSP_EXPECT_LEVEL")) {
        EXPECT_EQ(gDspCpuLevel, std::atoi(expect));
    }
}
