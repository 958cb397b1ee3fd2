// tvfx's filter options run end to end: sox makes the inputs and reads the
// outputs. A flat equaliser passes audio through; a low shelf lifts a low
// tone by its gain and leaves a high one; the late-night chain keeps the
// length and stays finite; malformed arguments are refused.
#include "ToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#ifdef TVX_TVFX
namespace {

std::vector<float> ReadFloats(const std::string& path)
{
    const std::vector<uint8_t> bytes = tvxtools::ReadFile(path);
    std::vector<float> v(bytes.size() / 4);
    if (!v.empty())
        std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// RMS of the second half (past any filter's start-up).
double TailRms(const std::vector<float>& v)
{
    double sum = 0;
    for (size_t i = v.size() / 2; i < v.size(); ++i)
        sum += double(v[i]) * v[i];
    return std::sqrt(sum / double(v.size() - v.size() / 2));
}

} // namespace

TEST(TvfxFilters, EqualiserShelvesAndLateNight)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    tvxtools::ScratchDir dir("tvx_tvfx_filters");
    const std::string d = dir.Path(), tvfx = TVX_TVFX;
    auto path = [&](const char* name) { return "'" + d + "/" + name + "'"; };
    ASSERT_TRUE(tvxtools::RunTool("sox -n -r 48000 -c 1 -e floating-point -b 32 " + path("low.wav") +
                                  " synth 1 sine 60 gain -12"));
    ASSERT_TRUE(tvxtools::RunTool("sox -n -r 48000 -c 1 -e floating-point -b 32 " + path("high.wav") +
                                  " synth 1 sine 8000 gain -12"));
    ASSERT_TRUE(tvxtools::RunTool("sox -n -r 48000 -c 2 -e floating-point -b 32 " + path("mix.wav") +
                                  " synth 1 sine 300 sine 2000 gain -6"));

    const std::string flat10 = "0,0,0,0,0,0,0,0,0,0";
    ASSERT_TRUE(tvxtools::RunTool(tvfx + " --eq " + flat10 + " " + path("mix.wav") + " " + path("eq.wav")));
    ASSERT_TRUE(tvxtools::RunTool(tvfx + " --lowshelf 200 6 " + path("low.wav") + " " + path("low6.wav")));
    ASSERT_TRUE(tvxtools::RunTool(tvfx + " --lowshelf 200 6 " + path("high.wav") + " " + path("high6.wav")));
    ASSERT_TRUE(tvxtools::RunTool(tvfx + " --highshelf 2000 -6 " + path("high.wav") + " " + path("highcut.wav")));
    ASSERT_TRUE(tvxtools::RunTool(tvfx + " --latenight " + path("mix.wav") + " " + path("night.wav")));
    for (const char* name : {"low", "high", "mix", "eq", "low6", "high6", "highcut", "night"})
        ASSERT_TRUE(tvxtools::RunTool("sox '" + d + "/" + name + ".wav' -t f32 '" + d + "/" + name + ".raw'"));

    const std::vector<float> mix = ReadFloats(d + "/mix.raw"), eq = ReadFloats(d + "/eq.raw");
    ASSERT_EQ(eq.size(), mix.size());
    for (size_t i = 0; i < mix.size(); ++i)
        ASSERT_NEAR(eq[i], mix[i], 1e-4f) << i;

    const double low = TailRms(ReadFloats(d + "/low.raw")), high = TailRms(ReadFloats(d + "/high.raw"));
    EXPECT_NEAR(20 * std::log10(TailRms(ReadFloats(d + "/low6.raw")) / low), 6.0, 0.3);
    EXPECT_NEAR(20 * std::log10(TailRms(ReadFloats(d + "/high6.raw")) / high), 0.0, 0.3);
    EXPECT_NEAR(20 * std::log10(TailRms(ReadFloats(d + "/highcut.raw")) / high), -6.0, 0.3);

    const std::vector<float> night = ReadFloats(d + "/night.raw");
    ASSERT_EQ(night.size(), mix.size());
    for (float v : night)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(TailRms(night), 0.0);

    // 9 gains, a word for a gain, a missing shelf gain: usage errors.
    EXPECT_FALSE(tvxtools::RunTool(tvfx + " --eq 0,0,0,0,0,0,0,0,0 " + path("mix.wav") + " " + path("x.wav")));
    EXPECT_FALSE(tvxtools::RunTool(tvfx + " --eq 0,0,0,0,0,a,0,0,0,0 " + path("mix.wav") + " " + path("x.wav")));
    EXPECT_FALSE(tvxtools::RunTool(tvfx + " --lowshelf 200 " + path("mix.wav") + " " + path("x.wav")));
}

// Gains past their ranges play at the range's end: a low shelf of 1000 dB
// writes what one of 40 dB writes, and an equaliser band of 100 dB what one
// of 20 dB writes, all finite.
TEST(TvfxFilters, GainsPastTheirRangesPlayAtTheEnd)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    tvxtools::ScratchDir dir("tvx_tvfx_gains");
    const std::string d = dir.Path(), tvfx = TVX_TVFX;
    auto path = [&](const char* name) { return "'" + d + "/" + name + "'"; };
    ASSERT_TRUE(tvxtools::RunTool("sox -n -r 48000 -c 1 -e floating-point -b 32 " + path("in.wav") +
                                  " synth 0.5 sine 60 gain -60"));
    const std::string eq100 = "0,0,0,0,0,0,100,0,0,0", eq20 = "0,0,0,0,0,0,20,0,0,0";
    ASSERT_TRUE(tvxtools::RunTool(tvfx + " --lowshelf 80 1000 " + path("in.wav") + " " + path("a.wav")));
    ASSERT_TRUE(tvxtools::RunTool(tvfx + " --lowshelf 80 40 " + path("in.wav") + " " + path("b.wav")));
    ASSERT_TRUE(tvxtools::RunTool(tvfx + " --eq " + eq100 + " " + path("in.wav") + " " + path("c.wav")));
    ASSERT_TRUE(tvxtools::RunTool(tvfx + " --eq " + eq20 + " " + path("in.wav") + " " + path("d.wav")));
    for (const char* name : {"a", "b", "c", "d"})
        ASSERT_TRUE(tvxtools::RunTool("sox '" + d + "/" + name + ".wav' -t f32 '" + d + "/" + name + ".raw'"));
    for (const auto& pair : {std::make_pair("a", "b"), std::make_pair("c", "d")}) {
        const std::vector<float> past = ReadFloats(d + "/" + pair.first + ".raw");
        const std::vector<float> end = ReadFloats(d + "/" + pair.second + ".raw");
        ASSERT_EQ(end.size(), past.size());
        ASSERT_FALSE(past.empty());
        for (size_t i = 0; i < past.size(); ++i) {
            ASSERT_TRUE(std::isfinite(past[i])) << pair.first << " " << i;
            ASSERT_EQ(end[i], past[i]) << pair.first << " " << i;
        }
    }
}
#endif
