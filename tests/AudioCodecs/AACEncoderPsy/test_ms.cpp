// Mid/side analysis, the M/S decision and the correlation threshold model.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/cod_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ms_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ms_stereo.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "PsyTestSupport.h"

#include <cmath>
#include <random>

using namespace aacpsy_test;

namespace {

struct Channel : TestPsyChannel {
    Channel() : TestPsyChannel(96) {}
};

} // namespace

TEST(MidSide, IdenticalAndOppositeChannels)
{
    StereoModel m(44100.0f);
    MidSideChannel* ms = nullptr;
    ASSERT_EQ(CreateMidSideChannel(m.config, &ms), nullptr);
    Channel l, r;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-100.0f, 100.0f);
    for (float sign : {1.0f, -1.0f}) {
        for (int32_t s = 0; s < 2; ++s)
            for (int32_t i = 0; i < 1024; ++i) {
                const float v = u(rng);
                l.psy->spectrum[s][i] = v;
                r.psy->spectrum[s][i] = sign * v;
            }
        for (int32_t i = 0; i < 120; ++i) {
            m.thr[0]->threshold[i] = 50.0f + float(i);
            m.thr[1]->threshold[i] = 80.0f - float(i % 7);
        }
        std::vector<float> mid(1024), side(1024);
        EXPECT_EQ(AnalyseMidSide(ms, l.psy, r.psy, m.thr[0], m.thr[1], l.psy->spectrum[0], r.psy->spectrum[0],
                                 mid.data(), side.data(), 0, &m.config->channel[0], 0, m.block),
                  0);
        const float* zeroEnergy = sign > 0 ? ms->sideEnergy : ms->midEnergy;
        const std::vector<float>& zeroSpectrum = sign > 0 ? side : mid;
        for (int32_t b = 0; b < m.block->numSfb; ++b) {
            EXPECT_EQ(zeroEnergy[b], 0.0f) << b;
            const float t = std::min(m.thr[0]->threshold[b], m.thr[1]->threshold[b]);
            EXPECT_EQ(ms->midThreshold[b], t);
            EXPECT_EQ(ms->sideThreshold[b], t);
        }
        for (float v : zeroSpectrum)
            EXPECT_EQ(v, 0.0f);
        // With the correlation model the record's thresholds stay.
        ms->midThreshold[0] = -5.0f;
        AnalyseMidSide(ms, l.psy, r.psy, m.thr[0], m.thr[1], l.psy->spectrum[0], r.psy->spectrum[0], mid.data(),
                       side.data(), 0, &m.config->channel[0], 1, m.block);
        EXPECT_EQ(ms->midThreshold[0], -5.0f);
    }
    // Combined thresholds of unequal mid and side: scaled by sqrt(1 / r).
    const float minimum[1] = {100.0f}, maximum[1] = {300.0f}, tl[1] = {50.0f}, tr[1] = {70.0f};
    float tm, ts;
    CombineMidSideThresholds(minimum, maximum, 1, tl, tr, &tm, &ts);
    EXPECT_FLOAT_EQ(tm, 50.0f * std::sqrt(1.0f / (100.0f / 301.0f + 1.0f)));
    DeleteMidSideChannel(ms);
    DeleteMidSideChannel(nullptr);
}

