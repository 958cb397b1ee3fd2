// Shared helpers of the DSP algorithm class tests: captured assertion
// reports, the scipy reference runner, signals, and an allocation counter.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "AudioUnits/DspAlgorithms/DspAlgorithms.h"
#include "ToolSupport.h"

namespace dsptest {

// The reports an action printed, as "Class:number" entries in order.
template <typename F>
std::vector<std::string> Reports(F&& action)
{
    testing::internal::CaptureStdout();
    action();
    std::fflush(stdout);
    const std::string text = testing::internal::GetCapturedStdout();
    std::vector<std::string> reports;
    const std::string prefix = "DSP Sound assertion in ";
    size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at + prefix.size(), end - at - prefix.size());
        const size_t split = line.find(" at line ");
        reports.push_back(line.substr(0, split) + ":" + line.substr(split + 9));
        at = end;
    }
    return reports;
}

#define TVX_REQUIRE_SCIPY() TVX_SKIP_UNLESS_TOOLS("python3:numpy,scipy.signal")

// Runs dsp_reference.py COMMAND over the input; its output values.
inline std::vector<double> Scipy(const std::string& command, const std::vector<double>& input,
                                 const std::string& args = "")
{
    tvxtools::ScratchDir dir("tvx_dspalg");
    const std::string in = dir.Path() + "/in.f64", out = dir.Path() + "/out.f64";
    if (FILE* f = std::fopen(in.c_str(), "wb")) {
        if (!input.empty())
            std::fwrite(input.data(), sizeof(double), input.size(), f);
        std::fclose(f);
    }
    const std::string cmd = "/usr/bin/python3 " TVX_DSP_REFERENCE_SCRIPT " " + command + " " + in + " " + out + " " + args;
    EXPECT_TRUE(tvxtools::RunTool(cmd)) << cmd;
    const std::vector<uint8_t> bytes = tvxtools::ReadFile(out);
    std::vector<double> values(bytes.size() / sizeof(double));
    if (!values.empty())
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    return values;
}

inline std::vector<float> Noise(size_t n, uint32_t seed, float amplitude = 1.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

inline std::vector<float> Sine(size_t n, double frequency, double rate, double amplitude, double phase = 0.0)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = float(amplitude * std::sin(2.0 * M_PI * frequency * double(i) / rate + phase));
    return v;
}

inline std::vector<double> ToDouble(const std::vector<float>& v) { return std::vector<double>(v.begin(), v.end()); }

inline std::vector<double> Concat(std::vector<double> a, const std::vector<double>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Splits a length into blocks cycling through the given sizes.
inline std::vector<uint32_t> Split(uint32_t total, const std::vector<uint32_t>& sizes)
{
    std::vector<uint32_t> blocks;
    for (size_t i = 0; total > 0; ++i) {
        const uint32_t n = std::min(total, sizes[i % sizes.size()]);
        blocks.push_back(n);
        total -= n;
    }
    return blocks;
}

// Heap allocations made by this thread while counting (release builds
// without the address sanitizer count malloc itself; elsewhere only the
// counted allocator of the DSP classes is watched).
bool CountsMalloc();
void StartCounting();
uint64_t StopCounting();

} // namespace dsptest
