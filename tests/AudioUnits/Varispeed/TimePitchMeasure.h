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
    // The sine and cosine by rotation, renewed every 4096 samples.
    const double dc = std::cos(2.0 * M_PI * f), ds = std::sin(2.0 * M_PI * f);
    double c = 1.0, s = 0.0;
    for (size_t i = 0; i < v.size(); ++i) {
        if ((i & 4095) == 0) {
            c = std::cos(2.0 * M_PI * f * double(i));
            s = std::sin(2.0 * M_PI * f * double(i));
        }
        ss += s * s;
        cc += c * c;
        sc += s * c;
        xs += v[i] * s;
        xc += v[i] * c;
        const double c2 = c * dc - s * ds;
        s = s * dc + c * ds;
        c = c2;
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

// THD+N in dB of a steady tone: what a least-squares sine at frequency
// (cycles per sample) and a constant leave of v, against that sine.
inline double ThdN(const std::vector<float>& v, double f)
{
    const size_t n = v.size();
    if (n == 0)
        return 0.0;
    // Normal equations of sine, cosine and constant, in long double.
    long double m[3][4] = {};
    for (size_t i = 0; i < n; ++i) {
        const double p = 2.0 * M_PI * f * double(i);
        const long double r[3] = {std::sin(p), std::cos(p), 1.0L};
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k)
                m[j][k] += r[j] * r[k];
            m[j][3] += r[j] * v[i];
        }
    }
    for (int j = 0; j < 3; ++j) {
        int pivot = j;
        for (int k = j + 1; k < 3; ++k)
            if (std::fabs(double(m[k][j])) > std::fabs(double(m[pivot][j])))
                pivot = k;
        for (int k = 0; k < 4; ++k)
            std::swap(m[j][k], m[pivot][k]);
        if (m[j][j] == 0.0L)
            return 0.0;
        for (int k = 0; k < 3; ++k) {
            if (k == j)
                continue;
            const long double q = m[k][j] / m[j][j];
            for (int c = 0; c < 4; ++c)
                m[k][c] -= q * m[j][c];
        }
    }
    const double a = double(m[0][3] / m[0][0]), b = double(m[1][3] / m[1][1]), d = double(m[2][3] / m[2][2]);
    double residual = 0.0, sine = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double p = 2.0 * M_PI * f * double(i);
        const double y = a * std::sin(p) + b * std::cos(p);
        residual += (v[i] - d - y) * (v[i] - d - y);
        sine += y * y;
    }
    return 10.0 * std::log10(std::max(residual, 1e-30) / std::max(sine, 1e-30));
}

inline double RmsOf(const std::vector<float>& v, size_t from, size_t to)
{
    double s = 0.0;
    to = std::min(to, v.size());
    for (size_t i = from; i < to; ++i)
        s += double(v[i]) * v[i];
    return to > from ? std::sqrt(s / double(to - from)) : 0.0;
}

// Renders seconds of output of a tone at frequency (amplitude 0.5) through a
// new unit of the subtype at the given sample rate, rate (parameter 0) and
// pitch in cents (parameter 1), at a render quality (negative: the unit's
// default) and, for the new time-pitch unit, with peak locking (parameter 6)
// on or off (negative: the unit's default).
inline std::vector<float> RenderTone(OSType subtype, Float64 sr, Float32 rate, Float32 cents, Float64 frequency,
                                     Float64 seconds, int quality = -1, int peakLocking = -1)
{
    AudioUnit unit = unittest::OpenUnit(kConverterType, subtype);
    if (unit == nullptr)
        return {};
    SetGlobal(unit, 0, rate);
    SetGlobal(unit, 1, cents);
    if (peakLocking >= 0)
        SetGlobal(unit, 6, Float32(peakLocking));
    if (quality >= 0) {
        const UInt32 v = UInt32(quality);
        AudioUnitSetProperty(unit, kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0, &v, sizeof(v));
    }
    std::vector<float> result;
    if (Configure(unit, sr, 1) == 0) {
        SequentialSource src;
        const size_t frames = size_t(sr * seconds);
        src.channels = {Tones(size_t(double(frames) * rate + sr), sr, {frequency}, 0.5)};
        Attach(unit, src);
        OSStatus s = -1;
        Channels out = RenderFrames(unit, 1, frames, 512, 0.0, &s);
        if (s == 0)
            result = out[0];
    }
    AudioComponentInstanceDispose(unit);
    return result;
}

struct ShiftReading {
    double levelDb, pitchRatio; // level against the input's, frequency against the wanted one
};

// The reading of a tone at frequency rendered by RenderTone, over its
// steady part (from 0.35 s to 50 ms before the end).
inline ShiftReading ReadShift(OSType subtype, Float64 sr, Float32 rate, Float32 cents, Float64 frequency,
                              Float64 seconds = 0.75, int quality = -1, int peakLocking = -1)
{
    const std::vector<float> out = RenderTone(subtype, sr, rate, cents, frequency, seconds, quality, peakLocking);
    const size_t a = size_t(sr * 0.35), b = size_t(sr * (seconds - 0.05));
    if (out.size() < b)
        return {-999.0, 0.0};
    const double want = frequency * std::pow(2.0, cents / 1200.0);
    const std::vector<float> seg(out.begin() + a, out.begin() + b);
    return {20.0 * std::log10(RmsOf(out, a, b) / (0.5 / std::sqrt(2.0))), ToneFrequency(seg, sr, want) / want};
}

} // namespace tptest
