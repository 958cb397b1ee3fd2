// PCM sample conversion kernels. Every access goes through memcpy so that no
// pointer needs any alignment; the compiler turns those into plain loads and
// stores.
#include "OvServices/AudioConverter/PCMKernels.h"

#include "OvServices/AudioConverter/PCMKernelLevels.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// `index` counts elements of T, not bytes. It is a size_t so that the byte offset is worked out in
// pointer width, even where a caller's counter is 32 bits.
template <typename T>
inline T Load(const void* base, size_t index)
{
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(base) + index * sizeof(T), sizeof(T));
    return v;
}

template <typename T>
inline void Store(void* base, size_t index, T v)
{
    std::memcpy(static_cast<unsigned char*>(base) + index * sizeof(T), &v, sizeof(T));
}

// Builds the sample from single bytes, so nothing past its three bytes is read. The top byte of
// the result is 0: a caller that needs the sign shifts left by 8 first, which puts the sample's
// sign at bit 31.
inline UInt32 LoadU24(const void* base, size_t index)
{
    const unsigned char* p = static_cast<const unsigned char*>(base) + index * 3;
    return UInt32(p[0]) | (UInt32(p[1]) << 8) | (UInt32(p[2]) << 16);
}

inline UInt32 LoadU24BE(const void* base, size_t index)
{
    const unsigned char* p = static_cast<const unsigned char*>(base) + index * 3;
    return UInt32(p[2]) | (UInt32(p[1]) << 8) | (UInt32(p[0]) << 16);
}

// Keeps the low 24 bits of v and drops the top byte. A sign-extended negative value therefore
// loses nothing as long as it fits in 24 bits.
inline void StoreU24(void* base, size_t index, UInt32 v)
{
    unsigned char* p = static_cast<unsigned char*>(base) + index * 3;
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
}

inline void StoreU24BE(void* base, size_t index, UInt32 v)
{
    unsigned char* p = static_cast<unsigned char*>(base) + index * 3;
    p[2] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[0] = static_cast<unsigned char>(v >> 16);
}

inline SInt32 SignedFromBits(UInt32 u)
{
    return static_cast<SInt32>(u);
}

// Fills the output when a kernel is given a bit count or shift it can't apply. The test keeps
// memset from being called for an empty run, where dst might be null.
inline void ZeroFill(void* dst, size_t bytes)
{
    if (bytes != 0)
        std::memset(dst, 0, bytes);
}

constexpr double kTwo31 = 2147483648.0;
constexpr float kTwo31f = 2147483648.0f;
// 2^-31 as a single-precision value (bit pattern 0x30000000).
constexpr float kTwoMinus31f = 4.656612873077392578125e-10f;
// The largest single-precision value below 2^31.
constexpr float kMaxBelowTwo31f = 2147483520.0f;

// Places v (x * m + half on the 32-bit scale) on the 32-bit grid: clip at
// `upper` and at -2^31 (NaN lands on the bottom as well), otherwise truncate
// toward zero and lower negative values by one. Written as selects so that
// the loops vectorize: a value at or below -2^31 + 1 is held at -2^31 + 1,
// which the lowering takes to -2^31 as it does every value between.
inline SInt32 QuantizeToInt32(double v, double upper)
{
    // `upper` is 2^31 - 1 less the half step already added to v. For 16 bits it is 2147450879: an
    // input of 1.0 gives v = 2147516416, is clipped to 2147483647, and the caller's shift by 16
    // leaves 32767. A NaN fails this comparison and is caught by the next one.
    double t = v >= upper ? 2147483647.0 : v;
    t = t > -2147483647.0 ? t : -2147483647.0;
    // The cast truncates toward zero, so the extra 1 is what makes negative ties round away from
    // zero after the caller's shift. On the 16-bit scale -1.5 plus the half step is -1.0, or
    // -65536 here; lowered to -65537 and shifted by 16 it gives -2, mirroring 1.5, which gives 2.
    return static_cast<SInt32>(t) - (t < 0.0 ? 1 : 0);
}

// Storage form of a sample: width, signedness and byte order. Packed 24-bit samples are not listed
// because they have no native type and go through the U24 helpers instead.
enum class IntContainer { Int8, UInt8, Int16, Int16BE, Int32, Int32BE };

// Stores the low bits of r, which the caller has already shifted down to the container's width. No
// clipping happens here.
template <IntContainer C>
inline void StoreInt(void* dst, size_t i, SInt32 r)
{
    if constexpr (C == IntContainer::Int8) {
        Store<SInt8>(dst, i, static_cast<SInt8>(r));
    } else if constexpr (C == IntContainer::UInt8) {
        // Flipping the top bit turns two's complement into offset binary: -128 becomes 0, 0
        // becomes 128 and 127 becomes 255.
        Store<UInt8>(dst, i, static_cast<UInt8>(static_cast<UInt8>(r) ^ 0x80u));
    } else if constexpr (C == IntContainer::Int16) {
        Store<UInt16>(dst, i, static_cast<UInt16>(r));
    } else if constexpr (C == IntContainer::Int16BE) {
        Store<UInt16>(dst, i, __builtin_bswap16(static_cast<UInt16>(r)));
    } else if constexpr (C == IntContainer::Int32) {
        Store<UInt32>(dst, i, static_cast<UInt32>(r));
    } else {
        Store<UInt32>(dst, i, __builtin_bswap32(static_cast<UInt32>(r)));
    }
}

