// Helpers of the threshold-variant tests: the copies of a kernel as table
// rows gated on the level the processor runs, pools of special and random
// values, and the sweep over lengths and source and destination offsets
// with both arrays ending against an inaccessible page and guard bytes
// around the destination.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "DspLevels.h"
#include "DspLib/Variants/DspThresholdVariants.h"

namespace tvxthr {

struct Cs16 {
    int16_t re, im;
};
struct C32 {
    float re, im;
};
struct C64 {
    double re, im;
};

// The size of one component: the alignment every array may have.
template <class E>
constexpr size_t componentSize() {
    if constexpr (std::is_same<E, Cs16>::value) return 2;
    else if constexpr (std::is_same<E, C32>::value) return 4;
    else if constexpr (std::is_same<E, C64>::value) return 8;
    else return sizeof(E);
}

// One copy of a kernel: its name, the level whose processor it needs (the
// copies of the two objects of levels 2 and 3 need level 2) and its entry.
template <class Fn>
struct Row {
    const char* name;
    int level;
    Fn fn;
};
template <class Fn>
bool runs(const Row<Fn>& r) {
    return tvxtest::dspLevelSupported(r.level);
}

// The copies of the kernels of levels 1 to 6, of levels 1 to 4, of level 4
// and the second object of levels 2 and 3, and the older level-5/6 names.
#define TVX_ROWS_L13456(fn) \
    {#fn "_L1", 1, fn##_L1}, {#fn "_L3", 2, fn##_L3}, {#fn "_L4", 4, fn##_L4}, {#fn "_L5", 5, fn##_L5}, {#fn "_L6", 6, fn##_L6}
#define TVX_ROWS_L134(fn) {#fn "_L1", 1, fn##_L1}, {#fn "_L3", 2, fn##_L3}, {#fn "_L4", 4, fn##_L4}
#define TVX_ROWS_L42(fn) {#fn "_L4", 4, fn##_L4}, {#fn "_L2", 2, fn##_L2}
#define TVX_ROWS_L2(fn) {#fn "_L2", 2, fn##_L2}
#define TVX_ROWS_L56(fn) {#fn "_L5", 5, fn##_L5}, {#fn "_L6", 6, fn##_L6}

inline bool quick() { return tvxtest::quickMode(); }

// Kernel signatures.
template <class T>
using LevelPtrFlag = void (*)(const T*, const T*, T*, int32_t, int32_t);
template <class T>
using LevelPtrFlagIp = void (*)(const T*, T*, int32_t, int32_t);
using S16Flag = void (*)(int32_t, const int16_t*, int16_t*, int32_t, int32_t);
using S32Side = void (*)(const int32_t*, int32_t*, int32_t, int32_t);
using S32SideIp = void (*)(int32_t*, int32_t, int32_t);
template <class T>
using ValuePtr = void (*)(const T*, T*, int32_t, const T*, const T*);
template <class T>
using ValuePtrIp = void (*)(T*, int32_t, const T*, const T*);
using ValueS16 = void (*)(const int16_t*, int16_t*, int32_t, int32_t, int32_t);
template <class T>
using AbsPtr = void (*)(const T*, T*, int32_t, const T*);
template <class T>
using AbsVal = void (*)(const T*, T*, int32_t, int32_t);
using LevelCs16 = void (*)(int32_t, const int16_t*, int16_t*, int32_t, int32_t);
using LevelC64 = void (*)(const double*, const double*, double*, int32_t, int32_t);
using LevelC32 = void (*)(const float*, const float*, float*, int32_t, int32_t);
using LevelC32Ip = void (*)(const float*, float*, int32_t, int32_t);
using ValCs16 = void (*)(const int16_t*, int16_t*, int32_t, int32_t, const int16_t*);
using ValC32 = void (*)(const float*, float*, int32_t, const float*, const float*);
using ValC64 = void (*)(const double*, double*, int32_t, const double*, const double*);
using ValC64Ip = void (*)(double*, int32_t, const double*, const double*);

// The levels every family runs at (quick runs: the first six).
template <class T>
std::vector<T> levels() {
    std::vector<T> l = {T(0), T(1), T(-1), T(100), T(-32768), T(5), T(7), T(30000), T(32767)};
    if constexpr (std::is_floating_point<T>::value) {
        l.insert(l.begin() + 5, std::numeric_limits<float>::quiet_NaN());
        l.push_back(T(-0.0));
        l.push_back(T(2.5));
    }
    if constexpr (std::is_same<T, int32_t>::value) {
        l.push_back(INT32_MIN);
        l.push_back(INT32_MAX);
    }
    if (quick()) l.resize(6);
    return l;
}

// A level and a side flag, with the side that flag means to the copy.
template <class T>
struct SideLevel {
    T t;
    int32_t flag;
    bool above;
};
// Flags 0, 1, 4 and -1: `oneIsAbove` copies take only 1 as above.
template <class T>
std::vector<SideLevel<T>> sideLevels(bool oneIsAbove) {
    std::vector<SideLevel<T>> p;
    const std::vector<T> ls = levels<T>();
    const int32_t flags[] = {0, 1, 4, -1};
    for (size_t k = 0; k < ls.size(); ++k) {
        auto above = [&](int32_t f) { return oneIsAbove ? f == 1 : f != 0; };
        const int32_t f = flags[k % 4], g = f == 0 ? 1 : 0;
        p.push_back({ls[k], f, above(f)});
        p.push_back({ls[k], g, above(g)});
    }
    return p;
}




template <class T>
T bitsAs(uint64_t b) {
    T v;
    std::memcpy(&v, &b, sizeof(T));
    return v;
}
template <class T>
bool sameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
// Equal bits, or (with anyNan) NaN in the same components: where a result
// is computed from two NaNs, which payload survives depends on the order of
// the operands of a commutative operation, which no rule fixes.
template <class T>
bool sameResult(const T& a, const T& b, bool anyNan) {
    if (sameBits(a, b)) return true;
    if constexpr (std::is_same<T, C32>::value || std::is_same<T, C64>::value) {
        auto eq = [](auto x, auto y) { return std::memcmp(&x, &y, sizeof x) == 0 || (x != x && y != y); };
        return anyNan && eq(a.re, b.re) && eq(a.im, b.im);
    } else if constexpr (std::is_floating_point<T>::value) {
        return anyNan && a != a && b != b;
    }
    return false;
}
// The bytes of a value in hexadecimal, lowest address first.
template <class T>
std::string hexBytes(const T& v) {
    static const char* kDigits = "0123456789abcdef";
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    std::string s;
    for (size_t k = 0; k < sizeof(T); ++k) {
        if (k && k % componentSize<T>() == 0) s += ' ';
        s += kDigits[b[k] >> 4];
        s += kDigits[b[k] & 15];
    }
    return s;
}

// Special values of each component type: zeros of both signs, subnormals,
// infinities, quiet and signalling NaNs of both signs, integer extremes and
// the levels themselves.
template <class T>
std::vector<T> specials() {
    std::vector<T> v;
    for (double x : {0.0, 1.0, -1.0, 5.0, -5.0, 7.0, -7.0, 100.0, -100.0, 30000.0, -30000.0, 32767.0, -32767.0,
                     -32768.0, 4.0, 3.0, -3.0, 6.0, 8.0, 2.0})
        v.push_back(T(x));
    if constexpr (std::is_floating_point<T>::value) {
        using L = std::numeric_limits<T>;
        for (T x : {T(-0.0), L::denorm_min(), -L::denorm_min(), L::min() / 2, L::infinity(), -L::infinity(),
                    L::quiet_NaN(), -L::quiet_NaN(), L::signaling_NaN(), -L::signaling_NaN(), L::max(), -L::max(),
                    T(0.5), T(-2.5), T(1e-30), T(3e19)})
            v.push_back(x);
    } else {
        using L = std::numeric_limits<T>;
        for (T x : {L::min(), L::max(), T(L::min() + 1), T(L::max() - 1), T(-2)}) v.push_back(x);
    }
    return v;
}

template <class T>
T randomComponent(std::mt19937& rng) {
    const uint32_t r = rng();
    if constexpr (std::is_floating_point<T>::value) {
        // Magnitudes from 1e-3 to 1e5, integral now and then.
        const double m = std::pow(10.0, -3.0 + 8.0 * double(rng() % 10000) / 10000.0);
        const double v = (r & 1 ? -m : m);
        return T((r & 6) == 0 ? std::round(v) : v);
    } else {
        if (r % 3 == 0) return T(rng());
        const int64_t span = std::is_same<T, int16_t>::value ? 200 : 100000;
        return T(int64_t(rng() % uint32_t(2 * span + 1)) - span);
    }
}

// A pool of elements: specials and random values, mixed so that a slice at
// any start puts special values in every lane.
template <class E>
std::vector<E> makePool(uint32_t seed, size_t count = 8192) {
    std::mt19937 rng(seed);
    std::vector<E> pool(count);
    if constexpr (std::is_same<E, Cs16>::value || std::is_same<E, C32>::value || std::is_same<E, C64>::value) {
        using T = decltype(E::re);
        const std::vector<T> sp = specials<T>();
        for (E& e : pool) {
            const uint32_t r = rng();
            auto comp = [&](int k) { return (r >> k) & 1 ? sp[rng() % sp.size()] : randomComponent<T>(rng); };
            e.re = (r % 11 == 0) ? T(0) : comp(1);
            e.im = (r % 13 == 0) ? T(0) : comp(2);
            if (r % 97 == 0) e.re = e.im = T(-32768);
        }
    } else {
        const std::vector<E> sp = specials<E>();
        for (E& e : pool) e = rng() % 3 == 0 ? sp[rng() % sp.size()] : randomComponent<E>(rng);
    }
    return pool;
}

// Memory of `bytes` and more, ending against a PROT_NONE page.
class PageArena {
public:
    explicit PageArena(size_t bytes) {
        mPage = size_t(sysconf(_SC_PAGESIZE));
        mLen = (bytes + 256 + mPage - 1) / mPage * mPage + mPage;
        mMem = static_cast<unsigned char*>(mmap(nullptr, mLen, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(mMem + mLen - mPage, mPage, PROT_NONE);
    }
    ~PageArena() { munmap(mMem, mLen); }
    PageArena(const PageArena&) = delete;
    PageArena& operator=(const PageArena&) = delete;
    // The start of an array of `bytes` that ends `slack` bytes before the
    // inaccessible page.
    unsigned char* at(size_t bytes, size_t slack) { return end() - slack - bytes; }
    unsigned char* end() { return mMem + mLen - mPage; }
    // Makes the accessible part read-only, or writable again.
    void readOnly(bool on) { mprotect(mMem, mLen - mPage, on ? PROT_READ : PROT_READ | PROT_WRITE); }

private:
    unsigned char* mMem = nullptr;
    size_t mLen = 0, mPage = 0;
};

constexpr int kGuard = 32;
constexpr unsigned char kFill = 0xA5;

inline std::vector<int> sweepLengths() {
    std::vector<int> l;
    for (int n = 1; n <= 48; ++n) l.push_back(n);
    if (!quick())
        for (int n : {2047, 2048, 2049}) l.push_back(n);
    return l;
}

// Runs call(src, dst, n) over every length, every source and destination
// offset within 16 bytes (allOffsets false, or long lengths: offsets 0 and
// 16 less one component), and with src == dst (the only form when inPlace
// is set), both arrays ending against an inaccessible page, and compares
// every element with want(x) bit for bit (unless compare is false: then the
// call need only keep to its arrays). Guard bytes before the destination and
// the slack after it must survive; an out-of-place call must leave its
// source as it was. Counts of 0 and -1 must touch nothing.
template <class E, class Call, class Want>
void sweep(const std::string& name, const std::vector<E>& pool, bool inPlace, bool allOffsets, Call call, Want want,
           bool compare = true, bool anyNan = false) {
    constexpr size_t B = sizeof(E), C = componentSize<E>();
    PageArena srcArena(2049 * B + 64), dstArena(2049 * B + 64);
    std::mt19937 rng(uint32_t(std::hash<std::string>()(name)));
    std::vector<E> input;
    auto check = [&](unsigned char* d, const unsigned char* s, int n, size_t so, size_t dOff, bool same) {
        for (int g = 1; g <= kGuard; ++g) ASSERT_EQ(d[-g], kFill) << name << " guard before, n=" << n;
        for (const unsigned char* p = d + size_t(n) * B; p < dstArena.end(); ++p)
            ASSERT_EQ(*p, kFill) << name << " guard after, n=" << n;
        if (!same) {
            ASSERT_EQ(std::memcmp(s, input.data(), size_t(n) * B), 0) << name << " source changed";
        }
        if (!compare) return;
        for (int i = 0; i < n; ++i) {
            E got;
            std::memcpy(&got, d + size_t(i) * B, B);
            const E exp = want(input[size_t(i)]);
            ASSERT_TRUE(sameResult(got, exp, anyNan)) << name << " n=" << n << " src+" << so << " dst+" << dOff
                                            << (same ? " in place" : "") << " element " << i << ": got "
                                            << hexBytes(got) << " want " << hexBytes(exp) << " for "
                                            << hexBytes(input[size_t(i)]);
        }
    };
    for (int n : sweepLengths()) {
        std::vector<size_t> offs;
        if (allOffsets && n <= 48 && !quick())
            for (size_t o = 0; o < 16; o += C) offs.push_back(o);
        else
            offs = {0, 16 - C};
        for (size_t dOff : offs) {
            for (size_t k = 0; k <= offs.size(); ++k) {
                // k == offs.size() stands for the run with src == dst.
                const bool same = inPlace || k == offs.size();
                if (inPlace && k > 0) break;
                const size_t so = same ? dOff : offs[k];
                const size_t start = rng() % (pool.size() - size_t(n));
                input.assign(pool.begin() + long(start), pool.begin() + long(start) + n);
                unsigned char* d = dstArena.at(size_t(n) * B, dOff);
                std::memset(d - kGuard, kFill, size_t(dstArena.end() - (d - kGuard)));
                unsigned char* s = d;
                if (same) {
                    std::memcpy(d, input.data(), size_t(n) * B);
                } else {
                    s = srcArena.at(size_t(n) * B, so);
                    std::memcpy(s, input.data(), size_t(n) * B);
                }
                call(reinterpret_cast<const E*>(s), reinterpret_cast<E*>(d), n);
                check(d, s, n, so, dOff, same);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
    // Counts below 1: both arrays empty at the inaccessible page.
    for (int n : {0, -1}) {
        unsigned char* d = dstArena.end();
        std::memset(d - kGuard, kFill, kGuard);
        const unsigned char* s = inPlace ? d : srcArena.end();
        call(reinterpret_cast<const E*>(s), reinterpret_cast<E*>(d), n);
        for (int g = 1; g <= kGuard; ++g) ASSERT_EQ(d[-g], kFill) << name << " count " << n << " wrote";
    }
}

// Runs sweep for every copy in rows that the processor runs and every
// parameter in params: all offsets for the first parameter, fewer for the
// others. call(fn, src, dst, n, param) calls one copy; want(x, param) is the
// reference; checked(param) false leaves a parameter the rule does not fix
// to the no-fault check. anyNan: see sameResult.
template <class E, class Fn, class P, class Call, class Want, class Checked>
void sweepRows(const std::vector<Row<Fn>>& rows, const std::vector<P>& params, bool inPlace, Call call, Want want,
               Checked checked, uint32_t seed, bool anyNan = false) {
    const std::vector<E> pool = makePool<E>(seed);
    for (const Row<Fn>& r : rows) {
        if (!runs(r)) continue;
        for (size_t k = 0; k < params.size(); ++k) {
            const P& p = params[k];
            sweep<E>(std::string(r.name) + " #" + std::to_string(k), pool, inPlace, k == 0,
                     [&](const E* s, E* d, int n) { call(r.fn, s, d, n, p); }, [&](E x) { return want(x, p); },
                     checked(p), anyNan);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace tvxthr
