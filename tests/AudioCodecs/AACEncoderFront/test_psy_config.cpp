// The psychoacoustic configuration over rates and layouts, and every
// creation of the front under an injected allocation failure.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/aux_func.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/cod_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fifo_buf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/paminit.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_chan.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/psy_conf.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/strided_ops.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/sw_cont.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/thr_chan.h"

#include "AudioCodecs/AACEncoderFront/FrontTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace aacfront_test;

namespace {

const char* const kNoSet = "error initializing codParam: no parameter set found for this combination of bit rate, "
                           "sample rate and channel mode";

// A setup of the layout's usual elements.
PsyChannelSetup LayoutSetup(uint32_t layout)
{
    static const std::vector<std::vector<uint32_t>> kElements = {
        {kElementSCE},
        {kElementCPE},
        {kElementSCE, kElementCPE},
        {kElementSCE, kElementCPE, kElementSCE},
        {kElementSCE, kElementCPE, kElementCPE},
        {kElementSCE, kElementCPE, kElementCPE, kElementLFE},
        {kElementSCE, kElementCPE, kElementCPE, kElementSCE},
        {kElementSCE, kElementCPE, kElementCPE, kElementCPE, kElementLFE},
        {kElementSCE, kElementCPE, kElementCPE, kElementSCE, kElementLFE},
        {kElementSCE, kElementCPE, kElementCPE, kElementCPE},
        {kElementSCE, kElementCPE, kElementCPE, kElementCPE, kElementLFE},
    };
    PsyChannelSetup s{};
    s.layoutIndex = layout;
    uint32_t ch = 0;
    const auto& list = kElements[layout > 10 ? 10 : layout];
    for (uint32_t type : list) {
        ChannelElement& e = s.list.elements[s.list.elementCount++];
        e.type = type;
        e.firstChannel = ch++;
        if (type == kElementCPE)
            e.secondChannel = ch++;
    }
    s.list.channelCount = ch;
    return s;
}

TEST(PsyConfig, BuildsForEveryRateAndLayout)
{
    const float rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000};
    for (float sr : rates)
        for (uint32_t layout = 0; layout <= 10; ++layout)
            for (int32_t lowDelay = 0; lowDelay < 2; ++lowDelay) {
                const PsyChannelSetup s = LayoutSetup(layout);
                PsyConfig* c = nullptr;
                const ErrorText e = TakeError(CreatePsyConfig(&c, 1024, sr, 64000, int32_t(sr), &s, 0, 1, 64,
                                                              uint32_t(layout % 3), lowDelay, 0));
                ASSERT_FALSE(e.present) << sr << " " << layout << " " << e.message;
                ASSERT_NE(c, nullptr);
                for (uint32_t ch = 0; ch < s.list.channelCount; ++ch) {
                    const BandwidthPlan& p = c->channel[ch].plan;
                    EXPECT_GT(p.cutoff, 0.0f);
                    EXPECT_EQ(p.sampleRate, sr);
                    EXPECT_EQ(p.bitRate, 64000);
                    ASSERT_NE(p.longSfbParam, nullptr);
                    EXPECT_EQ(p.shortSfbParam == nullptr, lowDelay == 1);
                    EXPECT_EQ(p.longSfbParam->sfbTable, GetSfbTable(0, sr, 1024));
                }
                for (uint32_t ch = s.list.channelCount; ch < 8; ++ch)
                    EXPECT_EQ(c->channel[ch].plan.longSfbParam, nullptr);
                EXPECT_EQ(c->rateClass, sr > 24000 ? 0u : sr > 12000 ? 1u : 2u);
                EXPECT_EQ(c->scaling.currentPlan != nullptr, layout % 3 < 2);
                if (c->scaling.currentPlan != nullptr) {
                    EXPECT_NEAR(c->scaling.currentPlan->threshold, 31129.6f, 0.01f);
                    EXPECT_EQ(c->scaling.nextPlan->threshold, c->scaling.currentPlan->threshold);
                    EXPECT_EQ(c->scaling.shortRampCount, lowDelay ? 256u : 128u);
                }
                EXPECT_GT(c->averageBandwidthRatio, 0.0f);
                PsyParams** bp = GetPsyBlockParam(c);
                EXPECT_EQ(bp, &c->blockParam);
                EXPECT_NE(*bp, nullptr);
                DeletePsyConfig(c);
            }
    DeletePsyConfig(nullptr);
}

