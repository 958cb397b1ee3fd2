// Level and pitch of a steady tone after a time-pitch unit, measured
// without a tool: the RMS ratio to the input and the frequency from a
// least-squares sine fit refined around the spectrum's peak.
#pragma once

#include "TimePitchHarness.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tptest {

struct ToneReading {
    double levelDb;   // output RMS against the input's
    double frequency; // Hz
};

// Power of a sine at frequency f (cycles per sample) fitted to v.
inline double FitPower(const std::vector<float>& v, double f)
{
    double sc = 0.0, ss = 0.0, cc = 0.0, xs = 0.0, xc = 0.0;
    for (size_t i = 0; i < v.size(); ++i) {
        const double p = 2.0 * M_PI * f * double(i);
        const double s = std::sin(p), c = std::cos(p);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += v[i] * s;
        xc += v[i] * c;
    }
    const double det = ss * cc - sc * sc;
    if (!(det > 0.0))
        return 0.0;
    const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
    return a * xs + b * xc;
}

// The frequency (Hz) whose sine explains most of v, searched near guess.
inline double ToneFrequency(const std::vector<float>& v, double rate, double guess)
{
    double lo = guess * 0.9 / rate, hi = guess * 1.1 / rate;
    double best = guess / rate, bestPower = -1.0;
    for (int pass = 0; pass < 4; ++pass) {
        const int steps = 40;
        for (int i = 0; i <= steps; ++i) {
            const double f = lo + (hi - lo) * i / steps;
            const double p = FitPower(v, f);
            if (p > bestPower) {
                bestPower = p;
                best = f;
            }
        }
        const double span = (hi - lo) / steps;
        lo = best - span;
        hi = best + span;
    }
    return best * rate;
}

inline double RmsOf(const std::vector<float>& v, size_t from, size_t to)
{
    double s = 0.0;
    to = std::min(to, v.size());
    for (size_t i = from; i < to; ++i)
        s += double(v[i]) * v[i];
    return to > from ? std::sqrt(s / double(to - from)) : 0.0;
}

} // namespace tptest
