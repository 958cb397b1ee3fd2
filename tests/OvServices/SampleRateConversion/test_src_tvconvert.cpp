// The example converter's -r option: a 44.1 kHz WAVE file made by sox to
// 48 kHz and back, each result read by sox and fitted to the known tones.
#include "SrcTestSupport.h"

#include "ToolSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace srctest;

namespace {

const std::vector<Tone> kTones = {{997, 0.3, 0.4}, {5100, 0.2, 1.1}, {11000, 0.2, 2.2}};

std::string Tvconvert()
{
    return TVX_TVCONVERT_PATH;
}

std::vector<float> ReadMono(const std::string& path)
{
    std::vector<uint8_t> raw;
    EXPECT_TRUE(tvxtools::RunTool("sox -D -V1 '" + path + "' -t raw -e floating-point -b 32 -c 1 -", &raw));
    return AsFloats(raw);
}

void ExpectTones(const std::vector<float>& y, double rate)
{
    ASSERT_GT(y.size(), 4000u);
    std::vector<double> f;
    for (const Tone& t : kTones)
        f.push_back(t.frequency);
    const Fit fit = FitTones(y, rate, f, 1000, y.size() - 1000);
    for (size_t t = 0; t < kTones.size(); ++t)
        EXPECT_NEAR(Db(fit.amplitudes[t] / kTones[t].amplitude), 0.0, 0.02) << kTones[t].frequency;
    EXPECT_LT(fit.ResidualDb(), -80.0);
}

} // namespace

TEST(SrcTvconvert, ConvertsRatesBothWays)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    char dir[] = "/tmp/tvx_src_tvconvert_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base(dir);
    const std::vector<float> x = Tones(kTones, 44100, 44100);
    {
        std::ofstream f(base + "/in.raw", std::ios::binary);
        f.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * 4));
    }
    ASSERT_TRUE(tvxtools::RunTool("sox -D -V1 -t raw -r 44100 -c 1 -e floating-point -b 32 '" + base +
                                  "/in.raw' -b 16 '" + base + "/in.wav'"));
    ASSERT_TRUE(tvxtools::RunTool("'" + Tvconvert() + "' -r 48000 '" + base + "/in.wav' '" + base +
                                  "/up.wav' >/dev/null"));
    const std::vector<float> up = ReadMono(base + "/up.wav");
    EXPECT_NEAR(up.size(), 48000.0, 40);
    ExpectTones(up, 48000);
    ASSERT_TRUE(tvxtools::RunTool("'" + Tvconvert() + "' -r 44100 '" + base + "/up.wav' '" + base +
                                  "/back.wav' >/dev/null"));
    const std::vector<float> back = ReadMono(base + "/back.wav");
    EXPECT_NEAR(back.size(), 44100.0, 80);
    ExpectTones(back, 44100);

    // The usage text names the option's conversion.
    std::vector<uint8_t> usage;
    tvxtools::RunTool("'" + Tvconvert() + "' --help 2>&1", &usage);
    EXPECT_NE(std::string(usage.begin(), usage.end()).find("converts to that sample rate"), std::string::npos);
    std::system(("rm -rf '" + base + "'").c_str());
}

namespace {

// A float WAVE file of one tone made by sox.
std::string SoxTone(const std::string& dir, const char* name, double rate, double frequency)
{
    const std::string path = dir + "/" + name + ".wav";
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, "sox -D -V1 -n -r %.0f -c 1 -b 32 -e floating-point '%s' synth 1 sine %.3f vol 0.5",
                  rate, path.c_str(), frequency);
    EXPECT_TRUE(tvxtools::RunTool(cmd));
    return path;
}

// Level in dB of y (past its first and last 0.1 s) against a 0.5 sine's.
double LevelDb(const std::vector<float>& y, double rate)
{
    const size_t edge = static_cast<size_t>(rate * 0.1);
    if (y.size() < 4 * edge)
        return 999.0;
    double s = 0.0;
    for (size_t i = edge; i < y.size() - edge; ++i)
        s += double(y[i]) * y[i];
    return Db(std::sqrt(s / double(y.size() - 2 * edge)) / (0.5 / std::sqrt(2.0)));
}

} // namespace

