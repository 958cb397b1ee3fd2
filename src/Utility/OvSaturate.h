// Floating-point values computed from outside data (rates, bit rates,
// durations, frame, byte and packet estimates) become integers through
// these, so that a value beyond the integer's range cannot reach a plain
// conversion, whose result the language leaves undefined.
#pragma once

#include <cmath>
#include <limits>
#include <type_traits>

// Truncates toward zero as a cast does; a value beyond the range gives the
// nearest end of it, NaN gives 0.
template <typename T>
T SaturatingCast(double x)
{
    static_assert(std::is_integral<T>::value, "an integer type");
    if (std::isnan(x))
        return T(0);
    // Both ends are exact doubles or round up to the next power of two, so
    // every value strictly inside converts.
    constexpr double lo = double(std::numeric_limits<T>::min());
    constexpr double hi = double(std::numeric_limits<T>::max());
    if (x <= lo)
        return std::numeric_limits<T>::min();
    if (x >= hi)
        return std::numeric_limits<T>::max();
    return T(x);
}

// Rounds half away from zero, then saturates as above.
template <typename T>
T SaturatingRound(double x)
{
    return SaturatingCast<T>(std::isnan(x) ? x : std::round(x));
}