TEST(PsyConfig, RefusalsAndElementPositions)
{
    PsyChannelSetup s = LayoutSetup(1);
    PsyConfig* c = reinterpret_cast<PsyConfig*>(1);
    // No usable bandwidth.
    ErrorText e = TakeError(CreatePsyConfig(&c, 1024, 48000, 0, 48000, &s, 0, 1, 64, 0, 0, 0));
    EXPECT_EQ(e.message, kNoSet);
    EXPECT_EQ(e.file, "psy_conf");
    EXPECT_EQ(c, nullptr);
    // A rate without tables fails in the band parameters.
    e = TakeError(CreatePsyConfig(&c, 1024, 7350, 64000, 7350, &s, 0, 1, 64, 0, 0, 0));
    EXPECT_EQ(e.message, "error initializing sfbParam");
    EXPECT_EQ(e.file, "psyparam");
    // Channel numbers outside the eight slots and bad counts are refused.
    s.list.elements[0].secondChannel = 8;
    e = TakeError(CreatePsyConfig(&c, 1024, 48000, 64000, 48000, &s, 0, 1, 64, 0, 0, 0));
    EXPECT_EQ(e.message, "invalid function parameters");
    s = LayoutSetup(1);
    s.list.elementCount = 17;
    e = TakeError(CreatePsyConfig(&c, 1024, 48000, 64000, 48000, &s, 0, 1, 64, 0, 0, 0));
    EXPECT_EQ(e.message, "invalid function parameters");

    // Program configuration elements take no position: with layout 1
    // (weights 1, 0) the first SCE keeps weight 1 behind a PCE.
    PsyChannelSetup plain{}, withPce{};
    plain.layoutIndex = withPce.layoutIndex = 1;
    plain.list.elementCount = 2;
    plain.list.elements[0] = {kElementSCE, 0, 0, 0, 0};
    plain.list.elements[1] = {kElementSCE, 0, 1, 0, 0};
    withPce.list.elementCount = 3;
    withPce.list.elements[0] = {kElementPCE, 0, 0, 0, 0};
    withPce.list.elements[1] = plain.list.elements[0];
    withPce.list.elements[2] = plain.list.elements[1];
    PsyConfig *a = nullptr, *b = nullptr;
    ASSERT_EQ(CreatePsyConfig(&a, 1024, 48000, 32000, 48000, &plain, 0, 1, 64, 2, 0, 0), nullptr);
    ASSERT_EQ(CreatePsyConfig(&b, 1024, 48000, 32000, 48000, &withPce, 0, 1, 64, 2, 0, 0), nullptr);
    EXPECT_EQ(a->channel[0].plan.cutoff, b->channel[0].plan.cutoff);
    EXPECT_EQ(a->channel[1].plan.cutoff, b->channel[1].plan.cutoff);
    EXPECT_NE(a->channel[0].plan.cutoff, a->channel[1].plan.cutoff);
    EXPECT_EQ(a->scaling.currentPlan, nullptr);
    DeletePsyConfig(a);
    DeletePsyConfig(b);

    // Layouts above 10 use row 10.
    EXPECT_EQ(GetElementWeights(11), GetElementWeights(10));
    EXPECT_EQ(GetElementWeights(1000), GetElementWeights(10));
    EXPECT_EQ(GetElementWeights(3)[1], 1.0f);
    EXPECT_EQ(GetElementWeights(3)[2], 0.0f);
}

// Runs `create` with the k-th aligned allocation failing for k = 1, 2, ...
// until it succeeds; every failure must report one of the messages, leave
// its out pointer null and free what it made (LeakSanitizer).
void SweepAllocationFailures(const char* name, const std::function<ErrorRecord*(bool& outNull)>& create,
                             const std::function<void()>& release, const std::vector<std::string>& messages,
                             const std::vector<std::string>& files)
{
    for (int32_t k = 1; k < 400; ++k) {
        SetAlignedAllocFailAt(k);
        bool outNull = false;
        ErrorRecord* e = create(outNull);
        SetAlignedAllocFailAt(0);
        if (e == nullptr) {
            EXPECT_GT(k, 1) << name;
            release();
            return;
        }
        const ErrorText t = TakeError(e);
        EXPECT_TRUE(outNull) << name << " k=" << k;
        bool known = false;
        for (const std::string& m : messages)
            known = known || t.message == m;
        EXPECT_TRUE(known) << name << " k=" << k << ": " << t.message;
        bool fileKnown = false;
        for (const std::string& f : files)
            fileKnown = fileKnown || t.file == f;
        EXPECT_TRUE(fileKnown) << name << " k=" << k << ": " << t.file;
    }
    ADD_FAILURE() << name << " never succeeded";
}

