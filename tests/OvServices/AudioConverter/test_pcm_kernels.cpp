// PCM sample kernels against sox and ffmpeg converting the same raw samples,
// exact integer round trips, and the rounding and clipping edges.
#include "OracleTools.h"
#include "OvServices/AudioConverter/PCMKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

namespace {

using oracle::Bytes;

// ---- raw sample helpers ---------------------------------------------------------

template <typename T>
Bytes ToBytes(const std::vector<T>& v)
{
    // The bytes are the host's own memory order. The reference calls name these buffers as
    // little-endian formats, so the tests expect a little-endian machine.
    Bytes b(v.size() * sizeof(T));
    // An empty vector may hand out a null data pointer, which memcpy must not be given even for a
    // length of 0.
    if (!b.empty())
        std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Inverse of ToBytes. The division drops trailing bytes that do not fill a whole sample, and
// copying rather than casting the pointer avoids alignment and aliasing trouble.
template <typename T>
std::vector<T> FromBytes(const Bytes& b)
{
    std::vector<T> v(b.size() / sizeof(T));
    if (!v.empty())
        std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
    return v;
}

// Reverses the bytes of every sample of `width` bytes.
Bytes Swapped(Bytes b, size_t width)
{
    // The bound is on the end of the sample, so a partial sample at the end stays as it is instead
    // of being reversed past the buffer.
    for (size_t i = 0; i + width <= b.size(); i += width)
        std::reverse(b.begin() + long(i), b.begin() + long(i + width));
    return b;
}

// How an integer sample is stored.
struct IntCodec {
    // Bytes per sample. Get and Put shift within 64 bits and compute 1 << bits, so widths must
    // stay below 8; the codecs in this test use 1 to 4.
    size_t width;
    bool bigEndian;
    // Offset binary: the stored number is the value plus half the range, so at 8 bits silence is
    // stored as 128 and -128 as 0.
    bool isUnsigned;

    // Returns sample i as a signed number whatever its storage. The index counts samples, not
    // bytes, and there is no bounds check.
    int64_t Get(const Bytes& b, size_t i) const
    {
        uint64_t u = 0;
        for (size_t k = 0; k < width; ++k) {
            // k counts from the least significant byte, so a big-endian sample is read from its
            // end: at width 3, k = 0 takes byte 2.
            const size_t byte = bigEndian ? width - 1 - k : k;
            u |= uint64_t(b[i * width + byte]) << (8 * k);
        }
        const unsigned bits = unsigned(width * 8);
        if (isUnsigned)
            return int64_t(u) - (int64_t(1) << (bits - 1));
        // Sign extension by hand, since a 3-byte sample has no native type: 0xFFFFFF is 16777215,
        // less 16777216 gives -1.
        if (u & (uint64_t(1) << (bits - 1)))
            return int64_t(u) - (int64_t(1) << bits);
        return int64_t(u);
    }

    // Inverse of Get. Values outside the sample's range are not clamped: the upper bits are simply
    // cut off, so callers must stay in range.
    void Put(Bytes& b, size_t i, int64_t v) const
    {
        const unsigned bits = unsigned(width * 8);
        // The conversion to unsigned is modulo 2^64 and keeps the two's complement bits, so -2 in
        // a little-endian 24-bit sample is written as FE FF FF.
        uint64_t u = isUnsigned ? uint64_t(v + (int64_t(1) << (bits - 1))) : uint64_t(v);
        for (size_t k = 0; k < width; ++k) {
            const size_t byte = bigEndian ? width - 1 - k : k;
            b[i * width + byte] = uint8_t(u >> (8 * k));
        }
    }
};

// Widens every sample to a container of `to` bytes, zero-filled above.
Bytes ZeroExtend(const Bytes& b, size_t from, size_t to)
{
    // The sample goes to the start of its container, which is the low end in little-endian order.
    // The sign is not carried up: a 24-bit -1 becomes 0x00FFFFFF in 4 bytes, the form that the
    // low-aligned kernels write.
    Bytes out(b.size() / from * to, 0);
    for (size_t i = 0; i < b.size() / from; ++i)
        std::memcpy(&out[i * to], &b[i * from], from);
    return out;
}

// ---- inputs ---------------------------------------------------------------------------

constexpr double kTwo31 = 2147483648.0;

// Float samples that are all whole multiples of 2^-31, so that the references'
// own first step (to a 32-bit integer) is exact: special values, the
// half-way points of the 8-, 16- and 24-bit grids, values beyond full scale,
// tiny values and a spread of random ones.
std::vector<float> FloatSamples()
{
    // 1 - 2^-24 is the largest float below full scale. 32767.5 / 32768 is the half-way point that
    // would round up to 32768 and so has to clip, and -32768.5 / 32768 lies just beyond the
    // negative end.
    std::vector<float> v = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 1.0f - std::ldexp(1.0f, -24),
                            -1.0f + std::ldexp(1.0f, -24), 2.0f, -2.0f, 1000.0f, -1000.0f,
                            std::ldexp(1.0f, -31), -std::ldexp(1.0f, -31), std::ldexp(1.0f, -24),
                            -std::ldexp(1.0f, -24), 32767.5f / 32768.0f, -32768.5f / 32768.0f};
    // The fixed seed makes each call return the same samples, so the rows that share this input
    // are tested on identical data and a failing sample number can be reproduced.
    std::mt19937 rng(12345);
    for (int bits : {8, 16, 24}) {
        const int64_t range = int64_t(1) << (bits - 1);
        // The range runs slightly past both ends of the grid. At 8 bits k goes from -130 to 129,
        // giving values from -129.5/128 to 129.5/128, so half-way points on either side of the
        // clipping edges are included.
        std::uniform_int_distribution<int64_t> k(-range - 2, range + 1);
        // k + 0.5 steps of 2^(1 - bits): at 8 bits k = 1 gives 1.5/128. Inside full scale even the
        // 24-bit half-way points need no more than 24 significant bits, so the cast to float does
        // not move them.
        for (int i = 0; i < 600; ++i)
            v.push_back(float(std::ldexp(double(k(rng)) + 0.5, 1 - bits)));
    }
    // The factor 1.3 takes about a quarter of these samples beyond full scale, where the kernels
    // must clip.
    std::uniform_int_distribution<int64_t> big(-int64_t(1.3 * kTwo31), int64_t(1.3 * kTwo31));
    std::uniform_int_distribution<int64_t> small(-(1 << 20), 1 << 20);
    // The inner cast to float rounds the integer to 24 significant bits but leaves it a whole
    // number, and dividing by a power of two is exact. The sample therefore stays a multiple of
    // 2^-31.
    for (int i = 0; i < 8000; ++i)
        v.push_back(float(double(float(big(rng))) / kTwo31));
    // Magnitudes up to 2^-11. These integers have at most 21 bits and convert to float without
    // rounding.
    for (int i = 0; i < 2000; ++i)
        v.push_back(float(double(small(rng)) / kTwo31));
    return v;
}

Bytes FloatInput()
{
    return ToBytes(FloatSamples());
}

// Floats of every magnitude, from random bit patterns (no NaN).
Bytes FloatBitsInput()
{
    std::mt19937 rng(777);
    // Infinities enter only through this list, because the loop below rejects every pattern whose
    // exponent bits are all ones.
    std::vector<uint32_t> v = {0x00000001u, 0x80000001u, 0x007FFFFFu, 0x7F7FFFFFu, 0x7F800000u, 0xFF800000u};
    while (v.size() < 6000) {
        const uint32_t u = rng();
        // An exponent field of all ones means infinity or NaN. NaNs are kept out because
        // SameSamples compares bytes, and a NaN has many bit patterns that converters need not
        // agree on.
        if ((u & 0x7F800000u) != 0x7F800000u)
            v.push_back(u);
    }
    return ToBytes(v);
}

// Doubles of every magnitude, from random bit patterns (no NaN), with values
// at the edges of the single-precision range.
Bytes DoubleInput()
{
    std::mt19937_64 rng(4242);
    // The large values straddle the point where rounding to float overflows: 3.5e38 becomes
    // infinity. At the small end, rounding to nearest takes 1e-45 to the smallest subnormal float,
    // about 1.4e-45, and 7e-46, just under half of that, to 0.
    std::vector<double> v = {0.0, -0.0, 1.0, -1.0, 3.4028235677973366e38, 3.5e38, -3.5e38, 1e-45, 7e-46,
                             1.1754942106924411e-38, std::numeric_limits<double>::infinity()};
    std::uniform_real_distribution<double> unit(-1.5, 1.5);
    // Ordinary audio-sized values come first, because most random double patterns below have
    // exponents far outside the float range and turn into 0 or infinity.
    for (int i = 0; i < 3000; ++i)
        v.push_back(unit(rng));
    // Tops the list up to 6000 values in total, counting those already present.
    while (v.size() < 6000) {
        const uint64_t u = rng();
        if ((u & 0x7FF0000000000000ull) != 0x7FF0000000000000ull) {
            double d;
            // memcpy reinterprets the bits without breaking the aliasing rules.
            std::memcpy(&d, &u, 8);
            v.push_back(d);
        }
    }
    return ToBytes(v);
}

// Every byte value once. The same buffer serves signed and unsigned 8-bit kernels, which differ
// only in how they read it.
Bytes AllInt8Input()
{
    Bytes b(256);
    for (int i = 0; i < 256; ++i)
        b[size_t(i)] = uint8_t(i);
    return b;
}

// Every 16-bit pattern once, in ascending unsigned order. The counter is 32 bits wide because a
// 16-bit one would wrap to 0 before reaching 65536.
Bytes AllInt16Input()
{
    std::vector<uint16_t> v(65536);
    for (uint32_t i = 0; i < 65536; ++i)
        v[i] = uint16_t(i);
    return ToBytes(v);
}

// 24-bit samples (little-endian): extremes, the half-way points of the
// 16-bit grid and random values.
Bytes Int24Input()
{
    // 8388480 is 32767.5 * 256, the first value that would round up to 32768 and must clamp;
    // 8388479 still rounds to 32767. With half up, 127 gives 0, 128 gives 1, -128 gives 0 and -129
    // gives -1.
    std::vector<int32_t> v = {0, 1, -1, 8388607, -8388608, 8388480, 8388479, 128, -128, 127, -129, 383, -384};
    std::mt19937 rng(99);
    std::uniform_int_distribution<int32_t> any(-8388608, 8388607);
    std::uniform_int_distribution<int32_t> k(-32768, 32767);
    // One 16-bit step is 256 units here, so adding 128 lands exactly between two 16-bit values.
    for (int i = 0; i < 2000; ++i)
        v.push_back(k(rng) * 256 + 128);
    for (int i = 0; i < 8000; ++i)
        v.push_back(any(rng));
    Bytes b(v.size() * 3);
    // A little-endian signed codec packs the values into 3 bytes; the big-endian cases swap this
    // buffer afterwards.
    const IntCodec c{3, false, false};
    for (size_t i = 0; i < v.size(); ++i)
        c.Put(b, i, v[i]);
    return b;
}

// 32-bit samples: extremes, half-way points of the 16- and 24-bit grids and
// random values.
Bytes Int32Input()
{
    // INT32_MAX - 32767 is 32767.5 * 65536, where rounding to 16 bits first overflows and must
    // clamp, and one less still rounds to 32767. INT32_MAX - 127 and INT32_MAX - 128 are the same
    // pair for 24 bits.
    std::vector<int32_t> v = {0, 1, -1, INT32_MAX, INT32_MIN, INT32_MAX - 32767, INT32_MAX - 32768,
                              INT32_MAX - 127, INT32_MAX - 128, 32768, -32768, -32769, 128, -128, -129};
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::uniform_int_distribution<int32_t> k16(-32768, 32767);
    std::uniform_int_distribution<int32_t> k24(-8388608, 8388607);
    for (int i = 0; i < 2000; ++i) {
        // The shift is done unsigned, since shifting a negative int left is undefined before
        // C++20. The sum cannot overflow: the largest is 32767 * 65536 + 32768 = 2147450880.
        v.push_back(int32_t(uint32_t(k16(rng)) << 16) + 32768);
        v.push_back(int32_t(uint32_t(k24(rng)) << 8) + 128);
    }
    for (int i = 0; i < 8000; ++i)
        v.push_back(any(rng));
    return ToBytes(v);
}

// 8.24 samples below full scale (|x| < 2^24): half-way points of the
// 16-bit grid and random values.
std::vector<int32_t> Fixed824Samples()
{
    // 16777216 - 256 is 32767.5 * 512, the half-way point at the top that must clamp to 32767.
    std::vector<int32_t> v = {0, 1, -1, 255, 256, -256, -257, 16777215, -16777216, 16777216 - 256};
    std::mt19937 rng(31);
    // Staying below 2^24 in magnitude lets the references shift these values left by 7 without
    // losing the sign: -16777216 * 128 is exactly INT32_MIN.
    std::uniform_int_distribution<int32_t> any(-16777216, 16777215);
    std::uniform_int_distribution<int32_t> k(-32768, 32767);
    // 1.0 is 2^24 here and 2^15 at 16 bits, so one 16-bit step is 512 units and half a step is
    // 256.
    for (int i = 0; i < 2000; ++i)
        v.push_back(k(rng) * 512 + 256);
    for (int i = 0; i < 6000; ++i)
        v.push_back(any(rng));
    return v;
}

// Samples of `from` bytes placed in containers of `to` bytes whose upper
// bytes carry junk that readers must ignore.
Bytes WithJunkAbove(const Bytes& b, size_t from, size_t to)
{
    // Seeded so that the junk is the same on each call. It fills the high end of a little-endian
    // container, so a kernel that forgets to mask or sign-extend from the right bit gives a
    // visibly different sample.
    std::mt19937 rng(5);
    Bytes out(b.size() / from * to);
    for (size_t i = 0; i < b.size() / from; ++i) {
        std::memcpy(&out[i * to], &b[i * from], from);
        for (size_t k = from; k < to; ++k)
            out[i * to + k] = uint8_t(rng());
    }
    return out;
}

// The low `from` bytes of every container of `to` bytes.
Bytes LowBytes(const Bytes& b, size_t to, size_t from)
{
    // Undoes WithJunkAbove so that the reference tool sees only the real samples. Mind the
    // argument order: the container size comes first here, but second in WithJunkAbove and
    // ZeroExtend.
    Bytes out(b.size() / to * from);
    for (size_t i = 0; i < b.size() / to; ++i)
        std::memcpy(&out[i * from], &b[i * to], from);
    return out;
}

// ---- references with the project's rounding at half-way points ----------------------

// The float-to-integer kernels round half up like sox, except that a
// negative value exactly on a grid boundary of the 32-bit scale (x * 2^31 +
// half a step) is lowered by one step: negative half-way points round down,
// and for 32-bit outputs every negative whole value comes out one lower.
void LowerNegativeHalfway(const Bytes& in, Bytes& ref, int bits, const IntCodec& codec)
{
    const std::vector<float> x = FromBytes<float>(in);
    // One output step measured on the 32-bit scale: 65536 for 16 bits, 256 for 24 bits and 1 for
    // 32 bits. At 32 bits no half step is added, since nothing is shifted out.
    const double step = std::ldexp(1.0, 32 - bits);
    const double half = bits < 32 ? step / 2 : 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double v = double(x[i]) * kTwo31 + half;
        // At 16 bits x = -1.5/32768 gives v = -98304 + 32768 = -65536, a whole step, so sox's -1
        // becomes -2. For -0.5/32768 v is 0 and the result stays 0. Values at or below -2^31 are
        // already clipped to the minimum, and lowering them would wrap around to the positive end.
        if (v < 0.0 && v > -kTwo31 && std::fmod(v, step) == 0.0)
            codec.Put(ref, i, codec.Get(ref, i) - 1);
    }
}