// The reverse of StoreInt: the sample comes back sign-extended at its own width, not moved to the
// top of the 32 bits, so the caller's factor has to account for the width.
template <IntContainer C>
inline SInt32 LoadInt(const void* src, size_t i)
{
    if constexpr (C == IntContainer::Int8) {
        return Load<SInt8>(src, i);
    } else if constexpr (C == IntContainer::UInt8) {
        return SInt32(Load<UInt8>(src, i)) - 128;
    } else if constexpr (C == IntContainer::Int16) {
        return static_cast<SInt16>(Load<UInt16>(src, i));
    } else if constexpr (C == IntContainer::Int16BE) {
        return static_cast<SInt16>(__builtin_bswap16(Load<UInt16>(src, i)));
    } else if constexpr (C == IntContainer::Int32) {
        return SignedFromBits(Load<UInt32>(src, i));
    } else {
        return SignedFromBits(__builtin_bswap32(Load<UInt32>(src, i)));
    }
}

// Float32 to an integer container of `bits` (8, 16 or 32) significant bits,
// in double precision. scale 0 means full scale; otherwise an input of 1.0
// becomes `scale` output units.
template <IntContainer C>
void ConvertFloat32ToIntScaled(const void* src, void* dst, UInt32 count, unsigned bits, Float32 scale)
{
    // Half of one output step on the 32-bit scale: 2^23 for 8 bits, 2^15 for 16 bits. At 32 bits
    // the step is 1 and nothing is added.
    const double half = bits < 32 ? std::ldexp(1.0, 31 - int(bits)) : 0.0;
    // The factor that takes an input to the 32-bit scale. For 16 bits, 2^31 / 2^15 makes one
    // output unit 65536, so a scale of 1000 gives m = 65536000. The 32-bit case must be split off
    // because `half` is 0 there and would be a divisor.
    double m;
    if (scale == 0.0f)
        m = kTwo31;
    else if (bits == 32)
        m = scale;
    else
        m = kTwo31 * double(scale) / half;
    if constexpr (C == IntContainer::Int16) {
        // The processor's variant, on the 16-bit scale (m x 2^-16 is exact).
        PCMCurrentFloat32ToInt16()(src, dst, count, m * (1.0 / 65536.0));
        // Big-endian 16-bit output does not take this path; it runs through the loops below and is
        // swapped in StoreInt.
        return;
    }
    // At or above this value the added half step would carry the result past the top code, so the
    // value is clipped instead.
    const double upper = 2147483647.0 - half;
    const unsigned shift = 32 - bits;
    UInt32 i = 0;
#if defined(__SSE2__)
    // Four samples per pass, the same double-precision steps as below.
    const __m128d vm = _mm_set1_pd(m);
    const __m128d vhalf = _mm_set1_pd(half);
    const __m128d vupper = _mm_set1_pd(upper);
    const __m128d vtop = _mm_set1_pd(2147483647.0);
    const __m128d vbottom = _mm_set1_pd(-2147483647.0);
    const __m128d vzero = _mm_setzero_pd();
    const __m128i vshift = _mm_cvtsi32_si128(int(shift));
    // QuantizeToInt32 for two doubles at once, with masks in place of the selects. Keep the two in
    // step: the samples left over from the vector loop go through the scalar form and must round
    // the same way.
    auto quantize = [&](__m128d x) {
        __m128d v = _mm_add_pd(_mm_mul_pd(x, vm), vhalf);
        // A NaN compares false here too, so it passes through unchanged and is replaced by the
        // bottom value in the next select.
        const __m128d clipTop = _mm_cmpge_pd(v, vupper);
        v = _mm_or_pd(_mm_and_pd(clipTop, vtop), _mm_andnot_pd(clipTop, v));
        const __m128d inside = _mm_cmpgt_pd(v, vbottom);  // false for NaN
        v = _mm_or_pd(_mm_and_pd(inside, v), _mm_andnot_pd(inside, vbottom));
        const __m128i r = _mm_cvttpd_epi32(v);
        // Each 64-bit comparison mask is all ones or all zeros, so words 0 and 2 give one 32-bit
        // -1 or 0 per sample. Adding that mask lowers the negative values by one. The upper two
        // lanes carry no result and are dropped by the unpack below.
        const __m128i negative = _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmplt_pd(v, vzero)), _MM_SHUFFLE(3, 3, 2, 0));
        return _mm_add_epi32(r, negative);
    };
    // Leaves at most three samples to the scalar loop: with count 10, i stops at 8.
    for (; i + 4 <= count; i += 4) {
        const __m128 x = _mm_loadu_ps(reinterpret_cast<const float*>(static_cast<const unsigned char*>(src) + size_t(i) * 4));
        const __m128i lo = quantize(_mm_cvtps_pd(x));
        // The widening reads just the low two floats, so the upper pair is moved down first.
        const __m128i hi = quantize(_mm_cvtps_pd(_mm_movehl_ps(x, x)));
        // The shift has to be arithmetic to keep the sign while the 32-bit grid is reduced to
        // `bits`.
        const __m128i r = _mm_sra_epi32(_mm_unpacklo_epi64(lo, hi), vshift);
        // Samples are stored one by one because container width and byte order differ between
        // instantiations.
        alignas(16) SInt32 lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), r);
        for (int k = 0; k < 4; ++k)
            StoreInt<C>(dst, i + k, lanes[k]);
    }
#endif
    // Finishes the remainder, or handles the whole run when SSE2 is not available.
    for (; i < count; ++i) {
        const double v = double(Load<Float32>(src, i)) * m + half;
        StoreInt<C>(dst, i, QuantizeToInt32(v, upper) >> shift);
    }
}

