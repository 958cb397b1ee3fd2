// The guarantee of the processor's reciprocal and reciprocal-square-root
// estimates (rcpps, rsqrtps and their scalar forms): v (1 + e) with
// |e| <= 1.5 * 2^-12; the bits within that are the processor's own and
// differ between makers. Tests of kernels that refine an estimate run the
// kernel's steps with estimates anywhere in the guarantee through
// EstimateWithin, so that their bounds hold on every processor.
#pragma once

#include <cmath>

namespace tvxtest {

constexpr double kEstimateBound = 1.5 / 4096.0;

// A float within the guarantee of exact (a reciprocal or reciprocal root),
// off by about e (|e| <= kEstimateBound).
inline float EstimateWithin(double exact, double e)
{
    float f = float(exact * (1.0 + e));
    while (std::fabs(double(f) / exact - 1.0) > kEstimateBound)
        f = std::nextafter(f, float(exact));
    return f;
}

} // namespace tvxtest