std::function<bool(const Bytes&, Bytes&)> SoxFloatTo(const std::string& outArgs, int bits, IntCodec codec)
{
    // Captured by copy, because the table keeps this function long after the arguments are gone.
    return [=](const Bytes& in, Bytes& ref) {
        if (!oracle::Sox(in, "-e floating-point -b 32 -L", outArgs, ref))
            return false;
        // Put does not check bounds, so the correction runs only if sox returned one output per
        // input float. A wrong size is passed on unchanged and the test's own size check reports
        // it.
        if (ref.size() == in.size() / 4 * codec.width)
            LowerNegativeHalfway(in, ref, bits, codec);
        return true;
    };
}

std::function<bool(const Bytes&, Bytes&)> SoxRaw(const std::string& inArgs, const std::string& outArgs,
                                                 const std::string& effects = "")
{
    return [=](const Bytes& in, Bytes& ref) { return oracle::Sox(in, inArgs, outArgs, ref, 1, effects); };
}

std::function<bool(const Bytes&, Bytes&)> Ff(const std::string& inFormat, const std::string& outFormat)
{
    return [=](const Bytes& in, Bytes& ref) { return oracle::Ffmpeg(in, inFormat, outFormat, ref); };
}

// ---- the kernel table ------------------------------------------------------------------

struct KernelCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    size_t inSize;   // bytes per input sample
    size_t outSize;  // bytes per output sample
    // RunKernel splits the input into multiples of this, so that a left sample is never parted
    // from its right one.
    size_t unit;     // samples per call unit (2 for the stereo-pair kernels)
    std::function<void(const void*, void*, UInt32)> run;  // count in samples
    std::function<Bytes()> input;
    // Fills the expected output for the given input. False means that no reference could be made,
    // which skips the case rather than failing it.
    std::function<bool(const Bytes&, Bytes&)> reference;
};

// Plain, Param and Scaled bring three kernel signatures to the single call form stored in the
// table. Here the kernel is a template argument, so each instance is an ordinary function.
template <PCMKernel K>
void Plain(const void* s, void* d, UInt32 n)
{
    K(s, d, n);
}