// Integer container to Float32: (float)s * scale, scale 0 meaning 2^(1 - bits).
template <IntContainer C>
void ConvertIntToFloat32Scaled(const void* src, void* dst, UInt32 count, unsigned bits, Float32 scale)
{
    // The default maps the most negative code to -1.0: for 8 bits the factor is 1/128, so -128
    // gives -1.0 and 127 gives 0.9921875. A scale of 0 selects this default and does not mute.
    const Float32 k = scale != 0.0f ? scale : static_cast<Float32>(std::pow(2.0, 1.0 - double(bits)));
    for (UInt32 i = 0; i < count; ++i)
        Store<Float32>(dst, i, static_cast<Float32>(LoadInt<C>(src, i)) * k);
}

// The same rounding as the other float-to-integer kernels with a fixed 24-bit step: 256 on the
// 32-bit scale, hence the half step of 128.
template <bool BigEndian>
void Float32ToInt24(const void* src, void* dst, UInt32 count)
{
    // 2^31 - 1 - 128. An input of 1.0 reaches 2147483776, is clipped to 2147483647 and shifts down
    // to 8388607.
    const double upper = 2147483519.0;
    for (UInt32 i = 0; i < count; ++i) {
        const double v = double(Load<Float32>(src, i)) * kTwo31 + 128.0;
        const UInt32 r = static_cast<UInt32>(QuantizeToInt32(v, upper) >> 8);
        if (BigEndian)
            StoreU24BE(dst, i, r);
        else
            StoreU24(dst, i, r);
    }
}

inline SInt32 RoundNarrow(SInt32 x, unsigned s, SInt32 lo, SInt32 hi)
{
    // Shifting by s - 1 keeps one fraction bit; adding 1 and halving rounds on it. The 64-bit type
    // leaves room for the added 1 when x is the largest 32-bit value and s is 1, and allows shifts
    // wider than 32.
    SInt64 r = ((SInt64(x) >> (s - 1)) + 1) >> 1;
    if (r < lo)
        r = lo;
    else if (r > hi)
        r = hi;
    return static_cast<SInt32>(r);
}

// s is the right shift from the 32-bit sample to the 16-bit one; 16 takes a full-range sample to
// full range. From 32 upward every result is 0.
template <bool SrcBE, bool DstBE>
void NarrowInt32ToInt16(const void* src, void* dst, UInt32 count, UInt32 s)
{
    // An s of 0 would ask RoundNarrow for a shift by -1. Values outside the range give silence for
    // the full output length.
    if (s < 1 || s > 63) {
        ZeroFill(dst, size_t(count) * 2);
        return;
    }
    for (UInt32 i = 0; i < count; ++i) {
        UInt32 u = Load<UInt32>(src, i);
        if (SrcBE)
            u = __builtin_bswap32(u);
        // The clip matters at the top: 0x7FFFFFFF with s = 16 rounds up to 32768, which would wrap
        // to -32768 when cut to 16 bits.
        const UInt16 r = static_cast<UInt16>(RoundNarrow(SignedFromBits(u), s, -32768, 32767));
        Store<UInt16>(dst, i, DstBE ? __builtin_bswap16(r) : r);
    }
}

// As NarrowInt32ToInt16, for packed 24-bit output; here s = 8 takes full range to full range.
template <bool SrcBE, bool DstBE>
void NarrowInt32ToInt24(const void* src, void* dst, UInt32 count, UInt32 s)
{
    if (s < 1 || s > 63) {
        ZeroFill(dst, size_t(count) * 3);
        return;
    }
    for (UInt32 i = 0; i < count; ++i) {
        UInt32 u = Load<UInt32>(src, i);
        if (SrcBE)
            u = __builtin_bswap32(u);
        const UInt32 r = static_cast<UInt32>(RoundNarrow(SignedFromBits(u), s, -8388608, 8388607));
        if (DstBE)
            StoreU24BE(dst, i, r);
        else
            StoreU24(dst, i, r);
    }
}

// p is the left shift applied to the 16-bit value: 0 leaves it sign-extended at the bottom, 16
// puts it at the top of the word.
template <bool SrcBE, bool DstBE>
void WidenInt16ToInt32(const void* src, void* dst, UInt32 count, UInt32 p)
{
    // Beyond 16 the subtraction below would wrap to a huge unsigned shift.
    if (p > 16) {
        ZeroFill(dst, size_t(count) * 4);
        return;
    }
    const unsigned shift = 16 - p;
    for (UInt32 i = 0; i < count; ++i) {
        UInt16 u = Load<UInt16>(src, i);
        if (SrcBE)
            u = __builtin_bswap16(u);
        // Going to the top and back down extends the sign without left-shifting a negative number,
        // and loses no bits since the shift is at most 16. With p = 8, 0xC000 (-16384) becomes
        // 0xC0000000 and then 0xFFC00000, which is -16384 * 256.
        const UInt32 r = static_cast<UInt32>(SignedFromBits(UInt32(u) << 16) >> shift);
        Store<UInt32>(dst, i, DstBE ? __builtin_bswap32(r) : r);
    }
}

// As WidenInt16ToInt32 with 24-bit input, which leaves room for a left shift p of 0 to 8.
template <bool SrcBE, bool DstBE>
void WidenInt24ToInt32(const void* src, void* dst, UInt32 count, UInt32 p)
{
    if (p > 8) {
        ZeroFill(dst, size_t(count) * 4);
        return;
    }
    const unsigned shift = 8 - p;
    for (UInt32 i = 0; i < count; ++i) {
        const UInt32 u = SrcBE ? LoadU24BE(src, i) : LoadU24(src, i);
        const UInt32 r = static_cast<UInt32>(SignedFromBits(u << 8) >> shift);
        Store<UInt32>(dst, i, DstBE ? __builtin_bswap32(r) : r);
    }
}