TEST(SrcTvconvert, DefaultQualityKeepsWhatLiesPastTheBandDown)
{
    // With the converter's own default ('norm' q64) a 4.2 kHz tone came out
    // of 22.05 -> 8 kHz only 14.8 dB down.
    TVX_SKIP_UNLESS_TOOLS("sox");
    char dir[] = "/tmp/tvx_src_tvconvert_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base(dir);
    struct Case {
        double in, out, frequency;
        const char* quality; // nullptr: the default
        double most;         // dB, at most
        double least;        // dB, at least
    } cases[] = {
        {22050, 8000, 4200, nullptr, -100, -HUGE_VAL},        {96000, 44100, 23153, nullptr, -100, -HUGE_VAL},
        {48000, 44100, 23153, nullptr, -100, -HUGE_VAL},      {192000, 8000, 4200, nullptr, -100, -HUGE_VAL},
        {22050, 8000, 3600, nullptr, 0.1, -0.1},         {44100, 48000, 19845, nullptr, 0.1, -0.1},
        {22050, 8000, 4200, "norm:medium", 0.0, -30.0},  {22050, 8000, 4200, "bats:max", -100, -HUGE_VAL},
    };
    for (const Case& c : cases) {
        const std::string in = SoxTone(base, "tone", c.in, c.frequency), out = base + "/out.wav";
        std::string cmd = "'" + Tvconvert() + "' -q -d f32 -r " + std::to_string(int(c.out));
        if (c.quality != nullptr)
            cmd += std::string(" -Q ") + c.quality;
        ASSERT_TRUE(tvxtools::RunTool(cmd + " '" + in + "' '" + out + "'")) << cmd;
        const double level = LevelDb(ReadMono(out), c.out);
        EXPECT_LE(level, c.most) << c.in << " -> " << c.out << " at " << c.frequency;
        EXPECT_GE(level, c.least) << c.in << " -> " << c.out << " at " << c.frequency;
    }
    std::system(("rm -rf '" + base + "'").c_str());
}

TEST(SrcTvconvert, QualityNamesAndFractionalRates)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    char dir[] = "/tmp/tvx_src_tvconvert_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base(dir);
    const std::string in = SoxTone(base, "tone", 48000, 1000);
    auto run = [&](const std::string& options, const std::string& out) {
        return std::system(("'" + Tvconvert() + "' -q " + options + " '" + in + "' '" + base + "/" + out +
                            "' 2>/dev/null").c_str());
    };
    for (const char* q : {"line", "norm:min", "norm:low", "bats:high", "bats:0", "bats:127"})
        EXPECT_EQ(run(std::string("-r 44100 -Q ") + q, "ok.wav"), 0) << q;
    for (const char* q : {"fast", "bats:", "bats:128", "bats:-1", "norm:highest", "minp", ""})
        EXPECT_NE(run(std::string("-r 44100 -Q '") + q + "'", "refused.wav"), 0) << q;
    // An encoder that converts the rate itself has no rate stage to set:
    // the conversion goes on with its own filter.
    for (const char* options : {"-r 32000", "-r 32000 -Q bats:max"})
        EXPECT_EQ(run(options, "encoded.m4a"), 0) << options;
    // A fraction of a hertz: refused where the header holds whole hertz
    // (it was truncated silently), kept where it holds more.
    EXPECT_NE(run("-r 44100.5", "fraction.wav"), 0);
    EXPECT_NE(access((base + "/fraction.wav").c_str(), F_OK), 0) << "nothing is written";
    EXPECT_NE(access((base + "/refused.wav").c_str(), F_OK), 0) << "nothing is written";
    ASSERT_EQ(run("-r 44100.5", "fraction.aiff"), 0);
    EXPECT_EQ(tvxtools::Output("sox --i -r '" + base + "/fraction.aiff'"), "44100.5\n");
    std::system(("rm -rf '" + base + "'").c_str());
}