// Fixes the kernel's extra argument, a bit count or a shift depending on the kernel. It follows
// the sample count in the call.
std::function<void(const void*, void*, UInt32)> Param(PCMParamKernel k, UInt32 p)
{
    return [=](const void* s, void* d, UInt32 n) { k(s, d, n, p); };
}

// Note the order in the call: the scale comes before the sample count, unlike the parameter in
// Param.
std::function<void(const void*, void*, UInt32)> Scaled(PCMScaledKernel k, Float32 scale)
{
    return [=](const void* s, void* d, UInt32 n) { k(s, d, scale, n); };
}

// Runs a two-channel kernel on interleaved input: split, convert, and the
// kernel writes the interleaved result.
void RunPairToInt16(const void* s, void* d, UInt32 n)
{
    // n counts single samples, so there are n / 2 frames. The extra element keeps the buffers
    // non-empty when n is 0, as in the check that a count of 0 writes nothing.
    std::vector<float> l(n / 2 + 1), r(n / 2 + 1);
    DeinterleaveStereo32(s, l.data(), r.data(), n / 2);
    // The gain maps 1.0 to 16-bit full scale, so the result can be compared with a plain float to
    // 16-bit conversion.
    InterleaveFloat32PairToInt16(l.data(), r.data(), d, 32768.0f, n / 2);
}

void RunPairToFixed824(const void* s, void* d, UInt32 n)
{
    std::vector<float> l(n / 2 + 1), r(n / 2 + 1);
    DeinterleaveStereo32(s, l.data(), r.data(), n / 2);
    // There is no gain argument here: the kernel itself takes 1.0 to 2^24.
    InterleaveFloat32PairToFixed824(l.data(), r.data(), d, n / 2);
}

// A codec passed to SoxFloatTo must describe the same width, byte order and sign as the sox
// arguments beside it, because sox's output is corrected in place through the codec.
const IntCodec kS8{1, false, false}, kU8{1, false, true}, kS16{2, false, false}, kS16B{2, true, false},
    kS24{3, false, false}, kS24B{3, true, false}, kS32{4, false, false}, kS32B{4, true, false};

const char* const kF32 = "-e floating-point -b 32 -L";
const char* const kI16 = "-e signed-integer -b 16 -L";
const char* const kI24 = "-e signed-integer -b 24 -L";
const char* const kI24B = "-e signed-integer -b 24 -B";
const char* const kI32 = "-e signed-integer -b 32 -L";
const char* const kI32B = "-e signed-integer -b 32 -B";

// These turn little-endian inputs into big-endian ones. Taking the buffer by value leaves the
// caller's copy alone.
Bytes BE16(Bytes b) { return Swapped(std::move(b), 2); }
Bytes BE24(Bytes b) { return Swapped(std::move(b), 3); }
Bytes BE32(Bytes b) { return Swapped(std::move(b), 4); }

// Input transformed for the reference: the reference sees `prepare(in)`.
std::function<bool(const Bytes&, Bytes&)> Through(std::function<Bytes(const Bytes&)> prepare,
                                                   std::function<bool(const Bytes&, Bytes&)> ref,
                                                   std::function<Bytes(const Bytes&)> finish = nullptr)
{
    // The kernel still runs on the original input; only the reference gets the prepared one. The
    // optional finish step then brings the tool's output to the kernel's layout, for example by
    // zero-extending 3 bytes to 4.
    return [=](const Bytes& in, Bytes& out) {
        if (!ref(prepare(in), out))
            return false;
        if (finish)
            out = finish(out);
        return true;
    };
}