// Between 32-bit forms with a signed shift: left shifts saturate, right
// shifts truncate.
template <bool SrcBE, bool DstBE>
void ShiftInt32Template(const void* src, void* dst, UInt32 count, UInt32 param)
{
    // The parameter carries a signed number in an unsigned type: 0xFFFFFFF8 means a right shift by
    // 8.
    const SInt32 p = static_cast<SInt32>(param);
    if (p > 31 || p < -31) {
        ZeroFill(dst, size_t(count) * 4);
        return;
    }
    // The input range that still fits after the shift. With p = 8 it is -8388608 to 8388607, so an
    // input of 10000000 is held at 8388607 and becomes 2147483392. For p of 0 or less the limits
    // are the whole 32-bit range.
    const SInt64 lo = p > 0 ? -(SInt64(1) << (31 - p)) : INT32_MIN;
    const SInt64 hi = p > 0 ? (SInt64(1) << (31 - p)) - 1 : INT32_MAX;
    for (UInt32 i = 0; i < count; ++i) {
        UInt32 u = Load<UInt32>(src, i);
        if (SrcBE)
            u = __builtin_bswap32(u);
        SInt32 x = SignedFromBits(u);
        UInt32 r;
        if (p >= 0) {
            if (x < lo)
                x = static_cast<SInt32>(lo);
            else if (x > hi)
                x = static_cast<SInt32>(hi);
            // The clip has to come before this shift, since bits pushed out of the top can't be
            // recovered. Shifting as unsigned keeps negative samples well defined.
            r = static_cast<UInt32>(x) << p;
        } else {
            // The arithmetic shift rounds toward negative infinity, without the rounding
            // RoundNarrow does: -1 stays -1 for every right shift.
            r = static_cast<UInt32>(x >> -p);
        }
        Store<UInt32>(dst, i, DstBE ? __builtin_bswap32(r) : r);
    }
}

// Rounds to the nearest 16-bit value in single precision, ties away from zero: 2.5 gives 3 and
// -2.5 gives -3. NaN becomes 0 here, while QuantizeToInt32 takes it to the bottom code.
inline SInt16 RoundPairSample(Float32 y)
{
    if (y > 0.0f) {
        // The limits are tested before the cast because converting an infinity or an oversized
        // float to an integer is undefined.
        if (y >= 32766.5f)
            return 32767;
        return static_cast<SInt16>(static_cast<SInt32>(y + 0.5f));
    }
    if (y <= -32767.5f)
        return -32768;
    // A NaN fails both comparisons above, so it arrives here and must be caught before the cast.
    if (y != y)
        return 0;  // NaN: silence
    return static_cast<SInt16>(static_cast<SInt32>(y - 0.5f));
}

}  // namespace

// ---- Float32 to integers -----------------------------------------------------

void ConvertFloat32ToInt8(const void* src, void* dst, UInt32 count)
{
    // The 0.0f in this and the other unscaled wrappers selects full scale. An input of 1.0 clips
    // to 127 and 0.5 gives 64.
    ConvertFloat32ToIntScaled<IntContainer::Int8>(src, dst, count, 8, 0.0f);
}

void ConvertFloat32ToUInt8(const void* src, void* dst, UInt32 count)
{
    ConvertFloat32ToIntScaled<IntContainer::UInt8>(src, dst, count, 8, 0.0f);
}

void ConvertFloat32ToInt16(const void* src, void* dst, UInt32 count)
{
    ConvertFloat32ToIntScaled<IntContainer::Int16>(src, dst, count, 16, 0.0f);
}

void ConvertFloat32ToInt16Scaled(const void* src, void* dst, Float32 scale, UInt32 count)
{
    // The scale comes before the count in this signature but after it in the template. A scale of
    // 0 means full scale, not silence.
    ConvertFloat32ToIntScaled<IntContainer::Int16>(src, dst, count, 16, scale);
}

void ConvertFloat32ToInt16BE(const void* src, void* dst, UInt32 count)
{
    ConvertFloat32ToIntScaled<IntContainer::Int16BE>(src, dst, count, 16, 0.0f);
}

void ConvertFloat32ToInt24(const void* src, void* dst, UInt32 count)
{
    Float32ToInt24<false>(src, dst, count);
}

void ConvertFloat32ToInt24BE(const void* src, void* dst, UInt32 count)
{
    Float32ToInt24<true>(src, dst, count);
}

void ConvertFloat32ToInt32(const void* src, void* dst, UInt32 count)
{
    // No half step is added at this width, but negative values are still lowered by one: 0.5 gives
    // 1073741824 and -0.5 gives -1073741825.
    ConvertFloat32ToIntScaled<IntContainer::Int32>(src, dst, count, 32, 0.0f);
}

void ConvertFloat32ToInt32Scaled(const void* src, void* dst, Float32 scale, UInt32 count)
{
    ConvertFloat32ToIntScaled<IntContainer::Int32>(src, dst, count, 32, scale);
}

void ConvertFloat32ToInt32BE(const void* src, void* dst, UInt32 count)
{
    ConvertFloat32ToIntScaled<IntContainer::Int32BE>(src, dst, count, 32, 0.0f);
}

void ConvertFloat32ToInt32BEScaled(const void* src, void* dst, Float32 scale, UInt32 count)
{
    ConvertFloat32ToIntScaled<IntContainer::Int32BE>(src, dst, count, 32, scale);
}

// ---- Float32 to low-aligned integers -----------------------------------------

