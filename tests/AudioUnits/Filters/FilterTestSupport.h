// Driving the filter units in the tests: opening them through the registry,
// rendering channel vectors through them in slices, and the independent
// references (sox's biquad effects, scipy through dsp_reference.py).
#pragma once

#include "DspTestSupport.h"
#include "EffectUnitHolder.h"
#include "TimePitchHarness.h"
#include "ToolSupport.h"

#include <Tonivex/AudioComponent.h>

#include <string>
#include <vector>

namespace filtertest {

using tptest::Channels;

constexpr OSType kGraphicEQ = TVX_FOURCC('g', 'r', 'e', 'q');
constexpr OSType kHighShelf = TVX_FOURCC('h', 's', 'h', 'f');
constexpr OSType kLowShelf = TVX_FOURCC('l', 's', 'h', 'f');

using effecttest::Input;
using effecttest::Unit;

// Formats, input callback and Initialize; then the input rendered through
// the unit in slices.
inline Channels RenderThrough(AudioUnit unit, tptest::SequentialSource& source, Float64 rate, UInt32 slice,
                              bool configure = true)
{
    const UInt32 channels = UInt32(source.channels.size());
    if (configure) {
        EXPECT_EQ(tptest::Attach(unit, source), 0);
        EXPECT_EQ(tptest::Configure(unit, rate, channels), 0);
    }
    OSStatus status = -1;
    Channels out = tptest::RenderFrames(unit, channels, source.channels[0].size(), slice, 0.0, &status);
    EXPECT_EQ(status, 0);
    return out;
}

// A mono signal through a sox effect chain at a rate, as 32-bit float.
inline std::vector<float> Sox(const std::vector<float>& x, Float64 rate, const std::string& effect)
{
    tvxtools::ScratchDir dir("tvx_filters");
    const std::string in = dir.Path() + "/in.f32", out = dir.Path() + "/out.f32";
    tptest::WriteRaw(in, x);
    const std::string raw = " -t raw -e floating-point -b 32 ";
    const std::string cmd = "sox -D" + raw + "-r " + std::to_string(int(rate)) + " -c 1 " + in + raw + out + " " +
                            effect + " 2>/dev/null";
    EXPECT_TRUE(tvxtools::RunTool(cmd)) << cmd;
    const std::vector<uint8_t> bytes = tvxtools::ReadFile(out);
    std::vector<float> y(bytes.size() / 4);
    if (!y.empty())
        std::memcpy(y.data(), bytes.data(), y.size() * 4);
    return y;
}

#define TVX_REQUIRE_SOX() TVX_SKIP_UNLESS_TOOLS("sox")

// Sections (b0 b1 b2 1 a1 a2 rows) for scipy from five-double blocks.
inline std::vector<double> SosRows(const std::vector<double>& blocks)
{
    std::vector<double> rows;
    for (size_t i = 0; i + 5 <= blocks.size(); i += 5) {
        const double* c = &blocks[i];
        rows.insert(rows.end(), {c[2], c[3], c[4], 1.0, c[0], c[1]});
    }
    return rows;
}

inline double MaxAbsDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double worst = a.size() == b.size() ? 0.0 : 1e30;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::fabs(double(a[i]) - double(b[i])));
    return worst;
}

// The frequency-response property at the given frequencies (the rest of the
// 1024 points at 0 Hz).
inline std::vector<double> Response(AudioUnit unit, const std::vector<double>& frequencies, OSStatus* status = nullptr)
{
    std::vector<double> points(2048, 0.0);
    for (size_t i = 0; i < frequencies.size(); ++i)
        points[2 * i] = frequencies[i];
    UInt32 size = UInt32(points.size() * sizeof(double));
    const OSStatus s = AudioUnitGetProperty(unit, 52, kAudioUnitScope_Global, 0, points.data(), &size);
    if (status != nullptr)
        *status = s;
    std::vector<double> db;
    for (size_t i = 0; i < frequencies.size(); ++i)
        db.push_back(points[2 * i + 1]);
    return db;
}

} // namespace filtertest
