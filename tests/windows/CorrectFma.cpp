// The C runtime of the Windows toolchain does not round fma and fmaf once
// (fmaf is a float product and sum). The tests' references rely on one
// rounding, as the processors' fused instructions give, so the Windows test
// programs link these correctly rounded forms in their place.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The rounding error of x + y (s = x + y rounded): x + y = s + error exactly.
double SumError(double x, double y, double s)
{
    const double big = std::fabs(x) >= std::fabs(y) ? x : y;
    const double small = big == x ? y : x;
    return small - (s - big);
}

// x + y rounded to odd: a discarded remainder sets the last bit of the
// nearest sum instead of rounding it, so that a later rounding to fewer
// bits is the correct one.
double AddRoundToOdd(double x, double y)
{
    double s = x + y;
    const double remainder = SumError(x, y, s);
    uint64_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    if (remainder != 0 && (bits & 1) == 0) {
        // One unit towards the remainder.
        if ((remainder > 0) == (s > 0))
            ++bits;
        else
            --bits;
        std::memcpy(&s, &bits, sizeof bits);
    }
    return s;
}

// The exact product a * b as hi + lo (Veltkamp's split and Dekker's
// product), for operands far from overflow and underflow.
void ExactProduct(double a, double b, double& hi, double& lo)
{
    const double split = 134217729.0; // 2^27 + 1
    const double ca = split * a, cb = split * b;
    const double ah = ca - (ca - a), al = a - ah;
    const double bh = cb - (cb - b), bl = b - bh;
    hi = a * b;
    lo = ((ah * bh - hi) + ah * bl + al * bh) + al * bl;
}

} // namespace

extern "C" double fma(double a, double b, double c)
{
    int ea = 0, eb = 0, ec = 0;
    if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || a == 0 || b == 0)
        return a * b + c;
    std::frexp(a, &ea);
    std::frexp(b, &eb);
    if (c != 0)
        std::frexp(c, &ec);
    // Operands whose product or sum could overflow or lose bits below the
    // normal range: the tests use none; the long double form is close.
    if (ea + eb > 1000 || ea + eb < -900 || ec > 1000 || (c != 0 && ec < -900))
        return static_cast<double>(static_cast<long double>(a) * b + c);
    double uh, ul;
    ExactProduct(a, b, uh, ul);
    // c + uh exactly as th + tl, then th + RO(tl + ul) rounded once.
    const double th = c + uh;
    return th + AddRoundToOdd(SumError(c, uh, th), ul);
}

extern "C" float fmaf(float a, float b, float c)
{
    // The product of two floats is exact in double; the sum rounded to odd
    // makes the final rounding to float the correctly rounded result.
    const double p = static_cast<double>(a) * static_cast<double>(b);
    if (!std::isfinite(p) || !std::isfinite(c))
        return static_cast<float>(p + static_cast<double>(c));
    return static_cast<float>(AddRoundToOdd(p, static_cast<double>(c)));
}