std::vector<KernelCase> Cases()
{
    auto floats = FloatInput;
    auto int16 = AllInt16Input;
    auto int16be = [] { return BE16(AllInt16Input()); };
    auto int24be = [] { return BE24(Int24Input()); };
    auto int32be = [] { return BE32(Int32Input()); };
    auto fixed = [] { return ToBytes(Fixed824Samples()); };
    auto even = [](std::function<Bytes()> f) {
        return [=] {
            Bytes b = f();
            // Cuts the input to whole stereo frames of two 4-byte floats, as the pair kernels have
            // no use for a lone last sample.
            b.resize(b.size() / 8 * 8);
            return b;
        };
    };
    auto ext = [](size_t from, size_t to) {
        return [=](const Bytes& b) { return ZeroExtend(b, from, to); };
    };

    // The two sizes in each row must match the kernel's real formats: RunKernel derives the sample
    // count, the buffer sizes and the offset of each partial call from them. The last two columns
    // are the input maker and the reference for that same input.
    return {
        // Float32 to integers.
        {"Float32ToInt8", 4, 1, 1, Plain<ConvertFloat32ToInt8>, floats,
         SoxFloatTo("-e signed-integer -b 8", 8, kS8)},
        {"Float32ToUInt8", 4, 1, 1, Plain<ConvertFloat32ToUInt8>, floats,
         SoxFloatTo("-e unsigned-integer -b 8", 8, kU8)},
        {"Float32ToInt16", 4, 2, 1, Plain<ConvertFloat32ToInt16>, floats, SoxFloatTo(kI16, 16, kS16)},
        {"Float32ToInt16ScaledZero", 4, 2, 1, Scaled(ConvertFloat32ToInt16Scaled, 0.0f), floats,
         SoxFloatTo(kI16, 16, kS16)},
        {"Float32ToInt16BE", 4, 2, 1, Plain<ConvertFloat32ToInt16BE>, floats,
         SoxFloatTo("-e signed-integer -b 16 -B", 16, kS16B)},
        {"Float32ToInt24", 4, 3, 1, Plain<ConvertFloat32ToInt24>, floats, SoxFloatTo(kI24, 24, kS24)},
        {"Float32ToInt24BE", 4, 3, 1, Plain<ConvertFloat32ToInt24BE>, floats, SoxFloatTo(kI24B, 24, kS24B)},
        {"Float32ToInt32", 4, 4, 1, Plain<ConvertFloat32ToInt32>, floats, SoxFloatTo(kI32, 32, kS32)},
        {"Float32ToInt32ScaledZero", 4, 4, 1, Scaled(ConvertFloat32ToInt32Scaled, 0.0f), floats,
         SoxFloatTo(kI32, 32, kS32)},
        {"Float32ToInt32BE", 4, 4, 1, Plain<ConvertFloat32ToInt32BE>, floats, SoxFloatTo(kI32B, 32, kS32B)},
        {"Float32ToInt32BEScaledZero", 4, 4, 1, Scaled(ConvertFloat32ToInt32BEScaled, 0.0f), floats,
         SoxFloatTo(kI32B, 32, kS32B)},
        // Low-aligned outputs round every half-way point up, like sox.
        {"Float32ToLowInt32_24", 4, 4, 1, Param(ConvertFloat32ToLowInt32, 24), floats,
         Through([](const Bytes& b) { return b; }, SoxRaw(kF32, kI24), ext(3, 4))},
        {"Float32ToLowInt32_16", 4, 4, 1, Param(ConvertFloat32ToLowInt32, 16), floats,
         Through([](const Bytes& b) { return b; }, SoxRaw(kF32, kI16), ext(2, 4))},
        {"Float32ToLowInt64_24", 4, 8, 1, Param(ConvertFloat32ToLowInt64, 24), floats,
         Through([](const Bytes& b) { return b; }, SoxFloatTo(kI24, 24, kS24), ext(3, 8))},
        {"InterleaveFloat32PairToInt16", 4, 2, 2, RunPairToInt16, even(floats),
         [](const Bytes& in, Bytes& ref) {
             if (!oracle::Ffmpeg(in, "f32le", "s16le", ref, 2))
                 return false;
             // ffmpeg rounds half-way points to even; the kernel rounds them
             // away from zero.
             const std::vector<float> x = FromBytes<float>(in);
             for (size_t i = 0; i < x.size() && i * 2 < ref.size(); ++i) {
                 // Multiplying by a power of two is exact, so the test for a fraction of exactly
                 // 0.5 below finds the true half-way points.
                 const float y = x[i] * 32768.0f;
                 const float a = std::fabs(y);
                 if (a < 32768.0f && a - std::floor(a) == 0.5f) {
                     // For y = 2.5 ffmpeg gives 2 and this writes 3; for -2.5 it writes -3. At y =
                     // 32767.5 the result would be 32768, so it is capped at 32767, while -32768
                     // fits.
                     const int64_t r = int64_t(std::floor(a)) + 1;
                     kS16.Put(ref, i, std::min<int64_t>(y < 0 ? -r : r, 32767));
                 }
             }
             return true;
         }},
        // 8.24 is the 32-bit result of an input 128 times smaller, which
        // ffmpeg rounds to nearest. At half-way points ffmpeg takes the even
        // neighbour;
        // the kernel rounds positive ones up and negative ones down, except
        // minus half a step, which lands on 0. Inputs stay below the kernel's
        // clip at 1.0.
        {"InterleaveFloat32PairToFixed824", 4, 4, 2, RunPairToFixed824,
         [] {
             // Exactly minus and plus half an 8.24 step (2^-25 * 2^24 = 0.5), put first so that
             // the special case of the negative one is sure to be tested.
             std::vector<float> v = {std::ldexp(-1.0f, -25), std::ldexp(1.0f, -25)};
             for (float x : FloatSamples())
                 if (std::fabs(x) < 1.0f - std::ldexp(1.0f, -24))
                     v.push_back(x);
             // The filter can leave an odd number of samples, and the pair kernel needs both
             // channels of the last frame.
             v.resize(v.size() / 2 * 2);
             return ToBytes(v);
         },
         [](const Bytes& in, Bytes& ref) {
             std::vector<float> x = FromBytes<float>(in);
             std::vector<float> scaled(x);
             // 0.5 becomes 8388608 either way: 0.5 * 2^24, or 0.5 / 128 * 2^31. The division is
             // exact because it only lowers the exponent.
             for (float& v : scaled)
                 v /= 128.0f;
             if (!oracle::Ffmpeg(ToBytes(scaled), "f32le", "s32le", ref))
                 return false;
             for (size_t i = 0; i < x.size() && i * 4 < ref.size(); ++i) {
                 const double y = double(x[i]) * 16777216.0;
                 // For y = 2.5 ffmpeg gives 2 and this writes 3; -1.5 becomes -2 and -0.5 becomes
                 // 0. Other values keep ffmpeg's result.
                 if (y - std::floor(y) == 0.5)
                     kS32.Put(ref, i, y > 0 ? int64_t(std::ceil(y)) : y == -0.5 ? 0 : int64_t(std::floor(y)));
             }
             return true;
         }},

        // Integers to Float32.
        {"Int8ToFloat32", 1, 4, 1, Plain<ConvertInt8ToFloat32>, AllInt8Input, Ff("s8", "f32le")},
        {"UInt8ToFloat32", 1, 4, 1, Plain<ConvertUInt8ToFloat32>, AllInt8Input, Ff("u8", "f32le")},
        {"Int16ToFloat32", 2, 4, 1, Plain<ConvertInt16ToFloat32>, int16, Ff("s16le", "f32le")},
        {"Int16ToFloat32ScaledZero", 2, 4, 1, Scaled(ConvertInt16ToFloat32Scaled, 0.0f), int16,
         Ff("s16le", "f32le")},
        {"Int16ToFloat32ScaledUnit", 2, 4, 1, Scaled(ConvertInt16ToFloat32Scaled, 1.0f / 32768.0f), int16,
         Ff("s16le", "f32le")},
        {"Int16BEToFloat32", 2, 4, 1, Plain<ConvertInt16BEToFloat32>, int16be, Ff("s16be", "f32le")},
        {"Int24ToFloat32", 3, 4, 1, Plain<ConvertInt24ToFloat32>, Int24Input, Ff("s24le", "f32le")},
        {"Int24BEToFloat32", 3, 4, 1, Plain<ConvertInt24BEToFloat32>, int24be, Ff("s24be", "f32le")},
        {"Int32ToFloat32", 4, 4, 1, Plain<ConvertInt32ToFloat32>, Int32Input, Ff("s32le", "f32le")},
        {"Int32ToFloat32ScaledZero", 4, 4, 1, Scaled(ConvertInt32ToFloat32Scaled, 0.0f), Int32Input,
         Ff("s32le", "f32le")},
        {"Int32BEToFloat32", 4, 4, 1, Plain<ConvertInt32BEToFloat32>, int32be, Ff("s32be", "f32le")},
        {"Int32BEToFloat32ScaledZero", 4, 4, 1, Scaled(ConvertInt32BEToFloat32Scaled, 0.0f), int32be,
         Ff("s32be", "f32le")},
        {"LowInt32ToFloat32_24", 4, 4, 1, Param(ConvertLowInt32ToFloat32, 24),
         [] { return WithJunkAbove(Int24Input(), 3, 4); },
         Through([](const Bytes& b) { return LowBytes(b, 4, 3); }, Ff("s24le", "f32le"))},
        {"LowInt32ToFloat32_16", 4, 4, 1, Param(ConvertLowInt32ToFloat32, 16),
         [] { return WithJunkAbove(AllInt16Input(), 2, 4); },
         Through([](const Bytes& b) { return LowBytes(b, 4, 2); }, Ff("s16le", "f32le"))},
        {"LowInt32ToFloat32_32", 4, 4, 1, Param(ConvertLowInt32ToFloat32, 32), Int32Input,
         Ff("s32le", "f32le")},
        {"LowInt64ToFloat32_24", 8, 4, 1, Param(ConvertLowInt64ToFloat32, 24),
         [] { return WithJunkAbove(Int24Input(), 3, 8); },
         Through([](const Bytes& b) { return LowBytes(b, 8, 3); }, Ff("s24le", "f32le"))},
        {"LowInt32ToFixed824ToFloat32_24", 4, 4, 1,
         [](const void* s, void* d, UInt32 n) {
             std::vector<int32_t> fx(n + 1);
             // Checks the fixed-point kernel through a second conversion. Full scale is 2^23 at 24
             // bits and 2^24 in 8.24, so each sample moves up by one bit, and the scale of 2^-24
             // brings it back to the usual float range without loss.
             ConvertLowInt32ToFixed824(s, fx.data(), n, 24);
             ConvertInt32ToFloat32Scaled(fx.data(), d, 1.0f / 16777216.0f, n);
         },
         [] { return WithJunkAbove(Int24Input(), 3, 4); },
         Through([](const Bytes& b) { return LowBytes(b, 4, 3); }, Ff("s24le", "f32le"))},

        // Float to float.
        {"Float32ToFloat64", 4, 8, 1, Plain<ConvertFloat32ToFloat64>, FloatBitsInput, Ff("f32le", "f64le")},
        {"Float32ToFloat64BE", 4, 8, 1, Plain<ConvertFloat32ToFloat64BE>, FloatBitsInput, Ff("f32le", "f64be")},
        {"Float64ToFloat32", 8, 4, 1, Plain<ConvertFloat64ToFloat32>, DoubleInput, Ff("f64le", "f32le")},
        {"Float64BEToFloat32", 8, 4, 1, Plain<ConvertFloat64BEToFloat32>, [] { return Swapped(DoubleInput(), 8); },
         Ff("f64be", "f32le")},

        // Byte swaps.
        {"SwapBytes16", 2, 2, 1, Plain<SwapBytes16>, int16, Ff("s16le", "s16be")},
        {"SwapBytes24", 3, 3, 1, Plain<SwapBytes24>, Int24Input, Ff("s24le", "s24be")},
        {"SwapBytes32", 4, 4, 1, Plain<SwapBytes32>, Int32Input, Ff("s32le", "s32be")},
        {"SwapBytes64", 8, 8, 1, Plain<SwapBytes64>, DoubleInput, Ff("f64le", "f64be")},

        // Integer widening and truncating narrowing.
        {"Int8ToInt16", 1, 2, 1, Plain<ConvertInt8ToInt16>, AllInt8Input, Ff("s8", "s16le")},
        {"UInt8ToInt16", 1, 2, 1, Plain<ConvertUInt8ToInt16>, AllInt8Input, Ff("u8", "s16le")},
        {"Int16ToInt24", 2, 3, 1, Plain<ConvertInt16ToInt24>, int16, Ff("s16le", "s24le")},
        {"Int16ToInt24BE", 2, 3, 1, Plain<ConvertInt16ToInt24BE>, int16, Ff("s16le", "s24be")},
        {"Int16ToInt8", 2, 1, 1, Plain<ConvertInt16ToInt8>, int16, Ff("s16le", "s8")},
        {"Int16ToUInt8", 2, 1, 1, Plain<ConvertInt16ToUInt8>, int16, Ff("s16le", "u8")},
        {"ShiftInt16ToInt32_16", 2, 4, 1, Param(ShiftInt16ToInt32, 16), int16, Ff("s16le", "s32le")},
        {"ShiftInt16BEToInt32_16", 2, 4, 1, Param(ShiftInt16BEToInt32, 16), int16be, Ff("s16be", "s32le")},
        {"ShiftInt16ToInt32BE_16", 2, 4, 1, Param(ShiftInt16ToInt32BE, 16), int16, Ff("s16le", "s32be")},
        {"ShiftInt16BEToInt32BE_16", 2, 4, 1, Param(ShiftInt16BEToInt32BE, 16), int16be, Ff("s16be", "s32be")},
        {"ShiftInt24ToInt32_8", 3, 4, 1, Param(ShiftInt24ToInt32, 8), Int24Input, Ff("s24le", "s32le")},
        {"ShiftInt24BEToInt32_8", 3, 4, 1, Param(ShiftInt24BEToInt32, 8), int24be, Ff("s24be", "s32le")},
        {"ShiftInt24ToInt32BE_8", 3, 4, 1, Param(ShiftInt24ToInt32BE, 8), Int24Input, Ff("s24le", "s32be")},
        {"ShiftInt24BEToInt32BE_8", 3, 4, 1, Param(ShiftInt24BEToInt32BE, 8), int24be, Ff("s24be", "s32be")},

        // Integer narrowing with rounding half up, as sox does without dither.
        {"Int24ToInt16", 3, 2, 1, Plain<ConvertInt24ToInt16>, Int24Input, SoxRaw(kI24, kI16)},
        {"Int24BEToInt16", 3, 2, 1, Plain<ConvertInt24BEToInt16>, int24be, SoxRaw(kI24B, kI16)},
        {"ShiftInt32ToInt16_16", 4, 2, 1, Param(ShiftInt32ToInt16, 16), Int32Input, SoxRaw(kI32, kI16)},
        {"ShiftInt32ToInt16BE_16", 4, 2, 1, Param(ShiftInt32ToInt16BE, 16), Int32Input,
         SoxRaw(kI32, "-e signed-integer -b 16 -B")},
        {"ShiftInt32BEToInt16_16", 4, 2, 1, Param(ShiftInt32BEToInt16, 16), int32be, SoxRaw(kI32B, kI16)},
        {"ShiftInt32BEToInt16BE_16", 4, 2, 1, Param(ShiftInt32BEToInt16BE, 16), int32be,
         SoxRaw(kI32B, "-e signed-integer -b 16 -B")},
        {"ShiftInt32ToInt24_8", 4, 3, 1, Param(ShiftInt32ToInt24, 8), Int32Input, SoxRaw(kI32, kI24)},
        {"ShiftInt32ToInt24BE_8", 4, 3, 1, Param(ShiftInt32ToInt24BE, 8), Int32Input, SoxRaw(kI32, kI24B)},
        {"ShiftInt32BEToInt24_8", 4, 3, 1, Param(ShiftInt32BEToInt24, 8), int32be, SoxRaw(kI32B, kI24)},
        {"ShiftInt32BEToInt24BE_8", 4, 3, 1, Param(ShiftInt32BEToInt24BE, 8), int32be, SoxRaw(kI32B, kI24B)},
        // 8.24 to 16 bits is 32-bit to 16-bit of the value shifted up by 7.
        {"Fixed824ToLowInt32_16", 4, 4, 1, Param(ConvertFixed824ToLowInt32, 16), fixed,
         Through(
             [](const Bytes& b) {
                 std::vector<int32_t> v = FromBytes<int32_t>(b);
                 // Moves full scale from 2^24 to 2^31, the range sox expects of a 32-bit sample.
                 // The shift is unsigned because the values may be negative.
                 for (int32_t& x : v)
                     x = int32_t(uint32_t(x) << 7);
                 return ToBytes(v);
             },
             SoxRaw(kI32, kI16), ext(2, 4))},
        {"ConvertFixed824ToInt16_9", 4, 2, 1, Param(ShiftInt32ToInt16, 9), fixed,
         Through(
             [](const Bytes& b) {
                 std::vector<int32_t> v = FromBytes<int32_t>(b);
                 // The kernel shifts right by 9 (2^24 / 2^15). Raising the value by 7 first makes
                 // this equal to the 16-bit shift of sox's conversion, with the same half-way
                 // points.
                 for (int32_t& x : v)
                     x = int32_t(uint32_t(x) << 7);
                 return ToBytes(v);
             },
             SoxRaw(kI32, kI16))},

        // Mono duplication.
        {"DuplicateMonoToStereo16", 2, 4, 1, Plain<DuplicateMonoToStereo16>, int16,
         SoxRaw(kI16, kI16, "remix 1 1")},
        {"DuplicateMonoToStereo32", 4, 8, 1, Plain<DuplicateMonoToStereo32>, Int32Input,
         SoxRaw(kI32, kI32, "remix 1 1")},
    };
}

