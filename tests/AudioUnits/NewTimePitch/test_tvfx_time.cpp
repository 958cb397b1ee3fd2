// tvfx's --rate, --pitch and --varispeed beside sox's tempo, pitch and
// speed effects and soundstretch on the same file: length and tone.
#include "TimePitchMeasure.h"
#include "ToolSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace tptest;

#ifdef TVX_TVFX
namespace {

// The first channel of a file, as floats at 48 kHz (sox reads it).
std::vector<float> ReadFirst(const std::string& dir, const std::string& path)
{
    const std::string raw = dir + "/first.raw";
    if (std::system(("sox '" + path + "' -r 48000 -c 1 -b 32 -e float -t raw '" + raw + "' remix 1 2>/dev/null")
                        .c_str()) != 0)
        return {};
    return ReadRaw(raw);
}

} // namespace

TEST(TvfxTime, RatePitchAndVarispeedBesideSoxAndSoundstretch)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    tvxtools::ScratchDir dir("tvx_tvfx_time");
    const std::string in = dir.Path() + "/in.wav";
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 16 '" + in + "' synth 3 sine 440 vol 0.5").c_str()), 0);
    struct Case {
        const char* ours;       // tvfx option and value
        const char* sox;        // the sox effect doing the same
        const char* stretch;    // soundstretch's options
        double seconds, frequency;
    } cases[] = {
        {"--rate 1.5", "tempo 1.5", "-tempo=50", 2.0, 440.0},
        {"--rate 0.75", "tempo 0.75", "-tempo=-25", 4.0, 440.0},
        {"--pitch 700", "pitch 700", "-pitch=7", 3.0, 440.0 * 1.4983070768766815},
        {"--pitch -1200", "pitch -1200", "-pitch=-12", 3.0, 220.0},
        {"--varispeed 1.25", "speed 1.25", "-rate=25", 2.4, 550.0},
        {"--varispeed 0.5", "speed 0.5", "-rate=-50", 6.0, 220.0},
    };
    for (const Case& c : cases) {
        const std::string out = dir.Path() + "/ours.wav", soxOut = dir.Path() + "/sox.wav";
        ASSERT_EQ(std::system((std::string(TVX_TVFX) + " " + c.ours + " '" + in + "' '" + out + "'").c_str()), 0)
            << c.ours;
        ASSERT_EQ(std::system(("sox '" + in + "' '" + soxOut + "' " + c.sox + " 2>/dev/null").c_str()), 0) << c.sox;
        const std::vector<float> mine = ReadFirst(dir.Path(), out), theirs = ReadFirst(dir.Path(), soxOut);
        ASSERT_GT(mine.size(), 48000u) << c.ours;
        // Lengths: the input's divided by the rate, as sox makes it.
        EXPECT_NEAR(double(mine.size()) / 48000.0, c.seconds, 0.002) << c.ours;
        EXPECT_NEAR(double(mine.size()), double(theirs.size()), 48.0 + 0.002 * theirs.size()) << c.ours << " vs sox";
        // The tone, over the middle, where the peers agree with it.
        auto middle = [](const std::vector<float>& v) {
            return std::vector<float>(v.begin() + v.size() / 4, v.begin() + 3 * v.size() / 4);
        };
        const double f = ToneFrequency(middle(mine), 48000, c.frequency);
        const double g = ToneFrequency(middle(theirs), 48000, c.frequency);
        EXPECT_NEAR(f / c.frequency, 1.0, 0.002) << c.ours;
        EXPECT_NEAR(f / g, 1.0, 0.003) << c.ours << " vs sox";
        if (tvxtools::HaveTool("soundstretch")) {
            const std::string st = dir.Path() + "/st.wav";
            if (std::system(("soundstretch '" + in + "' '" + st + "' " + c.stretch + " >/dev/null 2>&1").c_str()) == 0) {
                const std::vector<float> touch = ReadFirst(dir.Path(), st);
                EXPECT_NEAR(double(mine.size()), double(touch.size()), 0.01 * touch.size()) << c.ours << " vs soundstretch";
                EXPECT_NEAR(f / ToneFrequency(middle(touch), 48000, c.frequency), 1.0, 0.003)
                    << c.ours << " vs soundstretch";
            }
        }
    }
    // Values out of range are refused before anything is written.
    for (const char* bad : {"--rate 0", "--rate 40", "--pitch 3000", "--varispeed 5", "--varispeed x"}) {
        const std::string out = dir.Path() + "/bad.wav";
        EXPECT_NE(std::system((std::string(TVX_TVFX) + " " + bad + " '" + in + "' '" + out + "' 2>/dev/null").c_str()),
                  0)
            << bad;
        EXPECT_FALSE(std::ifstream(out).good()) << bad;
    }
}
#endif
