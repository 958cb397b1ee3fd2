// The biquad kernels: one section over a strided block, and a cascade of
// sections run as a wavefront in groups of up to eight. In the fuzz build
// this source leaves out libFuzzer's comparison tracing (see CMakeLists.txt).
#include "AudioUnits/Filters/BiquadFilter.h"

#include <algorithm>
#include <cmath>

namespace {

// The magnitude from which a value is no audio: a state value there means
// the filter blew up, and a source sample there cannot be filtered.
constexpr double kBlowUp = 1e15;

// A state value below 1e-15 in magnitude is cleared, which flushes a
// decaying denormal tail. A value of kBlowUp or more, or NaN, means the
// filter blew up (or was fed NaN): it then restarts from rest, its inputs
// and outputs cleared together, since outputs cleared beside the inputs that
// made them would ring on as a transient of the filter's own.
void SettleState(double& x1, double& x2, double& y1, double& y2)
{
    double* const state[4] = {&x1, &x2, &y1, &y2};
    for (double* v : state) {
        if (!(std::fabs(*v) < kBlowUp)) {
            x1 = x2 = y1 = y2 = 0.0;
            return;
        }
    }
    for (double* v : state)
        if (std::fabs(*v) <= 1e-15)
            *v = 0.0;
}

// Whether a source sample is beyond what the filter can take (NaN
// included). Its output is computed as usual, and the filter then restarts
// from rest at once: with such a value in the state the next samples' terms
// are lost against it in the sums (an identity shelf turns the first sample
// after a stretch of 1e30 into 0, and its slow poles ring on that error at
// twenty times the audio's level), and a filter that kept it exactly would
// still answer it loudly for a second or more.
inline bool Unfilterable(double x) { return !(std::fabs(x) < kBlowUp); }

} // namespace

void BiquadProcessBlock(UInt32 frames, const Float32* source, UInt32 sourceStride, Float32* destination,
                        UInt32 destinationStride, const double* coefficients, double* inputState,
                        double* outputState)
{
    const double a1 = coefficients[kBiquadA1], a2 = coefficients[kBiquadA2];
    const double b0 = coefficients[kBiquadB0], b1 = coefficients[kBiquadB1], b2 = coefficients[kBiquadB2];
    double x1 = inputState[0], x2 = inputState[1];
    double y1 = outputState[0], y2 = outputState[1];
    for (UInt32 i = 0; i < frames; ++i) {
        const double x = *source;
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        if (Unfilterable(x))
            x1 = x2 = y1 = y2 = 0.0;
        *destination = static_cast<Float32>(y);
        source += sourceStride;
        destination += destinationStride;
    }
    SettleState(x1, x2, y1, y2);
    inputState[0] = x1;
    inputState[1] = x2;
    outputState[0] = y1;
    outputState[1] = y2;
}

namespace {

// G sections as a wavefront: at step t section s filters sample t - s, taking
// the float its predecessor produced for that sample at step t - 1. The
// sections are visited last first so that each reads its input before the
// predecessor replaces it; the last one writes sample t - G + 1, which the
// first has already read when source and destination are the same buffer.
// Guarded, each section restarts from rest after an unfilterable input (a
// source sample, or what such a sample made of its predecessor's output);
// unguarded, for a source without one, the wavefront runs without the test.
template <int G, bool Guarded>
void CascadeGroup(BiquadFilter* f, const Float32* source, Float32* destination, SInt64 frames)
{
    static_assert(G >= 2, "a group holds at least two sections");
    double a1[G], a2[G], b0[G], b1[G], b2[G], x1[G], x2[G], y1[G], y2[G];
    Float32 carry[G] = {};
    for (int s = 0; s < G; ++s) {
        a1[s] = f[s].a1, a2[s] = f[s].a2, b0[s] = f[s].b0, b1[s] = f[s].b1, b2[s] = f[s].b2;
        x1[s] = f[s].x1, x2[s] = f[s].x2, y1[s] = f[s].y1, y2[s] = f[s].y2;
    }
    auto section = [&](int s, Float32 input) {
        const double x = input;
        const double y = b0[s] * x + b1[s] * x1[s] + b2[s] * x2[s] - a1[s] * y1[s] - a2[s] * y2[s];
        x2[s] = x1[s];
        x1[s] = x;
        y2[s] = y1[s];
        y1[s] = y;
        if (Guarded && Unfilterable(x))
            x1[s] = x2[s] = y1[s] = y2[s] = 0.0;
        return static_cast<Float32>(y);
    };
    auto at = [&](SInt64 t, int s) {
        const Float32 input = s == 0 ? source[t] : carry[s - 1];
        const Float32 y = section(s, input);
        if (s == G - 1)
            destination[t - (G - 1)] = y;
        else
            carry[s] = y;
    };
    const SInt64 last = frames + G - 1;
    SInt64 t = 0;
    // The wavefront filling, running full, and draining.
    for (; t < last && (t < G - 1 || t >= frames); ++t)
        for (int s = G - 1; s >= 0; --s)
            if (t - s >= 0 && t - s < frames)
                at(t, s);
    for (; t < frames; ++t) {
#pragma GCC unroll 8
        for (int s = G - 1; s >= 0; --s)
            at(t, s);
    }
    for (; t < last; ++t)
        for (int s = G - 1; s >= 0; --s)
            if (t - s >= 0 && t - s < frames)
                at(t, s);
    for (int s = 0; s < G; ++s) {
        SettleState(x1[s], x2[s], y1[s], y2[s]);
        f[s].x1 = x1[s];
        f[s].x2 = x2[s];
        f[s].y1 = y1[s];
        f[s].y2 = y2[s];
    }
}

// Whether a block holds a sample the filters cannot take.
bool HasUnfilterable(const Float32* x, SInt64 frames)
{
    bool found = false;
    for (SInt64 i = 0; i < frames; ++i)
        found |= !(std::fabs(x[i]) < Float32(kBlowUp));
    return found;
}

template <int G>
void RunGroup(BiquadFilter* f, const Float32* source, Float32* destination, SInt64 frames)
{
    if (HasUnfilterable(source, frames))
        CascadeGroup<G, true>(f, source, destination, frames);
    else
        CascadeGroup<G, false>(f, source, destination, frames);
}

} // namespace

void BiquadCascadeProcess(BiquadFilter* sections, UInt32 count, const Float32* source, Float32* destination,
                          UInt32 frames)
{
    constexpr UInt32 kGroup = 8;
    UInt32 done = 0;
    const Float32* in = source;
    while (done < count) {
        const UInt32 n = std::min(kGroup, count - done);
        if (n == 8)
            RunGroup<8>(sections + done, in, destination, frames);
        else if (n == 7)
            RunGroup<7>(sections + done, in, destination, frames);
        else if (n == 6)
            RunGroup<6>(sections + done, in, destination, frames);
        else if (n == 5)
            RunGroup<5>(sections + done, in, destination, frames);
        else if (n == 4)
            RunGroup<4>(sections + done, in, destination, frames);
        else if (n == 3)
            RunGroup<3>(sections + done, in, destination, frames);
        else if (n == 2)
            RunGroup<2>(sections + done, in, destination, frames);
        else
            sections[done].Process(in, destination, frames, 1, 1);
        in = destination;
        done += n;
    }
}
