// Fixtures of the iLBC tests: 8 kHz speech from espeak-ng, tones, the
// storage files ffmpeg reads, ffmpeg's decoding, and aligned SNRs.
#pragma once

#include "ToolSupport.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ilbctest {

// espeak-ng speech at 8000 Hz, 16-bit (empty when the tools are missing).
inline std::vector<int16_t> Speech(const tvxtools::ScratchDir& dir, const std::string& text)
{
    if (!tvxtools::HaveTool("espeak-ng") || !tvxtools::HaveTool("ffmpeg"))
        return {};
    const std::string wav = dir.Path() + "/speech.wav";
    if (!tvxtools::RunTool("espeak-ng -w '" + wav + "' '" + text + "' >/dev/null 2>&1"))
        return {};
    std::vector<uint8_t> raw;
    if (!tvxtools::RunTool("ffmpeg -v error -i '" + wav + "' -ar 8000 -ac 1 -f s16le - 2>/dev/null", &raw))
        return {};
    std::vector<int16_t> out(raw.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(raw[2 * i] | (raw[2 * i + 1] << 8));
    return out;
}

inline std::vector<int16_t> Tone(double hz, double amplitude, size_t count)
{
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * double(i) / 8000.0)));
    return out;
}

// Decodes packets (one per frame) with ffmpeg from an iLBC storage file.
inline std::vector<int16_t> FFmpegDecode(const tvxtools::ScratchDir& dir, const std::vector<uint8_t>& packets,
                                         unsigned mode)
{
    const std::string path = dir.Path() + "/stream.lbc";
    std::string header = mode == 20 ? "#!iLBC20\n" : "#!iLBC30\n";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(header.data(), 1, header.size(), f);
        std::fwrite(packets.data(), 1, packets.size(), f);
        std::fclose(f);
    }
    std::vector<uint8_t> raw;
    tvxtools::RunTool("ffmpeg -v error -f ilbc -i '" + path + "' -f s16le - 2>/dev/null", &raw);
    std::vector<int16_t> out(raw.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(raw[2 * i] | (raw[2 * i + 1] << 8));
    return out;
}

// SNR in dB of test against reference with test delayed by delay samples,
// over the reference samples [from, to).
inline double Snr(const std::vector<double>& ref, const std::vector<double>& test, int delay, size_t from, size_t to)
{
    double s = 0, n = 0;
    for (size_t i = from; i < to; ++i) {
        const long j = long(i) + delay;
        if (j < 0 || size_t(j) >= test.size())
            continue;
        s += ref[i] * ref[i];
        n += (ref[i] - test[size_t(j)]) * (ref[i] - test[size_t(j)]);
    }
    return n == 0 ? 200.0 : 10 * std::log10(s / n);
}

template <typename A, typename B>
double BestSnr(const std::vector<A>& ref, const std::vector<B>& test, int maxDelay, int* outDelay = nullptr)
{
    std::vector<double> r(ref.begin(), ref.end()), t(test.begin(), test.end());
    const size_t to = std::min(r.size(), t.size()) > size_t(maxDelay) ? std::min(r.size(), t.size()) - maxDelay : 0;
    double best = -1e9;
    int bestDelay = 0;
    for (int d = 0; d <= maxDelay; ++d) {
        const double v = Snr(r, t, d, 0, to);
        if (v > best) {
            best = v;
            bestDelay = d;
        }
    }
    if (outDelay)
        *outDelay = bestDelay;
    return best;
}

template <typename A, typename B>
double SnrAt(const std::vector<A>& ref, const std::vector<B>& test, int delay, size_t from = 0)
{
    std::vector<double> r(ref.begin(), ref.end()), t(test.begin(), test.end());
    const size_t to = std::min(r.size(), t.size()) > size_t(delay) ? std::min(r.size(), t.size()) - delay : 0;
    return Snr(r, t, delay, from, to);
}

} // namespace ilbctest
