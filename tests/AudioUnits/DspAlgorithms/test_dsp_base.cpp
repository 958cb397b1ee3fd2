// The base class: chunking, channel-count checks, reports, the clamp, the
// channel buffers, and the strided magnitude.
#include "DspTestSupport.h"

#include <limits>

#include "AudioUnits/DspAlgorithms/DspStridedOperations.h"

namespace {

using dsptest::Reports;

// Records every kernel call; returns `produce` frames (or the input count).
class ProbeAlgorithm : public DspAlgorithms {
public:
    ProbeAlgorithm(uint32_t in, uint32_t out) { SetChannelCounts(in, out); }
    const char* GetClassName() const override { return "Probe"; }
    void SetSampleRate(uint32_t rate) override { mSampleRate = rate; }
    uint32_t GetMeterCount() const override { return 0; }
    uint32_t ProcessNonInterleavedBlock(float* const* in, float* const* out, uint32_t frames) override
    {
        calls.push_back({frames, in[0], out[0]});
        return produce != 0 ? produce : frames;
    }
    uint32_t ProcessInterleavedBlock(const float* in, float* out, uint32_t frames) override
    {
        calls.push_back({frames, in, out});
        return produce != 0 ? produce : frames;
    }
    struct Call {
        uint32_t frames;
        const float* in;
        const float* out;
    };
    std::vector<Call> calls;
    uint32_t produce = 0;
};

TEST(DspAlgorithmsBase, ChunksCallsIntoBlocksWithSeparateInputAndOutputPositions)
{
    std::vector<float> in(2000), out(2000);
    float* ins[2] = {in.data(), in.data() + 1000};
    float* outs[1] = {out.data()};
    ProbeAlgorithm planar(2, 1);
    planar.produce = 100; // the output advances by what the kernel reports
    EXPECT_EQ(planar.ProcessNonInterleaved(ins, outs, 1000), 200u);
    ASSERT_EQ(planar.calls.size(), 2u);
    EXPECT_EQ(planar.calls[0].frames, 512u);
    EXPECT_EQ(planar.calls[1].frames, 488u);
    EXPECT_EQ(planar.calls[1].in, in.data() + 512);
    EXPECT_EQ(planar.calls[1].out, out.data() + 100);

    ProbeAlgorithm interleaved(2, 1);
    EXPECT_EQ(interleaved.ProcessInterleaved(in.data(), out.data(), 1000), 1000u);
    ASSERT_EQ(interleaved.calls.size(), 2u);
    EXPECT_EQ(interleaved.calls[1].frames, 488u);
    EXPECT_EQ(interleaved.calls[1].in, in.data() + 2 * 512);
    EXPECT_EQ(interleaved.calls[1].out, out.data() + 512);

    EXPECT_EQ(interleaved.ProcessInterleaved(in.data(), out.data(), 0), 0u);
    EXPECT_EQ(interleaved.calls.size(), 2u);
}

TEST(DspAlgorithmsBase, ReportsRefusedChecksWithTheirNumbersAndCountsThem)
{
    float sample = 0.0f;
    float* channel[1] = {&sample};
    const uint32_t before = GetDspAlgorithmsCounters().reports;
    std::unique_ptr<ProbeAlgorithm> wide;
    testing::internal::CaptureStdout();
    wide = std::make_unique<ProbeAlgorithm>(129, 1);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DSP Sound assertion in DspAlgorithms at line 424\n");
    EXPECT_EQ(wide->GetInputChannelCount(), 0u);
    EXPECT_EQ(wide->GetOutputChannelCount(), 0u);

    struct Case {
        uint32_t in, out;
        std::vector<std::string> reports;
    };
    const Case cases[] = {
        {1, 129, {"DspAlgorithms:425"}}, {0, 1, {"DspAlgorithms:426"}}, {1, 0, {"DspAlgorithms:427"}}};
    for (const Case& c : cases)
        EXPECT_EQ(Reports([&] { ProbeAlgorithm p(c.in, c.out); }), c.reports) << c.in << " " << c.out;

    // Processing the refused object: 367 (planar, base name), 331 (interleaved, class name).
    EXPECT_EQ(Reports([&] { EXPECT_EQ(wide->ProcessNonInterleaved(channel, channel, 1), 0u); }),
              std::vector<std::string>{"DspAlgorithms:367"});
    EXPECT_EQ(Reports([&] { EXPECT_EQ(wide->ProcessInterleaved(&sample, &sample, 1), 0u); }),
              std::vector<std::string>{"Probe:331"});
    ProbeAlgorithm good(1, 1);
    EXPECT_EQ(Reports([&] { good.ProcessNonInterleaved(nullptr, channel, 1); }),
              std::vector<std::string>{"DspAlgorithms:364"});
    EXPECT_EQ(Reports([&] { good.ProcessInterleaved(&sample, nullptr, 1); }), std::vector<std::string>{"Probe:329"});
    EXPECT_TRUE(good.calls.empty());
    EXPECT_EQ(GetDspAlgorithmsCounters().reports - before, 8u);
}

TEST(DspAlgorithmsBase, ClampMapsOutOfRangeValuesAndKeepsNaN)
{
    const float low[4] = {0, 0, 0, 0}, high[4] = {1, 1, 1, 1};
    float values[4] = {0.5f, 2.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()};
    DspClampParameters(low, high, values, 4);
    EXPECT_EQ(values[0], 0.5f);
    EXPECT_EQ(values[1], 1.0f);
    EXPECT_EQ(values[2], 0.0f);
    EXPECT_TRUE(std::isnan(values[3]));
    ProbeAlgorithm p(1, 1);
    EXPECT_EQ(p.GetParameter(7), 0.0f);
    EXPECT_EQ(p.GetOutputFrameCount(123), 123u);
}

TEST(DspAlgorithmsBase, ChannelBuffersAreZeroedAndCounted)
{
    const uint32_t held = GetDspAlgorithmsCounters().bytesHeld;
    float** separate = DspAllocateChannelBuffers(2, 4, false);
    float** together = DspAllocateChannelBuffers(2, 4, true);
    ASSERT_NE(separate, nullptr);
    ASSERT_NE(together, nullptr);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(separate[0][i] + separate[1][i], 0.0f);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(together[0][i], 0.0f);
    EXPECT_GE(GetDspAlgorithmsCounters().peakBytesHeld, held + 64u);
    EXPECT_EQ(DspFreeChannelBuffers(separate, 2, 4, false), nullptr);
    EXPECT_EQ(DspFreeChannelBuffers(together, 2, 4, true), nullptr);
    EXPECT_EQ(GetDspAlgorithmsCounters().bytesHeld, held);
    EXPECT_EQ(Reports([] { EXPECT_EQ(DspAllocateChannelBuffers(0, 4, false), nullptr); }),
              std::vector<std::string>{"DspAlgorithms:274"});
    EXPECT_EQ(Reports([] { EXPECT_EQ(DspAllocateChannelBuffers(2, 0, false), nullptr); }),
              std::vector<std::string>{"DspAlgorithms:275"});
    // More bytes than the counted allocator can express: refused, not wrapped.
    EXPECT_EQ(Reports([] { EXPECT_EQ(DspAllocateFloats(uint64_t(1) << 31), nullptr); }),
              std::vector<std::string>{"DspAlgorithms:239"});
}

TEST(StridedComplexMagnitude, UnitAndStridedPathsAgree)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    float re[12] = {3, 0, -3, nan, 1, inf, 2, 5, 0.5f, 7, 8, 9};
    float im[12] = {4, 0, -4, 1, nan, 2, -2, 12, 0.25f, 1, 1, 1};
    const SplitComplex source{re, im};
    float unit[5];
    StridedComplexMagnitude(&source, 1, unit, 1, 5);
    for (int i = 0; i < 5; ++i) {
        // The same element through the strided path.
        const SplitComplex one{re + i, im + i};
        float single[1] = {-1.0f};
        StridedComplexMagnitude(&one, 2, single, 2, 1);
        if (std::isnan(unit[i]))
            EXPECT_TRUE(std::isnan(single[0]));
        else
            EXPECT_EQ(unit[i], single[0]);
    }
    EXPECT_EQ(unit[0], 5.0f);
    EXPECT_EQ(unit[1], 0.0f);
    EXPECT_EQ(unit[2], 5.0f);
    EXPECT_TRUE(std::isnan(unit[3]) && std::isnan(unit[4]));
    // Source stride 2, destination stride 3: elements 0, 2, 4, 6 to [0], [3], [6], [9].
    float out[10];
    std::fill(out, out + 10, -1.0f);
    StridedComplexMagnitude(&source, 2, out, 3, 4);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[3], 5.0f);
    EXPECT_TRUE(std::isnan(out[6]));
    EXPECT_EQ(out[9], std::sqrt(8.0f));
    for (int i : {1, 2, 4, 5, 7, 8})
        EXPECT_EQ(out[i], -1.0f);
    StridedComplexMagnitude(&source, 1, out, 1, 0);
    StridedComplexMagnitude(&source, 2, out, 3, -1);
    EXPECT_EQ(out[0], 5.0f);
    const SplitComplex infinite{re + 5, im + 5};
    StridedComplexMagnitude(&infinite, 1, out, 1, 1);
    EXPECT_EQ(out[0], inf);
}

} // namespace