class PCMKernelOracle : public ::testing::TestWithParam<KernelCase> {};

// Fills the space around the output, so that a byte changed outside the run shows up.
constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 32;

// Runs the kernel on the input placed at byte offset srcOff, writing at
// dstOff between guard bytes, in calls of at most `chunk` units (0: one call).
Bytes RunKernel(const KernelCase& c, const Bytes& in, size_t srcOff, size_t dstOff, size_t chunk)
{
    const size_t n = in.size() / c.inSize;
    // The copy is placed at the chosen offset, so the kernel reads from an address that need not
    // be a multiple of the sample size.
    Bytes src(in.size() + srcOff + 8);
    std::memcpy(src.data() + srcOff, in.data(), in.size());
    // Leaves 32 guard bytes on each side of the output, with dstOff more in front to shift its
    // alignment.
    Bytes dst(n * c.outSize + dstOff + 2 * kGuardBytes, kGuard);
    uint8_t* out = dst.data() + kGuardBytes + dstOff;
    if (chunk == 0) {
        c.run(src.data() + srcOff, out, UInt32(n));
    } else {
        size_t done = 0;
        size_t step = 1;
        while (done < n) {
            // Run lengths cycle through 1, 2, ... chunk units and start again. With chunk 9 and
            // stereo pairs that is 2, 4, ... 18 samples. The last run is cut to what is left, and
            // the start addresses move along with the runs.
            const size_t k = std::min(n - done, ((step - 1) % chunk + 1) * c.unit);
            c.run(src.data() + srcOff + done * c.inSize, out + done * c.outSize, UInt32(k));
            done += k;
            ++step;
        }
    }
    for (size_t i = 0; i < kGuardBytes + dstOff; ++i)
        EXPECT_EQ(dst[i], kGuard) << "write before the destination at " << i;
    for (size_t i = kGuardBytes + dstOff + n * c.outSize; i < dst.size(); ++i)
        EXPECT_EQ(dst[i], kGuard) << "write past the destination at " << i;
    // Only the samples are returned; the guard bytes have been checked above.
    return Bytes(out, out + n * c.outSize);
}