void ConvertFloat32ToLowInt32(const void* src, void* dst, UInt32 count, UInt32 bits)
{
    // A bit count of 0 would need a 32-bit shift of a 32-bit word, which is undefined.
    if (bits < 1 || bits > 32) {
        ZeroFill(dst, size_t(count) * 4);
        return;
    }
    // Half an output step on the -1 to 1 scale: 2^-16 for 16 bits, where one step is 2^-15.
    const Float32 offset = std::ldexp(1.0f, -int(bits));
    const unsigned shift = 32 - bits;
    for (UInt32 i = 0; i < count; ++i) {
        const Float32 x = Load<Float32>(src, i);
        const Float32 c = x > -1.0f ? x : -1.0f;  // also takes NaN to -1
        Float32 t = (c + offset) * kTwo31f;
        // The float 2^31 does not fit in SInt32, so the largest float below it is the ceiling. The
        // hold at -1.0 above covers the bottom end.
        if (t > kMaxBelowTwo31f)
            t = kMaxBelowTwo31f;
        const UInt32 r = static_cast<UInt32>(static_cast<SInt32>(t));
        // The unsigned shift leaves the bits above the sample at 0 instead of extending the sign.
        // With 16 bits, -0.5 is stored as 0x0000C000.
        Store<UInt32>(dst, i, r >> shift);
    }
}

// Like ConvertFloat32ToLowInt32 but with 64-bit containers, and with negative values lowered by
// one after truncation.
void ConvertFloat32ToLowInt64(const void* src, void* dst, UInt32 count, UInt32 bits)
{
    if (bits < 1 || bits > 32) {
        ZeroFill(dst, size_t(count) * 8);
        return;
    }
    const Float32 offset = std::ldexp(1.0f, -int(bits));
    const unsigned shift = 32 - bits;
    for (UInt32 i = 0; i < count; ++i) {
        Float32 t = (Load<Float32>(src, i) + offset) * kTwo31f;
        if (t > kMaxBelowTwo31f)
            t = kMaxBelowTwo31f;
        SInt32 r = INT32_MIN;  // below -2^31, and NaN
        // False for NaN as well, so the cast below sees just values that fit and the rest keep the
        // bottom code.
        if (t >= -kTwo31f) {
            r = static_cast<SInt32>(t);
            // INT32_MIN is left alone because lowering it would overflow.
            if (r < 0 && r != INT32_MIN)
                --r;
        }
        Store<UInt64>(dst, i, UInt64(static_cast<UInt32>(r) >> shift));
    }
}

// ---- Integers to Float32 -----------------------------------------------------

void ConvertInt8ToFloat32(const void* src, void* dst, UInt32 count)
{
    ConvertIntToFloat32Scaled<IntContainer::Int8>(src, dst, count, 8, 0.0f);
}

void ConvertUInt8ToFloat32(const void* src, void* dst, UInt32 count)
{
    // The container's offset of 128 is removed on loading, so a byte of 128 becomes 0.0 and a byte
    // of 0 becomes -1.0.
    ConvertIntToFloat32Scaled<IntContainer::UInt8>(src, dst, count, 8, 0.0f);
}

void ConvertInt16ToFloat32(const void* src, void* dst, UInt32 count)
{
    ConvertIntToFloat32Scaled<IntContainer::Int16>(src, dst, count, 16, 0.0f);
}

void ConvertInt16ToFloat32Scaled(const void* src, void* dst, Float32 scale, UInt32 count)
{
    // Here the scale is the factor itself, applied to the integer sample: 1/32768 gives the same
    // result as the unscaled kernel, and so does 0.
    ConvertIntToFloat32Scaled<IntContainer::Int16>(src, dst, count, 16, scale);
}

void ConvertInt16BEToFloat32(const void* src, void* dst, UInt32 count)
{
    ConvertIntToFloat32Scaled<IntContainer::Int16BE>(src, dst, count, 16, 0.0f);
}

void ConvertInt32ToFloat32(const void* src, void* dst, UInt32 count)
{
    // A sample with more than 24 significant bits is rounded in the cast to float, so 2147483647
    // comes out as exactly 1.0.
    ConvertIntToFloat32Scaled<IntContainer::Int32>(src, dst, count, 32, 0.0f);
}

void ConvertInt32ToFloat32Scaled(const void* src, void* dst, Float32 scale, UInt32 count)
{
    ConvertIntToFloat32Scaled<IntContainer::Int32>(src, dst, count, 32, scale);
}

void ConvertInt32BEToFloat32(const void* src, void* dst, UInt32 count)
{
    ConvertIntToFloat32Scaled<IntContainer::Int32BE>(src, dst, count, 32, 0.0f);
}

void ConvertInt32BEToFloat32Scaled(const void* src, void* dst, Float32 scale, UInt32 count)
{
    ConvertIntToFloat32Scaled<IntContainer::Int32BE>(src, dst, count, 32, scale);
}

void ConvertInt24ToFloat32(const void* src, void* dst, UInt32 count)
{
    // A 4-byte load shifted left by 8 drops the next sample's byte and
    // leaves this one at the top; the last sample is read on its own.
    const unsigned char* s = static_cast<const unsigned char*>(src);
    UInt32 i = 0;
    // Stopping one sample early keeps the 4-byte load inside the buffer: for the last sample it
    // would read one byte past the end. With count 0 neither loop runs.
    for (; i + 1 < count; ++i) {
        UInt32 u;
        std::memcpy(&u, s + size_t(i) * 3, 4);
        Store<Float32>(dst, i, static_cast<Float32>(SignedFromBits(u << 8)) * kTwoMinus31f);
    }
    for (; i < count; ++i)
        Store<Float32>(dst, i, static_cast<Float32>(SignedFromBits(LoadU24(src, i) << 8)) * kTwoMinus31f);
}

