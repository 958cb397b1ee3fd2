// tvfx's filter options run end to end: sox makes the inputs and reads the
// outputs. A flat equaliser passes audio through; a low shelf lifts a low
// tone by its gain and leaves a high one; the late-night chain keeps the
// length and stays finite; malformed arguments are refused.
#include "TimePitchMeasure.h"
#include "ToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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

// The second half (past any filter's start-up).
std::vector<float> Tail(const std::vector<float>& v)
{
    return std::vector<float>(v.begin() + long(v.size() / 2), v.end());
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

// Each band of --eq, 10 and 31 bands alike, lifts or cuts a tone at its
// centre frequency by the gain set for it (the bands are peaking sections,
// whose gain at the centre is the band's gain exactly), with every other band
// flat; sox's peaking equaliser at the same centre and gain, on the same
// input, cross-checks the measure. The ten gains once all landed on the ten
// lowest of the 31 bands (20 to 160 Hz).
TEST(TvfxFilters, EqualiserBandsGainTonesAtTheirCentres)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    tvxtools::ScratchDir dir("tvx_tvfx_eq_bands");
    const std::string d = dir.Path(), tvfx = TVX_TVFX;
    struct Band {
        int count, index;
        const char* centre;
        double gain;
    };
    const Band bands[] = {
        {10, 0, "32", 12},    {10, 1, "64", -12},   {10, 2, "128", 6},   {10, 3, "256", -6},
        {10, 4, "512", 9},    {10, 5, "1024", -9},  {10, 6, "2048", 3},  {10, 7, "4096", -3},
        {10, 8, "8192", 12},  {10, 9, "16384", -12}, {31, 2, "31.5", 9},  {31, 17, "1000", -9},
        {31, 29, "16000", 6},
    };
    for (const Band& b : bands) {
        SCOPED_TRACE(std::to_string(b.count) + " bands, " + b.centre + " Hz");
        const std::string in = d + "/in.wav", out = d + "/out.wav";
        ASSERT_TRUE(tvxtools::RunTool("sox -n -r 48000 -c 1 -e floating-point -b 32 '" + in + "' synth 1 sine " +
                                      b.centre + " gain -20"));
        std::string gains;
        for (int i = 0; i < b.count; ++i)
            gains += (i ? "," : "") + (i == b.index ? std::to_string(b.gain) : std::string("0"));
        ASSERT_TRUE(tvxtools::RunTool(tvfx + " --eq " + gains + " '" + in + "' '" + out + "'"));
        ASSERT_TRUE(tvxtools::RunTool("sox '" + in + "' -t f32 '" + d + "/in.raw'"));
        ASSERT_TRUE(tvxtools::RunTool("sox '" + out + "' -t f32 '" + d + "/out.raw'"));
        ASSERT_TRUE(tvxtools::RunTool("sox '" + in + "' -t f32 '" + d + "/sox.raw' equalizer " + b.centre + " 1o " +
                                      std::to_string(b.gain)));
        // The powers of least-squares sine fits at the centre, exact for a
        // steady tone whatever the number of cycles.
        const double f = std::stod(b.centre) / 48000;
        const double input = tptest::FitPower(Tail(ReadFloats(d + "/in.raw")), f);
        const double ours = 10 * std::log10(tptest::FitPower(Tail(ReadFloats(d + "/out.raw")), f) / input);
        const double sox = 10 * std::log10(tptest::FitPower(Tail(ReadFloats(d + "/sox.raw")), f) / input);
        std::printf("%d bands, %s Hz: set %+.1f dB, tvfx %+.3f dB, sox %+.3f dB\n", b.count, b.centre, b.gain, ours,
                    sox);
        EXPECT_NEAR(ours, b.gain, 0.05);
        EXPECT_NEAR(ours, sox, 0.05);
    }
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