TEST(AllocationFailures, EveryCreationFreesWhatItMade)
{
    {
        PsyConfig* c = nullptr;
        const PsyChannelSetup s = LayoutSetup(5);
        SweepAllocationFailures(
            "CreatePsyConfig",
            [&](bool& n) {
                c = reinterpret_cast<PsyConfig*>(1);
                ErrorRecord* e = CreatePsyConfig(&c, 1024, 44100, 64000, 44100, &s, 0, 1, 64, 0, 0, 0);
                n = c == nullptr;
                return e;
            },
            [&] { DeletePsyConfig(c); }, {"out of memory", "error initializing sfbParam (fwin)"},
            {"psy_conf", "psyparam", "scaling", "paminit", "pam"});
    }
    for (int32_t q : {64, 96}) {
        PsyChannel* c = nullptr;
        SweepAllocationFailures(
            "CreatePsyChannel",
            [&](bool& n) {
                c = reinterpret_cast<PsyChannel*>(1);
                ErrorRecord* e = CreatePsyChannel(&c, 1024, 0, 64000, 0, q);
                n = c == nullptr;
                return e;
            },
            [&] { DeletePsyChannel(c); }, {"out of memory", "CreateFloatModuloBuffer failed"},
            {"psy_chan", "sw_cont"});
    }
    {
        FloatFifo* f = nullptr;
        SweepAllocationFailures(
            "CreateFloatFifo",
            [&](bool& n) {
                ErrorRecord* e = CreateFloatFifo(&f, 3, 49, 16);
                n = f == nullptr;
                return e;
            },
            [&] { DeleteFloatFifo(f); }, {"out of memory"}, {"fifo_buf"});
    }
    {
        BlockSwitchState* s = nullptr;
        SweepAllocationFailures(
            "CreateBlockSwitchState",
            [&](bool& n) {
                ErrorRecord* e = CreateBlockSwitchState(&s);
                n = s == nullptr;
                return e;
            },
            [&] { DeleteBlockSwitchState(s); }, {"out of memory"}, {"sw_cont"});
    }
    {
        ThresholdChannel* t = nullptr;
        SweepAllocationFailures(
            "CreateThresholdChannel",
            [&](bool& n) {
                ErrorRecord* e = CreateThresholdChannel(&t);
                n = t == nullptr;
                return e;
            },
            [&] { DeleteThresholdChannel(t); }, {"out of memory"}, {"thr_chan"});
    }
    {
        PsyConfig* config = nullptr;
        const PsyChannelSetup s = LayoutSetup(0);
        ASSERT_EQ(CreatePsyConfig(&config, 1024, 48000, 64000, 48000, &s, 0, 1, 64, 2, 0, 0), nullptr);
        CodingChannel* c = nullptr;
        SweepAllocationFailures(
            "CreateCodingChannel",
            [&](bool& n) {
                ErrorRecord* e = CreateCodingChannel(&c, config);
                n = c == nullptr;
                return e;
            },
            [&] {
                EXPECT_EQ(c->blockParam, &config->blockParam);
                DeleteCodingChannel(c);
            },
            {"out of memory"}, {"cod_chan"});
        const ErrorText t = TakeError(CreateCodingChannel(&c, nullptr));
        EXPECT_EQ(t.message, "GetPsyBlockParam() failed");
        EXPECT_EQ(c, nullptr);
        DeletePsyConfig(config);
    }
    {
        // The parameter set-up with two channels' buffers; the channel
        // records keep what was made until their own release.
        PsyParams* p = nullptr;
        ThresholdChannel* t[2] = {};
        ASSERT_EQ(CreateThresholdChannel(&t[0]), nullptr);
        ASSERT_EQ(CreateThresholdChannel(&t[1]), nullptr);
        PsyModelConfig model{};
        SweepAllocationFailures(
            "InitPsyParams",
            [&](bool& n) {
                ErrorRecord* e = CreatePsyParams(&p);
                if (e == nullptr)
                    e = InitPsyParams(p, 2, 1024, 44100, 44100, 64000, nullptr, 1, 64, 0, 0, 0, t, &model, 0);
                if (e != nullptr) {
                    DeletePsyParams(p);
                    p = nullptr;
                    FreePsyChannelBuffers(t, 2);
                }
                n = p == nullptr;
                return e;
            },
            [&] {
                EXPECT_NE(t[1]->longCurves, nullptr);
                DeletePsyParams(p);
            },
            {"out of memory"}, {"pam", "paminit", "fifo_buf"});
        DeleteThresholdChannel(t[0]);
        DeleteThresholdChannel(t[1]);
        DeleteThresholdChannel(nullptr);
    }
    {
        BandwidthPlan plan{};
        plan.cutoff = 16000;
        plan.bandwidth = 15000;
        plan.sampleRate = 48000;
        SweepAllocationFailures(
            "CreateSfbParam",
            [&](bool& n) {
                plan.longSfbParam = nullptr;
                ErrorRecord* e = CreateSfbParam(&plan, 2048, 1024, 48000, 0);
                n = plan.longSfbParam == nullptr;
                return e;
            },
            [&] { FreeSfbParam(plan.longSfbParam); }, {"out of memory", "error initializing sfbParam (fwin)"},
            {"psyparam"});
    }
    {
        PsyConfig config{};
        SweepAllocationFailures(
            "CreateInputScaling",
            [&](bool& n) {
                ErrorRecord* e = CreateInputScaling(&config, 1024, 44100, 0);
                n = e != nullptr;
                // What was made stays for the release.
                if (e != nullptr)
                    FreeInputScaling(&config.scaling);
                return e;
            },
            [&] { FreeInputScaling(&config.scaling); }, {"out of memory"}, {"scaling"});
        EXPECT_EQ(config.scaling.longRamp, nullptr);
        EXPECT_EQ(config.scaling.longRampCount, 0u);
    }
}

