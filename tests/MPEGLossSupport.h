// Comparing a decode of an MPEG audio stream that lost a frame with another
// decoder's decode of the same stream: where both agree sample for sample,
// and how loud a stretch around the loss is.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace tvxtest {

// The RMS of samples [from, to), clipped to the samples there are.
inline double Level(const std::vector<float>& s, long from, long to)
{
    from = std::max(0L, from);
    to = std::min(to, long(s.size()));
    double sum = 0;
    for (long i = from; i < to; ++i)
        sum += double(s[size_t(i)]) * s[size_t(i)];
    return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

// The lag (in samples, a whole number of frames, at most limit either way,
// the smallest first) at which `ref` holds `ours` within 2^-14 from sample
// `at` on for `span` samples.
inline bool FindLag(const std::vector<float>& ours, const std::vector<float>& ref, long at, long span, long channels,
                    long limit, long& lag)
{
    if (at < 0 || at + span > long(ours.size()))
        return false;
    for (long d = 0; d <= limit; d += channels) {
        for (long candidate : {d, -d}) {
            if (at + candidate < 0 || at + candidate + span > long(ref.size()))
                continue;
            long i = 0;
            while (i < span && std::fabs(double(ours[size_t(at + i)]) - ref[size_t(at + candidate + i)]) <=
                                   std::ldexp(1.0, -14))
                ++i;
            if (i == span) {
                lag = candidate;
                return true;
            }
        }
    }
    return false;
}

// The largest difference between ours and ref (lagging ours by lag) over
// ours' samples [from, to), clipped to what both hold.
inline double WorstDifference(const std::vector<float>& ours, const std::vector<float>& ref, long lag, long from,
                              long to)
{
    double worst = 0;
    for (long i = std::max({0L, from, -lag}); i < to && i < long(ours.size()) && i + lag < long(ref.size()); ++i)
        worst = std::max(worst, std::fabs(double(ours[size_t(i)]) - ref[size_t(i + lag)]));
    return worst;
}

// Over ours' samples [from, to) around a lost frame, in granules of 576
// frames: none louder, beyond a small margin, than any of the references
// there (each a decode and the lag at which it follows ours). Main data
// taken from the frames before the loss decodes as garbage well above them.
struct LaggedDecode {
    const std::vector<float>* samples;
    long lag;
};

inline void ExpectNoLouderThan(const std::vector<float>& ours, std::initializer_list<LaggedDecode> references,
                               long channels, long from, long to)
{
    const long window = 576 * channels;
    for (long w = std::max(0L, from); w < to && w < long(ours.size()); w += window) {
        double allowed = 0;
        for (const LaggedDecode& r : references)
            allowed = std::max(allowed, Level(*r.samples, w + r.lag, w + r.lag + window));
        EXPECT_LE(Level(ours, w, w + window), allowed * 1.1 + 1e-3) << "louder at frame " << w / channels;
    }
}

} // namespace tvxtest
