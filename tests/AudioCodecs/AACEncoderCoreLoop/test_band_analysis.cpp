// The element tools' band analysis: per-band perceptual entropies of a
// channel's coded lines, in both kernel forms and at every quality, against a
// plain double-precision reference (for each line above the allowed noise per
// line, half the log2 of its energy ratio plus one bit).
#include "CoreTestSupport.h"

#include "AudioCodecs/AACEncoderFront/FrontTestSupport.h"

#include <algorithm>

namespace {

using namespace aaccore_test;

double ReferenceEntropy(const float* x, uint32_t width, double noise)
{
    double pe = 0.0;
    for (uint32_t k = 0; k < width; ++k) {
        const double e = double(x[k]) * double(x[k]) * double(width) / noise;
        if (e > 1.0)
            pe += 0.5 * std::log2(std::min(e, 1e9)) + 1.0;
    }
    return pe;
}

struct Layout {
    const char* name;
    std::vector<uint32_t> widths; // bands one after the other from line 0
    int32_t lineCount;
};

TEST(CoreBandAnalysis, EntropiesMatchAPlainReference)
{
    // Bands of a long window, and a layout cut short by the line count.
    const Layout layouts[] = {
        {"long", {4, 4, 8, 8, 12, 16, 16, 20, 24, 28, 32, 32}, 1024},
        {"cut", {16, 16, 32, 32}, 72},
    };
    std::mt19937 rng(54);
    std::uniform_real_distribution<float> ratio(-1.3f, 0.9f); // log10 of a line's energy over the noise per line
    for (const Layout& layout : layouts)
        for (int32_t quality : {32, 64, 96})
            for (bool perLine : {false, true})
                for (bool plain : {false, true}) {
                    SCOPED_TRACE(std::string(layout.name) + " quality " + std::to_string(quality) +
                                 (perLine ? " per line" : "") + (plain ? " plain" : " vector"));
                    aacfront_test::KernelForm level(plain);
                    const int32_t bands = int32_t(layout.widths.size());
                    std::vector<uint32_t> start(static_cast<size_t>(bands)), width(layout.widths);
                    std::vector<float> noise(static_cast<size_t>(bands));
                    std::vector<float> lines(1024, 0.0f);
                    uint32_t at = 0;
                    for (int32_t i = 0; i < bands; ++i) {
                        start[size_t(i)] = at;
                        // Allowed noise above the floor.
                        noise[size_t(i)] = std::pow(10.0f, 1.0f + 2.0f * ratio(rng)) * float(width[size_t(i)]);
                        // Energies around the noise per line as the entropy sees it (the
                        // product of a band's ratios stays within single precision).
                        const float w = float(width[size_t(i)]);
                        const float perLineNoise = (perLine ? noise[size_t(i)] / w : noise[size_t(i)]) / w;
                        for (uint32_t k = 0; k < width[size_t(i)]; ++k) {
                            const float e = std::pow(10.0f, ratio(rng)) * perLineNoise;
                            lines[at + k] = std::sqrt(e) * (rng() % 2 ? 1.0f : -1.0f);
                        }
                        at += width[size_t(i)];
                    }
                    std::vector<float> pe(static_cast<size_t>(bands), -1.0f);
                    ASSERT_EQ(Message(AnalyseBands(lines.data(), start.data(), width.data(), noise.data(), bands,
                                                   layout.lineCount, 1e-3f, perLine, quality, pe.data())),
                              "");
                    for (int32_t i = 0; i < bands; ++i) {
                        const uint32_t s = std::min<uint32_t>(start[size_t(i)], uint32_t(layout.lineCount));
                        const uint32_t w = std::min<uint32_t>(width[size_t(i)], uint32_t(layout.lineCount) - s);
                        if (w == 0) {
                            EXPECT_EQ(pe[size_t(i)], 0.0f) << i;
                            continue;
                        }
                        const double n = perLine ? double(noise[size_t(i)]) / double(w) : double(noise[size_t(i)]);
                        const double ref = ReferenceEntropy(lines.data() + s, w, n);
                        // The fast decibels resolve a product to 0.034 dB.
                        EXPECT_NEAR(pe[size_t(i)], ref, 0.02 + 1e-4 * ref) << i;
                    }
                }
}

TEST(CoreBandAnalysis, SilentBandsAndTheNoiseFloor)
{
    const std::vector<float> lines(64, 0.0f);
    std::vector<float> loud(64, 0.0f);
    loud[3] = 2.0f; // energy 4 over a per-line noise of 1: 0.5 x log2 4 + 1 = 2
    const uint32_t start[3] = {0, 16, 64}, width[3] = {16, 48, 16};
    // Allowed noise 0 is measured against the floor, not refused; the third
    // band lies past the lines and stays empty.
    const float noise[3] = {16.0f, 0.0f, 5.0f};
    for (int32_t quality : {32, 64, 96}) {
        float pe[3] = {-1, -1, -1};
        ASSERT_EQ(Message(AnalyseBands(loud.data(), start, width, noise, 3, 64, 1e-3f, false, quality, pe)), "");
        EXPECT_NEAR(pe[0], 2.0f, 0.01f);
        EXPECT_NEAR(pe[1], 0.0f, 0.01f); // no line above the floor
        EXPECT_EQ(pe[2], 0.0f);
        ASSERT_EQ(Message(AnalyseBands(lines.data(), start, width, noise, 3, 64, 1e-3f, true, quality, pe)), "");
        EXPECT_NEAR(pe[0], 0.0f, 0.01f);
    }
}

} // namespace