// ---- FIFO ----

TEST(FloatFifo, AgesAndReuse)
{
    FloatFifo* f = nullptr;
    ErrorText e = TakeError(CreateFloatFifo(&f, 0, 4, 0));
    EXPECT_EQ(e.message, "invalid function parameters");
    e = TakeError(CreateFloatFifo(&f, 2, 0, 0));
    EXPECT_EQ(e.message, "invalid function parameters");
    EXPECT_EQ(f, nullptr);

    ASSERT_EQ(CreateFloatFifo(&f, 1, 3, 0), nullptr);
    const float v1[3] = {1, 2, 3}, v2[3] = {4, 5, 6}, v3[3] = {7, 8, 9}, v4[3] = {10, 11, 12}, v5[3] = {13, 14, 15};
    PushFloatFifo(f, v1);
    PushFloatFifo(f, v2);
    EXPECT_EQ(GetFloatFifo(f, 0)[0], 4.0f);
    EXPECT_EQ(GetFloatFifo(f, 1), nullptr);
    DeleteFloatFifo(f);

    ASSERT_EQ(CreateFloatFifo(&f, 4, 3, 8), nullptr);
    EXPECT_EQ(GetFloatFifo(f, 0), nullptr);
    PushFloatFifo(f, v1);
    PushFloatFifo(f, v2);
    PushFloatFifo(f, v3);
    EXPECT_EQ(f->filled, 3u);
    EXPECT_EQ(GetFloatFifo(f, 3), nullptr);
    EXPECT_EQ(GetFloatFifo(f, 0)[0], 7.0f);
    EXPECT_EQ(GetFloatFifo(f, 1)[1], 5.0f);
    EXPECT_EQ(GetFloatFifo(f, 2)[2], 3.0f);
    const float* oldest = GetFloatFifo(f, 2);
    PushFloatFifo(f, v4);
    PushFloatFifo(f, v5); // overwrites the first vector's slot
    EXPECT_EQ(f->filled, 4u);
    EXPECT_EQ(GetFloatFifo(f, 0), oldest);
    EXPECT_EQ(GetFloatFifo(f, 0)[0], 13.0f);
    EXPECT_EQ(GetFloatFifo(f, 3)[0], 4.0f);
    PushZeroFloatFifo(f);
    EXPECT_EQ(GetFloatFifo(f, 0)[2], 0.0f);
    EXPECT_EQ(GetFloatFifo(f, 1)[0], 13.0f);
    DeleteFloatFifo(f);
    DeleteFloatFifo(nullptr);
}