namespace {

// A pair of L, R, M and S views over one long window of n bands of 4 lines.
struct DecisionFixture {
    static constexpr int32_t kBands = 28;
    std::vector<float> spec[4], energy[4], thr[4], pe[4];
    uint32_t widths[120], starts[121], lengths[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    uint32_t flags[2][120] = {};
    StereoChannelView v[4];
    DecisionFixture(int32_t bandsPerGroup = kBands, int32_t groups = 1)
    {
        for (int32_t i = 0; i < 121; ++i)
            starts[i] = uint32_t(4 * i);
        for (uint32_t& w : widths)
            w = 4;
        for (int32_t c = 0; c < 4; ++c) {
            spec[c].assign(480, 0.0f);
            energy[c].assign(120, 1000.0f);
            thr[c].assign(120, 1.0f);
            pe[c].assign(120, 0.0f);
            v[c] = StereoChannelView{spec[c].data(), energy[c].data(), thr[c].data(), pe[c].data(), 0,
                                     bandsPerGroup, bandsPerGroup, groups, lengths, widths, starts,
                                     c < 2 ? flags[c] : nullptr, {}};
        }
    }
    ErrorRecord* Run(MsState* st, int32_t quality)
    {
        return MsStereoDecision(st, &v[0], &v[1], &v[2], &v[3], nullptr, 0, quality);
    }
    int32_t MsBands(int32_t n) const
    {
        int32_t k = 0;
        for (int32_t i = 0; i < n; ++i)
            k += flags[0][i] & 1u;
        return k;
    }
};

struct State {
    MsState* s = nullptr;
    State(int32_t quality, int32_t debug, int32_t frameRuleOff)
    {
        EXPECT_EQ(CreateMsState(&s, quality, debug, frameRuleOff, nullptr, 8000.0f, 64000, nullptr), nullptr);
    }
    ~State() { FreeMsState(&s); }
};

} // namespace

TEST(MsDecision, FrameRuleAndBandCases)
{
    // Silent M and S (entropy 0) and no loss: every band M/S.
    {
        State st(96, 0, 0);
        DecisionFixture f;
        for (int32_t b = 0; b < 5; ++b)
            f.pe[0][size_t(b)] = 2.0f;
        ASSERT_EQ(f.Run(st.s, 96), nullptr);
        EXPECT_EQ(f.MsBands(f.kBands), f.kBands);
        // The decision is kept in the state and M's data replaces L's.
        EXPECT_EQ(st.s->bandFlag[3] & 1, 1);
        EXPECT_EQ(f.thr[0][3], f.thr[2][3]);
    }
    // Some bands lose a lot, the rest gain less than 0.75 per band: all L/R.
    {
        State st(96, 0, 0);
        DecisionFixture f;
        for (int32_t i = 0; i < 4; ++i)
            f.spec[2][size_t(i)] = 1000.0f; // band 0 of M costs many bits
        for (int32_t b = 1; b < f.kBands; ++b)
            f.pe[0][size_t(b)] = 0.5f;
        ASSERT_EQ(f.Run(st.s, 96), nullptr);
        EXPECT_GT(f.pe[2][0], 0.75f * f.kBands);
        EXPECT_EQ(f.MsBands(f.kBands), 0);
    }
    // Quality 64: a channel ten times louder keeps its band L/R.
    {
        State st(64, 0, 1);
        DecisionFixture f;
        for (int32_t b = 0; b < f.kBands; ++b)
            f.pe[0][size_t(b)] = 1.0f;
        f.energy[0][2] = 1e6f;
        f.energy[1][2] = 1e4f;
        f.energy[0][3] = 1e5f;
        f.energy[1][3] = 2e4f;
        ASSERT_EQ(f.Run(st.s, 64), nullptr);
        EXPECT_EQ(f.flags[0][2] & 1u, 0u);
        EXPECT_EQ(f.flags[0][3] & 1u, 1u);
        EXPECT_EQ(f.MsBands(f.kBands), f.kBands - 1);
    }
    // Debug mode 2: the parity of the overall index over groups of 14.
    {
        State st(96, 2, 0);
        DecisionFixture f(14, 2);
        ASSERT_EQ(f.Run(st.s, 96), nullptr);
        for (int32_t i = 0; i < 28; ++i)
            EXPECT_EQ(f.flags[0][i] & 1u, uint32_t(i & 1)) << i;
    }
    // Debug mode 1 and an unknown mode.
    {
        State st(96, 1, 0);
        DecisionFixture f;
        for (int32_t i = 0; i < 4; ++i)
            f.spec[2][size_t(i)] = 1000.0f;
        ASSERT_EQ(f.Run(st.s, 96), nullptr);
        EXPECT_EQ(f.MsBands(f.kBands), f.kBands);
        st.s->debugMode = 3;
        const ErrorText e = TakeError(f.Run(st.s, 96));
        EXPECT_EQ(e.message, "this is not a valid ms debug mode");
        EXPECT_EQ(e.file, "ms_stereo");
    }
    // A band whose threshold is not positive reports the entropy's error.
    {
        State st(96, 0, 0);
        DecisionFixture f;
        f.thr[3][5] = 0.0f;
        const ErrorText e = TakeError(f.Run(st.s, 96));
        EXPECT_EQ(e.message, " threshold <= FLT_MIN");
    }
}

TEST(MsDecision, StateLifecycle)
{
    const ErrorText e = TakeError(FreeMsState(nullptr));
    EXPECT_EQ(e.message, "tried to free a zero handle");
    EXPECT_EQ(e.file, "ms_stereo");
    MsState* none = nullptr;
    EXPECT_TRUE(TakeError(FreeMsState(&none)).present);
    StereoModel m(44100.0f);
    MsState* s = nullptr;
    int32_t noRecord = 1;
    ASSERT_EQ(CreateMsState(&s, 64, 0, 0, m.config, 44100.0f, 64000, &noRecord), nullptr);
    EXPECT_EQ(s->corrModel, 1);
    EXPECT_EQ(s->peWeight, 1.0f);
    EXPECT_EQ(noRecord, 0);
    EXPECT_EQ(s->allOrNothing, 1);
    EXPECT_EQ(FreeMsState(&s), nullptr);
    EXPECT_EQ(s, nullptr);
    noRecord = 1;
    ASSERT_EQ(CreateMsState(&s, 32, 0, 1, m.config, 44100.0f, 64000, &noRecord), nullptr);
    EXPECT_EQ(s->corrModel, 0);
    EXPECT_EQ(s->peWeight, 1.2f);
    EXPECT_EQ(noRecord, 1);
    EXPECT_EQ(s->allOrNothing, 0);
    FreeMsState(&s);
}

TEST(MsCorrelation, WeightsAndTables)
{
    EXPECT_NEAR(MsCorrelationWeight(1.0f), 1.0f, 1e-4f);
    EXPECT_NEAR(MsCorrelationWeight(0.9f), 0.33f, 0.01f);
    EXPECT_NEAR(MsCorrelationWeight(0.8f), 0.10f, 0.01f);
    for (float c = -1.0f; c <= 0.7209f; c += 0.01f)
        EXPECT_EQ(MsCorrelationWeight(c), 0.0f) << c;
    EXPECT_GT(MsCorrelationWeight(0.73f), 0.0f);
    EXPECT_NEAR(CorrelationWeight(1.0f), 1.0f, 1e-4f);
    EXPECT_EQ(CorrelationWeight(5.0f), CorrelationWeight(1.0f));

    for (float fs : {44100.0f, 48000.0f}) {
        MsFrequencyRecord* fr = nullptr;
        ASSERT_EQ(BuildMsFrequencyRecord(&fr, fs, 1024, 0), nullptr);
        const int32_t at48 = fs >= 48000.0f;
        const float* tables[4] = {GetMsCorrelationTable(at48, 0), GetMsCorrelationTable(at48, 1),
                                  GetMsCorrelationTable(at48, 0), GetMsCorrelationTable(at48, 1)};
        const SfbTable* t = GetSfbTable(0, fs, 1024);
        const int32_t n = t->numBands;
        std::vector<uint32_t> starts(size_t(n) + 1);
        for (int32_t b = 0; b <= n; ++b)
            starts[size_t(b)] = t->bandOffset[b];
        std::vector<float> pl(1024), pr(1024), floor(120, 0.0f), tl(120, 1000.0f), tr(120, 1000.0f), tm(120),
            ts(120);
        std::mt19937 rng(2);
        std::uniform_real_distribution<float> u(1.0f, 100.0f);
        // Fully correlated at equal level: S up by 4 dB, M by 0.8 dB below
        // 48 kHz (1.6 dB at 48 kHz).
        for (int32_t i = 0; i < 1024; ++i)
            pl[size_t(i)] = pr[size_t(i)] = u(rng);
        MsThresholdsLong(tl.data(), tr.data(), tm.data(), ts.data(), pl.data(), pr.data(), floor.data(), n,
                         starts.data(), fr, tables);
        const int32_t limit = int32_t(fr->longLimitBand);
        ASSERT_GT(limit, 10);
        ASSERT_LT(limit, n);
        for (int32_t b = 0; b < limit; ++b) {
            EXPECT_NEAR(10.0 * std::log10(ts[size_t(b)] / 1000.0), 4.0, 0.05) << b;
            EXPECT_NEAR(10.0 * std::log10(tm[size_t(b)] / 1000.0), at48 ? 1.6 : 0.8, 0.05) << b;
        }
        // At and above the 18 kHz band the tables are not used.
        for (int32_t b = limit; b < n; ++b) {
            EXPECT_EQ(ts[size_t(b)], 1000.0f);
            EXPECT_EQ(tm[size_t(b)], 1000.0f);
        }
        // Uncorrelated: the smaller threshold, but not below the floor.
        for (int32_t i = 0; i < 1024; ++i) {
            pl[size_t(i)] = i % 2 ? 0.0f : u(rng);
            pr[size_t(i)] = i % 2 ? u(rng) : 0.0f;
        }
        tr.assign(120, 10.0f);
        floor.assign(120, 20.0f);
        floor[0] = 1.0f;
        MsThresholdsLong(tl.data(), tr.data(), tm.data(), ts.data(), pl.data(), pr.data(), floor.data(), n,
                         starts.data(), fr, tables);
        EXPECT_EQ(tm[0], 10.0f);
        EXPECT_EQ(ts[0], 10.0f);
        for (int32_t b = 1; b < limit; ++b) {
            EXPECT_EQ(tm[size_t(b)], 20.0f);
            EXPECT_EQ(ts[size_t(b)], 20.0f);
        }
        // A band pair straddling the max band correlates up to it only.
        float c;
        BandCorrelation(0, 8, pl.data(), pl.data(), &c);
        EXPECT_NEAR(c, 1.0f, 1e-5f);
        FreeMsFrequencyRecord(fr);
    }
}