void ConvertInt24BEToFloat32(const void* src, void* dst, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
        Store<Float32>(dst, i, static_cast<Float32>(SignedFromBits(LoadU24BE(src, i) << 8)) * kTwoMinus31f);
}

void ConvertLowInt32ToFloat32(const void* src, void* dst, UInt32 count, UInt32 bits)
{
    if (bits < 1 || bits > 32) {
        ZeroFill(dst, size_t(count) * 4);
        return;
    }
    // Shifting the sample to the top puts its sign at bit 31 and discards whatever lies above it
    // in the container. With 12 bits, 0xFFF becomes 0xFFF00000 and converts to -1/2048.
    const unsigned shift = 32 - bits;
    for (UInt32 i = 0; i < count; ++i)
        Store<Float32>(dst, i, static_cast<Float32>(SignedFromBits(Load<UInt32>(src, i) << shift)) * kTwoMinus31f);
}

void ConvertLowInt64ToFloat32(const void* src, void* dst, UInt32 count, UInt32 bits)
{
    if (bits < 1 || bits > 32) {
        ZeroFill(dst, size_t(count) * 4);
        return;
    }
    const unsigned shift = 32 - bits;
    for (UInt32 i = 0; i < count; ++i) {
        // The sample has at most 32 bits, so the upper half of the container is ignored.
        const UInt32 low = static_cast<UInt32>(Load<UInt64>(src, i));
        Store<Float32>(dst, i, static_cast<Float32>(SignedFromBits(low << shift)) * kTwoMinus31f);
    }
}

// ---- Integers to integers ----------------------------------------------------

void ConvertInt8ToInt16(const void* src, void* dst, UInt32 count)
{
    // Works on the bit pattern, so no sign handling is needed: -128 (0x80) becomes 0x8000 and 127
    // becomes 32512.
    for (UInt32 i = 0; i < count; ++i)
        Store<UInt16>(dst, i, static_cast<UInt16>(UInt16(Load<UInt8>(src, i)) << 8));
}

void ConvertUInt8ToInt16(const void* src, void* dst, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
        Store<UInt16>(dst, i, static_cast<UInt16>(UInt16(Load<UInt8>(src, i) ^ 0x80u) << 8));
}

void ConvertInt16ToInt24(const void* src, void* dst, UInt32 count)
{
    // The sample fills the upper two bytes and the lowest byte is 0. The zero-extended load does
    // no harm because StoreU24 drops the top byte.
    for (UInt32 i = 0; i < count; ++i)
        StoreU24(dst, i, UInt32(Load<UInt16>(src, i)) << 8);
}

void ConvertInt16ToInt24BE(const void* src, void* dst, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
        StoreU24BE(dst, i, UInt32(Load<UInt16>(src, i)) << 8);
}

void ConvertInt16ToLowInt32(const void* src, void* dst, UInt32 count)
{
    // Zero-extended on purpose of the low-aligned form: -1 is stored as 0x0000FFFF, as
    // ConvertFloat32ToLowInt32 also leaves the upper bits clear.
    for (UInt32 i = 0; i < count; ++i)
        Store<UInt32>(dst, i, UInt32(Load<UInt16>(src, i)));
}

void ConvertInt16ToInt8(const void* src, void* dst, UInt32 count)
{
    // Keeps the upper byte without rounding: 255 gives 0 and -1 gives -1.
    for (UInt32 i = 0; i < count; ++i)
        Store<UInt8>(dst, i, static_cast<UInt8>(Load<UInt16>(src, i) >> 8));
}

void ConvertInt16ToUInt8(const void* src, void* dst, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
        Store<UInt8>(dst, i, static_cast<UInt8>((Load<UInt16>(src, i) >> 8) ^ 0x80u));
}

void ConvertLowInt32ToInt16(const void* src, void* dst, UInt32 count)
{
    // Takes the low 16 bits as they are; the upper half is dropped without clipping.
    for (UInt32 i = 0; i < count; ++i)
        Store<UInt16>(dst, i, static_cast<UInt16>(Load<UInt32>(src, i)));
}

void ConvertInt24ToInt16(const void* src, void* dst, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i) {
        // Moving the sample to the top lets RoundNarrow see its sign and work with a shift of 16.
        // A value of 128, half a 16-bit step, gives 1, and 0x7FFFFF is clipped to 32767.
        const SInt32 x = SignedFromBits(LoadU24(src, i) << 8);
        Store<UInt16>(dst, i, static_cast<UInt16>(RoundNarrow(x, 16, -32768, 32767)));
    }
}

void ConvertInt24BEToInt16(const void* src, void* dst, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i) {
        const SInt32 x = SignedFromBits(LoadU24BE(src, i) << 8);
        Store<UInt16>(dst, i, static_cast<UInt16>(RoundNarrow(x, 16, -32768, 32767)));
    }
}

void ShiftInt16ToInt32(const void* src, void* dst, UInt32 count, UInt32 p)
{
    WidenInt16ToInt32<false, false>(src, dst, count, p);
}

void ShiftInt16BEToInt32(const void* src, void* dst, UInt32 count, UInt32 p)
{
    WidenInt16ToInt32<true, false>(src, dst, count, p);
}

void ShiftInt16ToInt32BE(const void* src, void* dst, UInt32 count, UInt32 p)
{
    ShiftInt16ToInt32(src, dst, count, p);
    // Swapping in place works because SwapBytes32 loads each element before storing it at the same
    // index. The other two-pass kernels rely on the same property.
    SwapBytes32(dst, dst, count);
}

void ShiftInt16BEToInt32BE(const void* src, void* dst, UInt32 count, UInt32 p)
{
    ShiftInt16BEToInt32(src, dst, count, p);
    SwapBytes32(dst, dst, count);
}