// ---- band entropy ----

TEST(BandEntropy, CasesInBothForms)
{
    for (int plain = 0; plain < 2; ++plain) {
        KernelForm form(plain == 1);
        const float threshold = 8.0f; // k = width / threshold = 1 for width 8
        std::vector<float> lines(8, 0.5f);
        float pe = -1.0f;
        ASSERT_EQ(BandPerceptualEntropy(lines.data(), &threshold, 8, &pe), nullptr);
        EXPECT_NEAR(pe, 0.0f, 0.01f); // FastDb(1) x 0.166
        lines.assign(8, 0.0f);
        lines[5] = 2.0f; // e = 4
        ASSERT_EQ(BandPerceptualEntropy(lines.data(), &threshold, 8, &pe), nullptr);
        EXPECT_NEAR(pe, 2.0f, 0.01f);
        lines[5] = 1e6f; // e = 1e12, capped at 1e9
        ASSERT_EQ(BandPerceptualEntropy(lines.data(), &threshold, 8, &pe), nullptr);
        EXPECT_NEAR(pe, 0.5f * std::log2(1e9f) + 1.0f, 0.01f);
        const float zero = 0.0f, tiny = 1e-39f;
        pe = 77.0f;
        ErrorText e = TakeError(BandPerceptualEntropy(lines.data(), &zero, 8, &pe));
        EXPECT_EQ(e.message, " threshold <= FLT_MIN");
        EXPECT_EQ(e.file, "aux_func");
        e = TakeError(BandPerceptualEntropy(lines.data(), &tiny, 8, &pe));
        EXPECT_EQ(e.message, " threshold <= FLT_MIN");
        e = TakeError(BandPerceptualEntropy(lines.data(), &threshold, 0, &pe));
        EXPECT_EQ(e.message, " zero sfb width");
        EXPECT_EQ(pe, 77.0f);
    }
}

TEST(BandEntropy, VectorWithinFastDbResolutionOfPlain)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> level(-3.0f, 3.0f);
    for (int trial = 0; trial < 400; ++trial) {
        const int32_t width = 4 * (1 + int32_t(rng() % 24));
        std::vector<float> lines(static_cast<size_t>(width));
        const float scale = trial % 10 == 0 ? 1e4f : 1.0f; // some bands overflow the product
        for (float& v : lines)
            v = std::pow(10.0f, level(rng)) * scale * (rng() % 2 ? 1.0f : -1.0f);
        const float threshold = std::pow(10.0f, level(rng)) * float(width);
        float vec = 0.0f, plain = 0.0f;
        {
            KernelForm f(false);
            ASSERT_EQ(BandPerceptualEntropy(lines.data(), &threshold, width, &vec), nullptr);
        }
        ASSERT_EQ(BandPerceptualEntropyPlain(lines.data(), &threshold, width, &plain), nullptr);
        ASSERT_TRUE(std::isfinite(vec));
        EXPECT_NEAR(vec, plain, 0.01f + 1e-5f * std::fabs(plain)) << trial;
    }
}

// ---- coding bands ----

