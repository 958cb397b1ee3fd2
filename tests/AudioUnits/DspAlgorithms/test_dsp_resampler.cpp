// The integer-factor resampler against scipy's upfirdn, the paired
// down/up chain, frame counts and refusals.
#include "DspTestSupport.h"

#include "AudioUnits/DspAlgorithms/DspLibSamplerateConverter.h"

namespace {

using dsptest::Reports;

// Two channels (x and -x) through the converter in blocks; channel 0's output stream.
std::vector<float> RunConverter(DspLibSamplerateConverter& src, const std::vector<float>& x, const std::vector<uint32_t>& sizes,
                       bool interleaved)
{
    std::vector<float> result;
    uint32_t at = 0;
    for (uint32_t block : dsptest::Split(uint32_t(x.size()), sizes)) {
        const uint32_t room = src.GetOutputFrameCount(block) + 1;
        std::vector<float> a(x.begin() + at, x.begin() + at + block), b(block), ya(room, -7.0f), yb(room, -7.0f);
        std::vector<float> frames(2 * size_t(block)), yframes(2 * size_t(room), -7.0f);
        for (uint32_t i = 0; i < block; ++i) {
            b[i] = -a[i];
            frames[2 * i] = a[i];
            frames[2 * i + 1] = b[i];
        }
        uint32_t produced;
        if (interleaved) {
            produced = src.ProcessInterleaved(frames.data(), yframes.data(), block);
            for (uint32_t i = 0; i < produced; ++i) {
                ya[i] = yframes[2 * i];
                yb[i] = yframes[2 * i + 1];
            }
        } else {
            float* in[2] = {a.data(), b.data()};
            float* out[2] = {ya.data(), yb.data()};
            produced = src.ProcessNonInterleaved(in, out, block);
        }
        EXPECT_LE(produced, room);
        for (uint32_t i = 0; i < produced; ++i)
            EXPECT_EQ(yb[i], -ya[i]);
        EXPECT_EQ(ya[produced], -7.0f); // nothing past the reported count
        result.insert(result.end(), ya.begin(), ya.begin() + produced);
        at += block;
    }
    return result;
}

TEST(DspLibSamplerateConverter, EqualsUpfirdnDownAndUpAcrossBlocks)
{
    TVX_REQUIRE_SCIPY();
    const std::vector<float> x = dsptest::Noise(2000, 31);
    struct Case {
        uint32_t direction, factor, taps;
    };
    for (const Case& c : {Case{0, 4, 31}, Case{0, 4, 0}, Case{0, 10, 0}, Case{0, 3, 17}, Case{1, 4, 4}, Case{1, 4, 31},
                          Case{1, 10, 10}, Case{1, 3, 0}, Case{0, 1, 0}}) {
        const std::vector<float> h = dsptest::Noise(c.taps, 40 + c.taps, 0.3f);
        const std::string args = c.direction == 1 ? std::to_string(c.factor) + " 1 " : "1 " + std::to_string(c.factor) + " ";
        const auto ref = dsptest::Scipy("upfirdn", dsptest::Concat(dsptest::ToDouble(h), dsptest::ToDouble(x)),
                                        args + std::to_string(c.taps));
        for (bool interleaved : {false, true}) {
            for (const std::vector<uint32_t>& sizes : std::vector<std::vector<uint32_t>>{{512}, {10, 3, 97}, {1}}) {
                DspLibSamplerateConverter src(c.direction, 2);
                src.Configure(c.taps ? h.data() : nullptr, c.taps, c.factor, 512);
                ASSERT_TRUE(src.IsInitialized());
                const std::vector<float> y = RunConverter(src, x, sizes, interleaved);
                const size_t expected = c.direction == 1 ? x.size() * c.factor : (x.size() + c.factor - 1) / c.factor;
                ASSERT_EQ(y.size(), expected);
                // upfirdn ends up-sampled output at the last input sample.
                const size_t compared = std::min(expected, ref.size());
                ASSERT_GE(compared, expected - c.factor);
                for (size_t i = compared; i < expected; ++i)
                    EXPECT_EQ(y[i], 0.0f);
                double worst = 0.0;
                for (size_t i = 0; i < compared; ++i)
                    worst = std::max(worst, std::fabs(double(y[i]) - ref[i]));
                EXPECT_LE(worst, 2e-6 * (1.0 + c.taps)) << c.direction << " x" << c.factor << " taps " << c.taps
                                                         << " block " << sizes[0] << " interleaved " << interleaved;
            }
        }
    }
}

TEST(DspLibSamplerateConverter, APairReturnsTheBlockLengthItWasGiven)
{
    DspLibSamplerateConverter down(0u, 1);
    down.Configure(nullptr, 0, 10, 512);
    DspLibSamplerateConverter up(&down, 0);
    const float ones[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    up.Configure(ones, 10, 10, 512 / 10 + 1);
    EXPECT_EQ(up.GetPhaseTaps(), 4u);
    const std::vector<float> x = dsptest::Noise(4 * 512, 9);
    std::vector<float> lowAll;
    for (int block = 0; block < 4; ++block) {
        std::vector<float> in(x.begin() + block * 512, x.begin() + (block + 1) * 512), low(60), y(512 + 8, -7.0f);
        float* i[1] = {in.data()};
        float* l[1] = {low.data()};
        float* o[1] = {y.data()};
        const uint32_t r = down.ProcessNonInterleaved(i, l, 512);
        lowAll.insert(lowAll.end(), low.begin(), low.begin() + r);
        ASSERT_EQ(up.ProcessNonInterleaved(l, o, r), 512u);
        for (uint32_t m = 0; m < 512; ++m)
            ASSERT_EQ(y[m], lowAll[(block * 512 + m) / 10]) << block << " " << m;
    }
    EXPECT_EQ(down.GetOutputFrameCount(512), 52u);
}

TEST(DspLibSamplerateConverter, CountsPhasesAndRefusals)
{
    DspLibSamplerateConverter up(1u, 1), down(0u, 1);
    up.Configure(nullptr, 0, 4, 512);
    down.Configure(nullptr, 0, 4, 512);
    EXPECT_EQ(up.GetOutputFrameCount(512), 2048u);
    EXPECT_EQ(down.GetOutputFrameCount(512), 129u);
    // Down by 4, blocks of 10: in[0], in[4], in[8]; then in[2], in[6].
    std::vector<float> x = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, y(4, -1.0f);
    float* in[1] = {x.data()};
    float* out[1] = {y.data()};
    EXPECT_EQ(down.ProcessNonInterleaved(in, out, 10), 3u);
    EXPECT_EQ(y, (std::vector<float>{0, 4, 8, -1}));
    EXPECT_EQ(down.ProcessNonInterleaved(in, out, 10), 2u);
    EXPECT_EQ(y[0], 2.0f);
    EXPECT_EQ(y[1], 6.0f);
    // A factor or size of 0 keeps the configuration.
    EXPECT_EQ(Reports([&] { down.Configure(nullptr, 0, 0, 512); }),
              std::vector<std::string>{"DspLibSamplerateConverter:122"});
    EXPECT_EQ(Reports([&] { down.Configure(nullptr, 0, 2, 0); }),
              std::vector<std::string>{"DspLibSamplerateConverter:123"});
    EXPECT_EQ(down.GetFactor(), 4u);
    // Blocks longer than the configured size: refused in both directions.
    const float taps[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    DspLibSamplerateConverter filtered(0u, 1);
    filtered.Configure(taps, 8, 2, 16);
    DspLibSamplerateConverter partner(&filtered, 0);
    partner.Configure(taps, 2, 2, 9);
    std::vector<float> big(64, 1.0f), low(64, -1.0f);
    float* b[1] = {big.data()};
    float* l[1] = {low.data()};
    EXPECT_EQ(Reports([&] { EXPECT_EQ(filtered.ProcessNonInterleaved(b, l, 17), 0u); }),
              std::vector<std::string>{"DspLibSamplerateConverter:211"});
    EXPECT_EQ(low, std::vector<float>(64, -1.0f));
    EXPECT_EQ(filtered.GetLastInputFrames(), 0u); // the partner produces nothing after it
    EXPECT_EQ(partner.ProcessNonInterleaved(l, b, 0), 0u);
    EXPECT_EQ(Reports([&] { filtered.ProcessInterleaved(big.data(), low.data(), 17); }),
              std::vector<std::string>{"DspLibSamplerateConverter:372"});
    EXPECT_EQ(Reports([&] { up.ProcessNonInterleaved(b, l, 513); }),
              std::vector<std::string>{"DspLibSamplerateConverter:224"});
    EXPECT_EQ(Reports([] { DspLibSamplerateConverter none(nullptr, 1); }),
              std::vector<std::string>{"DspLibSamplerateConverter:27"});
}

} // namespace