void ShiftInt24ToInt32(const void* src, void* dst, UInt32 count, UInt32 p)
{
    WidenInt24ToInt32<false, false>(src, dst, count, p);
}

void ShiftInt24BEToInt32(const void* src, void* dst, UInt32 count, UInt32 p)
{
    WidenInt24ToInt32<true, false>(src, dst, count, p);
}

void ShiftInt24ToInt32BE(const void* src, void* dst, UInt32 count, UInt32 p)
{
    ShiftInt24ToInt32(src, dst, count, p);
    SwapBytes32(dst, dst, count);
}

void ShiftInt24BEToInt32BE(const void* src, void* dst, UInt32 count, UInt32 p)
{
    ShiftInt24BEToInt32(src, dst, count, p);
    SwapBytes32(dst, dst, count);
}

void ShiftInt32ToInt16(const void* src, void* dst, UInt32 count, UInt32 s)
{
    NarrowInt32ToInt16<false, false>(src, dst, count, s);
}

void ShiftInt32ToInt16BE(const void* src, void* dst, UInt32 count, UInt32 s)
{
    NarrowInt32ToInt16<false, true>(src, dst, count, s);
}

void ShiftInt32BEToInt16(const void* src, void* dst, UInt32 count, UInt32 s)
{
    NarrowInt32ToInt16<true, false>(src, dst, count, s);
}

void ShiftInt32BEToInt16BE(const void* src, void* dst, UInt32 count, UInt32 s)
{
    ShiftInt32BEToInt16(src, dst, count, s);
    SwapBytes16(dst, dst, count);
}

void ShiftInt32ToInt24(const void* src, void* dst, UInt32 count, UInt32 s)
{
    NarrowInt32ToInt24<false, false>(src, dst, count, s);
}

void ShiftInt32ToInt24BE(const void* src, void* dst, UInt32 count, UInt32 s)
{
    NarrowInt32ToInt24<false, true>(src, dst, count, s);
}

void ShiftInt32BEToInt24(const void* src, void* dst, UInt32 count, UInt32 s)
{
    NarrowInt32ToInt24<true, false>(src, dst, count, s);
}

void ShiftInt32BEToInt24BE(const void* src, void* dst, UInt32 count, UInt32 s)
{
    ShiftInt32BEToInt24(src, dst, count, s);
    // In place again: SwapBytes24 copies all three bytes of a sample before it writes any of them.
    SwapBytes24(dst, dst, count);
}

void ShiftInt32ToInt32(const void* src, void* dst, UInt32 count, UInt32 p)
{
    // In this group the parameter is signed, unlike the plain shift counts of the 16-bit and
    // 24-bit kernels: positive shifts left, negative shifts right.
    ShiftInt32Template<false, false>(src, dst, count, p);
}

void ShiftInt32ToInt32BE(const void* src, void* dst, UInt32 count, UInt32 p)
{
    ShiftInt32Template<false, true>(src, dst, count, p);
}

void ShiftInt32BEToInt32(const void* src, void* dst, UInt32 count, UInt32 p)
{
    ShiftInt32Template<true, false>(src, dst, count, p);
}

void ShiftInt32BEToInt32BE(const void* src, void* dst, UInt32 count, UInt32 p)
{
    ShiftInt32Template<true, true>(src, dst, count, p);
}

void ConvertLowInt32ToFixed824(const void* src, void* dst, UInt32 count, UInt32 bits)
{
    if (bits < 1 || bits > 32) {
        ZeroFill(dst, size_t(count) * 4);
        return;
    }
    const unsigned shift = 32 - bits;
    for (UInt32 i = 0; i < count; ++i) {
        const SInt32 top = SignedFromBits(Load<UInt32>(src, i) << shift);
        // Full scale is 2^31 at the top of the word and 2^24 in 8.24, hence 7. With 16 bits,
        // 0x8000 becomes 0xFF000000, which is -1.0. Above 25 bits the lowest ones are shifted out.
        Store<UInt32>(dst, i, static_cast<UInt32>(top >> 7));
    }
}

void ConvertFixed824ToLowInt32(const void* src, void* dst, UInt32 count, UInt32 bits)
{
    // The limit of 24 keeps the shift by 24 - bits from going negative.
    if (bits < 1 || bits > 24) {
        ZeroFill(dst, size_t(count) * 4);
        return;
    }
    const SInt64 hi = (SInt64(1) << (bits - 1)) - 1;
    const SInt64 lo = -(SInt64(1) << (bits - 1));
    // Clears the bits above the sample, so a negative result is stored without its sign extension:
    // -1 at 16 bits is 0x0000FFFF.
    const UInt32 mask = static_cast<UInt32>((UInt64(1) << bits) - 1);
    for (UInt32 i = 0; i < count; ++i) {
        const SInt32 x = SignedFromBits(Load<UInt32>(src, i));
        // A rounded right shift by 25 - bits, done as in RoundNarrow. At 16 bits, 0x00800000 (0.5)
        // gives 32768, then 32769, then 16384. An input of 1.0 gives 32768 and is clipped to
        // 32767, because 8.24 can hold values beyond full scale.
        SInt64 r = ((SInt64(x) >> (24 - bits)) + 1) >> 1;
        if (r < lo)
            r = lo;
        else if (r > hi)
            r = hi;
        Store<UInt32>(dst, i, static_cast<UInt32>(r) & mask);
    }
}

// ---- Float to float ----------------------------------------------------------

void ConvertFloat32ToFloat64(const void* src, void* dst, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
        Store<Float64>(dst, i, Float64(Load<Float32>(src, i)));
}