TEST(CodingBands, EnergiesDistortionsAndCutoff)
{
    BandwidthPlan plan{};
    plan.cutoff = 16000;
    plan.bandwidth = 15000;
    plan.sampleRate = 48000;
    ASSERT_EQ(CreateSfbParam(&plan, 2048, 1024, 48000, 0), nullptr);
    ASSERT_EQ(CreateSfbParam(&plan, 256, 1024, 48000, 2), nullptr);
    ChannelCodecParams params{};
    params.plan = plan;
    CodingChannel c{};
    std::vector<float> thr(120);
    for (int i = 0; i < 120; ++i)
        thr[size_t(i)] = i % 3 == 0 ? 0.4f : float(i);
    std::vector<float> spectrum(1024);
    for (int i = 0; i < 1024; ++i)
        spectrum[size_t(i)] = float((i * 7) % 13) - 6.0f;
    for (int plainForm = 0; plainForm < 2; ++plainForm) {
        KernelForm form(plainForm == 1);
        for (int32_t ws : {0, 2}) {
            std::vector<float> s = spectrum;
            c = CodingChannel{};
            EXPECT_EQ(ComputeCodingBands(&c, s.data(), thr.data(), ws, &params, 1), 0);
            const sfbParam* p = ws == 2 ? plan.shortSfbParam : plan.longSfbParam;
            const SfbTable* t = p->sfbTable;
            const int windows = ws == 2 ? 8 : 1;
            for (int w = 0; w < windows; ++w) {
                const float* lines = s.data() + w * t->numLines;
                for (int i = p->cutoffLine; i < t->numLines; ++i)
                    ASSERT_EQ(lines[i], 0.0f) << ws << " " << i;
                for (int b = 0; b < t->numBands; ++b) {
                    const int entry = (ws == 2 ? 15 * w : 0) + b;
                    double e = 0.0;
                    for (int i = t->bandOffset[b]; i < t->bandOffset[b + 1]; ++i)
                        e += double(lines[i]) * lines[i];
                    EXPECT_NEAR(c.energy[entry], e, 1e-4 * (1.0 + e)) << ws << " " << entry;
                    EXPECT_EQ(c.allowedDistortion[entry], std::max(2.0f * thr[size_t(entry)], 1.0f));
                    if (t->bandOffset[b] >= p->cutoffLine) {
                        EXPECT_EQ(c.energy[entry], 0.0f);
                    }
                }
            }
        }
        // The tapered lines below the cut-off.
        std::vector<float> s(1024, 1.0f);
        ComputeCodingBands(&c, s.data(), thr.data(), 1, &params, 1);
        EXPECT_EQ(s[617], 1.0f);
        EXPECT_FLOAT_EQ(s[618], plan.longSfbParam->taperWindow[0]);
        EXPECT_LT(s[681], 0.01f);
        EXPECT_EQ(s[682], 0.0f);
        // Without the flag nothing is cut; an unknown sequence changes nothing.
        s.assign(1024, 1.0f);
        ComputeCodingBands(&c, s.data(), thr.data(), 3, &params, 0);
        EXPECT_EQ(s[1000], 1.0f);
        EXPECT_FLOAT_EQ(c.energy[48], 96.0f);
        const CodingChannel before = c;
        EXPECT_EQ(ComputeCodingBands(&c, s.data(), thr.data(), 4, &params, 1), 0);
        EXPECT_EQ(std::memcmp(&before, &c, sizeof(c)), 0);
    }
    // A table of no bands leaves the arrays alone.
    SfbTable empty{};
    empty.numLines = 1024;
    sfbParam none{};
    none.sfbTable = &empty;
    ChannelCodecParams noBands{};
    noBands.plan.longSfbParam = &none;
    CodingChannel d{};
    d.energy[0] = 5.0f;
    d.allowedDistortion[0] = 6.0f;
    std::vector<float> s(1024, 1.0f);
    EXPECT_EQ(ComputeCodingBands(&d, s.data(), thr.data(), 0, &noBands, 0), 0);
    EXPECT_EQ(d.energy[0], 5.0f);
    EXPECT_EQ(d.allowedDistortion[0], 6.0f);
    // Sum of squares: plain and vector forms, position advances.
    std::vector<float> x(20);
    for (int i = 0; i < 20; ++i)
        x[size_t(i)] = float(i);
    int32_t pos = 4;
    float sum = 0.0f;
    SumSquares(x.data(), &pos, 12, &sum);
    EXPECT_EQ(pos, 16);
    EXPECT_EQ(sum, 1226.0f); // 4^2 + ... + 15^2
    pos = 1;
    SumSquaresPlain(x.data(), &pos, 3, &sum);
    EXPECT_EQ(sum, 14.0f);
    EXPECT_EQ(pos, 4);
    FreeSfbParam(plan.longSfbParam);
    FreeSfbParam(plan.shortSfbParam);
}

} // namespace
