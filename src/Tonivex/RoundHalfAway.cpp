// The C runtime of the Windows toolchain rounds halves away from zero by
// adding one half and truncating, so the largest value below one half
// (0.49999997f, 0.49999999999999994) comes out as 1 from round, roundf,
// lround and the rest. The Windows build of the library and of its test
// programs links these forms in their place: the magnitude's fraction is
// compared with one half exactly (a value minus its truncation has no
// rounding error), so every value rounds as the C standard says.
#include <cmath>
#include <climits>

namespace {

template <class T>
T RoundHalfAway(T x)
{
    const T t = std::trunc(x);
    if (std::fabs(x - t) >= T(0.5))
        return t + std::copysign(T(1), x);
    return t;
}

// In range: the rounded value; NaN and values beyond the type: the type's
// lowest value, as the processor's conversion gives.
template <class I, class T>
I RoundToInteger(T x, I lowest)
{
    const T r = RoundHalfAway(x);
    const T limit = -static_cast<T>(lowest); // 2^31 or 2^63, exact
    if (!(r >= -limit && r < limit))
        return lowest;
    return static_cast<I>(r);
}

} // namespace

extern "C" {

double round(double x) { return RoundHalfAway(x); }
float roundf(float x) { return RoundHalfAway(x); }
long lround(double x) { return RoundToInteger<long>(x, LONG_MIN); }
long lroundf(float x) { return RoundToInteger<long>(x, LONG_MIN); }
long long llround(double x) { return RoundToInteger<long long>(x, LLONG_MIN); }
long long llroundf(float x) { return RoundToInteger<long long>(x, LLONG_MIN); }

}