void ConvertFloat32ToFloat64BE(const void* src, void* dst, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i) {
        UInt64 bits;
        const Float64 d = Load<Float32>(src, i);
        // The swap is done on the integer bits, so the reversed pattern is not handled as a
        // floating-point value on its way out.
        std::memcpy(&bits, &d, 8);
        Store<UInt64>(dst, i, __builtin_bswap64(bits));
    }
}

void ConvertFloat64ToFloat32(const void* src, void* dst, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
        Store<Float32>(dst, i, static_cast<Float32>(Load<Float64>(src, i)));
}

void ConvertFloat64BEToFloat32(const void* src, void* dst, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i) {
        // The bytes are put in native order before they are viewed as a Float64; the narrowing
        // then rounds to single precision.
        const UInt64 bits = __builtin_bswap64(Load<UInt64>(src, i));
        Float64 d;
        std::memcpy(&d, &bits, 8);
        Store<Float32>(dst, i, static_cast<Float32>(d));
    }
}

// ---- Byte swaps --------------------------------------------------------------

void SwapBytes16(const void* src, void* dst, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
        Store<UInt16>(dst, i, __builtin_bswap16(Load<UInt16>(src, i)));
}

void SwapBytes24(const void* src, void* dst, UInt32 count)
{
    const unsigned char* s = static_cast<const unsigned char*>(src);
    unsigned char* d = static_cast<unsigned char*>(dst);
    for (UInt32 i = 0; i < count; ++i, s += 3, d += 3) {
        // All three bytes are read before the first write, so src and dst may be the same buffer.
        const unsigned char b0 = s[0];
        const unsigned char b1 = s[1];
        const unsigned char b2 = s[2];
        d[0] = b2;
        d[1] = b1;
        d[2] = b0;
    }
}

void SwapBytes32(const void* src, void* dst, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
        Store<UInt32>(dst, i, __builtin_bswap32(Load<UInt32>(src, i)));
}

void SwapBytes64(const void* src, void* dst, UInt32 count)
{
    for (UInt32 i = 0; i < count; ++i)
        Store<UInt64>(dst, i, __builtin_bswap64(Load<UInt64>(src, i)));
}

// ---- Channel helpers ---------------------------------------------------------

void DeinterleaveStereo32(const void* src, void* left, void* right, UInt32 frames)
{
    // Samples move as 32-bit patterns, so floats and integers alike pass through unchanged. The
    // index is widened before doubling so that it can't wrap for large frame counts.
    for (UInt32 f = 0; f < frames; ++f) {
        Store<UInt32>(left, f, Load<UInt32>(src, size_t(f) * 2));
        Store<UInt32>(right, f, Load<UInt32>(src, size_t(f) * 2 + 1));
    }
}

// dst must not be one of the inputs: writing frame 0 fills two slots, and the second would
// overwrite the sample that frame 1 still has to read.
void InterleaveStereo32(const void* left, const void* right, void* dst, UInt32 frames)
{
    for (UInt32 f = 0; f < frames; ++f) {
        Store<UInt32>(dst, size_t(f) * 2, Load<UInt32>(left, f));
        Store<UInt32>(dst, size_t(f) * 2 + 1, Load<UInt32>(right, f));
    }
}

void DuplicateMonoToStereo16(const void* src, void* dst, UInt32 frames)
{
    // Runs forward and writes two samples for each one read, so it can't expand a buffer in place:
    // the second store of frame 0 would replace source sample 1.
    for (UInt32 f = 0; f < frames; ++f) {
        const UInt16 v = Load<UInt16>(src, f);
        Store<UInt16>(dst, size_t(f) * 2, v);
        Store<UInt16>(dst, size_t(f) * 2 + 1, v);
    }
}

void DuplicateMonoToStereo32(const void* src, void* dst, UInt32 frames)
{
    for (UInt32 f = 0; f < frames; ++f) {
        const UInt32 v = Load<UInt32>(src, f);
        Store<UInt32>(dst, size_t(f) * 2, v);
        Store<UInt32>(dst, size_t(f) * 2 + 1, v);
    }
}

void InterleaveFloat32PairToInt16(const void* left, const void* right, void* dst, Float32 gain,
                                  UInt32 frames)
{
    for (UInt32 f = 0; f < frames; ++f) {
        // The gain also sets the output scale: 32768 maps 1.0 to full scale, where it is clipped
        // to 32767. The product is rounded in single precision, not in double as in
        // ConvertFloat32ToInt16.
        Store<SInt16>(dst, size_t(f) * 2, RoundPairSample(gain * Load<Float32>(left, f)));
        Store<SInt16>(dst, size_t(f) * 2 + 1, RoundPairSample(gain * Load<Float32>(right, f)));
    }
}

void InterleaveFloat32PairToFixed824(const void* left, const void* right, void* dst, UInt32 frames)
{
    // The 8.24 grid is the 32-bit grid shifted right by 7: half a step is 64.
    const double upper = 2147483583.0;
    for (UInt32 f = 0; f < frames; ++f) {
        // Output is clipped to full scale even though 8.24 has room above it: 1.0 gives
        // 2147483712, passes `upper` and ends as 16777215, one step below 1.0 in 8.24. An input of
        // -1.0 gives exactly -16777216.
        const double l = double(Load<Float32>(left, f)) * kTwo31 + 64.0;
        const double r = double(Load<Float32>(right, f)) * kTwo31 + 64.0;
        Store<UInt32>(dst, size_t(f) * 2, static_cast<UInt32>(QuantizeToInt32(l, upper) >> 7));
        Store<UInt32>(dst, size_t(f) * 2 + 1, static_cast<UInt32>(QuantizeToInt32(r, upper) >> 7));
    }
}