// Names the first differing sample.
::testing::AssertionResult SameSamples(const Bytes& got, const Bytes& want, const Bytes& in, size_t inSize,
                                       size_t outSize)
{
    // Checked first because the loop below indexes both buffers by the size of the first.
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "size " << got.size() << " vs " << want.size();
    for (size_t i = 0; i < got.size(); i += outSize) {
        // A comparison of bytes, not values: 0.0 and -0.0 count as different, and so do two NaNs
        // with different bits.
        if (std::memcmp(&got[i], &want[i], outSize) != 0) {
            auto hex = [](const uint8_t* p, size_t k) {
                std::string s;
                char buf[4];
                for (size_t j = 0; j < k; ++j) {
                    std::snprintf(buf, sizeof buf, "%02x", p[j]);
                    s += buf;
                }
                return s;
            };
            // Input and output are matched by sample number, which holds for mono duplication too
            // because its output sample is the whole stereo pair.
            const size_t sample = i / outSize;
            return ::testing::AssertionFailure()
                   << "sample " << sample << ": input " << hex(&in[sample * inSize], inSize) << " gives "
                   << hex(&got[i], outSize) << ", reference " << hex(&want[i], outSize);
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_P(PCMKernelOracle, MatchesReferenceAtAnyAlignmentAndRunLength)
{
    const KernelCase& c = GetParam();
    const Bytes in = c.input();
    Bytes want;
    if (!c.reference(in, want)) {
        // The references are sox's and ffmpeg's conversions.
        TVX_SKIP_UNLESS_TOOLS("sox", "ffmpeg");
        // Returning here also leaves out the guard and zero-count checks further down, so a run
        // without a working reference tests nothing for this kernel.
        GTEST_SKIP() << "the reference tool failed";
    }
    // Stops at once if the tool lost or added samples, since a comparison by position would then
    // mean little.
    ASSERT_EQ(want.size(), in.size() / c.inSize * c.outSize);

    // Offsets 1 and 3 are odd, so 2-, 4- and 8-byte samples are misaligned on both sides, and by
    // different amounts for source and destination.
    for (auto [srcOff, dstOff] : {std::pair<size_t, size_t>{0, 0}, {1, 3}, {3, 1}})
        EXPECT_TRUE(SameSamples(RunKernel(c, in, srcOff, dstOff, 0), want, in, c.inSize, c.outSize))
            << "offsets " << srcOff << "/" << dstOff;
    // Short runs take the one-at-a-time path: every run length gives the
    // same samples.
    EXPECT_TRUE(SameSamples(RunKernel(c, in, 0, 0, 9), want, in, c.inSize, c.outSize)) << "short runs";

    // A count of 0 writes nothing.
    Bytes dst(64, kGuard);
    // The input pointer is valid and full of data, so writing nothing must come from the count
    // alone.
    c.run(in.data(), dst.data(), 0);
    EXPECT_EQ(dst, Bytes(64, kGuard));
}

// Gives each kernel its own test, so a test filter can pick one by its name in the table.
INSTANTIATE_TEST_SUITE_P(Kernels, PCMKernelOracle, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// ---- edges of rounding and clipping -----------------------------------------------

float F(double v)
{
    // Keeps the fractions in the rows below in double until one final rounding to float. Those
    // with a power-of-two divisor come through exactly.
    return float(v);
}

TEST(PCMKernelEdges, FloatToIntegerRoundingAndClipping)
{
    struct Row {
        const char* kernel;
        float x;
        // Low-aligned rows expect the raw container, not a signed value, so -1.0 at 24 bits is
        // 0x800000 rather than -8388608.
        int64_t want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Int16 at -1.5/32768 traces as -98304 + 32768 = -65536, lowered to -65537, shifted right by
    // 16 to -2. Int32 adds no half step, so -0.5 gives -1073741824 - 1, and even -2^-40 truncates
    // to 0 and is lowered to -1. LowInt32 and LowInt64 differ at a negative half-way point: -1.5
    // steps give 0xFFFFFF in one and 0xFFFFFE in the other.
    const Row rows[] = {
        {"Int16", 1.0f, 32767},
        {"Int16", -1.0f, -32768},
        {"Int16", 0.5f, 16384},
        {"Int16", F(1.5 / 32768), 2},
        {"Int16", F(0.5 / 32768), 1},
        {"Int16", F(-0.5 / 32768), 0},
        {"Int16", F(-1.5 / 32768), -2},
        {"Int16", F(-2.5 / 32768), -3},
        {"Int16", F(32767.5 / 32768), 32767},
        {"Int16", 5.0f, 32767},
        {"Int16", -5.0f, -32768},
        {"Int16", inf, 32767},
        {"Int16", -inf, -32768},
        {"Int16", nan, -32768},
        {"Int32", 1.0f, 2147483647},
        {"Int32", 3.0f, 2147483647},
        {"Int32", -0.5f, -1073741825},
        {"Int32", 0.5f, 1073741824},
        {"Int32", -1.0f, INT32_MIN},
        {"Int32", F(std::ldexp(1.0, -40)), 0},
        {"Int32", F(-std::ldexp(1.0, -40)), -1},
        {"UInt8", 0.0f, 128},
        {"UInt8", -1.0f, 0},
        {"UInt8", 1.0f, 255},
        {"Int8", F(-0.5 / 128), 0},
        {"Int8", F(-1.5 / 128), -2},
        {"Int24", 1.0f, 8388607},
        {"Int24", -1.0f, -8388608},
        {"Int24", F(-0.5 / 8388608), 0},
        {"Int24", F(-1.5 / 8388608), -2},
        {"Int24", F(1.5 / 8388608), 2},
        {"Int16Scaled16384", 1.0f, 16384},
        {"Int16Scaled16384", -1.0f, -16384},
        {"Int16Scaled16384", 2.5f, 32767},
        {"Int32Scaled2^24", 1.0f, 16777216},
        {"Int32Scaled2^24", 0.25f, 4194304},
        {"Int32Scaled2^24", -0.25f, -4194305},
        {"Int32Scaled2^24", 200.0f, 2147483647},
        {"LowInt32_24", 1.0f, 0x7FFFFF},
        {"LowInt32_24", -1.0f, 0x800000},
        {"LowInt32_24", -3.0f, 0x800000},
        {"LowInt32_24", nan, 0x800000},
        {"LowInt32_24", F(-1.5 / 8388608), 0xFFFFFF},
        {"LowInt64_24", 1.0f, 0x7FFFFF},
        {"LowInt64_24", 7.0f, 0x7FFFFF},
        {"LowInt64_24", -1.0f, 0x800000},
        {"LowInt64_24", -7.0f, 0x800000},
        {"LowInt64_24", F(-1.5 / 8388608), 0xFFFFFE},
        {"LowInt64_24", nan, 0x800000},
        {"LowInt32_32", 1.0f, 2147483520},
    };
    for (const Row& r : rows) {
        // A kernel name that matches no branch below leaves this at 0, so a new name in the rows
        // needs its own branch.
        int64_t got = 0;
        if (std::string(r.kernel) == "Int16") {
            int16_t v;
            ConvertFloat32ToInt16(&r.x, &v, 1);
            got = v;
        } else if (std::string(r.kernel) == "Int32") {
            int32_t v;
            ConvertFloat32ToInt32(&r.x, &v, 1);
            got = v;
        } else if (std::string(r.kernel) == "UInt8") {
            uint8_t v;
            ConvertFloat32ToUInt8(&r.x, &v, 1);
            got = v;
        } else if (std::string(r.kernel) == "Int8") {
            int8_t v;
            ConvertFloat32ToInt8(&r.x, &v, 1);
            got = v;
        } else if (std::string(r.kernel) == "Int24") {
            uint8_t v[3];
            ConvertFloat32ToInt24(&r.x, v, 1);
            // Decodes the three bytes with sign extension, so the rows can state plain signed
            // numbers.
            got = kS24.Get(Bytes(v, v + 3), 0);
        } else if (std::string(r.kernel) == "Int16Scaled16384") {
            int16_t v;
            ConvertFloat32ToInt16Scaled(&r.x, &v, 16384.0f, 1);
            got = v;
        } else if (std::string(r.kernel) == "Int32Scaled2^24") {
            int32_t v;
            ConvertFloat32ToInt32Scaled(&r.x, &v, 16777216.0f, 1);
            got = v;
        } else if (std::string(r.kernel) == "LowInt32_24") {
            uint32_t v;
            ConvertFloat32ToLowInt32(&r.x, &v, 1, 24);
            // Widening from unsigned keeps the container's bits as a positive number, as the
            // expected values are written.
            got = v;
        } else if (std::string(r.kernel) == "LowInt32_32") {
            uint32_t v;
            ConvertFloat32ToLowInt32(&r.x, &v, 1, 32);
            got = v;
        } else if (std::string(r.kernel) == "LowInt64_24") {
            uint64_t v;
            ConvertFloat32ToLowInt64(&r.x, &v, 1, 24);
            got = int64_t(v);
        }
        EXPECT_EQ(got, r.want) << r.kernel << "(" << r.x << ")";
    }
}

TEST(PCMKernelEdges, IntegerEdges)
{
    // Int16 and UInt8 to float.
    const int16_t s16[] = {-32768, 32767, 0};
    float f[3];
    ConvertInt16ToFloat32(s16, f, 3);
    // Dividing by 32768 makes the negative end reach -1.0 exactly, while the positive end stops
    // one step short of 1.0.
    EXPECT_EQ(f[0], -1.0f);
    EXPECT_EQ(f[1], 32767.0f / 32768.0f);
    EXPECT_EQ(f[2], 0.0f);
    const uint8_t u8[] = {0, 128};
    ConvertUInt8ToFloat32(u8, f, 2);
    EXPECT_EQ(f[0], -1.0f);
    EXPECT_EQ(f[1], 0.0f);

    // 32-bit to 16-bit rounds half up and clamps.
    const int32_t s32[] = {INT32_MAX - 32767, -32768, -32769, 32768, INT32_MIN};
    int16_t n16[5];
    // Traces for a shift of 16: INT32_MAX - 32767 would round to 32768 and is clamped, -32768 +
    // 32768 is 0, -32769 + 32768 is -1 and stays -1 when shifted, and 32768 + 32768 is exactly one
    // step.
    ShiftInt32ToInt16(s32, n16, 5, 16);
    EXPECT_EQ(n16[0], 32767);
    EXPECT_EQ(n16[1], 0);
    EXPECT_EQ(n16[2], -1);
    EXPECT_EQ(n16[3], 1);
    EXPECT_EQ(n16[4], -32768);

    // Between 32-bit forms: left shifts saturate, right shifts truncate.
    const int32_t wide[] = {16777215, -16777216, 16777216, -16777217, -1, 1000};
    int32_t out[6];
    // 16777216 * 128 would be 2^31. The expected result is 16777215 * 128, not INT32_MAX: the top
    // limit is the largest input that still fits, shifted, so the low 7 bits stay 0.
    ShiftInt32ToInt32(wide, out, 6, 7);
    EXPECT_EQ(out[0], 16777215 * 128);
    EXPECT_EQ(out[1], INT32_MIN);
    EXPECT_EQ(out[2], 16777215 * 128);
    EXPECT_EQ(out[3], INT32_MIN);
    EXPECT_EQ(out[4], -128);
    // A right shift is passed as a negative count wrapped to unsigned. It rounds toward minus
    // infinity: -1 stays -1 rather than becoming 0, and 1000 / 128 = 7.8 gives 7.
    ShiftInt32ToInt32(wide, out, 6, UInt32(-7));
    EXPECT_EQ(out[4], -1);
    EXPECT_EQ(out[5], 7);
    // Byte-swapped sides.
    int32_t be[6];
    SwapBytes32(wide, be, 6);
    // The kernel must swap before it saturates. The inputs are swapped beforehand and the result
    // is swapped back, so the same limits as above apply.
    ShiftInt32BEToInt32BE(be, out, 6, 7);
    SwapBytes32(out, out, 6);
    EXPECT_EQ(out[2], 16777215 * 128);
    EXPECT_EQ(out[0], 16777215 * 128);

    // Fixed824 to low-aligned 16 bits clamps and masks.
    const int32_t fx[] = {16777216 * 2, -16777216 * 2, -256, -257};
    uint32_t low[4];
    // One 16-bit step is 512 units here. Plus and minus 2.0 clip to the ends, -256 + 256 gives 0,
    // and -257 + 256 = -1 shifts to -1, which is stored as 0xFFFF with the upper half of the
    // container zero.
    ConvertFixed824ToLowInt32(fx, low, 4, 16);
    EXPECT_EQ(low[0], 0x7FFFu);
    EXPECT_EQ(low[1], 0x8000u);
    EXPECT_EQ(low[2], 0u);
    EXPECT_EQ(low[3], 0xFFFFu);

    // Low-aligned 16-bit containers: zero-extended on write, upper bits
    // ignored on read.
    const uint16_t neg[] = {0xFFFE, 0x1234};
    uint32_t c[2];
    // 0xFFFE is -2 as a signed sample, yet the container must hold 0x0000FFFE and not the
    // sign-extended 0xFFFFFFFE.
    ConvertInt16ToLowInt32(neg, c, 2);
    EXPECT_EQ(c[0], 0x0000FFFEu);
    EXPECT_EQ(c[1], 0x00001234u);
    const uint32_t junk[] = {0xABCDFFFEu, 0x55551234u};
    uint16_t back[2];
    ConvertLowInt32ToInt16(junk, back, 2);
    EXPECT_EQ(back[0], 0xFFFE);
    EXPECT_EQ(back[1], 0x1234);

    // 20-bit low-aligned to 8.24 sign-extends from bit 19.
    const uint32_t l20[] = {0xFFF80000u, 0x0007FFFFu};
    int32_t f824[2];
    // The low 20 bits of the first value are 0x80000, which is -524288; the move from 2^19 to 2^24
    // full scale multiplies by 32 and gives -16777216.
    ConvertLowInt32ToFixed824(l20, f824, 2, 20);
    EXPECT_EQ(f824[0], -16777216);
    EXPECT_EQ(f824[1], 524287 * 32);
}

TEST(PCMKernelEdges, PairKernelsRoundAwayFromZeroAndClip)
{
    const float l[] = {0.5f, -0.5f, 1.5f, -1.5f, 32766.5f, -32767.5f, 1e9f, std::numeric_limits<float>::quiet_NaN()};
    const float r[] = {0.49f, -0.49f, 2.5f, -2.5f, 32766.4f, -32767.4f, -1e9f, 0.0f};
    int16_t out[16];
    // With a gain of 1.0 the inputs are already in 16-bit units, so the rounding can be read
    // straight from the two arrays.
    InterleaveFloat32PairToInt16(l, r, out, 1.0f, 8);
    // Listed as left, right, left, right. 0.5 goes to 1 and -0.5 to -1, while 0.49 goes to 0. NaN
    // gives 0 here, whereas the single-channel kernel turns it into -32768.
    const int16_t want[16] = {1, 0, -1, 0, 2, 3, -2, -3, 32767, 32766, -32768, -32767, 32767, -32768, 0, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], want[i]) << i;
    // The gain applies before rounding.
    const float one = 1.0f;
    InterleaveFloat32PairToInt16(&one, &one, out, 16384.0f, 1);
    EXPECT_EQ(out[0], 16384);
    EXPECT_EQ(out[1], 16384);

    const float fl[] = {1.0f, -1.0f, F(0.5 / 16777216), F(-0.5 / 16777216)};
    const float fr[] = {0.5f, -2.0f, F(1.5 / 16777216), F(-1.5 / 16777216)};
    int32_t fx[8];
    // 1.0 clips to 16777215, one step below 2^24, while -1.0 is reached exactly and -2.0 clips to
    // it. This rounding differs from the 16-bit pair kernel, which takes -0.5 to -1.
    InterleaveFloat32PairToFixed824(fl, fr, fx, 4);
    // -0.5 of a step lands on 0, like every kernel of this rule.
    const int32_t fwant[8] = {16777215, 8388608, -16777216, -16777216, 1, 2, 0, -2};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(fx[i], fwant[i]) << i;
}

TEST(PCMKernelEdges, ParameterOutsideItsRangeWritesSilence)
{
    // Nonzero samples, so that silence in the output cannot be the converted input. The float
    // kernels read these same bits as floats, which does not matter because the parameter is
    // refused.
    const int32_t in[4] = {1 << 20, -(1 << 20), 12345, -1};
    struct Row {
        const char* name;
        std::function<void(void*)> run;
        // Output size for four samples: 16 bytes for 32-bit results, 32 for 64-bit, 12 for 24-bit
        // and 8 for 16-bit.
        size_t bytes;
    };
    // Some limits are hit by a single step: 17 against the valid shift of 16 for 16-bit input, 9
    // against 8 for 24-bit input, and 64 against the 63 used below.
    const Row rows[] = {
        {"LowInt32ToFloat32 0", [&](void* d) { ConvertLowInt32ToFloat32(in, d, 4, 0); }, 16},
        {"LowInt32ToFloat32 33", [&](void* d) { ConvertLowInt32ToFloat32(in, d, 4, 33); }, 16},
        {"Float32ToLowInt32 0", [&](void* d) { ConvertFloat32ToLowInt32(in, d, 4, 0); }, 16},
        {"Float32ToLowInt64 40", [&](void* d) { ConvertFloat32ToLowInt64(in, d, 4, 40); }, 32},
        {"ShiftInt16ToInt32 17", [&](void* d) { ShiftInt16ToInt32(in, d, 4, 17); }, 16},
        {"ShiftInt24ToInt32 9", [&](void* d) { ShiftInt24ToInt32(in, d, 4, 9); }, 16},
        {"ShiftInt32ToInt16 0", [&](void* d) { ShiftInt32ToInt16(in, d, 4, 0); }, 8},
        {"ShiftInt32ToInt24 64", [&](void* d) { ShiftInt32ToInt24(in, d, 4, 64); }, 12},
        {"ShiftInt32ToInt32 32", [&](void* d) { ShiftInt32ToInt32(in, d, 4, 32); }, 16},
        {"ShiftInt32ToInt32 -32", [&](void* d) { ShiftInt32ToInt32(in, d, 4, UInt32(-32)); }, 16},
        {"Fixed824ToLowInt32 25", [&](void* d) { ConvertFixed824ToLowInt32(in, d, 4, 25); }, 16},
        {"LowInt32ToFixed824 0", [&](void* d) { ConvertLowInt32ToFixed824(in, d, 4, 0); }, 16},
    };
    for (const Row& r : rows) {
        // The fill differs from zero, so the zeros must have been written by the kernel, and the 8
        // spare bytes show that it stopped after four samples.
        Bytes d(r.bytes + 8, 0xEE);
        r.run(d.data());
        EXPECT_EQ(Bytes(d.begin(), d.begin() + long(r.bytes)), Bytes(r.bytes, 0)) << r.name;
        EXPECT_EQ(Bytes(d.begin() + long(r.bytes), d.end()), Bytes(8, 0xEE)) << r.name;
    }
    // The widest valid shifts still work.
    const int32_t big[2] = {INT32_MAX, INT32_MIN};
    int16_t n16[2];
    // After rounding by half a step of 2^62 both extremes come to 0. A bare arithmetic shift would
    // leave -1 for INT32_MIN, and the sum needs more than 32 bits.
    ShiftInt32ToInt16(big, n16, 2, 63);
    EXPECT_EQ(n16[0], 0);
    EXPECT_EQ(n16[1], 0);
    // The other end of the range: halving still leaves about 2^30 in magnitude, far beyond 16
    // bits, so both values must clamp.
    ShiftInt32ToInt16(big, n16, 2, 1);
    EXPECT_EQ(n16[0], 32767);
    EXPECT_EQ(n16[1], -32768);
}

// ---- exact round trips ---------------------------------------------------------------

TEST(PCMKernelRoundTrip, IntegerFormatsSurviveExactly)
{
    struct Row {
        const char* name;
        size_t inSize;
        std::function<Bytes()> input;
        // Converts to the intermediate form and back; the result must equal the input byte for
        // byte.
        std::function<Bytes(const Bytes&, size_t n)> trip;
    };
    auto via = [](size_t midSize, std::function<void(const void*, void*, UInt32)> there,
                  std::function<void(const void*, void*, UInt32)> back, size_t outSize) {
        return [=](const Bytes& in, size_t n) {
            // The spare byte keeps both buffers non-empty; the output loses it again below so that
            // its size matches the input.
            Bytes mid(n * midSize + 1), out(n * outSize + 1);
            there(in.data(), mid.data(), UInt32(n));
            back(mid.data(), out.data(), UInt32(n));
            out.resize(n * outSize);
            return out;
        };
    };
    // Each 20-bit pattern once, with the upper 12 bits zero. The return kernel zero-extends its
    // output, so the containers can be compared whole.
    auto all20 = [] {
        std::vector<uint32_t> v(1 << 20);
        for (uint32_t i = 0; i < v.size(); ++i)
            v[i] = i;
        return ToBytes(v);
    };
    // Big-endian rows reuse the little-endian inputs: any bytes form a valid sample, and the way
    // back writes the same byte order. Whole negative values survive the float trips because half
    // a step is added first: -1 at 16 bits is -65536 + 32768 = -32768, lowered to -32769, which
    // still shifts to -1. The 8.24 samples stay within 2^24, so the shift by 7 does not saturate.
    const Row rows[] = {
        {"Int16 via Float32", 2, AllInt16Input, via(4, Plain<ConvertInt16ToFloat32>, Plain<ConvertFloat32ToInt16>, 2)},
        {"Int16BE via Float32", 2, AllInt16Input,
         via(4, Plain<ConvertInt16BEToFloat32>, Plain<ConvertFloat32ToInt16BE>, 2)},
        {"Int8 via Float32", 1, AllInt8Input, via(4, Plain<ConvertInt8ToFloat32>, Plain<ConvertFloat32ToInt8>, 1)},
        {"UInt8 via Float32", 1, AllInt8Input, via(4, Plain<ConvertUInt8ToFloat32>, Plain<ConvertFloat32ToUInt8>, 1)},
        {"Int24 via Float32", 3, Int24Input, via(4, Plain<ConvertInt24ToFloat32>, Plain<ConvertFloat32ToInt24>, 3)},
        {"Int24BE via Float32", 3, Int24Input,
         via(4, Plain<ConvertInt24BEToFloat32>, Plain<ConvertFloat32ToInt24BE>, 3)},
        {"Int8 via Int16", 1, AllInt8Input, via(2, Plain<ConvertInt8ToInt16>, Plain<ConvertInt16ToInt8>, 1)},
        {"UInt8 via Int16", 1, AllInt8Input, via(2, Plain<ConvertUInt8ToInt16>, Plain<ConvertInt16ToUInt8>, 1)},
        {"Int16 via Int24", 2, AllInt16Input, via(3, Plain<ConvertInt16ToInt24>, Plain<ConvertInt24ToInt16>, 2)},
        {"Int16 via Int24BE", 2, AllInt16Input,
         via(3, Plain<ConvertInt16ToInt24BE>, Plain<ConvertInt24BEToInt16>, 2)},
        {"Int16 via Int32", 2, AllInt16Input, via(4, Param(ShiftInt16ToInt32, 16), Param(ShiftInt32ToInt16, 16), 2)},
        {"Int16 via Fixed824", 2, AllInt16Input, via(4, Param(ShiftInt16ToInt32, 9), Param(ShiftInt32ToInt16, 9), 2)},
        {"Int16BE via Fixed824BE", 2, AllInt16Input,
         via(4, Param(ShiftInt16BEToInt32BE, 9), Param(ShiftInt32BEToInt16BE, 9), 2)},
        {"Int24 via Fixed824", 3, Int24Input, via(4, Param(ShiftInt24ToInt32, 1), Param(ShiftInt32ToInt24, 1), 3)},
        {"Int24BE via Fixed824BE", 3, Int24Input,
         via(4, Param(ShiftInt24BEToInt32BE, 1), Param(ShiftInt32BEToInt24BE, 1), 3)},
        {"Int16 via LowInt32", 2, AllInt16Input, via(4, Plain<ConvertInt16ToLowInt32>, Plain<ConvertLowInt32ToInt16>, 2)},
        {"LowInt32(20) via Fixed824", 4, all20,
         via(4, Param(ConvertLowInt32ToFixed824, 20), Param(ConvertFixed824ToLowInt32, 20), 4)},
        {"Fixed824 via Int32", 4, [] { return ToBytes(Fixed824Samples()); },
         via(4, Param(ShiftInt32ToInt32, 7), Param(ShiftInt32ToInt32, UInt32(-7)), 4)},
        {"Fixed824BE via Int32", 4, [] { return ToBytes(Fixed824Samples()); },
         via(4, Param(ShiftInt32ToInt32BE, 7), Param(ShiftInt32BEToInt32, UInt32(-7)), 4)},
        {"Float32 via Float64", 4, FloatBitsInput,
         via(8, Plain<ConvertFloat32ToFloat64>, Plain<ConvertFloat64ToFloat32>, 4)},
        {"Float32 via Float64BE", 4, FloatBitsInput,
         via(8, Plain<ConvertFloat32ToFloat64BE>, Plain<ConvertFloat64BEToFloat32>, 4)},
        {"Int24 twice swapped", 3, Int24Input, via(3, Plain<SwapBytes24>, Plain<SwapBytes24>, 3)},
    };
    for (const Row& r : rows) {
        const Bytes in = r.input();
        // The input serves both as the expected result and as the data quoted in the failure
        // message.
        EXPECT_TRUE(SameSamples(r.trip(in, in.size() / r.inSize), in, in, r.inSize, r.inSize)) << r.name;
    }
}

TEST(PCMKernelRoundTrip, Float32ThroughFixed824LowersNegativeValuesByOneStep)
{
    // Whole negative values on the 8.24 grid are lowered by one step, so only
    // non-negative values come back unchanged.
    std::vector<float> x, back(4);
    // 127.0 is close to the top of the format: 127 * 2^24 still fits in 32 bits, while 128 * 2^24
    // would not.
    for (double v : {0.25, 0.0, 127.0, -0.25})
        x.push_back(float(v));
    int32_t fx[4];
    // -0.25 * 2^24 = -4194304 is a whole number, so it is lowered to -4194305. That still fits a
    // float exactly and comes back as -0.25 - 2^-24.
    ConvertFloat32ToInt32Scaled(x.data(), fx, 16777216.0f, 4);
    ConvertInt32ToFloat32Scaled(fx, back.data(), 1.0f / 16777216.0f, 4);
    EXPECT_EQ(back[0], 0.25f);
    EXPECT_EQ(back[1], 0.0f);
    EXPECT_EQ(back[2], 127.0f);
    EXPECT_EQ(back[3], float(-0.25 - std::ldexp(1.0, -24)));
}

// ---- byte swaps in place and the stereo helpers ------------------------------------------

TEST(PCMKernelSwaps, RunInPlace)
{
    const Bytes in = Int32Input();
    // One buffer is read at four sample widths; its length need not divide by 8, so the counts are
    // rounded down to whole samples.
    const size_t n24 = in.size() / 3, n16 = in.size() / 2, n32 = in.size() / 4, n64 = in.size() / 8;
    struct Row {
        PCMKernel k;
        size_t width, n;
    };
    for (const Row& r : {Row{SwapBytes16, 2, n16}, Row{SwapBytes24, 3, n24}, Row{SwapBytes32, 4, n32},
                         Row{SwapBytes64, 8, n64}}) {
        Bytes b(in.begin(), in.begin() + long(r.n * r.width));
        // Source and destination are the same buffer, so the kernel has to load each sample, or
        // each wide block, completely before storing over it.
        r.k(b.data() + 0, b.data(), UInt32(r.n));
        EXPECT_EQ(b, Swapped(Bytes(in.begin(), in.begin() + long(r.n * r.width)), r.width)) << r.width;
    }
}

TEST(PCMKernelStereo, DeinterleaveMatchesSoxChannelPicksAndInterleaveRestores)
{
    const Bytes in = Int32Input();
    // A frame is two 4-byte samples; a lone sample at the end is left out of both directions.
    const size_t frames = in.size() / 8;
    Bytes left(frames * 4 + 1), right(frames * 4 + 1);
    // The offsets of 1 here and 3 below put all the output buffers at odd addresses. The samples
    // are moved as 32-bit patterns, so integers do as well as floats.
    DeinterleaveStereo32(in.data(), left.data() + 1, right.data() + 1, UInt32(frames));
    Bytes back(frames * 8 + 3);
    InterleaveStereo32(left.data() + 1, right.data() + 1, back.data() + 3, UInt32(frames));
    // This check stands before the sox part on purpose: it needs no tool and so runs on any
    // machine.
    EXPECT_EQ(Bytes(back.begin() + 3, back.end()), Bytes(in.begin(), in.begin() + long(frames * 8)));

    Bytes soxLeft, soxRight;
    TVX_SKIP_UNLESS_TOOLS("sox");
    // Here sox reads the input as two channels, and remix picks the first or the second, which is
    // what the two halves of the deinterleaved output must equal.
    if (!oracle::Sox(in, kI32, kI32, soxLeft, 2, "remix 1") || !oracle::Sox(in, kI32, kI32, soxRight, 2, "remix 2"))
        GTEST_SKIP() << "sox not available";
    // Starts one byte in, past the offset that was given to the kernel.
    EXPECT_EQ(Bytes(left.begin() + 1, left.end()), soxLeft);
    EXPECT_EQ(Bytes(right.begin() + 1, right.end()), soxRight);
}

}  // namespace
